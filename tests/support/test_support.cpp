// test_support.cpp: temporary folders and small file helpers for the tests.
#include "support/test_support.h"

#include "assets/file.h"
#include "assets/path.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Gives tests throwaway folders, whole-file reads and writes, and guards for things that could
// hang or disturb a run. Each temporary folder is entered in one list, whose destructor deletes
// them all when the program exits normally; an abort leaves them behind. test_use_data_folders
// builds on this and points the environment of the whole process at such folders, so the latest
// call is the one in force.
struct temp_dirs {
    std::vector<std::string> paths;
    ~temp_dirs()
    {
        // The error code form keeps remove_all from throwing out of a destructor.
        std::error_code ec;
        for (const std::string &p : paths)
            std::filesystem::remove_all(p, ec);
    }
};
temp_dirs &temp_dir_list()
{
    static temp_dirs dirs;
    return dirs;
}
} // namespace

std::string test_temp_dir()
{
    std::string base = std::filesystem::temp_directory_path().string() + "/kvtest-XXXXXX";
    // mkdtemp writes the real name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        abort();
    }
    std::string dir = buf.data();
    temp_dir_list().paths.push_back(dir);
    return dir;
}

int test_write_file(const std::string &path, const std::string &bytes)
{
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return 0;
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return out.good() ? 1 : 0;
}

// A file that can't be opened gives the same empty string as an empty one; test_exists tells them
// apart.
std::string test_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int test_exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? 1 : 0;
}

test_data_folders test_use_data_folders(const char *game_folder)
{
    test_data_folders f;
    f.root = test_temp_dir();
    f.home = f.root + "/xdg/Korvane/";
    if (game_folder) {
        f.game = std::string(game_folder) + "/";
    } else {
        f.game = f.root + "/game/";
        std::filesystem::create_directories(f.game);
    }
    setenv("XDG_DATA_HOME", (f.root + "/xdg").c_str(), 1);
    setenv("KV_HOME", f.game.c_str(), 1);
    // Comes after both variables are set, so that paths worked out from here on see the new
    // folders.
    path_reset();
    return f;
}

struct test_fifo_state {
    std::string path;
    std::atomic<int> done{0};
    std::atomic<int> released{0};
    std::thread watcher;
};

test_fifo::test_fifo(const std::string &path) : made(0), state(new test_fifo_state)
{
    state->path = path;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    made = mkfifo(path.c_str(), 0600) == 0;
    if (!made)
        return;
    test_fifo_state *st = state;
    st->watcher = std::thread([st] {
        int waited = 0;
        // Sleeping in 20 ms steps lets the destructor's join return soon, while 150 steps make the
        // three seconds between tries. A reader blocked in open is thus let go instead of hanging
        // the test, and released counts it.
        while (!st->done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (++waited < 150) // about three seconds
                continue;
            waited = 0;
            // Opens only while a reader is there; then the reader gets going
            // and sees the end of the data.
            int fd = open(st->path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
                st->released++;
            }
        }
    });
}

test_fifo::~test_fifo()
{
    // The thread uses state, so it must be stopped and joined before the delete. No thread was
    // started when mkfifo failed, hence the joinable test.
    state->done = 1;
    if (state->watcher.joinable())
        state->watcher.join();
    unlink(state->path.c_str());
    delete state;
}

int test_fifo::released() const
{
    return state->released;
}

std::string test_data_file(const char *name)
{
    file_stream *f = file_open(name, "rb");
    if (!f)
        return "";
    std::string out;
    char block[4096];
    int n;
    while ((n = file_read(f, block, sizeof block)) > 0)
        out.append(block, (size_t)n);
    file_close(f);
    return out;
}

int test_read_exact(int fd, void *out, size_t n)
{
    unsigned char *p = (unsigned char *)out;
    // One read may bring only part of the bytes, as pipes and sockets do. End of data or an error
    // before n bytes gives 0, with out partly filled.
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got <= 0)
            return 0;
        p += got;
        n -= (size_t)got;
    }
    return 1;
}

test_input_lock::test_input_lock()
{
    fd = open(KV_BUILD_DIR "/window_test_input.lock", O_CREAT | O_RDWR, 0644);
    // Waits until no other holder is left, in this process or another; closing fd releases it.
    // test_xdotool takes this lock itself, so a caller already holding one would wait for itself
    // forever.
    if (fd >= 0)
        flock(fd, LOCK_EX);
}

test_input_lock::~test_input_lock()
{
    if (fd >= 0)
        close(fd);
}

std::string test_first_line_of(const std::string &command)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return "";
    char line[256] = "";
    if (!fgets(line, sizeof line, p))
        line[0] = 0;
    pclose(p);
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

int test_xdotool(const std::string &actions)
{
    std::string command = "xdotool " + actions + " >/dev/null 2>&1";
    test_input_lock hold;
    for (int attempt = 0; attempt < 5; attempt++) {
        if (system(command.c_str()) == 0)
            return 1;
        usleep(50000);
    }
    return 0;
}
