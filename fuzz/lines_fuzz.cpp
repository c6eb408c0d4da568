// lines_fuzz.cpp: the lines-file reader on arbitrary input, for a library of
// two first-lap and one normal-lap section. Every slot must stay within its
// bounds with finite points and clamped statistics; the library is then
// pruned and written back.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "assets/file.h"
#include "race/lines.h"
#include "world/gate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lines_alloc(2, 1);
    gate_first_lap_sections = 2;
    gate_lap_sections = 1;
    file_stream *stream = file_open_memory(data, size, 0);
    if (stream) {
        lines_read_stream(stream);
        file_close(stream);
    }
    for (int i = 0; i < lines_section_count * LINES_SLOTS; i++) {
        const lines_slot *s = &lines_library[i];
        if (s->count < 0 || s->count > LINES_MAX_POINTS || (s->count > 0) != (s->points != nullptr))
            abort();
        if (s->passes < 0 || s->passes > LINES_COUNT_LIMIT || s->crashes < 0 || s->crashes > LINES_COUNT_LIMIT ||
            s->sum_time1 > LINES_SUM_LIMIT || s->sum_time2 > LINES_SUM_LIMIT)
            abort();
        for (int k = 0; k < s->count; k++)
            if (!std::isfinite(s->points[k].x) || !std::isfinite(s->points[k].speed))
                abort();
        if (autopilot_slot_score(s) < 0)
            abort();
    }
    lines_prune();
    gate_first_lap_sections = gate_lap_sections = 0;
    lines_free();
    return 0;
}
