// flagger.cpp: reading the track's "flaggers" file.
//
// "flaggers" is text, read with the program's scanf, in this order:
//   start flagger:    [ ax ay az ] [ bx by bz ] size aspect duration
//                     then five picture names
//   finish flagger:   [ x y z ] size aspect
//                     then four picture names (normal, half-way, last lap, finished)
//   section flaggers, until the end:
//                     [ x y z ] size aspect c0 c1 c2 c3
//                     then two picture names (normal, alert)
// c0..c3 are checkpoint indices (-1 = none). Each flagger shows its first
// picture on a billboard of its own. The editor never writes this file.

#include "world/flagger.h"

#include "assets/texture.h"

#include <cstring>

#include "assets/file.h"
#include "platform/array.h"
#include "world/billboard.h"
#include "world/gate.h"
#include "world/track.h"

start_flagger flagger_start;
finish_flagger flagger_finish;
growable_array flagger_sections = {nullptr, 0, 0, sizeof(section_flagger)};

// A missing picture is texture 0.
static unsigned int flagger_texture_get(const char *name)
{
    return texture_get(name);
}

void flagger_arrays_create()
{
    array_free(&flagger_sections);
    array_init(&flagger_sections, sizeof(section_flagger));
}

void flagger_arrays_free()
{
    array_free(&flagger_sections);
}

static void flagger_reset()
{
    memset(&flagger_start, 0, sizeof flagger_start);
    flagger_start.billboard = -1;
    flagger_start.duration = 1;
    memset(&flagger_finish, 0, sizeof flagger_finish);
    flagger_finish.billboard = -1;
}

// Reads count picture names into raw; 1 when all were there.
static int flagger_read_names(file_stream *f, int count, char raw[][1024])
{
    for (int i = 0; i < count; i++)
        if (file_scanf(f, " %1023s ", raw[i]) != 1)
            return 0;
    return 1;
}

// The picture's texture; the name is checked as a data name first.
static unsigned int flagger_picture(const char *raw)
{
    const char *name = track_data_name(raw, 1);
    return name ? flagger_texture_get(name) : 0;
}

static int flagger_clamp_checkpoint(int index)
{
    if (index < -1)
        return -1;
    if (index > gate_checkpoint_count - 1)
        return gate_checkpoint_count - 1;
    return index;
}

void flagger_read_file(const char *path)
{
    flagger_reset();
    file_stream *f = file_open(path, "rb");
    if (!f)
        return;
    float a[3], b[3], size, aspect, duration;
    char names[5][1024];

    if (file_scanf(f, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &a[0], &a[1], &a[2], &b[0], &b[1], &b[2],
                   &size, &aspect, &duration) != 9 ||
        !flagger_read_names(f, 5, names)) {
        file_close(f);
        return;
    }
    flagger_start.billboard = billboard_create(a[0], a[1], a[2], size, aspect, names[0]);
    for (int i = 0; i < 5; i++)
        flagger_start.pictures[i] = flagger_picture(names[i]);
    memcpy(flagger_start.point_a, a, sizeof a);
    memcpy(flagger_start.point_b, b, sizeof b);
    flagger_start.duration = duration;

    if (file_scanf(f, " [ %f %f %f ] %f %f ", &a[0], &a[1], &a[2], &size, &aspect) != 5 ||
        !flagger_read_names(f, 4, names)) {
        file_close(f);
        return;
    }
    flagger_finish.billboard = billboard_create(a[0], a[1], a[2], size, aspect, names[0]);
    for (int i = 0; i < 4; i++)
        flagger_finish.pictures[i] = flagger_picture(names[i]);

    int c[4];
    while (file_scanf(f, " [ %f %f %f ] %f %f %d %d %d %d", &a[0], &a[1], &a[2], &size, &aspect, &c[0],
                      &c[1], &c[2], &c[3]) == 9 &&
           flagger_read_names(f, 2, names)) {
        section_flagger s = {};
        s.billboard = billboard_create(a[0], a[1], a[2], size, aspect, names[0]);
        s.normal_picture = flagger_picture(names[0]);
        s.alert_picture = flagger_picture(names[1]);
        for (int i = 0; i < 4; i++)
            s.checkpoints[i] = flagger_clamp_checkpoint(c[i]);
        vren_vec_append(&flagger_sections, &s);
    }
    file_close(f);
}
