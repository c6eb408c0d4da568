// console_fuzz.cpp: console and chat lines with arbitrary text.
//
// The input is split into lines at line feeds; each line runs through the
// console as if typed and entered. The data folders are a temporary root of
// their own: the home folder lies at root/xdg/Korvane and the game folder at
// root/game. After every input nothing may exist under the root outside the
// home folder but the game folder itself, and nothing may be created in it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "assets/msg.h"
#include "assets/path.h"
#include "shell/app.h"
#include "shell/console.h"

namespace fs = std::filesystem;

static std::string fuzz_root;

static void console_fuzz_folders()
{
    char pattern[] = "/tmp/kv-console-fuzz-XXXXXX";
    if (!mkdtemp(pattern))
        abort();
    fuzz_root = pattern;
    fs::create_directories(fuzz_root + "/game");
    fs::create_directories(fuzz_root + "/xdg/Korvane");
    setenv("XDG_DATA_HOME", (fuzz_root + "/xdg").c_str(), 1);
    setenv("KV_HOME", (fuzz_root + "/game").c_str(), 1);
    setenv("HOME", (fuzz_root + "/user").c_str(), 1);
    path_reset();
    atexit([] {
        std::error_code ec;
        fs::remove_all(fuzz_root, ec);
    });
}

// Everything under the root that is neither the home folder's contents nor
// one of the three folders the set-up made is a file written outside.
static void console_fuzz_check()
{
    const std::string home = fuzz_root + "/xdg/Korvane";
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(fuzz_root)) {
        std::string p = e.path().string();
        if (p == fuzz_root + "/game" || p == fuzz_root + "/xdg" || p == home)
            continue;
        if (p.compare(0, home.size() + 1, home + "/") == 0)
            continue;
        fprintf(stderr, "written outside the home folder: %s\n", p.c_str());
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_root.empty())
        console_fuzz_folders();
    console_reset();
    std::string line;
    for (size_t i = 0; i <= size && i < 4096; i++) {
        if (i == size || data[i] == '\n') {
            console_execute_line(line.c_str());
            app_clock += 3.0; // past the chat flood limit
            line.clear();
        } else {
            line += (char)data[i];
        }
    }
    console_fuzz_check();
    return 0;
}
