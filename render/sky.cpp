// sky.cpp: the track's "lighting" file, the sky box, fog and lens flares.
//
// The "lighting" file is text, one keyword per line (lines of up to 1024
// characters; leading blanks and empty lines are skipped; the argument runs
// from after the keyword's following blanks to the end of the line):
//   sun_vector [ x y z ]        direction toward the sun (normalised)
//   sun_color [ r g b ]
//   ambient [ r g b ]
//   global_ambient [ r g b ]
//   sky_n / sky_e / sky_s / sky_w / sky_u <picture>   the sky box faces
//   sky_env <picture>           environment picture of the reflections
//   flare_element [ g h ] [ r g b ] size <picture>   up to 8 per flare
//   flare_point [ x y z ]       ends a flare at a world position
//   flare_vector [ x y z ]      ends a flare in a direction (the sun)
//   fog [ r g b ] density
//   dynamic_lighting <int>      per-pixel ground lighting when above 0
//   near_plane <f>, far_plane <f>   feet
// Any other keyword ends the reading with a message; values that do not
// parse leave their fields unchanged. Elements after the last flare_point or
// flare_vector belong to no flare and are dropped.
//
// The module owns the sky and environment texture ids, the fog colour and
// density and the flare list; the lighting record is render/lighting.cpp's.

#include "render/sky.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/file.h"
#include "assets/msg.h"
#include "assets/texture.h"
#include "platform/array.h"
#include "platform/maths.h"
#include "render/glcaps.h"
#include "render/scene.h"
#include "world/track.h"

unsigned int sky_textures[5];
unsigned int sky_env_texture;
float lighting_fog_color[4] = {0, 0, 0, 1};
float lighting_fog_density;
growable_array flare_list = {nullptr, 0, 0, sizeof(lens_flare)};

// ---------------------------------------------------------------------------
// Reading

void flare_list_free()
{
    array_free(&flare_list);
    array_init(&flare_list, sizeof(lens_flare));
}

void lighting_reset()
{
    flare_list.count = 0;
    if (flare_list.element_size != (int)sizeof(lens_flare))
        array_init(&flare_list, sizeof(lens_flare));
    track_lighting = lighting_defaults;
    memset(sky_textures, 0, sizeof sky_textures);
    sky_env_texture = 0;
    lighting_fog_density = 0;
}

static void lighting_flare_start(lens_flare *flare)
{
    memset(flare, 0, sizeof *flare);
    for (int j = 0; j < FLARE_MAX_ELEMENTS; j++) {
        flare->element_colour[j][0] = flare->element_colour[j][1] = flare->element_colour[j][2] = 1;
        flare->element_size[j] = 1;
    }
    flare->vector_flag = 1;
}

// A picture named in the file, through the track's rules for data names
// (so the file cannot name paths of the operating system).
static unsigned int lighting_texture(const char *name)
{
    const char *data_name = track_data_name(name, 1);
    return data_name ? texture_get(data_name) : 0;
}

// Fields not matched keep their values (scanf stops at the first miss).
static void lighting_read_triple(const char *text, float out[3])
{
    sscanf(text, " [ %f %f %f ] ", &out[0], &out[1], &out[2]);
}

static void lighting_end_flare(lens_flare *flare, const char *text, int vector_flag)
{
    lighting_read_triple(text, flare->point);
    flare->vector_flag = vector_flag;
    vren_vec_append(&flare_list, flare); // a list that cannot grow drops it
    lighting_flare_start(flare);
}

// One line; 0 when its keyword is unknown (reading stops).
static int lighting_read_line(char *line, lens_flare *flare)
{
    char *p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '\0' || *p == '\n' || *p == '\r')
        return 1;
    char *keyword = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n')
        p++;
    char *after = p;
    while (*p == ' ' || *p == '\t')
        p++;
    char *arg = p;
    if (char *newline = strchr(arg, '\n'))
        *newline = '\0';
    *after = '\0';
    // A CR before the line feed stays out of the keyword and picture names.
    size_t n = strlen(keyword);
    if (n && keyword[n - 1] == '\r')
        keyword[n - 1] = '\0';
    n = strlen(arg);
    if (n && arg[n - 1] == '\r')
        arg[n - 1] = '\0';

    static const char *const sky_keys[5] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
    lighting *l = &track_lighting;
    if (!strcmp(keyword, "sun_vector"))
        lighting_read_triple(arg, l->sun_vector);
    else if (!strcmp(keyword, "sun_color"))
        lighting_read_triple(arg, l->sun_color);
    else if (!strcmp(keyword, "ambient"))
        lighting_read_triple(arg, l->ambient);
    else if (!strcmp(keyword, "global_ambient"))
        lighting_read_triple(arg, l->global_ambient);
    else if (!strcmp(keyword, "sky_env"))
        sky_env_texture = lighting_texture(arg);
    else if (!strcmp(keyword, "flare_element")) {
        float g, h, r, gr, b, size;
        char name[LIGHTING_LINE_MAX];
        if (sscanf(arg, " [ %f %f ] [ %f %f %f ] %f %1023s", &g, &h, &r, &gr, &b, &size, name) == 7 &&
            flare->element_count < FLARE_MAX_ELEMENTS) {
            int j = flare->element_count++;
            flare->element_position[j][0] = g;
            flare->element_position[j][1] = h;
            flare->element_colour[j][0] = r;
            flare->element_colour[j][1] = gr;
            flare->element_colour[j][2] = b;
            flare->element_size[j] = size;
            flare->element_texture[j] = lighting_texture(name);
        }
    } else if (!strcmp(keyword, "flare_point"))
        lighting_end_flare(flare, arg, 0);
    else if (!strcmp(keyword, "flare_vector"))
        lighting_end_flare(flare, arg, 1);
    else if (!strcmp(keyword, "fog")) {
        float r, g, b, density;
        if (sscanf(arg, " [ %f %f %f ] %f ", &r, &g, &b, &density) == 4) {
            lighting_fog_color[0] = r;
            lighting_fog_color[1] = g;
            lighting_fog_color[2] = b;
            lighting_fog_color[3] = 1;
            lighting_fog_density = density;
        }
    } else if (!strcmp(keyword, "dynamic_lighting")) {
        int v;
        if (sscanf(arg, "%d", &v) == 1)
            l->dynamic_lighting = v > 0 ? 1 : 0;
    } else if (!strcmp(keyword, "near_plane"))
        sscanf(arg, "%f", &l->near_plane);
    else if (!strcmp(keyword, "far_plane"))
        sscanf(arg, "%f", &l->far_plane);
    else {
        for (int k = 0; k < 5; k++)
            if (!strcmp(keyword, sky_keys[k])) {
                sky_textures[k] = lighting_texture(arg);
                return 1;
            }
        char text[1024];
        snprintf(text, sizeof text, "Error reading lighting: Unknown identifier '%.950s'\n", keyword);
        msg_print(text);
        return 0;
    }
    return 1;
}

void lighting_clamp_planes(lighting *l)
{
    // NaN would pass through the comparisons below unchanged.
    if (std::isnan(l->near_plane))
        l->near_plane = lighting_defaults.near_plane;
    if (std::isnan(l->far_plane))
        l->far_plane = lighting_defaults.far_plane;
    const float near_min = 1.0f / 1024, near_max = 0.875f, far_max = 1048576;
    if (l->near_plane < near_min)
        l->near_plane = near_min;
    if (l->near_plane > near_max)
        l->near_plane = near_max;
    if (l->far_plane < l->near_plane)
        l->far_plane = l->near_plane;
    if (l->far_plane > far_max)
        l->far_plane = far_max;
}

void lighting_normalise_sun(lighting *l)
{
    double x = l->sun_vector[0], y = l->sun_vector[1], z = l->sun_vector[2];
    double length = sqrt(x * x + y * y + z * z);
    // A zero, infinite or NaN vector has no direction: keep the default sun
    // rather than light everything with NaN.
    if (!(length > 1e-30) || !std::isfinite(length)) {
        memcpy(l->sun_vector, lighting_defaults.sun_vector, sizeof l->sun_vector);
        return;
    }
    l->sun_vector[0] = (float)(x / length);
    l->sun_vector[1] = (float)(y / length);
    l->sun_vector[2] = (float)(z / length);
}

void lighting_read_stream(file_stream *stream)
{
    lens_flare flare;
    lighting_flare_start(&flare);
    char line[LIGHTING_LINE_MAX];
    while (file_gets(stream, line, sizeof line))
        if (!lighting_read_line(line, &flare))
            break;

    lighting_clamp_planes(&track_lighting);
    lighting_normalise_sun(&track_lighting);

    static const char *const sky_defaults[5] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                                "@sky-u.ppm"};
    for (int k = 0; k < 5; k++)
        if (!sky_textures[k])
            sky_textures[k] = texture_get(sky_defaults[k]);
    if (!sky_env_texture)
        sky_env_texture = texture_get("@sky-env.ppm");

    if (glcaps_context_current()) {
        glFogi(GL_FOG_MODE, GL_EXP);
        glFogf(GL_FOG_DENSITY, lighting_fog_density);
        glFogfv(GL_FOG_COLOR, lighting_fog_color);
    }
}

void lighting_read(const char *path)
{
    lighting_reset();
    file_stream *stream = file_open(path, "r");
    if (!stream)
        return;
    lighting_read_stream(stream);
    file_close(stream);
}

// ---------------------------------------------------------------------------
// Sky box and fog

float sky_box_scale(float far_plane)
{
    // The cube's corners lie at scale x sqrt(3); keep them inside the far
    // plane so that a short far plane cannot cut holes into the sky.
    const float scale = 2886;
    float fit = far_plane * 0.57729f;
    return fit < scale ? fit : scale;
}

void sky_draw(float far_plane)
{
    if (!glcaps_context_current())
        return;
    static const float corners[5][4][3] = {
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}}, // north
        {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},     // east
        {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},     // south
        {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}}, // west
        {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},     // up
    };
    const float lo = 1.0f / 128, hi = 127.0f / 128;
    static const int coords[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glPushMatrix();
    float s = sky_box_scale(far_plane);
    glScalef(s, s, s);
    glColor4f(1, 1, 1, 1);
    for (int face = 0; face < 5; face++) {
        glBindTexture(GL_TEXTURE_2D, sky_textures[face]);
        render_texture_binds++;
        glBegin(GL_QUADS);
        for (int k = 0; k < 4; k++) {
            glTexCoord2f(coords[k][0] ? hi : lo, coords[k][1] ? hi : lo);
            glVertex3fv(corners[face][k]);
        }
        glEnd();
    }
    glPopMatrix();
}

void lighting_fog_begin()
{
    if (lighting_fog_density > 0 && glcaps_context_current())
        glEnable(GL_FOG);
}

void lighting_fog_end()
{
    if (lighting_fog_density > 0 && glcaps_context_current())
        glDisable(GL_FOG);
}

// ---------------------------------------------------------------------------
// Lens flares

int flare_project(const lens_flare *flare, const float c[3], const float r[9], float hw, float hh, float eye[3],
                  float screen[2])
{
    float v[3];
    for (int i = 0; i < 3; i++)
        v[i] = flare->vector_flag ? flare->point[i] : flare->point[i] - c[i];
    for (int j = 0; j < 3; j++)
        eye[j] = v[0] * r[j] + v[1] * r[3 + j] + v[2] * r[6 + j];
    if (!(fabsf(eye[0]) <= -hw * eye[2] && fabsf(eye[1]) <= -hh * eye[2]) || !(eye[2] < 0))
        return 0;
    screen[0] = -eye[0] / eye[2];
    screen[1] = -eye[1] / eye[2];
    return 1;
}

int flare_pixel(float x, float y, float hw, float hh, int width, int height, int *px, int *py)
{
    *px = (int)(maths_clamp((x + hw) / (2 * hw), 0, 1) * (float)width);
    *py = (int)(maths_clamp((y + hh) / (2 * hh), 0, 1) * (float)height);
    return *px >= 0 && *px < width && *py >= 0 && *py < height;
}

float flare_linear_depth(float z, float n, float f)
{
    double e = (double)n * f / ((double)f - (double)z * ((double)f - n));
    return (float)((e - n) / ((double)f - n));
}

int flare_depth_visible(const lens_flare *flare, float d, float e2)
{
    if (flare->vector_flag)
        return d >= 0.4f;
    return d >= maths_clamp((-e2 - 0.25f) * 0.00020001f, 0, 1);
}

float flare_edge_fade(float x, float y, float hw, float hh)
{
    float m = (hw < hh ? hw : hh) / 32;
    float fx = maths_clamp((hw - fabsf(x)) / m, 0, 1);
    float fy = maths_clamp((hh - fabsf(y)) / m, 0, 1);
    return fx < fy ? fx : fy;
}

void render_lens_flares(const float camera[3], const float rotation[9])
{
    if (render_config.lens_flare == 0 || flare_list.count == 0 || !glcaps_context_current())
        return;
    float hw = render_half_width, hh = render_half_height;
    int width = render_view_width, height = render_view_height;
    lens_flare *flares = (lens_flare *)flare_list.data;
    const lighting *l = &track_lighting;
    for (int i = 0; i < flare_list.count; i++) {
        lens_flare *flare = &flares[i];
        flare->visibility = 0;
        float eye[3];
        if (!flare_project(flare, camera, rotation, hw, hh, eye, flare->screen))
            continue;
        int px, py;
        if (!flare_pixel(flare->screen[0], flare->screen[1], hw, hh, width, height, &px, &py))
            continue;
        unsigned char rgb[3];
        glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223)
            continue;
        float z = 1;
        glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
        float d = flare_linear_depth(z, l->near_plane, l->far_plane);
        if (!flare_depth_visible(flare, d, eye[2]))
            continue;
        flare->visibility = flare_edge_fade(flare->screen[0], flare->screen[1], hw, hh);
    }

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (int i = 0; i < flare_list.count; i++) {
        const lens_flare *flare = &flares[i];
        if (flare->visibility == 0)
            continue;
        float x = flare->screen[0], y = flare->screen[1];
        for (int j = 0; j < flare->element_count && j < FLARE_MAX_ELEMENTS; j++) {
            glBindTexture(GL_TEXTURE_2D, flare->element_texture[j]);
            render_texture_binds++;
            float g = flare->element_position[j][0], h = flare->element_position[j][1];
            float cx = g * y + h * x, cy = -g * x + h * y;
            float s = flare->element_size[j];
            const float *colour = flare->element_colour[j];
            glColor3f(flare->visibility * colour[0], flare->visibility * colour[1], flare->visibility * colour[2]);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1);
            glVertex3f(cx - s, cy + s, -1);
            glTexCoord2f(0, 0);
            glVertex3f(cx - s, cy - s, -1);
            glTexCoord2f(1, 0);
            glVertex3f(cx + s, cy - s, -1);
            glTexCoord2f(1, 1);
            glVertex3f(cx + s, cy + s, -1);
            glEnd();
        }
    }
}
