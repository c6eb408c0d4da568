// The game end to end under a display: the sample track's race recorded as
// binary PPM frames on standard output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Forks the game with its standard output on a pipe and reads that stream frame by frame until one
// picture differs from the one before it. The first frame is also checked for brightness and for
// how much of it is still the clear colour. The process and the pipe's read end belong to a guard
// object, so a failed ASSERT, which returns from the test at once, still kills and reaps the game.
struct game_process {
    pid_t pid = -1;
    int out = -1;
    ~game_process()
    {
        // Only a real child is signalled: kill with -1 would reach every process it may signal,
        // and 0 the whole process group.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};

double mean_brightness(const std::vector<unsigned char> &frame)
{
    double sum = 0;
    for (unsigned char c : frame)
        sum += c;
    return sum / (double)frame.size();
}

} // namespace

TEST(RecordVideo, TheSampleRaceIsWrittenAsFramesThatChange)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data";
    std::string home = test_temp_dir();
    ASSERT_TRUE(test_write_file(home + "/Korvane/config", "video_mode=Windowed\nxres=640\nyres=480\n"));

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    game_process game;
    game.pid = fork();
    ASSERT_GE(game.pid, 0);
    if (game.pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("KV_HOME", KV_BUILD_DIR, 1);
        setenv("KV_HEADLESS", "1", 1);
        std::string exe = std::string(KV_BUILD_DIR) + "/korvane";
        execl(exe.c_str(), "korvane", "--track", "tracks/ashgrove", "--nosound", "--record-video",
              "--lock-fps", "32", (char *)nullptr);
        // Reached only if execl fails; _exit keeps the child from running on into the test.
        _exit(127);
    }
    // While the parent held this write end, a game that died would never give end of file, and the
    // read would block.
    close(pipe_fds[1]);
    game.out = pipe_fds[0];

    const char header[] = "P6\n640 480\n255\n";
    const size_t frame_bytes = 640 * 480 * 3;
    std::vector<unsigned char> previous, frame(frame_bytes);
    int frames = 0, changed = 0;
    while (frames < 600 && !changed) {
        // The header's 15 characters, without the terminating zero.
        char got[sizeof header - 1];
        ASSERT_TRUE(test_read_exact(game.out, got, sizeof got)) << "after " << frames << " frames";
        ASSERT_EQ(std::string(got, sizeof got), std::string(header, sizeof header - 1));
        ASSERT_TRUE(test_read_exact(game.out, frame.data(), frame_bytes));
        if (frames == 0) {
            // Not the clear colour and not black: the sky and the ground.
            double mean = mean_brightness(frame);
            EXPECT_GT(mean, 20.0);
            int clear_pixels = 0;
            for (size_t i = 0; i < frame_bytes; i += 3)
                clear_pixels += frame[i] == 50 && frame[i + 1] == 153 && frame[i + 2] == 204;
            // Fewer than 30720 of the 307200 pixels may show the clear colour.
            EXPECT_LT(clear_pixels, 640 * 480 / 10);
        } else if (frame != previous) {
            changed = 1;
        }
        previous = frame;
        frames++;
    }
    EXPECT_TRUE(changed) << "no two successive frames differed in " << frames << " frames";
}
