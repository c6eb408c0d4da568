// editor_fixture.h: the editor opened on a small generated ground.
//
// The ground is the track terrain record itself (so the track objects stand
// on it): level 3, 17 x 17 samples 1 ft apart (extent 16 ft), 8 x 8 tiles,
// heights from a smooth formula and a shading pattern. The window is
// 256 x 256 pixels at Zoom 0, so one pixel is 1/16 ft and every cursor
// position set with cursor_at is exact. Before each test every panel
// setting goes back to its default.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "editor/brush.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "shell/widget.h"
#include "world/billboard.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

class EditorGround : public ::testing::Test {
protected:
    terrain *t = nullptr;

    static float formula(int i, int j) { return 10.0f + 3.0f * sinf(0.4f * (float)i) + 2.0f * cosf(0.3f * (float)j); }

    void SetUp() override
    {
        reset_settings();
        terrain_free(track_terrain);
        t = track_terrain;
        t->level = 3;
        t->side = 17;
        t->spacing = 1;
        t->tile_size = 2;
        t->extent = 16;
        size_t n = (size_t)t->side * t->side;
        t->heights = (float *)malloc(n * sizeof(float));
        t->shading = (unsigned char *)malloc(n * 3);
        t->shadows = (unsigned char *)calloc(n, 1);
        t->tilemap = (unsigned char *)calloc(64, 1);
        t->min_height = 1e9f, t->max_height = -1e9f;
        for (int j = 0; j < t->side; j++)
            for (int i = 0; i < t->side; i++) {
                float h = formula(i, j);
                t->heights[i + j * t->side] = h;
                t->min_height = fminf(t->min_height, h);
                t->max_height = fmaxf(t->max_height, h);
            }
        for (size_t k = 0; k < n * 3; k++)
            t->shading[k] = (unsigned char)(k * 37 % 251);
        t->tile_count = 1;
        t->tile_transition[0] = 0;
        editor_window_width = 256;
        editor_window_height = 256;
        editor_open(nullptr, t);
    }

    void TearDown() override
    {
        editor_close();
        editor_undo_alloc = malloc;
        terrain_free(track_terrain);
    }

    static void reset_settings()
    {
        editor_zoom.value = 0;
        editor_strength.value = 3;
        editor_focus_slider.value = 0.5;
        editor_radius.value = 64;
        editor_submode.value = 0;
        editor_billboard_spacing.value = 1;
        editor_height.value = 0;
        editor_segment_type.value = 0;
        editor_granularity.value = 0;
        editor_tile.value = 0;
        editor_decal_spacing.value = 0.75;
        editor_orientation.value = EDITOR_ORIENT_FLOW;
        editor_hide_different.value = 0;
    }

    // The mouse over world point (x, z) (multiples of 1/16 ft).
    void cursor_at(float x, float z)
    {
        app_cursor_x = 128 + (int)lroundf((x - editor.centre_x) * 16);
        app_cursor_y = 128 + (int)lroundf((z - editor.centre_z) * 16);
    }

    float height(int i, int j) const { return t->heights[i + j * t->side]; }
    std::vector<float> heights() const { return std::vector<float>(t->heights, t->heights + t->side * t->side); }
    std::vector<unsigned char> shading() const
    {
        return std::vector<unsigned char>(t->shading, t->shading + t->side * t->side * 3);
    }
};
