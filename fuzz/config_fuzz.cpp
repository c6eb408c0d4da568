// config_fuzz.cpp: settings-file lines on arbitrary input.
//
// The input is read as a settings file: every key of every kind (integers,
// options, sliders, texts, gate slots, server history, bindings and the
// bike-setup keys) meets arbitrary values, over-long lines and stray bytes.
// Afterwards every setting must still be in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "shell/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    file_stream *s = file_open_memory(data, size, 0);
    if (!s)
        return 0;
    config_read_stream(s);
    file_close(s);
    const widget_slider *sliders[] = {&config_minutes, &config_laps, &config_fov, &config_volume,
                                      &config_ghost_fade_distance, &config_first_person_height};
    for (const widget_slider *sl : sliders)
        if (!(sl->value >= (float)sl->min && sl->value <= (float)sl->max))
            abort();
    for (const widget_option &o : config_slots)
        if (o.value < 0 || o.value >= o.count)
            abort();
    if (strlen(config_server_name.buffer) > CONFIG_SERVER_NAME_MAX)
        abort();
    for (const char *h : config_server_name_hist)
        if (strlen(h) > CONFIG_SERVER_NAME_MAX - 1)
            abort();
    return 0;
}
