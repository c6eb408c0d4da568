// gradient.h: gradients, height profiles laid along a line on the ground.
//
// A gradient has a start and an end point and a list of profile points
// (distance from the start, height) joined by lines or Hermite curves; the
// type at index k belongs to the segment from point k to point k + 1. The
// gradient brush modes pull the ground towards the profile along the line
// (linear) or around the start (radial). The points stay in ascending order
// of distance. Evaluations work on the selected gradient and give 0 without
// a valid selection or without points.
#pragma once

#include "platform/array.h"

struct editor_profile_point {
    float distance, height;
};

struct editor_gradient {
    float start_x, start_z, end_x, end_z;
    growable_array points; // editor_profile_point
    growable_array types;  // unsigned char: 1 curve, 0 line
};

// The selected gradient, null without a valid selection.
editor_gradient *editor_gradient_selected();
editor_gradient *editor_gradient_at(int index);
int editor_gradient_point_count(const editor_gradient *g);
editor_profile_point *editor_gradient_point(const editor_gradient *g, int k);
unsigned char *editor_gradient_type(const editor_gradient *g, int k);

float editor_gradient_profile_eval(float distance);
float editor_gradient_slope_at_point(int k);
float editor_gradient_hermite_eval(int k, float t);
float editor_gradient_eval_linear(float x, float z);
float editor_gradient_eval_radial(float x, float z);

// Appends a gradient 50 ft long at the window's centre and selects it; 0
// when the array cannot grow.
int editor_gradient_new();
void editor_gradient_flatten();
// 1 with at most two points whose heights are all 0.
int editor_gradient_is_flat(const editor_gradient *g);
void editor_gradient_copy();
void editor_gradient_set_from_terrain();
// Appends a point with its type; both or neither.
int editor_gradient_append_point(editor_gradient *g, float distance, float height, int type);
void editor_gradients_free();

// Gradient Placement and Gradient Edit: press, held (every tick), release.
void editor_gradient_placement_press();
void editor_gradient_placement_held();
void editor_gradient_placement_release();
void editor_gradient_edit_click();
void editor_gradient_edit_held();
// The "Segment Type" option changed.
void editor_gradient_segment_type_changed();

void editor_draw_gradient_line(int index);
void editor_draw_gradient_profile();
