// billboard.h: camera-facing textured quads of the track, the pool of
// billboards the roost particles use, and the track's "billboards" file.
#pragma once

#include <cstdint>

#include "platform/array.h"

struct file_stream;

enum { BILLBOARD_ROOST_POOL = 2000 };

struct billboard {
    float x, y, z;        // bottom centre; y = ground height + y offset
    float size;           // height in feet
    float y_offset;
    float aspect;         // width = aspect x size
    int sort_key;         // written by the renderer every frame
    unsigned int texture; // texture_id, 0 = inactive (not drawn)
    uint8_t r, g, b, a;   // tint, 255 by default
    const char *name;     // interned data name of the picture, null = none
};

// The track's billboards: the roost pool first, then the flaggers', then
// those of the "billboards" file and any added by the editor.
extern growable_array billboards;      // billboard records
extern growable_array billboard_order; // ints, two per billboard (sort buffers)
extern int billboard_first_file;       // index of the first one read from "billboards"

// Creates both arrays empty (track load) and frees them (track unload).
void billboard_arrays_create();
void billboard_arrays_free();

// Appends a billboard and returns its index. A name "#RRGGBB#picture" sets
// the tint and names the picture after the second '#'. When an array cannot
// grow, nothing is added and the index of the last billboard is returned.
int billboard_create(float x, float y_offset, float z, float size, float aspect, const char *name);

// The billboard at index i, or null outside the array.
billboard *billboard_at(int index);

// Splits a colour prefix off a billboard name: when the name is longer than
// 7 characters, starts with '#', has '#' at position 7 and hexadecimal digits
// at 1..6, stores the colour and returns the text after the second '#'.
// Otherwise returns the name unchanged and leaves rgb alone.
const char *billboard_split_tint(const char *name, uint8_t rgb[3]);

// The 2000 inactive billboards of the roost particles, created right after
// the timing gates; returns the index of the first one (they are contiguous).
int billboard_create_roost_pool();

// Reads the "billboards" file (records "[ x y z ] size aspect name").
void billboard_read_file(const char *path);

// The editor's save of "billboards" (from billboard_first_file on); 1 on
// success, 0 after "Can't open 'billboards'\n".
int billboard_write_file();
// The same records into an open stream; 0 when a write failed.
int billboard_write_stream(file_stream *f);
