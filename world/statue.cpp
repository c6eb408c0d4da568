// statue.cpp: the track's statues, their file "statues", and the object grid
// that keeps the per-tick bike-versus-statue test small.
//
// "statues" is text, read with the program's scanf, one record per statue
// until the first record that does not match:
//   [ <x> <y offset> <z> ] <angle> <model> <texture> <shape>
// each name a data name, or "null" for none. The editor writes it back from
// statue_first_file on as "[%f %f %f] %f %s %s %s\n".
//
// The grid covers the central three quarters of the ground with 8 x 8 cells
// of 3E/32 (E the side length of the ground); everything outside falls into
// the border cells. A statue with a shape is listed in every cell its
// bounding circle reaches, in index order.
//
// The module owns the statue array, each statue's shape copy and the grid;
// models and textures belong to the model cache and the texture manager.

#include "world/statue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/file.h"
#include "assets/model.h"
#include "assets/msg.h"
#include "assets/texture.h"
#include "platform/array.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/shape.h"
#include "world/track.h"
#include "world/world.h"

growable_array statues = {nullptr, 0, 0, sizeof(statue)};
int statue_first_file;
int statue_use_maps;
statue_grid track_statue_grid;

// A statue whose model or pictures are missing keeps their names, so that
// the editor's save writes them back.
static model_part *statue_model_get(const char *name)
{
    return model_get(name);
}

static unsigned int statue_texture_get(const char *name)
{
    return texture_get(name);
}

// Normal and specular maps are looked up only when GLSL programs are in use.
static int statue_use_shaders()
{
    return statue_use_maps;
}

// ---------------------------------------------------------------------------
// Statues

void statue_arrays_create()
{
    statue_arrays_free();
    array_init(&statues, sizeof(statue));
}

void statue_arrays_free()
{
    for (int i = 0; i < statues.count; i++)
        free(((statue *)statues.data)[i].shape);
    array_free(&statues);
    statues.element_size = sizeof(statue);
    statue_first_file = 0;
}

statue *statue_at(int index)
{
    if (index < 0 || index >= statues.count)
        return nullptr;
    return (statue *)statues.data + index;
}

int texture_sibling_name(const char *name, const char *tail, const char *suffix, char *out, int size)
{
    size_t n = strlen(name), t = strlen(tail);
    if (t > n || strcmp(name + n - t, tail) != 0)
        return 0;
    int written = snprintf(out, size, "%.*s%s", (int)(n - t), name, suffix);
    return written >= 0 && written < size;
}

unsigned int texture_get_sibling(const char *name, const char *tail, const char *suffix)
{
    char sibling[1024];
    if (!name || !texture_sibling_name(name, tail, suffix, sibling, sizeof sibling))
        return 0;
    return statue_texture_get(sibling);
}

static int statue_ends_with(const char *name, const char *tail)
{
    size_t n = strlen(name), t = strlen(tail);
    return n >= t && strcmp(name + n - t, tail) == 0;
}

// Writes name cut before its last sep, followed by each of the suffixes.
static int statue_add_candidates(const char *name, char sep, const char *kind, const char *const *suffixes,
                                 char out[][1024], int count)
{
    const char *cut = strrchr(name, sep);
    if (!cut)
        return count;
    for (int i = 0; i < 3; i++)
        snprintf(out[count++], 1024, "%.*s%s%s", (int)(cut - name), name, kind, suffixes[i]);
    return count;
}

int statue_map_candidates(const char *texture_name, const char *model_name, const char *kind, char out[6][1024])
{
    static const char *const repeat[3] = {"-repeat.seq", "-repeat.png", "-repeat.ppm"};
    static const char *const plain[3] = {".seq", ".png", ".ppm"};
    int count = 0;
    if (texture_name) {
        if (statue_ends_with(texture_name, "-repeat.png") || statue_ends_with(texture_name, "-repeat.ppm") ||
            statue_ends_with(texture_name, "-repeat.seq"))
            count = statue_add_candidates(texture_name, '-', kind, repeat, out, count);
        else
            count = statue_add_candidates(texture_name, '.', kind, plain, out, count);
    }
    if (model_name)
        count = statue_add_candidates(model_name, '.', kind, plain, out, count);
    return count;
}

// The first existing map among the candidates, 0 when none exists.
static unsigned int statue_find_map_uncached(const char *texture_name, const char *model_name, const char *kind)
{
    char names[6][1024];
    int count = statue_map_candidates(texture_name, model_name, kind, names);
    for (int i = 0; i < count; i++) {
        unsigned int id = statue_texture_get(names[i]);
        if (id)
            return id;
    }
    return 0;
}

// While a track loads, the maps found for the last texture and model names
// are kept, one per kind: the start gates all share one pair, and looking
// for a map that does not exist tries six names in every data folder.
struct statue_map_memo {
    std::string texture, model;
    int known;
    unsigned int id;
};
static int statue_maps_remembered;
static statue_map_memo statue_map_memos[2]; // "_norm", "_spec"

void statue_maps_remember(int on)
{
    statue_maps_remembered = on;
    for (statue_map_memo &m : statue_map_memos)
        m = statue_map_memo{};
}

static unsigned int statue_find_map(const char *texture_name, const char *model_name, const char *kind)
{
    if (!statue_maps_remembered)
        return statue_find_map_uncached(texture_name, model_name, kind);
    statue_map_memo *m = &statue_map_memos[strcmp(kind, "_norm") == 0 ? 0 : 1];
    std::string texture = texture_name ? texture_name : "", model = model_name ? model_name : "";
    if (m->known && m->texture == texture && m->model == model)
        return m->id;
    m->id = statue_find_map_uncached(texture_name, model_name, kind);
    m->texture = texture;
    m->model = model;
    m->known = 1;
    return m->id;
}

static void statue_place(statue *s)
{
    s->y = track_ground_height(s->x, s->z) + s->y_offset;
    track_ground_frame(s->rotation, s->x, s->z, s->angle);
}

void statue_reseat(statue *s)
{
    if (s)
        statue_place(s);
}

int statue_create(float x, float y_offset, float z, float angle, const char *model_name, const char *texture_name,
                  const char *shape_name)
{
    statue s = {};
    s.face_camera_distance = angle >= 3.25f ? powf(2.0f, angle) : 0.0f;
    s.model_name = model_name ? track_data_name(model_name, 0) : nullptr;
    s.texture_name = texture_name ? track_data_name(texture_name, 1) : nullptr;
    s.shape_name = shape_name ? track_data_name(shape_name, 0) : nullptr;

    if (s.model_name)
        s.model = statue_model_get(s.model_name);
    if (s.model && s.texture_name) {
        s.texture = statue_texture_get(s.texture_name);
        if (statue_use_shaders()) {
            s.normal_map = statue_find_map(s.texture_name, s.model_name, "_norm");
            s.specular_map = statue_find_map(s.texture_name, s.model_name, "_spec");
        }
    }
    if (s.shape_name) {
        s.shape = shape_instance(s.shape_name);
        if (!s.shape) {
            char line[1000];
            snprintf(line, sizeof line, "Warning: missing shape file %.900s", s.shape_name);
            msg_print(line);
        }
    }
    s.x = x;
    s.z = z;
    s.y_offset = y_offset;
    s.angle = angle;
    s.last_contact_tick = 0;
    statue_place(&s);

    if (!vren_vec_append(&statues, &s)) {
        free(s.shape);
        return statues.count - 1;
    }
    return statues.count - 1;
}

// "null" in the file stands for no name.
static const char *statue_file_name(const char *name)
{
    return strcmp(name, "null") == 0 ? nullptr : name;
}

void statue_read_file(const char *path)
{
    file_stream *f = file_open(path, "rb");
    if (!f)
        return;
    float x, y_offset, z, angle;
    char model[1024], texture[1024], shape_file[1024];
    while (file_scanf(f, "[ %f %f %f ] %f %1023s %1023s %1023s ", &x, &y_offset, &z, &angle, model, texture,
                      shape_file) == 7)
        statue_create(x, y_offset, z, angle, statue_file_name(model), statue_file_name(texture),
                      statue_file_name(shape_file));
    file_close(f);
}

int statue_write_file()
{
    char *path = track_file_path("statues");
    file_stream *f = file_open(path, "wb");
    free(path);
    if (!f) {
        msg_print("Can't open 'statues'\n");
        return 0;
    }
    statue_write_stream(f);
    file_close(f);
    return 1;
}

int statue_write_stream(file_stream *f)
{
    int ok = 1;
    for (int i = statue_first_file; i < statues.count; i++) {
        const statue *s = statue_at(i);
        ok &= file_printf(f, "[%f %f %f] %f %s %s %s\n", s->x, s->y_offset, s->z, s->angle,
                          s->model_name ? s->model_name : "null", s->texture_name ? s->texture_name : "null",
                          s->shape_name ? s->shape_name : "null") > 0;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Object grid

void statue_grid_create()
{
    for (growable_array &list : track_statue_grid.scratch)
        array_init(&list, sizeof(int));
}

void statue_grid_destroy()
{
    for (growable_array &list : track_statue_grid.scratch)
        array_free(&list);
}

void statue_grid_cells_create()
{
    for (growable_array &cell : track_statue_grid.cells) {
        array_free(&cell);
        array_init(&cell, sizeof(int));
    }
}

void statue_grid_cells_free()
{
    for (growable_array &cell : track_statue_grid.cells)
        array_free(&cell);
}

int statue_grid_cell(float p)
{
    float extent = track_ground_extent();
    float t = p / extent;
    // The product before the scaling by 8 is rounded to float, so that cell
    // borders fall exactly where the editor and the renderer expect them.
    float u = (float)(((double)t - 0.125) * (4.0 / 3.0));
    float v = u * 8.0f;
    if (!(v >= 0.0f)) // negative, or no ground at all
        return 0;
    if (v >= STATUE_GRID_SIDE - 1)
        return STATUE_GRID_SIDE - 1;
    return (int)floorf(v);
}

// A merge of cells holds each statue at most once: scratch lists with room
// for every statue never grow while a race collides bikes.
static void statue_grid_reserve_scratch(int count)
{
    for (growable_array &list : track_statue_grid.scratch) {
        if (!list.element_size)
            array_init(&list, sizeof(int));
        while (list.capacity < count && vren_vec_append(&list, nullptr)) {
        }
        list.count = 0;
    }
}

void statue_grid_insert(int index)
{
    const statue *s = statue_at(index);
    if (!s || !s->shape)
        return;
    statue_grid_reserve_scratch(statues.count);
    float r = shape_bound_radius(s->shape);
    int x0 = statue_grid_cell(s->x - r), x1 = statue_grid_cell(s->x + r);
    int z0 = statue_grid_cell(s->z - r), z1 = statue_grid_cell(s->z + r);
    for (int row = z0; row <= z1; row++)
        for (int col = x0; col <= x1; col++) {
            growable_array *cell = &track_statue_grid.cells[row * STATUE_GRID_SIDE + col];
            if (!cell->element_size)
                array_init(cell, sizeof(int));
            vren_vec_append(cell, &index);
        }
}

void statue_grid_rebuild()
{
    for (growable_array &cell : track_statue_grid.cells)
        cell.count = 0;
    for (int i = 0; i < statues.count; i++)
        statue_grid_insert(i);
}

// Merges two ascending lists into out (emptied first): equal indices once.
static void statue_grid_merge(const growable_array *a, const growable_array *b, growable_array *out)
{
    const int *pa = (const int *)a->data, *pb = (const int *)b->data;
    int i = 0, j = 0;
    out->count = 0;
    while (i < a->count && j < b->count) {
        if (pa[i] == pb[j]) {
            vren_vec_append(out, &pa[i]);
            i++;
            j++;
        } else if (pa[i] < pb[j]) {
            vren_vec_append(out, &pa[i++]);
        } else {
            vren_vec_append(out, &pb[j++]);
        }
    }
    while (i < a->count)
        vren_vec_append(out, &pa[i++]);
    while (j < b->count)
        vren_vec_append(out, &pb[j++]);
}

const growable_array *statue_grid_candidates(float x, float z)
{
    const float reach = 6.0f;
    int x0 = statue_grid_cell(x - reach), x1 = statue_grid_cell(x + reach);
    int z0 = statue_grid_cell(z - reach), z1 = statue_grid_cell(z + reach);
    statue_grid &grid = track_statue_grid;
    if (x0 == x1 && z0 == z1)
        return &grid.cells[z0 * STATUE_GRID_SIDE + x0];

    const growable_array *so_far = nullptr;
    int next = 0;
    for (int row = z0; row <= z1; row++)
        for (int col = x0; col <= x1; col++) {
            const growable_array *cell = &grid.cells[row * STATUE_GRID_SIDE + col];
            if (!so_far) {
                so_far = cell;
                continue;
            }
            growable_array *out = &grid.scratch[next];
            next ^= 1;
            if (!out->element_size)
                array_init(out, sizeof(int));
            statue_grid_merge(so_far, cell, out);
            so_far = out;
        }
    return so_far;
}

void statue_grid_collide_bike(bike *b)
{
    // The ground first.
    bike_collide_terrain(b);
    dBodyID frame = bike_get_frame_body(b);
    if (!frame)
        return;
    const dReal *p = dBodyGetPosition(frame);
    const growable_array *list = statue_grid_candidates((float)p[0], (float)p[2]);
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < list->count; i++) {
        statue *s = statue_at(((const int *)list->data)[i]);
        if (!s || !s->shape)
            continue;
        // A statue that turns towards the camera collides unrotated.
        const float *rotation = s->face_camera_distance != 0 ? identity : s->rotation;
        const float position[3] = {s->x, s->y, s->z};
        if (bike_collide_shape(b, s->shape, nullptr, position, rotation))
            s->last_contact_tick = world_tick;
    }
}
