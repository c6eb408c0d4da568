// tileinfo.cpp: reading a track's "tileinfo" file into the tile tables of the
// terrain record, and the transition codes that tell which tiles blend one
// ground into another.
//
// "tileinfo" is read line by line (at most 1023 characters per line):
//   <keyword> <argument to the end of the line>
// Statements build a working tile; "addtile" stores it as the next tile and
// resets the working tile to the defaults, so nothing carries over.
//   texture <data name>
//   friction <value> <key>                    up to 8 points, sorted by key
//   roll_resist <a> <b> <key>                 up to 8 points, sorted by key
//   roost key=value ...                       up to 4 roost types
//   erode_depth | erode_lower | erode_upper | erode_displacement |
//   erode_radius | erode_max_slope | erode_off_speed | erode_on_speed <value>
// Reading stops at the end of the file or when 256 tiles exist.
//
// Transition code: (A << 16) | (B << 8) | mask. A tile named
// "dirt-grass-0110.png" blends tile "dirt.png" (A) into "grass.png" (B) with
// the mask 0110; "dirt-alt2.png" is a variant of "dirt.png".
#include "world/tileinfo.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "assets/file.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/str.h"
#include "assets/texture.h"
#include "platform/maths.h"
#include "world/terrain.h"

// ---------------------------------------------------------------------------
// Numbers

// Reads a decimal number (optional sign, digits with one optional point,
// optional exponent) at *text; no "inf", "nan" or hexadecimal forms.
// Advances *text past it and returns 1, or returns 0 and leaves *text alone
// when there is no digit.
static int tileinfo_parse_number(const char **text, double *value, int scanf_exponent)
{
    const char *p = *text;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long double mantissa = 0;
    int exponent = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++)
        mantissa = mantissa * 10 + (*p - '0');
    if (*p == '.') {
        p++;
        for (; *p >= '0' && *p <= '9'; p++, digits++) {
            mantissa = mantissa * 10 + (*p - '0');
            exponent--;
        }
    }
    if (digits == 0)
        return 0;
    // "%f" takes an 'e' and whatever exponent digits follow it; a number
    // word takes the exponent only when it has digits.
    if ((*p == 'e' || *p == 'E') &&
        (scanf_exponent || (p[1] >= '0' && p[1] <= '9') ||
         ((p[1] == '+' || p[1] == '-') && p[2] >= '0' && p[2] <= '9'))) {
        p++;
        int exp_negative = 0;
        if (*p == '+' || *p == '-')
            exp_negative = *p++ == '-';
        int e = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if (e < 100000)
                e = e * 10 + (*p - '0');
        exponent += exp_negative ? -e : e;
    }
    long double power = 1, factor = 10;
    for (int e = exponent < 0 ? -exponent : exponent; e; e >>= 1, factor *= factor)
        if (e & 1)
            power *= factor;
    long double result = exponent < 0 ? mantissa / power : mantissa * power;
    *value = (double)(negative ? -result : result);
    *text = p;
    return 1;
}

// A float from a double, saturating to infinity instead of overflowing.
static float tileinfo_to_float(double v)
{
    if (v > FLT_MAX)
        return INFINITY;
    if (v < -FLT_MAX)
        return -INFINITY;
    return (float)v;
}

// The low byte of the value truncated to an integer.
static int tileinfo_low_byte(double v)
{
    if (!std::isfinite(v))
        return 0;
    return (int)std::fmod(std::trunc(v), 256.0) & 0xff;
}

// ---------------------------------------------------------------------------
// Bounds
//
// The physical values a track can mean. A number beyond them is refused
// like a malformed one, so that every force, speed and size computed from a
// tile stays a finite number (the tyre contact hands them to the physics).

// A friction coefficient of 100 is fifty times the grip of rubber on dry
// rock; beyond that the contact is as good as glued anyway.
static constexpr float tileinfo_friction_max = 100;
// Rolling resistance in lbf, about twice the weight of a bike with its
// rider: ground that holds a wheel harder than that holds it still.
static constexpr float tileinfo_roll_resist_max = 1000;
// Speeds (curve keys, roost speeds and slip thresholds, erosion speeds) in
// ft/s or rad/s: ten thousand is far beyond any bike, and its square stays
// finite.
static constexpr float tileinfo_speed_max = 1e4f;
// Roost particles per tick: the particle pool holds 2000 in all.
static constexpr float tileinfo_roost_count_max = 2000;
// Roost drag per second: at 128 a particle loses its whole speed in one
// tick; beyond it (or below 0) the speed would grow every tick.
static constexpr float tileinfo_roost_drag_max = 128;
// Lengths (particle sizes and growth, dig, erosion depth, displacement and
// radius) in feet, angles in radians and plain factors (velocity scale,
// slope): a thousand covers any track.
static constexpr float tileinfo_length_max = 1000;
// Erosion thresholds are forces in lbf, compared squared.
static constexpr float tileinfo_force_max = 1e6f;

// 1 when v lies within [low, high].
static int tileinfo_within(float v, float low, float high)
{
    return v >= low && v <= high;
}

int tileinfo_point_in_bounds(float friction, float roll_a, float roll_b)
{
    return tileinfo_within(friction, 0, tileinfo_friction_max) &&
           tileinfo_within(roll_a, 0, tileinfo_roll_resist_max) && tileinfo_within(roll_b, 0, tileinfo_roll_resist_max);
}

int tileinfo_scan_floats(const char *text, float *out, int count, const char **end)
{
    int n = 0;
    while (n < count) {
        while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' ||
               *text == '\v')
            text++;
        double v;
        if (!tileinfo_parse_number(&text, &v, 1))
            break;
        out[n++] = tileinfo_to_float(v);
    }
    if (end)
        *end = text;
    return n;
}

// ---------------------------------------------------------------------------
// Defaults and graphics

void tileinfo_default_roost(roost_type *roost)
{
    memset(roost, 0, sizeof *roost);
    roost->mode = 0;
    roost->texture = (int)texture_get("@roost.png");
    roost->count = 10;
    roost->dig = 1.0f;
    roost->slip_threshold = 4.0f;
    roost->slow_angle = (float)(M_PI / 2);
    roost->fast_angle = (float)(M_PI / 16);
    roost->slow_speed = 0;
    roost->fast_speed = 64;
    roost->size = 0.25f;
    roost->grow = 4.0f;
    roost->drag = 0.5f;
    roost->vscale = 1.0f;
    roost->randomize = 15.0f;
    roost->r = roost->g = roost->b = roost->a = 255;
    roost->fade_r = roost->fade_g = roost->fade_b = 0;
    roost->fade_a = -2;
}

static const float tileinfo_default_erosion[TILE_ERODE_PARAMS] = {1.0f, 50, 150, 2, 4, 0.25f, 10, 15};

void tileinfo_default_tile(terrain *t, int tile)
{
    for (int i = 0; i < TILE_POINTS; i++) {
        t->tile_friction[tile][i] = 1.0f;
        t->tile_friction_keys[tile][i] = i == 0 ? 1.0f : 0.0f;
        t->tile_roll_resist[tile][i][0] = 5.0f;
        t->tile_roll_resist[tile][i][1] = 15.0f;
        t->tile_roll_resist_keys[tile][i] = i == 0 ? 1.0f : 0.0f;
    }
    for (int k = 0; k < TILE_ROOST_TYPES; k++)
        tileinfo_default_roost(&t->tile_roost[tile][k]);
    memcpy(t->erode_params[tile], tileinfo_default_erosion, sizeof tileinfo_default_erosion);
    t->tile_texture_name[tile] = nullptr;
    t->tile_transition[tile] = (tile << 16) | (tile << 8);
}

int tileinfo_texture_exists(const char *name)
{
    // The ground loads the graphics themselves; here the name only has to
    // exist among the data files.
    file_stream *probe = file_open_data_name(name);
    if (!probe)
        return 0;
    file_close(probe);
    return 1;
}

// ---------------------------------------------------------------------------
// Transition codes

const char *tileinfo_stored_name(const char *texture_name)
{
    if (texture_name[0] == '@')
        texture_name++;
    const char *slash = strrchr(texture_name, '/');
    return slash ? slash : texture_name;
}

// The first tile whose stored name is the given part followed by '.' and
// anything (an extension), or -1.
static int tileinfo_find_base(const char *part, size_t length, const char *const *names, int count)
{
    for (int i = 0; i < count; i++)
        if (names[i] && strncmp(names[i], part, length) == 0 && names[i][length] == '.')
            return i;
    return -1;
}

int tileinfo_transition_code(const char *name, const char *const *names, int count)
{
    const char *dash = strchr(name, '-');
    if (!dash)
        return -1;
    int a = tileinfo_find_base(name, (size_t)(dash - name), names, count);
    if (a < 0)
        return -1;
    const char *rest = dash + 1;
    if (strncmp(rest, "alt", 3) == 0 && rest[3] >= '0' && rest[3] <= '9')
        return (a << 16) | (a << 8);
    const char *dash2 = strchr(rest, '-');
    int b = dash2 ? tileinfo_find_base(rest, (size_t)(dash2 - rest), names, count) : -1;
    if (b < 0)
        return (a << 16) | (int)(~0u << 8);
    int mask = 0;
    const char *bits = dash2 + 1;
    for (int k = 0; k < 4; k++) {
        if (bits[k] != '0' && bits[k] != '1') {
            mask = 0;
            break;
        }
        mask = mask * 2 + (bits[k] - '0');
    }
    return (a << 16) | (b << 8) | mask;
}

void tileinfo_compute_transitions(terrain *t)
{
    const char *names[TILE_MAX];
    for (int i = 0; i < t->tile_count; i++)
        names[i] = t->tile_texture_name[i] ? tileinfo_stored_name(t->tile_texture_name[i]) : nullptr;
    for (int i = 0; i < t->tile_count; i++) {
        int code = names[i] ? tileinfo_transition_code(names[i], names, t->tile_count) : -1;
        t->tile_transition[i] = code == -1 ? (i << 16) | (i << 8) : code;
    }
}

// ---------------------------------------------------------------------------
// The working tile

struct tileinfo_work {
    const char *texture_name;
    float friction[TILE_POINTS];
    float friction_keys[TILE_POINTS];
    int friction_given;
    float roll_resist[TILE_POINTS][2];
    float roll_resist_keys[TILE_POINTS];
    int roll_resist_given;
    roost_type roost[TILE_ROOST_TYPES];
    int roost_given;
    float erode[TILE_ERODE_PARAMS];
};

static void tileinfo_work_reset(tileinfo_work *w)
{
    memset(w, 0, sizeof *w);
    for (int i = 0; i < TILE_POINTS; i++) {
        w->friction[i] = 1.0f;
        w->friction_keys[i] = i == 0 ? 1.0f : 0.0f;
        w->roll_resist[i][0] = 5.0f;
        w->roll_resist[i][1] = 15.0f;
        w->roll_resist_keys[i] = i == 0 ? 1.0f : 0.0f;
    }
    for (int k = 0; k < TILE_ROOST_TYPES; k++)
        tileinfo_default_roost(&w->roost[k]);
    memcpy(w->erode, tileinfo_default_erosion, sizeof w->erode);
}

template <typename T> static void tileinfo_swap(T &a, T &b)
{
    T c = a;
    a = b;
    b = c;
}

// Stores the working tile as the next tile (the caller checks the count).
static void tileinfo_add_tile(terrain *t, tileinfo_work *w)
{
    for (int i = 0; i < w->friction_given; i++)
        for (int j = i + 1; j < w->friction_given; j++)
            if (w->friction_keys[i] > w->friction_keys[j]) {
                tileinfo_swap(w->friction_keys[i], w->friction_keys[j]);
                tileinfo_swap(w->friction[i], w->friction[j]);
            }
    for (int i = 0; i < w->roll_resist_given; i++)
        for (int j = i + 1; j < w->roll_resist_given; j++)
            if (w->roll_resist_keys[i] > w->roll_resist_keys[j]) {
                tileinfo_swap(w->roll_resist_keys[i], w->roll_resist_keys[j]);
                tileinfo_swap(w->roll_resist[i][0], w->roll_resist[j][0]);
                tileinfo_swap(w->roll_resist[i][1], w->roll_resist[j][1]);
            }
    int n = t->tile_count;
    t->tile_texture_name[n] = w->texture_name;
    memcpy(t->tile_friction[n], w->friction, sizeof w->friction);
    memcpy(t->tile_friction_keys[n], w->friction_keys, sizeof w->friction_keys);
    memcpy(t->tile_roll_resist[n], w->roll_resist, sizeof w->roll_resist);
    memcpy(t->tile_roll_resist_keys[n], w->roll_resist_keys, sizeof w->roll_resist_keys);
    memcpy(t->tile_roost[n], w->roost, sizeof w->roost);
    memcpy(t->erode_params[n], w->erode, sizeof w->erode);
    tileinfo_work_reset(w);
    t->tile_count = n + 1;
}

// ---------------------------------------------------------------------------
// Roost words

enum tileinfo_roost_field { ROOST_FLOAT, ROOST_COLOUR, ROOST_FADE, ROOST_SPLASH, ROOST_TEXTURE };

// Float fields take values within [low, high] (the other kinds have none).
struct tileinfo_roost_key {
    const char *key;
    tileinfo_roost_field kind;
    size_t offset;
    float low, high;
};

static const tileinfo_roost_key tileinfo_roost_keys[] = {
    {"count", ROOST_FLOAT, offsetof(roost_type, count), -tileinfo_roost_count_max, tileinfo_roost_count_max},
    {"dig", ROOST_FLOAT, offsetof(roost_type, dig), -tileinfo_length_max, tileinfo_length_max},
    {"slip_threshold", ROOST_FLOAT, offsetof(roost_type, slip_threshold), -tileinfo_speed_max, tileinfo_speed_max},
    {"slow_angle", ROOST_FLOAT, offsetof(roost_type, slow_angle), -tileinfo_length_max, tileinfo_length_max},
    {"fast_angle", ROOST_FLOAT, offsetof(roost_type, fast_angle), -tileinfo_length_max, tileinfo_length_max},
    {"slow_speed", ROOST_FLOAT, offsetof(roost_type, slow_speed), -tileinfo_speed_max, tileinfo_speed_max},
    {"fast_speed", ROOST_FLOAT, offsetof(roost_type, fast_speed), -tileinfo_speed_max, tileinfo_speed_max},
    {"size", ROOST_FLOAT, offsetof(roost_type, size), -tileinfo_length_max, tileinfo_length_max},
    {"grow", ROOST_FLOAT, offsetof(roost_type, grow), -tileinfo_length_max, tileinfo_length_max},
    {"drag", ROOST_FLOAT, offsetof(roost_type, drag), 0, tileinfo_roost_drag_max},
    {"vscale", ROOST_FLOAT, offsetof(roost_type, vscale), -tileinfo_length_max, tileinfo_length_max},
    {"randomize", ROOST_FLOAT, offsetof(roost_type, randomize), -tileinfo_speed_max, tileinfo_speed_max},
    {"r", ROOST_COLOUR, offsetof(roost_type, r), 0, 0},
    {"g", ROOST_COLOUR, offsetof(roost_type, g), 0, 0},
    {"b", ROOST_COLOUR, offsetof(roost_type, b), 0, 0},
    {"a", ROOST_COLOUR, offsetof(roost_type, a), 0, 0},
    {"fade_r", ROOST_FADE, offsetof(roost_type, fade_r), 0, 0},
    {"fade_g", ROOST_FADE, offsetof(roost_type, fade_g), 0, 0},
    {"fade_b", ROOST_FADE, offsetof(roost_type, fade_b), 0, 0},
    {"fade_a", ROOST_FADE, offsetof(roost_type, fade_a), 0, 0},
    {"splash", ROOST_SPLASH, 0, 0, 0},
    {"texture", ROOST_TEXTURE, 0, 0, 0},
};

static void tileinfo_warn(const char *format, const char *word)
{
    char text[1100];
    snprintf(text, sizeof text, format, word);
    msg_print(text);
}

// Applies one key=value word to a roost type.
static void tileinfo_roost_word(roost_type *roost, const char *word)
{
    const char *equals = strchr(word, '=');
    size_t key_length = equals ? (size_t)(equals - word) : strlen(word);
    const tileinfo_roost_key *entry = nullptr;
    if (equals)
        for (const tileinfo_roost_key &k : tileinfo_roost_keys)
            if (strlen(k.key) == key_length && strncmp(k.key, word, key_length) == 0)
                entry = &k;
    if (!entry) {
        tileinfo_warn("tileinfo warning: unknown roost parameter '%.40s'\n", word);
        return;
    }
    const char *value_text = equals + 1;
    if (entry->kind == ROOST_TEXTURE) {
        const char *name = path_data_name(value_text, 1);
        roost->texture = name ? (int)texture_get(name) : 0;
        return;
    }
    double value = 0;
    int ok = tileinfo_parse_number(&value_text, &value, 0);
    if (!ok) {
        value = 0;
        if (entry->kind != ROOST_SPLASH)
            tileinfo_warn("tileinfo warning: bad %s\n", entry->key);
    }
    unsigned char *field = (unsigned char *)roost + entry->offset;
    switch (entry->kind) {
    case ROOST_FLOAT: {
        float f = tileinfo_to_float(value);
        if (ok && !tileinfo_within(f, entry->low, entry->high)) {
            tileinfo_warn("tileinfo warning: bad %s\n", entry->key);
            break;  // refused: the field stays as it was
        }
        memcpy(field, &f, sizeof f);
        break;
    }
    case ROOST_COLOUR:
        *field = (unsigned char)tileinfo_low_byte(value);
        break;
    case ROOST_FADE:  // given per second, stored per tick
        *field = (unsigned char)tileinfo_low_byte((double)(tileinfo_to_float(value) * maths_tick_seconds_f));
        break;
    case ROOST_SPLASH:
        if (value != 0)
            roost->mode = 2;
        break;
    case ROOST_TEXTURE:
        break;
    }
}

static int tileinfo_is_roost_space(char c)
{
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\b';
}

// Splits the argument of "roost" into words (a double-quoted part is taken
// literally, quotes removed) and applies each.
static void tileinfo_roost_words(roost_type *roost, const char *argument)
{
    char word[1024];
    const char *p = argument;
    for (;;) {
        while (*p && tileinfo_is_roost_space(*p))
            p++;
        if (!*p)
            return;
        size_t n = 0;
        int quoted = 0;
        for (; *p && (quoted || !tileinfo_is_roost_space(*p)); p++) {
            if (*p == '"') {
                quoted = !quoted;
                continue;
            }
            if (n + 1 < sizeof word)
                word[n++] = *p;
        }
        word[n] = 0;
        tileinfo_roost_word(roost, word);
    }
}

// ---------------------------------------------------------------------------
// The file

// Each parameter takes values within [-limit, limit].
struct tileinfo_erode_key {
    const char *keyword;
    const char *warning;
    float limit;
};

static const tileinfo_erode_key tileinfo_erode_keys[TILE_ERODE_PARAMS] = {
    {"erode_depth", "tileinfo warning: bad erode_depth\n", tileinfo_length_max},
    {"erode_lower", "tileinfo warning: bad erode_lower\n", tileinfo_force_max},
    {"erode_upper", "tileinfo warning: bad erode_upper\n", tileinfo_force_max},
    {"erode_displacement", "tileinfo warning: bad erode_displacement\n", tileinfo_length_max},
    {"erode_radius", "tileinfo warning: bad erode_radius\n", tileinfo_length_max},
    {"erode_max_slope", "tileinfo warning: bad erode_max_slope\n", tileinfo_length_max},
    {"erode_off_speed", "tileinfo warning: bad erode_off_speed\n", tileinfo_speed_max},
    {"erode_on_speed", "tileinfo warning: bad erode_on_speed\n", tileinfo_speed_max},
};

static void tileinfo_statement(terrain *t, tileinfo_work *w, const char *keyword, const char *argument)
{
    if (strcmp(keyword, "addtile") == 0) {
        tileinfo_add_tile(t, w);
    } else if (strcmp(keyword, "texture") == 0) {
        // A data name; one that could leave the data folders leaves the
        // tile without a texture.
        w->texture_name = path_data_name(argument, 1);
        if (w->texture_name)
            tileinfo_texture_exists(w->texture_name);
    } else if (strcmp(keyword, "friction") == 0) {
        float v[2];
        if (tileinfo_scan_floats(argument, v, 2, nullptr) != 2 || !(v[0] <= tileinfo_friction_max) ||
            !(v[1] <= tileinfo_speed_max)) {
            msg_print("tileinfo warning: bad friction parameters\n");
        } else if (w->friction_given >= TILE_POINTS) {
            msg_print("tileinfo warning: too many friction points\n");
        } else {
            w->friction[w->friction_given] = v[0] < 0 ? 0 : v[0];
            w->friction_keys[w->friction_given] = v[1] < tileinfo_min_key ? tileinfo_min_key : v[1];
            w->friction_given++;
        }
    } else if (strcmp(keyword, "roll_resist") == 0) {
        float v[3];
        if (tileinfo_scan_floats(argument, v, 3, nullptr) != 3 || !(v[0] <= tileinfo_roll_resist_max) ||
            !(v[1] <= tileinfo_roll_resist_max) || !(v[2] <= tileinfo_speed_max)) {
            msg_print("tileinfo warning: bad roll_resist parameters\n");
        } else if (w->roll_resist_given >= TILE_POINTS) {
            msg_print("tileinfo warning: too many roll_resist points\n");
        } else {
            float a = v[0] < 0 ? 0 : v[0];
            float b = v[1] < a ? a : v[1];
            w->roll_resist[w->roll_resist_given][0] = a;
            w->roll_resist[w->roll_resist_given][1] = b;
            w->roll_resist_keys[w->roll_resist_given] = v[2] < tileinfo_min_key ? tileinfo_min_key : v[2];
            w->roll_resist_given++;
        }
    } else if (strcmp(keyword, "roost") == 0) {
        if (w->roost_given >= TILE_ROOST_TYPES) {
            msg_print("tileinfo warning: too many roost types\n");
        } else {
            roost_type *roost = &w->roost[w->roost_given++];
            roost->mode = 1;
            tileinfo_roost_words(roost, argument);
        }
    } else {
        for (int i = 0; i < TILE_ERODE_PARAMS; i++) {
            if (strcmp(keyword, tileinfo_erode_keys[i].keyword) != 0)
                continue;
            float v;
            float limit = tileinfo_erode_keys[i].limit;
            if (tileinfo_scan_floats(argument, &v, 1, nullptr) != 1 || !tileinfo_within(v, -limit, limit))
                msg_print(tileinfo_erode_keys[i].warning);
            else
                w->erode[i] = v;
            return;
        }
        tileinfo_warn("tileinfo warning: Unknown identifier '%.950s'\n", keyword);
    }
}

int tileinfo_read(terrain *t, file_stream *stream)
{
    tileinfo_work work;
    tileinfo_work_reset(&work);
    // Tiles the file does not define keep the defaults, so that no cell can
    // name a tile whose physics were never written.
    for (int i = 0; i < TILE_MAX; i++)
        tileinfo_default_tile(t, i);
    t->tile_count = 0;
    char line[1024];
    while (t->tile_count < TILE_MAX && file_gets(stream, line, sizeof line)) {
        char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        if (!*p)
            continue;
        char *keyword = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '\f' && *p != '\v')
            p++;
        if (*p) {
            *p++ = 0;
            while (*p == ' ' || *p == '\t')
                p++;
        }
        char *argument = p;
        argument[strcspn(argument, "\r\n")] = 0;
        tileinfo_statement(t, &work, keyword, argument);
    }
    tileinfo_compute_transitions(t);
    return 1;
}
