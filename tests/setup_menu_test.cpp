// The setup pages without a display: the graphics presets and the current
// settings line, the video-mode choices, the Bike Setup page's bike,
// stability and chooser rules, the suspension values in physical units, and
// bindings assigned on Customize Controls surviving a restart through
// "@config".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/input.h"
#include "platform/window.h"
#include "shell/config.h"
#include "shell/controls.h"
#include "shell/menu.h"
#include "shell/setup_menu.h"
#include "support/test_support.h"
#include "world/bike_info.h"
#include "world/roost.h"
#include "world/setup.h"

namespace {

// Clears menu_page_changed, so no page change from an earlier key is left over, then sends the key
// to whatever page menu_page holds at that moment. Successive calls therefore follow a page
// change, but the caller must set menu_item first.
void press(int code)
{
    menu_page_changed = 0;
    menu_dispatch_key(code, menu_page);
}

// The twelve settings as the page names them, read back as text.
std::string graphics_settings()
{
    char text[512];
    // %g drops trailing zeros, so 70.0 prints as "70" and the whole set can be compared as one
    // string. The argument order must match the order of the words in the preset table below.
    snprintf(text, sizeof text, "%g %g %s %s %s %s %s %g %g %s %s %g", config_ground_detail.value,
             config_ground_texture_detail.value, widget_option_text(&config_ground_texture_dim),
             widget_option_text(&config_ground_mipmaps), widget_option_text(&config_texture_compress),
             widget_option_text(&config_render_texture), widget_option_text(&config_use_shader),
             config_model_detail.value, config_model_texture_detail.value, widget_option_text(&config_lens_flare),
             widget_option_text(&config_reflections), config_roost_density.value);
    return text;
}

TEST(GraphicsPresets, EachButtonSetsItsColumnAndThePageNamesIt)
{
    struct preset_case {
        int item;  // on the Graphics/Sound page
        const char *settings;
        int current;
    };
    // Items 2 to 5 stand for presets 0 to 3. The values in each string run from ground detail to
    // roost density, as graphics_settings() prints them.
    const preset_case cases[] = {
        {2, "70 9 64x64 Yes No Software Yes 50 9 Yes Yes 1000", 0},
        {3, "50 7 64x64 Yes Yes Hardware/Direct No 25 7 No No 0", 1},
        {4, "70 9 128x128 Yes Yes Shaders/Direct Yes 50 9 Yes Yes 1000", 2},
        {5, "90 10 256x256 Yes No Shaders/Direct Yes 75 10 Yes Yes 1000", 3},
    };
    for (const preset_case &c : cases) {
        menu_open(MENU_GRAPHICS);
        menu_item = c.item;
        press(app_key_enter);
        EXPECT_EQ(graphics_settings(), c.settings) << c.item;
        EXPECT_EQ(setup_graphics_preset_current(), c.current) << c.item;
    }
    // Any later change of one of the twelve: Custom.
    setup_graphics_preset_apply(1);
    // Preset 1 has lens flares at No, so one step right is a real departure from its column and
    // the current preset becomes -1.
    menu_open(MENU_ADVANCED_GRAPHICS);
    menu_item = 11;  // Enable Lens Flares
    press(app_key_right);
    EXPECT_EQ(setup_graphics_preset_current(), -1);
    // Roost Density reaches the particles at once.
    setup_graphics_preset_apply(1);
    menu_item = 10;
    press(app_key_right);
    // Preset 1 leaves the density at 0, so equality alone could pass as 0 == 0. The check below
    // for a value above 0 proves that the key press reached roost_frequency.
    EXPECT_EQ(roost_frequency, (int)config_roost_density.value);
    EXPECT_GT(roost_frequency, 0);
    EXPECT_EQ(setup_graphics_preset_current(), -1);
    // The settings are globals shared with the other tests in the process, so a known preset is
    // left behind instead of the altered one.
    setup_graphics_preset_apply(0);
}

TEST(VideoModes, ModesOfTheFirstDepthFollowTheTwoBuiltInChoices)
{
    // The first entry sets the depth to 24, which drops the 16-bit 800x600 mode, and the all-zero
    // entry ends the list. Two modes remain behind the two built-in choices, giving four, with
    // 1024x768 at index 3.
    const vren_display_mode modes[] = {{1280, 1024, 24}, {800, 600, 16}, {1024, 768, 24}, {0, 0, 0}};
    app_build_video_modes_from(modes);
    ASSERT_EQ(config_video_mode.count, 4);
    EXPECT_STREQ(config_video_mode.choices[0], "Default Fullscreen");
    EXPECT_STREQ(config_video_mode.choices[1], "Windowed");
    EXPECT_STREQ(config_video_mode.choices[2], "1280x1024");
    EXPECT_STREQ(config_video_mode.choices[3], "1024x768");
    EXPECT_EQ(app_video_mode_sizes[0][0], 0);
    EXPECT_EQ(app_video_mode_sizes[3][0], 1024);
    EXPECT_EQ(app_video_mode_sizes[3][1], 768);

    // No modes at all: the two built-in choices only.
    const vren_display_mode none[] = {{0, 0, 0}};
    // Index 3 fits the four-entry list but not the two-entry one, so the rebuild has to bring the
    // selection back to 0.
    config_video_mode.value = 3;
    app_build_video_modes_from(none);
    EXPECT_EQ(config_video_mode.count, 2);
    EXPECT_EQ(config_video_mode.value, 0);
    // A null list is treated like an empty one.
    app_build_video_modes_from(nullptr);
    EXPECT_EQ(config_video_mode.count, 2);
    EXPECT_STREQ(widget_option_text(&config_video_mode), "Default Fullscreen");
}

// Saves the bike, its texture and the stability around each test, because the page's keys write
// straight into global settings.
class BikeSetupPage : public ::testing::Test {
protected:
    int bike, bike_texture;
    double stability;
    void SetUp() override
    {
        bike = setup_bike.value;
        bike_texture = setup_bike_texture.value;
        stability = setup_stability.value;
        menu_open(MENU_BIKE_SETUP);
    }
    void TearDown() override
    {
        setup_bike.value = bike;
        // The rebuild runs once the bike is back, so it works on the restored model, and before
        // the texture is written, so it cannot disturb the restored index.
        setup_rebuild_bike_graphics();
        setup_bike_texture.value = bike_texture;
        setup_stability.value = stability;
        // The sliders that depend on stability are not saved one by one. The preset refills them,
        // which also clears the -5 markers one test plants.
        setup_stability_preset((int)stability);
        menu_page = MENU_NONE;
    }
};

TEST_F(BikeSetupPage, StabilityOneStepDownAppliesThePresetAndStarOpensTheAdvancedPage)
{
    // Takes the preset's own results for 99 as the reference before the sliders are spoiled.
    setup_stability_preset(99);
    double leveling_99 = setup_leveling.value, steering_99 = setup_steering_damping.value;
    setup_stability.value = 100;
    // -5 is a marker: if the key moved only the stability slider from 100 to 99, these two would
    // still read -5.
    setup_leveling.value = -5;
    setup_steering_damping.value = -5;
    menu_item = 10;
    press(app_key_left);
    EXPECT_EQ(setup_stability.value, 99);
    EXPECT_EQ(setup_leveling.value, leveling_99);
    EXPECT_EQ(setup_steering_damping.value, steering_99);

    // The star acts on the same row and must open the page without stepping the value, so
    // stability stays at 99.
    press('*');
    EXPECT_EQ(menu_page, MENU_STABILITY);
    EXPECT_EQ(setup_stability.value, 99);
}

TEST_F(BikeSetupPage, ChangingTheBikeResetsItsGraphicsButPickingTheSameModelDoesNot)
{
    setup_bike.value = 0;
    setup_rebuild_bike_graphics();
    setup_bike_texture.value = setup_bike_texture.count - 1;
    setup_bike_texture.value = 5;  // as if a later choice were picked
    menu_item = 3;
    press(app_key_enter);
    ASSERT_EQ(menu_page, MENU_CHOOSER);
    menu_item = 2;  // the first entry: the current model
    // Confirming the model already in use closes the chooser, and the texture stays at 5. A reset
    // on every confirmation would show here as 0.
    press(app_key_enter);
    EXPECT_EQ(menu_page, MENU_BIKE_SETUP);
    EXPECT_EQ(setup_bike.value, 0);
    EXPECT_EQ(setup_bike_texture.value, 5);

    menu_item = 3;
    // Stepping from bike 0 to 1 is a real change, so the texture index drops from 5 to 0.
    press(app_key_right);
    EXPECT_EQ(setup_bike.value, 1);
    EXPECT_EQ(setup_bike_texture.value, 0);
}

TEST(SuspensionPage, ValuesShowInPhysicalUnitsAndNoneForAnUnknownModel)
{
    int bike = setup_bike.value;
    double spring = setup_fork_spring_rate_adjustment.value, sprocket = setup_rear_sprocket_adjustment.value;
    setup_bike.value = 0;
    const bike_info *info = bike_info_find(setup_bike_names[0]);
    ASSERT_NE(info, nullptr);
    // 100 on the slider corresponds to a factor of 1.0, so the page must show the same rate that
    // bike_info_fork_spring_rate gives for 1.0f.
    setup_fork_spring_rate_adjustment.value = 100;
    char want[64];
    snprintf(want, sizeof want, "%.3f kg/mm", bike_info_fork_spring_rate(info, 1.0f));
    EXPECT_STREQ(setup_menu_physical_text(3), want);
    // The sprocket slider is an offset in teeth, added to the model's own count: -2 shows two
    // fewer.
    setup_rear_sprocket_adjustment.value = -2;
    snprintf(want, sizeof want, "%.2f teeth", bike_info_rear_sprocket(info) - 2.0f);
    EXPECT_STREQ(setup_menu_physical_text(11), want);
    EXPECT_NE(std::string(setup_menu_physical_text(4)).find(" mm"), std::string::npos);
    EXPECT_STREQ(setup_menu_physical_text(1), "");  // damping shows no value

    setup_bike.value = 40;  // no such model
    // Without a matching model the text is an empty string, not a null pointer.
    EXPECT_STREQ(setup_menu_physical_text(3), "");
    setup_bike.value = bike;
    setup_fork_spring_rate_adjustment.value = spring;
    setup_rear_sprocket_adjustment.value = sprocket;
}

// A window record with one fake joystick (no SDL): axis 0 reads fake_axis.
int fake_axis;
// Stands in for both enabling buttons and opening the device, and reports success with 1.
int fake_ok(vren_device *) { return 1; }
void fake_nothing(vren_device *) {}
// Ignores the axis number, so both axes of the pad give the same reading.
int fake_read(vren_device *, int) { return fake_axis; }

// Must stay where it was built: device.name points into this same object, and the window is handed
// a pointer to the device. The name array has exactly room for seven letters and the terminator.
struct fake_window {
    vren_window window{};
    vren_device device{};
    char name[8] = "FakePad";
    fake_window()
    {
        // The list holds string pointers, so its element size must be set before the first name is
        // added.
        window.axis_names.element_size = sizeof(const char *);
        window.queue_mutex = vren_mutex_create();
        device.name = name;
        device.id = vren_device_id(&window, name);
        device.axis_count = 2;
        device.button_count = 4;
        device.enable_buttons = fake_ok;
        device.open = fake_ok;
        device.close = fake_nothing;
        device.read_axis = fake_read;
        device.poll = fake_nothing;
        // Added only after its id, counts and callbacks are filled in, so the window gets a
        // complete device.
        vren_device_add(&window, &device);
        vren_axis_name_add(&window, "FakePad axis 0");
        vren_axis_name_add(&window, "FakePad axis 1");
    }
    ~fake_window()
    {
        // The axes are closed first, while the device and its callbacks still exist. The name list
        // and the mutex go afterwards.
        controls_close_axes();
        free(window.axis_names.data);
        vren_mutex_destroy(window.queue_mutex);
    }
};

TEST(CustomizeControls, AssignmentsThroughThePageSurviveARestart)
{
    // Comes before config_write, so that "@config" is written to and read from the test's folders.
    test_use_data_folders();
    fake_window fake;
    controls_bind_all(&fake.window, 0);
    menu_open(MENU_CONTROLS);

    // Throttle (row 1) takes a key.
    menu_item = 1;
    press(app_key_enter);
    ASSERT_EQ(app_assign_binding, &input_binding_throttle);
    EXPECT_STREQ(setup_menu_binding_text(&input_binding_throttle), "<<PRESS A KEY>>");
    vren_code q = 0;
    ASSERT_EQ(vren_code_from_name(nullptr, &q, "Q"), 1);
    // Delivering the key finishes the assignment, which shows as app_assign_binding going back to
    // null.
    controls_assignment_event(q, 1);
    EXPECT_EQ(app_assign_binding, nullptr);

    // Left (row 4) takes the fake pad's axis moved the negative way.
    menu_item = 4;
    press(app_key_enter);
    ASSERT_EQ(app_assign_binding, &input_binding_left);
    fake_axis = -30000;
    // The poll has to run while the axis is deflected. Both axes read -30000 here, and the binding
    // takes axis 0.
    controls_assignment_poll();
    fake_axis = 0;
    EXPECT_STREQ(setup_menu_binding_text(&input_binding_left), "FakePad axis 0 (Negative)");

    // Chat (row 19) is emptied: it shows "None".
    input_binding_chat.key_name = nullptr;
    input_binding_chat.key_code = 0;
    EXPECT_STREQ(setup_menu_binding_text(&input_binding_chat), "None");

    ASSERT_EQ(config_write(), 1);
    std::string saved = test_data_file("@config");

    // A restart: the defaults come back, then the file and the binding.
    controls_close_axes();
    // These texts differ from what was assigned above, so Q, the pad axis and the empty chat
    // binding can only come back from the file.
    config_parse_binding(&input_binding_throttle, "x");
    config_parse_binding(&input_binding_left, "left");
    config_parse_binding(&input_binding_chat, "t");
    ASSERT_EQ(config_read(), 1);
    // Must follow config_read: the binding needs its axis name before it can be connected to the
    // open device, and the axis pointer is checked below.
    controls_bind_all(&fake.window, 0);
    EXPECT_STREQ(input_binding_throttle.key_name, "Q") << saved;
    EXPECT_EQ(input_binding_throttle.key_code, q);
    EXPECT_STREQ(input_binding_left.axis_name, "FakePad axis 0") << saved;
    EXPECT_NE(input_binding_left.axis, nullptr);
    // Both ends are negative because the pad was moved the negative way: the range runs from -1/16
    // to -15/16.
    EXPECT_FLOAT_EQ(input_binding_left.lo, -0.0625f);
    EXPECT_FLOAT_EQ(input_binding_left.hi, -0.9375f);
    EXPECT_STREQ(setup_menu_binding_text(&input_binding_chat), "None") << saved;
    EXPECT_EQ(input_binding_chat.key_code, 0);

    controls_close_axes();
    config_parse_binding(&input_binding_throttle, "x");
    config_parse_binding(&input_binding_left, "left");
    config_parse_binding(&input_binding_chat, "t");
    menu_page = MENU_NONE;
}

} // namespace
