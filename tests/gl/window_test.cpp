// Tests of the window with its OpenGL context, under an X server: frames,
// clearing and reading back, keys and clicks sent with xdotool, the close
// request, a full event queue, and the same with the "threaded" option.
// Without a display they skip; the full-screen mode choice needs none.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "support/test_support.h"

namespace {

struct got_event {
    vren_code code;
    int pressed;
};

bool operator==(const got_event &a, const got_event &b)
{
    return a.code == b.code && a.pressed == b.pressed;
}

std::ostream &operator<<(std::ostream &out, const got_event &e)
{
    return out << "{0x" << std::hex << e.code << std::dec << (e.pressed ? " down}" : " up}");
}

// Mesa unloads its driver when the display closes; a leak inside it would
// then be reported from an unknown module, past the sanitizer suppressions.
// Keeping the driver loaded lets the suppressions name it.
const int mesa_driver_pinned = [] {
    const char *paths[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                           "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"};
    for (const char *path : paths)
        dlopen(path, RTLD_NOW | RTLD_NODELETE);
    return 1;
}();

int display_available()
{
    const char *display = getenv("DISPLAY");
    return display && display[0];
}

int xdotool_available()
{
    return system("command -v xdotool >/dev/null 2>&1") == 0;
}

unsigned long x11_window_id(vren_window *window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(vren_window_sdl(window), &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return (unsigned long)info.info.x11.window;
}

// Sends WM_DELETE_WINDOW, as a window manager's close button does. libX11 is
// loaded at run time so the test needs no link flags of its own.
int x11_send_close(unsigned long window_id)
{
    void *x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11)
        return 0;
    auto open_display = (Display * (*)(const char *)) dlsym(x11, "XOpenDisplay");
    auto intern_atom = (Atom(*)(Display *, const char *, Bool))dlsym(x11, "XInternAtom");
    auto send_event = (Status(*)(Display *, Window, Bool, long, XEvent *))dlsym(x11, "XSendEvent");
    auto flush = (int (*)(Display *))dlsym(x11, "XFlush");
    auto close_display = (int (*)(Display *))dlsym(x11, "XCloseDisplay");
    if (!open_display || !intern_atom || !send_event || !flush || !close_display)
        return 0;
    Display *display = open_display(nullptr);
    if (!display)
        return 0;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_id;
    event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)intern_atom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    send_event(display, window_id, False, NoEventMask, &event);
    flush(display);
    close_display(display);
    return 1;
}

// Pops events (pumping in between) until `want` have arrived or 5 s passed.
std::vector<got_event> collect(vren_window *window, size_t want)
{
    std::vector<got_event> events;
    double end = vren_time_seconds() + 5.0;
    while (events.size() < want && vren_time_seconds() < end) {
        vren_code code;
        int pressed;
        while (vren_next_event(window, &code, &pressed))
            events.push_back({code, pressed});
        vren_sleep_pumping(window, 0, 5000);
    }
    // Anything that follows late would be a stray event.
    vren_sleep_pumping(window, 0, 50000);
    vren_code code;
    int pressed;
    while (vren_next_event(window, &code, &pressed))
        events.push_back({code, pressed});
    return events;
}

// Runs xdotool with every key and click sent to this window alone (as
// synthetic events), so tests running side by side on one X server never
// take each other's input.
int run_xdotool(vren_window *window, const std::string &actions)
{
    std::string id = std::to_string(x11_window_id(window));
    std::string a = actions;
    for (const char *verb : {"key ", "keydown ", "keyup ", "click "}) {
        size_t at = 0;
        while ((at = a.find(verb, at)) != std::string::npos) {
            a.insert(at + strlen(verb), "--window " + id + " ");
            at += strlen(verb);
        }
    }
    std::string command = "xdotool " + a + " >/dev/null 2>&1";
    // A busy X server may refuse the connection; then nothing was sent.
    for (int attempt = 0; attempt < 5; attempt++) {
        if (system(command.c_str()) == 0)
            return 1;
        vren_sleep(0, 50000);
    }
    return 0;
}

class GameWindow : public ::testing::TestWithParam<int> {
protected:
    vren_window *window = nullptr;
    // A new window takes the focus, and xdotool sends to the focused window
    // as real input: while this test's window exists no other test sends,
    // so none of their keys land here and none of ours land there.
    std::unique_ptr<test_input_lock> hold;

    void SetUp() override
    {
        if (!display_available())
            GTEST_SKIP() << "no display";
        hold = std::make_unique<test_input_lock>();
        if (GetParam())
            setenv("VREN_OPTIONS", "[threaded:yes]", 1);
        else
            unsetenv("VREN_OPTIONS");
        vren_options_reset();
        window = vren_gl_window_open("Korvane test", 320, 240, 16, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr) << "a display is set but no GL window opened";
        ASSERT_EQ(vren_window_threaded(window), GetParam());
        // Drop whatever the window system sent while mapping the window.
        collect(window, 0);
    }
    void TearDown() override
    {
        if (window)
            vren_gl_window_close(window);
        unsetenv("VREN_OPTIONS");
        vren_options_reset();
        hold.reset();
    }
};

} // namespace

TEST_P(GameWindow, FrameGivesTheSizeAndClearReadsBack)
{
    vren_frame *frame = vren_begin_frame(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    EXPECT_EQ(frame->pixels, nullptr);
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    unsigned char rgb[3] = {0, 0, 0};
    glReadPixels(160, 120, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    EXPECT_EQ(rgb[0], 50);
    EXPECT_EQ(rgb[1], 153);
    EXPECT_EQ(rgb[2], 204);
    EXPECT_EQ(vren_end_frame(window), 1);
}

TEST_P(GameWindow, FrameHoldsTheFrameLockUntilItEnds)
{
    ASSERT_NE(vren_begin_frame(window), nullptr);
    std::atomic<int> entered{0};
    std::thread other([&] {
        if (vren_begin_frame(window)) {
            entered = 1;
            vren_frame_unlock(window);
        } else {
            entered = 2;
        }
    });
    vren_sleep(0, 100000);
    EXPECT_EQ(entered.load(), 0);
    EXPECT_EQ(vren_end_frame(window), 1);
    other.join();
    EXPECT_EQ(entered.load(), 1);
}

TEST_P(GameWindow, ClosingInsideAFrameDoesNotHang)
{
    // The out-of-memory exit closes the window wherever it happens.
    ASSERT_NE(vren_begin_frame(window), nullptr);
    ASSERT_NE(vren_begin_frame(window), nullptr);
    vren_gl_window_close(window);
    window = nullptr;
}

TEST_P(GameWindow, KeysArriveAsPressCharacterAndRelease)
{
    if (!xdotool_available())
        GTEST_SKIP() << "xdotool is not installed";
    collect(window, 0);
    ASSERT_TRUE(run_xdotool(window, "key a key BackSpace key ctrl+b"));
    std::vector<got_event> expected = {
        {0x101e, 1}, {'a', 1},    {0x101e, 0},                             // a
        {0x100e, 1}, {8, 1},      {0x100e, 0},                             // Backspace
        {0x101d, 1}, {0x1030, 1}, {2, 1},      {0x101d, 0}, {0x1030, 0},   // Ctrl+B
    };
    std::vector<got_event> got = collect(window, expected.size());
    // xdotool may let go of Ctrl and B in either order.
    if (got.size() == expected.size() && got[9].code == 0x1030)
        std::swap(got[9], got[10]);
    EXPECT_EQ(got, expected);
}

TEST_P(GameWindow, AltKeysMakeNoEventsButAHeldKeyIsStillReleased)
{
    if (!xdotool_available())
        GTEST_SKIP() << "xdotool is not installed";
    collect(window, 0);
    // X pressed before Alt still gets its release; Q with Alt makes nothing.
    ASSERT_TRUE(run_xdotool(window, "keydown x keydown alt keyup x key q keyup alt"));
    std::vector<got_event> expected = {{0x102d, 1}, {'x', 1}, {0x102d, 0}};
    EXPECT_EQ(collect(window, expected.size()), expected);
}

TEST_P(GameWindow, MouseButtonsArrive)
{
    if (!xdotool_available())
        GTEST_SKIP() << "xdotool is not installed";
    collect(window, 0);
    ASSERT_TRUE(run_xdotool(window, "click 1 click 3"));
    std::vector<got_event> expected = {{0x2000, 1}, {0x2000, 0}, {0x2002, 1}, {0x2002, 0}};
    EXPECT_EQ(collect(window, expected.size()), expected);
}

TEST_P(GameWindow, EventTimesFollowTheClock)
{
    if (!xdotool_available())
        GTEST_SKIP() << "xdotool is not installed";
    collect(window, 0);
    int64_t s0;
    int us0;
    vren_time(&s0, &us0);
    ASSERT_TRUE(run_xdotool(window, "key a"));
    double end = vren_time_seconds() + 5.0;
    std::vector<int64_t> times;
    while (times.size() < 3 && vren_time_seconds() < end) {
        vren_code code;
        int pressed;
        int64_t s;
        int us;
        while (vren_next_event_timed(window, &code, &pressed, &s, &us))
            times.push_back(s * 1000000 + us);
        vren_sleep_pumping(window, 0, 5000);
    }
    ASSERT_EQ(times.size(), 3u);
    int64_t s1;
    int us1;
    vren_time(&s1, &us1);
    for (size_t i = 0; i < times.size(); i++) {
        EXPECT_GE(times[i], s0 * 1000000 + us0);
        EXPECT_LE(times[i], s1 * 1000000 + us1);
        if (i) {
            EXPECT_GE(times[i], times[i - 1]);
        }
    }
}

TEST_P(GameWindow, FullQueueKeepsKeyEventsWaiting)
{
    if (!xdotool_available())
        GTEST_SKIP() << "xdotool is not installed";
    collect(window, 0);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(vren_event_push_now(window, 0x2001, i & 1), 1);
    ASSERT_TRUE(run_xdotool(window, "key z"));
    vren_sleep_pumping(window, 0, 100000);
    vren_code code;
    int pressed;
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(vren_next_event(window, &code, &pressed), 1);
        ASSERT_EQ(code, 0x2001);
    }
    std::vector<got_event> expected = {{0x102c, 1}, {'z', 1}, {0x102c, 0}};
    EXPECT_EQ(collect(window, expected.size()), expected);
}

TEST_P(GameWindow, CloseRequestIsOnlyAnEvent)
{
    unsigned long id = x11_window_id(window);
    ASSERT_NE(id, 0ul);
    ASSERT_TRUE(x11_send_close(id));
    std::vector<got_event> expected = {{0xdead, 1}};
    EXPECT_EQ(collect(window, 1), expected);
    // The window stays until the program closes it.
    ASSERT_NE(vren_begin_frame(window), nullptr);
    EXPECT_EQ(vren_end_frame(window), 1);
}

TEST_P(GameWindow, CursorAxesOpenThroughTheirAliases)
{
    vren_axis *x = vren_axis_open(window, "cursor-x");
    vren_axis *y = vren_axis_open(window, "cursor-y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->index, 0);
    EXPECT_EQ(y->index, 1);
    EXPECT_EQ(vren_axis_open(window, "cursor.axis[2]"), nullptr);
    vren_axis_close(x);
    vren_axis_close(y);
}

TEST_P(GameWindow, LayoutNamesKeepTheDocumentedNames)
{
    struct {
        const char *name;
        vren_code code;
    } keys[] = {{"x", 0x102d}, {"m", 0x1032}, {"n", 0x1031}, {"left", 0x114b},
                {"right ctrl", 0x111d}, {"\\", 0x102b}, {"pause", 0x1045}, {".", 0x1034}};
    for (const auto &k : keys) {
        vren_code code = 0;
        EXPECT_EQ(vren_code_from_name(window, &code, k.name), 1) << k.name;
        EXPECT_EQ(code, k.code) << k.name;
    }
    EXPECT_STREQ(vren_code_to_name(window, 0x101e), "A");
    EXPECT_STREQ(vren_code_to_name(window, 0x1039), "Space");
    EXPECT_STREQ(vren_code_to_name(window, 0x111d), "Right Ctrl");
    EXPECT_STREQ(vren_code_to_name(window, 0x2000), "Mouse Left");
    vren_code code = 0;
    EXPECT_EQ(vren_code_from_name(window, &code, "cursor-left"), 1);
    EXPECT_EQ(code, 0x2000);
}

TEST_P(GameWindow, WindowedModeSwitchResizesTheFrame)
{
    ASSERT_EQ(vren_set_video_mode(window, 400, 300, 0), 1);
    double end = vren_time_seconds() + 5.0;
    int width = 0, height = 0;
    while (vren_time_seconds() < end) {
        collect(window, 0);
        vren_frame *frame = vren_begin_frame(window);
        if (frame) {
            width = frame->width;
            height = frame->height;
            vren_frame_unlock(window);
        }
        if (width == 400 && height == 300)
            break;
    }
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
}

INSTANTIATE_TEST_SUITE_P(Threading, GameWindow, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param ? std::string("Threaded") : std::string("GameThread");
                         });

TEST(WindowOpen, FailsCleanlyWithTheDummyDriver)
{
    // The dummy video driver has no OpenGL: the open must fail, not block.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    vren_window *window = vren_gl_window_open("Korvane test", 320, 240, 16, 0, 16, 0, 0);
    unsetenv("SDL_VIDEODRIVER");
    EXPECT_EQ(window, nullptr);
    if (window)
        vren_gl_window_close(window);
}

TEST(WindowOpen, FailsCleanlyWithoutADisplay)
{
    // SDL would fall back to a driver that shows nothing and takes no input.
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    std::string wayland = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    vren_window *window = vren_gl_window_open("Korvane test", 320, 240, 16, 0, 16, 0, 0);
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty())
        setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    EXPECT_EQ(window, nullptr);
    if (window)
        vren_gl_window_close(window);
}

TEST(WindowModes, FullScreenTakesTheSmallestModeThatFits)
{
    const vren_display_mode a[] = {{640, 480, 32}, {1024, 768, 32}, {800, 600, 32}, {0, 0, 0}};
    const vren_display_mode b[] = {{640, 480, 32}, {1280, 1024, 32}, {0, 0, 0}};
    const vren_display_mode c[] = {{640, 480, 32}, {0, 0, 0}};
    const vren_display_mode tie[] = {{900, 600, 16}, {800, 700, 32}, {0, 0, 0}};
    struct {
        const vren_display_mode *modes;
        int w, h, want_w, want_h;
    } cases[] = {
        {a, 800, 600, 800, 600},   {b, 800, 600, 1280, 1024}, {c, 800, 600, 1920, 1080},
        {a, 0, 0, 1920, 1080},     {nullptr, 800, 600, 1920, 1080},
        {tie, 800, 600, 900, 600}, {a, 700, 500, 800, 600},
    };
    for (const auto &k : cases) {
        int w = -1, h = -1;
        vren_display_mode_choose(k.modes, k.w, k.h, 1920, 1080, &w, &h);
        EXPECT_EQ(w, k.want_w) << k.w << "x" << k.h;
        EXPECT_EQ(h, k.want_h) << k.w << "x" << k.h;
    }
}
