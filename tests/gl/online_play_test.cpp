// The built game joins the test server from the command line
// (--connect 127.0.0.1:PORT), races at 32 state packets a second once the
// server's clock comes, and leaves the server when the player quits through
// the exit page. With --editor the network client and the race go on behind
// the editor's view while the game is connecting or online, whichever way
// the connection was made, and stop with it.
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
#include "support/game_frames.h"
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

// The built game started with --connect target and its own home folder
// (under the address sanitizer with its runtime preloaded); the child's pid,
// or -1 when it could not be started.
pid_t launch_connected(const std::string &home, const std::string &target)
{
    std::string preload = sanitizer_preload();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("KV_HOME", KV_BUILD_DIR, 1);
        if (!preload.empty())
            setenv("LD_PRELOAD", preload.c_str(), 1);
        std::string exe = std::string(KV_BUILD_DIR) + "/korvane";
        execl(exe.c_str(), "korvane", "--connect", target.c_str(), "--nosound", (char *)nullptr);
        _exit(127);
    }
    return pid;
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
    // The game's window must not come up while another test sends input:
    // the lock is held from before it opens until it is gone.
    test_input_lock hold;
    running_game game;
    game.pid = launch_connected(home, server.address());
    ASSERT_GE(game.pid, 0);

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

// The server's clock at 32 packets a second, each 4 ticks on from `tick`,
// with the other rider's state, for `seconds`; the server answers whatever
// comes meanwhile.
void serve_race(test_server &server, uint32_t &tick, double seconds)
{
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    int sent = 0;
    for (;;) {
        server.poll();
        double t = std::chrono::duration<double>(clock::now() - start).count();
        if (t >= seconds)
            break;
        for (; sent < (int)(t * 32) + 1; sent++) {
            tick += 4;
            std::vector<uint8_t> frame = server.state_frame.empty() ? std::vector<uint8_t>(39, 0x80)
                                                                    : server.state_frame;
            server.send_states(tick, server.state_own_tick, {{0, 3, tick, frame}});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Polls the server until done() holds; 0 when `seconds` pass first.
template <class F>
int serve_until(test_server &server, F done, double seconds)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return 0;
        server.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 1;
}

// The game's keys, each group followed by a few frames so that the next
// group lands in a later frame; the server answers meanwhile.
int send_keys(test_game_frames &game, test_server &server, const std::string &window, const std::string &verb,
              const std::string &keys)
{
    if (!test_xdotool(verb + " --window " + window + " " + keys))
        return 0;
    int since = game.frames_now();
    return serve_until(server, [&] { return game.frames_now() >= since + 4 || game.ended; }, 60) &&
           !game.ended;
}

std::string editor_home(const std::string &extra)
{
    std::string home = test_temp_dir();
    test_write_file(home + "/Korvane/config", "video_mode=Windowed\nxres=320\nyres=240\n" + extra);
    return home;
}

#define SKIP_WITHOUT_GAME()                                                                                   \
    do {                                                                                                      \
        if (!getenv("DISPLAY"))                                                                               \
            GTEST_SKIP() << "no display";                                                                     \
        if (system("command -v xdotool >/dev/null 2>&1") != 0)                                                \
            GTEST_SKIP() << "no xdotool";                                                                     \
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))                                            \
            GTEST_SKIP() << "no generated data";                                                              \
    } while (0)

// In the editor's view, Connect on the Multiplayer page: the client contacts
// the server behind the editor, joins, and the race runs on the server's
// clock.
TEST(OnlinePlay, ConnectingFromTheMultiplayerPageInTheEditorView)
{
    SKIP_WITHOUT_GAME();
    test_server server;
    ASSERT_NO_FATAL_FAILURE(sample_digest(server.digest));
    std::string home = editor_home("server_name=" + server.address() + "\n");
    test_game_frames game(320, 240);
    ASSERT_TRUE(game.launch(home, {"--editor", "--track", "tracks/ashgrove", "--nosound", "--record-video"},
                            sanitizer_preload()));
    ASSERT_TRUE(game.wait_more(1)) << "the game drew no frame";
    std::string window = game.find_window();
    ASSERT_FALSE(window.empty());

    // Esc closes the main menu, Tab shows the editor, Esc opens the menu
    // over it; Multiplayer, then Connect with the saved server.
    for (const char *k : {"Escape", "Tab", "Escape", "Down Down Down Down", "Return", "Down", "Return"})
        ASSERT_TRUE(send_keys(game, server, window, "key", k)) << k;
    ASSERT_TRUE(serve_until(server, [&] { return server.readies > 0; }, 30))
        << "the client never joined from the editor view (contacts " << server.contacts << ")";
    uint32_t tick = 3000;
    serve_race(server, tick, 2.0);
    EXPECT_GE(server.states, 16) << "no states while racing behind the editor";
    EXPECT_GT(server.state_own_tick, 3000u + 64) << "the race clock stood still behind the editor";
}

// Joined with --connect, the editor's view shows while the server ends the
// session: from then on the editor's view holds the race, as it does for
// any offline race. The race clock is read back through a camera keyframe
// taken at once on leaving the editor (the console then pauses the race).
TEST(OnlinePlay, TheEditorViewHoldsTheRaceOnceTheSessionEnds)
{
    SKIP_WITHOUT_GAME();
    test_server server;
    ASSERT_NO_FATAL_FAILURE(sample_digest(server.digest));
    std::string home = editor_home("");
    test_game_frames game(320, 240);
    ASSERT_TRUE(game.launch(home, {"--connect", server.address(), "--editor", "--nosound", "--record-video"},
                            sanitizer_preload()));
    ASSERT_TRUE(serve_until(server, [&] { return server.readies > 0; }, 60)) << "the game never joined";
    uint32_t tick = 3000;
    serve_race(server, tick, 1.0);
    ASSERT_GE(server.states, 8) << "the game never raced";
    std::string window = game.find_window();
    ASSERT_FALSE(window.empty());

    // Online the race goes on behind the editor.
    ASSERT_TRUE(send_keys(game, server, window, "key", "Tab"));
    int states = server.states;
    serve_race(server, tick, 1.0);
    EXPECT_GE(server.states - states, 16) << "online the race stopped behind the editor";

    server.send_disconnected();
    serve_until(server, [] { return false; }, 0.25);
    uint32_t left_at = server.state_own_tick;
    std::this_thread::sleep_for(std::chrono::seconds(4));

    // Out of the editor and into the console in one tick, then the keyframe.
    ASSERT_TRUE(send_keys(game, server, window, "key", "Tab t"));
    ASSERT_TRUE(send_keys(game, server, window, "type", "/addkey"));
    ASSERT_TRUE(send_keys(game, server, window, "key", "Return"));
    ASSERT_TRUE(send_keys(game, server, window, "type", "/listkeys"));
    ASSERT_TRUE(send_keys(game, server, window, "key", "Return"));
    std::string log = test_read_file(home + "/Korvane/lastlog.txt");
    EXPECT_NE(log.find("Disconnected"), std::string::npos);
    size_t at = log.find("time = ");
    ASSERT_NE(at, std::string::npos) << "no keyframe listed";
    double seconds = atof(log.c_str() + at + 7);
    double ticks_after = seconds * 128 - (double)left_at;
    EXPECT_LT(ticks_after, 256) << "the race ran on behind the editor after the session ended";
    EXPECT_GT(ticks_after, -64);
}

// A connection from the command line that fails (the server speaks another
// protocol version) leaves no track loaded: the Multiplayer page opens with
// the server in its field, so Down and Return try again at once.
TEST(OnlinePlay, AFailedConnectionOpensTheMultiplayerPageToTryAgain)
{
    SKIP_WITHOUT_GAME();
    test_server server;
    server.version = 5;
    std::string home = editor_home("");
    running_game game;
    game.pid = launch_connected(home, server.address());
    ASSERT_GE(game.pid, 0);
    const std::string log_path = home + "/Korvane/lastlog.txt";
    auto logged = [&](const char *text) { return test_read_file(log_path).find(text) != std::string::npos; };
    ASSERT_TRUE(serve_until(server, [&] { return logged("Disconnected"); }, 60)) << "the client never gave up";
    EXPECT_TRUE(logged("Server version does not match client version"));
    int contacts = server.contacts;
    std::string window;
    for (int tries = 0; tries < 100 && window.empty(); tries++) {
        window = test_first_line_of("xdotool search --pid " + std::to_string(game.pid) + " 2>/dev/null");
        if (window.empty())
            serve_until(server, [] { return false; }, 0.1);
    }
    ASSERT_FALSE(window.empty());
    serve_until(server, [] { return false; }, 0.5);
    for (const char *k : {"Down", "Return"}) {
        ASSERT_TRUE(test_xdotool("key --window " + window + " " + k)) << k;
        serve_until(server, [] { return false; }, 0.5);
    }
    EXPECT_TRUE(serve_until(server, [&] { return server.contacts > contacts; }, 10))
        << "Connect was not there to press after the failed connection";
}

} // namespace
