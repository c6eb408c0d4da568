// texture_upload.h: GL textures from pixels, and the texture manager's GL
// side (present.texture of assets/present.h), which texture_upload_attach
// hands to the manager.
#pragma once

#include "assets/texture.h"

// Fills present.texture; start-up calls it when it fills the door. Nothing
// is uploaded before a context is current. Calling it again changes nothing.
void texture_upload_attach();

// GL textures from pixels with their chain (bytes per pixel 3 or 4); 0 when
// no context is current. The flags are the manager's TEXTURE_*; what is
// uploaded is added to texture_memory_used.
texture_id texture_create(const unsigned char *pixels, int width, int height, int bytes_per_pixel, int flags);
texture_id texture_create_plain(const unsigned char *pixels, int width, int height, int bytes_per_pixel);
texture_id texture_create_single(const unsigned char *pixels, int width, int height, int bytes_per_pixel);
// Resamples to powers of two when needed, then drops up to levels_to_drop of
// the largest levels while both sides exceed 128. The pixels stay the
// caller's.
texture_id texture_create_pow2(const unsigned char *pixels, int width, int height, int bytes_per_pixel,
                               int levels_to_drop, int flags);
