// The built game joins the test server from the command line
// (--connect 127.0.0.1:PORT), races at 32 state packets a second once the
// server's clock comes, and leaves the server when the player quits through
// the exit page.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "assets/path.h"
#include "support/test_server.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

namespace {

std::string output_of(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char b[256];
        while (fgets(b, sizeof b, p))
            out += b;
        pclose(p);
    }
    return out;
}

std::string sanitizer_preload()
{
    std::string maps = test_read_file("/proc/self/maps");
    size_t at = maps.find("/libasan.so");
    if (at == std::string::npos)
        return "";
    size_t start = maps.rfind(' ', at) + 1, end = maps.find('\n', at);
    std::string runtime = maps.substr(start, end - start);
    const char *driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    return test_exists(driver) ? runtime + ":" + driver : "";
}

// The sample track's digest, as the server announces it.
void sample_digest(uint8_t out[20])
{
    test_data_folders folders = test_use_data_folders(KV_BUILD_DIR);
    ASSERT_TRUE(bike_physics_init());
    statue_grid_create();
    track_terrain = &track_terrain_data;
    track_set_dir("tracks/ashgrove");
    ASSERT_TRUE(track_load());
    memcpy(out, track_digest, 20);
    track_unload();
    track_set_dir(nullptr);
    statue_grid_destroy();
    bike_physics_shutdown();
    path_reset();
}

struct running_game {
    pid_t pid = -1;
    ~running_game()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(OnlinePlay, JoinsRacesAndLeavesOnExit)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data";
    test_server server;
    server.riders.push_back({0, "yz250f(2009)|||||\n42\nOther"});
    ASSERT_NO_FATAL_FAILURE(sample_digest(server.digest));

    std::string home = test_temp_dir();
    ASSERT_TRUE(test_write_file(home + "/Korvane/config", "video_mode=Windowed\nxres=320\nyres=240\n"));
    std::string preload = sanitizer_preload();
    // The game's window must not come up while another test sends input:
    // the lock is held from before it opens until it is gone.
    test_input_lock hold;
    running_game game;
    game.pid = fork();
    ASSERT_GE(game.pid, 0);
    if (game.pid == 0) {
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("KV_HOME", KV_BUILD_DIR, 1);
        if (!preload.empty())
            setenv("LD_PRELOAD", preload.c_str(), 1);
        std::string exe = std::string(KV_BUILD_DIR) + "/korvane";
        std::string target = server.address();
        execl(exe.c_str(), "korvane", "--connect", target.c_str(), "--nosound", (char *)nullptr);
        _exit(127);
    }

    // The join, then the server's clock at 32 packets a second, with the
    // other rider's state, until the game has sent two seconds of states.
    using clock = std::chrono::steady_clock;
    auto start = clock::now(), limit = start + std::chrono::seconds(90);
    auto racing_since = clock::time_point{};
    int sent = 0;
    uint32_t first_tick = 3000;
    while (clock::now() < limit && server.states < 64) {
        server.poll();
        if (server.readies > 0) {
            if (racing_since == clock::time_point{})
                racing_since = clock::now();
            double t = std::chrono::duration<double>(clock::now() - racing_since).count();
            for (; sent < (int)(t * 32) + 1; sent++) {
                uint32_t tick = first_tick + (uint32_t)sent * 4;
                std::vector<uint8_t> frame = server.state_frame.empty() ? std::vector<uint8_t>(39, 0x80)
                                                                        : server.state_frame;
                server.send_states(tick, server.state_own_tick, {{0, 3, tick, frame}});
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(server.contacts, 1);
    EXPECT_GE(server.client_infos, 1);
    EXPECT_GE(server.track_acks, 1);
    EXPECT_EQ(server.last_rider_ack, 0u);
    EXPECT_GE(server.readies, 1);
    ASSERT_GE(server.states, 64) << "the game never raced";
    EXPECT_GE(server.state_own_tick, first_tick) << "the first clock sets the race clock";
    EXPECT_GE(server.state_server_tick, first_tick);

    // The way out: Escape, the exit item, a key. The game leaves the server.
    std::string window;
    for (int tries = 0; tries < 100 && window.empty(); tries++) {
        window = output_of("xdotool search --pid " + std::to_string(game.pid) + " 2>/dev/null | head -1");
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(window.empty());
    window.erase(window.find_last_not_of("\n") + 1);
    auto keys = [&](const std::string &k) {
        system(("xdotool key --window " + window + " " + k + " >/dev/null 2>&1").c_str());
        for (int i = 0; i < 25; i++) {
            server.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    keys("Escape");
    for (int i = 0; i < 8; i++)
        keys("Down");
    keys("Return");
    keys("Return");
    int status = -1;
    for (int i = 0; i < 3000 && status == -1; i++) {
        server.poll();
        int s;
        if (waitpid(game.pid, &s, WNOHANG) == game.pid) {
            status = s;
            game.pid = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.poll();
    EXPECT_GE(server.leaves, 1) << "the leave packet at shutdown";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
