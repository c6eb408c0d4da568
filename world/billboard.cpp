// billboard.cpp: the track's billboards (upright quads turned towards the
// camera), the pool the roost particles draw with, and the "billboards" file.
//
// "billboards" is text, read with the program's scanf, one record per
// billboard until the first record that does not match:
//   [ <x> <y offset> <z> ] <size> <aspect> <name>
// where name is a picture's data name, optionally preceded by a tint
// "#RRGGBB#". The editor writes it back from billboard_first_file on as
//   "[%f %f %f] %f %f " then "#%02x%02x%02x#%s\n" for a tinted billboard,
//   or "%s\n" for a white one.
// The module owns the billboard array and the renderer's sort buffers; the
// pictures belong to the texture manager.

#include "world/billboard.h"

#include "assets/texture.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "assets/msg.h"
#include "platform/array.h"
#include "world/track.h"

growable_array billboards = {nullptr, 0, 0, sizeof(billboard)};
growable_array billboard_order = {nullptr, 0, 0, sizeof(int)};
int billboard_first_file;

// A missing picture leaves the billboard inactive; its name is kept so that
// the editor's save still writes it.
static unsigned int billboard_texture_get(const char *name)
{
    return texture_get(name);
}

void billboard_arrays_create()
{
    array_free(&billboards);
    array_free(&billboard_order);
    array_init(&billboards, sizeof(billboard));
    array_init(&billboard_order, sizeof(int));
    billboard_first_file = 0;
}

void billboard_arrays_free()
{
    array_free(&billboards);
    array_free(&billboard_order);
    billboard_first_file = 0;
}

billboard *billboard_at(int index)
{
    if (index < 0 || index >= billboards.count)
        return nullptr;
    return (billboard *)billboards.data + index;
}

const char *billboard_split_tint(const char *name, uint8_t rgb[3])
{
    if (!name || strlen(name) <= 7 || name[0] != '#' || name[7] != '#')
        return name;
    for (int i = 1; i <= 6; i++)
        if (!isxdigit((unsigned char)name[i]))
            return name;
    unsigned int colour = 0;
    if (sscanf(name, "#%x#", &colour) != 1)
        return name;
    rgb[0] = (uint8_t)(colour >> 16);
    rgb[1] = (uint8_t)(colour >> 8);
    rgb[2] = (uint8_t)colour;
    return name + 8;
}

int billboard_create(float x, float y_offset, float z, float size, float aspect, const char *name)
{
    billboard b = {};
    uint8_t rgb[3] = {255, 255, 255};
    const char *picture = billboard_split_tint(name, rgb);
    b.r = rgb[0];
    b.g = rgb[1];
    b.b = rgb[2];
    b.a = 255;
    b.name = picture ? track_data_name(picture, 1) : nullptr;
    b.texture = b.name ? billboard_texture_get(b.name) : 0;
    b.x = x;
    b.z = z;
    b.y_offset = y_offset;
    b.y = track_ground_height(x, z) + y_offset;
    b.size = size;
    b.aspect = aspect;

    // Two sort slots per billboard; both arrays grow together or not at all.
    int zero[2] = {0, 0};
    if (!vren_vec_append(&billboard_order, &zero[0]))
        return billboards.count - 1;
    if (!vren_vec_append(&billboard_order, &zero[1])) {
        billboard_order.count--;
        return billboards.count - 1;
    }
    if (!vren_vec_append(&billboards, &b)) {
        billboard_order.count -= 2;
        return billboards.count - 1;
    }
    return billboards.count - 1;
}

int billboard_create_roost_pool()
{
    int first = billboards.count;
    for (int i = 0; i < BILLBOARD_ROOST_POOL; i++)
        billboard_create(0, 0, 0, 1, 1, nullptr);
    return first;
}

void billboard_read_file(const char *path)
{
    file_stream *f = file_open(path, "rb");
    if (!f)
        return;
    float x, y_offset, z, size, aspect;
    char name[1024];
    while (file_scanf(f, "[ %f %f %f ] %f %f %1023s ", &x, &y_offset, &z, &size, &aspect, name) == 6)
        billboard_create(x, y_offset, z, size, aspect, name);
    file_close(f);
}

int billboard_write_stream(file_stream *f)
{
    int ok = 1;
    for (int i = billboard_first_file; i < billboards.count; i++) {
        const billboard *b = billboard_at(i);
        if (!b || !b->name)
            continue;
        ok &= file_printf(f, "[%f %f %f] %f %f ", b->x, b->y_offset, b->z, b->size, b->aspect) > 0;
        if (b->r != 255 || b->g != 255 || b->b != 255)
            ok &= file_printf(f, "#%02x%02x%02x#%s\n", b->r, b->g, b->b, b->name) > 0;
        else
            ok &= file_printf(f, "%s\n", b->name) > 0;
    }
    return ok;
}

int billboard_write_file()
{
    char *path = track_file_path("billboards");
    file_stream *f = file_open(path, "wb");
    free(path);
    if (!f) {
        msg_print("Can't open 'billboards'\n");
        return 0;
    }
    billboard_write_stream(f);
    file_close(f);
    return 1;
}
