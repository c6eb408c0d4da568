// The settings file: the written defaults, round trips, the reading rules of
// each kind of value, and the safe replacement of the old file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "assets/msg.h"
#include "render/scene.h"
#include "shell/cmdline.h"
#include "shell/config.h"
#include "shell/controls.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/setup.h"
#include "world/track.h"


namespace {

// The defaults as written, line by line in the fixed order.
const char config_golden_defaults[] = R"(xres=640
yres=480
draw_fps=0
draw_time=0
draw_ping=1
spy=0
track=dovidorezo
record=No
skill=Novice
minutes=0.000000
laps=5.000000
slot00=Empty
slot01=Empty
slot02=Empty
slot03=Empty
slot04=Empty
slot05=Empty
slot06=Empty
slot07=Empty
slot08=Empty
slot09=Empty
slot10=Empty
slot11=Empty
slot12=Empty
slot13=Empty
slot14=Empty
slot15=Empty
slot16=Empty
slot17=Robot
slot18=Robot
slot19=Human
slot20=Robot
slot21=Robot
slot22=Robot
slot23=Empty
slot24=Empty
slot25=Empty
slot26=Empty
slot27=Empty
slot28=Empty
slot29=Empty
slot30=Empty
slot31=Empty
slot32=Empty
slot33=Empty
slot34=Empty
slot35=Empty
slot36=Empty
slot37=Empty
slot38=Empty
slot39=Empty
ghost_fade_distance=10.000000
time_trial_abort=Yes
bike=450sxf(2011)
name=Joe Motocross
number=999
rider_texture=default
head_texture=default
bike_texture=default
wheel_texture=default
stability=100.000000
leveling=20.000000
roll_damping=60.000000
roll_limit_angle=45.000000
roll_limit_factor=10.000000
steering_damping=45.000000
steering_strength=75.000000
max_steering_force=400.000000
direct_steering=1.000000
slow_damping_speed=40.000000
slow_damping_factor=2.000000
land_damping_falloff=0.250000
land_damping_factor=2.000000
full_lock_speed=10.000000
restricted_lock_speed=50.000000
restricted_lock=7.500000
arcade=Yes
front_brake=Antilock
rear_brake=Normal
stop_wheelies=No
auto_shift=Yes
auto_dab=Yes
sticky_dab=No
reverse_steering=Yes
lean_indicator=Yes
auto_clutch_rpms=5000.000000
brake_torque=250.000000
rear_brake_torque=250.000000
max_dab_speed=20.000000
front_sprocket_adjustment=0.000000
rear_sprocket_adjustment=0.000000
fork_compression_adjustment=50.000000
fork_rebound_adjustment=50.000000
fork_spring_rate_adjustment=50.000000
fork_preload_adjustment=50.000000
fork_oil_level_adjustment=50.000000
shock_compression_adjustment=50.000000
shock_rebound_adjustment=50.000000
shock_spring_rate_adjustment=50.000000
shock_preload_adjustment=50.000000
rider_yspring=50.000000
rider_ydamping=50.000000
rider_zspring=50.000000
rider_zdamping=50.000000
rider_mass_distribution=0.330000
video_mode=Default Fullscreen
server_name=
server_name_hist00=
server_name_hist01=
server_name_hist02=
server_name_hist03=
server_name_hist04=
server_name_hist05=
server_name_hist06=
server_name_hist07=
server_name_hist08=
server_name_hist09=
server_name_hist10=
server_name_hist11=
server_name_hist12=
server_name_hist13=
server_name_hist14=
server_name_hist15=
ground_detail=70.000000
ground_texture_detail=9.000000
ground_texture_dim=64x64
ground_mipmaps=Yes
texture_compress=No
render_texture=Software
use_shader=Yes
roost_density=1000.000000
lens_flare=Yes
reflections=Yes
hide_rider=No
rigid_camera=No
model_detail=50.000000
model_texture_detail=9.000000
fov=110.000000
first_person_height=0.000000
first_person_angle=0.000000
third_person_height=5.000000
third_person_distance=10.000000
volume=10.000000
playback_mode=Playback Only
billboard_optimize_lookahead=8
throttle_key=(k)x
front_brake_key=(k)c
rear_brake_key=(k)v
left_key=(k)left
right_key=(k)right
clutch_key=(k)z
upshift_key=(k)up
downshift_key=(k)down
dab_key=(k)right ctrl
back_up_key=(k)b
lean_forward_key=(k)n
lean_backward_key=(k)m
pause_key=(k)pause
step_key=(k).
rewind_key=(k)\
skip_key=(k)/
prev_key=(k)[
next_key=(k)]
console_key=(k)t
screenshot_key=(k)s
)";

// The settings file as the defaults write it, taken before any test changes
// a setting; every test starts by reading it back (every setting is in it).
std::string defaults_text;

class Config : public test_data_fixture {
protected:
    static void SetUpTestSuite()
    {
        test_data_folders f = test_use_data_folders();
        ASSERT_TRUE(config_write());
        defaults_text = test_read_file(f.home + "config");
    }
    std::string home_path(const std::string &name) { return home + name; }
    void SetUp() override
    {
        test_data_fixture::SetUp();
        config_set_track_choices(nullptr, nullptr, 0);
        config_use_fbo.value = 0;
        ASSERT_TRUE(test_write_file(home_path("config"), defaults_text));
        ASSERT_TRUE(config_read());
    }
    void read_text(const std::string &text)
    {
        ASSERT_TRUE(test_write_file(home_path("config"), text));
        ASSERT_TRUE(config_read());
    }
    std::string written()
    {
        EXPECT_TRUE(config_write());
        return test_read_file(home_path("config"));
    }
    static bool has_line(const std::string &text, const std::string &line)
    {
        return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    }
};

TEST_F(Config, DefaultsMatchTheGoldenFile)
{
    EXPECT_EQ(defaults_text, config_golden_defaults);
}

TEST_F(Config, ReadingAndWritingAgainIsByteIdentical)
{
    read_text("fov=33.5\nskill=Expert\nslot05=Robot (2 stroke)\nserver_name=example.org:1234\n"
              "server_name_hist03=old.example.org\nthrottle_key=(0.062500,0.937500)JoyX\n"
              "video_mode=Windowed\ntrack=elsewhere\n");
    std::string first = written();
    read_text(first);
    EXPECT_EQ(written(), first);
    EXPECT_TRUE(has_line(first, "fov=33.500000"));
    EXPECT_TRUE(has_line(first, "track=elsewhere"));
    EXPECT_TRUE(has_line(first, "server_name_hist03=old.example.org"));
}

TEST_F(Config, EachKindOfValueFollowsItsRule)
{
    struct {
        const char *line;
        double fov;
        int skill;
        int xres;
    } cases[] = {
        {"fov=500", 170, 0, 640},      {"fov=2", 10, 0, 640},           {"fov=abc", 110, 0, 640},
        {"fov=nan", 110, 0, 640},      {"fov=inf", 110, 0, 640},        {"fov=-inf", 110, 0, 640},
        {"fov=45.5", 45.5, 0, 640},    {"skill=expert", 110, 0, 640},   {"skill=Expert", 110, 2, 640},
        {"Skill=Expert", 110, 0, 640}, {"xres=abc", 110, 0, 640},       {"xres=800", 110, 0, 800},
{"xres=-640", 110, 0, 640},    {"xres=0", 110, 0, 640},         {"xres=320", 110, 0, 320},
        {"xres", 110, 0, 640},         {"fov = 50", 110, 0, 640},       {"=50", 110, 0, 640},
    };
    for (auto &c : cases) {
        SetUp();
        read_text(std::string(c.line) + "\n");
        EXPECT_EQ(config_fov.value, c.fov) << c.line;
        EXPECT_EQ(config_skill.value, c.skill) << c.line;
        EXPECT_EQ(config_xres, c.xres) << c.line;
    }
}

TEST_F(Config, CrLfLinesReadLikeLfLines)
{
    read_text("fov=60\r\nskill=Amateur\r\nserver_name=host\r\nthrottle_key=(k)q\r\n");
    EXPECT_EQ(config_fov.value, 60);
    EXPECT_EQ(config_skill.value, 1);
    EXPECT_STREQ(config_server_name.buffer, "host");
    EXPECT_STREQ(input_binding_throttle.key_name, "q");
}

TEST_F(Config, BindingsReadAsAxisOrKey)
{
    read_text("throttle_key=(0.062500,0.937500)JoyX\n");
    EXPECT_STREQ(input_binding_throttle.axis_name, "JoyX");
    EXPECT_EQ(input_binding_throttle.key_name, nullptr);
    EXPECT_FLOAT_EQ(input_binding_throttle.lo, 0.0625f);
    EXPECT_FLOAT_EQ(input_binding_throttle.hi, 0.9375f);
    EXPECT_TRUE(has_line(written(), "throttle_key=(0.062500,0.937500)JoyX"));
    for (const char *text : {"throttle_key=x\n", "throttle_key=(k)x\n"}) {
        read_text(text);
        EXPECT_STREQ(input_binding_throttle.key_name, "x") << text;
        EXPECT_EQ(input_binding_throttle.axis_name, nullptr) << text;
    }
    EXPECT_TRUE(has_line(written(), "throttle_key=(k)x"));
    // A range the program's scanf refuses leaves the binding as it was.
    for (const char *text : {"throttle_key=(nan,0.5)JoyX\n", "throttle_key=(0,inf)JoyX\n"}) {
        read_text(text);
        EXPECT_STREQ(input_binding_throttle.key_name, "x") << text;
        EXPECT_EQ(input_binding_throttle.axis_name, nullptr) << text;
    }
}

TEST_F(Config, TheLastOfADuplicateKeyWins)
{
    read_text("laps=7\nskill=Expert\nlaps=9\nskill=Novice\n");
    EXPECT_EQ(config_laps.value, 9);
    EXPECT_EQ(config_skill.value, 0);
}

TEST_F(Config, StabilityAfterTheAssistsResetsThemToThePreset)
{
    setup_stability_preset(40);
    double preset = setup_leveling.value;
    read_text("stability=40\nleveling=" + std::to_string(preset + 1) + "\n");
    EXPECT_EQ(setup_leveling.value, preset + 1);
    read_text("leveling=" + std::to_string(preset + 1) + "\nstability=40\n");
    EXPECT_EQ(setup_leveling.value, preset);
    std::string text = written();
    EXPECT_LT(text.find("\nstability="), text.find("\nleveling="));
}

TEST_F(Config, GatesServerNamesAndOlderKeys)
{
    std::string long_name(200, 'a');
    read_text("slot19=Empty\nslot39=Robot (4 stroke)\nslot40=Human\nslot5=Human\n"
              "server_name=" + long_name + "\nserver_name_hist00=" + std::string(127, 'b') +
              "\nserver_name_hist01=" + std::string(126, 'c') + "\nserver_name_hist16=x\n"
              "use_fbo=Yes\nground_texture_distance=12\nvideo_mode=1024x768\n");
    EXPECT_EQ(config_slots[19].value, 0);
    EXPECT_EQ(config_slots[39].value, 4);
    EXPECT_EQ(config_slots[5].value, 0);
    EXPECT_EQ(std::string(config_server_name.buffer), std::string(127, 'a'));
    EXPECT_STREQ(config_server_name_hist[0], "");
    EXPECT_EQ(std::string(config_server_name_hist[1]), std::string(126, 'c'));
    EXPECT_EQ(config_render_texture.value, 2);  // Hardware/Direct
    EXPECT_EQ(config_video_mode.value, 0);      // a mode this display does not offer
    read_text("use_fbo=No\n");
    EXPECT_EQ(config_render_texture.value, 1);  // Hardware/Copy
}

TEST_F(Config, AnOverlongLineIsDroppedWhole)
{
    read_text("server_name=" + std::string(1500, 'a') + "fov=20\nlaps=3\n");
    EXPECT_EQ(config_fov.value, 110);
    EXPECT_EQ(config_laps.value, 3);
}

TEST_F(Config, CommandLineValuesReachTheWrittenFile)
{
    static const char *const dirs[] = {"alpha", "beta"};
    static const char *const names[] = {"Alpha Park", "Beta Hills"};
    config_set_track_choices(dirs, names, 2);
    app_command_line line;
    app_command_line_init(&line);
    config_to_command_line(&line);
    std::vector<std::string> args = {"--width", "800", "--height", "600", "--draw-fps", "1",
                                     "--draw-time", "1", "--draw-ping", "0", "--track", "beta"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    app_command_line_result result = app_parse_command_line((int)argv.size(), argv.data(), &line);
    ASSERT_EQ(result.exit_status, -1) << result.error_text;
    config_from_command_line(&line);
    EXPECT_TRUE(config_select_track(line.track_dir));
    std::string text = written();
    for (const char *l : {"xres=800", "yres=600", "draw_fps=1", "draw_time=1", "draw_ping=0", "track=beta"})
        EXPECT_TRUE(has_line(text, l)) << l;
}

TEST_F(Config, WritingKeepsTheOldFileAsABackupAndLeavesNoTemporary)
{
    std::string before = test_read_file(home_path("config"));
    config_fov.value = 90;
    ASSERT_TRUE(config_write());
    EXPECT_EQ(test_read_file(home_path("config.~1~")), before);
    EXPECT_TRUE(has_line(test_read_file(home_path("config")), "fov=90.000000"));
    EXPECT_FALSE(test_exists(home_path("config.tmp")));
}

TEST_F(Config, AFailedWriteLeavesTheOldFileWhole)
{
    std::string before = test_read_file(home_path("config"));
    // The temporary's name taken by a folder: the new file cannot be made.
    ASSERT_TRUE(test_write_file(home_path("config.tmp/blocker"), "x"));
    config_fov.value = 90;
    EXPECT_FALSE(config_write());
    EXPECT_EQ(test_read_file(home_path("config")), before);
}

// Every save keeps the file it replaces as a numbered backup, but only the
// newest few: the run of backups stays 1..CONFIG_BACKUPS_KEPT, oldest first.
TEST_F(Config, OnlyTheNewestBackupsAreKept)
{
    std::vector<std::string> saved; // the file as each save found it
    for (int i = 0; i < CONFIG_BACKUPS_KEPT + 3; i++) {
        saved.push_back(test_read_file(home_path("config")));
        config_fov.value = 20 + i;
        ASSERT_TRUE(config_write()) << i;
    }
    std::string last_fov = "fov=" + std::to_string(20 + CONFIG_BACKUPS_KEPT + 2) + ".000000";
    EXPECT_TRUE(has_line(test_read_file(home_path("config")), last_fov));
    for (int n = 1; n <= CONFIG_BACKUPS_KEPT; n++)
        EXPECT_EQ(test_read_file(home_path("config.~" + std::to_string(n) + "~")),
                  saved[saved.size() - CONFIG_BACKUPS_KEPT + n - 1])
            << n;
    for (int n = CONFIG_BACKUPS_KEPT + 1; n <= CONFIG_BACKUPS_KEPT + 4; n++)
        EXPECT_FALSE(test_exists(home_path("config.~" + std::to_string(n) + "~"))) << n;
}

// Backups piled up by earlier runs are cut down to the newest few at the
// next save.
TEST_F(Config, ManyOldBackupsAreCutDownAtTheNextSave)
{
    for (int n = 1; n <= 12; n++)
        ASSERT_TRUE(
            test_write_file(home_path("config.~" + std::to_string(n) + "~"), "backup " + std::to_string(n)));
    std::string before = test_read_file(home_path("config"));
    ASSERT_TRUE(config_write());
    ASSERT_EQ(CONFIG_BACKUPS_KEPT, 3);
    EXPECT_EQ(test_read_file(home_path("config.~1~")), "backup 11");
    EXPECT_EQ(test_read_file(home_path("config.~2~")), "backup 12");
    EXPECT_EQ(test_read_file(home_path("config.~3~")), before);
    for (int n = 4; n <= 13; n++)
        EXPECT_FALSE(test_exists(home_path("config.~" + std::to_string(n) + "~"))) << n;
}

// An earlier run took every number the safe save gives its backups
// (1..9999): the old ones are cut down first, so the save still goes
// through and keeps the newest few.
TEST_F(Config, EveryBackupNumberTakenStillSaves)
{
    for (int n = 1; n <= 9999; n++)
        ASSERT_TRUE(
            test_write_file(home_path("config.~" + std::to_string(n) + "~"), "backup " + std::to_string(n)));
    std::string before = test_read_file(home_path("config"));
    config_fov.value = 90;
    ASSERT_TRUE(config_write());
    EXPECT_TRUE(has_line(test_read_file(home_path("config")), "fov=90.000000"));
    ASSERT_EQ(CONFIG_BACKUPS_KEPT, 3);
    EXPECT_EQ(test_read_file(home_path("config.~1~")), "backup 9998");
    EXPECT_EQ(test_read_file(home_path("config.~2~")), "backup 9999");
    EXPECT_EQ(test_read_file(home_path("config.~3~")), before);
    for (int n : {4, 5, 9997, 9998, 9999})
        EXPECT_FALSE(test_exists(home_path("config.~" + std::to_string(n) + "~"))) << n;
}

// The settings are saved after the window has closed: a save that fails is
// told as a message line and on standard error, not only in the log.
TEST_F(Config, AFailedSaveIsShownToThePlayer)
{
    std::string before = test_read_file(home_path("config"));
    struct failure {
        const char *label;
        std::string blocker; // a folder that takes the name the save needs
    };
    const failure cases[] = {
        {"no temporary", home_path("config.tmp/blocker")},
        {"the old file cannot be kept", home_path("config/blocker")},
    };
    for (const failure &c : cases) {
        std::filesystem::remove(home_path("config"));
        ASSERT_TRUE(test_write_file(home_path("config"), before));
        if (c.blocker.find("config/") != std::string::npos)
            std::filesystem::remove(home_path("config"));
        ASSERT_TRUE(test_write_file(c.blocker, "x")) << c.label;
        msg_ring_clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(config_write()) << c.label;
        std::string err = testing::internal::GetCapturedStderr();
        const std::string want = "Error writing settings file '" + home_path("config") + "'";
        EXPECT_NE(err.find(want), std::string::npos) << c.label << ": " << err;
        int shown = 0;
        for (int i = 0; i < MSG_RING_LINES; i++)
            shown |= std::string(msg_ring[i]).find("Error writing settings file") != std::string::npos;
        EXPECT_TRUE(shown) << c.label;
        std::filesystem::remove_all(c.blocker.substr(0, c.blocker.rfind('/')));
    }
}

// A temporary left by a run that was killed while saving goes at the next
// save, and a save that fails half way leaves none behind.
TEST_F(Config, NoTemporaryOutlivesASave)
{
    ASSERT_TRUE(test_write_file(home_path("config.tmp"), "xres=1\nyres=stale, cut off mid-li"));
    config_fov.value = 90;
    ASSERT_TRUE(config_write());
    EXPECT_FALSE(test_exists(home_path("config.tmp")));
    std::string before = test_read_file(home_path("config"));
    EXPECT_TRUE(has_line(before, "fov=90.000000"));
    EXPECT_EQ(before.find("stale"), std::string::npos);

    // A full disk (a file size limit) stops the next save half way.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    config_fov.value = 100;
    int ok = config_write();
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(test_read_file(home_path("config")), before);
    EXPECT_FALSE(test_exists(home_path("config.tmp")));
}

TEST_F(Config, AMissingFileKeepsEveryDefault)
{
    data_use(nullptr);
    config_fov.value = 77;
    EXPECT_FALSE(config_read());
    EXPECT_EQ(config_fov.value, 77);
}


// The renderer's plain view starts with the settings' defaults, so drawing
// before the first copy looks the same as after it. Both are taken before
// any test runs: the records and the view are constants until then.
struct config_view_defaults {
    render_settings views = render_config;
    int ground_choice = track_ground_choice;
    double fov = config_fov.value, height = config_first_person_height.value,
           angle = config_first_person_angle.value, fade = config_ghost_fade_distance.value,
           detail = config_model_detail.value;
    int hide = config_hide_rider.value, flare = config_lens_flare.value,
        lookahead = config_billboard_optimize_lookahead, method = config_render_texture.value;

    void put_back() const
    {
        config_fov.value = fov;
        config_first_person_height.value = height;
        config_first_person_angle.value = angle;
        config_ghost_fade_distance.value = fade;
        config_model_detail.value = detail;
        config_hide_rider.value = hide;
        config_lens_flare.value = flare;
        config_billboard_optimize_lookahead = lookahead;
        config_render_texture.value = method;
    }
};
const config_view_defaults view_defaults;

TEST(ConfigViews, DefaultSettingsGiveTheInitialViews)
{
    view_defaults.put_back();
    config_fill_views();
    const render_settings &initial = view_defaults.views;
    EXPECT_EQ(render_config.fov, initial.fov);
    EXPECT_EQ(render_config.first_person_height, initial.first_person_height);
    EXPECT_EQ(render_config.first_person_angle, initial.first_person_angle);
    EXPECT_EQ(render_config.ghost_fade_distance, initial.ghost_fade_distance);
    EXPECT_EQ(render_config.model_detail, initial.model_detail);
    EXPECT_EQ(render_config.hide_rider, initial.hide_rider);
    EXPECT_EQ(render_config.lens_flare, initial.lens_flare);
    EXPECT_EQ(render_config.billboard_optimize_lookahead, initial.billboard_optimize_lookahead);
    EXPECT_EQ(track_ground_choice, view_defaults.ground_choice);

    config_fov.value = 77;
    config_render_texture.value = 2;
    config_fill_views();
    EXPECT_EQ(render_config.fov, 77);
    EXPECT_EQ(track_ground_choice, 2);
    view_defaults.put_back();
    config_fill_views();
}

}  // namespace
