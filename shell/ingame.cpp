// ingame.cpp: the game's own keys while riding or watching, and screenshots.
//
// Owns the screenshot counter and the hooks through which Step runs the race
// step and Screenshot reads the frame buffer. Rewind and Skip seek a playing
// demo by one second either way.

#include "shell/ingame.h"

#include <GL/gl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/image.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "platform/log.h"
#include "platform/window.h"
#include "race/demo.h"
#include "race/net.h"
#include "race/race.h"
#include "race/standings.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/controls.h"
#include "shell/view.h"

int screenshot_counter;

// The frame buffer of the window's client area, bottom row first.
static int ingame_read_gl_frame(unsigned char **pixels, int *width, int *height)
{
    if (!app_window)
        return 0;
    int w = app_window->client_width.load(), h = app_window->client_height.load();
    if (w <= 0 || h <= 0)
        return 0;
    unsigned char *buffer = (unsigned char *)malloc((size_t)w * (size_t)h * 3);
    if (!buffer)
        return 0;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, buffer);
    *pixels = buffer;
    *width = w;
    *height = h;
    return 1;
}

void (*ingame_race_step)() = race_step;
int (*ingame_read_frame)(unsigned char **pixels, int *width, int *height) = ingame_read_gl_frame;

// ---------------------------------------------------------------------------
// Keys

static int ingame_matches(const input_binding *binding, vren_code code)
{
    return binding->key_code != 0 && binding->key_code == code;
}

// Seeking a playing demo by seconds.
static void ingame_demo_seek(int seconds)
{
    demo_seek_relative(seconds);
}

int ingame_key_event(vren_code code, int pressed, const char *connect_target, int editor_enabled)
{
    if (!pressed)
        return 0;
    if (ingame_matches(&input_binding_pause, code) && !connect_target) {
        app_paused = !app_paused;
        return 1;
    }
    if (ingame_matches(&input_binding_step, code) && app_paused) {
        if (ingame_race_step)
            ingame_race_step();
        return 1;
    }
    if (code == 9 && app_view != VIEW_TITLE) {
        view_tab(editor_enabled);
        return 1;
    }
    if (ingame_matches(&input_binding_rewind, code)) {
        ingame_demo_seek(-1);
        return 1;
    }
    if (ingame_matches(&input_binding_skip, code)) {
        ingame_demo_seek(1);
        return 1;
    }
    if (ingame_matches(&input_binding_previous_bike, code)) {
        ingame_cycle_bike(-1);
        return 1;
    }
    if (ingame_matches(&input_binding_next_bike, code)) {
        ingame_cycle_bike(1);
        return 1;
    }
    if (ingame_matches(&input_binding_screenshot, code) && app_view != VIEW_EDITOR) {
        screenshot_save();
        return 1;
    }
    return 0;
}

int ingame_cycle_bike(int direction)
{
    if (standings_count <= 0)
        return 0;
    // The camera may leave a rider it does not drive; its own rider only
    // online while warming up without a race slot, or with spying on.
    int local = app_camera_slot >= 0 && app_camera_slot < RACE_SLOTS &&
                race_slot_controller[app_camera_slot] == CONTROLLER_LOCAL;
    int warming_up = net_online() && net_race_slot == NET_NO_SLOT;
    if (local && !warming_up && !config_spy)
        return 0;
    int count = standings_count < STANDINGS_MAX ? standings_count : STANDINGS_MAX;
    int p = count;
    for (int i = 0; i < count; i++) {
        if (standings[i].slot == app_camera_slot) {
            p = i;
            break;
        }
    }
    int target = direction < 0 ? (p - 1 > 0 ? p - 1 : 0) : (p + 1 < count - 1 ? p + 1 : count - 1);
    int slot = standings[target].slot;
    if (slot < 0 || slot >= RACE_SLOTS || slot == app_camera_slot)
        return 0;
    app_camera_slot = slot;
    return 1;
}

// ---------------------------------------------------------------------------
// Screenshots

// The number of a data name "screenshot<digits>...", whatever follows the
// digits; -1 when it has none. Numbers too large to count on are ignored.
static long screenshot_name_number(const char *name)
{
    static const char prefix[] = "screenshot";
    if (strncmp(name, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char *p = name + sizeof prefix - 1;
    if (*p < '0' || *p > '9')
        return -1;
    long n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        if (n > INT_MAX / 2)
            return -1;
    }
    return n;
}

int screenshot_next_number()
{
    if (screenshot_counter > 0)
        return screenshot_counter++;
    long highest = 0;
    if (const char *const *names = file_table_names()) {
        for (int i = 0; names[i]; i++) {
            long n = screenshot_name_number(names[i]);
            if (n > highest)
                highest = n;
        }
    }
    int number = (int)highest + 1;
    screenshot_counter = number + 1;
    return number;
}

int screenshot_save_pixels(const unsigned char *pixels, int width, int height)
{
    int number = screenshot_next_number();
    char name[64];
    snprintf(name, sizeof name, "@screenshot%03d.png", number);
    if (!image_write_png_rgb(name, pixels, width, height))
        vren_log("Can't write '%s'\n", name + 1);
    char text[80];
    snprintf(text, sizeof text, "Saved \"%s\"", name + 1);
    msg_print(text);
    return number;
}

int screenshot_save()
{
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    if (!ingame_read_frame || !ingame_read_frame(&pixels, &width, &height))
        return 0;
    int number = screenshot_save_pixels(pixels, width, height);
    free(pixels);
    return number;
}
