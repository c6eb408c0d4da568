// lighting_fuzz.cpp: the "lighting" file reader on arbitrary input. After
// each read the record must hold a unit (finite) sun vector and planes in
// their ranges, and every flare at most eight elements.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "assets/file.h"
#include "render/lighting.h"
#include "render/sky.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lighting_reset();
    file_stream *stream = file_open_memory(data, size, 0);
    if (!stream)
        return 0;
    lighting_read_stream(stream);
    file_close(stream);

    const lighting &l = track_lighting;
    double length = 0;
    for (float v : l.sun_vector) {
        if (!std::isfinite(v))
            abort();
        length += (double)v * v;
    }
    if (fabs(length - 1) > 1e-4)
        abort();
    if (!(l.near_plane >= 1.0f / 1024 && l.near_plane <= 0.875f))
        abort();
    if (!(l.far_plane >= l.near_plane && l.far_plane <= 1048576))
        abort();
    if (l.dynamic_lighting != 0 && l.dynamic_lighting != 1)
        abort();
    const lens_flare *flares = (const lens_flare *)flare_list.data;
    for (int i = 0; i < flare_list.count; i++)
        if (flares[i].element_count < 0 || flares[i].element_count > FLARE_MAX_ELEMENTS)
            abort();
    return 0;
}
