// The game's engines as recorded with --record-audio: the mixed stream,
// 2 x 690 unsigned bytes a tick (left, right), written as the race runs.
// Games run with --lock-fps, so game time is fixed per frame and the audio
// depends on nothing but the game.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

const size_t tick_bytes = 2 * 690;
const size_t second_bytes = 128 * tick_bytes;

struct recording_game {
    pid_t pid = -1;
    std::string home, audio;
    ~recording_game() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    // extra_config: more settings lines (the lineup of the New Race page).
    int start(const std::string &extra_config = "")
    {
        home = test_temp_dir();
        audio = home + "/engines.raw";
        if (!test_write_file(home + "/Korvane/config", "video_mode=Windowed\nxres=320\nyres=240\n" + extra_config))
            return 0;
        pid = fork();
        if (pid < 0)
            return 0;
        if (pid == 0) {
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            setenv("KV_HOME", KV_BUILD_DIR, 1);
            setenv("KV_HEADLESS", "1", 1);
            std::string exe = std::string(KV_BUILD_DIR) + "/korvane";
            execl(exe.c_str(), "korvane", "--track", "tracks/ashgrove", "--lock-fps", "32", "--record-audio",
                  audio.c_str(), (char *)nullptr);
            _exit(127);
        }
        return 1;
    }
    size_t recorded() { return test_read_file(audio).size(); }
    // Waits until the recording holds at least bytes; 0 after 90 s.
    int wait_recorded(size_t bytes)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (recorded() < bytes) {
            if (std::chrono::steady_clock::now() > end)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 1;
    }
    std::string log() { return test_read_file(home + "/Korvane/lastlog.txt"); }
};


int send_keys(const std::string &window, const std::string &verb, const std::string &keys)
{
    return test_xdotool(verb + " --window " + window + " " + keys);
}

// Loudness (RMS about 128) and zero crossings per second of the left channel.
struct stream_measure {
    double rms, crossings;
};
stream_measure measure(const std::string &bytes, size_t from, size_t to)
{
    from &= ~size_t(1);
    double sum = 0;
    int crossings = 0, n = 0;
    for (size_t i = from; i + 2 < to; i += 2) {
        int a = (unsigned char)bytes[i], b = (unsigned char)bytes[i + 2];
        sum += (a - 128) * (a - 128);
        crossings += (a >= 128) != (b >= 128);
        n++;
    }
    return {n ? std::sqrt(sum / n) : 0, n ? crossings * 88320.0 / n : 0};
}

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

int can_play()
{
    return getenv("DISPLAY") && test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf");
}

} // namespace

TEST(RecordAudio, TwoIdenticalRunsRecordIdenticalBytes)
{
    if (!can_play())
        GTEST_SKIP() << "no display or no generated data";
    recording_game a, b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(a.wait_recorded(6 * second_bytes));
    ASSERT_TRUE(b.wait_recorded(6 * second_bytes));
    a.stop();
    b.stop();
    std::string x = test_read_file(a.audio), y = test_read_file(b.audio);
    size_t n = std::min(x.size(), y.size());
    ASSERT_GE(n, 5 * second_bytes);
    EXPECT_TRUE(x.compare(0, n, y, 0, n) == 0) << "the recordings differ";
    // The race behind the menu sounds (at a quarter): not all silence.
    EXPECT_NE(x.find_first_not_of(char(128)), std::string::npos);
}

TEST(RecordAudio, TheThrottleIsLouderAndHigherThanIdling)
{
    if (!can_play())
        GTEST_SKIP() << "no display or no generated data";
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    // The player alone at the gate: the computer riders of the default
    // lineup would idle on behind him and fill the mix.
    recording_game game;
    ASSERT_TRUE(game.start("slot17=Empty\nslot18=Empty\nslot20=Empty\nslot21=Empty\nslot22=Empty\n"));
    ASSERT_TRUE(game.wait_recorded(second_bytes)) << game.log();
    std::string window;
    for (int tries = 0; tries < 100 && window.empty(); tries++) {
        window = test_first_line_of("xdotool search --pid " + std::to_string(game.pid) + " 2>/dev/null");
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(window.empty()) << "no window of the game found";

    // New Race, then Start: the player's own race.
    ASSERT_TRUE(send_keys(window, "key", "Return"));
    ASSERT_TRUE(game.wait_recorded(game.recorded() + second_bytes / 4));
    ASSERT_TRUE(send_keys(window, "key", "Down Return"));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count_of(game.log(), "Loading bikes...") < 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "Start began no race; the log:\n" << game.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The gate drops 13 to 15 s after the load; the player idles until 16 s.
    size_t loaded = game.recorded();
    ASSERT_TRUE(game.wait_recorded(loaded + 16 * second_bytes));
    size_t pressed = game.recorded();
    ASSERT_TRUE(send_keys(window, "keydown", "x"));
    ASSERT_TRUE(game.wait_recorded(pressed + 2 * second_bytes));
    ASSERT_TRUE(send_keys(window, "keyup", "x"));
    game.stop();

    std::string bytes = test_read_file(game.audio);
    stream_measure idle = measure(bytes, pressed - 2 * second_bytes, pressed - second_bytes / 4);
    stream_measure open = measure(bytes, pressed + second_bytes / 2, pressed + 3 * second_bytes / 2);
    std::printf("idle: rms %.1f, %.0f crossings/s; throttle: rms %.1f, %.0f crossings/s\n", idle.rms, idle.crossings,
                open.rms, open.crossings);
    EXPECT_GT(idle.rms, 2.0) << "the idling engine is not heard";
    EXPECT_GT(open.rms, idle.rms * 1.1) << "idle " << idle.rms << ", throttle " << open.rms;
    EXPECT_GT(open.crossings, idle.crossings * 1.3) << "idle " << idle.crossings << ", throttle " << open.crossings;
}
