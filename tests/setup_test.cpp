// setup_test.cpp: the 52 setup keys, their text form, the Stability preset
// and the application of the setup to a bike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "assets/file.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/setup.h"

namespace {

// Starts the physics before the first test and stops it after the last, so a test can create a
// bike without its own setup.
class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

// The call runs during static initialisation, before the tests start. GoogleTest takes ownership
// of the environment and deletes it, and the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

// The 36 sliders here, the 14 options below and the two texts make up the 52 keys. A new setting
// must join its table, or a test's change to it would leak into the next test.
setup_slider *const all_sliders[] = {
    &setup_stability, &setup_leveling, &setup_roll_damping, &setup_roll_limit_angle,
    &setup_roll_limit_factor, &setup_steering_damping, &setup_steering_strength,
    &setup_max_steering_force, &setup_direct_steering, &setup_slow_damping_speed,
    &setup_slow_damping_factor, &setup_land_damping_falloff, &setup_land_damping_factor,
    &setup_full_lock_speed, &setup_restricted_lock_speed, &setup_restricted_lock,
    &setup_auto_clutch_rpms, &setup_brake_torque, &setup_rear_brake_torque, &setup_max_dab_speed,
    &setup_front_sprocket_adjustment, &setup_rear_sprocket_adjustment,
    &setup_fork_compression_adjustment, &setup_fork_rebound_adjustment,
    &setup_fork_spring_rate_adjustment, &setup_fork_preload_adjustment,
    &setup_fork_oil_level_adjustment, &setup_shock_compression_adjustment,
    &setup_shock_rebound_adjustment, &setup_shock_spring_rate_adjustment,
    &setup_shock_preload_adjustment, &setup_rider_yspring, &setup_rider_ydamping,
    &setup_rider_zspring, &setup_rider_zdamping, &setup_rider_mass_distribution,
};
setup_option *const all_options[] = {
    &setup_bike, &setup_rider_texture, &setup_head_texture, &setup_bike_texture,
    &setup_wheel_texture, &setup_arcade, &setup_front_brake, &setup_rear_brake,
    &setup_stop_wheelies, &setup_auto_shift, &setup_auto_dab, &setup_sticky_dab,
    &setup_reverse_steering, &setup_lean_indicator,
};

// Every test starts from the records' initial contents and leaves them so.
class SetupTest : public ::testing::Test {
  protected:
    // Saved values match the tables by position: sliders[i] belongs to all_sliders[i], and
    // likewise for the options.
    std::vector<double> sliders;
    std::vector<int> options;
    std::string name, number;

    void SetUp() override
    {
        for (setup_slider *s : all_sliders)
            sliders.push_back(s->value);
        for (setup_option *o : all_options)
            options.push_back(o->value);
        // Copied into strings, because the tests overwrite the buffers themselves.
        name = setup_name.buffer;
        number = setup_number.buffer;
        // Cleared on both sides of a test, since a nonzero value makes setup_apply turn arcade off
        // whatever the setting says.
        net_no_arcade = 0;
    }
    void TearDown() override
    {
        // Values are put back directly and not through setup_read_key, where reading the stability
        // key would refill the sliders that depend on it.
        for (size_t i = 0; i < sliders.size(); i++)
            all_sliders[i]->value = sliders[i];
        for (size_t i = 0; i < options.size(); i++)
            all_options[i]->value = options[i];
        setup_text_set(&setup_name, name.c_str());
        setup_text_set(&setup_number, number.c_str());
        net_no_arcade = 0;
    }

    // Writes the current setup to a temporary file and returns its text. A failed open is reported
    // and gives an empty string, since a fatal assertion cannot be used in a function that returns
    // a value.
    std::string write_setup()
    {
        std::string path = test_temp_dir() + "/setup.txt";
        file_stream *f = file_open(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f)
            return "";
        setup_write(f);
        // Closed before the file is read back, so that buffered output is in it.
        file_close(f);
        return test_read_file(path);
    }

    // Applies every key=value line of a text.
    void read_setup(const std::string &text)
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // Splits at the first equals sign, so a value may contain another one.
            size_t eq = line.find('=');
            // A fatal failure leaves only this helper; the calling test carries on.
            ASSERT_NE(eq, std::string::npos) << line;
            // 1 means that the key is known. It does not show that the value was accepted, as
            // unreadable values return 1 too.
            EXPECT_EQ(setup_read_key(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str()), 1)
                << line;
        }
    }
};

// Counts line ends, so a last line without one would not be included.
int line_count(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

} // namespace

TEST_F(SetupTest, WritesTheFiftyTwoKeysInOrder)
{
    std::string text = write_setup();
    EXPECT_EQ(line_count(text), SETUP_KEY_COUNT);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // "starts with" check.
    EXPECT_EQ(text.rfind("bike=450sxf(2011)\nname=Joe Motocross\nnumber=999\n", 0), 0u);
    // The leading newline ties the match to the start of a line, so a longer key that ends in the
    // same word cannot satisfy it.
    EXPECT_NE(text.find("\nstability=100.000000\nleveling=20.000000\n"), std::string::npos);
    EXPECT_NE(text.find("\nrestricted_lock=7.500000\narcade=Yes\nfront_brake=Antilock\n"
                        "rear_brake=Normal\nstop_wheelies=No\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nrider_texture=default\n"), std::string::npos);
    size_t last = text.rfind("rider_mass_distribution=0.330000\n");
    // The last match plus its length must equal the size of the text, so nothing follows this key.
    EXPECT_EQ(last + strlen("rider_mass_distribution=0.330000\n"), text.size());
}

TEST_F(SetupTest, WriteThenReadReproducesEveryKey)
{
    // A setup that differs from the initial one in every key.
    const char *custom =
        "bike=rm125\nname=Ann Rider\nnumber=42\nrider_texture=default\nhead_texture=default\n"
        "bike_texture=default\nwheel_texture=default\nstability=30\nleveling=11\n"
        "roll_damping=12\nroll_limit_angle=13\nroll_limit_factor=14\nsteering_damping=15\n"
        "steering_strength=16\nmax_steering_force=170\ndirect_steering=0.25\n"
        "slow_damping_speed=18\nslow_damping_factor=1.75\nland_damping_falloff=0.125\n"
        "land_damping_factor=1.25\nfull_lock_speed=21\nrestricted_lock_speed=22\n"
        "restricted_lock=2.375\narcade=No\nfront_brake=Normal\nrear_brake=Antilock\n"
        "stop_wheelies=Front Only\nauto_shift=No\nauto_dab=No\nsticky_dab=Yes\n"
        "reverse_steering=No\nlean_indicator=No\nauto_clutch_rpms=1200\nbrake_torque=120\n"
        "rear_brake_torque=130\nmax_dab_speed=7\nfront_sprocket_adjustment=-1\n"
        "rear_sprocket_adjustment=2\nfork_compression_adjustment=31\n"
        "fork_rebound_adjustment=32\nfork_spring_rate_adjustment=33\n"
        "fork_preload_adjustment=34\nfork_oil_level_adjustment=35\n"
        "shock_compression_adjustment=36\nshock_rebound_adjustment=37\n"
        "shock_spring_rate_adjustment=38\nshock_preload_adjustment=39\nrider_yspring=40\n"
        "rider_ydamping=41\nrider_zspring=42\nrider_zdamping=43\n"
        "rider_mass_distribution=0.45\n";
    std::string initial = write_setup();
    // stability=30 comes before the sliders its preset fills, so the lines after it have the last
    // word.
    read_setup(custom);
    std::string first = write_setup();
    EXPECT_EQ(line_count(first), SETUP_KEY_COUNT);

    // Every line changed, except the outfit keys that only have "default".
    std::istringstream a(initial), b(first);
    std::string la, lb;
    int changed = 0;
    // Both texts have the same keys in the same order, so comparing them line by line compares key
    // by key.
    while (std::getline(a, la) && std::getline(b, lb))
        changed += la != lb;
    // The rider, head, bike and wheel textures read "default" both times, which leaves 48 of 52
    // lines changed.
    EXPECT_EQ(changed, SETUP_KEY_COUNT - 4);

    // Back to the initial setup, then the saved text again.
    read_setup(initial);
    // This works only because of the key order: stability=100 sets restricted_lock to 5, then its
    // own later line brings it back to 7.5.
    EXPECT_EQ(write_setup(), initial);
    read_setup(first);
    EXPECT_EQ(write_setup(), first);
    // The short name "rm125" was resolved to the entry at index 27, and the name that was written
    // out finds the same entry again.
    EXPECT_EQ(setup_bike.value, 27);
    EXPECT_STREQ(setup_name.buffer, "Ann Rider");
    EXPECT_DOUBLE_EQ(setup_roll_damping.value, 12);  // written after stability: kept
}

TEST_F(SetupTest, StabilityPresetInterpolates)
{
    // Reading this one key stores the slider and also refills the dependent ones, which the checks
    // below sample.
    EXPECT_EQ(setup_read_key("stability", "50"), 1);
    EXPECT_DOUBLE_EQ(setup_stability.value, 50);
    EXPECT_NEAR(setup_roll_damping.value, 65, 1e-9);
    EXPECT_NEAR(setup_restricted_lock.value, 7.5, 1e-9);
    EXPECT_NEAR(setup_roll_limit_factor.value, 21, 1e-9);
    EXPECT_NEAR(setup_slow_damping_factor.value, 1.75, 1e-9);
    EXPECT_NEAR(setup_direct_steering.value, 1, 1e-9);
    // A later line wins.
    EXPECT_EQ(setup_read_key("roll_damping", "10"), 1);
    EXPECT_DOUBLE_EQ(setup_roll_damping.value, 10);

    // 250 and -5 are clamped to 100 and 0 before the preset is taken. 90 falls between columns:
    // roll damping is 77.5 and direct steering 0.5, against 80 and 0 at 100.
    struct {
        const char *text;
        double stability, roll_damping, roll_limit_angle, direct_steering, restricted_lock;
    } cases[] = {
        {"250", 100, 80, 35, 0, 5},
        {"-5", 0, 40, 90, 1, 45},
        {"90", 90, 77.5, 35, 0.5, 5},
        {"20.9", 20.9, 50, 45, 1, 15},  // the preset takes the whole part
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Each reading overwrites all the sliders checked here, so the cases do not depend on
        // their order.
        setup_read_key("stability", c.text);
        EXPECT_NEAR(setup_stability.value, c.stability, 1e-5);
        EXPECT_NEAR(setup_roll_damping.value, c.roll_damping, 1e-9);
        EXPECT_NEAR(setup_roll_limit_angle.value, c.roll_limit_angle, 1e-9);
        EXPECT_NEAR(setup_direct_steering.value, c.direct_steering, 1e-9);
        EXPECT_NEAR(setup_restricted_lock.value, c.restricted_lock, 1e-9);
    }

    // An unreadable value changes nothing.
    setup_read_key("roll_damping", "33");
    EXPECT_EQ(setup_read_key("stability", "lots"), 1);
    EXPECT_DOUBLE_EQ(setup_roll_damping.value, 33);
}

TEST_F(SetupTest, ReadingKeysByKind)
{
    // A name without its year is enough: "crf250" selects "crf250(2008)".
    EXPECT_EQ(setup_read_key("bike", "crf250"), 1);
    EXPECT_STREQ(setup_bike.choices[setup_bike.value], "crf250(2008)");
    EXPECT_EQ(setup_bike_texture.value, 0);
    // An unknown bike is not an error: the key still returns 1 and the choice falls back to index
    // 0.
    EXPECT_EQ(setup_read_key("bike", "no such bike"), 1);
    EXPECT_EQ(setup_bike.value, 0);

    // Starts from 2 so that the fallback to 0 for an unknown word is a visible change.
    setup_stop_wheelies.value = 2;
    EXPECT_EQ(setup_read_key("stop_wheelies", "Sometimes"), 1);
    EXPECT_EQ(setup_stop_wheelies.value, 0);
    EXPECT_EQ(setup_read_key("stop_wheelies", "Yes"), 1);
    EXPECT_EQ(setup_stop_wheelies.value, 1);

    // Sliders are clamped to their range: 5000 comes down to 1000, and the 0 below is raised to
    // 0.33.
    EXPECT_EQ(setup_read_key("max_steering_force", "5000"), 1);
    EXPECT_DOUBLE_EQ(setup_max_steering_force.value, 1000);
    EXPECT_EQ(setup_read_key("rider_mass_distribution", "0"), 1);
    EXPECT_NEAR(setup_rider_mass_distribution.value, 0.33, 1e-6);

    // Text that is too long is cut, not refused: the number keeps three characters and the name 63
    // of its 100.
    EXPECT_EQ(setup_read_key("number", "12345"), 1);
    EXPECT_STREQ(setup_number.buffer, "123");
    std::string long_name(100, 'x');
    EXPECT_EQ(setup_read_key("name", long_name.c_str()), 1);
    EXPECT_EQ(strlen(setup_name.buffer), 63u);

    double before = setup_leveling.value;
    // Keys must match exactly. A capital letter, a key from outside the setup and a trailing space
    // each return 0 and change nothing.
    EXPECT_EQ(setup_read_key("Leveling", "3"), 0);
    EXPECT_EQ(setup_read_key("fullscreen", "1"), 0);
    EXPECT_EQ(setup_read_key("leveling ", "3"), 0);
    EXPECT_DOUBLE_EQ(setup_leveling.value, before);
}

TEST_F(SetupTest, ApplyConvertsMenuUnits)
{
    // The readings that follow change only the settings. The bike takes them over in setup_apply.
    bike *b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    setup_read_key("roll_limit_angle", "45");
    setup_read_key("restricted_lock", "7.5");
    setup_read_key("max_dab_speed", "20");
    setup_read_key("fork_compression_adjustment", "0");
    setup_read_key("fork_rebound_adjustment", "100");
    setup_read_key("shock_compression_adjustment", "50");
    setup_read_key("shock_rebound_adjustment", "75");
    setup_read_key("fork_spring_rate_adjustment", "100");
    setup_read_key("fork_oil_level_adjustment", "0");
    setup_read_key("shock_preload_adjustment", "25");
    setup_read_key("rider_zdamping", "80");
    setup_read_key("front_sprocket_adjustment", "-2");
    setup_read_key("rear_sprocket_adjustment", "2");
    setup_read_key("stop_wheelies", "Front Only");
    setup_read_key("auto_shift", "Yes");
    setup_read_key("rear_brake", "Antilock");
    setup_read_key("brake_torque", "300");
    setup_read_key("rider_mass_distribution", "0.5");
    setup_apply(b);

    // Angles are set in degrees and stored in radians: 45 becomes about 0.7854.
    EXPECT_NEAR(b->roll_limit_angle, 45 * 0.0174533, 1e-6);
    EXPECT_NEAR(b->restricted_lock_angle, 7.5 * 0.0174533, 1e-6);
    // The speed is scaled by 22/15: 20 becomes 29.3333, and the 5 used further down becomes
    // 7.3333.
    EXPECT_NEAR(b->max_dab_speed, 29.333334, 1e-5);
    // Damping doubles for every 50 steps and is unchanged at 50, a factor of 2^((v - 50) / 50): 0
    // halves it, 100 doubles it, and 75 gives about 1.414.
    EXPECT_NEAR(b->fork_compression, 60 * 0.5, 1e-4);
    EXPECT_NEAR(b->fork_rebound, 32 * 2, 1e-4);
    EXPECT_NEAR(b->shock_compression, 800, 1e-3);
    EXPECT_NEAR(b->shock_rebound, 650 * pow(2.0, 0.5), 1e-2);
    EXPECT_NEAR(b->fork_spring_rate, 913.878, 1e-3);
    EXPECT_NEAR(b->fork_air_gap, 0.416667, 1e-6);
    // Preload is a percentage of the full travel used here: 25 gives 0.0275 x 0.25 = 0.006875.
    EXPECT_NEAR(b->shock_preload, 0.0275 * 0.25, 1e-7);
    EXPECT_NEAR(b->rider_forward_damping, 0.8, 1e-6);
    // The ratio is rear teeth over front teeth. The offsets +2 and -2 turn 48 over 13 into 50 over
    // 11.
    EXPECT_FLOAT_EQ(b->final_drive, 50.0f / 11.0f);
    EXPECT_EQ(bike_get_stop_wheelies(b), 2);
    EXPECT_EQ(bike_get_auto_shift(b), 1);
    EXPECT_EQ(bike_get_rear_antilock(b), 1);
    EXPECT_FLOAT_EQ(b->front_brake_torque, 300);
    EXPECT_EQ(bike_get_arcade(b), 1);
    dMass rider;
    dBodyGetMass(b->bodies[BIKE_BODY_RIDER], &rider);
    // The mass distribution reaches the physics body itself: half of 5.46875 is 2.734375.
    EXPECT_NEAR(rider.mass, 0.5 * 5.46875, 1e-6);

    setup_read_key("max_dab_speed", "5");
    net_no_arcade = 1;
    // Applying again to the same bike replaces the earlier values. net_no_arcade overrides the
    // arcade setting on the bike only.
    setup_apply(b);
    EXPECT_NEAR(b->max_dab_speed, 7.3333335, 1e-5);
    EXPECT_EQ(bike_get_arcade(b), 0);
    EXPECT_EQ(setup_arcade.value, 1);  // the setting itself stays Yes
    bike_destroy(b);
}

TEST_F(SetupTest, StartupPresetFillsTheLastColumn)
{
    // Called directly, without a key being read. The initial contents are not this column:
    // restricted_lock starts at 7.5 and becomes 5 here.
    setup_stability_preset(100);
    EXPECT_DOUBLE_EQ(setup_roll_damping.value, 80);
    EXPECT_DOUBLE_EQ(setup_roll_limit_factor.value, 32);
    EXPECT_DOUBLE_EQ(setup_direct_steering.value, 0);
    EXPECT_DOUBLE_EQ(setup_restricted_lock.value, 5);
    // The other end of the table: the roll limit angle opens to 90 and the landing falloff drops
    // to 0.
    setup_stability_preset(0);
    EXPECT_DOUBLE_EQ(setup_roll_limit_angle.value, 90);
    EXPECT_DOUBLE_EQ(setup_land_damping_falloff.value, 0);
}
