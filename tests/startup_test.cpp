// The program's start-up as a user meets it: the built executable run with a
// game folder and a home folder of the test's choice.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/msg.h"
#include "shell/app.h"
#include "shell/config.h"
#include "support/data_fixture.h"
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

// ---------------------------------------------------------------------------
// The track list and the track chosen at start-up, in the program itself.

namespace {
class StartupTracks : public test_data_fixture {
protected:
    void SetUp() override
    {
        test_data_fixture::SetUp();
        // Long names: "zulu", "Alpha" and "alpha" (equal but for case),
        // none (the directory stands in), and one track listed twice.
        ASSERT_TRUE(test_write_file(game + "tracks/a/terrain.hf", "x"));
        ASSERT_TRUE(test_write_file(game + "tracks/a/desc", "zulu\r\nsecond line"));
        ASSERT_TRUE(test_write_file(game + "tracks/b/terrain.hf", "x"));
        ASSERT_TRUE(test_write_file(game + "tracks/b/desc", "Alpha"));
        ASSERT_TRUE(test_write_file(game + "tracks/c/terrain.hf", "x"));
        ASSERT_TRUE(test_write_file(game + "tracks/c/desc", "alpha\n"));
        ASSERT_TRUE(test_write_file(game + "tracks/d/terrain.hf", "x"));
        ASSERT_TRUE(test_write_file(game + "tracks/e/terrain.hf", "x"));
        ASSERT_TRUE(test_write_file(game + "tracks/e/terrain.hf.gz", "x"));
        ASSERT_TRUE(test_write_file(game + "tracks/e/desc", "Mid"));
    }
    void install_choices()
    {
        dirs.clear();
        names.clear();
        for (int i = 0; i < app_track_count(); i++) {
            dirs.push_back(app_track_dir(i));
            names.push_back(app_track_long_name_at(i));
        }
        config_set_track_choices(dirs.data(), names.data(), (int)dirs.size());
    }
    void TearDown() override
    {
        config_set_track_choices(nullptr, nullptr, 0);
        test_data_fixture::TearDown();
    }
    std::vector<const char *> dirs, names;
};
} // namespace

TEST_F(StartupTracks, TheListIsSortedByLongNameIgnoringCase)
{
    ASSERT_EQ(app_build_track_list(), 6);
    const char *const expected[][2] = {{"tracks/b", "Alpha"}, {"tracks/c", "alpha"}, {"tracks/e", "Mid"},
                                       {"tracks/e", "Mid"},   {"tracks/d", "tracks/d"}, {"tracks/a", "zulu"}};
    for (int i = 0; i < 6; i++) {
        EXPECT_STREQ(app_track_dir(i), expected[i][0]) << i;
        EXPECT_STREQ(app_track_long_name_at(i), expected[i][1]) << i;
    }
}

TEST_F(StartupTracks, ATrackThatIsNotInstalledIsReportedAndTheSavedOneStays)
{
    ASSERT_EQ(app_build_track_list(), 6);
    install_choices();
    const char *saved = config_track_dir;
    config_track_dir = "tracks/a";
    msg_ring_clear();
    EXPECT_EQ(app_select_track("tracks/nosuch"), 0);
    EXPECT_STREQ(config_chosen_track_dir(), "tracks/a");
    EXPECT_STREQ(msg_ring[(msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES],
                 "Track 'tracks/nosuch' not found");

    int next = msg_ring_next;
    EXPECT_EQ(app_select_track("tracks/c"), 1);
    EXPECT_STREQ(config_chosen_track_dir(), "tracks/c");
    EXPECT_EQ(app_select_track(nullptr), 1); // no --track: the saved one
    EXPECT_STREQ(config_chosen_track_dir(), "tracks/a");
    EXPECT_EQ(msg_ring_next, next) << "nothing said for installed tracks";
    config_track_dir = saved;
}

// The built game says it in its log too (the dummy video driver ends the run
// when the window cannot open, after the track was chosen).
TEST(Startup, TrackNotFoundIsLogged)
{
    std::string home = test_temp_dir();
    run_result r = startup_run(KV_BUILD_DIR, home, "--nosound --track tracks/nosuch");
    ASSERT_EQ(r.err.find("Can't find game data"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1) << "no GL window with the dummy driver";
    std::string log = test_read_file(home + "/Korvane/lastlog.txt");
    EXPECT_NE(log.find("Track 'tracks/nosuch' not found"), std::string::npos) << log;
}
