// model.cpp: ".tq" models. It owns the model cache and the parts it loaded.
//
// The ".tq" format is text read token by token (line breaks are free):
//   ["TQ<version>"]            optional; 1: no bones, 2: then "<B> <name>"
//                              (bone count, unused name); others fail
//   parts until one cannot be read (the first one must be):
//     <shininess> <brightness> <red> <green> <blue> <V> <T>
//     V x: x y z  nx ny nz  u v  [B bone weights, bone 0 first]
//     T x: three vertex indices, counter-clockwise
//   Without the magic (legacy files): "<V> <T>" and one part without header
//   (shininess 32, white, brightness 1).
// Shininess -1 makes a reflective part (the environment layer), -2 a
// self-lit one (its colour lights it); anything else is lit with specular
// exponent max(shininess, 0.125). Each vertex keeps its four largest-placed
// bone influences, normalised to sum 1 (0.25 each when all are 0).
// Counts are bounded and every index is checked before use: a bad part is
// dropped with everything after it.
#include "assets/model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/str.h"
#include "platform/array.h"
#include "platform/log.h"
#include "platform/maths.h"

// Turns text models into linked parts, each held in one memory block, and keeps the loaded models
// in a list searched by name. A request to model_get either refreshes a cached model or reads the
// file, computes tangents, hands each part to the present hook and attaches lower-detail variants.
// Parts of one model hang on next, while variants hang on the head part's lod_next in order of
// rising distance. Skinning and reflection then rewrite the arrays in place. Models not requested
// in the current model_generation are released by model_free_stale, so pointers to them must not
// be kept.
growable_array model_cache = {nullptr, 0, 0, (int)sizeof(model_part *)};
// Stamped on a model at each model_get. A stamp of 0 exempts the model from model_free_stale.
int model_generation;
int model_vertices_drawn, model_triangles_drawn;
int model_reflections = 1;
// A larger scale or bias makes model_choose_lod switch to the simpler variants at a shorter
// distance.
float model_lod_scale = 1.0f, model_lod_bias = 0.0f;

// Serves both as the smallest usable texture-space determinant and as the length of the fallback
// tangents.
static const float model_tiny = 1.0f / 1048576.0f; // 2^-20

static model_part **model_list()
{
    return (model_part **)model_cache.data;
}

static void model_message(const char *format, const char *text)
{
    char line[1024];
    snprintf(line, sizeof line, format, text);
    msg_print(line);
}

// ---------------------------------------------------------------------------
// Reading

// One block for the record and its arrays.
static model_part *model_part_alloc(int vertices, int triangles, int bones)
{
    // A part with bones holds positions, normals and tangents twice: first the working copy that
    // skinning overwrites, then the untouched bind pose. That makes 24 floats per vertex with
    // bones (18 + 2 + 4) and 11 without (9 + 2).
    int copies = bones > 0 ? 2 : 1;
    size_t floats = (size_t)vertices * (3 * copies * 3 + 2 + (bones > 0 ? 4 : 0));
    size_t ints = (size_t)vertices * (bones > 0 ? 4 : 0) + (size_t)triangles * 3;
    // Rounds the record size up to a multiple of 16 so that the arrays start aligned; 100 would
    // become 112.
    size_t header = (sizeof(model_part) + 15) & ~(size_t)15;
    // The zeroed block leaves the links, display_list and reflective clear, and weights null on a
    // part without bones, which model_skin_cpu tests for. One free releases the record and all its
    // arrays.
    char *block = (char *)mem_xcalloc(1, header + floats * sizeof(float) + ints * sizeof(int));
    model_part *part = (model_part *)block;
    float *f = (float *)(block + header);
    part->positions = f;
    f += (size_t)vertices * 3 * copies;
    part->normals = f;
    f += (size_t)vertices * 3 * copies;
    part->tangents = f;
    f += (size_t)vertices * 3 * copies;
    part->texcoords = f;
    f += (size_t)vertices * 2;
    if (bones > 0) {
        part->weights = f;
        f += (size_t)vertices * 4;
    }
    // The integers come after all the floats, so no padding is needed between the two groups.
    int *i = (int *)f;
    if (bones > 0) {
        part->bone_indices = i;
        i += (size_t)vertices * 4;
    }
    part->triangles = i;
    part->vertex_count = vertices;
    part->triangle_count = triangles;
    part->bone_count = bones;
    part->brightness = 1.0f;
    return part;
}

static void model_part_free_one(model_part *part)
{
    // The hook receives the part itself, so it must run before the memory goes.
    if (part->display_list && present.model_release)
        present.model_release(part);
    free(part);
}

// Puts one influence into the slot that holds the smallest weight (the
// first such); 1 when that slot was already in use.
static int model_add_influence(float *weights, int *bones, float weight, int bone)
{
    // The strict comparison picks the first of equal slots, so empty slots fill in the order 0, 1,
    // 2, 3. With 0.5, 0.2, 0.3, 0.1 in place, a new weight of 0.4 replaces the 0.1 and the result
    // is 1.
    int slot = 0;
    for (int k = 1; k < 4; k++)
        if (weights[k] < weights[slot])
            slot = k;
    int displaced = weights[slot] != 0.0f;
    weights[slot] = weight;
    bones[slot] = bone;
    return displaced;
}

static void model_compile_list(model_part *part)
{
    if (present.model_compile)
        present.model_compile(part);
}

// Reads vertices and triangles of a part whose header is known; null (with
// nothing kept) when the data ends early or is out of range.
static model_part *model_read_body(file_stream *stream, const char *name, int vertices, int triangles, int bones)
{
    // The limits come before any reading, which also keeps the size sums in model_part_alloc
    // within bounds.
    if (vertices < 0 || triangles < 0 || vertices > MODEL_MAX_VERTICES || triangles > MODEL_MAX_TRIANGLES)
        return nullptr;
    if (bones < 0 || bones > MODEL_MAX_BONES)
        return nullptr;
    // Read into growing arrays first, so a header alone never sizes an
    // allocation.
    std::vector<float> geometry; // 8 per vertex
    std::vector<float> weights;  // 4 per vertex
    std::vector<int> influences; // 4 per vertex
    std::vector<int> indices;
    int warned = 0;
    for (int v = 0; v < vertices; v++) {
        float g[8];
        if (file_scanf(stream, "%f %f %f %f %f %f %f %f", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6],
                       &g[7]) != 8)
            return nullptr;
        geometry.insert(geometry.end(), g, g + 8);
        if (bones == 0)
            continue;
        float slot_w[4] = {0, 0, 0, 0};
        int slot_b[4] = {0, 0, 0, 0};
        for (int b = 0; b < bones; b++) {
            float w;
            if (file_scanf(stream, "%f", &w) != 1)
                return nullptr;
            // Written as a negation so that NaN is skipped along with zero and negative weights.
            // Positive infinity passes and is caught by the next test.
            if (!(w > 0.0f))
                continue;
            // The bone limit applies to positive weights alone: a part may have more than
            // MODEL_WEIGHTED_BONES bones as long as the higher ones have no influence.
            if (b >= MODEL_WEIGHTED_BONES || !std::isfinite(w)) {
                model_message("Warning: bad bone weight in '%.900s'", name);
                return nullptr;
            }
            // The influence is stored on every pass, but the warning appears once per part.
            if (model_add_influence(slot_w, slot_b, w, b) && !warned) {
                model_message("Warning: vertex with more than 4 bone influences in '%.900s'", name);
                warned = 1;
            }
        }
        // Dropped influences leave the sum below that of the file, so the kept ones are scaled up:
        // 0.6 and 0.2 become 0.75 and 0.25. A vertex without influences gets four slots of 0.25,
        // all on bone 0, and so follows that bone fully.
        float sum = slot_w[0] + slot_w[1] + slot_w[2] + slot_w[3];
        for (int k = 0; k < 4; k++)
            slot_w[k] = sum != 0.0f ? slot_w[k] / sum : 0.25f;
        weights.insert(weights.end(), slot_w, slot_w + 4);
        influences.insert(influences.end(), slot_b, slot_b + 4);
    }
    for (int t = 0; t < triangles; t++) {
        int a, b, c;
        if (file_scanf(stream, "%d %d %d", &a, &b, &c) != 3)
            return nullptr;
        // Later code indexes the vertex arrays with these values unchecked, so this test protects
        // the tangents and the export. With no vertices, any triangle fails here.
        if (a < 0 || b < 0 || c < 0 || a >= vertices || b >= vertices || c >= vertices) {
            model_message("Warning: triangle index out of range in '%.900s'", name);
            return nullptr;
        }
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }

    // The block is allocated only after all data has been read, so the early returns above have
    // nothing to free but the vectors, which clean up after themselves.
    model_part *part = model_part_alloc(vertices, triangles, bones);
    part->name = name;
    // Offset in floats from the working copy to the bind pose.
    size_t bind = (size_t)vertices * 3;
    for (int v = 0; v < vertices; v++) {
        const float *g = &geometry[(size_t)v * 8];
        memcpy(part->positions + v * 3, g, 3 * sizeof(float));
        memcpy(part->normals + v * 3, g + 3, 3 * sizeof(float));
        part->texcoords[v * 2] = g[6];
        // The vertical texture coordinate is flipped: 0.25 in the file is stored as 0.75.
        part->texcoords[v * 2 + 1] = 1.0f - g[7];
        if (bones > 0) {
            memcpy(part->positions + bind + v * 3, g, 3 * sizeof(float));
            memcpy(part->normals + bind + v * 3, g + 3, 3 * sizeof(float));
        }
    }
    if (bones > 0 && vertices > 0) {
        memcpy(part->weights, weights.data(), weights.size() * sizeof(float));
        memcpy(part->bone_indices, influences.data(), influences.size() * sizeof(int));
    }
    if (!indices.empty())
        memcpy(part->triangles, indices.data(), indices.size() * sizeof(int));
    // Needs the positions, texture coordinates and triangles in place. It also fills the bind copy
    // of the tangents, which is why the loop above leaves that out.
    model_compute_tangents(part);
    return part;
}

model_part *model_read_part(file_stream *stream, const char *name, int bone_count)
{
    float shininess, brightness, r, g, b;
    int vertices, triangles;
    // Fewer than seven values is how the end of the part list shows itself, so no message is
    // printed.
    if (file_scanf(stream, "%f %f %f %f %f %d %d", &shininess, &brightness, &r, &g, &b, &vertices, &triangles) != 7)
        return nullptr;
    model_part *part = model_read_body(stream, name, vertices, triangles, bone_count);
    if (!part)
        return nullptr;
    part->shininess = shininess;
    // The brightness in the file counts only for a negative shininess; an ordinary lit part is
    // forced to 1.
    part->brightness = shininess < 0.0f ? brightness : 1.0f;
    part->colour[0] = r;
    part->colour[1] = g;
    part->colour[2] = b;
    // Comes last so that the hook sees the final colour, brightness and shininess.
    model_compile_list(part);
    return part;
}

model_part *model_read_stream(file_stream *stream, const char *name)
{
    // Parts keep this pointer rather than a copy of the text, so it must outlive the caller's
    // string. For a variant that string is a local of model_load_variants.
    name = str_intern(name);
    int version = 0;
    model_part *head = nullptr;
    // When the magic is absent, the first character that does not match must stay unread, because
    // the legacy branch reads its vertex count from the same place.
    int matched = file_scanf(stream, " TQ%d", &version);
    if (matched == 1) {
        int bones = 0;
        if (version == 2) {
            char unused[1024];
            // The width of 1023 leaves room for the terminator in the buffer. The name is read
            // only to move past it.
            if (file_scanf(stream, "%d %1023s", &bones, unused) != 2 || bones < 0 || bones > MODEL_MAX_BONES)
                return nullptr;
        } else if (version != 1) {
            return nullptr;
        }
        head = model_read_part(stream, name, bones);
        if (!head)
            return nullptr;
        model_part *last = head;
        // Appending at the tail keeps the file's order. The loop ends alike at the end of the file
        // and at a bad part, and the parts read so far are kept; only a failure in the first part
        // fails the model.
        while (model_part *part = model_read_part(stream, name, bones)) {
            last->next = part;
            last = part;
        }
    } else {
        // A legacy file: one part without header.
        int vertices, triangles;
        if (file_scanf(stream, "%d %d", &vertices, &triangles) != 2)
            return nullptr;
        // Brightness keeps the 1 that model_part_alloc sets.
        head = model_read_body(stream, name, vertices, triangles, 0);
        if (!head)
            return nullptr;
        head->shininess = 32.0f;
        head->colour[0] = head->colour[1] = head->colour[2] = 1.0f;
        model_compile_list(head);
    }
    // The flag is gathered on the head, so one lookup there answers for the whole chain.
    for (model_part *p = head; p; p = p->next)
        if (p->shininess == -1.0f)
            head->reflective = 1;
    return head;
}

model_part *model_load(const char *name)
{
    // Bypasses the cache: the caller owns the returned chain and must free it or put it in the
    // cache.
    file_stream *stream = file_open_data_name(name);
    if (!stream)
        return nullptr;
    model_part *model = model_read_stream(stream, name);
    file_close(stream);
    return model;
}

// ---------------------------------------------------------------------------
// Tangents

void model_compute_tangents(model_part *part)
{
    // Each triangle adds its tangent to its three corners, and the sums are normalised at the end.
    // Clearing them first allows the function to be run again on the same part.
    int n = part->vertex_count;
    memset(part->tangents, 0, sizeof(float) * 3 * (size_t)n);
    for (int t = 0; t < part->triangle_count; t++) {
        const int *tri = part->triangles + t * 3;
        const float *p0 = part->positions + tri[0] * 3, *p1 = part->positions + tri[1] * 3,
                    *p2 = part->positions + tri[2] * 3;
        const float *s0 = part->texcoords + tri[0] * 2, *s1 = part->texcoords + tri[1] * 2,
                    *s2 = part->texcoords + tri[2] * 2;
        float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float ds1 = s1[0] - s0[0], dt1 = s1[1] - s0[1], ds2 = s2[0] - s0[0], dt2 = s2[1] - s0[1];
        // Twice the signed area of the triangle in texture space. Near zero, the texture gives no
        // usable direction and the division would blow up.
        float d = ds1 * dt2 - ds2 * dt1;
        float T[3];
        if (fabsf(d) >= model_tiny) {
            float B[3];
            for (int k = 0; k < 3; k++) {
                T[k] = (e1[k] * dt2 - e2[k] * dt1) / d;
                B[k] = (e2[k] * ds1 - e1[k] * ds2) / d;
            }
            // Compares T x B with e2 x e1 and flips T unless they point opposite ways. With e1 =
            // (1,0,0), e2 = (0,1,0) and texture steps (1,0) and (0,1), T is (1,0,0), the dot
            // product is -1 and T stays. With the first step mirrored to (-1,0), T comes out as
            // (-1,0,0), the product is 1, and the flip gives (1,0,0) again.
            float tb[3] = {T[1] * B[2] - T[2] * B[1], T[2] * B[0] - T[0] * B[2], T[0] * B[1] - T[1] * B[0]};
            float ee[3] = {e2[1] * e1[2] - e2[2] * e1[1], e2[2] * e1[0] - e2[0] * e1[2],
                           e2[0] * e1[1] - e2[1] * e1[0]};
            if (!(tb[0] * ee[0] + tb[1] * ee[1] + tb[2] * ee[2] < 0.0f))
                for (float &c : T)
                    c = -c;
        } else {
            // Without a texture direction the longer edge stands in, scaled to a tiny length. It
            // hardly disturbs a corner shared with ordinary triangles, yet still gives a direction
            // to a vertex that has nothing else.
            float l1 = maths_length(e1), l2 = maths_length(e2);
            const float *longer = l1 > l2 ? e1 : e2;
            float l = l1 > l2 ? l1 : l2;
            if (l > 0.0f) {
                for (int k = 0; k < 3; k++)
                    T[k] = longer[k] / l * model_tiny;
            } else {
                // All three corners coincide, so the x axis serves as an arbitrary direction.
                T[0] = model_tiny;
                T[1] = T[2] = 0.0f;
            }
        }
        for (int v = 0; v < 3; v++)
            for (int k = 0; k < 3; k++)
                part->tangents[tri[v] * 3 + k] += T[k];
    }
    for (int v = 0; v < n; v++) {
        float *t = part->tangents + v * 3;
        // A vertex used by no triangle, or whose tangents cancel out, keeps a zero tangent instead
        // of being divided by zero.
        float l = maths_length(t);
        if (l > 0.0f && std::isfinite(l))
            for (int k = 0; k < 3; k++)
                t[k] /= l;
    }
    // Skinning starts from the bind copy, so it must receive the finished tangents.
    if (part->bone_count > 0)
        memcpy(part->tangents + (size_t)n * 3, part->tangents, sizeof(float) * 3 * (size_t)n);
}

// ---------------------------------------------------------------------------
// The cache

// The number after "_lod" at text (digits with an optional fraction) and
// what follows it; 0 when there are no digits.
static int model_parse_lod(const char *text, double *value)
{
    const char *p = text;
    while (*p >= '0' && *p <= '9')
        p++;
    if (p == text)
        return 0;
    // A dot counts only with a digit after it: "2.5.tq" gives 2.5, while "3.tq" gives 3 and leaves
    // the extension alone.
    if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
        p++;
        while (*p >= '0' && *p <= '9')
            p++;
    }
    // Cutting out the digits stops strtod from reading on into the name, for instance taking "1e5"
    // as an exponent.
    std::string number(text, (size_t)(p - text));
    *value = strtod(number.c_str(), nullptr);
    return 1;
}

static void model_insert_variant(model_part *model, model_part *variant)
{
    // Walking the address of the link lets insertion at the front and in the middle share one
    // path. Putting 4 into 2, 8 gives 2, 4, 8; model_choose_lod relies on this order. A variant at
    // an equal distance goes before the existing one.
    model_part **link = &model->lod_next;
    while (*link && (*link)->lod_distance < variant->lod_distance)
        link = &(*link)->lod_next;
    variant->lod_next = *link;
    *link = variant;
}

static void model_load_variants(model_part *model, const char *name)
{
    // Variants are looked up in the file table, and only for names that begin with "@".
    if (name[0] != '@')
        return;
    std::string base(name + 1);
    // Drops the extension: "@ship.tq" searches for names beginning "ship_lod", whatever their
    // case.
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    base += "_lod";
    std::vector<std::string> loaded;
    const char *const *names = file_table_names();
    for (int i = 0; names && names[i]; i++) {
        if (strncasecmp(names[i], base.c_str(), base.size()) != 0)
            continue;
        double n;
        // The number is a power of two, so "ship_lod3.tq" applies from distance 8. The limit of 60
        // keeps the square of the distance, at most 2^120, within the range of a float.
        if (!model_parse_lod(names[i] + base.size(), &n) || n > 60.0)
            continue;
        std::string data_name = std::string("@") + names[i];
        // A compressed entry and a plain one of the same name reduce to one data name, so the
        // variant is loaded once.
        if (data_name.size() > 3 && data_name.compare(data_name.size() - 3, 3, ".gz") == 0)
            data_name.resize(data_name.size() - 3);
        int seen = 0;
        for (const std::string &s : loaded)
            seen |= strcasecmp(s.c_str(), data_name.c_str()) == 0;
        if (seen)
            continue;
        // Recorded before loading, so a name that fails is not tried again for a second matching
        // entry.
        loaded.push_back(data_name);
        model_part *variant = model_load(data_name.c_str());
        if (!variant)
            continue;
        variant->lod_distance = (float)pow(2.0, n);
        variant->generation = model->generation;
        model_insert_variant(model, variant);
    }
}

model_part *model_get(const char *name)
{
    if (!name)
        return nullptr;
    // The first entry that matches in either way wins. A hit renews the stamp on the base model
    // only, which is the one model_free_stale looks at.
    for (int i = 0; i < model_cache.count; i++) {
        model_part *m = model_list()[i];
        int exact = strcmp(m->name, name) == 0;
        if (!exact && strcasecmp(m->name, name) != 0)
            continue;
        if (!exact)
            model_message("Warning: case mismatch on '%.900s'", name);
        m->generation = model_generation;
        return m;
    }
    // A failed load leaves no entry, so the next request tries the file again.
    model_part *model = model_load(name);
    if (!model)
        return nullptr;
    // Must precede the variants, which copy this stamp.
    model->generation = model_generation;
    model->lod_distance = 0.0f;
    model->lod_next = nullptr;
    model_load_variants(model, name);
    if (!vren_vec_append(&model_cache, &model)) {
        // The variants go first because their link is stored in the model's own block.
        model_free_lods(model->lod_next);
        model_free_parts(model);
        return nullptr;
    }
    return model;
}

model_part *model_choose_lod(model_part *model, const float *eye, const float *position)
{
    if (!model)
        return nullptr;
    float dx = eye[0] - position[0], dy = eye[1] - position[1], dz = eye[2] - position[2];
    // Squared distances avoid a square root. With scale 1, bias 0 and variants at 4 and 8, an eye
    // 5 away passes 16 <= 25 but not 64 <= 25, so the variant at 4 is chosen.
    float d2 = dx * dx + dy * dy + dz * dz;
    float s2 = model_lod_scale * model_lod_scale;
    model_part *chosen = model;
    while (model_part *next = chosen->lod_next) {
        float d = next->lod_distance - model_lod_bias;
        // A distance that the bias takes to zero or below is accepted at once, since squaring
        // would lose its sign. The first variant that is too far ends the search, as later ones
        // are farther still.
        if (!(d <= 0.0f || d * d <= s2 * d2))
            break;
        chosen = next;
    }
    return chosen;
}

int model_part_material(const model_part *part)
{
    // The comparisons are exact: a shininess of -1.5 counts as ordinary lit, and
    // model_part_exponent gives it 0.125.
    return part->shininess == -2.0f ? 1 : part->shininess == -1.0f ? 2 : 0;
}

float model_part_exponent(const model_part *part)
{
    return part->shininess > 0.125f ? part->shininess : 0.125f;
}

int model_has_reflective(const model_part *model)
{
    // Expects the head part, since later parts do not carry the flag.
    return model && model_reflections && model->reflective;
}

const char *model_name(const model_part *part)
{
    return part ? part->name : nullptr;
}

// ---------------------------------------------------------------------------
// Skinning and reflection coordinates

static void model_rotate(const float *r, const float *d, float *out)
{
    // The matrix is stored by columns, so r[0] to r[2] is where the x axis goes. The output must
    // not overlap d, whose values are still needed after the first write.
    out[0] = r[0] * d[0] + r[3] * d[1] + r[6] * d[2];
    out[1] = r[1] * d[0] + r[4] * d[1] + r[7] * d[2];
    out[2] = r[2] * d[0] + r[5] * d[1] + r[8] * d[2];
}

void model_skin_cpu(model_part *part, const float *bind_origins, const float *bone_origins,
                    const float *bone_rotations, int bone_count)
{
    // A part without bones, or a skeleton with another bone count, leaves the arrays as they were.
    if (!part->weights || bone_count != part->bone_count)
        return;
    int n = part->vertex_count;
    // Every pass reads the bind pose and writes the working copy, so errors do not build up from
    // one pose to the next.
    size_t bind = (size_t)n * 3;
    for (int v = 0; v < n; v++) {
        float p[3] = {0, 0, 0}, nm[3] = {0, 0, 0}, tg[3] = {0, 0, 0};
        for (int k = 0; k < 4; k++) {
            float w = part->weights[v * 4 + k];
            int b = part->bone_indices[v * 4 + k];
            if (!(w > 0.0f) || b < 0 || b >= bone_count)
                continue;
            const float *r = bone_rotations + b * 9;
            const float *bp = part->positions + bind + v * 3;
            // The vertex is taken relative to the bone's bind origin, rotated, then moved to the
            // bone's present origin. With no rotation, bind origin x = 1, vertex x = 3 and bone
            // origin x = 5 give 2 + 5 = 7.
            float d[3] = {bp[0] - bind_origins[b * 3], bp[1] - bind_origins[b * 3 + 1],
                          bp[2] - bind_origins[b * 3 + 2]};
            float out[3];
            model_rotate(r, d, out);
            for (int c = 0; c < 3; c++)
                p[c] += w * (out[c] + bone_origins[b * 3 + c]);
            // Normals and tangents are directions, so they are rotated but not moved.
            model_rotate(r, part->normals + bind + v * 3, out);
            for (int c = 0; c < 3; c++)
                nm[c] += w * out[c];
            model_rotate(r, part->tangents + bind + v * 3, out);
            for (int c = 0; c < 3; c++)
                tg[c] += w * out[c];
        }
        // Blending shortens directions: two unit vectors at right angles, weighted 0.5 each, add
        // up to a length of about 0.71.
        maths_normalise(nm);
        maths_normalise(tg);
        memcpy(part->positions + v * 3, p, sizeof p);
        memcpy(part->normals + v * 3, nm, sizeof nm);
        memcpy(part->tangents + v * 3, tg, sizeof tg);
    }
}

void model_reflect_texcoords(model_part *part, const float *eye, const float *position, const float *r)
{
    // The results replace the part's own texture coordinates, and they depend on the eye, so they
    // must be computed again when the eye or the model moves.
    float D[3] = {position[0] - eye[0], position[1] - eye[1], position[2] - eye[2]};
    // The offset from the eye is turned into the model's axes once, which spares rotating every
    // vertex and normal.
    float Dm[3] = {r[0] * D[0] + r[3] * D[1] + r[6] * D[2], r[1] * D[0] + r[4] * D[1] + r[7] * D[2],
                   r[2] * D[0] + r[5] * D[1] + r[8] * D[2]};
    for (int v = 0; v < part->vertex_count; v++) {
        const float *P = part->positions + v * 3, *N = part->normals + v * 3;
        float V[3] = {Dm[0] + P[0], Dm[1] + P[1], Dm[2] + P[2]};
        float vn = V[0] * N[0] + V[1] * N[1] + V[2] * N[2];
        // Mirrors the view direction about the normal, which must have unit length. W then turns
        // the result back with the transposed product.
        float R[3] = {V[0] - 2 * vn * N[0], V[1] - 2 * vn * N[1], V[2] - 2 * vn * N[2]};
        float W[3] = {r[0] * R[0] + r[1] * R[1] + r[2] * R[2], r[3] * R[0] + r[4] * R[1] + r[5] * R[2],
                      r[6] * R[0] + r[7] * R[1] + r[8] * R[2]};
        maths_normalise(W);
        // Rounding can push a unit component slightly past 1, where acosf would give NaN.
        float y = W[1] < -1.0f ? -1.0f : W[1] > 1.0f ? 1.0f : W[1];
        // The angle from the y axis becomes a distance from the texture's centre: 0 straight up,
        // 0.25 level, 0.5 straight down. The direction (1,0,0) thus maps to (0.75, 0.5).
        float radius = acosf(y) / (2.0f * (float)M_PI);
        float h = sqrtf(W[0] * W[0] + W[2] * W[2]);
        // Straight up or down has no sideways direction, so the centre is used instead of dividing
        // by zero.
        part->texcoords[v * 2] = h > 0.0f ? 0.5f + radius * W[0] / h : 0.5f;
        part->texcoords[v * 2 + 1] = h > 0.0f ? 0.5f + radius * W[2] / h : 0.5f;
    }
}

// ---------------------------------------------------------------------------
// POV-Ray export

int model_write_pov_mesh2(const model_part *m, file_stream *stream)
{
    if (!m)
        return 0;
    // Writes this one part without following next. The vectors come from the working copy, so a
    // skinned part is exported in its current pose.
    int n = m->vertex_count;
    file_printf(stream, "mesh2 {\n");
    const float *vectors[2] = {m->positions, m->normals};
    const char *titles[2] = {"\tvertex_vectors {\n", "\tnormal_vectors {\n"};
    for (int k = 0; k < 2; k++) {
        file_printf(stream, "%s\t\t%d\n", titles[k], n);
        for (int v = 0; v < n; v++)
            file_printf(stream, "\t\t<%f,%f,%f>%s\n", vectors[k][v * 3], vectors[k][v * 3 + 1],
                        vectors[k][v * 3 + 2], v + 1 < n ? "," : "");
        file_printf(stream, "\t}\n");
    }
    file_printf(stream, "\tuv_vectors {\n\t\t%d\n", n);
    // Each list separates its entries with commas and leaves the last one bare.
    for (int v = 0; v < n; v++)
        file_printf(stream, "\t\t<%f,%f>%s\n", m->texcoords[v * 2], m->texcoords[v * 2 + 1], v + 1 < n ? "," : "");
    file_printf(stream, "\t}\n");
    int t = m->triangle_count;
    file_printf(stream, "\tface_indices {\n\t\t%d\n", t);
    for (int i = 0; i < t; i++)
        file_printf(stream, "\t\t<%d,%d,%d>%s\n", m->triangles[i * 3], m->triangles[i * 3 + 1],
                    m->triangles[i * 3 + 2], i + 1 < t ? "," : "");
    file_printf(stream, "\t}\n");
    return file_printf(stream, "}\n") >= 0;
}

// ---------------------------------------------------------------------------
// Freeing

void model_free_parts(model_part *part)
{
    while (part) {
        // The link lies inside the block about to be freed, so it is read first.
        model_part *next = part->next;
        model_part_free_one(part);
        part = next;
    }
}

void model_free_lods(model_part *variant)
{
    while (variant) {
        model_part *next = variant->lod_next;
        // Each variant is the head of its own chain of parts.
        model_free_parts(variant);
        variant = next;
    }
}

void model_free_stale()
{
    // Going backwards means that closing a gap moves only entries already examined, so none is
    // skipped.
    for (int i = model_cache.count - 1; i >= 0; i--) {
        model_part *m = model_list()[i];
        if (m->generation == 0 || m->generation == model_generation)
            continue;
        if (app_debug_level >= 1)
            model_message("deleting model %.900s", m->name);
        // Both the variants' link and the name printed above are read through the model, so its
        // own parts are freed last.
        model_free_lods(m->lod_next);
        model_free_parts(m);
        memmove(&model_list()[i], &model_list()[i + 1], sizeof(model_part *) * (size_t)(model_cache.count - i - 1));
        model_cache.count--;
    }
}

void model_reset()
{
    // Frees every model whatever its stamp, including those with generation 0.
    for (int i = 0; i < model_cache.count; i++) {
        model_free_lods(model_list()[i]->lod_next);
        model_free_parts(model_list()[i]);
    }
    array_free(&model_cache);
    // Set again so that the next append has the right element size, whatever array_free leaves
    // behind.
    model_cache.element_size = (int)sizeof(model_part *);
    // Models loaded from now on get stamp 0, so they are kept until a request under a later
    // generation restamps them.
    model_generation = 0;
}
