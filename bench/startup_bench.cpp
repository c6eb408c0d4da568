// startup_bench.cpp: the start-up's track list with a hundred thousand
// tracks in one extra archive.
//
// The game folder holds only "extra.saf": 100,000 tracks, each a terrain.hf
// (empty: the list reads only the names) and a desc whose long name is
// "Track <number>" with the numbers in shuffled order. Benchmarks:
//   BM_StartupReadArchive  building the file table: reading the archive's
//                          directory and sorting it (what any start-up with
//                          that archive pays)
//   BM_StartupTrackList    the same, then the track list: every desc opened
//                          and read, the names interned, the list sorted by
//                          long name
// Counter: tracks, the number listed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "assets/path.h"
#include "shell/app.h"
#include "support/test_support.h"

static const int startup_bench_tracks = 100000;

// The game folder with the archive, made once.
static const std::string &startup_bench_game()
{
    static std::string game;
    if (!game.empty())
        return game;
    std::string root = test_temp_dir();
    std::vector<int> numbers(startup_bench_tracks);
    for (int i = 0; i < startup_bench_tracks; i++)
        numbers[i] = i;
    std::mt19937 rng(7);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    std::string directory, data;
    for (int i = 0; i < startup_bench_tracks; i++) {
        char dir[64], desc[64];
        snprintf(dir, sizeof dir, "tracks/b%06d", i);
        int n = snprintf(desc, sizeof desc, "Track %d\n", numbers[i]);
        directory += "0 " + std::string(dir) + "/terrain.hf\n";
        directory += std::to_string(n) + " " + dir + "/desc\n";
        data += desc;
    }
    directory += "-\n";
    if (test_write_file(root + "/game/extra.saf", directory + data))
        game = root + "/game";
    test_write_file(root + "/xdg/Korvane/.keep", "");
    return game;
}

// Runs body with the data folders pointed at the bench's game folder, then
// puts the environment back and forgets the tables.
template <class Body>
static void startup_bench_with_data(benchmark::State &state, Body body)
{
    const std::string &game = startup_bench_game();
    if (game.empty()) {
        state.SkipWithError("could not write the archive");
        return;
    }
    const char *names[] = {"KV_HOME", "XDG_DATA_HOME"};
    std::string saved[2];
    int was_set[2];
    for (int i = 0; i < 2; i++) {
        const char *v = getenv(names[i]);
        was_set[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    setenv("KV_HOME", game.c_str(), 1);
    setenv("XDG_DATA_HOME", (game.substr(0, game.size() - 5) + "/xdg").c_str(), 1);
    body();
    for (int i = 0; i < 2; i++) {
        if (was_set[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
    path_reset();
}

static void BM_StartupReadArchive(benchmark::State &state)
{
    startup_bench_with_data(state, [&] {
        for (auto _ : state) {
            path_reset();
            benchmark::DoNotOptimize(file_table_build());
        }
    });
}
BENCHMARK(BM_StartupReadArchive)->Unit(benchmark::kMillisecond);

static void BM_StartupTrackList(benchmark::State &state)
{
    startup_bench_with_data(state, [&] {
        int tracks = 0;
        for (auto _ : state) {
            path_reset();
            file_table_build();
            tracks = app_build_track_list();
        }
        state.counters["tracks"] = tracks;
    });
}
BENCHMARK(BM_StartupTrackList)->Unit(benchmark::kMillisecond);
