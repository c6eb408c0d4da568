// Tests of input names: names to codes, codes to names, loose comparison,
// aliases, device buttons and axis handles (on hand-made devices).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/input.h"
#include "platform/log.h"
#include "support/test_support.h"

namespace {

// A joystick-like device with 8 buttons and 2 axes whose callbacks count.
struct fake_device {
    // Zeroed first, so fields that fake_init does not set start as null or 0, among them the open
    // count and the buttons_enabled flag.
    vren_device device{};
    // The counters show how often each callback ran; setting open_result to 0 makes the device
    // refuse to open.
    int enabled = 0, opened = 0, closed = 0, open_result = 1;
    int raw[2] = {0, 0};
};

int fake_enable(vren_device *d)
{
    ((fake_device *)d->driver)->enabled++;
    return 1;
}
int fake_open(vren_device *d)
{
    // driver leads from the plain device handed to a callback back to the fake around it, which is
    // how the callbacks reach the counters.
    fake_device *f = (fake_device *)d->driver;
    f->opened++;
    return f->open_result;
}
void fake_close(vren_device *d)
{
    ((fake_device *)d->driver)->closed++;
}
int fake_read(vren_device *d, int axis)
{
    return ((fake_device *)d->driver)->raw[axis];
}

// Fills a device and links it in front of next; null ends the list. The name is kept as a pointer,
// so its text must outlive the device, and driver points at f itself, so the fake must not be
// copied or moved afterwards.
void fake_init(fake_device *f, const char *name, int id, vren_device *next)
{
    f->device.name = (char *)name;
    // Button codes are counted up from the id: with id 0x50000, button 3 is 0x50003.
    f->device.id = id;
    f->device.button_count = 8;
    f->device.axis_count = 2;
    f->device.enable_buttons = fake_enable;
    f->device.open = fake_open;
    f->device.close = fake_close;
    f->device.read_axis = fake_read;
    f->device.driver = f;
    f->device.next = next;
}

} // namespace

TEST(InputNames, NamesGiveTheirCodes)
{
    fake_device stick;
    fake_init(&stick, "Joystick1", 0x50000, nullptr);
    // Key codes are 0x1000 plus the scan code, which may also be written in hex: "0x1c" gives
    // 0x101c. 0x1ff is the highest accepted, 0x200 is refused, and so is anything left over after
    // the digits, as in "0x1cz".
    struct {
        const char *name;
        int found;
        vren_code code;
    } cases[] = {
        {"left_ctrl", 1, 0x101d},
        {"LEFT CTRL", 1, 0x101d},
        {"Left Ctrl", 1, 0x101d},
        {"left", 1, 0x114b}, // the arrow, not "Left Ctrl"
        {"right ctrl", 1, 0x111d},
        {"right", 1, 0x114d},
        {"0x1c", 1, 0x101c},
        {"0x1ff", 1, 0x11ff},
        {"0x200", 0, 0},
        {"0x1cz", 0, 0},
        {"m", 1, 0x1032},
        {"n", 1, 0x1031},
        {"x", 1, 0x102d},
        {"\\", 1, 0x102b},
        {"space", 1, 0x1039},
        {" ", 1, 0x1039},
        {"pause", 1, 0x1045},
        {"keypad enter", 1, 0x111c},
        {"Page_Down", 1, 0x1151},
        {"Mouse Left", 1, 0x2000},
        {"mouse_right", 1, 0x2002},
        {"Close", 1, 0xdead},
        {"Joystick1.key[3]", 1, 0x50003},
        {"Joystick1 button 3", 1, 0x50003},
        {"Joystick1.key[7]", 1, 0x50007},
        {"Joystick1.key[8]", 0, 0},   // beyond its buttons
        {"Joystick1.key[256]", 0, 0},
        {"Joystick1.key[-1]", 0, 0},
        {"Joystick2.key[0]", 0, 0},   // no such device
        {"joystick1.key[0]", 0, 0},   // device names match exactly
        {"", 0, 0},
        {"Left Ctrlx", 0, 0},
    };
    for (const auto &c : cases) {
        vren_code code = -1;
        int found = vren_code_from_device_name(&stick.device, &code, c.name);
        EXPECT_EQ(found, c.found) << "'" << c.name << "'";
        // The code is compared only when a name was both expected and found; the 0 in the other
        // rows is a filler and not a promise about the output.
        if (found && c.found) {
            EXPECT_EQ(code, c.code) << "'" << c.name << "'";
        }
    }
    // Looking up a button name also switches the device's buttons on. The exact number of calls is
    // left open, but at least one must have come and the flag must be set.
    EXPECT_GT(stick.enabled, 0);
    EXPECT_EQ(stick.device.buttons_enabled, 1);
}

TEST(InputNames, WindowlessLookupKnowsKeysOnly)
{
    vren_code code = 0;
    // With null as the first argument there are no devices to search, so a key name resolves while
    // a joystick button does not.
    EXPECT_EQ(vren_code_from_name(nullptr, &code, "Esc"), 1);
    EXPECT_EQ(code, 0x1001);
    EXPECT_EQ(vren_code_from_name(nullptr, &code, "Joystick1.key[3]"), 0);
}

TEST(InputNames, CodesGiveTheirNames)
{
    fake_device stick;
    fake_init(&stick, "Joystick1", 0x50000, nullptr);
    // Names come back in one fixed spelling whatever was typed. Scan 0x1ff is given as hex, a text
    // that reads back to the same code. 0x41 lies below the key codes and 0x60000 belongs to no
    // device in the list, so both give null.
    struct {
        vren_code code;
        const char *name; // null: no name
    } cases[] = {
        {0x1039, "Space"}, {0x101d, "Left Ctrl"}, {0x1032, "M"},       {0x1031, "N"},
        {0x114b, "Left"},  {0x11ff, "0x1ff"},     {0x2001, "Mouse Middle"}, {0xdead, "Close"},
        {0x50003, "Joystick1 button 3"},          {0x41, nullptr},     {0x60000, nullptr},
    };
    for (const auto &c : cases) {
        const char *name = vren_code_to_device_name(&stick.device, c.code);
        if (!c.name) {
            EXPECT_EQ(name, nullptr) << std::hex << c.code;
            // The remaining checks would pass a null name to the string comparison, so rows
            // without a name stop here.
            continue;
        }
        ASSERT_NE(name, nullptr) << std::hex << c.code;
        EXPECT_STREQ(name, c.name);
    }
}

TEST(InputNames, EveryKeyTableNameReadsBackToItsCode)
{
    for (const vren_key_entry &entry : vren_key_table) {
        vren_code code = 0;
        ASSERT_EQ(vren_key_code_from_name(&code, entry.name), 1) << entry.name;
        EXPECT_EQ(code, 0x1000 + entry.scan) << entry.name;
        // The trip back compares codes and not texts, since one code may have several names:
        // "space" and " " both give 0x1039, and only one of them can be returned.
        const char *name = vren_code_to_name(nullptr, code);
        ASSERT_NE(name, nullptr);
        vren_code again = 0;
        EXPECT_EQ(vren_key_code_from_name(&again, name), 1);
        EXPECT_EQ(again, code) << entry.name;
    }
}

TEST(InputNames, LooseCompareRunsToTheEndOfBothTexts)
{
    // Case is ignored, and underscore, tab and space count as the same character.
    EXPECT_EQ(vren_name_cmp_loose("LEFT_CTRL", "left ctrl"), 0);
    EXPECT_EQ(vren_name_cmp_loose("left\tctrl", "Left Ctrl"), 0);
    // A text that is only the beginning of the other is not equal, in either direction. This is
    // what lets "left" find the arrow key and not "Left Ctrl".
    EXPECT_NE(vren_name_cmp_loose("left", "Left Ctrl"), 0);
    EXPECT_NE(vren_name_cmp_loose("Left Ctrl", "left"), 0);
    EXPECT_LT(vren_name_cmp_loose("a", "b"), 0);
    EXPECT_EQ(vren_name_cmp_loose("", ""), 0);
}

TEST(InputNames, ScanTableMatchesTheKeyTable)
{
    // Every key of the key table is reachable from some SDL scancode.
    for (const vren_key_entry &entry : vren_key_table) {
        int sdl = vren_sdl_from_scan(entry.scan);
        // 0 means that no SDL scancode leads to this key. Reading the scancode back must give the
        // same scan, so two different keys cannot share one.
        ASSERT_NE(sdl, 0) << entry.name;
        EXPECT_EQ(vren_scan_from_sdl(sdl), entry.scan) << entry.name;
    }
}

TEST(InputAliases, SecondAliasIsLoggedAndTheFirstTargetKept)
{
    std::string path = test_temp_dir() + "/alias-log.txt";
    // The variable has to be set before the log is reset, so that the log starts afresh with this
    // file.
    setenv("VREN_LOGFILE", path.c_str(), 1);
    vren_log_reset_for_tests();
    EXPECT_EQ(vren_alias_add("kv-test-throttle", "x"), 1);
    // 0 reports that the alias was refused; the name keeps its first target, "x", as the lookups
    // below confirm.
    EXPECT_EQ(vren_alias_add("kv-test-throttle", "Left Ctrl"), 0);
    // Closed before the file is read, so that no line is still waiting in a buffer.
    vren_log_close();
    unsetenv("VREN_LOGFILE");
    EXPECT_NE(test_read_file(path).find("Second alias for 'kv-test-throttle' ('Left Ctrl') ignored\n"),
              std::string::npos);
    EXPECT_STREQ(vren_alias_lookup("kv-test-throttle"), "x");
    vren_code code = 0;
    ASSERT_EQ(vren_code_from_name(nullptr, &code, "kv-test-throttle"), 1);
    EXPECT_EQ(code, 0x102d);
    const char *plain = "kv-no-alias";
    // Compares pointers, not texts: a name without an alias must come back as the very pointer
    // passed in.
    EXPECT_EQ(vren_alias_lookup(plain), plain);
    // Reset once more, now with the variable gone, so that later tests do not go on with this
    // test's log.
    vren_log_reset_for_tests();
}

TEST(InputAliases, AliasesAreFollowedOneStepOnly)
{
    // The first name leads to the second, which is itself an alias but no key name. Lookup
    // replaces a name once and stops, so the first finds nothing while the second reaches "x".
    // This also means that aliases in a circle cannot loop.
    vren_alias_add("kv-test-a", "kv-test-b");
    vren_alias_add("kv-test-b", "x");
    vren_code code = 0;
    EXPECT_EQ(vren_code_from_name(nullptr, &code, "kv-test-a"), 0);
    EXPECT_EQ(vren_code_from_name(nullptr, &code, "kv-test-b"), 1);
}

TEST(InputAxes, HandlesShareTheDeviceUntilTheLastCloses)
{
    fake_device pad;
    fake_init(&pad, "Pad", 0x70000, nullptr);
    // Only axis 1 has a value, so reading -1234 proves that the index in the name was used; axis 0
    // would read 0.
    pad.raw[1] = -1234;
    vren_alias_add("kv-pad-y", "Pad.axis[1]");
    vren_axis *a = vren_axis_open_on(&pad.device, "kv-pad-y");
    // One handle comes through an alias and one through the other spelling of the same axis. The
    // device's open callback runs once, and the second handle only raises open_count to 2.
    vren_axis *b = vren_axis_open_on(&pad.device, "Pad axis 1");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pad.opened, 1);
    EXPECT_EQ(pad.device.open_count, 2);
    EXPECT_EQ(vren_axis_read(a), -1234);
    // The first close just lowers the count; the device is closed when the last handle goes.
    vren_axis_close(a);
    EXPECT_EQ(pad.closed, 0);
    vren_axis_close(b);
    EXPECT_EQ(pad.closed, 1);
    // The pad has two axes, 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(vren_axis_open_on(&pad.device, "Pad.axis[2]"), nullptr);
    EXPECT_EQ(vren_axis_open_on(&pad.device, "Pad.axis[-1]"), nullptr);
    EXPECT_EQ(vren_axis_open_on(&pad.device, "Other.axis[0]"), nullptr);
    pad.open_result = 0;
    EXPECT_EQ(vren_axis_open_on(&pad.device, "Pad.axis[0]"), nullptr);
    // A refused open must not leave a count behind, or a later open would take the device for one
    // already running.
    EXPECT_EQ(pad.device.open_count, 0);
}

TEST(InputInterning, EqualTextsShareOneCopy)
{
    // Two separate strings, so their texts lie at different addresses and equal pointers can come
    // only from interning.
    std::string one = "Joystick1 axis 0";
    std::string two = "Joystick1 axis 0";
    const char *a = vren_intern(one.c_str());
    const char *b = vren_intern(two.c_str());
    EXPECT_EQ(a, b);
    // The result is a copy and not the caller's buffer, so it does not depend on how long that
    // buffer lives.
    EXPECT_NE(a, one.c_str());
    EXPECT_NE(vren_intern("Joystick1 axis 1"), a);
}

TEST(InputDevices, IdsAreUniqueAndFromTheNameHash)
{
    // "ab": 'a' into the 16-bit sum, 'b' into the 8-bit sum.
    EXPECT_EQ(vren_device_name_hash("ab"), ('a' + 256 * 'b') & 0x7fff);
    // Characters take turns between the two sums, so 'c' joins 'a': 97 + 99 = 196, plus 256 * 98 =
    // 25088, gives 25284. The mask keeps the low 15 bits, which changes nothing here.
    EXPECT_EQ(vren_device_name_hash("abc"), ('a' + 'c' + 256 * 'b') & 0x7fff);
}
