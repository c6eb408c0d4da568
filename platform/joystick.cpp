// joystick.cpp: joysticks, game controllers and the relative mouse as input
// devices, over SDL's joystick and game-controller subsystems.
//
// A device SDL knows as a game controller is opened as one: six axes in
// SDL's order (left x, left y, right x, right y, left trigger, right
// trigger; the triggers rest at 0) and its buttons. Any other joystick is
// opened raw, with at most 100 axes and 500 buttons. Axis values are kept in
// -0x7fff..0x7fff. The relative device "Mouse" (option "dinputsticksonly"
// off) sums the pointer's motion per axis until a read takes it.
//
// Each record is one allocation:
//   vren_device | joystick_driver | int axes[axis count] |
//   unsigned char buttons[button count] | name
// Records live from window open to window close: bindings hold their
// handles and codes, so an unplugged device is only detached (its SDL
// handles closed, its state zeroed) and a device coming back with the same
// identity and name takes its record again.
//
// Threads: with a message thread the SDL events are translated and
// committed there while the game thread reads axes and binds buttons; the
// driver state is guarded by joystick_lock. Records are created only on the
// game thread (at window open and in vren_joystick_update), so the window's
// device list and axis names change only there.
#include "platform/joystick.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/input.h"
#include "platform/log.h"
#include "platform/window.h"

enum { JOYSTICK_RAW, JOYSTICK_CONTROLLER, JOYSTICK_MOUSE };
enum { JOYSTICK_AXES_MAX = 100, JOYSTICK_BUTTONS_MAX = 500, JOYSTICK_AXIS_LIMIT = 0x7fff };

struct joystick_driver {
    int kind;
    SDL_Joystick *joystick;          // null while unplugged
    SDL_GameController *controller;  // game controllers only
    SDL_JoystickID instance;         // -1 while unplugged
    SDL_JoystickGUID guid;
    char base[VREN_DEVICE_NAME_MAX + 1];  // the name before any "#n"
    int bound;                       // a button was bound: its events are queued
    int *axes;
    unsigned char *buttons;
};

static std::mutex joystick_lock;
static std::atomic<int> joystick_plugged;  // SDL reported a new device
void (*vren_device_added_hook)(vren_window *window);

static void joystick_destroy(vren_device *device);

static joystick_driver *joystick_of(vren_device *device)
{
    return device && device->destroy == joystick_destroy ? (joystick_driver *)device->driver : nullptr;
}

// ---------------------------------------------------------------------------
// Names

int vren_joystick_device_name(const char *sdl_name, int (*taken)(void *context, const char *name),
                              void *context, char *out)
{
    char base[VREN_DEVICE_NAME_MAX + 1];
    int length = 0;
    for (const char *p = sdl_name ? sdl_name : ""; *p && length < VREN_DEVICE_NAME_MAX; p++)
        if (*p != ' ' && *p != '.')
            base[length++] = *p;
    base[length] = 0;
    if (!taken(context, base)) {
        memcpy(out, base, (size_t)length + 1);
        return 1;
    }
    for (int n = 2; n < 10000; n++) {
        char suffix[16];
        int suffix_length = snprintf(suffix, sizeof suffix, "#%d", n);
        int keep = length + suffix_length > VREN_DEVICE_NAME_MAX ? VREN_DEVICE_NAME_MAX - suffix_length : length;
        snprintf(out, VREN_DEVICE_NAME_MAX + 1, "%.*s%s", keep, base, suffix);
        if (!taken(context, out))
            return 1;
    }
    return 0;
}

static int joystick_name_taken(void *context, const char *name)
{
    for (vren_device *d = vren_device_list((vren_window *)context); d; d = d->next)
        if (d->name && strcmp(d->name, name) == 0)
            return 1;
    return 0;
}

static void joystick_strip(const char *sdl_name, char *out)
{
    int length = 0;
    for (const char *p = sdl_name ? sdl_name : ""; *p && length < VREN_DEVICE_NAME_MAX; p++)
        if (*p != ' ' && *p != '.')
            out[length++] = *p;
    out[length] = 0;
}

// ---------------------------------------------------------------------------
// The device callbacks

static int joystick_enable_buttons(vren_device *device)
{
    std::lock_guard<std::mutex> hold(joystick_lock);
    joystick_of(device)->bound = 1;
    return 1;
}

static int joystick_open(vren_device *)
{
    return 1;
}

static void joystick_nothing(vren_device *) {}

// The value of an axis; 0 while unplugged. A relative axis gives the motion
// since its last read.
static int joystick_read_axis(vren_device *device, int axis)
{
    std::lock_guard<std::mutex> hold(joystick_lock);
    joystick_driver *driver = joystick_of(device);
    if (axis < 0 || axis >= device->axis_count)
        return 0;
    int value = driver->axes[axis];
    if (driver->kind == JOYSTICK_MOUSE)
        driver->axes[axis] = 0;
    return value;
}

// Closes the SDL handles (joystick_lock held or no other thread).
static void joystick_close_handles(joystick_driver *driver)
{
    if (driver->controller)
        SDL_GameControllerClose(driver->controller);
    else if (driver->joystick)
        SDL_JoystickClose(driver->joystick);
    driver->controller = nullptr;
    driver->joystick = nullptr;
    driver->instance = -1;
}

static void joystick_destroy(vren_device *device)
{
    joystick_driver *driver = (joystick_driver *)device->driver;
    vren_log("Killing %s\n", device->name);
    {
        std::lock_guard<std::mutex> hold(joystick_lock);
        joystick_close_handles(driver);
    }
    free(device);
}

// ---------------------------------------------------------------------------
// Records

static int joystick_clamp(int value)
{
    return value < -JOYSTICK_AXIS_LIMIT ? -JOYSTICK_AXIS_LIMIT
           : value > JOYSTICK_AXIS_LIMIT ? JOYSTICK_AXIS_LIMIT
                                         : value;
}

static vren_device *joystick_record_new(vren_window *window, const char *name, int kind, int axes,
                                        int buttons)
{
    size_t name_size = strlen(name) + 1;
    size_t size = sizeof(vren_device) + sizeof(joystick_driver) + (size_t)axes * sizeof(int)
                  + (size_t)buttons + name_size;
    vren_device *device = (vren_device *)calloc(1, size);
    if (!device) {
        vren_log("Out of memory\n");
        return nullptr;
    }
    joystick_driver *driver = (joystick_driver *)(device + 1);
    driver->kind = kind;
    driver->instance = -1;
    driver->axes = (int *)(driver + 1);
    driver->buttons = (unsigned char *)(driver->axes + axes);
    device->name = (char *)(driver->buttons + buttons);
    memcpy(device->name, name, name_size);
    device->driver = driver;
    device->id = vren_device_id(window, name);
    device->axis_count = axes;
    device->button_count = buttons;
    device->enable_buttons = joystick_enable_buttons;
    device->open = joystick_open;
    device->close = joystick_nothing;
    device->read_axis = joystick_read_axis;
    device->poll = joystick_nothing;
    device->destroy = joystick_destroy;
    return device;
}

// Takes the current state of the open device (the state starts zeroed; a
// value SDL cannot give keeps the one held).
static void joystick_seed(vren_device *device, joystick_driver *driver)
{
    for (int i = 0; i < device->axis_count; i++) {
        if (driver->controller)
            driver->axes[i] = joystick_clamp(SDL_GameControllerGetAxis(driver->controller, (SDL_GameControllerAxis)i));
        else if (driver->joystick)
            driver->axes[i] = joystick_clamp(SDL_JoystickGetAxis(driver->joystick, i));
    }
    for (int i = 0; i < device->button_count; i++) {
        if (driver->controller)
            driver->buttons[i] = SDL_GameControllerGetButton(driver->controller, (SDL_GameControllerButton)i) ? 1 : 0;
        else if (driver->joystick)
            driver->buttons[i] = SDL_JoystickGetButton(driver->joystick, i) ? 1 : 0;
    }
}

// An unplugged record of the same kind, identity and name, or null.
static vren_device *joystick_find_returning(vren_window *window, int kind, SDL_JoystickGUID guid,
                                            const char *base)
{
    for (vren_device *d = vren_device_list(window); d; d = d->next) {
        joystick_driver *driver = joystick_of(d);
        if (driver && driver->kind == kind && driver->instance < 0 && !driver->joystick
            && memcmp(&driver->guid, &guid, sizeof guid) == 0 && strcmp(driver->base, base) == 0)
            return d;
    }
    return nullptr;
}

static vren_device *joystick_find_instance(vren_window *window, SDL_JoystickID instance)
{
    if (instance < 0)
        return nullptr;
    for (vren_device *d = vren_device_list(window); d; d = d->next) {
        joystick_driver *driver = joystick_of(d);
        if (driver && driver->kind != JOYSTICK_MOUSE && driver->instance == instance)
            return d;
    }
    return nullptr;
}

static vren_device *joystick_find_mouse(vren_window *window)
{
    for (vren_device *d = vren_device_list(window); d; d = d->next) {
        joystick_driver *driver = joystick_of(d);
        if (driver && driver->kind == JOYSTICK_MOUSE)
            return d;
    }
    return nullptr;
}

// Opens the joystick of a device index and sets up its record (a new one,
// or the record of the same device unplugged earlier). 1 when a new record
// was added.
static int joystick_add(vren_window *window, int index)
{
    const char *sdl_name = SDL_JoystickNameForIndex(index);
    if (!sdl_name)
        sdl_name = "Joystick";
    int kind = SDL_IsGameController(index) ? JOYSTICK_CONTROLLER : JOYSTICK_RAW;
    vren_log("%s (%s)\n", sdl_name, kind == JOYSTICK_CONTROLLER ? "game controller" : "joystick");
    SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(index);
    char base[VREN_DEVICE_NAME_MAX + 1];
    joystick_strip(sdl_name, base);

    SDL_GameController *controller = nullptr;
    SDL_Joystick *joystick = nullptr;
    if (kind == JOYSTICK_CONTROLLER) {
        controller = SDL_GameControllerOpen(index);
        joystick = controller ? SDL_GameControllerGetJoystick(controller) : nullptr;
    } else {
        joystick = SDL_JoystickOpen(index);
    }
    if (!joystick) {
        vren_log("Can't create \"%s\"\n", sdl_name);
        if (controller)
            SDL_GameControllerClose(controller);
        return 0;
    }
    SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);

    std::unique_lock<std::mutex> hold(joystick_lock);
    vren_device *returning = joystick_find_returning(window, kind, guid, base);
    if (returning) {
        joystick_driver *driver = joystick_of(returning);
        driver->joystick = joystick;
        driver->controller = controller;
        driver->instance = instance;
        joystick_seed(returning, driver);
        vren_log("%s is back\n", returning->name);
        return 0;
    }
    hold.unlock();

    int axes, buttons;
    if (kind == JOYSTICK_CONTROLLER) {
        axes = SDL_CONTROLLER_AXIS_MAX;
        buttons = SDL_CONTROLLER_BUTTON_MAX;
    } else {
        axes = SDL_JoystickNumAxes(joystick);
        buttons = SDL_JoystickNumButtons(joystick);
        if (axes < 0 || buttons < 0) {
            vren_log("Can't get device caps\n");
            SDL_JoystickClose(joystick);
            return 0;
        }
        if (axes > JOYSTICK_AXES_MAX) {
            vren_log("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s\"\n",
                     "Axis 100");
            axes = JOYSTICK_AXES_MAX;
        }
        if (buttons > JOYSTICK_BUTTONS_MAX) {
            vren_log("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s\"\n",
                     "Button 500");
            buttons = JOYSTICK_BUTTONS_MAX;
        }
    }
    if (axes == 0 && buttons == 0) {
        vren_log("Ignoring Dunsel device\n");
        if (controller)
            SDL_GameControllerClose(controller);
        else
            SDL_JoystickClose(joystick);
        return 0;
    }
    vren_log("%d axes, %d keys\n", axes, buttons);

    char name[VREN_DEVICE_NAME_MAX + 1];
    vren_device *device = nullptr;
    if (vren_joystick_device_name(sdl_name, joystick_name_taken, window, name))
        device = joystick_record_new(window, name, kind, axes, buttons);
    if (!device || device->id == 0) {
        free(device);
        if (controller)
            SDL_GameControllerClose(controller);
        else
            SDL_JoystickClose(joystick);
        return 0;
    }
    joystick_driver *driver = joystick_of(device);
    driver->joystick = joystick;
    driver->controller = controller;
    driver->instance = instance;
    driver->guid = guid;
    memcpy(driver->base, base, sizeof base);
    joystick_seed(device, driver);
    for (int i = 0; i < axes; i++) {
        char axis_name[256];
        snprintf(axis_name, sizeof axis_name, "%.200s axis %d", device->name, i);
        vren_log("Adding axis \"%s\"\n", axis_name);
        vren_axis_name_add(window, axis_name);
    }
    hold.lock();
    vren_device_add(window, device);
    return 1;
}

static void joystick_mouse_add(vren_window *window)
{
    char name[VREN_DEVICE_NAME_MAX + 1];
    if (!vren_joystick_device_name("Mouse", joystick_name_taken, window, name))
        return;
    vren_device *device = joystick_record_new(window, name, JOYSTICK_MOUSE, 2, 3);
    if (!device)
        return;
    if (device->id == 0) {
        free(device);
        return;
    }
    vren_log("%s (%s)\n", "Mouse", "relative");
    vren_log("%d axes, %d keys\n", 2, 3);
    std::lock_guard<std::mutex> hold(joystick_lock);
    vren_device_add(window, device);
}

// ---------------------------------------------------------------------------
// Set-up and the game thread's look for new devices

int vren_joystick_start(vren_window *window)
{
    if (!vren_option_bool("dinput", 1)) {
        vren_log("DirectInput disabled\n");
        return 0;
    }
    // Like a background cooperative level: input arrives without focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        vren_log("Can't open the joystick subsystem: %s\n", SDL_GetError());
        return 0;
    }
    window->joystick_ready = 1;
    return 1;
}

int vren_dinput_init(vren_window *window)
{
    if (!window->joystick_ready)
        return 0;
    int sticks_only = vren_option_bool("dinputsticksonly", 1);
    vren_log("DirectInput roll call...\n");
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++)
        joystick_add(window, i);
    if (!sticks_only)
        joystick_mouse_add(window);
    vren_log("End of DirectInput roll call\n");

    static const char *const aliases[][2] = {
        {"mouse-x", "Mouse.axis[0]"},        {"mouse-y", "Mouse.axis[1]"},
        {"mouse-left", "Mouse.key[0]"},      {"mouse-right", "Mouse.key[1]"},
        {"mouse-middle", "Mouse.key[2]"},    {"joystick-a-x", "Joystick1.axis[0]"},
        {"joystick-a-y", "Joystick1.axis[1]"}, {"joystick-a-1", "Joystick1.key[0]"},
        {"joystick-a-2", "Joystick1.key[1]"}, {"joystick-b-x", "Joystick2.axis[0]"},
        {"joystick-b-y", "Joystick2.axis[1]"}, {"joystick-b-1", "Joystick2.key[0]"},
        {"joystick-b-2", "Joystick2.key[1]"},
    };
    static int aliases_added;
    if (!aliases_added) {
        aliases_added = 1;
        for (const auto &alias : aliases)
            vren_alias_add(alias[0], alias[1]);
    }
    return 1;
}

void vren_joystick_update(vren_window *window)
{
    if (!window || !window->joystick_ready || !joystick_plugged.exchange(0))
        return;
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) {
        SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
        int known;
        {
            std::lock_guard<std::mutex> hold(joystick_lock);
            known = joystick_find_instance(window, instance) != nullptr;
        }
        if (!known && joystick_add(window, i) && vren_device_added_hook)
            vren_device_added_hook(window);
    }
}

void vren_joystick_shutdown(vren_window *window)
{
    if (!window->joystick_ready)
        return;
    window->joystick_ready = 0;
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

// ---------------------------------------------------------------------------
// Events

// The device and button of a button event, or null.
static vren_device *joystick_button_of(vren_window *window, const SDL_Event &event, int *button,
                                       int *pressed)
{
    vren_device *device = nullptr;
    int kind = -1;
    switch (event.type) {
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        device = joystick_find_instance(window, event.jbutton.which);
        kind = JOYSTICK_RAW;
        *button = event.jbutton.button;
        *pressed = event.jbutton.state == SDL_PRESSED;
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        device = joystick_find_instance(window, event.cbutton.which);
        kind = JOYSTICK_CONTROLLER;
        *button = event.cbutton.button;
        *pressed = event.cbutton.state == SDL_PRESSED;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (event.button.which == SDL_TOUCH_MOUSEID)
            return nullptr;
        device = joystick_find_mouse(window);
        kind = JOYSTICK_MOUSE;
        // Mouse.key[0] left, [1] right, [2] middle.
        *button = event.button.button == SDL_BUTTON_LEFT    ? 0
                  : event.button.button == SDL_BUTTON_RIGHT  ? 1
                  : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                             : -1;
        *pressed = event.button.state == SDL_PRESSED;
        break;
    default:
        return nullptr;
    }
    // A game controller also sends raw joystick events: only its own count.
    if (!device || joystick_of(device)->kind != kind || *button < 0 || *button >= device->button_count)
        return nullptr;
    return device;
}

int vren_joystick_translate(vren_window *window, const SDL_Event &event, vren_joystick_event *out,
                            int max)
{
    if (!window || !window->joystick_ready)
        return 0;
    std::lock_guard<std::mutex> hold(joystick_lock);
    int n = 0;
    if (event.type == SDL_JOYDEVICEREMOVED) {
        // Unplugged: every held button of a bound device is let go.
        vren_device *device = joystick_find_instance(window, event.jdevice.which);
        joystick_driver *driver = joystick_of(device);
        if (driver && driver->bound)
            for (int i = 0; i < device->button_count && n < max; i++)
                if (driver->buttons[i])
                    out[n++] = {device->id + i, 0};
        return n;
    }
    int button, pressed;
    vren_device *device = joystick_button_of(window, event, &button, &pressed);
    joystick_driver *driver = joystick_of(device);
    if (driver && driver->bound && driver->buttons[button] != pressed && n < max)
        out[n++] = {device->id + button, pressed};
    return n;
}

void vren_joystick_commit(vren_window *window, const SDL_Event &event)
{
    if (!window || !window->joystick_ready)
        return;
    std::lock_guard<std::mutex> hold(joystick_lock);
    switch (event.type) {
    case SDL_JOYAXISMOTION: {
        vren_device *device = joystick_find_instance(window, event.jaxis.which);
        joystick_driver *driver = joystick_of(device);
        if (driver && driver->kind == JOYSTICK_RAW && event.jaxis.axis < device->axis_count)
            driver->axes[event.jaxis.axis] = joystick_clamp(event.jaxis.value);
        return;
    }
    case SDL_CONTROLLERAXISMOTION: {
        vren_device *device = joystick_find_instance(window, event.caxis.which);
        joystick_driver *driver = joystick_of(device);
        if (driver && driver->kind == JOYSTICK_CONTROLLER && event.caxis.axis < device->axis_count)
            driver->axes[event.caxis.axis] = joystick_clamp(event.caxis.value);
        return;
    }
    case SDL_MOUSEMOTION: {
        joystick_driver *driver = joystick_of(joystick_find_mouse(window));
        if (driver && event.motion.which != SDL_TOUCH_MOUSEID) {
            driver->axes[0] += event.motion.xrel;
            driver->axes[1] += event.motion.yrel;
        }
        return;
    }
    case SDL_JOYDEVICEADDED:
        joystick_plugged = 1;
        return;
    case SDL_JOYDEVICEREMOVED: {
        vren_device *device = joystick_find_instance(window, event.jdevice.which);
        joystick_driver *driver = joystick_of(device);
        if (!driver)
            return;
        vren_log("%s unplugged\n", device->name);
        joystick_close_handles(driver);
        memset(driver->axes, 0, sizeof(int) * (size_t)device->axis_count);
        memset(driver->buttons, 0, (size_t)device->button_count);
        return;
    }
    default:
        break;
    }
    int button, pressed;
    vren_device *device = joystick_button_of(window, event, &button, &pressed);
    if (joystick_driver *driver = joystick_of(device))
        driver->buttons[button] = (unsigned char)pressed;
}
