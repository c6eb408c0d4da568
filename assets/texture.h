// texture.h: the texture manager. Every picture the program draws comes
// from here by data name (texture_get), loaded on first use; CPU copies for
// the software ground method come from image_get. Entries carry the
// generation they were loaded in; the race start frees older ones.
#pragma once

#include "platform/array.h"

typedef unsigned int texture_id;

struct texture_entry {
    texture_id id;
    int generation;
    int bytes;        // texture memory uploaded for it
    char *info;       // PNG text chunks and ".info" content, or null
    const char *name; // interned
};

struct image_entry {
    int width, height;
    int bytes_per_pixel; // always 4
    unsigned char *pixels; // RGBA with the chain
    int generation;
    int bytes; // width x height x 4
    const char *name;
};

struct texture_alias {
    const char *name;
    const char *target;
};

struct texture_anim_image {
    int width, height, bytes_per_pixel;
    unsigned char *pixels; // with the chain
};

struct texture_anim {
    texture_id id;
    int length;  // sequence length
    int shown;   // image index shown now
    int period;  // ticks per sequence step
    int loop;
    int start;   // start tick
    int paused;
    int image_count;
    texture_anim_image *images;
    int *sequence; // image index per step
};

extern growable_array texture_registry; // texture_entry *, in load order
extern growable_array image_registry;   // image_entry *
extern growable_array texture_aliases;  // texture_alias
extern growable_array texture_anims;    // texture_anim *

extern int texture_generation;    // the race start adds 1
extern int texture_memory_used;   // bytes uploaded since the race start
extern int texture_detail;        // mip levels to drop (setting)
extern int texture_compress_mode; // 0 never, 1 when hinted "[compress]", 2 always

// The largest side of a texture or CPU image after the power-of-two
// resampling; larger pictures are refused.
enum { TEXTURE_MAX_SIDE = 8192 };

enum {
    TEXTURE_REPEAT_S = 1,
    TEXTURE_REPEAT_T = 2,
    TEXTURE_COMPRESS = 4,
    TEXTURE_ONE_LEVEL = 8,
};

// The texture of a data name, loaded on first use; 0 when it cannot be
// loaded, when no GL context is current or when the renderer has not set
// present.texture (assets/present.h; headless). A leading '!' loads at full detail. Only data
// names load (file_open_data_name): any other name gives 0.
texture_id texture_get(const char *name);

// CPU pixels (RGBA with the chain, owned by the manager) of a data name
// (any other name gives 0). Needs no GL context.
int image_get(const char *name, unsigned char **pixels, int *width, int *height);

// The GL side of the manager: present.texture (assets/present.h), set by
// the renderer (texture_upload_attach).
// All null when headless: texture_get then gives 0 and nothing is uploaded,
// exactly as without a current context.
struct texture_uploader {
    int (*ready)(); // 1 while a GL context is current
    // A texture from pixels with their chain; 0 when it cannot be made. It
    // adds what it uploads to texture_memory_used and, when bytes is not
    // null, stores it there too.
    texture_id (*create)(const unsigned char *pixels, int width, int height, int bytes_per_pixel, int flags,
                         int *bytes);
    // Uploads every level of image index into the animation's texture.
    void (*show_anim)(const texture_anim *anim, int index);
    void (*release)(texture_id id);
};

// The level a power-of-two upload starts from: the pixels resampled when a
// side is not a power of two (*resampled then holds the new buffer, for the
// caller to free; else null), then up to levels_to_drop of the largest
// levels dropped while both sides exceed 128. Width and height become the
// level's.
const unsigned char *texture_pow2_level(const unsigned char *pixels, int *width, int *height, int bytes_per_pixel,
                                        int levels_to_drop, unsigned char **resampled);
// The same on the processor: drops first, then resamples; returns a new
// buffer with the chain and frees the old one.
unsigned char *image_fit_pow2(unsigned char *pixels, int *width, int *height, int bytes_per_pixel,
                              int levels_to_drop);
// Level 0 resampled (nearest) to the next powers of two, with a new chain.
unsigned char *image_resample_pow2(const unsigned char *pixels, int width, int height, int bytes_per_pixel,
                                   int *new_width, int *new_height);
int texture_is_pow2(int value);
// How many of the largest levels are dropped for a power-of-two image.
int texture_levels_dropped(int width, int height, int levels_to_drop);

// A rider-number plate of the given size: text drawn with the numbers font
// through present.text_raster onto transparent white, then each colour
// channel v becomes b + (a - b) x v / 255 (channels 0..255). Uploaded
// through present.texture; 0 without them or without a context.
texture_id texture_create_text(const char *text, int width, int height, const unsigned char colour_a[3],
                               const unsigned char colour_b[3]);

// Deletes a texture its caller made itself (not one of the registry's, such
// as a number plate) and takes its bytes off texture_memory_used. Id 0 is
// ignored.
void texture_release(texture_id id, int bytes);

const char *texture_name_by_id(texture_id id);
const char *texture_info_by_id(texture_id id);
const char *image_name_by_pixels(const unsigned char *pixels);

void texture_anim_update(int tick);
void texture_anim_start(texture_id id, int tick);
void texture_anim_pause(texture_id id);

// Frees every texture, CPU image and animation of an older non-zero
// generation.
void texture_free_stale();

// Frees everything (for tests and shutdown).
void texture_reset();

// For tests: the texture_anim of a texture id, or null.
texture_anim *texture_anim_find(texture_id id);
