// input.cpp: names of inputs, aliases, the layer's interned strings, the
// window's device list, axis handles and the cursor device.
//
// A key's code is 0x1000 + its set-1 scan code (0x100 added for extended
// keys). SDL reports USB usage codes; vren_sdl_scan below is the one table
// between the two. Names are looked up in this order, first exactly and then
// loosely (ignoring case, with '_' and blank space alike): the four special
// names, the 512 layout names of the scan codes, the built-in key table; then
// "0x<hex scan>"; then device buttons ("Dev.key[3]" or "Dev button 3").
#include "platform/input.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/array.h"
#include "platform/log.h"
#include "platform/window.h"

// ---------------------------------------------------------------------------
// Tables

struct input_special_name {
    const char *name;
    vren_code code;
};

// These codes lie outside the key range 0x1000..0x11ff, so lookups in both directions try this
// table before they treat a code as a scan code.
static const input_special_name vren_special_names[4] = {
    {"Close", VREN_CODE_CLOSE},
    {"Mouse Left", VREN_CODE_MOUSE_LEFT},
    {"Mouse Middle", VREN_CODE_MOUSE_MIDDLE},
    {"Mouse Right", VREN_CODE_MOUSE_RIGHT},
};

// The order matters when a code is turned into a name, because the first entry with the scan wins:
// 0x39 is reported as "Space", while " " is accepted only as input. Keys without an entry, such as
// 0x38, are written in the hex form unless the layout names them.
const vren_key_entry vren_key_table[VREN_KEY_TABLE_COUNT] = {
    {"Esc", 0x01},          {"0", 0x0b},           {"1", 0x02},
    {"2", 0x03},            {"3", 0x04},           {"4", 0x05},
    {"5", 0x06},            {"6", 0x07},           {"7", 0x08},
    {"8", 0x09},            {"9", 0x0a},           {"A", 0x1e},
    {"B", 0x30},            {"C", 0x2e},           {"D", 0x20},
    {"E", 0x12},            {"F", 0x21},           {"G", 0x22},
    {"H", 0x23},            {"I", 0x17},           {"J", 0x24},
    {"K", 0x25},            {"L", 0x26},           {"M", 0x32},
    {"N", 0x31},            {"O", 0x18},           {"P", 0x19},
    {"Q", 0x10},            {"R", 0x13},           {"S", 0x1f},
    {"T", 0x14},            {"U", 0x16},           {"V", 0x2f},
    {"W", 0x11},            {"X", 0x2d},           {"Y", 0x15},
    {"Z", 0x2c},            {"-", 0x0c},           {"=", 0x0d},
    {"[", 0x1a},            {"]", 0x1b},           {";", 0x27},
    {"'", 0x28},            {"`", 0x29},           {"\\", 0x2b},
    {",", 0x33},            {".", 0x34},           {"/", 0x35},
    {"Backspace", 0x0e},    {"Tab", 0x0f},         {"Enter", 0x1c},
    {"Left Ctrl", 0x1d},    {"Left Shift", 0x2a},  {"Right Shift", 0x36},
    {"Space", 0x39},        {" ", 0x39},           {"Caps Lock", 0x3a},
    {"Right Ctrl", 0x11d},  {"Insert", 0x152},     {"Delete", 0x153},
    {"Home", 0x147},        {"End", 0x14f},        {"Page Up", 0x149},
    {"Page Down", 0x151},   {"Up", 0x148},         {"Down", 0x150},
    {"Left", 0x14b},        {"Right", 0x14d},      {"F1", 0x3b},
    {"F2", 0x3c},           {"F3", 0x3d},          {"F4", 0x3e},
    {"F5", 0x3f},           {"F6", 0x40},          {"F7", 0x41},
    {"F8", 0x42},           {"F9", 0x43},          {"F10", 0x44},
    {"F11", 0x57},          {"F12", 0x58},         {"Pause", 0x45},
    {"Num Lock", 0x145},    {"Keypad /", 0x135},   {"Keypad *", 0x37},
    {"Keypad -", 0x4a},     {"Keypad 7", 0x47},    {"Keypad 8", 0x48},
    {"Keypad 9", 0x49},     {"Keypad +", 0x4e},    {"Keypad 4", 0x4b},
    {"Keypad 5", 0x4c},     {"Keypad 6", 0x4d},    {"Keypad 1", 0x4f},
    {"Keypad 2", 0x50},     {"Keypad 3", 0x51},    {"Keypad Enter", 0x11c},
    {"Keypad 0", 0x52},     {"Keypad .", 0x53},
};

// SDL scancode -> set-1 scan code.
struct input_scan_pair {
    // An SDL_Scancode value, which is a key's physical place and does not change with the layout.
    int sdl;
    int scan;
};

// Two SDL codes may share a scan code: BACKSLASH and NONUSHASH both give 0x2b. The reverse lookup
// takes the first pair, so BACKSLASH has to stay ahead of NONUSHASH.
static const input_scan_pair vren_sdl_scan[] = {
    {SDL_SCANCODE_A, 0x1e}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_C, 0x2e},
    {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_S, 0x1f}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_V, 0x2f}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_X, 0x2d},
    {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_Z, 0x2c},
    {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09}, {SDL_SCANCODE_9, 0x0a},
    {SDL_SCANCODE_0, 0x0b},
    {SDL_SCANCODE_RETURN, 0x1c}, {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_BACKSPACE, 0x0e},
    {SDL_SCANCODE_TAB, 0x0f}, {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_MINUS, 0x0c},
    {SDL_SCANCODE_EQUALS, 0x0d}, {SDL_SCANCODE_LEFTBRACKET, 0x1a},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1b}, {SDL_SCANCODE_BACKSLASH, 0x2b},
    {SDL_SCANCODE_NONUSHASH, 0x2b}, {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_CAPSLOCK, 0x3a},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F1, 0x3b}, {SDL_SCANCODE_F2, 0x3c}, {SDL_SCANCODE_F3, 0x3d},
    {SDL_SCANCODE_F4, 0x3e}, {SDL_SCANCODE_F5, 0x3f}, {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_PRINTSCREEN, 0x137}, {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_PAUSE, 0x45}, {SDL_SCANCODE_INSERT, 0x152}, {SDL_SCANCODE_HOME, 0x147},
    {SDL_SCANCODE_PAGEUP, 0x149}, {SDL_SCANCODE_DELETE, 0x153}, {SDL_SCANCODE_END, 0x14f},
    {SDL_SCANCODE_PAGEDOWN, 0x151}, {SDL_SCANCODE_RIGHT, 0x14d}, {SDL_SCANCODE_LEFT, 0x14b},
    {SDL_SCANCODE_DOWN, 0x150}, {SDL_SCANCODE_UP, 0x148},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x145}, {SDL_SCANCODE_KP_DIVIDE, 0x135},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_KP_MINUS, 0x4a},
    {SDL_SCANCODE_KP_PLUS, 0x4e}, {SDL_SCANCODE_KP_ENTER, 0x11c},
    {SDL_SCANCODE_KP_1, 0x4f}, {SDL_SCANCODE_KP_2, 0x50}, {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_4, 0x4b}, {SDL_SCANCODE_KP_5, 0x4c}, {SDL_SCANCODE_KP_6, 0x4d},
    {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_LCTRL, 0x1d}, {SDL_SCANCODE_LSHIFT, 0x2a}, {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_LGUI, 0x15b}, {SDL_SCANCODE_RCTRL, 0x11d}, {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_RALT, 0x138}, {SDL_SCANCODE_RGUI, 0x15c}, {SDL_SCANCODE_APPLICATION, 0x15d},
};

// A return of 0 means the key is unknown; no pair in the table has scan code 0, so the result is
// unambiguous.
int vren_scan_from_sdl(int sdl_scancode)
{
    for (const input_scan_pair &pair : vren_sdl_scan)
        if (pair.sdl == sdl_scancode)
            return pair.scan;
    return 0;
}

// The inverse of vren_scan_from_sdl, by linear search. Its 0 for an unmapped scan equals
// SDL_SCANCODE_UNKNOWN.
int vren_sdl_from_scan(int scan)
{
    for (const input_scan_pair &pair : vren_sdl_scan)
        if (pair.scan == scan)
            return pair.sdl;
    return 0;
}

// ---------------------------------------------------------------------------
// Interned strings and aliases (both live for the whole run)

struct input_intern_node {
    input_intern_node *next;
    // First byte of the string. The node is allocated longer than its type and the text runs on
    // past the end; this one byte accounts for the terminator.
    char text[1];
};

// Node, name and target share one allocation, with both strings placed right behind the node.
struct input_alias_node {
    input_alias_node *next;
    char *name;
    char *target;
};

// Guards both lists. It is not recursive, so code that holds it must not call vren_intern,
// vren_alias_add or vren_alias_lookup; the log calls in vren_alias_add run while it is held.
static std::mutex input_names_lock;
static input_intern_node *vren_intern_head; // sorted by byte order
static input_alias_node *vren_alias_head;   // newest first

// Equal texts give the same pointer, which stays valid for the rest of the run, so callers may
// keep it without copying. Null means that memory ran out.
const char *vren_intern(const char *text)
{
    std::lock_guard<std::mutex> hold(input_names_lock);
    // The walk keeps the address of the pointer leading to the current node, so inserting at the
    // head, in the middle and at the end is the same two assignments.
    input_intern_node **link = &vren_intern_head;
    while (*link) {
        int order = strcmp((*link)->text, text);
        if (order == 0)
            return (*link)->text;
        // The list is sorted, so the first greater text proves the string absent and marks its
        // place. With "a" and "c" stored, "b" stops at "c" while link is the next field of "a".
        if (order > 0)
            break;
        link = &(*link)->next;
    }
    size_t length = strlen(text);
    input_intern_node *node = (input_intern_node *)malloc(sizeof(input_intern_node) + length);
    if (!node)
        return nullptr;
    memcpy(node->text, text, length + 1);
    node->next = *link;
    *link = node;
    return node->text;
}

// The first alias for a name stays in force. A later one returns 0, even if its target is the
// same, and so does a failed allocation.
int vren_alias_add(const char *name, const char *target)
{
    std::lock_guard<std::mutex> hold(input_names_lock);
    for (input_alias_node *a = vren_alias_head; a; a = a->next) {
        if (strcmp(a->name, name) == 0) {
            vren_log("Second alias for '%s' ('%s') ignored\n", name, target);
            return 0;
        }
    }
    size_t name_length = strlen(name) + 1;
    size_t target_length = strlen(target) + 1;
    input_alias_node *node = (input_alias_node *)malloc(sizeof(input_alias_node) + name_length + target_length);
    if (!node) {
        vren_log("Can't alias %s to %s -- out of memory\n", name, target);
        return 0;
    }
    // The lengths include the terminators. For the name "ab", name_length is 3, so the target
    // starts three bytes after the name.
    node->name = (char *)(node + 1);
    node->target = node->name + name_length;
    memcpy(node->name, name, name_length);
    memcpy(node->target, target, target_length);
    node->next = vren_alias_head;
    vren_alias_head = node;
    return 1;
}

// Follows one step only: a target that is itself an alias is not looked up again. A name without
// an alias comes back as the caller's own pointer, so the result may live no longer than the
// argument.
const char *vren_alias_lookup(const char *name)
{
    std::lock_guard<std::mutex> hold(input_names_lock);
    for (input_alias_node *a = vren_alias_head; a; a = a->next)
        if (strcmp(a->name, name) == 0)
            return a->target;
    return name;
}

// Takes an unsigned char because isspace is undefined for negative values other than EOF. The
// terminator maps to 0, which the comparison relies on to find the end.
static int input_loose_char(unsigned char c)
{
    if (c == '_' || isspace(c))
        return ' ';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 'a';
    return c;
}

// Has strcmp's signature and result convention, so either function can serve as an input_compare.
// Blanks are matched one for one and not collapsed: "page_up" equals "Page Up", but two blanks do
// not equal one.
int vren_name_cmp_loose(const char *a, const char *b)
{
    const unsigned char *p = (const unsigned char *)a;
    const unsigned char *q = (const unsigned char *)b;
    for (;;) {
        int x = input_loose_char(*p);
        int y = input_loose_char(*q);
        // When x equals y and is 0, both strings ended together and the difference is 0; if only
        // one has ended, x != y already stops the loop before it reads past the terminator.
        if (x != y || x == 0)
            return x - y;
        p++;
        q++;
    }
}

// ---------------------------------------------------------------------------
// Key names from the layout

static const char *vren_key_names[512];
// Set at the end of a build, and tested by vren_key_name to build the table on first use.
static int vren_key_names_ready;

// Each call rereads the layout and refills every slot. Names handed out earlier stay valid after a
// rebuild, because they are interned.
void vren_key_names_init()
{
    for (int scan = 0; scan < 512; scan++) {
        const char *name = "";
        int sdl = vren_sdl_from_scan(scan);
        if (sdl) {
            // The keycode depends on the active layout. Escape, Tab and Enter lie below the space
            // character, and F1 or the arrows carry SDLK_SCANCODE_MASK, so the test below leaves
            // them empty, whereas 'a' passes and is named "A".
            SDL_Keycode key = SDL_GetKeyFromScancode((SDL_Scancode)sdl);
            // Printable keys take the layout's character; the others stay
            // empty and are named by the key table.
            if (key > ' ' && key != SDLK_DELETE && !(key & SDLK_SCANCODE_MASK)) {
                // SDL promises the returned name only until the next SDL_GetKeyName call, so it
                // has to be copied before the loop goes on.
                const char *text = vren_intern(SDL_GetKeyName(key));
                if (text)
                    name = text;
            }
        }
        vren_key_names[scan] = name;
    }
    vren_key_names_ready = 1;
}

// An unnamed or out-of-range scan gives an empty string, not null, so callers may test the first
// character directly.
const char *vren_key_name(int scan)
{
    if (!vren_key_names_ready)
        vren_key_names_init();
    if (scan < 0 || scan >= 512)
        return "";
    return vren_key_names[scan];
}

// ---------------------------------------------------------------------------
// Names to codes

typedef int (*input_compare)(const char *a, const char *b);

// One pass over the three name sources with the given comparison. The layout goes before the
// built-in table: on a German layout scan 0x15 is named "Z", so "Z" gives 0x1015 and not the
// table's 0x2c. *code is left alone when nothing matches.
static int input_key_lookup(vren_code *code, const char *name, input_compare compare)
{
    for (const input_special_name &special : vren_special_names) {
        if (compare(special.name, name) == 0) {
            *code = special.code;
            return 1;
        }
    }
    for (int scan = 0; scan < 512; scan++) {
        const char *key = vren_key_name(scan);
        // Without the test for an empty name, an empty argument would match the first unnamed
        // scan.
        if (key[0] && compare(key, name) == 0) {
            *code = VREN_CODE_KEY + scan;
            return 1;
        }
    }
    for (const vren_key_entry &entry : vren_key_table) {
        if (compare(entry.name, name) == 0) {
            *code = VREN_CODE_KEY + entry.scan;
            return 1;
        }
    }
    return 0;
}

// The exact pass covers all the sources before the loose one starts, so an exact match in a late
// table beats a loose match in an early one. "up" has no exact match and then finds "Up", 0x1148.
int vren_key_code_from_name(vren_code *code, const char *name)
{
    if (!name || !name[0])
        return 0;
    if (input_key_lookup(code, name, strcmp) || input_key_lookup(code, name, vren_name_cmp_loose))
        return 1;
    unsigned int scan;
    // %n is stored only if the scan gets that far and is not counted in sscanf's result. Together
    // with the test for the terminator it demands that the whole text was used: "0x1e" gives
    // 0x101e, while "0x1e?" and "0x200" are refused.
    int used = -1;
    if (sscanf(name, "0x%x%n", &scan, &used) == 1 && used >= 0 && name[used] == 0 && scan < 512) {
        *code = VREN_CODE_KEY + (int)scan;
        return 1;
    }
    return 0;
}

// Device names are compared exactly, case included. Devices are added at the head, so the newest
// of two with the same name is found.
static vren_device *input_device_find(vren_device *devices, const char *name)
{
    for (vren_device *d = devices; d; d = d->next)
        if (d->name && strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}

// Reads "Dev.<word>[n]" or "Dev <word> n" (the whole text); 1 with the
// device name and the number.
static int input_parse_device_item(const char *text, const char *word, char *device, int *number)
{
    // The word becomes part of a scanf format, so it must not contain a percent sign. The caller's
    // device buffer needs 64 bytes: up to 63 characters and the terminator.
    char pattern[64];
    int used = -1;
    // For "key" this builds "%63[^.].key[%d]%n". The name runs up to the first dot and may hold
    // blanks, so "My Pad.key[3]" gives "My Pad" and 3.
    snprintf(pattern, sizeof pattern, "%%63[^.].%s[%%d]%%n", word);
    if (sscanf(text, pattern, device, number, &used) == 2 && used >= 0 && text[used] == 0)
        return 1;
    // The first attempt may have set this before it failed on trailing text.
    used = -1;
    // Here %63s stops at blank space, so this form takes only device names of one word.
    snprintf(pattern, sizeof pattern, "%%63s %s %%d%%n", word);
    if (sscanf(text, pattern, device, number, &used) == 2 && used >= 0 && text[used] == 0)
        return 1;
    return 0;
}

// The alias is resolved first, so it can also redirect the name of a real key. Resolving a device
// button has a side effect: it asks the device to enable its buttons, which is what makes
// vren_devices_poll poll it.
int vren_code_from_device_name(vren_device *devices, vren_code *code, const char *name)
{
    if (!name)
        return 0;
    name = vren_alias_lookup(name);
    if (vren_key_code_from_name(code, name))
        return 1;
    char device_name[64];
    int button;
    if (!input_parse_device_item(name, "key", device_name, &button)
        && !input_parse_device_item(name, "button", device_name, &button))
        return 0;
    if (button < 0 || button > 255)
        return 0;
    vren_device *device = input_device_find(devices, device_name);
    if (!device || button >= device->button_count)
        return 0;
    // A device without the callback, or whose callback returns 0, still yields a code; only the
    // polling flag is not set here.
    if (device->enable_buttons && device->enable_buttons(device))
        device->buttons_enabled = 1;
    *code = device->id + button;
    return 1;
}

// With a null window the device list is empty: key names, aliases to keys and the hex form still
// work, and device buttons fail.
int vren_code_from_name(vren_window *window, vren_code *code, const char *name)
{
    return vren_code_from_device_name(vren_device_list(window), code, name);
}

// ---------------------------------------------------------------------------
// Codes to names

const char *vren_button_name(vren_device *device, int button)
{
    // At most 1000 name characters, 8 for " button " and 11 for the number fit with the
    // terminator. The buffer is on the stack, so the result has to be interned.
    char text[1100];
    snprintf(text, sizeof text, "%.1000s button %d", device->name ? device->name : "", button);
    return vren_intern(text);
}

const char *vren_code_to_device_name(vren_device *devices, vren_code code)
{
    for (const input_special_name &special : vren_special_names)
        if (special.code == code)
            return special.name;
    if (code < VREN_CODE_KEY || code > VREN_CODE_KEY + 0x1ff) {
        // Splits a button code into device and button: 0x50003 gives id 0x50000 and button 3. A
        // zero upper half, as in a typed character, belongs to no device and has no name.
        int id = code & (int)0xffff0000;
        if (id == 0)
            return nullptr;
        for (vren_device *d = devices; d; d = d->next)
            if (d->id == id)
                return vren_button_name(d, code & 0xffff);
        return nullptr;
    }
    // Tries the layout's name, then the table's, then hex; vren_key_code_from_name reads this hex
    // form back.
    int scan = code - VREN_CODE_KEY;
    const char *name = vren_key_name(scan);
    if (name[0])
        return name;
    for (const vren_key_entry &entry : vren_key_table)
        if (entry.scan == scan)
            return entry.name;
    char text[16];
    snprintf(text, sizeof text, "0x%x", scan);
    return vren_intern(text);
}

const char *vren_code_to_name(vren_window *window, vren_code code)
{
    return vren_code_to_device_name(vren_device_list(window), code);
}

// ---------------------------------------------------------------------------
// Device list

void vren_device_add(vren_window *window, vren_device *device)
{
    // The device is filled in before the store that publishes it, so a reader walking from the
    // head finds its link in place. The load and the store are separate steps, so only one thread
    // may add at a time.
    device->window = window;
    device->next = window->devices.load();
    window->devices.store(device);
}

vren_device *vren_device_list(vren_window *window)
{
    return window ? window->devices.load() : nullptr;
}

// Two characters at a time: the first of each pair into a 16-bit sum, the
// second into an 8-bit sum.
int vren_device_name_hash(const char *name)
{
    // For "cursor" the 16-bit sum is 99 + 114 + 111 = 324 and the 8-bit sum is 117 + 115 + 114 =
    // 346, kept as 90. The result is 324 + 256 * 90 = 23364, or 0x5b44.
    uint16_t sum16 = 0;
    uint8_t sum8 = 0;
    for (const char *p = name; *p; p += 2) {
        // The cast makes bytes above 127 count as negative on every platform, whatever the sign of
        // plain char, so a name hashes the same everywhere.
        sum16 = (uint16_t)(sum16 + (signed char)p[0]);
        // With an odd length, stepping on by two would jump over the terminator.
        if (!p[1])
            break;
        sum8 = (uint8_t)(sum8 + (signed char)p[1]);
    }
    // Fifteen bits remain, so vren_device_id can shift the value by 16 and stay positive.
    return (sum16 + 256 * sum8) & 0x7fff;
}

static int input_device_id_taken(vren_window *window, int id)
{
    for (vren_device *d = vren_device_list(window); d; d = d->next)
        if (d->id == id)
            return 1;
    return 0;
}

// The hash gives a starting id, and taken ids are passed over in steps of 0x10000. An id can
// therefore depend on which devices were added before, and it is not reserved until its device is
// in the list. Returns 0 if no free id turns up.
int vren_device_id(vren_window *window, const char *name)
{
    int id = vren_device_name_hash(name) << 16;
    for (int tries = 0; tries < 0xffff; tries++) {
        // Id 0 is refused because its button codes would fall among the typed characters.
        if (id != 0 && !input_device_id_taken(window, id))
            return id;
        id += 0x10000;
        if (id > 0x7fff0000 || id < 0x10000)
            id = 0x10000;
    }
    return 0;
}

// The devices' own polling. Only devices with bound buttons push events;
// the joystick drivers hook in through their poll callbacks.
void vren_devices_poll(vren_device *devices)
{
    for (vren_device *d = devices; d; d = d->next)
        if (d->buttons_enabled && d->poll)
            d->poll(d);
}

void vren_devices_close_all(vren_window *window)
{
    // Empties the window's list in one atomic step, so later lookups find no devices. Axis handles
    // keep plain device pointers and must not be used after this call.
    vren_device *d = window->devices.exchange(nullptr);
    while (d) {
        // Read first, because destroy may free the device.
        vren_device *next = d->next;
        if (d->open_count > 0) {
            // However many axes hold the device open, it is closed once.
            d->open_count = 0;
            if (d->close)
                d->close(d);
        }
        if (d->destroy)
            d->destroy(d);
        d = next;
    }
}

// ---------------------------------------------------------------------------
// Axes

vren_axis *vren_axis_open_on(vren_device *devices, const char *name)
{
    // Traced for "cursor-x": the alias gives "cursor.axis[0]", which parses to device "cursor" and
    // index 0. Every failure returns null and leaves the open count unchanged.
    if (!name)
        return nullptr;
    name = vren_alias_lookup(name);
    char device_name[64];
    int index;
    if (!input_parse_device_item(name, "axis", device_name, &index) || index < 0)
        return nullptr;
    vren_device *device = input_device_find(devices, device_name);
    if (!device || index >= device->axis_count)
        return nullptr;
    vren_axis *axis = (vren_axis *)malloc(sizeof(vren_axis));
    if (!axis)
        return nullptr;
    // The count is shared by all axes of the device, and only the first one calls open. The handle
    // is allocated beforehand, so running out of memory never leaves an opened device to undo.
    if (device->open_count == 0) {
        if (device->open && !device->open(device)) {
            free(axis);
            return nullptr;
        }
        device->open_count = 1;
    } else {
        device->open_count++;
    }
    axis->device = device;
    axis->index = index;
    return axis;
}

vren_axis *vren_axis_open(vren_window *window, const char *name)
{
    return vren_axis_open_on(vren_device_list(window), name);
}

// Releases one hold on the device; the last one closes it. The handle is freed in any case, and
// null is accepted.
void vren_axis_close(vren_axis *axis)
{
    if (!axis)
        return;
    vren_device *device = axis->device;
    if (device->open_count > 0 && --device->open_count == 0 && device->close)
        device->close(device);
    free(axis);
}

// A null handle or a device without read_axis reads as 0, which a caller can't tell from a real
// reading of 0.
int vren_axis_read(vren_axis *axis)
{
    if (!axis || !axis->device->read_axis)
        return 0;
    return axis->device->read_axis(axis->device, axis->index);
}

// The list ends with a null pointer and is never null itself. It points into the window's growable
// array, so fetch it again after a name is added.
const char *const *vren_axis_names(vren_window *window)
{
    static const char *const none[1] = {nullptr};
    if (!window || window->axis_names.count == 0)
        return none;
    return (const char *const *)window->axis_names.data;
}

// The array is either empty or holds the names plus one closing null. Returns 1 also for a name
// already listed, and 0 only when memory runs out.
int vren_axis_name_add(vren_window *window, const char *name)
{
    growable_array *names = &window->axis_names;
    const char **list = (const char **)names->data;
    int listed = names->count > 0 ? names->count - 1 : 0;
    for (int i = 0; i < listed; i++)
        if (strcmp(list[i], name) == 0)
            return 1;
    const char *stored = vren_intern(name);
    if (!stored)
        return 0;
    const char *end = nullptr;
    if (names->count == 0) {
        // First name: the name, then the terminating null.
        if (!vren_vec_append(names, &stored))
            return 0;
        if (!vren_vec_append(names, &end)) {
            // Takes the lone name back out, since readers would run past a list without its
            // closing null.
            names->count = 0;
            return 0;
        }
        return 1;
    }
    // The new null goes in first and the old one is then overwritten, so a failed append leaves
    // the list intact. Adding "b" to {"a", null} gives {"a", null, null}, then "b" goes to index 3
    // - 2 = 1.
    if (!vren_vec_append(names, &end))
        return 0;
    // The append may have moved the storage, so the pointer taken at the top can't be used here.
    list = (const char **)names->data;
    list[names->count - 2] = stored;
    return 1;
}

// ---------------------------------------------------------------------------
// The cursor device

static int input_cursor_ok(vren_device *)
{
    // Serves as both open and enable_buttons, as the cursor needs no preparation.
    return 1;
}

static void input_cursor_nothing(vren_device *) {}

// The cursor position in the window's client pixels: x for axis 0, y for
// any other axis. While the pointer is over the window SDL's mouse state
// follows it. Before the window has seen the pointer that state is still
// 0, 0 (and jumps when the window is entered), so then, as outside the
// window, the place is the pointer's on the screen less the window's origin.
static int input_cursor_read_axis(vren_device *device, int axis)
{
    int x = 0, y = 0;
    SDL_Window *sdl = vren_window_sdl(device->window);
    if (sdl && SDL_GetMouseFocus() == sdl) {
        SDL_GetMouseState(&x, &y);
    } else {
        // Without an SDL window the origin stays 0, 0 and the result is the screen position.
        // Otherwise it may be negative or beyond the window's size: a pointer at 150 with the
        // window at 200 gives -50.
        int left = 0, top = 0;
        SDL_GetGlobalMouseState(&x, &y);
        if (sdl)
            SDL_GetWindowPosition(sdl, &left, &top);
        x -= left;
        y -= top;
    }
    return axis == 0 ? x : y;
}

static void input_cursor_destroy(vren_device *device)
{
    // The name lies in the same block as the device, so this one call frees both.
    free(device);
}

int vren_cursor_device_add(vren_window *window)
{
    static const char name[] = "cursor";
    // The zeroed block leaves the open count and the buttons-enabled flag at 0; sizeof name
    // includes the terminator.
    vren_device *device = (vren_device *)calloc(1, sizeof(vren_device) + sizeof name);
    if (!device)
        return 0;
    device->name = (char *)(device + 1);
    memcpy(device->name, name, sizeof name);
    device->id = vren_device_id(window, name);
    device->axis_count = 2;
    device->button_count = 0;
    device->enable_buttons = input_cursor_ok;
    device->open = input_cursor_ok;
    device->close = input_cursor_nothing;
    device->read_axis = input_cursor_read_axis;
    device->poll = input_cursor_nothing;
    device->destroy = input_cursor_destroy;
    // Comes after all the fields are set, because from here on lookups can find the device.
    vren_device_add(window, device);
    // Aliases belong to the whole program, not to a window. Without this flag the cursor device of
    // a second window would add them again and log that they were ignored.
    static int aliases_added;
    if (!aliases_added) {
        aliases_added = 1;
        vren_alias_add("cursor-x", "cursor.axis[0]");
        vren_alias_add("cursor-y", "cursor.axis[1]");
    }
    return 1;
}
