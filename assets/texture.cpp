// texture.cpp: the texture manager. It owns the texture registry, the CPU
// image registry, the LINK aliases and the animations, and reads every file
// by its content:
//   "T7" / "T6"  predictive RGBA / RGB image
//   "P3" / "P6"  PPM (RGB)
//   "ANIM1"      an animation (".seq" files):
//                  L N P loop           sequence length, image count, ticks
//                                       per step, loop flag
//                  L image indices (0..N-1)
//                  N images, each "T7" and an embedded predictive RGBA
//                  image, or "PNG" and, on the rest of the line, the data
//                  name of a PNG file
//   "LINK"       the rest of the file (up to 1023 bytes, trimmed) is the
//                data name of the real texture
// Names inside these files are data names ("@" is added when missing); one
// that could leave the data folders is refused with a warning.
//   anything else is read as PNG.
// Sides that are not powers of two are resampled; the texture-detail setting
// drops the largest levels; wrapping comes from the name ("-hrepeat.",
// "-vrepeat.", "-repeat.") and compression from the PNG's hints.
//
// GL objects are made by the renderer through present.texture, only while a
// context is current: headless texture_get gives 0, while image_get (CPU
// pixels) works anywhere.
#include "assets/texture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "assets/file.h"
#include "assets/image.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/str.h"
#include "platform/array.h"
#include "platform/log.h"

// Turns texture names into renderer ids (texture_get) and into CPU pixels (image_get), decoding a
// file when no registry entry matches. texture_get follows an alias, searches the registry, then
// reads, uploads and registers. Each entry is stamped with texture_generation when made and again
// when requested, and texture_free_stale later drops entries whose stamp has fallen behind. An
// animation has two records, a texture_entry and a texture_anim, tied together by the same id.
// Names are interned, so records point at them without owning them.
growable_array texture_registry = {nullptr, 0, 0, (int)sizeof(texture_entry *)};
growable_array image_registry = {nullptr, 0, 0, (int)sizeof(image_entry *)};
// Aliases are stored by value, unlike the other three arrays, which hold pointers. An append may
// move them, so a texture_alias pointer must not be kept across one.
growable_array texture_aliases = {nullptr, 0, 0, (int)sizeof(texture_alias)};
growable_array texture_anims = {nullptr, 0, 0, (int)sizeof(texture_anim *)};

// Entries made while this is 0 carry stamp 0, which texture_restamp and texture_stale treat as
// permanent: they stay until texture_reset.
int texture_generation;
int texture_memory_used;
// How many of the largest levels to drop, 0 being full detail. A name starting with "!" overrides
// it.
int texture_detail;
// Applies to files read as PNG: 0 never compresses, 2 compresses every one, any other value
// follows the hint in the file.
int texture_compress_mode = 1;

// A LINK may name another LINK; chains longer than this fail.
enum { TEXTURE_LINK_DEPTH_MAX = 16 };
// Limits of ".seq" files.
enum { TEXTURE_ANIM_MAX_STEPS = 1 << 16, TEXTURE_ANIM_MAX_IMAGES = 1024 };

// How many LINK files are being followed right now. texture_load_link and texture_get call each
// other, and this count bounds that recursion.
static int texture_link_depth;

static texture_entry **texture_entries()
{
    return (texture_entry **)texture_registry.data;
}

static image_entry **image_entries()
{
    return (image_entry **)image_registry.data;
}

static texture_anim **texture_anim_list()
{
    return (texture_anim **)texture_anims.data;
}

// The format must hold exactly one %s. Callers give it a precision such as %.900s so that the text
// after a long name still fits in the line.
static void texture_message(const char *format, const char *text)
{
    char line[1024];
    snprintf(line, sizeof line, format, text);
    msg_print(line);
}

// Closes the gap and keeps the order of the rest. With 5 elements, removing index 2 moves 2 of
// them down. Whatever the element points to must be freed by the caller beforehand.
static void array_remove_at(growable_array *array, int index)
{
    char *data = (char *)array->data;
    size_t size = (size_t)array->element_size;
    memmove(data + index * size, data + (index + 1) * size, (size_t)(array->count - index - 1) * size);
    array->count--;
}

// ---------------------------------------------------------------------------
// Powers of two and detail

int texture_is_pow2(int value)
{
    // value - 1 flips the lowest set bit and those below it, so the AND is 0 only for a single set
    // bit: 64 & 63 is 0, 96 & 95 is 64.
    return value > 0 && (value & (value - 1)) == 0;
}

// Rounds up: 100 gives 128, 128 stays 128, and anything below 2 gives 1. The limit of 1 << 30
// keeps the shift from overflowing int.
static int texture_next_pow2(int value)
{
    int p = 1;
    while (p < value && p < (1 << 30))
        p <<= 1;
    return p;
}

// Resampling never makes a picture larger than the image readers accept.
static int texture_pow2_fits(const char *name, int width, int height)
{
    if (texture_next_pow2(width) <= TEXTURE_MAX_SIDE && texture_next_pow2(height) <= TEXTURE_MAX_SIDE)
        return 1;
    vren_log("texture too large after resampling: %.900s\n", name);
    return 0;
}

// A level is dropped only while both sides exceed 128. 512x256 with 3 levels to drop loses one and
// stops at 256x128; 1024x128 loses none.
int texture_levels_dropped(int width, int height, int levels_to_drop)
{
    int dropped = 0;
    while (dropped < levels_to_drop && width > 128 && height > 128) {
        width /= 2;
        height /= 2;
        dropped++;
    }
    return dropped;
}

// Nearest-neighbour scaling up to the next powers of two. It reads level 0 of the source and
// returns a new buffer holding a whole mip chain, which the caller frees.
unsigned char *image_resample_pow2(const unsigned char *pixels, int width, int height, int b, int *new_width,
                                   int *new_height)
{
    int W = texture_next_pow2(width), H = texture_next_pow2(height);
    unsigned char *out = (unsigned char *)mem_xmalloc((size_t)image_mip_chain_bytes(W, H, b));
    for (int y = 0; y < H; y++) {
        // Rounding down keeps the source row below height: from 3 rows to 4, rows 0, 1, 2, 3 read
        // 0, 0, 1, 2. The product is formed in long long so that it cannot overflow int.
        int sy = (int)((long long)y * height / H);
        for (int x = 0; x < W; x++) {
            int sx = (int)((long long)x * width / W);
            memcpy(out + ((size_t)y * W + x) * b, pixels + ((size_t)sy * width + sx) * b, (size_t)b);
        }
    }
    image_build_mips(out, W, H, b, 0);
    *new_width = W;
    *new_height = H;
    return out;
}

// Takes ownership of pixels and returns a new buffer. Levels are dropped before resampling, the
// reverse of texture_pow2_level: 257x257 with one level to drop ends as 128x128 here and as
// 256x256 there.
unsigned char *image_fit_pow2(unsigned char *pixels, int *width, int *height, int b, int levels_to_drop)
{
    int w = *width, h = *height;
    int dropped = texture_levels_dropped(w, h, levels_to_drop);
    const unsigned char *level = image_level_pixels(pixels, w, h, b, dropped);
    for (int k = 0; k < dropped; k++) {
        w /= 2;
        h /= 2;
    }
    unsigned char *out;
    if (texture_is_pow2(w) && texture_is_pow2(h)) {
        // The chain from this level down is copied, so the smaller levels come along and need no
        // rebuilding.
        size_t bytes = (size_t)image_mip_chain_bytes(w, h, b);
        out = (unsigned char *)mem_xmalloc(bytes);
        memcpy(out, level, bytes);
    } else {
        out = image_resample_pow2(level, w, h, b, &w, &h);
    }
    // level points into pixels, so the old buffer can go only after the copy or the resampling.
    free(pixels);
    *width = w;
    *height = h;
    return out;
}

// ---------------------------------------------------------------------------
// Uploads (through the renderer's hooks)

static int texture_gl_ready()
{
    return present.texture.ready && present.texture.ready();
}

static texture_id texture_upload(const unsigned char *pixels, int width, int height, int b, int flags, int *bytes)
{
    // Cleared first, so the caller reads 0 bytes when there is no create hook.
    if (bytes)
        *bytes = 0;
    return present.texture.create ? present.texture.create(pixels, width, height, b, flags, bytes) : 0;
}

// The result points into pixels or into *resampled, so neither may be freed while it is in use.
// The caller frees *resampled, which stays null when both sides were already powers of two.
const unsigned char *texture_pow2_level(const unsigned char *pixels, int *width, int *height, int b,
                                        int levels_to_drop, unsigned char **resampled)
{
    *resampled = nullptr;
    if (!texture_is_pow2(*width) || !texture_is_pow2(*height)) {
        *resampled = image_resample_pow2(pixels, *width, *height, b, width, height);
        pixels = *resampled;
    }
    // Measured on the resampled size, and each drop halves both sides, so shifting the sides by
    // the same count gives the size of the returned level.
    int dropped = texture_levels_dropped(*width, *height, levels_to_drop);
    const unsigned char *level = image_level_pixels((unsigned char *)pixels, *width, *height, b, dropped);
    *width >>= dropped;
    *height >>= dropped;
    return level;
}

static texture_id texture_upload_pow2(const unsigned char *pixels, int width, int height, int b, int levels_to_drop,
                                      int flags, int *bytes)
{
    unsigned char *resampled;
    const unsigned char *level = texture_pow2_level(pixels, &width, &height, b, levels_to_drop, &resampled);
    texture_id id = texture_upload(level, width, height, b, flags, bytes);
    // Freed after the upload, because level may lie inside this buffer.
    free(resampled);
    return id;
}

// Releases one id and takes its bytes off the total. The registry is not touched, so this suits
// ids that were never registered, such as those from texture_create_text.
void texture_release(texture_id id, int bytes)
{
    if (id == 0)
        return;
    if (present.texture.release)
        present.texture.release(id);
    texture_memory_used -= bytes;
}

// ---------------------------------------------------------------------------
// Registry lookups

static const char *texture_strip_full_detail(const char *name, int *levels)
{
    *levels = texture_detail;
    // The "!" is not part of the registered name, so "!a.png" and "a.png" share one entry and the
    // first request to load it decides the detail.
    if (name[0] == '!') {
        *levels = 0;
        return name + 1;
    }
    return name;
}

static void texture_case_warning(const char *name)
{
    texture_message("Warning: case mismatch on '%.900s'", name);
}

static texture_entry *texture_find_entry(const char *name)
{
    for (int i = 0; i < texture_registry.count; i++) {
        texture_entry *e = texture_entries()[i];
        if (strcmp(e->name, name) == 0)
            return e;
        // A name that differs only in case finds the loaded entry, with a warning, instead of
        // loading the picture twice.
        if (strcasecmp(e->name, name) == 0) {
            texture_case_warning(name);
            return e;
        }
    }
    return nullptr;
}

static texture_entry *texture_entry_by_id(texture_id id)
{
    for (int i = 0; i < texture_registry.count; i++)
        if (texture_entries()[i]->id == id)
            return texture_entries()[i];
    return nullptr;
}

// Exact case only, unlike texture_find_entry. The result points into the array and is good until
// the next append.
static texture_alias *texture_find_alias(const char *name)
{
    texture_alias *aliases = (texture_alias *)texture_aliases.data;
    for (int i = 0; i < texture_aliases.count; i++)
        if (strcmp(aliases[i].name, name) == 0)
            return &aliases[i];
    return nullptr;
}

// Takes ownership of info, also when the append fails, so callers must not free it afterwards.
static void texture_register(texture_id id, int bytes, char *info, const char *name)
{
    texture_entry *e = (texture_entry *)mem_xcalloc(1, sizeof *e);
    e->id = id;
    e->generation = texture_generation;
    e->bytes = bytes;
    e->info = info;
    e->name = str_intern(name);
    if (!vren_vec_append(&texture_registry, &e)) {
        free(e->info);
        free(e);
    }
}

const char *texture_name_by_id(texture_id id)
{
    texture_entry *e = texture_entry_by_id(id);
    return e ? e->name : nullptr;
}

// Null for an unknown id and also for textures that were not read as PNG, since those are
// registered without info.
const char *texture_info_by_id(texture_id id)
{
    texture_entry *e = texture_entry_by_id(id);
    return e ? e->info : nullptr;
}

// Compares the address, not the content: it has to be the very pointer that image_get handed out.
const char *image_name_by_pixels(const unsigned char *pixels)
{
    for (int i = 0; i < image_registry.count; i++)
        if (image_entries()[i]->pixels == pixels)
            return image_entries()[i]->name;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Animations

static void texture_anim_free(texture_anim *anim)
{
    if (!anim)
        return;
    // image_count covers just the frames read so far, so a half-read animation can be freed here
    // too.
    for (int i = 0; i < anim->image_count; i++)
        free(anim->images[i].pixels);
    free(anim->images);
    free(anim->sequence);
    free(anim);
}

static void texture_trim(char *text)
{
    char *start = text;
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n')
        start++;
    size_t n = strlen(start);
    while (n > 0 && (start[n - 1] == ' ' || start[n - 1] == '\t' || start[n - 1] == '\r' || start[n - 1] == '\n'))
        n--;
    // The source and destination overlap, hence memmove. n leaves out the terminator, which is
    // written next; text of blanks alone becomes empty.
    memmove(text, start, n);
    text[n] = 0;
}

// Reads an animation after its "ANIM1"; null (everything freed) on failure.
static texture_anim *texture_anim_read(file_stream *stream)
{
    int length, count, period, loop;
    if (file_scanf(stream, "%d %d %d %d", &length, &count, &period, &loop) != 4)
        return nullptr;
    // Checked before the counts size any allocation. A length of at least 1 also guarantees that
    // sequence[0] exists for texture_load_anim.
    if (length <= 0 || count <= 0 || length > TEXTURE_ANIM_MAX_STEPS || count > TEXTURE_ANIM_MAX_IMAGES) {
        msg_print("Bad sequence length or image count in .seq");
        return nullptr;
    }
    // texture_anim_update divides by the period, so zero must not get through.
    if (period <= 0) {
        msg_print("Bad period in .seq");
        return nullptr;
    }
    texture_anim *anim = (texture_anim *)mem_xcalloc(1, sizeof *anim);
    anim->length = length;
    anim->period = period;
    anim->loop = loop;
    anim->sequence = (int *)mem_xcalloc((size_t)length, sizeof(int));
    anim->images = (texture_anim_image *)mem_xcalloc((size_t)count, sizeof(texture_anim_image));
    for (int i = 0; i < length; i++) {
        if (file_scanf(stream, "%d ", &anim->sequence[i]) != 1) {
            texture_anim_free(anim);
            return nullptr;
        }
        // Later code indexes images with these values unchecked, so the range is settled here.
        if (anim->sequence[i] < 0 || anim->sequence[i] >= count) {
            msg_print("Bad image index in .seq");
            texture_anim_free(anim);
            return nullptr;
        }
    }
    for (int i = 0; i < count; i++) {
        texture_anim_image *image = &anim->images[i];
        char word[16] = "";
        if (file_scanf(stream, "%15s", word) != 1)
            word[0] = 0;
        int ok = 0;
        if (strcmp(word, "T7") == 0) {
            image->bytes_per_pixel = 4;
            ok = image_read_predicted(word, stream, &image->pixels, &image->width, &image->height, 4);
        } else if (strcmp(word, "PNG") == 0) {
            // The data name of a PNG file on the rest of the line.
            char png_name[1024];
            // The word "PNG" has been consumed, so this takes what is left of its line. The blank
            // in front and the line end are trimmed below.
            if (!file_gets(stream, png_name, sizeof png_name)) {
                msg_print("EOF while reading .seq");
                texture_anim_free(anim);
                return nullptr;
            }
            texture_trim(png_name);
            // The frame is a data file like the animation itself.
            const char *frame_name = path_data_name(png_name, 0);
            if (!frame_name) {
                texture_anim_free(anim);
                return nullptr;
            }
            if (!image_read_png(frame_name, &image->pixels, &image->width, &image->height, &image->bytes_per_pixel,
                                nullptr)) {
                texture_message("Can't read %.900s", png_name);
                texture_anim_free(anim);
                return nullptr;
            }
            ok = 1;
        }
        // Reached with ok at 0 when the frame did not decode or its word was neither T7 nor PNG.
        if (!ok) {
            char line[64];
            snprintf(line, sizeof line, "Error reading .seq frame %d", i);
            msg_print(line);
            texture_anim_free(anim);
            return nullptr;
        }
        // Counted before the comparisons below, so that texture_anim_free also releases this
        // frame's pixels if one of them fails.
        anim->image_count = i + 1;
        // All frames are shown through one texture id, so they must agree in size and depth. Frame
        // 0 is compared with itself and passes.
        if (image->width != anim->images[0].width || image->height != anim->images[0].height) {
            msg_print("Width/height mismatch reading .seq");
            texture_anim_free(anim);
            return nullptr;
        }
        if (image->bytes_per_pixel != anim->images[0].bytes_per_pixel) {
            msg_print("Depth mismatch reading .seq");
            texture_anim_free(anim);
            return nullptr;
        }
    }
    return anim;
}

// Null for an ordinary texture, which lets texture_anim_start and texture_anim_pause take any id.
texture_anim *texture_anim_find(texture_id id)
{
    for (int i = 0; i < texture_anims.count; i++)
        if (texture_anim_list()[i]->id == id)
            return texture_anim_list()[i];
    return nullptr;
}

void texture_anim_update(int tick)
{
    if (tick < 0 || !texture_gl_ready() || !present.texture.show_anim)
        return;
    for (int i = 0; i < texture_anims.count; i++) {
        texture_anim *anim = texture_anim_list()[i];
        if (anim->paused)
            continue;
        // With start 100, period 5 and length 4, tick 117 gives step 3 and tick 127 gives step 5.
        // A looping animation wraps that to 1, others hold the last step, 3. A tick before start
        // counts as step 0.
        int step = (tick > anim->start ? tick - anim->start : 0) / anim->period;
        step = anim->loop ? step % anim->length : (step < anim->length - 1 ? step : anim->length - 1);
        int index = anim->sequence[step];
        // Neighbouring steps may name the same image, so the renderer is called only when the
        // image really changes.
        if (index != anim->shown) {
            present.texture.show_anim(anim, index);
            anim->shown = index;
        }
    }
}

void texture_anim_start(texture_id id, int tick)
{
    if (texture_anim *anim = texture_anim_find(id)) {
        anim->paused = 0;
        anim->start = tick;
    }
}

// The frame on show stays. start is not adjusted, so texture_anim_start is the way to resume, and
// it plays from the first step.
void texture_anim_pause(texture_id id)
{
    if (texture_anim *anim = texture_anim_find(id))
        anim->paused = 1;
}

// ---------------------------------------------------------------------------
// texture_get

static int texture_wrap_flags(const char *name)
{
    // The dash and the dot are part of the match, so "-hrepeat." does not count as "-repeat.".
    if (strstr(name, "-repeat."))
        return TEXTURE_REPEAT_S | TEXTURE_REPEAT_T;
    int flags = 0;
    if (strstr(name, "-hrepeat."))
        flags |= TEXTURE_REPEAT_S;
    if (strstr(name, "-vrepeat."))
        flags |= TEXTURE_REPEAT_T;
    return flags;
}

static texture_id texture_load_link(file_stream *stream, const char *name)
{
    char target[1024];
    // One byte is kept back for the terminator. A failed or empty read gives an empty target,
    // which is turned down below.
    int got = file_read(stream, target, 1023);
    target[got > 0 ? got : 0] = 0;
    texture_trim(target);
    // The alias goes in first, so a link that leads back to itself ends at
    // the white texture.
    texture_alias alias = {str_intern(name), str_intern("@colors/white.png")};
    // An index rather than a pointer, because the nested texture_get may append further aliases
    // and move the array.
    int alias_index = texture_aliases.count;
    if (!vren_vec_append(&texture_aliases, &alias))
        alias_index = -1;
    // This request gets 0, but the alias stays, so later requests for the name go to the white
    // texture.
    if (!target[0] || texture_link_depth >= TEXTURE_LINK_DEPTH_MAX)
        return 0;
    // The target is a data name: a link never reaches outside the data.
    const char *target_name = path_data_name(target, 1);
    if (!target_name)
        return 0;
    texture_link_depth++;
    texture_id id = texture_get(target_name);
    texture_link_depth--;
    // The entry found by id carries the name of the real texture. For a chain A to B to C, the
    // alias of A therefore leads straight to C, and one look-up is enough next time.
    if (id && alias_index >= 0)
        if (texture_entry *e = texture_entry_by_id(id))
            ((texture_alias *)texture_aliases.data)[alias_index].target = e->name;
    return id;
}

static texture_id texture_load_anim(file_stream *stream, const char *name, int flags)
{
    texture_anim *anim = texture_anim_read(stream);
    if (!anim)
        return 0;
    texture_anim_image *first = &anim->images[anim->sequence[0]];
    int bytes = 0;
    // Frames are uploaded at their own size, without the resampling and detail levels that other
    // textures get.
    anim->id = texture_upload(first->pixels, first->width, first->height, first->bytes_per_pixel, flags, &bytes);
    anim->shown = anim->sequence[0];
    // Ownership passes to texture_anims only when the append succeeds. Otherwise both the
    // renderer's texture and the frames are given back here.
    if (!anim->id || !vren_vec_append(&texture_anims, &anim)) {
        if (anim->id && present.texture.release)
            present.texture.release(anim->id);
        texture_anim_free(anim);
        return 0;
    }
    texture_register(anim->id, bytes, nullptr, name);
    return anim->id;
}

static void texture_restamp(texture_entry *e)
{
    // The stamp is updated together with the sum, so an entry's bytes are added once per
    // generation however often it is asked for. Permanent entries are left alone.
    if (e->generation != 0 && e->generation != texture_generation) {
        e->generation = texture_generation;
        texture_memory_used += e->bytes;
    }
}

texture_id texture_get(const char *name)
{
    if (!name)
        return 0;
    int levels;
    name = texture_strip_full_detail(name, &levels);
    if (texture_alias *alias = texture_find_alias(name))
        if (alias->target)
            name = alias->target;
    // Comes before the context check, so a texture already loaded is found even while no context
    // is current.
    if (texture_entry *e = texture_find_entry(name)) {
        texture_restamp(e);
        if (e->id)
            return e->id;
    }
    if (!texture_gl_ready())
        return 0;

    file_stream *stream = file_open_data_name(name);
    if (!stream) {
        if (app_debug_level >= 1)
            texture_message("Can't open texture \"%.900s\"", name);
        return 0;
    }
    char word[16];
    // The word is consumed from the stream, so the readers below are handed it. A PNG's first
    // bytes match none of the words, and a file with no word at all fails here.
    if (file_scanf(stream, "%15s", word) != 1) {
        file_close(stream);
        return 0;
    }
    // name has been through the alias by now, so for a linked texture the target's name decides
    // the wrapping.
    int flags = texture_wrap_flags(name);
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, b = 0, ok = 0;
    if (strcmp(word, "T7") == 0) {
        b = 4;
        ok = image_read_predicted(word, stream, &pixels, &w, &h, 4);
    } else if (strcmp(word, "T6") == 0) {
        b = 3;
        ok = image_read_predicted(word, stream, &pixels, &w, &h, 3);
    } else if (strcmp(word, "P3") == 0 || strcmp(word, "P6") == 0) {
        b = 3;
        ok = image_read_ppm(word, stream, &pixels, &w, &h);
    } else if (strcmp(word, "ANIM1") == 0) {
        texture_id id = texture_load_anim(stream, name, flags);
        // An animation that fails to load falls through to the PNG reader, whereas a LINK returns
        // its result even when that is 0.
        if (id) {
            file_close(stream);
            return id;
        }
    } else if (strcmp(word, "LINK") == 0) {
        texture_id id = texture_load_link(stream, name);
        file_close(stream);
        return id;
    }
    file_close(stream);

    char *info = nullptr;
    if (!ok) {
        // Everything else is read as PNG.
        if (!image_read_png(name, &pixels, &w, &h, &b, &info))
            return 0;
        // Compression is settled within this branch, so T7, T6 and PPM pictures go up without the
        // flag in every mode.
        if (info && strstr(info, "[compress]"))
            flags |= TEXTURE_COMPRESS;
        if (texture_compress_mode == 0)
            flags &= ~TEXTURE_COMPRESS;
        else if (texture_compress_mode == 2)
            flags |= TEXTURE_COMPRESS;
    }
    if (!texture_pow2_fits(name, w, h)) {
        free(pixels);
        free(info);
        return 0;
    }
    // A warning only: texture_upload_pow2 resamples the picture.
    if (!texture_is_pow2(w) || !texture_is_pow2(h))
        texture_message("Warning: Non power of 2 texture '%.950s'", name);
    int bytes = 0;
    texture_id id = texture_upload_pow2(pixels, w, h, b, levels, flags, &bytes);
    free(pixels);
    if (!id) {
        free(info);
        return 0;
    }
    // info now belongs to the registry entry; the failure paths above had to free it themselves.
    texture_register(id, bytes, info, name);
    return id;
}

// ---------------------------------------------------------------------------
// CPU images

int image_get(const char *name, unsigned char **pixels_out, int *width_out, int *height_out)
{
    if (!name)
        return 0;
    int levels;
    name = texture_strip_full_detail(name, &levels);
    for (int i = 0; i < image_registry.count; i++) {
        image_entry *e = image_entries()[i];
        int exact = strcmp(e->name, name) == 0;
        if (!exact && strcasecmp(e->name, name) != 0)
            continue;
        if (!exact)
            texture_case_warning(name);
        // Keeps the image through the next texture_free_stale. The pixels returned below belong to
        // the registry, so the caller must not free them.
        if (e->generation != 0)
            e->generation = texture_generation;
        *pixels_out = e->pixels;
        *width_out = e->width;
        *height_out = e->height;
        return 1;
    }

    unsigned char *pixels = nullptr;
    int w = 0, h = 0, b = 0, ok = 0;
    // A name that does not open here is not read as PNG either.
    file_stream *stream = file_open_data_name(name);
    if (!stream)
        return 0;
    char word[16];
    // Neither LINK nor ANIM1 is handled here, and aliases are not consulted. Such files go on to
    // the PNG reader.
    if (file_scanf(stream, "%15s", word) == 1) {
        if (strcmp(word, "T7") == 0 || strcmp(word, "T6") == 0) {
            b = word[1] == '7' ? 4 : 3;
            ok = image_read_predicted(word, stream, &pixels, &w, &h, b);
        } else if (strcmp(word, "P3") == 0 || strcmp(word, "P6") == 0) {
            b = 3;
            ok = image_read_ppm(word, stream, &pixels, &w, &h);
        }
    }
    file_close(stream);
    if (!ok && !image_read_png(name, &pixels, &w, &h, &b, nullptr))
        return 0;
    if (!texture_pow2_fits(name, w, h)) {
        free(pixels);
        return 0;
    }
    // Frees the buffer passed in and updates w and h, so the old pointer and sizes are gone after
    // this line.
    pixels = image_fit_pow2(pixels, &w, &h, b, levels);
    // Three-byte pictures are widened, so callers and the entry can count on 4 bytes per pixel.
    if (b == 3) {
        unsigned char *rgba = image_rgb_to_rgba(pixels, w, h);
        free(pixels);
        pixels = rgba;
    }
    image_entry *e = (image_entry *)mem_xcalloc(1, sizeof *e);
    e->width = w;
    e->height = h;
    e->bytes_per_pixel = 4;
    e->pixels = pixels;
    e->generation = texture_generation;
    // Counts level 0 only, not the smaller levels.
    e->bytes = w * h * 4;
    e->name = str_intern(name);
    if (!vren_vec_append(&image_registry, &e))
        free(e); // the pixels stay with the caller for this run
    *pixels_out = pixels;
    *width_out = w;
    *height_out = h;
    return 1;
}

// ---------------------------------------------------------------------------
// Number plates

texture_id texture_create_text(const char *text, int width, int height, const unsigned char a[3],
                               const unsigned char b[3])
{
    if (width <= 0 || height <= 0 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)
        return 0;
    // With 1 byte per pixel, the byte count is the number of pixels in all levels together.
    long long pixels = image_mip_chain_bytes(width, height, 1);
    unsigned char *image = (unsigned char *)mem_xmalloc((size_t)pixels * 4);
    for (long long i = 0; i < pixels; i++) {
        image[i * 4] = image[i * 4 + 1] = image[i * 4 + 2] = 255;
        image[i * 4 + 3] = 0;
    }
    if (present.text_raster && text)
        present.text_raster(text, image, width, height);
    for (long long i = 0; i < (long long)width * height; i++)
        for (int c = 0; c < 3; c++) {
            // The raster's value blends the two colours: 255 gives a and 0 gives b. With a = 200,
            // b = 100 and v = 51 the result is 100 + 100 * 51 / 255 = 120. Alpha is left as drawn.
            int v = image[i * 4 + c];
            image[i * 4 + c] = (unsigned char)(b[c] + (a[c] - b[c]) * v / 255);
        }
    // Built before the frame is drawn. The other way round, the frame would be averaged into the
    // smaller levels.
    image_build_mips_rgba(image, width, height);
    // Transparent white frame round every level, so the plate's edge never
    // bleeds.
    unsigned char *level = image;
    int w = width, h = height;
    for (;;) {
        for (int x = 0; x < w; x++) {
            unsigned char *top = level + (size_t)x * 4, *bottom = level + ((size_t)(h - 1) * w + x) * 4;
            top[0] = top[1] = top[2] = 255, top[3] = 0;
            bottom[0] = bottom[1] = bottom[2] = 255, bottom[3] = 0;
        }
        for (int y = 0; y < h; y++) {
            unsigned char *left = level + (size_t)y * w * 4, *right = level + ((size_t)y * w + w - 1) * 4;
            left[0] = left[1] = left[2] = 255, left[3] = 0;
            right[0] = right[1] = right[2] = 255, right[3] = 0;
        }
        // The levels lie one after another and a side stops halving at 1: 8x2, 4x1, 2x1, 1x1. The
        // walk ends when both sides are 1.
        if (w <= 1 && h <= 1)
            break;
        level += (size_t)w * h * 4;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    // Not registered, so neither texture_free_stale nor texture_reset reaches this id. The caller
    // keeps it and releases it.
    texture_id id = texture_upload(image, width, height, 4, 0, nullptr);
    free(image);
    return id;
}

// ---------------------------------------------------------------------------
// Generations

static int texture_stale(int generation)
{
    return generation != 0 && generation != texture_generation;
}

// Call it after everything still needed has been requested in the current generation. Aliases
// stay: they hold names, not ids, so a later request through one simply loads the target again.
void texture_free_stale()
{
    int gl = texture_gl_ready() && present.texture.release;
    // Runs backwards because array_remove_at moves later elements down; going forwards would skip
    // the one after each removal.
    for (int i = texture_registry.count - 1; i >= 0; i--) {
        texture_entry *e = texture_entries()[i];
        if (!texture_stale(e->generation))
            continue;
        if (app_debug_level >= 1) {
            char line[1024];
            snprintf(line, sizeof line, "deleting tid %u (%.900s)", e->id, e->name);
            msg_print(line);
        }
        if (gl)
            present.texture.release(e->id);
        free(e->info);
        free(e);
        array_remove_at(&texture_registry, i);
    }
    for (int i = image_registry.count - 1; i >= 0; i--) {
        image_entry *e = image_entries()[i];
        if (!texture_stale(e->generation))
            continue;
        if (app_debug_level >= 1)
            texture_message("deleting image %.900s", e->name);
        free(e->pixels);
        free(e);
        array_remove_at(&image_registry, i);
    }
    // Must follow the registry pass: an animation has no stamp of its own and goes when no entry
    // has its id any more.
    for (int i = texture_anims.count - 1; i >= 0; i--) {
        texture_anim *anim = texture_anim_list()[i];
        if (texture_entry_by_id(anim->id))
            continue;
        if (app_debug_level >= 1) {
            char line[128];
            snprintf(line, sizeof line, "deleting anim %d for tid %u", i, anim->id);
            msg_print(line);
        }
        texture_anim_free(anim);
        array_remove_at(&texture_anims, i);
    }
}

// Frees everything whatever its generation, so ids and pixel pointers handed out earlier must not
// be used afterwards.
void texture_reset()
{
    int gl = texture_gl_ready() && present.texture.release;
    for (int i = 0; i < texture_registry.count; i++) {
        texture_entry *e = texture_entries()[i];
        if (gl)
            present.texture.release(e->id);
        free(e->info);
        free(e);
    }
    for (int i = 0; i < image_registry.count; i++) {
        free(image_entries()[i]->pixels);
        free(image_entries()[i]);
    }
    for (int i = 0; i < texture_anims.count; i++)
        texture_anim_free(texture_anim_list()[i]);
    growable_array *arrays[] = {&texture_registry, &image_registry, &texture_aliases, &texture_anims};
    // element_size is kept, so the arrays can be filled again. Aliases need nothing more than
    // this, since their names are interned.
    for (growable_array *a : arrays) {
        free(a->data);
        a->data = nullptr;
        a->capacity = a->count = 0;
    }
    // Whatever loads before this moves off 0 again becomes permanent until the next reset.
    texture_generation = 0;
    texture_memory_used = 0;
    texture_link_depth = 0;
}
