// lighting.cpp: the track's lighting record and its defaults (copied in
// before every read of a "lighting" file and at start-up).
#include "render/lighting.h"

const lighting lighting_defaults = {
    {0.57735026f, 0.57735026f, 0.57735026f}, // (1, 1, 1) normalised
    {1.0f, 1.0f, 1.0f},
    {0.5f, 0.5f, 0.5f},
    {0.2f, 0.2f, 0.2f},
    0.25f,
    5000.0f,
    0,
};

lighting track_lighting = lighting_defaults;
