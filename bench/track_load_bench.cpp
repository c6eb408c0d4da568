// track_load_bench.cpp: loading the sample track "tracks/ashgrove" against
// reading its files.
//
// The data folders point at the build folder this program lies in (its
// "zzzz.saf"); KV_HOME is put back after each benchmark. Benchmarks:
//   BM_TrackFilesRead    every data file of the track folder opened and read
//                        to its end (the archive's members inflated): the
//                        floor a load cannot go below
//   BM_TrackLoad/0       track_load and track_unload without a window (the
//                        ground falls back to the software method); run it
//                        on its own or before BM_TrackLoad/1, which attaches
//                        the renderer for the rest of the process
//   BM_TrackLoad/1       the same inside a hidden GL window with the renderer
//                        attached, as the game loads a track
// Counters of BM_TrackLoad: read_ms (one read of the files, measured in the
// same run), load_ms (median load) and load_over_read (their ratio).
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/path.h"
#include "render/glcaps.h"
#include "render/model_draw.h"
#include "render/scene.h"
#include "render/shader.h"
#include "render/texture_upload.h"
#include "world/bike.h"
#include "world/statue.h"
#include "world/track.h"

static const char track_load_bench_dir[] = "tracks/ashgrove";

// Runs body with KV_HOME at the build folder, then puts it back.
template <class Body>
static void track_load_bench_with_data(benchmark::State &state, Body body)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, (size_t)n) : std::string();
    dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    if (dir.empty() || access((dir + "/zzzz.saf").c_str(), R_OK) != 0) {
        state.SkipWithError("no zzzz.saf next to the benchmark program");
        return;
    }
    const char *old = getenv("KV_HOME");
    std::string saved = old ? old : "";
    setenv("KV_HOME", dir.c_str(), 1);
    path_reset();
    body();
    if (old)
        setenv("KV_HOME", saved.c_str(), 1);
    else
        unsetenv("KV_HOME");
    path_reset();
}

// Reads every file of the track folder to its end; the bytes read.
static long long track_load_bench_read_files()
{
    std::string prefix = std::string(track_load_bench_dir) + "/";
    long long bytes = 0;
    const char *const *names = file_table_names();
    for (int i = 0; names && names[i]; i++) {
        if (std::string(names[i]).compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string name = std::string("@") + names[i];
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
            name.resize(name.size() - 3);
        file_stream *s = file_open(name.c_str(), "rb");
        if (!s)
            continue;
        char buffer[65536];
        int got;
        while ((got = file_read(s, buffer, sizeof buffer)) > 0)
            bytes += got;
        file_close(s);
    }
    return bytes;
}

static double track_load_bench_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

static void BM_TrackFilesRead(benchmark::State &state)
{
    track_load_bench_with_data(state, [&] {
        long long bytes = 0;
        for (auto _ : state)
            bytes = track_load_bench_read_files();
        state.counters["bytes"] = (double)bytes;
    });
}
BENCHMARK(BM_TrackFilesRead)->Unit(benchmark::kMillisecond);

// The hidden window and the renderer's hooks, made on first use.
static int track_load_bench_gl()
{
    static int state = -1;
    if (state >= 0)
        return state;
    state = 0;
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 0;
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_Window *window = SDL_CreateWindow("track load bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || !SDL_GL_CreateContext(window))
        return 0;
    glcaps_probe();
    render_attach_world();
    texture_upload_attach();
    model_draw_attach();
    render_use_shaders = shader_supported() ? shader_init() : 0;
    statue_use_maps = render_use_shaders;
    state = 1;
    return state;
}

static void BM_TrackLoad(benchmark::State &state)
{
    int with_gl = (int)state.range(0);
    static int renderer_attached;
    if (with_gl) {
        if (!track_load_bench_gl()) {
            state.SkipWithError("no display or GL context (run it under xvfb-run)");
            return;
        }
        renderer_attached = 1;
    } else if (renderer_attached) {
        state.SkipWithError("the renderer is attached already: run BM_TrackLoad/0 first or on its own");
        return;
    }
    track_load_bench_with_data(state, [&] {
        bike_physics_init();
        statue_grid_create();
        std::vector<double> read_ms, load_ms;
        for (auto _ : state) {
            auto a = std::chrono::steady_clock::now();
            track_load_bench_read_files();
            read_ms.push_back(track_load_bench_ms(a));
            track_set_dir(track_load_bench_dir);
            a = std::chrono::steady_clock::now();
            int loaded = track_load();
            load_ms.push_back(track_load_bench_ms(a));
            if (!loaded) {
                state.SkipWithError("the sample track does not load");
                break;
            }
            track_unload();
        }
        if (read_ms.empty() || load_ms.size() != read_ms.size())
            return;
        std::sort(read_ms.begin(), read_ms.end());
        std::sort(load_ms.begin(), load_ms.end());
        double read = read_ms[read_ms.size() / 2], load = load_ms[load_ms.size() / 2];
        state.counters["read_ms"] = read;
        state.counters["load_ms"] = load;
        state.counters["load_over_read"] = read > 0 ? load / read : 0;
    });
}
BENCHMARK(BM_TrackLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);
