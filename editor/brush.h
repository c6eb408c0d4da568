// brush.h: the editor's terrain brushes, Snap, tile painting and the undo
// levels.
//
// The height brushes compute their targets from the reference heights (the
// heights as of the last commit), so holding a brush converges on a target
// instead of piling up. Every commit is an undo level; eight levels are kept
// (the current one and seven before it). A level is stored as what the
// commit changed: the rectangle of samples touched since the commit before
// and their heights and shading as they were then. Nothing is allocated
// until the first edit, and a failed allocation only makes undo unavailable
// until the next commit.
#pragma once

#include <cstddef>

struct terrain;

// The allocator of the undo buffers (malloc; tests make it fail).
extern void *(*editor_undo_alloc)(size_t bytes);

// The reference height of sample (column, row), indices clamped.
float editor_reference_height(int column, int row);

void editor_commit();
// Commits when the reference is stale, first setting the status "OK".
void editor_commit_if_stale();
void editor_undo();
// Frees the reference and every undo level (the editor closes).
void editor_undo_free();

// One application of the height brush of the current mode (Raise, Lower,
// Smooth, Smudge and the four gradient modes), of Snap, and of Tilemap Edit.
void editor_brush_apply();
void editor_snap_apply();
void editor_tile_paint();

// Makes the corners of one tile cell named by mask (8 low column and low
// row, 4 high column and low row, 2 low column and high row, 1 high column
// and high row) show tile: the first tile whose four corner materials match
// replaces the cell's; none, and the cell keeps its tile.
void editor_tilemap_set_corners(terrain *t, int column, int row, int tile, int mask);

// The height by the triangle rule on a coarser grid of the reference
// heights, whose cells are 2^(L - level) samples wide.
float editor_height_at_level(const terrain *t, int level, float column, float row);
float editor_height_at_level_world(const terrain *t, int level, float x, float z);

// The outer and inner brush radius in feet and the amount 2^Strength.
float editor_brush_radius();
float editor_brush_inner_radius();
float editor_brush_amount();
