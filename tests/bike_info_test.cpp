// bike_info_test.cpp: the table of stock bike models, its lookup and fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "assets/msg.h"
#include "world/bike_info.h"

namespace {

// The ring index points at the slot the next message will fill, so the newest message sits one
// slot before it. The second modulo is needed because C++ keeps the sign of the left operand: with
// the index at 0, -1 % MSG_RING_LINES is -1, and adding the ring size turns that into the last
// slot.
std::string newest_message()
{
    int i = ((msg_ring_next - 1) % MSG_RING_LINES + MSG_RING_LINES) % MSG_RING_LINES;
    return msg_ring[i];
}

// The table ends with a null pointer, which the other loops over it rely on too. An entry added
// after that null would not be counted or tested.
int table_size()
{
    int n = 0;
    while (bike_info_table[n])
        n++;
    return n;
}

int class_is(const bike_info *info, const char *engine_class)
{
    // The whole string must match. A substring test would take "250f" for "250" and "450f" for
    // "50", and would mix up the classes in the tests below.
    return strcmp(info->engine_class, engine_class) == 0;
}

} // namespace

TEST(BikeInfoTable, ThirtyThreeDistinctModelsInTableOrder)
{
    // This check is fatal on purpose: with a shorter table the fixed indexes 12, 19 and 32 below
    // could read past its end. The set drops repeated names, so a size of 33 proves that no two
    // records share one.
    ASSERT_EQ(table_size(), 33);
    std::set<std::string> names;
    for (int i = 0; bike_info_table[i]; i++)
        names.insert(bike_info_table[i]->name);
    EXPECT_EQ(names.size(), 33u);
    EXPECT_STREQ(bike_info_table[0]->name, "crf450(2011)");
    EXPECT_STREQ(bike_info_table[12]->name, "kx250f(2009)");
    EXPECT_STREQ(bike_info_table[19]->name, "cr125");
    EXPECT_STREQ(bike_info_table[32]->name, "rs50yz");
}

TEST(BikeInfoFind, ExactNamesOnly)
{
    const bike_info *crf = bike_info_find("crf450(2011)");
    ASSERT_NE(crf, nullptr);
    // Pointers are compared here, not contents: the lookup returns the table's own record. A
    // difference in case, a missing year or a trailing space each gives null.
    EXPECT_EQ(crf, bike_info_table[0]);
    EXPECT_EQ(bike_info_find("CRF450(2011)"), nullptr);
    EXPECT_EQ(bike_info_find("crf450"), nullptr);
    EXPECT_EQ(bike_info_find("crf450(2011) "), nullptr);
    EXPECT_EQ(bike_info_find(""), nullptr);
    EXPECT_EQ(bike_info_find(nullptr), nullptr);
    for (int i = 0; bike_info_table[i]; i++)
        EXPECT_EQ(bike_info_find(bike_info_table[i]->name), bike_info_table[i]);
}

TEST(BikeInfoFind, FallbackPicksBySizeAndSaysSo)
{
    struct {
        const char *requested;
        const char *used;
    } cases[] = {
        {"kx125(1999)", "cr125"},
        {"my125special", "cr125"},
        {"kx250f(1999)", "kx250f(2009)"},
        {"CRF450(2011)", "kx250f(2009)"},
        {"", "kx250f(2009)"},
    };
    // The requested names that contain "125" end at cr125 and the others at kx250f(2009). The
    // "CRF450(2011)" row shows that a name differing only in case still goes through the fallback,
    // although the table holds a 450 of that name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        // Take the mark before the call. The ring index moves with each message, so a changed
        // index shows that something was logged, and the newest entry is then compared word for
        // word.
        int mark = msg_ring_next;
        const bike_info *info = bike_info_find_or_fallback(c.requested);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, c.used);
        EXPECT_NE(msg_ring_next, mark);
        EXPECT_EQ(newest_message(), std::string("bike info for '") + c.requested +
                                        "' not found using '" + c.used + "' instead");
    }

    // The requested name is cut to 20 characters in the message.
    bike_info_find_or_fallback("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(newest_message(),
              "bike info for 'abcdefghijklmnopqrst' not found using 'kx250f(2009)' instead");

    // A name in the table is no fallback: no message.
    int mark = msg_ring_next;
    EXPECT_STREQ(bike_info_find_or_fallback("rm125")->name, "rm125");
    EXPECT_EQ(msg_ring_next, mark);
}

// The gearing of cr125 lists five gears, unlike the other 125s.
TEST(BikeInfoTable, SixthGearOnlyOnTheSmallTwoStrokes)
{
    for (int i = 0; bike_info_table[i]; i++) {
        const bike_info *info = bike_info_table[i];
        SCOPED_TRACE(info->name);
        // The name test takes cr125 out of its class: "125" and "50" records have a sixth ratio,
        // cr125 does not. The flag is an int, and it compares equal to the bool on the next line
        // because true converts to 1.
        int six = (class_is(info, "125") || class_is(info, "50")) && strcmp(info->name, "cr125") != 0;
        EXPECT_EQ(info->gear_ratios[5] > 0, six);
        for (int g = 0; g < 5; g++)
            EXPECT_GT(info->gear_ratios[g], 0);
        if (!six) {
            // A missing sixth gear is stored as exactly -1, not as 0 or some other negative
            // number, so a new five-gear record must use the same marker.
            EXPECT_EQ(info->gear_ratios[5], -1.0f);
        }
    }
}

TEST(BikeInfoTable, FirstRecordValues)
{
    const bike_info *m = bike_info_table[0];
    EXPECT_STREQ(m->engine_class, "450f");
    EXPECT_FLOAT_EQ(m->front_wheel.axle[2], 1.11f);
    EXPECT_FLOAT_EQ(m->rear_wheel.ring_radius, 0.75f);
    EXPECT_FLOAT_EQ(m->frame_mass, 4.735f);
    EXPECT_FLOAT_EQ(m->fork_spring_max, 913.878f);
    EXPECT_FLOAT_EQ(m->shock_rebound, 650);
    EXPECT_FLOAT_EQ(m->primary_ratio, 2.73913f);
    EXPECT_FLOAT_EQ(m->rear_teeth, 48);
    EXPECT_FLOAT_EQ(m->engine_inertia, 0.0088501f);
    EXPECT_FLOAT_EQ(m->rev_limit_rpm, 12000);
    EXPECT_FLOAT_EQ(m->rider_mass, 5.46875f);
    // The first index of the hips is the side and the second the axis: side 0 lies at negative x
    // and side 1 mirrors it. The foot pegs use the same side order.
    EXPECT_FLOAT_EQ(m->hips[0][0], -0.269f);
    EXPECT_FLOAT_EQ(m->hips[1][0], 0.269f);
    EXPECT_FLOAT_EQ(m->foot_pegs[1][2], 0.584f);
    EXPECT_FLOAT_EQ(m->skeleton[8][1], -0.88f);
    EXPECT_STREQ(m->files[BIKE_FILE_FRAME_MODEL], "@crf450_frame.tq");
    EXPECT_STREQ(m->files[BIKE_FILE_BIKE_TEXTURE], "@crf450.png");
    EXPECT_STREQ(m->files[BIKE_FILE_RIDER_PLATE_MODEL], "@rider_plate.tq");
    EXPECT_STREQ(m->files[BIKE_FILE_FRONT_WHEEL_SHAPE], "@front_wheel.shp");

    EXPECT_FLOAT_EQ(bike_info_find("350sxf(2011)")->engine_inertia, 0.00683594f);
    EXPECT_FLOAT_EQ(bike_info_find("rm125")->rev_limit_rpm, 13750);
    EXPECT_FLOAT_EQ(bike_info_find("rs50rm")->rev_limit_rpm, 13750);
    // The 50s do not share one rev limit: rs50kx stops 1000 rpm below rs50rm. Changing a value for
    // the whole class would break one of these lines.
    EXPECT_FLOAT_EQ(bike_info_find("rs50kx")->rev_limit_rpm, 12750);
    EXPECT_FLOAT_EQ(bike_info_find("rs50kx")->clutch[0], 1200);
}

TEST(BikeInfoTable, PartFilesOfTheExceptions)
{
    // This variant borrows the frame model of yz250f and brings only its own texture, while rs50cr
    // takes both its swingarm model and its texture from cr125.
    const bike_info *se = bike_info_find("yz250f_se(2006)");
    EXPECT_STREQ(se->files[BIKE_FILE_FRAME_MODEL], "@yz250f_frame.tq");
    EXPECT_STREQ(se->files[BIKE_FILE_BIKE_TEXTURE], "@yz250f_se.png");
    const bike_info *rs = bike_info_find("rs50cr");
    EXPECT_STREQ(rs->files[BIKE_FILE_SWINGARM_MODEL], "@cr125_swingarm.tq");
    EXPECT_STREQ(rs->files[BIKE_FILE_BIKE_TEXTURE], "@cr125.png");
    EXPECT_STREQ(bike_info_find("crf250(2007)")->files[BIKE_FILE_FRONT_PLATE_MODEL],
                 "@crf250_front_plate.tq");
    EXPECT_STREQ(bike_info_find("125sx")->files[BIKE_FILE_SIDE_PLATES_MODEL],
                 "@125sx_side_plates.tq");
}

TEST(BikeInfoTorque, PinnedFullThrottleCurves)
{
    // Samples are 500 rpm apart, starting at index 0. The peak of 34.6 at index 13 is therefore at
    // 6500 rpm, and the zero at index 24 falls on 12000, the rev limit of this model.
    static const float crf[25] = {5,    5,    5,    5,    5,  8,    11,   14.1f, 22.2f,
                                  22.5f, 28.1f, 32.7f, 33.5f, 34.6f, 34, 33.2f, 32.2f, 31.1f,
                                  29.3f, 27.3f, 26.2f, 24.7f, 22,   20,   0};
    const float *t = bike_info_find("crf450(2011)")->full_torque;
    for (int i = 0; i < 25; i++)
        EXPECT_FLOAT_EQ(t[i], crf[i]) << i;
    // Past the limit the curve jumps straight to -10 and then loses 1 per sample, which gives -34
    // at index 49.
    for (int i = 25; i < 50; i++)
        EXPECT_FLOAT_EQ(t[i], -10.0f - (i - 25)) << i;

    static const float cr[28] = {5,     5,     5,     5,     5,     5.7f,  6.4f,  7.2f,  7.9f,  8.6f,
                                 9.45f, 10.22f, 10.33f, 10.67f, 11.4f, 12.47f, 13.26f, 14.15f, 14.76f,
                                 15.81f, 15.97f, 15.91f, 15.76f, 15.12f, 12.74f, 2.1f, 0,     0};
    t = bike_info_find("cr125")->full_torque;
    for (int i = 0; i < 28; i++)
        EXPECT_FLOAT_EQ(t[i], cr[i]) << i;
    // The integer division makes steps two samples wide: indexes 28 and 29 give -1, 30 and 31 give
    // -2, and 48 and 49 give -11. The cast to float must stay outside the division or the steps
    // would become a slope.
    for (int i = 28; i < 50; i++)
        EXPECT_FLOAT_EQ(t[i], -(float)(1 + (i - 28) / 2)) << i;
}

// Every curve has the common shape: flat start, positive up to a zero near
// the rev limit, a peak in its class's range, engine braking after.
TEST(BikeInfoTorque, EveryFullThrottleCurveHasTheCommonShape)
{
    struct {
        const char *engine_class;
        float low, high;
    } peaks[] = {{"450f", 27.7f, 36.1f}, {"250", 29.9f, 32.84f}, {"250f", 18.3f, 20.39f},
                 {"125", 15.86f, 17.41f}, {"50", 4.31f, 4.31f}};
    for (int i = 0; bike_info_table[i]; i++) {
        const bike_info *m = bike_info_table[i];
        SCOPED_TRACE(m->name);
        const float *t = m->full_torque;
        // The 50s have their own start of curve: a torque of 1 held through index 9, where the
        // larger classes hold 5 through index 4.
        int fifty = class_is(m, "50");
        float flat = fifty ? 1 : 5;
        int flat_end = fifty ? 9 : 4;
        for (int k = 0; k <= flat_end; k++)
            EXPECT_EQ(t[k], flat);
        int zero = -1;
        float peak = 0;
        // The loop ends at the first zero, so later zeros, such as the second one of cr125 at
        // index 27, do not move the limit. Every sample before it must be positive.
        for (int k = 0; k < 50 && zero < 0; k++) {
            if (t[k] == 0)
                zero = k;
            else
                EXPECT_GT(t[k], 0);
            peak = std::fmax(peak, t[k]);
        }
        // Without a zero the index would still be -1 and the checks below would start from the
        // wrong sample, so the test stops here.
        ASSERT_GE(zero, 0);
        // The tolerance is two and a half samples. For crf450(2011) the zero at index 24 gives 24
        // * 500 = 12000, an exact hit.
        EXPECT_NEAR(zero * 500.0f, m->rev_limit_rpm, 1250);
        for (const auto &p : peaks)
            if (class_is(m, p.engine_class)) {
                // The small slack lets a peak that lies on a bound pass despite float rounding. It
                // matters most for the 50s, whose lower and upper bounds are both 4.31.
                EXPECT_GE(peak, p.low - 1e-4f);
                EXPECT_LE(peak, p.high + 1e-4f);
            }
        // The loops below would accept a tail made only of zeros, so this line demands a real
        // fall. It compares from two samples after the zero to step over a second zero: for cr125,
        // t[28] is -1 and t[49] is -11.
        EXPECT_LT(t[49], t[zero + 2]);
        for (int k = zero + 1; k < 49; k++)
            EXPECT_LE(t[k + 1], t[k]);
        for (int k = zero + 1; k < 50; k++)
            EXPECT_LE(t[k], 0);
    }
}

TEST(BikeInfoTorque, ClosedThrottleCurvesByEngineKind)
{
    const float *four = bike_info_find("crf450(2011)")->closed_torque;
    // These are pointer comparisons: the two four-stroke models use the same array, and so do the
    // two two-stroke ones below. An edit to a shared curve changes each model that points to it.
    EXPECT_EQ(four, bike_info_find("kx250f(2009)")->closed_torque);
    EXPECT_FLOAT_EQ(four[0], 2);
    EXPECT_FLOAT_EQ(four[3], 0);
    EXPECT_FLOAT_EQ(four[4], -1);
    EXPECT_FLOAT_EQ(four[49], -23);
    const float *two = bike_info_find("cr250(2007)")->closed_torque;
    EXPECT_EQ(two, bike_info_find("yz125")->closed_torque);
    EXPECT_FLOAT_EQ(two[21], -9);
    EXPECT_FLOAT_EQ(two[22], -10);
    EXPECT_FLOAT_EQ(two[49], -23);
    const float *fifty = bike_info_find("rs50yz")->closed_torque;
    for (int k = 0; k < 4; k++)
        EXPECT_FLOAT_EQ(fifty[k], two[k]);
    // From index 4 on the 50s brake half as hard as the larger two-strokes: two[21] is -9, so
    // fifty[21] must be -4.5, and the last sample is -11.5.
    for (int k = 4; k < 50; k++)
        EXPECT_FLOAT_EQ(fifty[k], two[k] / 2) << k;
}

TEST(BikeInfoQueries, RangesInDisplayUnits)
{
    const bike_info *m = bike_info_find("crf450(2011)");
    EXPECT_FLOAT_EQ(bike_info_fork_spring_rate(m, 0), 376.303f * 0.000744082f);
    // The setting is a fraction of the model's range, held between 0 and 1, so 2 gives the same
    // result as 1. After scaling, the fork's range runs from about 0.28 to 0.68, and the halfway
    // shock setting below gives about 5.7.
    EXPECT_FLOAT_EQ(bike_info_fork_spring_rate(m, 2), 913.878f * 0.000744082f);
    EXPECT_FLOAT_EQ(bike_info_shock_spring_rate(m, 0.5f), (2486.29f + 5174.16f) / 2 * 0.001488164f);
    EXPECT_FLOAT_EQ(bike_info_fork_preload(m, 1), 0.083333f * 304.8f);
    EXPECT_FLOAT_EQ(bike_info_fork_oil_level(m, 0), 0.416667f * 304.8f);
    // A setting of -1 is raised to 0. Setting 0 gives the air gap of 0.416667 times 304.8, which
    // is about 127.
    EXPECT_FLOAT_EQ(bike_info_fork_oil_level(m, -1), 0.416667f * 304.8f);
    EXPECT_FLOAT_EQ(bike_info_shock_preload(m, 1), 0.0275f * 304.8f);
    EXPECT_FLOAT_EQ(bike_info_front_sprocket(m), 13);
    EXPECT_FLOAT_EQ(bike_info_rear_sprocket(bike_info_find("450sxf(2011)")), 52);
}
