// The command line, as one table of argument lists and their outcomes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "shell/cmdline.h"

// Feeds argument lists to the command line parser and checks the exit status, the message and the
// resulting settings. Each table row passes through a helper that builds a C-style argument array,
// resets the settings and parses; the loop then compares status and text before running the row's
// own check on the settings. The second test skips the full parser and drives the option matcher
// on a hand-built iterator, to see what one match consumes.
struct cmdline_case {
    // Holds no program name: the first element is already an option or a file.
    std::vector<std::string> args;
    // Rows expect -1 when parsing runs through, 1 for a rejected argument and 0 for --open-home.
    // In that last row the bad --fugly=1 after it raises no error.
    int exit_status;
    // Compared whole, newline included. Text doesn't imply failure: --bikes gives a message with
    // status -1.
    std::string error_text;
    std::function<void(const app_command_line &)> check;
};

static app_command_line_result cmdline_run(const std::vector<std::string> &args, app_command_line *line)
{
    // Static, so any pointer the parser keeps into an argument is still readable when the row's
    // check runs after return. Growing the outer vector moves the inner ones, which keep their
    // heap buffers, so pointers already in argv stay valid.
    static std::vector<std::vector<char>> storage;
    std::vector<char *> argv;
    for (const std::string &a : args) {
        storage.emplace_back(a.begin(), a.end());
        // The copied range has no terminator, and argv entries must be C strings.
        storage.back().push_back(0);
        argv.push_back(storage.back().data());
    }
    // Ends the array as main's argv does; the count passed below leaves it out.
    argv.push_back(nullptr);
    app_command_line_init(line);
    // Must follow the init, which could otherwise overwrite it. The --width rows with no value or
    // with "abc" expect this 640 to survive.
    line->xres = 640;
    return app_parse_command_line((int)args.size(), argv.data(), line);
}

TEST(CommandLine, TableOfCases)
{
    const std::vector<cmdline_case> cases = {
        {{"--texture-detail=7"}, -1, "", [](const app_command_line &l) {
             // 7 is cut to the upper limit of 4, and the one option sets both levels.
             EXPECT_EQ(l.texture_detail, 4);
             EXPECT_EQ(l.ground_finest_level, 4);
         }},
        {{"--texture-detail", "-1"}, -1, "", [](const app_command_line &l) {
             // The hyphen doesn't make -1 an option: it is taken as the value, then raised to 0.
             EXPECT_EQ(l.texture_detail, 0);
             EXPECT_EQ(l.ground_finest_level, 0);
         }},
        {{"--ground-texture-detail", "3"}, -1, "", [](const app_command_line &l) {
             EXPECT_EQ(l.ground_finest_level, 3);
             EXPECT_EQ(l.texture_detail, 0);
         }},
        {{"--fake-lag", "2500"}, -1, "", [](const app_command_line &l) { EXPECT_DOUBLE_EQ(l.net_fake_lag, 1.0); }},
        {{"--fake-lag", "250"}, -1, "", [](const app_command_line &l) { EXPECT_NEAR(l.net_fake_lag, 0.25, 1e-9); }},
        {{"--connect", "korvane:h:19800"}, -1, "", [](const app_command_line &l) {
             // The leading "korvane:" is dropped, while the later colon before the port stays.
             EXPECT_STREQ(l.connect_target, "h:19800");
         }},
        {{"--connect=h2:1"}, -1, "", [](const app_command_line &l) { EXPECT_STREQ(l.connect_target, "h2:1"); }},
        {{"--", "-x.kvdemo"}, -1, "", [](const app_command_line &l) { EXPECT_STREQ(l.demo_play_path, "-x.kvdemo"); }},
        {{"--"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.demo_play_path, nullptr); }},
        {{"race.kvdemo", "--debug"}, -1, "", [](const app_command_line &l) {
             EXPECT_STREQ(l.demo_play_path, "race.kvdemo");
             EXPECT_EQ(l.debug_level, 1);
         }},
        {{"--bikes", "3"}, -1, "--bikes doesn't do anything anymore\n", [](const app_command_line &l) {
             // The 3 is swallowed along with the dead option; left over, it would count as a demo
             // file.
             EXPECT_EQ(l.demo_play_path, nullptr);
         }},
        {{"--bikes"}, -1, "--bikes doesn't do anything anymore\n", nullptr},
        {{"--fugly=1"}, 1, "bad option '--fugly=1'\n", nullptr},
        {{"-x"}, 1, "bad option '-x'\n", nullptr},
        {{"a.kvdemo", "b.kvdemo"}, 1, "Too many files!\n", nullptr},
        {{"--lock-fps"}, 1, "Bad arg for --lock-fps\n", nullptr},
        {{"--lock-fps", "64"}, -1, "", [](const app_command_line &l) { EXPECT_DOUBLE_EQ(l.lock_fps, 64); }},
        {{"--width"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.xres, 640); }},
        {{"--width", "abc"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.xres, 640); }},
        {{"--width", "1024"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.xres, 1024); }},
        {{"--depth", "abc"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.depth, 0); }},
        {{"--draw-fps=1"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.draw_fps, 1); }},
        {{"--chase-center", "1,2"}, 1, "Bad arg for --chase-center\n", nullptr},
        {{"--chase-center", "1,2,3.5"}, -1, "", [](const app_command_line &l) {
             EXPECT_FLOAT_EQ(l.chase_center[0], 1);
             EXPECT_FLOAT_EQ(l.chase_center[2], 3.5f);
         }},
        {{"--erode", "150"}, -1, "", [](const app_command_line &l) { EXPECT_DOUBLE_EQ(l.rut_erode_rate, 100); }},
        {{"--erode", "x"}, 1, "Bad arg for --erode\n", nullptr},
        {{"--lod-scale", "0"}, -1, "", [](const app_command_line &l) { EXPECT_DOUBLE_EQ(l.model_lod_scale, 1e-6); }},
        {{"--max-detail-distance", "40"}, -1, "", [](const app_command_line &l) {
             EXPECT_DOUBLE_EQ(l.ground_max_detail_distance, 40);
             // The outer distance follows the given one, ending at 45 for 40.
             EXPECT_DOUBLE_EQ(l.ground_max_detail_distance_outer, 45);
         }},
        {{"--fake-loss", "250"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.net_fake_loss, 100); }},
        {{"--roostfrequency", "-4"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.roost_frequency, 0); }},
        {{"--texture-detail", "many"}, 1, "Bad arg for --texture-detail\n", nullptr},
        {{"--learn", "--nolearn"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.lines_learn, 0); }},
        {{"--nommx"}, -1, "", [](const app_command_line &l) { EXPECT_EQ(l.has_mmx, 0); }},
        {{"--open-home", "--fugly=1"}, 0, "", [](const app_command_line &l) { EXPECT_EQ(l.open_home, 1); }},
        {{"--track", "tracks/a", "--super-debug"}, -1, "", [](const app_command_line &l) {
             EXPECT_STREQ(l.track_dir, "tracks/a");
             EXPECT_EQ(l.debug_level, 2);
         }},
        {{"--", "--fugly"}, -1, "", [](const app_command_line &l) {
             // After "--" even the name of a real option is a file, so the flag stays 0.
             EXPECT_EQ(l.render_fugly, 0);
             EXPECT_STREQ(l.demo_play_path, "--fugly");
         }},
    };
    for (const cmdline_case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        // Names the row's arguments in any failure below, since all rows share the same expect
        // lines.
        SCOPED_TRACE(joined);
        app_command_line line;
        app_command_line_result r = cmdline_run(c.args, &line);
        EXPECT_EQ(r.exit_status, c.exit_status);
        EXPECT_EQ(r.error_text, c.error_text);
        // Calling an empty std::function throws, and rows that only test the error pass nullptr.
        if (c.check)
            c.check(line);
    }
}

TEST(CommandLine, ValueOptionTakesAHyphenValueAndFlagsNeedAnExactMatch)
{
    const char *v = nullptr;
    char a0[] = "--password", a1[] = "-secret", a2[] = "--fuglyx";
    char *argv[] = {a0, a1, a2};
    app_arg_iterator it{3, argv, 0};
    EXPECT_EQ(app_match_option(&it, "--password", &v), 1);
    EXPECT_STREQ(v, "-secret");
    EXPECT_EQ(app_match_option(&it, "--fugly", nullptr), 0);
    // The count began at 3: the option and its value used two, and the failed match on --fuglyx
    // used none, leaving it for the next attempt.
    EXPECT_EQ(it.count, 1);
}
