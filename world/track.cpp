// track.cpp: loading and unloading the current track, and its digest.
//
// A track is a folder of data files named by track_dir; every file is opened
// as the data name "@" + track_dir + "/" + file, so it may come from a data
// folder or an archive. track_load reads them in one fixed order:
//   long name, digest start, empty object arrays, loading screen,
//   digest of terrain.hf, terrain.png, texturelist, tilemap, tileinfo,
//   lighting, terrain, timing_gates (digested, then read: start gates),
//   the roost pool, flaggers, billboards, statues (digested, then read),
//   the map picture, the object grid, the editor,
//   digest of every distinct statue shape file, digest end.
// The digest thus covers, in this order, terrain.hf, terrain.png,
// texturelist, tilemap, tileinfo, timing_gates, statues and each distinct
// statue shape file; a missing file contributes nothing. track_unload frees
// everything again in reverse.

#include "world/track.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/ripemd160.h"
#include "assets/str.h"
#include "assets/texture.h"
#include "platform/array.h"
#include "platform/log.h"
#include "world/billboard.h"
#include "world/roost.h"
#include "world/flagger.h"
#include "world/gate.h"
#include "world/shape.h"
#include "world/statue.h"
#include "world/terrain.h"

const char *track_dir;
const char *track_long_name;
uint8_t track_digest[20];
unsigned int hud_map_texture;
int track_ground_choice;
const char *const *track_choice_dirs;
const char *const *track_choice_names;
int track_choice_count;
track_editor_hooks track_editor;

void track_set_dir(const char *dir)
{
    track_dir = dir ? str_intern(dir) : nullptr;
}

char *track_file_path(const char *file)
{
    const char *dir = track_dir ? track_dir : "";
    size_t n = strlen(dir) + strlen(file) + 3;
    char *path = (char *)mem_xmalloc(n);
    snprintf(path, n, "@%s/%s", dir, file);
    return path;
}

const char *track_data_name(const char *name, int texture)
{
    return path_data_name(name, texture);
}

static int track_terrain_loaded()
{
    return track_terrain && track_terrain->heights && track_terrain->side > 0;
}

float track_ground_height(float x, float z)
{
    if (!track_terrain_loaded())
        return 0.0f;
    return terrain_height_at_copy(track_terrain, x, z);
}

void track_ground_frame(float out[9], float x, float z, float angle)
{
    if (track_terrain_loaded()) {
        terrain_frame_at(out, x, z, angle);
        return;
    }
    // Flat ground: the heading turned about the vertical axis.
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (angle >= 3.25f) {
        memcpy(out, identity, sizeof identity);
        return;
    }
    float c = cosf(angle), s = sinf(angle);
    const float t[3] = {c, 0, -s}, u[3] = {0, 1, 0}, w[3] = {s, 0, c};
    for (int r = 0; r < 3; r++) {
        out[r * 3 + 0] = t[r];
        out[r * 3 + 1] = u[r];
        out[r * 3 + 2] = w[r];
    }
}

float track_ground_extent()
{
    return track_terrain_loaded() ? track_terrain->extent : 0.0f;
}

// Feeds the whole file to the digest; a file that cannot be opened adds
// nothing.
static void track_digest_file(ripemd160_state *digest, const char *name)
{
    file_stream *f = file_open(name, "rb");
    if (!f)
        return;
    unsigned char block[1024];
    int n;
    while ((n = file_read(f, block, sizeof block)) > 0)
        ripemd160_update(digest, block, (size_t)n);
    file_close(f);
}

static void track_digest_track_file(ripemd160_state *digest, const char *file)
{
    char *path = track_file_path(file);
    track_digest_file(digest, path);
    free(path);
}

static void track_log_texture_memory(const char *when)
{
    if (app_debug_level >= 1)
        vren_log("%lu bytes texture memory used after %s\n", (unsigned long)texture_memory_used, when);
}

static void track_objects_create()
{
    billboard_arrays_create();
    statue_arrays_create();
    flagger_arrays_create();
    statue_grid_cells_create();
}

static void track_objects_free()
{
    statue_grid_cells_free();
    statue_arrays_free(); // frees every statue's shape copy first
    billboard_arrays_free();
    flagger_arrays_free();
}

int track_remove_stale_saves()
{
    // What the editor's save stages as "<name>.new" before moving it over
    // the file, and the files it replaces through a "<name>.tmp".
    static const char *const staged[] = {"billboards.new", "timing_gates.new", "terrain.png.new",
                                         "terrain.hf.new", "shading.ppm.new",  "shadingx2.ppm.new",
                                         "tilemap.new",    "decals.new",       "statues.new",
                                         "edinfo.new",     "edinfo.tmp",       "track.pov.tmp"};
    const char *home = path_search_dir(0);
    if (!home || !track_dir || !path_data_name_safe(track_dir))
        return 0;
    std::string folder = std::string(home) + track_dir + "/";
    if (!path_stays_inside(home, folder.c_str()))
        return 0;
    int removed = 0;
    for (const char *name : staged) {
        std::string path = folder + name;
        struct stat st;
        // Only files: a folder of that name is nothing a save left.
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (unlink(path.c_str()) == 0) {
            vren_log("Removed the stale %s\n", path.c_str());
            removed++;
        }
    }
    return removed;
}

int track_load()
{
    if (!track_dir)
        return 0;
    if (!track_terrain)
        track_terrain = &track_terrain_data;

    // What an editor save that was cut short left in the home folder.
    track_remove_stale_saves();

    // 1. The long name: the "Track" setting's label for this directory,
    // else the directory itself.
    track_long_name = track_dir;
    for (int i = 0; i < track_choice_count && track_choice_dirs && track_choice_names; i++) {
        if (track_choice_dirs[i] && track_choice_names[i] && strcmp(track_choice_dirs[i], track_dir) == 0) {
            track_long_name = track_choice_names[i];
            break;
        }
    }

    // 2, 3. Digest and empty object arrays.
    ripemd160_state digest;
    ripemd160_init(&digest);
    track_objects_create();

    // 4. The loading screen.
    if (present.loading)
        present.loading("Loading track...");

    // 5. The terrain files that decide how the ground rides.
    static const char *const terrain_files[] = {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo"};
    for (const char *file : terrain_files)
        track_digest_track_file(&digest, file);

    size_t dir_length = strlen(track_dir) + 2;
    char *folder = (char *)mem_xmalloc(dir_length);
    snprintf(folder, dir_length, "@%s", track_dir);
    if (app_debug_level >= 1)
        vren_log("Loading '%s'\n", folder);

    // 7. The lighting, read before the terrain because the terrain's shader
    // choice depends on its dynamic lighting.
    if (present.track_lighting) {
        char *lighting_path = track_file_path("lighting");
        present.track_lighting(lighting_path);
        free(lighting_path);
    }

    // 8. The terrain, with the method of the "Terrain Rendering Method"
    // setting (Software 1, Hardware/Copy 2, Hardware/Direct 3, Shaders/Copy 2,
    // Shaders/Direct 3). Without a window the ground falls back to software.
    static const int methods[] = {GROUND_METHOD_TEXSUBIMAGE, GROUND_METHOD_COPY, GROUND_METHOD_FBO,
                                  GROUND_METHOD_COPY, GROUND_METHOD_FBO};
    int choice = track_ground_choice;
    int method = choice >= 0 && choice < 5 ? methods[choice] : GROUND_METHOD_TEXSUBIMAGE;
    int loaded = terrain_load(track_terrain, folder, method);
    free(folder);
    if (!loaded) {
        track_objects_free();
        track_set_dir(nullptr);
        track_long_name = nullptr;
        return 0;
    }
    track_log_texture_memory("hf creation");

    // 9. Timing gates (they create the start-gate statues).
    statue_maps_remember(1);
    track_digest_track_file(&digest, "timing_gates");
    char *path = track_file_path("timing_gates");
    gate_read_file(path);
    free(path);

    // 10. The roost particles' billboards, first after the gates' statues.
    roost_pool_attach(billboard_create_roost_pool());

    // 11. Flaggers.
    path = track_file_path("flaggers");
    flagger_read_file(path);
    free(path);
    track_log_texture_memory("flagger creation");

    // 12. The editor saves from here on.
    statue_first_file = statues.count;
    billboard_first_file = billboards.count;

    // 13. Billboards.
    path = track_file_path("billboards");
    billboard_read_file(path);
    free(path);
    track_log_texture_memory("billboard creation");

    // 14. Statues.
    track_digest_track_file(&digest, "statues");
    path = track_file_path("statues");
    statue_read_file(path);
    free(path);
    statue_maps_remember(0);
    track_log_texture_memory("statue creation");

    // 15. The track map of the rider HUD (0 when the track has none).
    path = track_file_path("map.png");
    hud_map_texture = texture_get(path);
    free(path);

    // 16. The object grid.
    statue_grid_rebuild();

    // 17. The editor, when the program runs with one.
    if (track_editor.opened)
        track_editor.opened();

    // 18. Each distinct shape file of the statues, in statue order.
    growable_array digested;
    array_init(&digested, sizeof(const char *));
    for (int i = 0; i < statues.count; i++) {
        const statue *s = statue_at(i);
        if (!s->shape)
            continue;
        const char *name = shape_name(s->shape);
        int seen = 0;
        for (int k = 0; k < digested.count && !seen; k++)
            seen = strcmp(((const char **)digested.data)[k], name) == 0;
        if (seen)
            continue;
        vren_vec_append(&digested, &name);
        track_digest_file(&digest, name);
    }
    array_free(&digested);

    // 19.
    ripemd160_final(&digest);
    memcpy(track_digest, digest.digest, sizeof track_digest);
    return 1;
}

void track_unload()
{
    vren_log("Deallocating track\n");
    if (track_editor.closing)
        track_editor.closing();

    gate_free();
    startgate_count = 0;

    // Grid cells, statue shapes, then the arrays.
    if (present.track_unloaded)
        present.track_unloaded();
    track_objects_free();
    flagger_start.billboard = -1;
    flagger_finish.billboard = -1;
    hud_map_texture = 0;

    if (track_terrain)
        terrain_free(track_terrain);
    vren_log("Finished deallocating track\n");
}
