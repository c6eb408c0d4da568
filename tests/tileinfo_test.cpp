// tileinfo_test.cpp: the "tileinfo" grammar, its defaults and warnings, and
// the transition codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/file.h"
#include "assets/msg.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/terrain.h"

namespace {

// Returns the message written `back` places before the newest, so 0 is the newest and 1 the one
// before it.
std::string last_message(int back = 0)
{
    // msg_ring_next is the slot to be written next, so the newest message lies one behind it. The
    // remainder of a negative number is negative in C++, hence the added MSG_RING_LINES and the
    // second remainder: with msg_ring_next 0 and back 0, -1 becomes MSG_RING_LINES - 1.
    int i = ((msg_ring_next - 1 - back) % MSG_RING_LINES + MSG_RING_LINES) % MSG_RING_LINES;
    return msg_ring[i];
}

// Data names look only into empty folders of the test's own.
class TileinfoTest : public test_data_fixture {
protected:
    // This is the global terrain, not a copy. Each read() fills it again from tile 0, so a test
    // must check its values before the next read().
    terrain *t = &track_terrain_data;
    std::string dir = test_temp_dir();
    // Holds the count of the latest read() only.
    int warnings = 0;

    // Reads the text as a "tileinfo" file; counts the messages it gave.
    void read(const std::string &text)
    {
        std::string path = dir + "/tileinfo";
        // A fatal assertion in this helper leaves read() but not the test that called it. The
        // caller then goes on with the terrain and the warning count of an earlier read.
        ASSERT_TRUE(test_write_file(path, text));
        file_stream *stream = file_open(path.c_str(), "rb");
        ASSERT_TRUE(stream);
        // The mark has to be taken before the parse. The distance the ring index moves from here
        // is the message count, kept modulo the ring size so that it survives a wrap; it is
        // therefore exact only below MSG_RING_LINES messages.
        int mark = msg_ring_next;
        EXPECT_EQ(tileinfo_read(t, stream), 1);
        warnings = (msg_ring_next - mark + MSG_RING_LINES) % MSG_RING_LINES;
        file_close(stream);
    }
};

// Points are given out of order on purpose: friction keys 50, 10, 0 must come back as the smallest
// key, 10, 50.
TEST_F(TileinfoTest, FrictionAndRollResistPointsAreSortedAndClamped)
{
    // The last number of a line is the key that points are sorted by. Friction -1 is raised to 0
    // and its key 0 to tileinfo_min_key. In "roll_resist 5 3 20" the second value lies below the
    // first and is raised to it, giving 5 and 5 at key 20.
    read("friction 0.5 50\nfriction 0.8 10\nfriction -1 0\n"
         "roll_resist 5 3 20\nroll_resist 1 9 2\naddtile\n");
    ASSERT_EQ(t->tile_count, 1);
    EXPECT_EQ(warnings, 0);
    EXPECT_FLOAT_EQ(t->tile_friction[0][0], 0.0f);
    EXPECT_FLOAT_EQ(t->tile_friction_keys[0][0], tileinfo_min_key);
    EXPECT_FLOAT_EQ(t->tile_friction[0][1], 0.8f);
    EXPECT_FLOAT_EQ(t->tile_friction_keys[0][1], 10.0f);
    EXPECT_FLOAT_EQ(t->tile_friction[0][2], 0.5f);
    EXPECT_FLOAT_EQ(t->tile_friction_keys[0][2], 50.0f);
    EXPECT_FLOAT_EQ(t->tile_friction[0][3], 1.0f); // beyond the given points: defaults
    EXPECT_FLOAT_EQ(t->tile_friction_keys[0][3], 0.0f);
    // An exact comparison works here because a power of two has an exact float value.
    EXPECT_EQ(tileinfo_min_key, std::ldexp(1.0f, -20));

    EXPECT_FLOAT_EQ(t->tile_roll_resist_keys[0][0], 2.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][0][0], 1.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][0][1], 9.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist_keys[0][1], 20.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][1][0], 5.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][1][1], 5.0f);
    // Two roll_resist points were given, so slot 2 still shows the default pair 5 and 15.
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][2][0], 5.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][2][1], 15.0f);
}

TEST_F(TileinfoTest, WarningsLeaveTheSettingAsItWas)
{
    struct {
        // Ends in a newline, since "addtile" is appended straight after it.
        const char *line;
        const char *warning;
    } cases[] = {
        {"friction 0.5\n", "tileinfo warning: bad friction parameters\n"},
        {"friction x 2\n", "tileinfo warning: bad friction parameters\n"},
        {"friction inf 2\n", "tileinfo warning: bad friction parameters\n"},
        {"roll_resist 1 2\n", "tileinfo warning: bad roll_resist parameters\n"},
        {"erode_depth deep\n", "tileinfo warning: bad erode_depth\n"},
        {"erode_on_speed\n", "tileinfo warning: bad erode_on_speed\n"},
        {"frictions 1 2\n", "tileinfo warning: Unknown identifier 'frictions'\n"},
        {"Friction 1 2\n", "tileinfo warning: Unknown identifier 'Friction'\n"},
        {"roost bogus=1\n", "tileinfo warning: unknown roost parameter 'bogus=1'\n"},
        {"roost count=abc\n", "tileinfo warning: bad count\n"},
        {"roost fade_g=\n", "tileinfo warning: bad fade_g\n"},
        // Numbers beyond what a track can mean are refused alike.
        {"friction 101 2\n", "tileinfo warning: bad friction parameters\n"},
        {"friction 1e39 2\n", "tileinfo warning: bad friction parameters\n"},
        {"friction 1 10001\n", "tileinfo warning: bad friction parameters\n"},
        {"roll_resist 1e10 1e10 1e10\n", "tileinfo warning: bad roll_resist parameters\n"},
        {"roll_resist 1001 1001 2\n", "tileinfo warning: bad roll_resist parameters\n"},
        {"roll_resist 5 1001 2\n", "tileinfo warning: bad roll_resist parameters\n"},
        {"roll_resist 5 15 1e5\n", "tileinfo warning: bad roll_resist parameters\n"},
        {"erode_depth 1e30\n", "tileinfo warning: bad erode_depth\n"},
        {"erode_depth -1001\n", "tileinfo warning: bad erode_depth\n"},
        {"erode_lower 2e6\n", "tileinfo warning: bad erode_lower\n"},
        {"erode_on_speed 1e39\n", "tileinfo warning: bad erode_on_speed\n"},
    };
    // Every row is checked against the same four defaults, whichever setting it names, so a bad
    // line that spills into another setting also fails. Values such as 1e39 are past the float
    // range, while 101 is merely past the friction limit of 100.
    for (const auto &c : cases) {
        read(std::string(c.line) + "addtile\n");
        EXPECT_EQ(warnings, 1) << c.line;
        EXPECT_EQ(last_message(), c.warning) << c.line;
        EXPECT_FLOAT_EQ(t->tile_friction[0][0], 1.0f) << c.line;
        EXPECT_FLOAT_EQ(t->tile_roll_resist[0][0][1], 15.0f) << c.line;
        EXPECT_FLOAT_EQ(t->erode_params[0][ERODE_DEPTH], 1.0f) << c.line;
        EXPECT_FLOAT_EQ(t->erode_params[0][ERODE_ON_SPEED], 15.0f) << c.line;
    }
}

TEST_F(TileinfoTest, NinthPointWarnsAndTheFirstEightStay)
{
    // Keys run 10, 20 and so on to 90 in rising order, so the eighth slot must hold friction 8 at
    // key 80, and the ninth point must not push it out.
    std::string text;
    for (int i = 1; i <= 9; i++)
        text += "friction " + std::to_string(i) + " " + std::to_string(i * 10) + "\n";
    for (int i = 1; i <= 9; i++)
        text += "roll_resist 1 2 " + std::to_string(i) + "\n";
    read(text + "addtile\n");
    // One warning for each kind of point. The friction lines come first in the text, so their
    // warning is the older of the two.
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(last_message(1), "tileinfo warning: too many friction points\n");
    EXPECT_EQ(last_message(), "tileinfo warning: too many roll_resist points\n");
    EXPECT_FLOAT_EQ(t->tile_friction[0][7], 8.0f);
    EXPECT_FLOAT_EQ(t->tile_friction_keys[0][7], 80.0f);
}

TEST_F(TileinfoTest, RoostWords)
{
    // One line mixes many number forms, and the bad count must not stop the words after it. The
    // quotes in size vanish and the pieces join to 0.75, b=7.9 loses its fraction, and the x after
    // 1e-1 is ignored. Each later "roost" line opens another type; the fifth finds all four slots
    // taken.
    read("roost count=abc dig=2.5 size=\"0.\"75 fade_a=-256 r=300 g=-1 b=7.9 slow_angle=1e-1x\n"
         "roost splash=1 fade_r=64\n"
         "roost splash=0\n"
         "roost\n"
         "roost count=1\n"
         "addtile\n");
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(last_message(1), "tileinfo warning: bad count\n");
    EXPECT_EQ(last_message(), "tileinfo warning: too many roost types\n");
    const roost_type *r = t->tile_roost[0];
    EXPECT_EQ(r[0].mode, 1);
    // Text that is no number warns and leaves 0 here, not the default 10 seen in r[3]. A number
    // beyond its bound keeps the default instead.
    EXPECT_FLOAT_EQ(r[0].count, 0.0f);
    EXPECT_FLOAT_EQ(r[0].dig, 2.5f);
    EXPECT_FLOAT_EQ(r[0].size, 0.75f);
    // Fades are given per second and stored per tick, at 128 ticks a second: -256 / 128 = -2.
    EXPECT_EQ(r[0].fade_a, -2);
    // Colours keep their low eight bits: 300 becomes 44, and -1 below becomes 255.
    EXPECT_EQ(r[0].r, 300 & 0xff);
    EXPECT_EQ(r[0].g, 255);
    EXPECT_EQ(r[0].b, 7);
    EXPECT_FLOAT_EQ(r[0].slow_angle, 0.1f);
    EXPECT_FLOAT_EQ(r[0].grow, 4.0f); // untouched defaults
    EXPECT_EQ(r[0].a, 255);
    // splash=1 selects mode 2; splash=0 and a bare "roost" both give mode 1. Mode 0 marks an
    // unused slot.
    EXPECT_EQ(r[1].mode, 2);
    EXPECT_EQ(r[1].fade_r, 0); // 64 per second is half a step per tick
    EXPECT_EQ(r[1].fade_a, -2);
    EXPECT_EQ(r[2].mode, 1);
    EXPECT_EQ(r[3].mode, 1);
    // The bare fourth line keeps the default count, which also shows that count=1 from the refused
    // fifth line was not written over it.
    EXPECT_FLOAT_EQ(r[3].count, 10.0f);
}

TEST_F(TileinfoTest, RoostNumbersBeyondTheBoundsAreRefused)
{
    // Each word beyond its bound warns and leaves its field at the default;
    // the words at the bounds are stored.
    struct {
        const char *word;
        const char *warning;
    } cases[] = {
        {"count=1e30", "tileinfo warning: bad count\n"},
        {"count=2001", "tileinfo warning: bad count\n"},
        {"drag=-1", "tileinfo warning: bad drag\n"},
        {"drag=129", "tileinfo warning: bad drag\n"},
        {"slip_threshold=1e20", "tileinfo warning: bad slip_threshold\n"},
        {"fast_speed=-1e5", "tileinfo warning: bad fast_speed\n"},
        {"size=1e39", "tileinfo warning: bad size\n"},
        {"randomize=2e4", "tileinfo warning: bad randomize\n"},
        {"vscale=1e4", "tileinfo warning: bad vscale\n"},
    };
    for (const auto &c : cases) {
        read(std::string("roost ") + c.word + "\naddtile\n");
        EXPECT_EQ(warnings, 1) << c.word;
        EXPECT_EQ(last_message(), c.warning) << c.word;
        roost_type defaults;
        tileinfo_default_roost(&defaults);
        // The "roost" word itself switches the slot on, even when its parameter is refused, so
        // mode is the one field that differs from the defaults.
        defaults.mode = 1;
        // Comparing the whole struct catches a refused word that changes some other field.
        EXPECT_EQ(memcmp(&t->tile_roost[0][0], &defaults, sizeof defaults), 0) << c.word;
    }
    // The limits are inclusive: count 2000 and drag 128 are stored, while 2001 and 129 are refused
    // above.
    read("roost count=2000 drag=128 fast_speed=1e4 size=1000 randomize=-1e4 vscale=-1000\naddtile\n");
    EXPECT_EQ(warnings, 0);
    const roost_type &r = t->tile_roost[0][0];
    EXPECT_EQ(r.count, 2000);
    EXPECT_EQ(r.drag, 128);
    EXPECT_EQ(r.fast_speed, 1e4f);
    EXPECT_EQ(r.size, 1000);
    EXPECT_EQ(r.randomize, -1e4f);
    EXPECT_EQ(r.vscale, -1000);
}

TEST_F(TileinfoTest, PhysicsAtTheBoundsAreStored)
{
    // Each number sits exactly on its limit, the counterpart of the rows just past it, such as
    // friction 101 or key 10001.
    read("friction 100 10000\nroll_resist 1000 1000 10000\nerode_depth -1000\nerode_lower 1e6\n"
         "erode_on_speed 1e4\naddtile\n");
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(t->tile_friction[0][0], 100);
    EXPECT_EQ(t->tile_friction_keys[0][0], 10000);
    EXPECT_EQ(t->tile_roll_resist[0][0][0], 1000);
    EXPECT_EQ(t->tile_roll_resist[0][0][1], 1000);
    EXPECT_EQ(t->tile_roll_resist_keys[0][0], 10000);
    EXPECT_EQ(t->erode_params[0][ERODE_DEPTH], -1000);
    EXPECT_EQ(t->erode_params[0][ERODE_LOWER], 1e6f);
    EXPECT_EQ(t->erode_params[0][ERODE_ON_SPEED], 1e4f);
}

TEST_F(TileinfoTest, AddtileStoresAndResetsTheWorkingTile)
{
    // The second "addtile" follows only blank lines, so its tile must show pure defaults, with
    // nothing carried over from the first. The last friction line has no "addtile" after it and is
    // dropped.
    read("friction 0.3 5\nerode_radius 9\nroost dig=3\naddtile\n\n   \t\naddtile\nfriction 0.1 1\n");
    ASSERT_EQ(t->tile_count, 2);
    EXPECT_FLOAT_EQ(t->tile_friction[0][0], 0.3f);
    EXPECT_FLOAT_EQ(t->erode_params[0][ERODE_RADIUS], 9.0f);
    EXPECT_EQ(t->tile_roost[0][0].mode, 1);
    EXPECT_FLOAT_EQ(t->tile_friction[1][0], 1.0f);
    EXPECT_FLOAT_EQ(t->tile_friction_keys[1][0], 1.0f);
    EXPECT_FLOAT_EQ(t->erode_params[1][ERODE_RADIUS], 4.0f);
    EXPECT_EQ(t->tile_roost[1][0].mode, 0);
    EXPECT_FLOAT_EQ(t->tile_friction[2][0], 1.0f); // never added
}

TEST_F(TileinfoTest, NoAddtileDefinesNoTileAndReadingStopsAt256)
{
    read("friction 0.5 1\n");
    EXPECT_EQ(t->tile_count, 0);
    std::string text;
    for (int i = 0; i < 256; i++)
        text += "addtile\n";
    // "bogus" would raise an unknown identifier warning if it were read, so zero warnings proves
    // that reading stopped at the 256th tile.
    read(text + "bogus\naddtile\n");
    EXPECT_EQ(t->tile_count, 256);
    EXPECT_EQ(warnings, 0); // the line after the 256th tile is not read
}

TEST_F(TileinfoTest, TransitionCodesFromTileNames)
{
    // A tile's index in this array is the number used in the codes. The null entry stands for a
    // tile without a texture and is included in the count of 9.
    const char *names[] = {"dirt.png", "grass.png", "dirt-grass-0110.png", "dirt-alt2.png", "dirt-grass.png",
                           "mud-grass-0001.png", "dirt-grass-01x1.png", "plain.png", nullptr};
    const int count = 9;
    // The code packs the first tile's index from bit 16, the second's from bit 8 and the four
    // binary digits at the bottom: dirt is 0, grass is 1 and 0110 is 6, so 256 + 6 = 262.
    EXPECT_EQ(tileinfo_transition_code(names[2], names, count), (0 << 16) | (1 << 8) | 6);
    EXPECT_EQ(tileinfo_transition_code(names[3], names, count), (0 << 16) | (0 << 8));
    EXPECT_EQ(tileinfo_transition_code(names[4], names, count), -256);
    EXPECT_EQ(tileinfo_transition_code(names[5], names, count), -1); // no tile "mud"
    // Digits other than 0 and 1 leave the low bits at 0, but both tile names still count.
    EXPECT_EQ(tileinfo_transition_code(names[6], names, count), (0 << 16) | (1 << 8));
    EXPECT_EQ(tileinfo_transition_code(names[7], names, count), -1);

    read("texture @dirt.png\naddtile\ntexture @grass.png\naddtile\ntexture @dirt-grass-0110.png\naddtile\n"
         "texture @dirt-alt2.png\naddtile\ntexture @dirt-grass.png\naddtile\naddtile\n"
         "texture @tex/dirt-grass-1000.png\naddtile\n");
    ASSERT_EQ(t->tile_count, 7);
    EXPECT_EQ(t->tile_transition[0], (0 << 16) | (0 << 8));
    // A tile whose name describes no transition gets its own index in both places, here 1 and 1.
    EXPECT_EQ(t->tile_transition[1], (1 << 16) | (1 << 8));
    EXPECT_EQ(t->tile_transition[2], (1 << 8) | 6);
    EXPECT_EQ(t->tile_transition[3], 0);
    EXPECT_EQ(t->tile_transition[4], -256);
    EXPECT_EQ(t->tile_transition[5], (5 << 16) | (5 << 8)); // no texture
    // A stored name keeps its '/': "/dirt" names no tile.
    EXPECT_EQ(t->tile_transition[6], (6 << 16) | (6 << 8));
    EXPECT_STREQ(tileinfo_stored_name("@tex/dirt-grass-1000.png"), "/dirt-grass-1000.png");
    EXPECT_STREQ(tileinfo_stored_name("@dirt.png"), "dirt.png");
}

TEST_F(TileinfoTest, ArgumentKeepsSpacesToTheLineEnd)
{
    // Spaces before the argument are skipped, the one inside the name stays, and the carriage
    // return of a CRLF line end is removed.
    read("texture   @my ground.png\r\naddtile\n");
    ASSERT_EQ(t->tile_count, 1);
    EXPECT_STREQ(t->tile_texture_name[0], "@my ground.png");
}

} // namespace

namespace {

// A tile texture is a data name: a name without '@' gets one, and a name
// that leaves the data folders is refused, so the ground never opens it.
TEST_F(TileinfoTest, TextureNamesThatLeaveTheDataFoldersAreRefused)
{
    // The file really exists, so the refusal cannot be explained by a missing picture.
    std::string outside = root + "/outside.png";
    ASSERT_TRUE(test_write_file(outside, "picture"));
    struct {
        std::string name;
        const char *stored; // null: refused
    } cases[] = {
        {outside, nullptr},
        {"/etc/shadow", nullptr},
        {"@/proc/self/environ", nullptr},
        {"@../../outside.png", nullptr},
        {"tracks\\x.png", nullptr},
        {"dirt.png", "@dirt.png"},
        {"!@full.png", "!@full.png"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        read("texture " + c.name + "\naddtile\n");
        // A refused texture does not cancel the tile: "addtile" still counts it, only without a
        // texture name.
        ASSERT_EQ(t->tile_count, 1);
        if (c.stored) {
            EXPECT_STREQ(t->tile_texture_name[0], c.stored);
        } else {
            EXPECT_EQ(t->tile_texture_name[0], nullptr);
            // The warning quotes the name as it was written in the file, before any '@' is put in
            // front.
            EXPECT_EQ(last_message(), "Warning: refused data name '" + c.name + "'");
        }
    }
}

} // namespace
