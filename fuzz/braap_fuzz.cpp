// braap_fuzz.cpp: the ".braap" reader on arbitrary input. The description
// it leaves must be usable: taps inside the ring, finite gains, lists in
// range, and a synthesis run over it that stays finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "assets/file.h"
#include "render/engine_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static engine_sound sound;
    engine_sound_init(&sound, nullptr, nullptr);
    file_stream *stream = file_open_memory(data, size, 0);
    if (!stream)
        return 0;
    engine_sound_read_braap(&sound.desc, stream);
    file_close(stream);
    const engine_sound_template &d = sound.desc;
    for (int i = 0; i < ENGINE_SOUND_TAPS; i++)
        if (d.delays[i] < 0 || d.delays[i] > 0x8000 || !std::isfinite(d.gains[i]))
            abort();
    if (d.bias_count < 0 || d.bias_count > ENGINE_SOUND_LIST || d.scale_count < 0 || d.scale_count > ENGINE_SOUND_LIST)
        abort();
    if (d.bias_count == 0)
        sound.desc.bias_count = 1;
    if (d.scale_count == 0)
        sound.desc.scale_count = 1;
    engine_sound_source source{};
    source.rpm = 8000;
    source.throttle = 1;
    engine_sound_update_source(&source, &sound, 1);
    for (float x : sound.ring)
        if (!(x >= -16 && x <= 16))
            abort();
    return 0;
}
