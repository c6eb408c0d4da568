// race.cpp: the rider slots, the race globals, the computer-rider roster and
// the start of a race.
//
// race_start tears the previous race down, (re)loads the track when it
// changed, shuffles the roster, creates one bike per occupied slot of the
// lineup, drops each bike onto its starting-gate slot and resets the clock,
// the lap limits and the starting gate. The roster shuffle and the gate-drop
// tick come from MT19937 seeded with the tick count of the race that is
// ending, so two restarts after races of the same length give the same field.
//
// Every rider of a race gets a distinct race number: results and series
// credit riders by number. A number asked for that an earlier rider already
// carries is replaced by the roster row's own number, else by the lowest
// free roster number.
#include "race/race.h"
#include "assets/present.h"
#include "race/standings.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/model.h"
#include "assets/msg.h"
#include "assets/rng.h"
#include "assets/texture.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/autopilot.h"
#include "race/demo.h"
#include "race/lines.h"
#include "race/net.h"
#include "race/progress.h"
#include "race/series.h"
#include "world/bike.h"
#include "world/collide.h"
#include "world/gate.h"
#include "world/roost.h"
#include "world/setup.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/world.h"

bike *race_slot_bike[RACE_SLOTS];
int race_slot_controller[RACE_SLOTS];

int &race_tick = world_tick;
int &race_gate_drop_tick = world_gate_drop_tick;
int app_camera_slot;
int race_flagger_delay = 640;
int race_duration;
int race_laps;
int race_half_lap = RACE_NOT_FIXED, race_finish_lap = RACE_NOT_FIXED;
int race_time_trial;
int race_best_lap_ticks, race_last_lap_ticks;
float race_start_position[3];
int race_false_start_hold;
int race_results_final;

float startgate_fall_angle[160];

int race_practice;
int race_force_reload;
float race_freecam_pos[3];

int race_roster_order[RACE_ROSTER_SIZE];

// The racing-line skill of the library loaded for this race.
static int race_lines_skill;

// Numbers "20" to "99" in row order; the graphics spread over the three
// riding gears and helmets, two bike and two wheel graphics.
const race_roster_row race_roster[RACE_ROSTER_SIZE] = {
    {"20", "quillan", "kx125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"21", "quillan", "kx125", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"22", "quillan", "kx125", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"23", "quillan", "kx125", "@rider_body-alt1.png", "@rider_head-alt2.png", "@kx125-alt1.png", nullptr},
    {"24", "quillan", "kx125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"25", "quillan", "yz125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"26", "quillan", "yz125", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"27", "quillan", "yz125", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"28", "quillan", "yz125", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"29", "quillan", "yz125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"30", "quillan", "cr125", "@rider_body-alt2.png", "@rider_head-alt1.png", "@cr125-alt1.png", nullptr},
    {"31", "quillan", "cr125", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"32", "quillan", "cr125", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"33", "quillan", "cr125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"34", "quillan", "cr125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"35", "quillan", "rm125", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"36", "quillan", "rm125", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"37", "quillan", "rm125", "@rider_body-alt3.png", "@rider_head-alt3.png", "@rm125-alt1.png", nullptr},
    {"38", "quillan", "rm125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"39", "quillan", "rm125", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"40", "dorrow", "crf250", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"41", "dorrow", "crf250", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"42", "dorrow", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"43", "dorrow", "crf250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"44", "dorrow", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", "@crf250-alt1.png", nullptr},
    {"45", "dorrow", "kx250f", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"46", "dorrow", "kx250f", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"47", "dorrow", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"48", "dorrow", "kx250f", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"49", "dorrow", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"50", "dorrow", "rmz250", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"51", "dorrow", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@rmz250-alt1.png", nullptr},
    {"52", "dorrow", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"53", "dorrow", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"54", "dorrow", "yz250f", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"55", "dorrow", "yz250f", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"56", "dorrow", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"57", "dorrow", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"58", "dorrow", "yz250f", "@rider_body-alt3.png", "@rider_head-alt1.png", "@yz250f-alt1.png", nullptr},
    {"59", "dorrow", "yz250f_se(2006)", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"60", "quillan", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"61", "quillan", "crf250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"62", "quillan", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"63", "quillan", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"64", "quillan", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"65", "quillan", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@kx250f-alt1.png", nullptr},
    {"66", "quillan", "kx250f", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"67", "quillan", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"68", "quillan", "kx250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"69", "quillan", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"70", "quillan", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"71", "quillan", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"72", "quillan", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", "@rmz250-alt1.png", nullptr},
    {"73", "quillan", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"74", "quillan", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"75", "quillan", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"76", "quillan", "yz250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"77", "quillan", "yz250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"78", "quillan", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"79", "quillan", "yz250f_se(2006)", "@rider_body-alt3.png", "@rider_head-alt2.png", "@yz250f_se(2006)-alt1.png", nullptr},
    {"80", "bensel", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"81", "bensel", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", "@crf250-alt2.png", "@wheels-alt1.png"},
    {"82", "bensel", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", "@crf250-alt1.png", "@wheels-alt2.png"},
    {"83", "bensel", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"84", "bensel", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"85", "bensel", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", "@kx250f-alt2.png", "@wheels-alt1.png"},
    {"86", "bensel", "kx250f", "@rider_body-alt1.png", "@rider_head-alt2.png", "@kx250f-alt1.png", "@wheels-alt2.png"},
    {"87", "bensel", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"88", "bensel", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"89", "bensel", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@kx250f-alt2.png", "@wheels-alt1.png"},
    {"90", "bensel", "yz250f", "@rider_body-alt2.png", "@rider_head-alt3.png", "@yz250f-alt1.png", "@wheels-alt2.png"},
    {"91", "bensel", "yz250f", "@rider_body-alt3.png", "@rider_head-alt3.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"92", "bensel", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"93", "bensel", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", "@yz250f-alt2.png", "@wheels-alt1.png"},
    {"94", "bensel", "yz250f", "@rider_body-alt3.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt2.png"},
    {"95", "bensel", "rmz250", "@rider_body-alt1.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"96", "bensel", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"97", "bensel", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt1.png"},
    {"98", "bensel", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", "@rmz250-alt1.png", "@wheels-alt2.png"},
    {"99", "bensel", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
};

static const char *const race_bike_aliases[4][2] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

const char *race_bike_alias(const char *name)
{
    if (!name)
        return name;
    for (const auto &alias : race_bike_aliases)
        if (strcmp(name, alias[0]) == 0)
            return alias[1];
    return name;
}

// A loading step: the shell draws the loading picture with the text (and
// logs it); without a shell the text is only logged.
static void race_loading_step(const char *text)
{
    if (present.loading)
        present.loading(text);
    else
        vren_log("%s\n", text);
}

// ---------------------------------------------------------------------------
// Slots


void race_free_bikes()
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        if (present.slot_sound)
            present.slot_sound(s, nullptr);
        if (race_slot_bike[s])
            bike_destroy(race_slot_bike[s]);
        race_slot_bike[s] = nullptr;
    }
}

void race_free_slot(int s)
{
    if (present.slot_sound)
        present.slot_sound(s, nullptr);
    if (race_slot_bike[s])
        bike_destroy(race_slot_bike[s]);
    race_slot_bike[s] = nullptr;
    race_slot_controller[s] = CONTROLLER_FRAMES;
}

void race_slot_start_point(int m, float *x, float *z, float *a)
{
    int s = m;
    int c = startgate_count;
    if (c > 0) {
        int g = s % c, row = s / c;
        *a = startgate_angle[g];
        float back = 10.0f * ((float)row + 0.0625f);
        *x = startgate_pos[g][0] + back * sinf(*a);
        *z = startgate_pos[g][2] + back * cosf(*a);
        return;
    }
    float S = track_terrain ? track_terrain->extent : 0;
    *x = S / 2 + 5.0f * (float)s;
    *z = S / 2;
    *a = 0;
}

// The terrain sample under (x, z), both indices clamped to the grid.
static float race_ground_sample(float x, float z)
{
    const terrain *t = track_terrain;
    if (!t || !t->heights || t->spacing <= 0)
        return 0;
    return terrain_sample(t, (int)(x / t->spacing), (int)(z / t->spacing));
}

// Every body of the bike turned about the vertical axis by a, then moved.
static void race_place_bike(bike *b, float a, float x, float y, float z)
{
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 1, 0, a);
    for (dBodyID body : b->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dVector3 q;
        dMultiply0_331(q, r, p);
        dBodySetPosition(body, q[0] + x, q[1] + y, q[2] + z);
        dMatrix3 turned;
        dMultiply0_333(turned, r, dBodyGetRotation(body));
        dBodySetRotation(body, turned);
    }
}

// A race's gate ticks and a computer rider's path (the points behind him
// and the lines ahead) get room for 512 entries when the bike is first
// dropped, so that the ticks of a race under way never grow them.
static void race_reserve_storage(bike *b)
{
    growable_array *arrays[] = {&b->progress.gate_ticks, &b->autopilot.path};
    for (growable_array *array : arrays) {
        int count = array->count;
        while (array->capacity < 512 && vren_vec_append(array, nullptr)) {
        }
        array->count = count;
    }
}

void race_drop_bike(bike *b, float x, float z, float a)
{
    assert(b);
    race_reserve_storage(b);
    float y = race_ground_sample(x, z);
    // The terrain spans a few thousand feet at most: 16384 steps of a
    // quarter foot clear any of it, so a broken bike cannot hang the start.
    for (int tries = 0; tries < 16384; tries++) {
        bike_reset(b);
        race_place_bike(b, a, x, y, z);
        y += 0.25f;
        if (!track_terrain || !track_terrain->heights || !bike_collide_terrain(b))
            break;
    }
}

static void race_set_bodies_enabled(bike *b, int enabled)
{
    for (dBodyID body : b->bodies) {
        if (enabled)
            dBodyEnable(body);
        else
            dBodyDisable(body);
    }
}

// ---------------------------------------------------------------------------
// Race numbers

struct race_numbers {
    std::vector<std::string> used;
    std::string reserved; // the local player's number, kept free for him
    int taken(const std::string &n, int owner) const
    {
        if (!owner && !reserved.empty() && n == reserved)
            return 1;
        for (const std::string &u : used)
            if (u == n)
                return 1;
        return 0;
    }
    // The wanted number when it is free, else the alternative, else the
    // lowest free roster number, else the lowest free number from 100 on.
    // owner: the claim of the local player, who may take the reserved number.
    std::string claim(const std::string &wanted, const char *alternative, int owner)
    {
        // Compared as the bike will keep it (its plate holds 7 characters).
        const size_t keep = sizeof(bike::number) - 1;
        std::string n = wanted.substr(0, keep);
        if (taken(n, owner) && alternative)
            n = std::string(alternative).substr(0, keep);
        for (int i = 0; taken(n, owner) && i < RACE_ROSTER_SIZE; i++)
            n = race_roster[i].number;
        for (int i = 100; taken(n, owner); i++)
            n = std::to_string(i);
        used.push_back(n);
        return n;
    }
};

// The "Number" setting of the local player.
static const char *race_player_number()
{
    return setup_number.buffer && setup_number.buffer[0] ? setup_number.buffer : "1";
}

// Moves the first roster row, from the back down to r + 1, that matches into
// position r.
template <typename match_fn>
static void race_roster_pull(int r, match_fn match)
{
    for (int p = RACE_ROSTER_SIZE - 1; p > r; p--) {
        if (match(race_roster[race_roster_order[p]])) {
            int t = race_roster_order[r];
            race_roster_order[r] = race_roster_order[p];
            race_roster_order[p] = t;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Race start

static void race_shuffle_roster()
{
    for (int i = 0; i < RACE_ROSTER_SIZE; i++)
        race_roster_order[i] = i;
    rng_seed((uint32_t)race_tick);
    for (int i = RACE_ROSTER_SIZE - 1; i >= 1; i--) {
        int j = (int)((rng_next() >> 16) % (uint32_t)i);
        int t = race_roster_order[i];
        race_roster_order[i] = race_roster_order[j];
        race_roster_order[j] = t;
    }
}

void race_unload_track()
{
    // The racing-line library goes first: it is sized by the gates.
    lines_free();
    track_unload();
    // No track stands now: the next race start loads one, the same too.
    track_set_dir(nullptr);
}

// Loads the track when it is not the one loaded; 1 when a track stands.
// Online a loaded track whose ground or objects were changed since the load
// (the editor, ruts) is loaded again: the race is ridden on the track's
// files, the ones the digest covers and the server compares.
static int race_prepare_track(const char *name, int online)
{
    int edited = online && track_terrain && track_terrain->modified;
    int reload = !track_dir || !name || strcmp(name, track_dir) != 0 || race_force_reload || edited;
    if (!reload)
        return 1;
    race_force_reload = 0;
    race_unload_track();
    texture_generation++;
    model_generation++;
    texture_memory_used = 0;
    track_set_dir(name);
    if (!name || !track_load()) {
        vren_log("Can't load the track '%s'\n", name ? name : "(none)");
        track_set_dir(nullptr);
        return 0;
    }
    // The racing-line library: one section per switch point of either lap,
    // every slot at its initial values, the load counter at 0.
    if (gate_first_lap_sections > 0 && gate_lap_sections > 0)
        lines_alloc(gate_first_lap_sections, gate_lap_sections);
    return 1;
}

// Creates the bike of slot m for the lineup kind; the roster cursor r
// advances for every computer rider created, the recorded-rider cursor k
// for every recorded rider taken. online: the riders are the server's.
static void race_create_slot(int m, int kind, int *r, int *k, race_numbers *numbers, int online)
{
    race_slot_controller[m] = CONTROLLER_FRAMES;
    float x, z, a;
    if (!online) {
        race_slot_start_point(m, &x, &z, &a);
    } else if (kind == LINEUP_HUMAN) {
        // The local rider online: the gate slot the server gave (0 when none).
        race_slot_start_point(net_race_slot < RACE_SLOTS ? net_race_slot : 0, &x, &z, &a);
    } else {
        // Remote riders are parked off the course; their frames move them.
        x = 25.0f * (float)m + 25.0f;
        z = 25.0f;
        a = 0;
    }

    int controller;
    std::string number;
    const char *model, *rider_texture, *head_texture, *bike_texture, *wheel_texture;
    const race_roster_row *row = nullptr;
    if (online && (kind == LINEUP_HUMAN || kind == LINEUP_REMOTE)) {
        // Online every rider, the local one too, is as the server told.
        controller = kind == LINEUP_HUMAN ? CONTROLLER_LOCAL : CONTROLLER_FRAMES;
        model = net_rider_bike[m] ? net_rider_bike[m] : setup_bike_names[1];
        number = net_rider_number[m][0] ? net_rider_number[m] : "1";
        rider_texture = net_rider_texture[m];
        head_texture = net_head_texture[m];
        bike_texture = net_bike_texture[m];
        wheel_texture = net_wheel_texture[m];
        numbers->used.push_back(number);
    } else if (kind == LINEUP_HUMAN) {
        controller = CONTROLLER_LOCAL;
        int choice = setup_bike.value;
        int models = (int)(sizeof setup_bike_names / sizeof setup_bike_names[0]);
        model = choice >= 0 && choice < models ? setup_bike_names[choice] : setup_bike_names[1];
        number = numbers->claim(race_player_number(), nullptr, 1);
        rider_texture = setup_outfit_texture_name(&setup_rider_texture);
        head_texture = setup_outfit_texture_name(&setup_head_texture);
        bike_texture = setup_outfit_texture_name(&setup_bike_texture);
        wheel_texture = setup_outfit_texture_name(&setup_wheel_texture);
    } else if (kind == LINEUP_ROBOT || kind == LINEUP_ROBOT_2T || kind == LINEUP_ROBOT_4T ||
               kind >= LINEUP_NUMBER) {
        if (*r >= RACE_ROSTER_SIZE) {
            // Every roster rider is already out on the track.
            vren_log("No computer rider left for slot %d\n", m);
            return;
        }
        controller = CONTROLLER_ROBOT;
        std::string wanted;
        if (kind == LINEUP_ROBOT_2T || kind == LINEUP_ROBOT_4T) {
            const char *engine = kind == LINEUP_ROBOT_2T ? "125" : "250";
            race_roster_pull(*r, [&](const race_roster_row &x) { return strstr(x.bike, engine) != nullptr; });
        } else if (kind >= LINEUP_NUMBER) {
            wanted = std::to_string(kind - LINEUP_NUMBER);
            race_roster_pull(*r, [&](const race_roster_row &x) { return wanted == x.number; });
        }
        row = &race_roster[race_roster_order[*r]];
        if (wanted.empty())
            wanted = row->number;
        number = numbers->claim(wanted, row->number, 0);
        model = row->bike;
        rider_texture = row->rider_texture;
        head_texture = row->head_texture;
        bike_texture = row->bike_texture;
        wheel_texture = row->wheel_texture;
    } else if (kind == LINEUP_EMPTY && demo_playing()) {
        // The next recorded rider of the demo being played.
        const char *recorded;
        if (!demo_rider(*k, &model, &rider_texture, &head_texture, &bike_texture, &wheel_texture, &recorded))
            return;
        (*k)++;
        controller = CONTROLLER_FRAMES;
        number = numbers->claim(recorded, nullptr, 0);
        if (!model)
            model = "";
    } else {
        // 0 empty; 5 a remote rider comes from the network module.
        return;
    }

    model = race_bike_alias(model);
    bike *b = bike_create(model, m, number.c_str(), rider_texture, head_texture, bike_texture, wheel_texture);
    if (!b) {
        // The number goes back for a later rider.
        numbers->used.pop_back();
        return;
    }
    race_slot_bike[m] = b;
    race_slot_controller[m] = controller;
    if (present.slot_sound)
        present.slot_sound(m, b);
    race_drop_bike(b, x, z, a);
    if (controller == CONTROLLER_LOCAL) {
        maths_from_ode(race_start_position, dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]));
        race_false_start_hold = 0;
    }
    race_set_bodies_enabled(b, controller != CONTROLLER_FRAMES);
    if (controller == CONTROLLER_ROBOT) {
        autopilot_set_personality(b, race_practice ? "tester" : row->personality);
        (*r)++;
    }
}

int race_start(const int *lineup, int play_demo, int record_demo, int duration_ticks, int laps,
               int robot_skill, const char *demo_path)
{
    // The bike step asks the race who has finished, and where a stopped
    // rider should turn.
    world_bike_finished = race_check_finished;
    world_target_point = autopilot_target_point;
    // 1. The points series records the race that is ending.
    series_record_result();
    // 2-3. The roster of this race, from the ending race's tick.
    race_loading_step("Resetting...");
    race_shuffle_roster();

    // 4-5. The racing lines learnt are written back and emptied; the demos
    //      are closed.
    race_loading_step("Remembering lines...");
    if (lines_loaded_skill >= 0 && lines_loaded_skill < 3)
        lines_write_library(lines_file_names[lines_loaded_skill]);
    lines_clear_library();
    demo_play_close();
    demo_record_close();

    // 6. The bikes of the ending race.
    race_loading_step("Cleaning up...");
    vren_log("Deallocating bikes\n");
    race_free_bikes();
    standings_count = 0;
    vren_log("Finished deallocating bikes\n");

    // 7-9. Clock, limits and the gate drop 13 to 15 s after the load.
    race_tick = 0;
    race_duration = duration_ticks;
    race_laps = laps;
    race_flagger_delay = (int)(5 / maths_tick_seconds);
    double u = (double)(rng_next() & 0x7fffffffu) * (1.0 / 2147483648.0);
    race_gate_drop_tick = (int)((13 + 2 * u) / maths_tick_seconds);
    race_time_trial = lineup == nullptr;
    // Online the server's gate drop, track and riders.
    int online = lineup == net_lineup;
    if (online)
        race_gate_drop_tick = net_gate_drop_tick;

    // 10. The track: the demo's when one is played, else the "Track"
    //     setting. The demo's header also sets the clock's limits.
    const char *name = present.track_setting ? present.track_setting() : track_dir;
    if (online) {
        name = net_track_name;
    } else if (play_demo) {
        const char *default_path = demo_play_path;
        if (demo_path)
            demo_play_path = demo_path;
        if (demo_play_open())
            name = demo_play_track;
        demo_play_path = default_path;
    }
    if (!race_prepare_track(name, online)) {
        demo_play_close();
        return 0;
    }
    // 11. Online the terrain stays as the server's riders see it.
    if (online && track_terrain)
        track_terrain->locked = 1;

    // 12. The working lineup.
    int work[RACE_SLOTS];
    if (race_time_trial) {
        race_best_lap_ticks = race_last_lap_ticks = 0;
        memset(work, 0, sizeof work);
        work[0] = LINEUP_HUMAN;
        race_tick = (int)(300 / maths_tick_seconds);
    } else {
        memcpy(work, lineup, sizeof work);
    }

    // 13. The camera slot; only the first human rider counts.
    int j = 0;
    while (j < RACE_SLOTS && work[j] == 0)
        j++;
    if (demo_playing())
        app_camera_slot = j == RACE_SLOTS ? 0 : j;
    else if (j == RACE_SLOTS)
        work[0] = LINEUP_ROBOT;
    else
        app_camera_slot = j;
    int human = 0;
    for (int m = 0; m < RACE_SLOTS; m++) {
        if (work[m] != LINEUP_HUMAN)
            continue;
        if (human)
            work[m] = 0;
        else
            app_camera_slot = m;
        human = 1;
    }

    // 14-15. The racing-line library of the skill (line library, planning).
    race_lines_skill = robot_skill;
    if (robot_skill >= 0 && robot_skill < 3) {
        lines_loaded_skill = robot_skill;
        lines_read_library(lines_file_names[robot_skill]);
    }
    race_loading_step("Analyzing lines...");
    lines_prune();
    autopilot_remember_lines();
    lines_reset_picked();

    // 16. The bikes, dropped onto their starting-gate slots.
    race_loading_step("Loading bikes...");
    race_numbers numbers;
    for (int m = 0; m < RACE_SLOTS; m++)
        if (work[m] == LINEUP_HUMAN)
            numbers.reserved = race_player_number();
    int r = 0, k = 0;
    for (int m = 0; m < RACE_SLOTS; m++)
        race_create_slot(m, work[m], &r, &k, &numbers, online);
    // 17. The recording, for the riders that exist now.
    if (record_demo)
        demo_record_open();

    // 18. No roost flies yet.
    roost_pool_reset();

    // 20-21. Resources of earlier tracks go.
    char line[64];
    snprintf(line, sizeof line, "%d MB texture memory used", texture_memory_used >> 20);
    msg_print(line);
    texture_free_stale();
    model_free_stale();

    // 22. Laps.
    if (race_duration) {
        race_half_lap = race_finish_lap = RACE_NOT_FIXED;
    } else {
        race_half_lap = (race_laps + 1) / 2;
        race_finish_lap = race_laps;
    }
    // 23. The starting gate stands.
    for (int g = 0; g < 160; g++)
        startgate_fall_angle[g] = 1.0f;
    // 24. A time trial starts at the checkpoint before the lap line.
    if (race_time_trial)
        race_time_trial_restart();
    // 25-26. The first tick of the recording; the first frames played.
    demo_record_step();
    demo_play_frame();
    // 27-28. Results open; the standings; a camera on a bike.
    race_results_final = 0;
    standings_update();
    if (app_camera_slot < 0 || app_camera_slot >= RACE_SLOTS || !race_slot_bike[app_camera_slot]) {
        if (bike *leader = race_leader())
            app_camera_slot = leader->slot;
    }
    // 29. The contacts of the drop tests.
    dJointGroupEmpty(bike_contacts);
    // 30-31. The player's setup; the free camera above the camera's bike.
    bike *camera = app_camera_slot >= 0 && app_camera_slot < RACE_SLOTS ? race_slot_bike[app_camera_slot] : nullptr;
    if (camera && race_slot_controller[app_camera_slot] == CONTROLLER_LOCAL)
        setup_apply(camera);
    if (camera) {
        const dReal *p = dBodyGetPosition(camera->bodies[BIKE_BODY_FRAME]);
        race_freecam_pos[0] = (float)p[0];
        race_freecam_pos[1] = (float)p[1] + 5;
        race_freecam_pos[2] = (float)p[2];
    }
    return 1;
}

void race_time_trial_restart()
{
    // 1. No demo plays or records.
    demo_play_close();
    demo_record_close();
    // 2. Only the player stays.
    for (int s = 1; s < RACE_SLOTS; s++)
        race_free_slot(s);
    bike *b = race_slot_bike[0];
    if (!b || gate_checkpoint_count <= 0)
        return;
    // 3-6. Dropped on the checkpoint two before the first lap's end, facing
    //      along it.
    int i = gate_first_lap_count - 2 > 0 ? gate_first_lap_count - 2 : 0;
    int index = race_gate_checkpoint(i);
    if (index < 0)
        return;
    const timing_gate &g = gate_checkpoints[index];
    float a = atan2f(-g.direction[0], -g.direction[2]);
    race_drop_bike(b, g.centre[0], g.centre[2], a);
    // 7. From that gate on.
    dJointGroupEmpty(bike_contacts);
    race_gate_reset(b, i);
    race_last_lap_ticks = 0;
    standings_update();
}
