// lighting.h: the track's lighting record (sun, ambient light, clipping
// planes, per-pixel ground lighting), read from the track's "lighting" file
// before the terrain and used by the projection, the ground lighting, the
// terrain shaders and the self-lit model parts.
#pragma once

struct lighting {
    float sun_vector[3]; // direction toward the sun, normalised
    float sun_color[3];
    float ambient[3];
    float global_ambient[3];
    float near_plane; // feet
    float far_plane;  // feet
    int dynamic_lighting;
};

extern lighting track_lighting;
extern const lighting lighting_defaults;
