// editor_gradient_test.cpp: gradient profiles (lines, Hermite curves,
// slopes, steps of two points at one distance), linear and radial
// evaluation, Set From Terrain with its two thinning passes, Copy Gradient,
// Flatten, and the placement and profile drags.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/editor.h"
#include "editor/gradient.h"
#include "editor/keys.h"
#include "support/editor_fixture.h"

namespace {

class EditorGradient : public EditorGround {
protected:
    editor_gradient *make(float x0, float z0, float x1, float z1,
                          std::initializer_list<std::tuple<float, float, int>> points)
    {
        EXPECT_TRUE(editor_gradient_new());
        editor_gradient *g = editor_gradient_selected();
        g->start_x = x0, g->start_z = z0, g->end_x = x1, g->end_z = z1;
        g->points.count = g->types.count = 0;
        for (const auto &[d, h, type] : points)
            editor_gradient_append_point(g, d, h, type);
        return g;
    }
};

TEST_F(EditorGradient, ProfileOfLinesAndCurves)
{
    make(0, 0, 20, 0, {{0, 0, 0}, {10, 5, 1}, {20, 5, 0}});
    struct {
        float x, expected;
    } cases[] = {{-3, 0}, {0, 0}, {5, 2.5f}, {10, 5}, {25, 5}, {20, 5}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(editor_gradient_profile_eval(c.x), c.expected) << c.x;
    // The curve 10..20: slope at 10 is the incoming line's 0.5, at 20 the
    // last chord 0: h = 5 + 5t - 5t^2 ... with m0 = 5, m1 = 0.
    float t = 0.5f, m0 = 5, m1 = 0;
    float expected = 5 + m0 * t + (3 * 0 - 2 * m0 - m1) * t * t + (m0 + m1) * t * t * t;
    EXPECT_FLOAT_EQ(editor_gradient_profile_eval(15), expected);
    EXPECT_FLOAT_EQ(editor_gradient_hermite_eval(1, 0.5f), expected);
    EXPECT_FLOAT_EQ(editor_gradient_hermite_eval(2, 0.5f), 5); // past the last segment
}

TEST_F(EditorGradient, SlopeAtPointsBetweenLinesAndCurves)
{
    make(0, 0, 30, 0, {{0, 0, 1}, {10, 10, 1}, {20, 0, 0}, {30, 30, 0}});
    EXPECT_FLOAT_EQ(editor_gradient_slope_at_point(0), 1);  // the first chord
    EXPECT_FLOAT_EQ(editor_gradient_slope_at_point(1), 0);  // two curves: mean of 1 and -1
    EXPECT_FLOAT_EQ(editor_gradient_slope_at_point(2), 3);  // curve in, line out: the line
    EXPECT_FLOAT_EQ(editor_gradient_slope_at_point(3), 3);  // the last chord
    make(0, 0, 30, 0, {{0, 0, 0}, {10, 10, 1}, {20, 0, 0}});
    EXPECT_FLOAT_EQ(editor_gradient_slope_at_point(1), 1);  // line in: its chord
}

TEST_F(EditorGradient, TwoPointsAtOneDistanceMakeAStepWithoutNaN)
{
    make(0, 0, 20, 0, {{0, 0, 1}, {10, 2, 1}, {10, 6, 1}, {20, 6, 0}});
    for (int k = 0; k < 4; k++)
        EXPECT_TRUE(std::isfinite(editor_gradient_slope_at_point(k))) << k;
    for (float x = -1; x <= 21; x += 0.25f)
        EXPECT_TRUE(std::isfinite(editor_gradient_profile_eval(x))) << x;
    EXPECT_FLOAT_EQ(editor_gradient_profile_eval(10), 6);
    EXPECT_FLOAT_EQ(editor_gradient_profile_eval(15), 6);
    // One point only: its height everywhere, slope 0.
    make(0, 0, 0, 0, {{0, 3, 0}});
    EXPECT_FLOAT_EQ(editor_gradient_profile_eval(7), 3);
    EXPECT_FLOAT_EQ(editor_gradient_slope_at_point(0), 0);
}

TEST_F(EditorGradient, LinearAndRadialEvaluation)
{
    make(4, 8, 14, 8, {{0, 0, 0}, {10, 10, 0}});
    EXPECT_FLOAT_EQ(editor_gradient_eval_linear(9, 8), 5);
    EXPECT_FLOAT_EQ(editor_gradient_eval_linear(9, 2), 5); // bands across the line
    EXPECT_FLOAT_EQ(editor_gradient_eval_linear(0, 8), 0);
    EXPECT_FLOAT_EQ(editor_gradient_eval_radial(4, 11), 3); // ahead-side ring
    EXPECT_FLOAT_EQ(editor_gradient_eval_radial(7, 12), 5);
    EXPECT_FLOAT_EQ(editor_gradient_eval_radial(1, 11), 3); // behind: 3 ft from the line
    editor.selected_gradient = -1;
    EXPECT_FLOAT_EQ(editor_gradient_eval_linear(9, 8), 0);
    EXPECT_FLOAT_EQ(editor_gradient_eval_radial(9, 8), 0);
}

TEST_F(EditorGradient, SetFromTerrainThinsStraightAndGentleStretches)
{
    // Flat ground: two points joined by a line.
    for (int i = 0; i < 17 * 17; i++)
        t->heights[i] = 4;
    editor_gradient *g = make(1, 8, 13, 8, {});
    editor_gradient_set_from_terrain();
    ASSERT_EQ(g->points.count, 2);
    EXPECT_FLOAT_EQ(editor_gradient_point(g, 0)->height, 4);
    EXPECT_FLOAT_EQ(editor_gradient_point(g, 1)->distance, 12);
    EXPECT_EQ(*editor_gradient_type(g, 0), 0);
    EXPECT_EQ(editor.selected_point, -1);

    // A ramp from x = 1 to 5, a bend of 1/32 ft at 9 (kept by the first
    // pass, gone in the second), a bump of 1 ft at 11 (kept by both).
    for (int j = 0; j < 17; j++)
        for (int i = 0; i < 17; i++)
            t->heights[i + j * 17] = i <= 5 ? (float)i : 5;
    t->heights[9 + 8 * 17] = 5 + 1.0f / 32;
    t->heights[11 + 8 * 17] = 6;
    editor_gradient_set_from_terrain();
    std::vector<float> distances;
    for (int k = 0; k < g->points.count; k++)
        distances.push_back(editor_gradient_point(g, k)->distance);
    EXPECT_EQ(distances, (std::vector<float>{0, 4, 7, 9, 10, 11, 12}));
    // The ramp's inner points went in the first pass: segment 0 is a line.
    EXPECT_EQ(*editor_gradient_type(g, 0), 0);
}

TEST_F(EditorGradient, CopyFlattenAndNew)
{
    editor_gradient *g = make(0, 0, 50, 0, {{0, 0, 0}, {25, 3, 1}, {50, 0, 0}});
    editor_gradient_copy();
    ASSERT_EQ(editor.gradients.count, 2);
    editor_gradient *c = editor_gradient_selected();
    EXPECT_FLOAT_EQ(c->start_x, 0);
    EXPECT_FLOAT_EQ(c->start_z, -10);
    EXPECT_FLOAT_EQ(c->end_x, 50);
    EXPECT_FLOAT_EQ(c->end_z, -10);
    ASSERT_EQ(c->points.count, 3);
    EXPECT_EQ(*editor_gradient_type(c, 1), 1);
    g = editor_gradient_at(0);
    EXPECT_EQ(g->points.count, 3);

    editor_gradient_flatten();
    ASSERT_EQ(c->points.count, 2);
    EXPECT_FLOAT_EQ(editor_gradient_point(c, 1)->distance, 50);
    EXPECT_TRUE(editor_gradient_is_flat(c));

    editor.selected_gradient = -1;
    editor_gradient_copy();
    EXPECT_STREQ(editor.status, "No gradient selected");
    EXPECT_EQ(editor.gradients.count, 2);

    ASSERT_TRUE(editor_gradient_new());
    editor_gradient *n = editor_gradient_selected();
    EXPECT_FLOAT_EQ(n->start_x, 8); // the window's centre
    EXPECT_FLOAT_EQ(n->end_x, 58);
}

TEST_F(EditorGradient, PlacementDragsEndsAndTurnsShapedOnes)
{
    editor.mode = EDITOR_MODE_GRADIENT_PLACEMENT;
    editor_gradient *g = make(2, 2, 7, 2, {{0, 0, 0}, {5, 0, 0}});
    cursor_at(7, 2);
    editor_gradient_placement_press();
    EXPECT_EQ(editor.drag, 2);
    cursor_at(10, 2);
    editor_gradient_placement_held();
    editor_gradient_placement_release();
    EXPECT_FLOAT_EQ(editor_gradient_point(g, 1)->distance, 8); // flat: follows the new length

    editor_gradient_point(g, 1)->height = 2; // shaped: the end only turns
    cursor_at(10, 2);
    editor_gradient_placement_press();
    cursor_at(2, 12);
    editor_gradient_placement_held();
    EXPECT_FLOAT_EQ(g->end_x, 2);
    EXPECT_FLOAT_EQ(g->end_z, 10);

    cursor_at(2, 2); // the start moves the whole shaped gradient
    editor_gradient_placement_press();
    EXPECT_EQ(editor.drag, 1);
    cursor_at(3, 3);
    editor_gradient_placement_held();
    EXPECT_FLOAT_EQ(g->end_x, 3);
    EXPECT_FLOAT_EQ(g->end_z, 11);
}

TEST_F(EditorGradient, ProfileEditInsertsSnapsAndDeletes)
{
    editor.mode = EDITOR_MODE_GRADIENT_EDIT;
    editor_gradient *g = make(0, 15, 14, 15, {{0, 0, 1}, {14, 0, 1}});
    // Between the two points: a new point at (6, 15 - 11 = 4), type curve.
    cursor_at(6, 11);
    editor_gradient_edit_click();
    ASSERT_EQ(g->points.count, 3);
    EXPECT_EQ(editor.selected_point, 1);
    EXPECT_FLOAT_EQ(editor_gradient_point(g, 1)->height, 4);
    EXPECT_EQ(*editor_gradient_type(g, 1), 1);

    editor_granularity.value = 0.25;
    cursor_at(12.3125f, 10.875f);
    editor_gradient_edit_held();
    EXPECT_FLOAT_EQ(editor_gradient_point(g, 1)->distance, 12.25f);
    EXPECT_FLOAT_EQ(editor_gradient_point(g, 1)->height, 4.25f);

    cursor_at(15, 11); // past the last neighbour: deleted
    editor_gradient_edit_held();
    EXPECT_EQ(g->points.count, 2);
    EXPECT_EQ(editor.drag, 0);
    EXPECT_EQ(editor.selected_point, -1);

    // Selecting a point sets the option to its type; the option sets it back.
    cursor_at(14, 15);
    editor_gradient_edit_click();
    EXPECT_EQ(editor.selected_point, 1);
    EXPECT_EQ(editor_segment_type.value, 1);
    editor_segment_type.value = 0;
    editor_gradient_segment_type_changed();
    EXPECT_EQ(*editor_gradient_type(g, 1), 0);
}

} // namespace
