// test_support.h: small helpers shared by the tests.
#pragma once

#include <cstddef>
#include <string>

// A new empty folder under the system's temporary folder; removed (with its
// contents) when the test program ends.
std::string test_temp_dir();

// Writes bytes to a file, creating parent folders. Returns 1 on success.
int test_write_file(const std::string &path, const std::string &bytes);

// The whole file, or an empty string when it cannot be read.
std::string test_read_file(const std::string &path);

// 1 when the path exists.
int test_exists(const std::string &path);

// Data folders of the test's own: a new temporary root whose "xdg" folder is
// XDG_DATA_HOME (home = root/xdg/Korvane/) and whose "game" folder (created)
// is KV_HOME, or game_folder as KV_HOME when given (the built game folder,
// for tests of the generated data). The search folders are rebuilt.
struct test_data_folders {
    std::string root, home, game;
};
test_data_folders test_use_data_folders(const char *game_folder = nullptr);

// A FIFO made at path (parent folders created). While the record lives, a
// watcher thread releases any reader that has waited on the FIFO for a few
// seconds, by opening and closing its writing end, and counts it in
// released: a reader that blocks on a FIFO makes its test fail instead of
// hanging it. made is 0 when the FIFO could not be created.
struct test_fifo_state;
struct test_fifo {
    explicit test_fifo(const std::string &path);
    ~test_fifo();
    test_fifo(const test_fifo &) = delete;
    test_fifo &operator=(const test_fifo &) = delete;
    int made;
    int released() const;

private:
    test_fifo_state *state;
};

// The whole text of a data file (a data name "@..." or a path) as the game
// reads it, "" when it cannot be opened.
std::string test_data_file(const char *name);

// Reads exactly n bytes from a descriptor; 0 at end of file or on an error.
int test_read_exact(int fd, void *out, size_t n);

// Held while a test sends input to the X server: tests run side by side,
// and events sent while another sender is busy can go astray. Every test
// that sends input takes this one lock (a file lock in the build folder).
struct test_input_lock {
    int fd;
    test_input_lock();
    ~test_input_lock();
    test_input_lock(const test_input_lock &) = delete;
    test_input_lock &operator=(const test_input_lock &) = delete;
};

// The first line a shell command prints, without its line end and trailing
// spaces; "" when it prints nothing.
std::string test_first_line_of(const std::string &command);

// Runs "xdotool <actions>" holding the input lock, trying again a few times
// when a busy X server refuses the connection. 1 when xdotool succeeded; the
// input is then with the X server (xdotool syncs as it closes its display).
int test_xdotool(const std::string &actions);
