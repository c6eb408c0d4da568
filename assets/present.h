// present.h: the one door between the simulation and what shows it.
//
// The simulation (assets, world, race) runs headless: it never calls the
// drawing, the sound or the menus. What it needs from them it asks through
// this table, and only through it. Start-up fills it once, in one place
// (app_fill_present in shell/app.cpp); tests fill the slots they need with
// stand-ins. Every slot may be null, and a null slot means "nothing shows":
// the simulation then behaves exactly as it does headless.
//
// Not here, because the layers forbid it or nothing shows through them: the
// fatal-error hook (vren_fatal_hook, platform/log.h, below the assets), the
// editor's two calls at a track load (track_editor, world/track.h), and the
// bike step's questions to the race (world_bike_finished and
// world_target_point, world/world.h), which stay inside the simulation.
#pragma once

#include "assets/texture.h"

struct bike;
struct decal;
struct model_part;
struct terrain;

// The ground drawing's part in the terrain's life. terrain_load calls them
// from reset to decals_loaded in this order; each may be null, and without
// them the terrain loads, frees and deforms as world data only.
struct terrain_ground_hooks {
    // The record was reset to the empty state (load start and every free).
    void (*reset)(terrain *t);
    // The samples are stored (level, sizes and change counter set).
    void (*heights_loaded)(terrain *t);
    // The requested ground texture method (GROUND_METHOD_*), before the
    // shading and the tiles are read.
    void (*choose_method)(terrain *t, int method);
    // Shading, shadows, tiles and tile map are read; 0 fails the load.
    int (*tiles_loaded)(terrain *t);
    // One decal read from "decals" whose texture exists, before it is
    // stored; then, once every decal is stored, decals_loaded.
    void (*decal_graphics)(terrain *t, decal *d, const char *name);
    void (*decals_loaded)(terrain *t);
    // terrain_free, first (the heights are still there).
    void (*free)(terrain *t);
    // terrain_deform changed heights and marked them dirty.
    void (*relight)(terrain *t);
};

struct present_imports {
    // --- Loading and the clock
    // Draws the loading picture with the text (race start, track load). May
    // pump the window; must not start or end a race.
    void (*loading)(const char *text);
    // The program's clock in seconds (the network client's timeouts).
    double (*clock)();

    // --- Textures and models (the renderer; called while loading)
    // The GL side of the texture manager (see texture_uploader).
    texture_uploader texture;
    // Draws text into an RGBA picture (level 0) for a rider-number plate;
    // without it plates carry no text.
    void (*text_raster)(const char *text, unsigned char *rgba, int width, int height);
    // Gets every model part just read (its material and bones known) and
    // may give it a display list; release gets a part with one before it
    // is freed. Without them parts carry no GL objects.
    void (*model_compile)(model_part *part);
    void (*model_release)(model_part *part);

    // --- Ground, lighting and flares (the renderer; called by the track load)
    terrain_ground_hooks ground;
    // Reads the track's "lighting" file, before the terrain.
    void (*track_lighting)(const char *path);
    // After the track's objects are freed (the lens flares go with them).
    void (*track_unloaded)();

    // --- Sound (the engine sound; called from the race step and the start)
    // A slot got a bike (or lost it: b null); the slot's voice follows.
    void (*slot_sound)(int slot, bike *b);
    // A demo rider's volume factor for its slot (0..1).
    void (*demo_volume)(int slot, float factor);
    // The time trial made a ghost bike in the slot (its engine sound).
    void (*ghost_created)(int slot);

    // --- The shell's settings and the installed tracks
    // The track folder chosen in "Track" (the race start loads it).
    const char *(*track_setting)();
    // The installed track folder of that exact name, or null.
    const char *(*track_installed)(const char *name);
    // 1 while "Record Demo" is on; 1 while "Arcade Physics" is Yes.
    int (*record_demo_setting)();
    int (*arcade_setting)();
};

extern present_imports present;
