// Tests of the joystick, game-controller and relative-mouse devices with
// SDL's virtual joysticks: names, button codes, bound buttons queued in time
// order, axis values, unplugging and plugging back, and the assignment of an
// axis from the controls. Every test also runs with the window's message
// thread ("threaded"), which the ThreadSanitizer build checks.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/input.h"
#include "platform/joystick.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "shell/controls.h"
#include "support/test_support.h"

namespace {

// One popped event as a value that can be compared and printed. Tests build the expected list of
// these and compare it whole with what collect() returns, so a missing, extra or misordered event
// fails the same check.
struct got_event {
    vren_code code;
    int pressed;
};

bool operator==(const got_event &a, const got_event &b)
{
    return a.code == b.code && a.pressed == b.pressed;
}

// gtest finds this by argument lookup when a comparison fails. The switch back to std::dec is
// needed because std::hex sticks to the stream and would change how later numbers print.
std::ostream &operator<<(std::ostream &out, const got_event &e)
{
    return out << "{0x" << std::hex << e.code << std::dec << (e.pressed ? " down}" : " up}");
}

// A virtual device of the test. The test keeps its own handle to move it.
struct test_pad {
    // An id of -1 with a null handle means no device. pad_attach() returns that on failure and
    // pad_detach() leaves it behind.
    SDL_JoystickID instance = -1;
    SDL_Joystick *handle = nullptr;
};

// Fills in a virtual pad: 6 axes and 15 buttons for a controller, 4 and 8 for a plain stick. The
// description keeps the caller's name pointer, not a copy, so the string must live until the pad
// is attached.
SDL_VirtualJoystickDesc pad_desc(const char *name, int controller)
{
    SDL_VirtualJoystickDesc desc;
    // Clears the optional callbacks and masks, which would otherwise hold stack garbage.
    SDL_zero(desc);
    // SDL refuses a description whose version does not match.
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = controller ? 6 : 4;
    desc.nbuttons = controller ? 15 : 8;
    desc.vendor_id = 0x1234;
    desc.product_id = controller ? 0x0002 : 0x0001;
    desc.name = name;
    return desc;
}

// SDL's device indices shift as devices come and go while instance ids stay fixed, so the index is
// looked up right before it is used. Gives -1 when the device is no longer there.
int device_index_of(SDL_JoystickID instance)
{
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance)
            return i;
    return -1;
}

test_pad pad_attach(const SDL_VirtualJoystickDesc &desc)
{
    test_pad pad;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0)
        return pad;
    pad.instance = SDL_JoystickGetDeviceInstanceID(index);
    pad.handle = SDL_JoystickOpen(index);
    return pad;
}

// Unplugs the device and then closes the test's own handle. Both fields are reset, so a second
// call finds neither index nor handle and does nothing; TearDown makes such a call for a pad that
// a test has already unplugged.
void pad_detach(test_pad *pad)
{
    int index = device_index_of(pad->instance);
    if (index >= 0)
        SDL_JoystickDetachVirtual(index);
    if (pad->handle)
        SDL_JoystickClose(pad->handle);
    pad->handle = nullptr;
    pad->instance = -1;
}

// Names must match exactly, in the window's spelling: a pad attached as "Joystick 1" is found as
// "Joystick1". The record belongs to the window, so callers do not free it.
vren_device *device_named(vren_window *window, const char *name)
{
    for (vren_device *d = vren_device_list(window); d; d = d->next)
        if (strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}

// Pops events (pumping in between) until `want` have arrived or 5 s passed,
// then a little longer for strays.
std::vector<got_event> collect(vren_window *window, size_t want)
{
    std::vector<got_event> events;
    double end = vren_time_seconds() + 5.0;
    auto drain = [&] {
        vren_code code;
        int pressed;
        while (vren_next_event(window, &code, &pressed))
            events.push_back({code, pressed});
    };
    // With `want` at 0 this loop is skipped, and only the last pump and drain below run. Tests use
    // that to show that nothing was queued, and open_window() to empty the queue.
    while (events.size() < want && vren_time_seconds() < end) {
        drain();
        vren_sleep_pumping(window, 0, 2000);
    }
    vren_sleep_pumping(window, 0, 50000);
    drain();
    return events;
}

// Pumps and pops until check() holds or 5 s passed.
template <class F>
bool pump_until(vren_window *window, F check)
{
    // Events popped here are thrown away, so a test that still has to compare events must use
    // collect() instead. check() runs once per round, after the queue is empty, and may have side
    // effects, such as polling the assignment or a read that clears a relative axis.
    double end = vren_time_seconds() + 5.0;
    while (vren_time_seconds() < end) {
        vren_code code;
        int pressed;
        while (vren_next_event(window, &code, &pressed)) {
        }
        if (check())
            return true;
        vren_sleep_pumping(window, 0, 2000);
    }
    return false;
}

// Opens, reads and closes the axis in one go. The failure value -99999 lies outside the 16-bit
// range of a joystick axis, so it cannot pass for a real reading.
int read_axis(vren_window *window, const char *name)
{
    vren_axis *axis = vren_axis_open(window, name);
    if (!axis)
        return -99999;
    int value = vren_axis_read(axis);
    vren_axis_close(axis);
    return value;
}

// The parameter is 0 for the game thread and 1 for the message thread. SetUp() does not open the
// window: each test calls open_window() itself, and so decides which pads are there beforehand and
// which arrive later.
class Devices : public ::testing::TestWithParam<int> {
protected:
    vren_window *window = nullptr;
    std::deque<test_pad> pads;  // references stay valid as pads are added
    std::string log_path;

    void SetUp() override
    {
        const char *display = getenv("DISPLAY");
        if (!display || !display[0])
            GTEST_SKIP() << "no display";
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0);
    }

    void open_window(const char *options = "")
    {
        // For the parameter 1 and "[dinput:no]" the text becomes "[threaded:yes][dinput:no]".
        std::string text = std::string(GetParam() ? "[threaded:yes]" : "") + options;
        setenv("VREN_OPTIONS", text.c_str(), 1);
        vren_options_reset();
        log_path = test_temp_dir() + "/devices-log.txt";
        setenv("VREN_LOGFILE", log_path.c_str(), 1);
        vren_log_reset_for_tests();
        window = vren_window_open("Korvane devices test", 160, 120, 24);
        ASSERT_NE(window, nullptr);
        // Makes sure the window really runs in the mode asked for; otherwise both variants could
        // test the same path.
        ASSERT_EQ(vren_window_threaded(window), GetParam());
        // Drops events caused by opening the window, so that later lists hold only what the test
        // did.
        collect(window, 0);
    }

    // Closes the log before reading the file, so the tests call this as their last step.
    std::string log_text()
    {
        vren_log_close();
        return test_read_file(log_path);
    }

    // gtest runs this after a skipped SetUp() too, hence the checks for a null window and an SDL
    // subsystem that was not started. The window closes before the pads are detached.
    void TearDown() override
    {
        if (window)
            vren_window_close(window);
        for (test_pad &pad : pads)
            pad_detach(&pad);
        unsetenv("VREN_OPTIONS");
        unsetenv("VREN_LOGFILE");
        vren_options_reset();
        vren_log_reset_for_tests();
        if (SDL_WasInit(SDL_INIT_JOYSTICK))
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    }

    test_pad &attach(const char *name, int controller)
    {
        SDL_VirtualJoystickDesc desc = pad_desc(name, controller);
        pads.push_back(pad_attach(desc));
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_NE(pads.back().handle, nullptr) << SDL_GetError();
        return pads.back();
    }
};

TEST_P(Devices, TwoPadsOfOneNameAreToldApartAndNameTheirButtons)
{
    attach("Joystick 1", 0);
    attach("Joystick 1", 0);
    open_window();
    vren_device *first = device_named(window, "Joystick1");
    vren_device *second = device_named(window, "Joystick1#2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->axis_count, 4);
    EXPECT_EQ(first->button_count, 8);

    vren_code dotted = 0, worded = 0, other = 0;
    ASSERT_EQ(vren_code_from_name(window, &dotted, "Joystick1.key[3]"), 1);
    ASSERT_EQ(vren_code_from_name(window, &worded, "Joystick1 button 3"), 1);
    ASSERT_EQ(vren_code_from_name(window, &other, "Joystick1#2 button 3"), 1);
    // A button's code is the device id plus the button number, counted from 0.
    EXPECT_EQ(dotted, first->id + 3);
    EXPECT_EQ(worded, dotted);
    EXPECT_EQ(other, second->id + 3);
    // Eight buttons are numbered 0 to 7, so 8 is refused.
    EXPECT_EQ(vren_code_from_name(window, &dotted, "Joystick1.key[8]"), 0);
    EXPECT_STREQ(vren_code_to_name(window, second->id + 3), "Joystick1#2 button 3");
    // The alias of the first joystick reaches it.
    ASSERT_EQ(vren_code_from_name(window, &dotted, "joystick-a-2"), 1);
    // The alias counts from 1: its 2 is button 1.
    EXPECT_EQ(dotted, first->id + 1);

    std::vector<std::string> names;
    for (const char *const *n = vren_axis_names(window); *n; n++)
        names.push_back(*n);
    EXPECT_NE(std::find(names.begin(), names.end(), "Joystick1 axis 0"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Joystick1#2 axis 3"), names.end());
    EXPECT_NE(log_text().find("Adding axis \"Joystick1#2 axis 3\"\n"), std::string::npos);
}

TEST_P(Devices, ButtonsQueueOnlyOnceBoundInTimeOrderWithKeys)
{
    test_pad &pad = attach("Joystick 1", 0);
    open_window();
    vren_device *device = device_named(window, "Joystick1");
    ASSERT_NE(device, nullptr);

    // Unbound: a press and release make no event.
    SDL_JoystickSetVirtualButton(pad.handle, 2, SDL_PRESSED);
    // Pumping lets the window see the press before the release sets the state back. Without it
    // only the final, released state would be left to notice.
    vren_sleep_pumping(window, 0, 20000);
    SDL_JoystickSetVirtualButton(pad.handle, 2, SDL_RELEASED);
    EXPECT_TRUE(collect(window, 0).empty());

    vren_code code = 0;
    // Looking up the name is what binds the button: it is the only step between the press that
    // stayed silent and the one that must queue.
    ASSERT_EQ(vren_code_from_name(window, &code, "Joystick1.key[2]"), 1);
    SDL_JoystickSetVirtualButton(pad.handle, 2, SDL_PRESSED);
    vren_sleep_pumping(window, 0, 20000);
    // A key press goes in between the pad's press and release, with pumping on both sides to keep
    // the three apart in time.
    vren_event_push_now(window, 0x102d, 1);
    vren_sleep_pumping(window, 0, 20000);
    SDL_JoystickSetVirtualButton(pad.handle, 2, SDL_RELEASED);
    std::vector<got_event> want = {{code, 1}, {0x102d, 1}, {code, 0}};
    EXPECT_EQ(collect(window, want.size()), want);
}

TEST_P(Devices, AxesReadZeroUntilMovedAndStayInRange)
{
    test_pad &pad = attach("Joystick 1", 0);
    open_window();
    EXPECT_EQ(read_axis(window, "Joystick1 axis 1"), 0);

    SDL_JoystickSetVirtualAxis(pad.handle, 1, 16384);
    SDL_JoystickSetVirtualAxis(pad.handle, 2, -32768);
    ASSERT_TRUE(pump_until(window, [&] { return read_axis(window, "Joystick1.axis[2]") != 0; }));
    EXPECT_EQ(read_axis(window, "Joystick1 axis 1"), 16384);
    // The lowest raw value, -32768, reads as -32767, so the range is the same on both sides of 0.
    EXPECT_EQ(read_axis(window, "Joystick1 axis 2"), -32767);

    input_binding binding = {"Throttle", nullptr, 0, "Joystick1 axis 1", nullptr, 0.0625f, 0.9375f, {}};
    // 16384 is half of 32768, and 0.5 is also midway between 0.0625 and 0.9375, so the scaled
    // value is one half.
    EXPECT_FLOAT_EQ(controls_axis_value(&binding, read_axis(window, "Joystick1 axis 1")), 0.5f);
    EXPECT_EQ(vren_axis_open(window, "Joystick1 axis 4"), nullptr);
}

TEST_P(Devices, UnpluggingReleasesHeldButtonsAndTheSamePadComesBackToItsRecord)
{
    test_pad &pad = attach("Joystick 1", 0);
    open_window();
    vren_device *device = device_named(window, "Joystick1");
    ASSERT_NE(device, nullptr);
    int id = device->id;
    vren_code code = 0;
    ASSERT_EQ(vren_code_from_name(window, &code, "Joystick1 button 5"), 1);
    vren_axis *axis = vren_axis_open(window, "Joystick1 axis 0");
    ASSERT_NE(axis, nullptr);

    SDL_JoystickSetVirtualButton(pad.handle, 5, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(pad.handle, 0, 20000);
    std::vector<got_event> pressed = {{code, 1}};
    EXPECT_EQ(collect(window, 1), pressed);
    EXPECT_EQ(vren_axis_read(axis), 20000);

    // Button 5 is still down and axis 0 still at 20000 here. The window has to supply the release
    // and the return to 0 itself, or the control would stay held.
    pad_detach(&pad);
    std::vector<got_event> released = {{code, 0}};
    EXPECT_EQ(collect(window, 1), released);
    EXPECT_EQ(vren_axis_read(axis), 0);
    // The record stays in the list while the pad is away, which is how the open axis handle can
    // work again later.
    EXPECT_EQ(device_named(window, "Joystick1"), device);

    // Back in: the same record, id and handle work again; no new name.
    test_pad &back = attach("Joystick 1", 0);
    SDL_JoystickSetVirtualAxis(back.handle, 0, -12000);
    ASSERT_TRUE(pump_until(window, [&] { return vren_axis_read(axis) == -12000; }));
    EXPECT_EQ(device_named(window, "Joystick1"), device);
    EXPECT_EQ(device->id, id);
    EXPECT_EQ(device_named(window, "Joystick1#2"), nullptr);
    SDL_JoystickSetVirtualButton(back.handle, 5, SDL_PRESSED);
    // No new name lookup was made, so the button's binding outlived the unplugging.
    EXPECT_EQ(collect(window, 1), pressed);
    vren_axis_close(axis);
    EXPECT_NE(log_text().find("Joystick1 unplugged\n"), std::string::npos);
}

TEST_P(Devices, APadPluggedInLaterAddsItsAxesAndTakesTheBindingsNamingIt)
{
    open_window();
    // Saved bindings that name the pad find nothing at start-up.
    config_parse_binding(&input_binding_chat, "(k)LatePad button 1");
    config_parse_binding(&input_binding_throttle, "(0.0625,0.9375)LatePad axis 3");
    controls_bind_all(window, 0);
    EXPECT_EQ(input_binding_chat.key_code, 0);
    EXPECT_EQ(input_binding_throttle.axis, nullptr);

    EXPECT_EQ(device_named(window, "LatePad"), nullptr);
    test_pad &pad = attach("Late Pad", 0);
    ASSERT_TRUE(pump_until(window, [&] { return device_named(window, "LatePad") != nullptr; }));
    vren_device *device = device_named(window, "LatePad");
    // Filled in without another controls_bind_all(): the pad's arrival resolved the saved names.
    EXPECT_EQ(input_binding_chat.key_code, device->id + 1);
    ASSERT_NE(input_binding_throttle.axis, nullptr);
    SDL_JoystickSetVirtualAxis(pad.handle, 3, 1000);
    ASSERT_TRUE(pump_until(window, [&] { return vren_axis_read(input_binding_throttle.axis) == 1000; }));
    int listed = 0;
    for (const char *const *n = vren_axis_names(window); *n; n++)
        listed += strcmp(*n, "LatePad axis 3") == 0;
    EXPECT_EQ(listed, 1);

    controls_close_axes();
    // These bindings are globals, so they are given other values to keep LatePad out of later
    // tests.
    config_parse_binding(&input_binding_chat, "t");
    config_parse_binding(&input_binding_throttle, "x");
}

TEST_P(Devices, AssignmentTakesAMovedTriggerAndSkipsAnAxisRestingOffCentre)
{
    test_pad &controller = attach("Test Pad", 1);
    test_pad &stick = attach("Old Stick", 0);
    SDL_JoystickSetVirtualAxis(stick.handle, 0, -32768);
    open_window();
    vren_device *pad = device_named(window, "TestPad");
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->axis_count, 6);
    EXPECT_EQ(pad->button_count, SDL_CONTROLLER_BUTTON_MAX);
    // The stick's resting place must have arrived before the assignment begins, or the axis would
    // still read 0 and look centred.
    ASSERT_TRUE(pump_until(window, [&] { return read_axis(window, "OldStick axis 0") == -32767; }));
    EXPECT_EQ(read_axis(window, "TestPad axis 5"), 0);  // the trigger rests at 0

    controls_bind_all(window, 1);
    // Starts out bound to a key with zero limits, so the checks below show that the assignment
    // replaces all of these.
    input_binding binding = {"Throttle", "x", 0x102d, nullptr, nullptr, 0.0f, 0.0f, {}};
    input_begin_assignment(&binding);
    // The trigger is a controller axis: raw joystick axis 5 of the same pad.
    SDL_JoystickSetVirtualAxis(controller.handle, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
    ASSERT_TRUE(pump_until(window, [&] {
        controls_assignment_poll();
        return app_assign_binding == nullptr;
    }));
    EXPECT_STREQ(binding.axis_name, "TestPad axis 5");
    EXPECT_EQ(binding.key_code, 0);
    EXPECT_FLOAT_EQ(binding.lo, 0.0625f);
    EXPECT_FLOAT_EQ(binding.hi, 0.9375f);
    ASSERT_NE(binding.axis, nullptr);
    vren_axis_close(binding.axis);
    controls_close_axes();
    EXPECT_NE(log_text().find("\tOldStick axis 0 Ignored (not centered)\n"), std::string::npos);
}

TEST_P(Devices, APadPluggedInDuringAnAssignmentIsNotWatched)
{
    test_pad &first = attach("First Pad", 0);
    open_window();
    controls_bind_all(window, 0);
    input_binding binding = {"Throttle", "x", 0x102d, nullptr, nullptr, 0.0f, 0.0f, {}};
    input_begin_assignment(&binding);
    // The new pad's names join the window's list, not the watch list.
    test_pad &second = attach("Second Pad", 0);
    ASSERT_TRUE(pump_until(window, [&] { return device_named(window, "SecondPad") != nullptr; }));
    SDL_JoystickSetVirtualAxis(second.handle, 0, 30000);
    // Waits for the motion to arrive, so that the next poll has a moved axis to pass over.
    pump_until(window, [&] { return read_axis(window, "SecondPad axis 0") == 30000; });
    controls_assignment_poll();
    EXPECT_EQ(app_assign_binding, &binding);
    SDL_JoystickSetVirtualAxis(first.handle, 1, -30000);
    ASSERT_TRUE(pump_until(window, [&] {
        controls_assignment_poll();
        return app_assign_binding == nullptr;
    }));
    EXPECT_STREQ(binding.axis_name, "FirstPad axis 1");
    vren_axis_close(binding.axis);
    controls_close_axes();
}

TEST_P(Devices, OptionsChooseTheDevices)
{
    attach("Joystick 1", 0);
    open_window("[dinput:no]");
    EXPECT_EQ(device_named(window, "Joystick1"), nullptr);
    EXPECT_NE(device_named(window, "cursor"), nullptr);
    // With "cursor" found above, a first entry without a successor means it is the only device.
    EXPECT_EQ(vren_device_list(window)->next, nullptr);
    EXPECT_NE(log_text().find("DirectInput disabled\n"), std::string::npos);
}

TEST_P(Devices, RelativeMouseSumsMotionAndAReadClearsOnlyItsAxis)
{
    open_window("[dinputsticksonly:no]");
    vren_device *mouse = device_named(window, "Mouse");
    ASSERT_NE(mouse, nullptr);
    vren_axis *x = vren_axis_open(window, "mouse-x");
    vren_axis *y = vren_axis_open(window, "mouse-y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // Two motions of 5 and -3 add up to 10 and -6. Both are pushed before pumping starts because
    // each read clears the axis: a read between them would give 5 and then 5, never 10.
    for (int i = 0; i < 2; i++) {
        SDL_Event motion;
        SDL_zero(motion);
        motion.type = SDL_MOUSEMOTION;
        motion.motion.xrel = 5;
        motion.motion.yrel = -3;
        SDL_PushEvent(&motion);
    }
    ASSERT_TRUE(pump_until(window, [&] { return vren_axis_read(x) == 10; }));
    // The read that met the condition above has already emptied x, while y still holds its whole
    // sum.
    EXPECT_EQ(vren_axis_read(x), 0);
    EXPECT_EQ(vren_axis_read(y), -6);
    EXPECT_EQ(vren_axis_read(y), 0);
    vren_axis_close(x);
    vren_axis_close(y);
    // Relative axes are not offered for bindings.
    for (const char *const *n = vren_axis_names(window); *n; n++)
        EXPECT_NE(strncmp(*n, "Mouse", 5), 0) << *n;
}

TEST_P(Devices, ALongNameIsCutSoItsButtonsCanBeNamedAgain)
{
    std::string long_name(80, 'W');
    attach(long_name.c_str(), 0);
    attach(long_name.c_str(), 0);
    open_window();
    std::string first = long_name.substr(0, 63);
    // The cut leaves room for the suffix: 61 letters and "#2" make 63 characters, as long as the
    // first name.
    std::string second = long_name.substr(0, 61) + "#2";
    ASSERT_NE(device_named(window, first.c_str()), nullptr);
    ASSERT_NE(device_named(window, second.c_str()), nullptr);
    for (const std::string &name : {first, second}) {
        vren_code code = 0;
        vren_device *device = device_named(window, name.c_str());
        // What the settings file keeps is the button's name; it reads back.
        const char *saved = vren_code_to_name(window, device->id + 2);
        ASSERT_NE(saved, nullptr);
        ASSERT_EQ(vren_code_from_name(window, &code, saved), 1) << saved;
        EXPECT_EQ(code, device->id + 2);
        vren_axis *axis = vren_axis_open(window, (name + " axis 3").c_str());
        EXPECT_NE(axis, nullptr);
        vren_axis_close(axis);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, Devices, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param ? "Threaded" : "GameThread");
                         });

TEST(DeviceNames, SpacesAndDotsGoAndClashesAreNumbered)
{
    struct name_case {
        const char *sdl;
        std::vector<std::string> taken;
        std::string want;
    };
    const std::string long_base(70, 'a');
    const name_case cases[] = {
        {"Joystick 1", {}, "Joystick1"},
        {"Joystick 1", {"Joystick1"}, "Joystick1#2"},
        {"Joystick 1", {"Joystick1", "Joystick1#2"}, "Joystick1#3"},
        {"Pad v1.2 (USB)", {}, "Padv12(USB)"},
        {long_base.c_str(), {}, std::string(63, 'a')},
        {long_base.c_str(), {std::string(63, 'a')}, std::string(61, 'a') + "#2"},
        {"", {}, ""},
    };
    for (const name_case &c : cases) {
        // Captures nothing, so it converts to a plain function pointer; the list of taken names
        // comes in through the context argument. Returns 1 for a name in use, which makes the
        // naming try the next number: with "Joystick1" and "Joystick1#2" taken, the result is
        // "Joystick1#3".
        auto taken = [](void *context, const char *name) {
            const std::vector<std::string> *list = (const std::vector<std::string> *)context;
            return std::find(list->begin(), list->end(), name) != list->end() ? 1 : 0;
        };
        char out[VREN_DEVICE_NAME_MAX + 1];
        ASSERT_EQ(vren_joystick_device_name(c.sdl, taken, (void *)&c.taken, out), 1) << c.sdl;
        EXPECT_EQ(std::string(out), c.want) << c.sdl;
    }
}

} // namespace
