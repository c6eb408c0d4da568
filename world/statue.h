// statue.h: statues (placed models with a texture and an optional collision
// shape; the start gates are statues too), the track's "statues" file, and
// the object grid that lists the statues near a point.
#pragma once

#include "platform/array.h"

struct model_part;
struct file_stream;
struct shape;
struct bike;

struct statue {
    model_part *model;            // null = none
    struct shape *shape;          // private copy of the collision shape, null = none
    unsigned int texture;         // texture_ids, 0 = none
    unsigned int normal_map;
    unsigned int specular_map;
    float x, y, z;                // y = ground height + y offset
    float y_offset;
    float angle;                  // heading, radians
    float rotation[9];            // row-major 3 x 3
    float face_camera_distance;   // 2^angle when angle >= 3.25, else 0
    int last_contact_tick;        // world_tick of the last bike contact
    // Interned data names as read, null = none; the editor's save writes
    // them back even when a file could not be loaded.
    const char *model_name;
    const char *texture_name;
    const char *shape_name;
};

// All statues: the start gates first, then the "statues" file's, then the
// editor's. The editor saves from statue_first_file on.
extern growable_array statues;
extern int statue_first_file;

// 1 when statues and bikes look up their normal and specular maps: the
// renderer sets it whenever it chooses whether to draw with the GLSL
// programs (nothing draws the maps without them).
extern int statue_use_maps;

enum { STATUE_GRID_SIDE = 8 };

// 8 x 8 cells over the central three quarters of the ground, row-major by z
// then x, each a sorted list of the indices (ints) of the statues with a
// shape whose bounding circle reaches the cell; two scratch lists for
// queries that span several cells.
struct statue_grid {
    growable_array cells[STATUE_GRID_SIDE * STATUE_GRID_SIDE];
    growable_array scratch[2];
};
extern statue_grid track_statue_grid;

// Creates the statue array empty (track load) and frees it with every
// statue's shape copy (track unload).
void statue_arrays_create();
void statue_arrays_free();

// Appends a statue and returns its index; each name may be null. When the
// array cannot grow, nothing is added and the last index is returned.
int statue_create(float x, float y_offset, float z, float angle, const char *model_name, const char *texture_name,
                  const char *shape_name);

// The statue at index i, or null outside the array.
statue *statue_at(int index);

// Recomputes y and the rotation after the statue was moved or turned.
void statue_reseat(statue *s);

// Reads the "statues" file: records "[ x y z ] angle model texture shape",
// where "null" stands for no name.
void statue_read_file(const char *path);

// The editor's save of "statues"; 1 on success, 0 after "Can't open 'statues'\n".
int statue_write_file();
// The same records into an open stream; 0 when a write failed.
int statue_write_stream(file_stream *f);

// The grid: scratch lists (start-up, shutdown) and cells (track load, unload).
void statue_grid_create();
void statue_grid_destroy();
void statue_grid_cells_create();
void statue_grid_cells_free();

// The cell (0..7) of a coordinate along x or z.
int statue_grid_cell(float p);

// Appends statue i to every cell its shape's bounding circle reaches.
void statue_grid_insert(int index);
// Empties every cell and inserts all statues again in index order.
void statue_grid_rebuild();

// The sorted statue indices, without duplicates, of the cells within 6 ft
// of (x, z): a cell's own list when one cell covers it, else a scratch list.
// Valid until the next query or grid change.
const growable_array *statue_grid_candidates(float x, float z);

// The per-tick collision of one simulated bike with the ground and with the
// statues listed near its frame body; a statue touched gets the current
// tick as its last contact tick.
void statue_grid_collide_bike(bike *b);

// When name ends with tail, writes name with that tail replaced by suffix
// into out and returns 1; else 0.
int texture_sibling_name(const char *name, const char *tail, const char *suffix, char *out, int size);

// The texture named like name with tail replaced by suffix, 0 when the name
// does not end with tail or no such texture exists.
unsigned int texture_get_sibling(const char *name, const char *tail, const char *suffix);

// The names tried, in order, for a statue's normal map (kind "_norm") or
// specular map (kind "_spec"); returns how many were written (at most 6).
int statue_map_candidates(const char *texture_name, const char *model_name, const char *kind, char out[6][1024]);
