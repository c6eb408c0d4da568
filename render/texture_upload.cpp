// texture_upload.cpp: GL textures. Every level of the chain is uploaded
// with byte-aligned rows; sides without "repeat" clamp to the edge (plain
// clamping, and nearest filtering, where the driver refuses edge clamping);
// compression is asked for only from GL 2 on.
#include "render/texture_upload.h"

#include <cstdlib>
#include <cstring>

#include "assets/image.h"
#include "assets/present.h"
#include "render/glcaps.h"

// RGB textures get the colour most common on their edges as border colour
// (in an 8 x 8 x 8 histogram), with alpha 0.
static void texture_upload_border_colour(const unsigned char *pixels, int w, int h, float out[4])
{
    // The table is static, so it keeps the last call's counts and has to be cleared first.
    static int bins[512];
    memset(bins, 0, sizeof bins);
    auto add = [&](int x, int y) {
        const unsigned char *p = pixels + ((size_t)y * w + x) * 3;
        // Each channel scales to 0..7, and only 255 reaches 7 (254 * 7 / 255 is 6). White lands in
        // bin 7 * 64 + 7 * 8 + 7 = 511.
        bins[(p[0] * 7 / 255) * 64 + (p[1] * 7 / 255) * 8 + p[2] * 7 / 255]++;
    };
    for (int x = 0; x < w; x++) {
        add(x, 0);
        add(x, h - 1);
    }
    // The corners were already counted by the loop above, so they weigh double.
    for (int y = 0; y < h; y++) {
        add(0, y);
        add(w - 1, y);
    }
    int best = 0;
    // The strict comparison lets the lowest bin win a tie.
    for (int i = 1; i < 512; i++)
        if (bins[i] > bins[best])
            best = i;
    // Splits the bin number back into channels: bin 84 gives 1, 2 and 4, so the colour is 1/7,
    // 2/7, 4/7.
    out[0] = (float)(best / 64) / 7.0f;
    out[1] = (float)(best / 8 % 8) / 7.0f;
    out[2] = (float)(best % 8) / 7.0f;
    out[3] = 0.0f;
}

// Does the work behind the texture_create functions and the manager's create slot. Returns 0 with
// a byte count of 0 when the input is refused or GL gives no name.
static texture_id texture_upload_counted(const unsigned char *pixels, int width, int height, int b, int flags,
                                         int *bytes_out)
{
    if (bytes_out)
        *bytes_out = 0;
    if (!glcaps_context_current() || !pixels || width <= 0 || height <= 0 || (b != 3 && b != 4))
        return 0;
    int compress = (flags & TEXTURE_COMPRESS) && glcaps_major >= 2;
    GLint internal = b == 4 ? (compress ? GL_COMPRESSED_RGBA_ARB : GL_RGBA)
                            : (compress ? GL_COMPRESSED_RGB_ARB : GL_RGB);
    GLenum format = b == 4 ? GL_RGBA : GL_RGB;
    // Errors left by earlier calls are drained here, otherwise the clamp tests below would blame
    // the driver's edge clamping for them.
    while (glGetError() != GL_NO_ERROR) {
    }

    GLuint id = 0;
    glGenTextures(1, &id);
    if (!id)
        return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    int clamp_failed = 0;
    if (flags & TEXTURE_REPEAT_S) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    } else {
        // Plain clamping goes first because a refused call changes nothing: if the next line
        // fails, GL_CLAMP stays in force. Reading the error also clears it for the T side.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        clamp_failed |= glGetError() != GL_NO_ERROR;
    }
    if (flags & TEXTURE_REPEAT_T) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    } else {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        clamp_failed |= glGetError() != GL_NO_ERROR;
    }
    int one_level = (flags & TEXTURE_ONE_LEVEL) != 0;
    // A one-level texture needs a filter without mipmaps, since GL treats a texture with missing
    // levels as incomplete under a mipmap filter.
    GLint min_filter = clamp_failed ? (one_level ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                                    : (one_level ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    float border[4] = {0, 0, 0, 0};
    if (b == 3)
        texture_upload_border_colour(pixels, width, height, border);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);

    GLint alignment = 4;
    // Rows are packed without padding: a 2-pixel RGB row is 6 bytes, but an alignment of 4 would
    // make GL step 8. The previous value is put back after the upload.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int bytes = 0;
    int w = width, h = height;
    const unsigned char *level = pixels;
    // Unless TEXTURE_ONE_LEVEL is set, pixels must hold the whole chain back to back down to 1 x
    // 1. An 8 x 2 RGB picture goes 8 x 2, 4 x 1, 2 x 1, 1 x 1, which is 48 + 12 + 6 + 3 = 69
    // bytes.
    for (int k = 0;; k++) {
        glTexImage2D(GL_TEXTURE_2D, k, internal, w, h, 0, format, GL_UNSIGNED_BYTE, level);
        GLint size = 0;
        if (compress)
            glGetTexLevelParameteriv(GL_TEXTURE_2D, k, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &size);
        // The driver chooses the compressed size, so it is asked for; the raw size counts when it
        // reports none.
        bytes += compress && size > 0 ? size : w * h * b;
        if (one_level || (w <= 1 && h <= 1))
            break;
        level += (size_t)w * h * b;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    if (one_level)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    // Leaves no texture bound, so a caller must bind its own again before drawing.
    glBindTexture(GL_TEXTURE_2D, 0);
    texture_memory_used += bytes;
    if (bytes_out)
        *bytes_out = bytes;
    return id;
}

texture_id texture_create(const unsigned char *pixels, int width, int height, int b, int flags)
{
    return texture_upload_counted(pixels, width, height, b, flags, nullptr);
}

texture_id texture_create_plain(const unsigned char *pixels, int width, int height, int b)
{
    return texture_create(pixels, width, height, b, 0);
}

texture_id texture_create_single(const unsigned char *pixels, int width, int height, int b)
{
    return texture_create(pixels, width, height, b, TEXTURE_ONE_LEVEL);
}

texture_id texture_create_pow2(const unsigned char *pixels, int width, int height, int b, int levels_to_drop,
                               int flags)
{
    unsigned char *resampled;
    // Updates width and height to those of the level returned, which the upload must use.
    const unsigned char *level = texture_pow2_level(pixels, &width, &height, b, levels_to_drop, &resampled);
    texture_id id = texture_upload_counted(level, width, height, b, flags, nullptr);
    // Freed only after the upload, as level may point into this buffer; GL has its own copy by
    // then.
    free(resampled);
    return id;
}

// Uploads every level of an animation image into its texture.
static void texture_upload_anim(const texture_anim *anim, int index)
{
    const texture_anim_image *image = &anim->images[index];
    GLenum format = image->bytes_per_pixel == 4 ? GL_RGBA : GL_RGB;
    glBindTexture(GL_TEXTURE_2D, anim->id);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int w = image->width, h = image->height;
    const unsigned char *level = image->pixels;
    for (int k = 0;; k++) {
        // Overwrites existing storage, so the texture must already have levels of these sizes; its
        // name, wrapping and filters stay as they were.
        glTexSubImage2D(GL_TEXTURE_2D, k, 0, 0, w, h, format, GL_UNSIGNED_BYTE, level);
        if (w <= 1 && h <= 1)
            break;
        level += (size_t)w * h * image->bytes_per_pixel;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, 0);
}

static void texture_upload_release(texture_id id)
{
    GLuint name = id;
    glDeleteTextures(1, &name);
}

void texture_upload_attach()
{
    // Stores the function itself, not its result, so the context is tested at each call and
    // attaching can precede the window.
    present.texture.ready = glcaps_context_current;
    present.texture.create = texture_upload_counted;
    present.texture.show_anim = texture_upload_anim;
    present.texture.release = texture_upload_release;
}
