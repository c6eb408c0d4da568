// Ground costs: one full activation-metric pass at L = 9, and one software
// composition of a 256 x 256 ring texture with 50 decals.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/mem.h"
#include "platform/array.h"
#include "render/ground.h"
#include "world/terrain.h"

namespace {

// A terrain record built in memory (no files): rolling heights, plain
// shading, two tiles of 64 x 64 RGBA pictures.
struct bench_terrain {
    // This is the one global record: the constructor overwrites it and the destructor frees it, so
    // two of these objects must not live at once.
    terrain *t = &track_terrain_data;
    std::vector<unsigned char> tile_pixels[2];
    std::vector<unsigned char> decal_pixels;

    explicit bench_terrain(int level)
    {
        // The static initializer runs once per process, however many terrains are built; the comma
        // expression only gives it a value to store.
        static const int attached = (ground_attach_terrain_hooks(), 1);
        (void)attached;
        terrain_free(t);
        int w = 1 << level;
        t->level = level;
        // Two samples per tile cell plus the closing edge: level 9 gives w = 512, side = 1025 and
        // an extent of 2048, which is 1024 steps of 2.
        t->side = 2 * w + 1;
        t->spacing = 2.0f;
        t->tile_size = 4.0f;
        t->extent = 2.0f * (float)(2 * w);
        ground_data.lod_detail = 0.125f;
        t->change_counter = 1;
        size_t n = (size_t)t->side * t->side;
        // The offset of the level after the last serves as the node count for the arrays below.
        int nodes = ground_node_offset(level + 1);
        t->heights = (float *)mem_xmalloc(n * sizeof(float));
        t->shading = (unsigned char *)mem_xmalloc(n * 3);
        memset(t->shading, 100, n * 3);
        ground_data.activation[0] = (float *)mem_xcalloc((size_t)nodes, sizeof(float));
        ground_data.activation[1] = (float *)mem_xcalloc((size_t)nodes, sizeof(float));
        // One bit per node, rounded up to whole bytes.
        ground_data.refinement_bits = (unsigned char *)mem_xcalloc((size_t)(nodes + 7) / 8, 1);
        t->tilemap = (unsigned char *)mem_xmalloc((size_t)w * w);
        // Tile numbers alternate in runs of five cells: 0 to 4 use tile 0, 5 to 9 use tile 1. As w
        // is no multiple of ten, the stripes shift from row to row.
        for (int i = 0; i < w * w; i++)
            t->tilemap[i] = (unsigned char)((i / 5) & 1);
        for (int z = 0; z < t->side; z++)
            for (int x = 0; x < t->side; x++)
                t->heights[x + (size_t)z * t->side] =
                    (float)(20 * sin(x * 0.05) * cos(z * 0.03) + (x * 7 + z * 13) % 5 * 0.1);
        for (int k = 0; k < 2; k++) {
            tile_pixels[k].assign(64 * 64 * 4 * 2, (unsigned char)(90 + 60 * k));
            // ground_data gets a bare pointer; the pixels stay owned by the vector, which must not
            // be resized while the pointer is in use.
            ground_data.tile_image[k] = tile_pixels[k].data();
            ground_data.tile_image_width[k] = ground_data.tile_image_height[k] = 64;
        }
        t->tile_count = 2;
    }
    void add_decals(int count, float x0, float z0, float size)
    {
        decal_pixels.assign(32 * 32 * 4 * 2, 200);
        array_init(&t->decals, sizeof(decal));
        array_init(&ground_data.decal_scratch[0], sizeof(int));
        array_init(&ground_data.decal_scratch[1], sizeof(int));
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 8; j++)
                array_init(&ground_data.decal_bins[i][j], sizeof(int));
        // The fixed seed gives the same decals on every run with the same C library, so timings
        // can be compared.
        srand(5);
        for (int i = 0; i < count; i++) {
            decal d;
            memset(&d, 0, sizeof d);
            d.image = decal_pixels.data();
            d.image_width = d.image_height = 32;
            // The remainder gives fractions from 0 to 0.999, so a centre falls at or after x0 and
            // short of x0 + size.
            d.x = x0 + (float)(rand() % 1000) / 1000 * size;
            d.z = z0 + (float)(rand() % 1000) / 1000 * size;
            d.angle = (float)(rand() % 628) / 100;
            d.size_a = 2 + (float)(rand() % 40) / 10;
            d.size_b = 1.5f;
            // Sine and cosine are stored beside the angle and have to be set again whenever it
            // changes.
            d.sine = sinf(d.angle);
            d.cosine = cosf(d.angle);
            vren_vec_append(&t->decals, &d);
        }
        // Comes after the loop so that the bins are built from the full list.
        decal_bins_rebuild(t);
    }
    ~bench_terrain()
    {
        // Clears the global pointers before the vectors holding the pixels are destroyed, which
        // happens after this body ends.
        for (int k = 0; k < 2; k++)
            ground_data.tile_image[k] = nullptr;
        terrain_free(t);
    }
};

void BM_GroundMetricFullPassL9(benchmark::State &state)
{
    bench_terrain b(9);
    for (auto _ : state) {
        // Raises the counter that goes up when heights change, so each pass sees a value different
        // from the last.
        b.t->change_counter++;
        benchmark::DoNotOptimize(ground_update_metric(b.t, GROUND_FULL_BUDGET));
    }
}
BENCHMARK(BM_GroundMetricFullPassL9)->Unit(benchmark::kMillisecond);

void BM_GroundComposeSoftware256With50Decals(benchmark::State &state)
{
    bench_terrain b(7);
    // A level-3 ring texture: 8 x 8 tile cells = 32 x 32 ft at tile (16, 16).
    b.add_decals(50, 64, 64, 32);
    // Allocated once outside the loop, so the timing leaves it out: 256 x 256 pixels of 3 bytes
    // are 196608 bytes.
    std::vector<unsigned char> rgb(256 * 256 * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(groundtex_compose_pixels(b.t, 16, 16, 8, 256, rgb.data()));
}
BENCHMARK(BM_GroundComposeSoftware256With50Decals)->Unit(benchmark::kMicrosecond);

} // namespace
