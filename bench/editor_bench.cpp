// Editor costs on a ground of L = 10 (2049 x 2049 samples): one application
// of the Smooth brush at the largest radius and a wide disc (it runs 4 times
// a second while held), and one commit of that stroke followed by an undo.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "editor/brush.h"
#include "editor/editor.h"
#include "shell/widget.h"
#include "world/terrain.h"

namespace {

struct bench_editor {
    terrain *t = &track_terrain_data;
    bench_editor()
    {
        terrain_free(t);
        t->level = 10;
        t->side = 2049;
        t->spacing = 2;
        t->tile_size = 4;
        t->extent = 4096;
        size_t n = (size_t)t->side * t->side;
        t->heights = (float *)malloc(n * sizeof(float));
        t->shading = (unsigned char *)calloc(n, 3);
        t->shadows = (unsigned char *)calloc(n, 1);
        t->tilemap = (unsigned char *)calloc((size_t)1 << 20, 1);
        for (size_t i = 0; i < n; i++)
            t->heights[i] = 20 * sinf(0.01f * (float)(i % 2049)) + 10 * cosf(0.013f * (float)(i / 2049));
        editor_window_width = 1024;
        editor_window_height = 768;
        editor_open(nullptr, t);
        editor_zoom.value = 1;
        editor_radius.value = 128;
        editor_focus_slider.value = 0.5;
        editor_strength.value = 4; // Smooth over a disc of radius 16 samples
        app_cursor_x = 512;
        app_cursor_y = 384;
    }
    ~bench_editor()
    {
        editor_close();
        terrain_free(t);
    }
};

void BM_EditorSmoothBrush(benchmark::State &state)
{
    bench_editor e;
    editor.mode = EDITOR_MODE_SMOOTH;
    for (auto _ : state)
        editor_brush_apply();
}
BENCHMARK(BM_EditorSmoothBrush)->Unit(benchmark::kMillisecond);

void BM_EditorCommitAndUndo(benchmark::State &state)
{
    bench_editor e;
    editor.mode = EDITOR_MODE_RAISE;
    for (auto _ : state) {
        editor_brush_apply();
        editor_commit();
        editor_undo();
    }
}
BENCHMARK(BM_EditorCommitAndUndo)->Unit(benchmark::kMillisecond);

} // namespace
