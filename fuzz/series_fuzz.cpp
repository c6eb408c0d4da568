// series_fuzz.cpp: a series file and its standings file on arbitrary input.
// The input is the series text, then (after the first NUL byte) the
// standings text. The track list holds "tracks/ashgrove". A file read whole
// must keep every stored place and round place inside the field, and its
// points and the recording of a race must stay within the tables.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "race/series.h"
#include "world/track.h"

static const char *const series_fuzz_tracks[] = {"tracks/ashgrove"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    track_choice_dirs = series_fuzz_tracks;
    track_choice_count = 1;
    const uint8_t *split = size ? (const uint8_t *)memchr(data, 0, size) : nullptr;
    size_t series_size = split ? (size_t)(split - data) : size;
    static const uint8_t empty = 0;
    file_stream *stream = file_open_memory(size ? data : &empty, series_size, 0);
    series s;
    int ok = stream && series_parse(stream, "fuzz.series", &s, nullptr);
    file_close(stream);
    if (ok) {
        if (s.opponent_count < 0 || s.opponent_count > SERIES_MAX_OPPONENTS || s.event_count < 0 ||
            s.event_count > SERIES_MAX_EVENTS || s.robot_skill < 0 || s.robot_skill > 2)
            abort();
        file_stream *standings = split ? file_open_memory(split + 1, size - series_size - 1, 0) : nullptr;
        series_read_standings(&s, standings);
        file_close(standings);
        int n = s.opponent_count;
        if (s.completed < 0 || s.completed > s.event_count)
            abort();
        for (int k = 0; k < s.completed; k++) {
            for (int i = 0; i <= n; i++) {
                if (s.events[k].positions[i] < 0 || s.events[k].positions[i] > n)
                    abort();
                if (s.events[k].round_points[0] && (s.events[k].round_positions[i] < 0 ||
                                                    s.events[k].round_positions[i] > n))
                    abort();
            }
            if (series_event_ticks(&s.events[k]) < 0)
                abort();
        }
        series_free(&s);
    }
    track_choice_dirs = nullptr;
    track_choice_count = 0;
    return 0;
}
