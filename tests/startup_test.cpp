// The program's start-up as a user meets it: the built executable run with a
// game folder and a home folder of the test's choice.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {
struct run_result {
    int status;
    std::string err;
};

// Runs korvane with KV_HOME = game and XDG_DATA_HOME = home.
run_result startup_run(const std::string &game, const std::string &home, const std::string &args)
{
    std::string err_file = home + "/stderr.txt";
    std::string cmd = "env KV_HEADLESS=1 SDL_VIDEODRIVER=dummy KV_HOME='" + game + "' XDG_DATA_HOME='" +
                      home + "' '" + KV_BUILD_DIR "/korvane' " + args + " 2>'" + err_file + "' >/dev/null";
    int raw = system(cmd.c_str());
    run_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = test_read_file(err_file);
    return r;
}
} // namespace

TEST(Startup, MissingGameDataShowsTheMessageAndExitsZero)
{
    std::string game = test_temp_dir(), home = test_temp_dir();
    run_result r = startup_run(game, home, "--fugly=1");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Problem starting Korvane"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Can't find game data"), std::string::npos) << r.err;
    // The log is named in the home folder before the data check.
    EXPECT_TRUE(test_exists(home + "/Korvane/lastlog.txt"));
}

TEST(Startup, BadOptionIsReportedAfterTheDataIsFound)
{
    std::string home = test_temp_dir();
    run_result r = startup_run(KV_BUILD_DIR, home, "--fugly=1");
    // The built game folder is found only while the executable's data digest
    // and the generated archive agree; a mismatch is a fault of the build.
    ASSERT_EQ(r.err.find("Can't find game data"), std::string::npos)
        << "the executable's data digest and the generated archive disagree: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bad option '--fugly=1'\n");
}
