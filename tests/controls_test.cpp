// Tests of the controls: key and axis values, channel sums, saved bindings,
// reassignment, sticky sit/dab and the clutch rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/input.h"
#include "shell/controls.h"
#include "world/setup.h"

namespace {

// A two-axis device whose readings the test sets.
int fake_raw[2];
// The axis number indexes fake_raw directly, so pad.axis_count must not exceed the array's two
// entries.
int fake_read(vren_device *, int axis)
{
    return fake_raw[axis];
}

// The globals a test changes are saved before it and put back after it, so
// a failed check cannot leave them changed for the tests that follow.
struct Controls : public ::testing::Test {
    // Value-initialised, so the fields SetUp does not set start at zero; the axis assignment test
    // relies on this when it expects open_count to be exactly 1.
    vren_device pad{};
    input_map_entry map[INPUT_MAP_COUNT + 1];
    float channels[INPUT_CHANNEL_COUNT];
    input_binding saved_throttle;
    int saved_sticky_dab, saved_reverse_steering, saved_sticky_dab_on;
    float saved_sticky_dab_last;

    void SetUp() override
    {
        // The whole struct is copied, so key, axis pointer and range come back together. The copy
        // has to be taken before controls_bind_all, which sets the bindings.
        saved_throttle = input_binding_throttle;
        saved_sticky_dab = setup_sticky_dab.value;
        saved_reverse_steering = setup_reverse_steering.value;
        saved_sticky_dab_on = app_sticky_dab_on;
        saved_sticky_dab_last = app_sticky_dab_last;
        pad.name = (char *)"Pad";
        pad.id = 0x30000;
        pad.axis_count = 2;
        pad.read_axis = fake_read;
        fake_raw[0] = fake_raw[1] = 0;
        controls_bind_all(nullptr, 0);
        controls_map_copy(map);
        setup_sticky_dab.value = 0;
        // Reversed steering is the starting state here, and SteeringReversalAndGearRequests counts
        // on it for its first check.
        setup_reverse_steering.value = 1;
        app_sticky_dab_on = 0;
        app_sticky_dab_last = 0;
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test in the middle of an assignment. Ending it here keeps
        // the next test from starting with app_assign_binding pointing at a local that is gone.
        if (app_assign_binding)
            controls_assignment_end();
        input_binding_throttle = saved_throttle;
        setup_sticky_dab.value = saved_sticky_dab;
        setup_reverse_steering.value = saved_reverse_steering;
        app_sticky_dab_on = saved_sticky_dab_on;
        app_sticky_dab_last = saved_sticky_dab_last;
    }
};

} // namespace

TEST_F(Controls, DefaultKeysResolve)
{
    EXPECT_EQ(input_binding_left.key_code, 0x114b);
    EXPECT_EQ(input_binding_right.key_code, 0x114d);
    EXPECT_EQ(input_binding_throttle.key_code, 0x102d);
    EXPECT_EQ(input_binding_dab.key_code, 0x111d);
    EXPECT_EQ(input_binding_lean_forward.key_code, 0x1031); // N
    EXPECT_EQ(input_binding_lean_backward.key_code, 0x1032); // M
    EXPECT_EQ(input_binding_rewind.key_code, 0x102b);
    EXPECT_EQ(input_binding_pause.key_code, 0x1045);
}

// Left adds 1 and right takes 1 away, so both together give 0, and letting go of right leaves the
// 1 of the key still held.
TEST_F(Controls, LeftAndRightTogetherSteerNothing)
{
    controls_key_event(map, 0x114b, 1);
    controls_key_event(map, 0x114d, 1);
    controls_channels(map, channels);
    EXPECT_EQ(channels[INPUT_CHANNEL_STEER], 0.0f);
    controls_key_event(map, 0x114d, 0);
    controls_channels(map, channels);
    EXPECT_EQ(channels[INPUT_CHANNEL_STEER], 1.0f);
    // A held key keeps its value across ticks.
    controls_channels(map, channels);
    // A second call with no new event gives 1 again and not 2, so each call has to start its sums
    // afresh instead of adding to what the array holds.
    EXPECT_EQ(channels[INPUT_CHANNEL_STEER], 1.0f);
}

TEST_F(Controls, LeanAndShiftPairsSum)
{
    controls_key_event(map, 0x1031, 1); // Lean Forward
    controls_key_event(map, 0x1148, 1); // Upshift
    controls_channels(map, channels);
    EXPECT_EQ(channels[INPUT_CHANNEL_LEAN], -1.0f);
    EXPECT_EQ(channels[INPUT_CHANNEL_SHIFT], 1.0f);
    // Forward is still down at -1, so backward's +1 brings the sum to 0. Neither key replaces the
    // other.
    controls_key_event(map, 0x1032, 1); // Lean Backward too
    controls_channels(map, channels);
    EXPECT_EQ(channels[INPUT_CHANNEL_LEAN], 0.0f);
}

// With full deflection taken as 32768, raw 16384 is 0.5, and (0.5 - 0.0625) / (0.9375 - 0.0625) =
// 0.5. Raw 2048 is exactly lo and gives 0, 30720 is exactly hi and gives 1, and readings outside
// the range are clamped to these ends.
TEST_F(Controls, AxisRangeMapsToZeroToOne)
{
    input_binding b{};
    b.lo = 0.0625f;
    b.hi = 0.9375f;
    struct {
        int raw;
        float value;
    } cases[] = {{0, 0.0f}, {16384, 0.5f}, {30720, 1.0f}, {32767, 1.0f}, {-16384, 0.0f}, {2048, 0.0f}};
    for (const auto &c : cases)
        EXPECT_NEAR(controls_axis_value(&b, c.raw), c.value, 1e-4) << c.raw;
    // Both ends negative select the other half of the axis: (-0.5 + 0.0625) / -0.875 = 0.5. A push
    // the opposite way comes out negative before clamping and so reads 0.
    b.lo = -0.0625f;
    b.hi = -0.9375f;
    EXPECT_NEAR(controls_axis_value(&b, -16384), 0.5f, 1e-4);
    EXPECT_EQ(controls_axis_value(&b, 16384), 0.0f);
}

TEST_F(Controls, EmptyAxisRangeIsAStep)
{
    input_binding b{};
    // With lo equal to hi the scaling would divide by zero, so the value jumps from 0 to 1 at the
    // threshold. Raw 16383 is just short of one half, while 16384 reaches it.
    b.lo = b.hi = 0.5f;
    EXPECT_EQ(controls_axis_value(&b, 0), 0.0f);
    EXPECT_EQ(controls_axis_value(&b, 16383), 0.0f);
    EXPECT_EQ(controls_axis_value(&b, 16384), 1.0f);
    // For a negative threshold the step faces the other way: -20000 is about -0.61, past -0.5, and
    // counts as pressed, while an axis at rest must not.
    b.lo = b.hi = -0.5f;
    EXPECT_EQ(controls_axis_value(&b, -20000), 1.0f);
    EXPECT_EQ(controls_axis_value(&b, 0), 0.0f);
    // Comparisons with NaN are false, so ordinary clamping could let it through; the result must
    // still be a plain 0.
    b.lo = NAN;
    b.hi = 1.0f;
    EXPECT_EQ(controls_axis_value(&b, 16384), 0.0f);
}

TEST_F(Controls, AxisBindingFeedsItsChannel)
{
    vren_axis *axis = vren_axis_open_on(&pad, "Pad.axis[1]");
    ASSERT_NE(axis, nullptr);
    // The map was copied in SetUp, before this change, so the test passes only if
    // controls_channels looks at the global binding when it is called.
    input_binding_throttle.key_code = 0;
    input_binding_throttle.axis = axis;
    input_binding_throttle.lo = 0.0625f;
    input_binding_throttle.hi = 0.9375f;
    // Only axis 1 moves. If the name opened axis 0 instead, the channel would stay at 0.
    fake_raw[1] = 16384;
    controls_channels(map, channels);
    EXPECT_NEAR(channels[INPUT_CHANNEL_THROTTLE], 0.5f, 1e-4);
    // The global binding still holds this pointer until TearDown restores it, so no channel may be
    // computed after this line.
    vren_axis_close(axis);
}

TEST_F(Controls, SavedBindingsParse)
{
    // One binding is reused for all the texts on purpose: each parse has to clear the key name,
    // axis name or range that the one before it left.
    input_binding b{};
    config_parse_binding(&b, "(k)Left Ctrl");
    EXPECT_STREQ(b.key_name, "Left Ctrl");
    EXPECT_EQ(b.axis_name, nullptr);
    config_parse_binding(&b, "  x");
    EXPECT_STREQ(b.key_name, "x");
    config_parse_binding(&b, "(0.0625,-0.9375)Joystick1 axis 0");
    EXPECT_EQ(b.key_name, nullptr);
    EXPECT_STREQ(b.axis_name, "Joystick1 axis 0");
    EXPECT_FLOAT_EQ(b.lo, 0.0625f);
    EXPECT_FLOAT_EQ(b.hi, -0.9375f);
    // What stands in the brackets is neither the key mark nor two numbers, so the whole text
    // becomes the key name and the range returns to 0 to 1.
    config_parse_binding(&b, "(abc)foo");
    EXPECT_STREQ(b.key_name, "(abc)foo");
    EXPECT_EQ(b.axis_name, nullptr);
    EXPECT_EQ(b.lo, 0.0f);
    EXPECT_EQ(b.hi, 1.0f);
    // A range that is no finite number never reaches the axis scaling.
    for (const char *text : {"(nan,1)Joystick1 axis 0", "(0,inf)Joystick1 axis 0"}) {
        // The C number readers accept "nan" and "inf" as valid floats, so parsing alone does not
        // reject these texts; a separate check for finite values has to.
        config_parse_binding(&b, text);
        EXPECT_EQ(b.axis_name, nullptr) << text;
        EXPECT_EQ(b.lo, 0.0f);
        EXPECT_EQ(b.hi, 1.0f);
    }
}

TEST_F(Controls, AssignmentByKey)
{
    input_binding b{};
    config_parse_binding(&b, "x");
    b.key_code = 0x102d;
    input_begin_assignment(&b);
    ASSERT_EQ(app_assign_binding, &b);
    // A result of 0 means the event was not taken and 1 that it was used up. The typed character
    // below is used up too, yet the assignment keeps waiting for a real key.
    EXPECT_EQ(controls_assignment_event(0x1030, 0), 0); // releases go on as usual
    EXPECT_EQ(controls_assignment_event('q', 1), 1);    // a typed character has no name
    EXPECT_EQ(app_assign_binding, &b);
    EXPECT_EQ(controls_assignment_event(0x1030, 1), 1);
    EXPECT_EQ(app_assign_binding, nullptr);
    EXPECT_EQ(b.key_code, 0x1030);
    EXPECT_STREQ(b.key_name, "B");
    // Esc cancels and keeps the binding.
    input_begin_assignment(&b);
    EXPECT_EQ(controls_assignment_event(0x1001, 1), 1);
    EXPECT_EQ(app_assign_binding, nullptr);
    EXPECT_EQ(b.key_code, 0x1030);
    EXPECT_EQ(controls_assignment_event(0x1001, 1), 0); // nothing assigning now
}

TEST_F(Controls, AssignmentTakesTheAxisMovedFurthestPastHalf)
{
    input_binding b{};
    config_parse_binding(&b, "x");
    b.key_code = 0x102d;
    static const char *const names[] = {"Pad axis 0", "Pad axis 1", nullptr};
    // The assignment state is filled in by hand, not through input_begin_assignment, so that the
    // candidates are the two axes of the fake pad.
    app_assign_binding = &b;
    app_assign_axis_names = names;
    // The test never frees this array: it passes to the assignment code together with the open
    // axes.
    app_assign_axes = (vren_axis **)calloc(2, sizeof(vren_axis *));
    app_assign_axes[0] = vren_axis_open_on(&pad, names[0]);
    app_assign_axes[1] = vren_axis_open_on(&pad, names[1]);
    fake_raw[0] = 15000; // under half deflection
    controls_assignment_poll();
    EXPECT_EQ(app_assign_binding, &b);
    fake_raw[0] = 20000;
    // In size, 25000 (about 0.76) beats 20000 (about 0.61), so axis 1 wins although its reading is
    // the lower number. Its sign then picks the negative range.
    fake_raw[1] = -25000;
    controls_assignment_poll();
    EXPECT_EQ(app_assign_binding, nullptr);
    EXPECT_EQ(b.key_name, nullptr);
    EXPECT_EQ(b.key_code, 0);
    EXPECT_STREQ(b.axis_name, "Pad axis 1");
    ASSERT_NE(b.axis, nullptr);
    EXPECT_EQ(b.axis->index, 1);
    EXPECT_FLOAT_EQ(b.lo, -0.0625f);
    EXPECT_FLOAT_EQ(b.hi, -0.9375f);
    EXPECT_EQ(pad.open_count, 1); // the losing axis was closed
    // The winning axis now belongs to the binding, which is a local here, so the test has to close
    // it.
    vren_axis_close(b.axis);
}

TEST_F(Controls, StickyDabHeldTogglesOnceAndASecondPressTogglesBack)
{
    setup_sticky_dab.value = 1;
    float ch[INPUT_CHANNEL_COUNT] = {};
    controls_bike_inputs out;
    int toggles = 0;
    float last = 0;
    ch[INPUT_CHANNEL_DAB] = 1;
    // The first tick turns the dab on and the other 99 see the channel unchanged, so only the
    // press itself may toggle, not the held value.
    for (int tick = 0; tick < 100; tick++) {
        controls_bike_inputs_from(ch, 1.0f, &out);
        if (out.dab != last)
            toggles++;
        last = out.dab;
    }
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(out.dab, 1.0f);
    // Letting go does not end the dab, but it must be seen by a call, or the next 1 would look
    // like the same press still held.
    ch[INPUT_CHANNEL_DAB] = 0;
    controls_bike_inputs_from(ch, 1.0f, &out);
    EXPECT_EQ(out.dab, 1.0f);
    ch[INPUT_CHANNEL_DAB] = 1;
    controls_bike_inputs_from(ch, 1.0f, &out);
    EXPECT_EQ(out.dab, 0.0f);
    // Without the setting the channel passes through.
    setup_sticky_dab.value = 0;
    ch[INPUT_CHANNEL_DAB] = 0.25f;
    controls_bike_inputs_from(ch, 1.0f, &out);
    EXPECT_EQ(out.dab, 0.25f);
}

TEST_F(Controls, ClutchKeyReleasesAtOnceAndReengagesIn32Ticks)
{
    float ch[INPUT_CHANNEL_COUNT] = {};
    controls_bike_inputs out;
    ch[INPUT_CHANNEL_CLUTCH] = 1;
    controls_bike_inputs_from(ch, 1.0f, &out);
    EXPECT_EQ(out.clutch, 0.0f);
    ch[INPUT_CHANNEL_CLUTCH] = 0.875f; // 7/8 of the travel is fully out
    // The clutch is fully out at 7/8 of the travel: 1 - 0.875 * 8 / 7 = 0. Rounding may leave a
    // tiny remainder, hence the tolerance.
    controls_bike_inputs_from(ch, 1.0f, &out);
    EXPECT_NEAR(out.clutch, 0.0f, 1e-6);
    ch[INPUT_CHANNEL_CLUTCH] = 0;
    float engagement = 0;
    int ticks = 0;
    while (engagement < 1.0f && ticks < 100) {
        // The engagement is fed back in on each pass, as the caller has to carry it from tick to
        // tick. Steps of 1/32 are exact in binary, so 32 of them land on 1.0 itself. The limit of
        // 100 ends the loop if it never gets there.
        controls_bike_inputs_from(ch, engagement, &out);
        engagement = out.clutch;
        ticks++;
    }
    EXPECT_EQ(ticks, 32);
    EXPECT_EQ(engagement, 1.0f);
}

TEST_F(Controls, SteeringReversalAndGearRequests)
{
    float ch[INPUT_CHANNEL_COUNT] = {};
    controls_bike_inputs out;
    ch[INPUT_CHANNEL_STEER] = 1;
    ch[INPUT_CHANNEL_SHIFT] = 1;
    controls_bike_inputs_from(ch, 1.0f, &out);
    EXPECT_EQ(out.steering, -1.0f);
    EXPECT_EQ(out.shift, 1);
    setup_reverse_steering.value = 0;
    ch[INPUT_CHANNEL_SHIFT] = -1;
    controls_bike_inputs_from(ch, 1.0f, &out);
    EXPECT_EQ(out.steering, 1.0f);
    EXPECT_EQ(out.shift, -1);
    // A channel halfway to a shift asks for no gear change; the request is a whole -1, 0 or 1.
    ch[INPUT_CHANNEL_SHIFT] = 0.5f;
    controls_bike_inputs_from(ch, 1.0f, &out);
    EXPECT_EQ(out.shift, 0);
}
