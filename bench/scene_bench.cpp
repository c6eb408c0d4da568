// scene_bench.cpp: frame time of the sample track drawn by the scene renderer.
//
// A race of N computer riders (1, 8, 10, 40) stands at the starting gate of
// "tracks/ashgrove" (from the build folder this program lies
// in); a view of W x H pixels (640 x 480, 1280 x 720) inside one hidden
// window, made once so that the textures and models stay valid, is drawn
// from a camera that circles the gate, 64 positions a lap
// (BM_SceneFrameInThePack: from the gate's centre, turning round on the
// spot). Each iteration is
// one frame: render_scene and glFinish. After the timed frames, one more lap
// of the camera is drawn with the renderer's phase timing on (each phase then
// ends with glFinish, so those frames are kept out of the frame times). Needs
// a display (run it under xvfb-run); without one every benchmark reports an
// error. With KV_SCENE_SHOT=<file> the first camera position of each run is
// also written to <file>-<width>x<height>-<riders>.ppm (to look at the
// riders as drawn). Counters:
//   median_ms, p95_ms   frame times over the run
//   triangles           model triangles drawn in the last frame
//   <phase>_ms          mean time per frame of each drawing phase: flaggers,
//                       groundtex, sky, ground, bikes, statues, billboards,
//                       ghosts, flares
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/model.h"
#include "assets/path.h"
#include "assets/present.h"
#include "bench_support.h"
#include "race/race.h"
#include "render/glcaps.h"
#include "render/ground.h"
#include "render/model_draw.h"
#include "render/scene.h"
#include "render/shader.h"
#include "render/sky.h"
#include "render/texture_upload.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/track.h"

static const char *scene_bench_track()
{
    return "tracks/ashgrove";
}


// The window and the world, made on first use and kept for the whole run.
static SDL_Window *scene_bench_window;

static int scene_bench_open()
{
    static int state = -1;
    if (state >= 0)
        return state;
    state = 0;
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 0;
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    scene_bench_window = SDL_CreateWindow("scene bench", 0, 0, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!scene_bench_window || !SDL_GL_CreateContext(scene_bench_window))
        return 0;
    glcaps_probe();
    render_attach_world();
    texture_upload_attach();
    model_draw_attach();
    render_use_shaders = shader_supported() ? shader_init() : 0;
    statue_use_maps = render_use_shaders;
    bike_physics_init();
    statue_grid_create();
    lighting_reset();
    present.track_setting = scene_bench_track;
    state = 1;
    return state;
}

// Where the camera stands: circling the gate 40 ft out and looking at it,
// or in the pack, 3 ft above the gate's centre and turning round on the
// spot, so that much of the field lies beside or behind it.
enum { SCENE_VIEW_ROUND_THE_GATE, SCENE_VIEW_IN_THE_PACK };
static int scene_bench_view;

// One frame from camera position step (64 a lap round the gate centre).
static void scene_bench_frame(const float centre[3], int step, int width, int height)
{
    float angle = (float)(step % 64) * (6.2831853f / 64);
    float out = scene_bench_view == SCENE_VIEW_IN_THE_PACK ? 0.0f : 40.0f;
    float up = scene_bench_view == SCENE_VIEW_IN_THE_PACK ? 3.0f : 8.0f;
    float camera[3] = {centre[0] + out * std::sin(angle), centre[1] + up, centre[2] + out * std::cos(angle)};
    // Round the gate, looking back at it: the camera's backward axis points
    // from the gate to the camera. In the pack the same axis turns round.
    float back[3] = {std::sin(angle), 0, std::cos(angle)};
    float rotation[9] = {back[2], 0, back[0], 0, 1, 0, -back[0], 0, back[2]};
    glViewport(0, 0, width, height);
    render_set_projection(width, height, 75);
    render_scene(camera, rotation, 75, RENDER_NO_SLOT);
    glFinish();
}

// The frame of camera position 0 as a binary PPM, top row first.
static void scene_bench_shot(const float centre[3], int width, int height, int riders)
{
    const char *base = getenv("KV_SCENE_SHOT");
    if (!base)
        return;
    scene_bench_frame(centre, 0, width, height);
    std::vector<unsigned char> pixels((size_t)width * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    std::string name = std::string(base) + "-" + std::to_string(width) + "x" + std::to_string(height) + "-" +
                       std::to_string(riders) + ".ppm";
    if (FILE *f = fopen(name.c_str(), "wb")) {
        fprintf(f, "P6\n%d %d\n255\n", width, height);
        for (int row = height - 1; row >= 0; row--)
            fwrite(pixels.data() + (size_t)row * width * 3, 1, (size_t)width * 3, f);
        fclose(f);
    }
}

// Mean time per frame of every drawing phase over one lap of the camera.
static void scene_bench_phases(benchmark::State &state, const float centre[3], int width, int height)
{
    static const char *const names[RENDER_PHASES] = {"flaggers_ms", "groundtex_ms", "sky_ms",
                                                     "ground_ms",   "bikes_ms",     "statues_ms",
                                                     "billboards_ms", "ghosts_ms",  "flares_ms"};
    const int frames = 64;
    for (long long &ns : render_phase_ns)
        ns = 0;
    render_scene_timing = 1;
    for (int step = 0; step < frames; step++) {
        scene_bench_frame(centre, step, width, height);
        SDL_GL_SwapWindow(scene_bench_window);
    }
    render_scene_timing = 0;
    for (int p = 0; p < RENDER_PHASES; p++)
        state.counters[names[p]] = (double)render_phase_ns[p] / frames / 1e6;
}

static void scene_bench_run(benchmark::State &state, int view)
{
    scene_bench_view = view;
    int width = (int)state.range(0), height = (int)state.range(1), riders = (int)state.range(2);
    bench_data_scope data;
    if (!data.ready || !scene_bench_open()) {
        state.SkipWithError("no display, GL context or generated data beside the program");
        return;
    }
    std::vector<int> lineup(RACE_SLOTS, 0);
    for (int s = 0; s < riders; s++)
        lineup[s] = LINEUP_ROBOT;
    if (!race_start(lineup.data(), 0, 0, 0, 3, 0, nullptr)) {
        state.SkipWithError("the sample track does not load");
    } else {
        float centre[3] = {0, 0, 0};
        for (int g = 0; g < startgate_count; g++)
            for (int k = 0; k < 3; k++)
                centre[k] += startgate_pos[g][k] / (float)startgate_count;
        std::vector<double> frame_ms;
        int step = 0;
        for (auto _ : state) {
            auto a = std::chrono::steady_clock::now();
            scene_bench_frame(centre, step++, width, height);
            frame_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
            SDL_GL_SwapWindow(scene_bench_window);
        }
        std::sort(frame_ms.begin(), frame_ms.end());
        if (!frame_ms.empty()) {
            state.counters["median_ms"] = frame_ms[frame_ms.size() / 2];
            state.counters["p95_ms"] = frame_ms[std::min(frame_ms.size() - 1, frame_ms.size() * 95 / 100)];
        }
        state.counters["triangles"] = model_triangles_drawn;
        scene_bench_phases(state, centre, width, height);
        scene_bench_shot(centre, width, height, riders);
        race_free_bikes();
    }
}

static void BM_SceneFrame(benchmark::State &state)
{
    scene_bench_run(state, SCENE_VIEW_ROUND_THE_GATE);
}

// The view of a rider in the pack: the bikes beside and behind the camera
// give no pixel.
static void BM_SceneFrameInThePack(benchmark::State &state)
{
    scene_bench_run(state, SCENE_VIEW_IN_THE_PACK);
}

BENCHMARK(BM_SceneFrameInThePack)
    ->Args({640, 480, 40})
    ->Args({1280, 720, 40})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(128);

BENCHMARK(BM_SceneFrame)
    ->Args({640, 480, 1})
    ->Args({640, 480, 8})
    ->Args({640, 480, 10})
    ->Args({640, 480, 40})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 10})
    ->Args({1280, 720, 40})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(128);
