// terrain.cpp: the terrain record of the loaded track: loading it from the
// track folder, saving it back, freeing it, and the height, normal and
// orientation queries and the deformation that work on its triangles.
//
// Sections: files and messages; the record's lifecycle; heights; shading and
// shadows; the legacy tile list; tile map and decals; load; save; queries;
// deformation.
//
// Track folder files:
//   "terrain.hf"     text "%d %f %f %f " = L, spacing, minimum, maximum
//                    height; then either ':' and side x side unsigned 16-bit
//                    little-endian samples, row by row (x fastest), or any
//                    other character and the samples come from "terrain.png"
//                    (16-bit grey; a smaller image repeats its last column
//                    and row, a larger one is cropped). Sample v is the
//                    height min + v (max - min) / 65535.
//   "shadingx2.ppm"  side x side RGB (PPM or predictive), stored as is; else
//   "shading.ppm"    the same at full light value, stored halved.
//   "shadows.pgm"    side x side grey, stored inverted (optional).
//   "tileinfo"       the tiles (world/tileinfo.cpp); else
//   "texturelist"    one tile per line: [friction roll_a roll_b] texture.
//   "tilemap"        W x W bytes, one tile index per tile cell, row-major.
//   "decals"         records "[ x z ] angle size_a size_b texture" (optional).
// The ground drawing keeps its own state; load, free and deformation reach
// it through the hooks of present.ground, in the load's order of steps.
#include "world/terrain.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "assets/image.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/ripemd160.h"
#include "assets/str.h"
#include "assets/texture.h"
#include "platform/array.h"
#include "platform/log.h"
#include "platform/maths.h"

terrain track_terrain_data;
terrain *track_terrain = &track_terrain_data;

// ---------------------------------------------------------------------------
// Files and messages

static void terrain_message(const char *format, const char *text)
{
    char line[1100];
    snprintf(line, sizeof line, format, text);
    msg_print(line);
}

// dir + "/" + name into out; 0 when it does not fit.
static int terrain_path(char *out, size_t size, const char *dir, const char *name)
{
    int n = snprintf(out, size, "%s/%s", dir, name);
    return n >= 0 && (size_t)n < size;
}

file_stream *track_open_file(const char *dir, const char *name, const char *mode, int required)
{
    char path[1024];
    file_stream *stream = nullptr;
    if (terrain_path(path, sizeof path, dir, name))
        stream = file_open(path, mode);
    if (!stream && required)
        terrain_message("Can't open '%.950s'", path);
    return stream;
}

// ---------------------------------------------------------------------------
// Record lifecycle

// The empty state: every array pointer null, counts and flags 0.
static void terrain_reset(terrain *t)
{
    memset((void *)t, 0, sizeof *t);
    if (present.ground.reset)
        present.ground.reset(t);
}

static void terrain_free_array(growable_array *array)
{
    free(array->data);
    array->data = nullptr;
    array->capacity = 0;
    array->count = 0;
}

void terrain_free(terrain *t)
{
    // The ground's GL objects and arrays first.
    if (present.ground.free)
        present.ground.free(t);
    if (t->decals.data || t->decals.element_size)
        terrain_free_array(&t->decals);
    free(t->shadows);
    free(t->tilemap);
    free(t->shading);
    free(t->heights);
    terrain_reset(t);
}

// Every tile table at its defaults, so that a cell never names a tile whose
// physics were never written.
static void terrain_default_tiles(terrain *t)
{
    for (int i = 0; i < TILE_MAX; i++)
        tileinfo_default_tile(t, i);
    t->tile_count = 0;
}

// ---------------------------------------------------------------------------
// Heights

// Converts and stores one row of samples, feeding their bytes (low first) to
// the digest.
static void terrain_store_row(terrain *t, int row, const unsigned short *samples, ripemd160_state *digest)
{
    float min = t->min_height, range = t->max_height - t->min_height;
    const float scale = 1.0f / 65535.0f;
    float *out = t->heights + (size_t)row * t->side;
    unsigned char bytes[2];
    for (int c = 0; c < t->side; c++) {
        unsigned short v = samples[c];
        out[c] = min + (float)v * range * scale;
        bytes[0] = (unsigned char)(v & 0xff);
        bytes[1] = (unsigned char)(v >> 8);
        ripemd160_update(digest, bytes, 2);
    }
}

// Reads side x side little-endian samples that follow the ':' at once.
static int terrain_read_inline(terrain *t, file_stream *stream, ripemd160_state *digest)
{
    int side = t->side;
    unsigned char *bytes = (unsigned char *)mem_xmalloc((size_t)side * 2);
    unsigned short *row = (unsigned short *)mem_xmalloc((size_t)side * sizeof *row);
    int ok = 1;
    for (int r = 0; r < side && ok; r++) {
        if (file_read(stream, bytes, side * 2) != side * 2) {
            ok = 0;
            break;
        }
        for (int c = 0; c < side; c++)
            row[c] = (unsigned short)(bytes[2 * c] | bytes[2 * c + 1] << 8);
        terrain_store_row(t, r, row, digest);
    }
    free(bytes);
    free(row);
    return ok;
}

// Samples from "terrain.png"; a missing or unreadable image gives a flat
// terrain at the minimum height.
static void terrain_read_png(terrain *t, const char *dir, ripemd160_state *digest)
{
    int side = t->side;
    char path[1024];
    unsigned short *image = nullptr;
    int width = 0, height = 0;
    unsigned short *row = (unsigned short *)mem_xmalloc((size_t)side * sizeof *row);
    if (terrain_path(path, sizeof path, dir, "terrain.png") &&
        image_read_png_grey16(path, &image, &width, &height)) {
        for (int r = 0; r < side; r++) {
            const unsigned short *src = image + (size_t)(r < height ? r : height - 1) * width;
            for (int c = 0; c < side; c++)
                row[c] = src[c < width ? c : width - 1];
            terrain_store_row(t, r, row, digest);
        }
        free(image);
    } else {
        memset(row, 0, (size_t)side * sizeof *row);
        for (int r = 0; r < side; r++)
            terrain_store_row(t, r, row, digest);
    }
    free(row);
}

// ---------------------------------------------------------------------------
// Shading and shadows

static int terrain_read_shading(terrain *t, const char *dir)
{
    int halve = 0;
    file_stream *stream = track_open_file(dir, "shadingx2.ppm", "rb", 0);
    if (!stream) {
        stream = track_open_file(dir, "shading.ppm", "rb", 1);
        if (!stream)
            return 0;
        halve = 1;
    }
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    int ok = image_read_stream(stream, &pixels, &width, &height);
    file_close(stream);
    if (!ok) {
        msg_print("Error reading shading");
        return 0;
    }
    if (width != t->side || height != t->side) {
        char text[128];
        snprintf(text, sizeof text, "Bad shading dimensions (%dx%d)", width, height);
        msg_print(text);
        free(pixels);
        return 0;
    }
    size_t count = (size_t)t->side * t->side * 3;
    t->shading = (unsigned char *)mem_xmalloc(count);
    for (size_t i = 0; i < count; i++)
        t->shading[i] = halve ? (unsigned char)(pixels[i] >> 1) : pixels[i];
    free(pixels);
    return 1;
}

static int terrain_read_shadows(terrain *t, const char *dir)
{
    size_t count = (size_t)t->side * t->side;
    file_stream *stream = track_open_file(dir, "shadows.pgm", "rb", 0);
    if (!stream) {
        t->shadows = (unsigned char *)mem_xcalloc(count, 1);
        return 1;
    }
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    int ok = image_read_pgm(stream, &pixels, &width, &height);
    file_close(stream);
    if (!ok) {
        msg_print("Error reading shadows");
        return 0;
    }
    if (width != t->side || height != t->side) {
        vren_log("Bad shadow dimensions (%dx%d)\n", width, height);
        free(pixels);
        return 0;
    }
    t->shadows = (unsigned char *)mem_xmalloc(count);
    for (size_t i = 0; i < count; i++)
        t->shadows[i] = (unsigned char)(255 - pixels[i]);
    free(pixels);
    return 1;
}

// ---------------------------------------------------------------------------
// The legacy tile list

static void terrain_read_texturelist(terrain *t, file_stream *stream)
{
    char line[1024];
    t->tile_count = 0;
    while (t->tile_count < TILE_MAX && file_gets(stream, line, sizeof line)) {
        char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
            p++;
        if (!*p)
            continue;
        // "%f %f %f %n": three numbers, then the name after the blank space.
        float f = 1.0f, r1 = 5.0f, r2 = 15.0f;
        char *name = p;
        float v[3];
        const char *rest;
        if (tileinfo_scan_floats(p, v, 3, &rest) == 3) {
            while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r' || *rest == '\f' ||
                   *rest == '\v')
                rest++;
            f = v[0];
            r1 = v[1];
            r2 = v[2];
            name = (char *)rest;
        }
        size_t length = strlen(name);
        if (length && name[length - 1] == '\n')
            name[--length] = 0;
        if (!tileinfo_point_in_bounds(f, r1, r2)) {
            // Numbers no ground can mean: the tile keeps the default physics.
            terrain_message("texturelist warning: bad friction or roll resistance for '%.900s'", name);
            f = 1.0f;
            r1 = 5.0f;
            r2 = 15.0f;
        }
        char data_name[1100];
        snprintf(data_name, sizeof data_name, "@%s", name);

        int i = t->tile_count;
        tileinfo_default_tile(t, i);
        for (int k = 0; k < TILE_POINTS; k++) {
            t->tile_friction[i][k] = f;
            t->tile_roll_resist[i][k][0] = r1;
            t->tile_roll_resist[i][k][1] = r2;
        }
        t->tile_roost[i][0].mode = 1;
        t->tile_texture_name[i] = path_data_name(data_name, 1);
        if (t->tile_texture_name[i])
            tileinfo_texture_exists(t->tile_texture_name[i]);
        t->tile_count = i + 1;
    }
    tileinfo_compute_transitions(t);
}

// ---------------------------------------------------------------------------
// Tile map and decals

static int terrain_read_tilemap(terrain *t, const char *dir)
{
    file_stream *stream = track_open_file(dir, "tilemap", "rb", 1);
    if (!stream)
        return 0;
    int w = 1 << t->level;
    size_t count = (size_t)w * w;
    t->tilemap = (unsigned char *)mem_xmalloc(count);
    int got = file_read(stream, t->tilemap, (int)count);
    file_close(stream);
    if (got != (int)count) {
        msg_print("Error reading tilemap");
        return 0;
    }
    int last = t->tile_count > 0 ? t->tile_count - 1 : 0;
    for (size_t i = 0; i < count; i++)
        if (t->tilemap[i] > last)
            t->tilemap[i] = (unsigned char)last;
    return 1;
}

static void terrain_read_decals(terrain *t, const char *dir)
{
    file_stream *stream = track_open_file(dir, "decals", "rb", 0);
    if (!stream)
        return;
    array_init(&t->decals, sizeof(decal));
    for (;;) {
        decal d;
        memset(&d, 0, sizeof d);
        char name[1024];
        if (file_scanf(stream, "[ %f %f ] %f %f %f %1023s ", &d.x, &d.z, &d.angle, &d.size_a, &d.size_b,
                       name) != 6)
            break;
        // A position or size that is not a finite number would make every
        // later bin and texture computation meaningless.
        if (!std::isfinite(d.x) || !std::isfinite(d.z) || !std::isfinite(d.angle) ||
            !std::isfinite(d.size_a) || !std::isfinite(d.size_b))
            continue;
        // A data name; one that could leave the data folders is skipped.
        const char *data_name = path_data_name(name, 1);
        if (!data_name || !tileinfo_texture_exists(data_name))
            continue;
        if (present.ground.decal_graphics)
            present.ground.decal_graphics(t, &d, data_name);
        d.name = data_name;
        d.sine = sinf(d.angle);
        d.cosine = cosf(d.angle);
        vren_vec_append(&t->decals, &d); // a decal that cannot be appended is dropped
    }
    file_close(stream);
    if (present.ground.decals_loaded)
        present.ground.decals_loaded(t);
}

unsigned int texture_get_variant(const char *name, const char *suffix)
{
    const char *dot = name ? strrchr(name, '.') : nullptr;
    if (!dot || !suffix)
        return 0;
    char variant[1100];
    int n = snprintf(variant, sizeof variant, "%.*s%s", (int)(dot - name), name, suffix);
    if (n < 0 || (size_t)n >= sizeof variant)
        return 0;
    return texture_get(variant);
}

// ---------------------------------------------------------------------------
// Load

// The header's numbers a track can mean. Every height, slope, extent and
// contact computed from them then stays a finite number, and a tyre or
// sphere visits a few dozen cells at most.
// Heights within a million feet of zero: far beyond any mountain, and the
// range (max - min) and every height difference stay finite.
static constexpr float terrain_height_limit = 1e6f;
// A tenth of a foot between samples is finer than any tyre can feel; below
// it the cells under one wheel grow into the thousands.
static constexpr float terrain_spacing_min = 0.1f;
// A thousand feet between samples keeps the extent of the largest grid
// (8192 cells, about 8.2e6 ft) finite and inside the range where ground
// coordinates still convert to grid indices.
static constexpr float terrain_spacing_max = 1000.0f;

// 1 when the header's spacing and height range lie within the bounds above;
// otherwise 0 after a message naming the file.
static int terrain_header_in_bounds(const char *dir, float spacing, float min, float max)
{
    char line[1100];
    if (!(spacing >= terrain_spacing_min && spacing <= terrain_spacing_max)) {
        snprintf(line, sizeof line, "terrain.hf: spacing %g outside %g to %g ft (%.900s)", spacing,
                 terrain_spacing_min, terrain_spacing_max, dir);
        msg_print(line);
        return 0;
    }
    if (!(fabsf(min) <= terrain_height_limit && fabsf(max) <= terrain_height_limit)) {
        snprintf(line, sizeof line, "terrain.hf: heights %g to %g outside -%g to %g ft (%.900s)", min, max,
                 terrain_height_limit, terrain_height_limit, dir);
        msg_print(line);
        return 0;
    }
    return 1;
}

int terrain_load(terrain *t, const char *dir, int method)
{
    // 1. The empty record.
    if (t->heights)
        terrain_free(t);
    terrain_reset(t);
    terrain_default_tiles(t);

    // 2. Header.
    file_stream *hf = track_open_file(dir, "terrain.hf", "rb", 1);
    if (!hf)
        return 0;
    int level = 0;
    float spacing = 0, min = 0, max = 0;
    int matched = file_scanf(hf, "%d %f %f %f ", &level, &spacing, &min, &max);
    if (matched < 4 || level < TERRAIN_LEVEL_MIN || level > TERRAIN_LEVEL_MAX ||
        !terrain_header_in_bounds(dir, spacing, min, max)) {
        msg_print("Bad height field parameters");
        msg_print("Error reading heights");
        file_close(hf);
        return 0;
    }

    // 3. Sizes.
    int w = 1 << level;
    t->level = level;
    t->spacing = spacing;
    t->side = 2 * w + 1;
    t->tile_size = 2 * spacing;
    t->extent = spacing * (float)(2 * w);
    t->max_height = max;
    t->min_height = min;
    t->change_counter = 1;
    t->heights = (float *)mem_xmalloc((size_t)t->side * t->side * sizeof(float));
    snprintf(t->dir, sizeof t->dir, "%s", dir);

    // 4. Samples.
    ripemd160_state digest;
    ripemd160_init(&digest);
    if (file_getc(hf) == ':') {
        if (!terrain_read_inline(t, hf, &digest)) {
            msg_print("Error reading heights");
            file_close(hf);
            terrain_free(t);
            return 0;
        }
    } else {
        terrain_read_png(t, dir, &digest);
    }
    ripemd160_final(&digest);
    memcpy(t->height_digest, digest.digest, sizeof t->height_digest);
    if (app_debug_level == 2) {
        char hex[41];
        for (int i = 0; i < 20; i++)
            snprintf(hex + 2 * i, 3, "%02x", digest.digest[i]);
        vren_log("%s\n", hex);
    }

    // 5. The ground's level-of-detail values over the new samples.
    if (present.ground.heights_loaded)
        present.ground.heights_loaded(t);
    file_close(hf);

    // 6. The ground texture method.
    if (present.ground.choose_method)
        present.ground.choose_method(t, method);

    // 7. Shading and shadows.
    if (!terrain_read_shading(t, dir) || !terrain_read_shadows(t, dir)) {
        terrain_free(t);
        return 0;
    }

    // 8, 9. Tiles.
    if (app_debug_level >= 1)
        vren_log("%lu bytes texture memory used before ground tiles loaded\n", (unsigned long)texture_memory_used);
    file_stream *tiles = track_open_file(dir, "tileinfo", "rb", 0);
    if (tiles) {
        tileinfo_read(t, tiles);
        file_close(tiles);
    } else {
        tiles = track_open_file(dir, "texturelist", "rb", 1);
        if (!tiles) {
            terrain_free(t);
            return 0;
        }
        terrain_read_texturelist(t, tiles);
        file_close(tiles);
    }

    if (app_debug_level >= 1)
        vren_log("%lu bytes texture memory used after ground tiles loaded\n", (unsigned long)texture_memory_used);

    // 10. Tile map.
    if (!terrain_read_tilemap(t, dir)) {
        terrain_free(t);
        return 0;
    }

    // 11, 12. The ground's low-detail shading textures and texture cache.
    if (present.ground.tiles_loaded && !present.ground.tiles_loaded(t)) {
        terrain_free(t);
        return 0;
    }

    // 13. Decals.
    terrain_read_decals(t, dir);
    return 1;
}

// ---------------------------------------------------------------------------
// Save

// Opens a file of the terrain's folder for writing; "Can't open '<name>'"
// when that fails.
// The folder a save writes into: the terrain's own, or the one a staged
// save names.
static const char *terrain_save_dir;

static file_stream *terrain_save_open(terrain *t, const char *name, const char *shown_name)
{
    file_stream *stream = track_open_file(terrain_save_dir ? terrain_save_dir : t->dir, name, "wb", 0);
    if (!stream)
        terrain_message("Can't open '%s'", shown_name);
    return stream;
}

// Flushes and closes; "Can't write '<name>'" when any byte was lost.
static int terrain_save_close(file_stream *stream, int ok, const char *shown_name)
{
    if (file_flush(stream) != 0)
        ok = 0;
    file_close(stream);
    if (!ok)
        terrain_message("Can't write '%s'", shown_name);
    return ok;
}

static int terrain_save_bytes(terrain *t, const char *name, const char *suffix, const char *header,
                              const unsigned char *bytes, size_t count, int doubled)
{
    char staged[256];
    snprintf(staged, sizeof staged, "%s%s", name, suffix);
    file_stream *stream = terrain_save_open(t, staged, name);
    if (!stream)
        return 0;
    int ok = file_puts(stream, header) >= 0;
    unsigned char piece[65536];
    for (size_t done = 0; ok && done < count;) {
        size_t n = count - done < sizeof piece ? count - done : sizeof piece;
        for (size_t i = 0; i < n; i++) {
            int v = bytes[done + i];
            piece[i] = (unsigned char)(doubled ? (2 * v > 255 ? 255 : 2 * v) : v);
        }
        ok = file_write(stream, piece, (int)n) == (int)n;
        done += n;
    }
    return terrain_save_close(stream, ok, name);
}

// Moves a finished file of the folder over its old version.
static int terrain_save_replace(terrain *t, const char *from, const char *to)
{
    char a[1024], b[1024];
    if (!terrain_path(a, sizeof a, t->dir, from) || !terrain_path(b, sizeof b, t->dir, to) ||
        !file_rename(a, b)) {
        terrain_message("Can't write '%s'", to);
        return 0;
    }
    return 1;
}

// "terrain.hf" and "terrain.png" describe one height field between them.
static int terrain_save_heights(terrain *t, const char *suffix)
{
    size_t count = (size_t)t->side * t->side;
    float min = t->heights[0], max = t->heights[0];
    for (size_t i = 1; i < count; i++) {
        if (t->heights[i] < min)
            min = t->heights[i];
        if (t->heights[i] > max)
            max = t->heights[i];
    }
    t->min_height = min;
    t->max_height = max;

    unsigned short *samples = (unsigned short *)mem_xmalloc(count * sizeof *samples);
    if (max == min) {
        memset(samples, 0, count * sizeof *samples);
    } else {
        float scale = 1.0f / (max - min);
        for (size_t i = 0; i < count; i++)
            samples[i] = (unsigned short)((int)((t->heights[i] - min) * scale * 65535.0f + 0.5f) & 0xffff);
    }
    char png_path[1024], staged[64];
    snprintf(staged, sizeof staged, "terrain.png%s", suffix);
    int ok = terrain_path(png_path, sizeof png_path, terrain_save_dir ? terrain_save_dir : t->dir, staged) &&
             image_write_png_grey16(png_path, samples, t->side, t->side);
    free(samples);
    if (!ok) {
        terrain_message("Can't write '%s'", "terrain.png");
        return 0;
    }

    snprintf(staged, sizeof staged, "terrain.hf%s", suffix);
    file_stream *stream = terrain_save_open(t, staged, "terrain.hf");
    if (!stream)
        return 0;
    ok = file_printf(stream, "%d %f %f %f\n", t->level, t->spacing, t->min_height, t->max_height) > 0;
    return terrain_save_close(stream, ok, "terrain.hf");
}

static int terrain_save_decals(terrain *t, const char *suffix)
{
    char staged[64];
    snprintf(staged, sizeof staged, "decals%s", suffix);
    file_stream *stream = terrain_save_open(t, staged, "decals");
    if (!stream)
        return 0;
    int ok = 1;
    const decal *decals = (const decal *)t->decals.data;
    for (int i = 0; i < t->decals.count && ok; i++) {
        const decal &d = decals[i];
        ok = file_printf(stream, "[%f %f] %f %f %f %s\n", d.x, d.z, d.angle, d.size_a, d.size_b,
                         d.name ? d.name : "") > 0;
    }
    return terrain_save_close(stream, ok, "decals");
}

int terrain_save_files(terrain *t)
{
    return t->decals.element_size ? 6 : 5;
}

const char *terrain_save_file_name(int index)
{
    static const char *const names[6] = {"terrain.png", "terrain.hf", "shading.ppm", "shadingx2.ppm", "tilemap",
                                         "decals"};
    return index >= 0 && index < 6 ? names[index] : nullptr;
}

static int terrain_save_all(terrain *t, const char *suffix);

int terrain_save_staged(terrain *t, const char *folder, const char *suffix)
{
    terrain_save_dir = folder;
    int ok = terrain_save_all(t, suffix);
    terrain_save_dir = nullptr;
    return ok;
}

static int terrain_save_all(terrain *t, const char *suffix)
{
    if (!t->heights)
        return 0;
    if (!terrain_save_heights(t, suffix))
        return 0;
    size_t samples = (size_t)t->side * t->side;
    char header[64];
    snprintf(header, sizeof header, "P6\n%d %d\n255\n", t->side, t->side);
    if (!terrain_save_bytes(t, "shading.ppm", suffix, header, t->shading, samples * 3, 1) ||
        !terrain_save_bytes(t, "shadingx2.ppm", suffix, header, t->shading, samples * 3, 0))
        return 0;
    size_t cells = (size_t)1 << (2 * t->level);
    if (!terrain_save_bytes(t, "tilemap", suffix, "", t->tilemap, cells, 0))
        return 0;
    if (t->decals.element_size && !terrain_save_decals(t, suffix))
        return 0;
    return 1;
}

// Every file is written to a new file first and moved over the old one only
// once all of them are written: a failed write leaves the old files whole.
int terrain_save(terrain *t)
{
    const char *suffix = ".new";
    if (!terrain_save_all(t, suffix))
        return 0;
    for (int i = 0; i < terrain_save_files(t); i++) {
        char staged[64];
        snprintf(staged, sizeof staged, "%s%s", terrain_save_file_name(i), suffix);
        if (!terrain_save_replace(t, staged, terrain_save_file_name(i)))
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Queries

float terrain_sample(const terrain *t, int column, int row)
{
    if (!t->heights)
        return 0.0f; // no ground loaded: flat at 0
    int last = t->side - 1;
    column = column < 0 ? 0 : column > last ? last : column;
    row = row < 0 ? 0 : row > last ? last : row;
    return t->heights[column + (size_t)row * t->side];
}

// A grid coordinate brought into a range where the integer conversion is
// defined; beyond the border every sample is clamped anyway, so the result is
// the same (not a number counts as the first column).
static inline float terrain_grid_coord(float u, int side)
{
    if (!(u >= -2.0f))
        return -2.0f;
    if (u > (float)(side + 1))
        return (float)(side + 1);
    return u;
}

// The triangle under (x, z): the right-angle corner (c0, r0), its neighbour
// along x (c1, r0), its neighbour along z (c0, r1), and the height.
struct terrain_triangle {
    int c0, c1, r0, r1;
    float height;
};

static inline terrain_triangle terrain_locate(const terrain *t, float x, float z)
{
    float s = 1.0f / t->spacing;
    terrain_grid_triangle g =
        terrain_grid_triangle_at(terrain_grid_coord(x * s, t->side), terrain_grid_coord(z * s, t->side));
    terrain_triangle tri;
    tri.height = terrain_grid_triangle_height(g, [t](int c, int r) { return terrain_sample(t, c, r); });
    tri.c0 = g.c0;
    tri.c1 = g.c1;
    tri.r0 = g.r0;
    tri.r1 = g.r1;
    return tri;
}

float terrain_height_at(const terrain *t, float x, float z)
{
    return terrain_locate(t, x, z).height;
}

float terrain_height_at_copy(const terrain *t, float x, float z)
{
    return terrain_locate(t, x, z).height;
}

void terrain_triangle_normal(const terrain *t, float x, float z, float out[3])
{
    terrain_triangle tri = terrain_locate(t, x, z);
    float s = t->spacing;
    float v0[3] = {(float)tri.c0 * s, terrain_sample(t, tri.c0, tri.r0), (float)tri.r0 * s};
    float v1[3] = {(float)tri.c1 * s, terrain_sample(t, tri.c1, tri.r0), (float)tri.r0 * s};
    float v2[3] = {(float)tri.c0 * s, terrain_sample(t, tri.c0, tri.r1), (float)tri.r1 * s};
    float e1[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
    float e2[3] = {v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]};
    out[0] = e1[1] * e2[2] - e1[2] * e2[1];
    out[1] = e1[2] * e2[0] - e1[0] * e2[2];
    out[2] = e1[0] * e2[1] - e1[1] * e2[0];
    if (out[1] < 0) {
        out[0] = -out[0];
        out[1] = -out[1];
        out[2] = -out[2];
    }
}

void terrain_cell_triangles(const terrain *t, int i, int j, float triangles[2][3][3])
{
    int e = ((i ^ j) & 1) ? 0 : 1;
    const int corners[2][3][2] = {
        {{i, j}, {i, j + 1}, {i + 1, j + e}},
        {{i + 1, j + 1}, {i + 1, j}, {i, j + 1 - e}},
    };
    float s = t->spacing;
    for (int k = 0; k < 2; k++)
        for (int v = 0; v < 3; v++) {
            int c = corners[k][v][0], r = corners[k][v][1];
            triangles[k][v][0] = (float)c * s;
            triangles[k][v][1] = terrain_sample(t, c, r);
            triangles[k][v][2] = (float)r * s;
        }
}

void terrain_frame_at(float out[9], float x, float z, float angle)
{
    if (angle >= 3.25f) {
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(out, identity, sizeof identity);
        return;
    }
    float f[3] = {cosf(angle), 0, -sinf(angle)};
    float u[3] = {0, 1, 0};
    if (!(angle <= (float)(-2 * M_PI)) && track_terrain && track_terrain->heights) {
        float h0 = terrain_height_at_copy(track_terrain, x, z);
        float h1 = terrain_height_at_copy(track_terrain, x + 1, z);
        float h2 = terrain_height_at_copy(track_terrain, x, z + 1);
        float dx = (x + 1) - x, dz = (z + 1) - z;
        u[0] = -(h1 - h0) * dz;
        u[1] = dx * dz;
        u[2] = -(h2 - h0) * dx;
        maths_normalise_recip(u);
    }
    float s[3], tv[3];
    maths_cross(s, f, u);
    maths_normalise_recip(s);
    maths_cross(tv, u, s);
    const float *columns[3] = {tv, u, s};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[r * 3 + c] = columns[c][r];
}

// ---------------------------------------------------------------------------
// Deformation

void terrain_deform(terrain *t, float x, float z, float radius, float amount)
{
    if (amount == 0 || !t->heights)
        return;
    if (!std::isfinite(amount) || !std::isfinite(radius) || !std::isfinite(x) || !std::isfinite(z))
        return;
    float s = 1.0f / t->spacing;
    float h = radius * s;
    int side = t->side;
    // Sizes beyond the grid visit at most the whole grid.
    float hc = ceilf(h);
    int m = hc <= 0 ? (int)hc : hc > (float)(2 * side) ? 2 * side : (int)hc;
    float cx = x * s, cz = z * s;
    int col = (int)floorf(terrain_grid_coord(cx, side));
    int row = (int)floorf(terrain_grid_coord(cz, side));

    int c_first = col - m + 1, c_last = col + m;
    int r_first = row - m + 1, r_last = row + m;
    if (c_first < 0)
        c_first = 0;
    if (r_first < 0)
        r_first = 0;
    if (c_last > side - 1)
        c_last = side - 1;
    if (r_last > side - 1)
        r_last = side - 1;

    if (!t->locked) {
        for (int r = r_first; r <= r_last; r++) {
            for (int c = c_first; c <= c_last; c++) {
                float dr = cz - (float)r, dc = cx - (float)c;
                float d = sqrtf(dr * dr + dc * dc);
                if (d > h)
                    continue;
                float tt = d / h;
                float weight = 2 * tt * tt * tt - 3 * tt * tt + 1;
                float &height = t->heights[c + (size_t)r * side];
                height = height + amount * weight;
                t->modified = 1;
                if (height > t->max_height)
                    t->max_height = height;
                if (height < t->min_height)
                    t->min_height = height;
            }
        }
        // The visited square is to be relit; the ground does it at once.
        if (c_first <= c_last && r_first <= r_last) {
            terrain_mark_dirty(t, c_first, r_first, c_last, r_last);
            if (present.ground.relight)
                present.ground.relight(t);
        }
    }
    t->change_counter++;
}

void terrain_mark_dirty(terrain *t, int x0, int z0, int x1, int z1)
{
    int *r = t->dirty_rect;
    if (!t->dirty_rect_set) {
        r[0] = x0, r[1] = z0, r[2] = x1, r[3] = z1;
        t->dirty_rect_set = 1;
        return;
    }
    if (x0 < r[0])
        r[0] = x0;
    if (z0 < r[1])
        r[1] = z0;
    if (x1 > r[2])
        r[2] = x1;
    if (z1 > r[3])
        r[3] = z1;
}

int terrain_take_dirty(terrain *t, int rect[4])
{
    if (!t->dirty_rect_set)
        return 0;
    memcpy(rect, t->dirty_rect, sizeof t->dirty_rect);
    t->dirty_rect_set = 0;
    return 1;
}
