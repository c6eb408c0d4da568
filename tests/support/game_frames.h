// game_frames.h: the real game run by a test, its frames read from a pipe.
//
// The game writes each frame as a binary PPM ("P6\n<w> <h>\n255\n" and the
// pixels) to the pipe `out`; a thread reads them so that the game never
// waits on a full pipe, and keeps the newest. Whatever happens, the game is
// killed and reaped when the record goes. launch starts the built game with
// a home folder of the test's own and the built data as its game folder.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

struct test_game_frames {
    int width, height;
    std::chrono::seconds wait_limit{90};
    pid_t pid = -1;
    int out = -1;
    std::thread reader;
    std::mutex lock;
    std::condition_variable arrived;
    int frames = 0, ended = 0, bad_header = 0;
    std::vector<unsigned char> frame;

    test_game_frames(int w, int h) : width(w), height(h) {}
    test_game_frames(const test_game_frames &) = delete;
    test_game_frames &operator=(const test_game_frames &) = delete;
    ~test_game_frames()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable())
            reader.join();
        if (out >= 0)
            close(out);
    }

    void start_reading() { reader = std::thread([this] { read_frames(); }); }

    // Starts "korvane args..." with its frames on the pipe and reads them;
    // preload, when given, is the child's LD_PRELOAD. 0 when it cannot start.
    int launch(const std::string &home, const std::vector<std::string> &args, const std::string &preload = "")
    {
        int fds[2];
        if (pipe(fds) != 0)
            return 0;
        std::string exe = std::string(KV_BUILD_DIR) + "/korvane";
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("korvane"));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return 0;
        }
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            setenv("KV_HOME", KV_BUILD_DIR, 1);
            setenv("KV_HEADLESS", "1", 1);
            if (!preload.empty())
                setenv("LD_PRELOAD", preload.c_str(), 1);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
        start_reading();
        return 1;
    }

    // The game's window, "" when none shows within ten seconds. The search
    // walks every window of the display; another test's window that goes
    // away during the walk can end it empty-handed, so it is tried again.
    std::string find_window()
    {
        std::string window;
        for (int tries = 0; tries < 100 && window.empty(); tries++) {
            window = test_first_line_of("xdotool search --pid " + std::to_string(pid) + " 2>/dev/null");
            if (window.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return window;
    }

    void read_frames()
    {
        const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        std::vector<char> got(header.size());
        std::vector<unsigned char> pixels((size_t)width * height * 3);
        for (;;) {
            int ok = test_read_exact(out, got.data(), got.size());
            int bad = ok && std::string(got.data(), got.size()) != header;
            ok = ok && !bad && test_read_exact(out, pixels.data(), pixels.size());
            std::lock_guard<std::mutex> hold(lock);
            if (!ok) {
                bad_header = bad;
                ended = 1;
                arrived.notify_all();
                return;
            }
            frame = pixels;
            frames++;
            arrived.notify_all();
        }
    }

    // Waits until `count` more frames than `since` were read; 0 when the
    // game ended or stalled first.
    int wait_frames(int since, int count)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, wait_limit, [&] { return frames >= since + count || ended; }) &&
               frames >= since + count;
    }
    // Waits for `count` frames after the ones read so far.
    int wait_more(int count) { return wait_frames(frames_now(), count); }
    int frames_now()
    {
        std::lock_guard<std::mutex> hold(lock);
        return frames;
    }
    std::vector<unsigned char> frame_now()
    {
        std::lock_guard<std::mutex> hold(lock);
        return frame;
    }
};
