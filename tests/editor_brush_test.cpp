// editor_brush_test.cpp: the height brushes on a small ground (targets,
// the smooth-step falloff, convergence while held, SubMode, the lock), the
// cadence of the held button, Snap, tile painting with its corner repair,
// and undo giving back exactly the heights and shading of each of the last
// eight levels, with undo memory that runs out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "editor/brush.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "editor/keys.h"
#include "support/editor_fixture.h"
#include "world/terrain.h"

namespace {

class EditorBrush : public EditorGround {};

float smoothstep_weight(float dist, float inner, float outer)
{
    if (dist < inner)
        return 1;
    float u = (dist - inner) / (outer - inner);
    return 1 - 3 * u * u + 2 * u * u * u;
}

// At the ground's own level the editor's heights are the ground's, on both
// diagonals of every cell; a coarser level meets the ground at its samples.
TEST_F(EditorBrush, LevelHeightsFollowTheGroundsTriangles)
{
    for (float v = 0; v <= 16; v += 0.37f)
        for (float u = 0; u <= 16; u += 0.29f)
            ASSERT_EQ(editor_height_at_level(t, t->level, u, v), terrain_height_at(t, u, v)) << u << "," << v;
    for (int j = 0; j <= 16; j += 2)
        for (int i = 0; i <= 16; i += 2)
            EXPECT_EQ(editor_height_at_level(t, t->level - 1, (float)i, (float)j), height(i, j)) << i << "," << j;
}

// Raise and Lower at (8, 8), R = 4, Rf = 2, s = 8: every sample of the disc
// moves by s times its weight; a sample at exactly R stays.
TEST_F(EditorBrush, RaiseAndLowerFollowTheFalloff)
{
    struct {
        int mode;
        float sign;
    } cases[] = {{EDITOR_MODE_RAISE, 1}, {EDITOR_MODE_LOWER, -1}};
    for (const auto &c : cases) {
        SetUp();
        std::vector<float> before = heights();
        editor.mode = c.mode;
        cursor_at(8, 8);
        editor_brush_apply();
        for (int j = 0; j < t->side; j++)
            for (int i = 0; i < t->side; i++) {
                float dist = hypotf((float)i - 8, (float)j - 8);
                float expected = before[i + j * 17];
                if (dist < 4)
                    expected += c.sign * 8 * smoothstep_weight(dist, 2, 4);
                EXPECT_NEAR(height(i, j), expected, 1e-4f) << "mode " << c.mode << " at " << i << "," << j;
            }
        EXPECT_FLOAT_EQ(height(12, 8), before[12 + 8 * 17]); // exactly at R
        EXPECT_EQ(editor.reference_stale, 1);
        EXPECT_STREQ(editor.status, "Update needed!");
        TearDown();
    }
}

TEST_F(EditorBrush, HoldingConvergesAndACommitRaisesAgain)
{
    editor_focus_slider.value = 1;
    editor.mode = EDITOR_MODE_RAISE;
    cursor_at(8, 8);
    float r = height(8, 8), edge = height(10, 9);
    for (int k = 0; k < 5; k++)
        editor_brush_apply();
    EXPECT_FLOAT_EQ(height(8, 8), r + 8);
    EXPECT_FLOAT_EQ(height(10, 9), edge + 8);
    editor_commit();
    editor_brush_apply();
    EXPECT_FLOAT_EQ(height(8, 8), r + 16);
    EXPECT_FLOAT_EQ(t->max_height, r + 16 > t->max_height ? r + 16 : t->max_height);
    EXPECT_EQ(t->modified, 1);
}

TEST_F(EditorBrush, SubModeAndLockKeepHeights)
{
    struct {
        int mode, submode, locked;
    } cases[] = {{EDITOR_MODE_LOWER, EDITOR_SUBMODE_RAISE_ONLY, 0},
                 {EDITOR_MODE_RAISE, EDITOR_SUBMODE_LOWER_ONLY, 0},
                 {EDITOR_MODE_RAISE, EDITOR_SUBMODE_ASSIGN, 1}};
    for (const auto &c : cases) {
        SetUp();
        std::vector<float> before = heights();
        editor.mode = c.mode;
        editor_submode.value = c.submode;
        t->locked = c.locked;
        int counter = t->change_counter;
        cursor_at(8, 8);
        editor_brush_apply();
        EXPECT_EQ(heights(), before) << "mode " << c.mode << " submode " << c.submode;
        EXPECT_STREQ(editor.status, "Update needed!");
        EXPECT_EQ(t->change_counter, counter + 1);
        TearDown();
    }
}

TEST_F(EditorBrush, SmoothTakesTheDiscMeanOfTheReference)
{
    // Strength 1: s = 2, disc radius n = 2: row 0 with half width 2, rows
    // -1 and 1 with half width 1 (11 samples).
    editor_strength.value = 1;
    editor_focus_slider.value = 1;
    editor.mode = EDITOR_MODE_SMOOTH;
    std::vector<float> r = heights();
    cursor_at(8, 8);
    editor_brush_apply();
    auto ref = [&](int i, int j) {
        i = i < 0 ? 0 : i > 16 ? 16 : i;
        j = j < 0 ? 0 : j > 16 ? 16 : j;
        return r[i + j * 17];
    };
    for (int j = 4; j <= 12; j++)
        for (int i = 4; i <= 12; i++) {
            if (!(hypotf((float)i - 8, (float)j - 8) < 4))
                continue;
            double sum = 0;
            for (int dz = -1; dz <= 1; dz++)
                for (int dx = -(dz ? 1 : 2); dx <= (dz ? 1 : 2); dx++)
                    sum += ref(i + dx, j + dz);
            float mean = (float)(sum / 11);
            // The sample moves only when the mean lies further from the
            // reference than where it is now (it starts at the reference).
            EXPECT_NEAR(height(i, j), fabsf(mean - ref(i, j)) > 0 ? mean : ref(i, j), 1e-4f) << i << "," << j;
        }
}

TEST_F(EditorBrush, SmudgeDragsTheGroundAlongTheStroke)
{
    editor.mode = EDITOR_MODE_SMUDGE;
    editor_focus_slider.value = 1;
    editor_strength.value = 0; // s = 1: two points, k = 0 and 0.5
    cursor_at(8, 8);
    editor.trail_x = 8, editor.trail_z = 8;
    std::vector<float> before = heights();
    editor_brush_apply();
    EXPECT_EQ(heights(), before); // no movement, no change

    editor.trail_x = 10, editor.trail_z = 8; // moving towards -x
    editor_brush_apply();
    EXPECT_FLOAT_EQ(editor.trail_x, 9);
    // Each sample takes the mean of itself and the point 0.5 ft behind (+x).
    float expected = (before[8 + 8 * 17] + 0.5f * (before[8 + 8 * 17] + before[9 + 8 * 17])) / 2;
    EXPECT_NEAR(height(8, 8), expected, 1e-4f);
}

TEST_F(EditorBrush, GradientModesPullTowardsTheProfile)
{
    ASSERT_TRUE(editor_gradient_new());
    editor_gradient *g = editor_gradient_selected();
    g->start_x = 0, g->start_z = 8, g->end_x = 16, g->end_z = 8;
    editor_gradient_flatten();
    editor_gradient_point(g, 0)->height = 20;
    editor_gradient_point(g, 1)->height = 20;
    editor_focus_slider.value = 1;
    struct {
        int mode;
        float strength, fraction;
        int add;
    } cases[] = {{EDITOR_MODE_LINEAR_PAINT, 3, 1, 0},   {EDITOR_MODE_LINEAR_ADD, 3, 1, 1},
                 {EDITOR_MODE_RADIAL_PAINT, -1, 0.5f, 0}, {EDITOR_MODE_RADIAL_ADD, -1, 0.5f, 1}};
    for (const auto &c : cases) {
        std::vector<float> before = heights();
        editor.mode = c.mode;
        editor_strength.value = c.strength;
        cursor_at(8, 8);
        editor_brush_apply();
        float r = before[8 + 8 * 17];
        float target = c.add ? r + 20 : 20;
        // b = min(s, 1) of the way per application.
        EXPECT_NEAR(height(8, 8), r + c.fraction * (target - r), 1e-3f) << "mode " << c.mode;
        memcpy(t->heights, before.data(), before.size() * sizeof(float));
        editor_commit();
    }
}

TEST_F(EditorBrush, TheHeldButtonAppliesEvery32TicksAndSnapEvery16)
{
    struct {
        int mode, ticks, applications;
    } cases[] = {{EDITOR_MODE_RAISE, 1, 1},  {EDITOR_MODE_RAISE, 32, 1}, {EDITOR_MODE_RAISE, 33, 2},
                 {EDITOR_MODE_SNAP, 16, 1},  {EDITOR_MODE_SNAP, 17, 2},  {EDITOR_MODE_SNAP, 64, 4}};
    for (const auto &c : cases) {
        SetUp();
        editor.mode = c.mode;
        cursor_at(8, 8);
        editor.focus_mouse_x = app_cursor_x, editor.focus_mouse_y = app_cursor_y, editor.focus = -1;
        int counter = t->change_counter;
        editor_key_event(app_key_cursor_left, 1);
        for (int k = 0; k < c.ticks; k++)
            editor_frame_update();
        editor_key_event(app_key_cursor_left, 0);
        EXPECT_EQ(t->change_counter - counter, c.applications) << "mode " << c.mode << " ticks " << c.ticks;
        EXPECT_EQ(editor.reference_stale, 0); // the release committed
        TearDown();
    }
}

TEST_F(EditorBrush, SnapFlattensOneBlockToItsCornerTriangles)
{
    // Strength 2: s = 4, k = 2, a block of 4 x 4 cells at (4, 8)-(8, 12).
    editor_strength.value = 2;
    cursor_at(5.5f, 9.5f);
    std::vector<float> r = heights();
    editor_snap_apply();
    for (int j = 8; j <= 12; j++)
        for (int i = 4; i <= 8; i++) {
            // Coarse cell (1, 2): odd parity, diagonal from (4, 8) to (8, 12).
            float u = (float)(i - 4) / 4, v = (float)(j - 8) / 4;
            float h00 = r[4 + 8 * 17], h10 = r[8 + 8 * 17], h01 = r[4 + 12 * 17], h11 = r[8 + 12 * 17];
            float expected = u + v <= 1 ? h00 + u * (h10 - h00) + v * (h01 - h00)
                                        : h11 + (1 - u) * (h01 - h11) + (1 - v) * (h10 - h11);
            EXPECT_NEAR(height(i, j), expected, 1e-4f) << i << "," << j;
        }
    EXPECT_FLOAT_EQ(height(3, 9), r[3 + 9 * 17]);
    EXPECT_FLOAT_EQ(height(9, 9), r[9 + 9 * 17]);

    // Strength 0 with spacing 1: k = 0, a one-cell block keeps its heights.
    SetUp();
    editor_strength.value = 0;
    std::vector<float> before = heights();
    cursor_at(5.5f, 9.5f);
    editor_snap_apply();
    EXPECT_EQ(heights(), before);
}

// Tiles: 0 grass, 1 dirt (plain), then the grass-dirt transitions: tile
// 1 + m shows dirt at the corners of mask m (m = 1..14).
class EditorTiles : public EditorBrush {
protected:
    void SetUp() override
    {
        EditorBrush::SetUp();
        t->tile_count = 16;
        t->tile_transition[0] = 0;
        t->tile_transition[1] = (1 << 16) | (1 << 8);
        for (int m = 1; m <= 14; m++)
            t->tile_transition[1 + m] = (0 << 16) | (1 << 8) | m;
        editor_close();
        editor_open(nullptr, t);
    }
};

TEST_F(EditorTiles, PaintingMendsTheNeighboursCorners)
{
    EXPECT_EQ(editor_tile.max, 1);
    editor_tile.value = 1;
    editor_radius.value = 8; // R = 0.5 ft: just the cell whose centre is (9, 9)
    cursor_at(9, 9);
    editor_tile_paint();
    auto cell = [&](int c, int r) { return (int)t->tilemap[c + r * 8]; };
    EXPECT_EQ(cell(4, 4), 1);
    struct {
        int c, r, mask;
    } around[] = {{3, 3, 1}, {4, 3, 3}, {5, 3, 2}, {3, 4, 5}, {5, 4, 10}, {3, 5, 4}, {4, 5, 12}, {5, 5, 8}};
    for (const auto &a : around)
        EXPECT_EQ(cell(a.c, a.r), 1 + a.mask) << a.c << "," << a.r;
    EXPECT_EQ(cell(2, 2), 0);
    EXPECT_EQ(t->modified, 1);
}

TEST_F(EditorTiles, AMissingTransitionLeavesTheNeighbour)
{
    t->tile_count = 3; // only mask 1 and 2 transitions exist
    editor_tile.value = 1;
    editor_radius.value = 8;
    cursor_at(9, 9);
    editor_tile_paint();
    EXPECT_EQ(t->tilemap[3 + 3 * 8], 2);  // mask 1 exists
    EXPECT_EQ(t->tilemap[4 + 3 * 8], 0);  // mask 3 does not
}

TEST_F(EditorTiles, AVariantIsChosenAmongTilesOfTheSameCode)
{
    t->tile_transition[2] = t->tile_transition[1]; // a second dirt tile
    editor_tile.value = 1;
    editor_radius.value = 64;
    cursor_at(8, 8);
    int seen[3] = {};
    for (int k = 0; k < 8; k++) {
        editor_tile_paint();
        seen[t->tilemap[4 + 4 * 8]]++;
    }
    EXPECT_EQ(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

// Undo against snapshots of the whole ground taken at each commit: every
// undo gives back exactly the heights and shading of the level before.
TEST_F(EditorBrush, UndoRestoresEachOfTheLastEightLevels)
{
    std::vector<std::vector<float>> level_heights = {heights()};
    std::vector<std::vector<unsigned char>> level_shading = {shading()};
    const int modes[] = {EDITOR_MODE_RAISE, EDITOR_MODE_LOWER, EDITOR_MODE_SMOOTH, EDITOR_MODE_SNAP};
    for (int k = 0; k < 10; k++) {
        editor.mode = modes[k % 4];
        cursor_at((float)(2 + k), (float)(14 - k));
        if (editor.mode == EDITOR_MODE_SNAP)
            editor_snap_apply();
        else
            editor_brush_apply();
        editor_commit_if_stale();
        level_heights.push_back(heights());
        level_shading.push_back(shading());
    }
    // A tile stroke after the last commit relights without a level.
    editor_tile_paint();
    ASSERT_EQ(editor.undo_levels, 8);
    for (int k = 1; k <= 7; k++) {
        editor_undo();
        ASSERT_STREQ(editor.status, "Undo!");
        size_t level = level_heights.size() - 1 - k;
        EXPECT_EQ(heights(), level_heights[level]) << "undo " << k;
        EXPECT_EQ(shading(), level_shading[level]) << "undo " << k;
        for (int i = 0; i < t->side * t->side; i++)
            ASSERT_EQ(editor_reference_height(i % 17, i / 17), level_heights[level][i]);
    }
    std::vector<float> oldest = heights();
    editor_undo();
    EXPECT_STREQ(editor.status, "No more undo levels!");
    EXPECT_EQ(heights(), oldest);
}

TEST_F(EditorBrush, UndoRightAfterOpeningHasNoLevel)
{
    editor_undo();
    EXPECT_STREQ(editor.status, "No more undo levels!");
    EXPECT_EQ(editor.reference, nullptr); // nothing allocated before an edit
}

TEST_F(EditorBrush, UndoCommitsAPendingStrokeFirst)
{
    std::vector<float> opened = heights();
    editor.mode = EDITOR_MODE_RAISE;
    cursor_at(8, 8);
    editor_brush_apply();
    editor_undo();
    EXPECT_STREQ(editor.status, "Undo!");
    EXPECT_EQ(heights(), opened);
}

void *failing_alloc(size_t)
{
    return nullptr;
}

TEST_F(EditorBrush, UndoMemoryRunningOutOnlyMakesUndoUnavailable)
{
    editor_undo_alloc = failing_alloc;
    editor.mode = EDITOR_MODE_RAISE;
    editor_focus_slider.value = 1;
    cursor_at(8, 8);
    float r = height(8, 8);
    editor_brush_apply();
    EXPECT_FLOAT_EQ(height(8, 8), r + 8); // the edit itself goes through
    EXPECT_EQ(editor.undo_levels, 0);
    editor_undo();
    EXPECT_STREQ(editor.status, "No more undo levels!");
    EXPECT_FLOAT_EQ(height(8, 8), r + 8);

    // Memory back: undo works again from the next commit on.
    editor_undo_alloc = malloc;
    editor_commit();
    std::vector<float> level = heights();
    editor_brush_apply();
    editor_undo();
    EXPECT_STREQ(editor.status, "Undo!");
    EXPECT_EQ(heights(), level);
}

} // namespace
