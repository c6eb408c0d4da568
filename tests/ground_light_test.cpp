// Ground lighting: vertex normals, relighting against the lighting record
// (and against the shading baked into the generated sample track), the
// low-detail texture layout and their incremental upload bookkeeping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/mem.h"
#include "render/ground.h"
#include "render/lighting.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/terrain.h"

namespace {

// Loading and freeing the terrain builds and frees the ground.
struct ground_hooks : ::testing::Environment {
    // googletest runs this once, before the first test of the program, so the hooks are in place
    // before a fixture can load a terrain.
    void SetUp() override { ground_attach_terrain_hooks(); }
};
// The initialiser is what registers the environment, before main runs. googletest owns the object
// and deletes it, so it must not be freed here.
const ::testing::Environment *const ground_hooks_env = ::testing::AddGlobalTestEnvironment(new ground_hooks);

// A terrain record built in memory: L, spacing, heights from a function.
struct memory_terrain {
    // Points at the one global terrain record, so two of these alive at once would work on the
    // same buffers.
    terrain *t = &track_terrain_data;
    // Fills just the fields these tests read and bypasses terrain_load. Level 6 gives 2 << 6 = 128
    // steps and 129 samples a side, which at a spacing of 2 is an extent of 256 ft. The buffers
    // come from the mem functions because terrain_free releases them later.
    template <class F> void make(int level, float spacing, F height)
    {
        terrain_free(t);
        t->level = level;
        t->side = (2 << level) + 1;
        t->spacing = spacing;
        t->extent = spacing * (float)(2 << level);
        t->tile_size = 2 * spacing;
        size_t n = (size_t)t->side * t->side;
        t->heights = (float *)mem_xmalloc(n * sizeof(float));
        // Three bytes a sample, zeroed: the rectangle test recognises samples that were not relit
        // by their zeros. Zero in the shadow map likewise means full sun.
        t->shading = (unsigned char *)mem_xcalloc(n * 3, 1);
        t->shadows = (unsigned char *)mem_xcalloc(n, 1);
        for (int z = 0; z < t->side; z++)
            for (int x = 0; x < t->side; x++)
                t->heights[x + (size_t)z * t->side] = height(x, z);
    }
    // Also runs when an ASSERT leaves the test early, so the global record does not carry over
    // into the next test.
    ~memory_terrain() { terrain_free(t); }
};

class GroundLightTest : public test_data_fixture {
protected:
    // Copied while the fixture is constructed, before SetUp overwrites the global lighting record;
    // TearDown puts it back.
    lighting saved = track_lighting;
    void SetUp() override
    {
        test_data_fixture::SetUp();
        track_lighting = lighting_defaults;
        // A sun straight overhead gives flat ground a cosine of exactly 1, so expected colours are
        // plain sums of sun and ambient light. Red is 0.8 + 0.2 = 1.0, green 0.9 and blue 0.8,
        // which stay below saturation once halved.
        track_lighting.sun_vector[0] = 0;
        track_lighting.sun_vector[1] = 1;
        track_lighting.sun_vector[2] = 0;
        track_lighting.sun_color[0] = 0.8f, track_lighting.sun_color[1] = 0.6f, track_lighting.sun_color[2] = 0.4f;
        track_lighting.ambient[0] = 0.2f, track_lighting.ambient[1] = 0.3f, track_lighting.ambient[2] = 0.4f;
    }
    void TearDown() override
    {
        track_lighting = saved;
        test_data_fixture::TearDown();
    }
};

TEST_F(GroundLightTest, FlatGroundFacesStraightUp)
{
    memory_terrain m;
    m.make(6, 2.0f, [](int, int) { return 7.0f; });
    // Both corners and an inner point: 128 is the last index of a 129-sample side, where a
    // neighbour on one side is absent and the slope must still come out as zero.
    for (int p : {0, 5, 128}) {
        float n[3];
        groundtex_vertex_normal(m.t, p, p, n);
        EXPECT_EQ(n[0], 0.0f);
        EXPECT_EQ(n[1], 1.0f);
        EXPECT_EQ(n[2], 0.0f);
    }
}

TEST_F(GroundLightTest, SlopeTiltsTheNormalDownhill)
{
    memory_terrain m;
    m.make(6, 2.0f, [](int x, int) { return (float)x; }); // rises 1 ft per 2 ft along x
    float n[3];
    groundtex_vertex_normal(m.t, 10, 10, n);
    // A rise of 1 over a run of 2 gives the direction (-1/2, 1, 0). Scaled to unit length that is
    // (-1, 2, 0) / sqrt(5), about (-0.447, 0.894, 0).
    EXPECT_NEAR(n[0], -1 / sqrtf(5), 1e-5);
    EXPECT_NEAR(n[1], 2 / sqrtf(5), 1e-5);
    EXPECT_NEAR(n[2], 0, 1e-6);
}

TEST_F(GroundLightTest, ShadowAndFacingAwayLeaveOnlyTheAmbientLight)
{
    memory_terrain m;
    m.make(6, 2.0f, [](int, int) { return 0.0f; });
    unsigned char lit[3], shadowed[3], away[3];
    groundtex_relight_sample(m.t, 3, 3, lit);
    // Light is stored at half scale, leaving headroom for ground brighter than its texture. Here
    // (0.8 + 0.2) * 0.5 * 255 = 127.5, and the conversion truncates it to 127.
    EXPECT_EQ(lit[0], (int)((0.8f * 1 + 0.2f) * 0.5f * 255.0f));
    EXPECT_EQ(lit[2], (int)((0.4f * 1 + 0.4f) * 0.5f * 255.0f));
    // A shadow byte of 255 takes away the sun completely. What remains in red is 0.2 * 0.5 * 255 =
    // 25.5, stored as 25.
    m.t->shadows[3 + 3 * m.t->side] = 255;
    groundtex_relight_sample(m.t, 3, 3, shadowed);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(shadowed[k], (int)(track_lighting.ambient[k] * 0.5f * 255.0f));
    track_lighting.sun_vector[1] = -1; // the sun below the ground
    // Sample (4, 4) carries no shadow, so equality with the shadowed sample shows that a negative
    // cosine counts as zero. Without that clamp red would be -0.8 + 0.2, darker than the ambient
    // light.
    groundtex_relight_sample(m.t, 4, 4, away);
    EXPECT_EQ(memcmp(away, shadowed, 3), 0);
    // Very bright light saturates instead of wrapping.
    track_lighting.sun_vector[1] = 1;
    // A float this large does not fit an int and converting it is undefined in C++, so the limit
    // has to be applied while the value is still a float.
    track_lighting.sun_color[0] = 1e30f;
    groundtex_relight_sample(m.t, 4, 4, lit);
    EXPECT_EQ(lit[0], 255);
}

TEST_F(GroundLightTest, RelightingARectanglePastTheGridStaysInside)
{
    memory_terrain m;
    // Uneven heights make the normals differ between samples, so a result written to the wrong
    // sample is likely to show.
    m.make(6, 2.0f, [](int x, int z) { return (float)((x * 7 + z * 3) % 5); });
    int side = m.t->side;
    // Both ends of the rectangle are inclusive. After clipping, columns 0 to 3 and rows 0 to 2 are
    // relit.
    groundtex_relight_rect(m.t, -10, -10, 3, 2);
    for (int z = 0; z < side; z++)
        for (int x = 0; x < side; x++) {
            unsigned char expected[3] = {0, 0, 0};
            if (x <= 3 && z <= 2)
                groundtex_relight_sample(m.t, x, z, expected);
            ASSERT_EQ(memcmp(m.t->shading + 3 * (x + z * side), expected, 3), 0) << x << " " << z;
        }
    // Columns 134 to 138 do not exist on a 129-sample side. If both ends were merely clamped, the
    // last column would be relit by mistake, and that is the sample checked next.
    groundtex_relight_rect(m.t, side + 5, 0, side + 9, 3); // wholly outside on one axis
    EXPECT_EQ(m.t->shading[3 * (side - 1)], 0);
}

TEST_F(GroundLightTest, LowDetailFillRepeatsTheBorderAndEncodesNormals)
{
    memory_terrain m;
    m.make(6, 2.0f, [](int, int) { return 0.0f; });
    int side = m.t->side;
    // All three channels of a sample get the same value, and the modulus 251 keeps samples next to
    // each other in a row or column distinct, so a shifted copy is noticed.
    for (int i = 0; i < side * side * 3; i++)
        m.t->shading[i] = (unsigned char)(i / 3 % 251);
    std::vector<unsigned char> out(4 * 4 * 3);
    groundtex_fill_lowdetail(m.t, out.data(), -2, -2, 4, 4);
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            // Positions off the map take the nearest edge sample: starting at -2, the columns read
            // are 0, 0, 0, 1.
            int x = i - 2 < 0 ? 0 : i - 2, z = j - 2 < 0 ? 0 : j - 2;
            EXPECT_EQ(out[3 * (j * 4 + i)], m.t->shading[3 * (x + z * side)]);
        }
    // With shaders the texture holds a normal and the sun's visibility in place of baked colour.
    // Flat ground has zero x and z components, stored as 128, and a shadow of 55 leaves 255 - 55 =
    // 200.
    ground_data.shaders = 1;
    m.t->shadows[0] = 55;
    groundtex_fill_lowdetail(m.t, out.data(), 0, 0, 1, 1);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[1], 200);
    EXPECT_EQ(out[2], 128);
}

TEST_F(GroundLightTest, LowDetailTextureSizes)
{
    memory_terrain m;
    m.make(6, 1.0f, [](int, int) { return 0.0f; });
    // Each row is the terrain level, the second argument and the expected size. Only the level
    // field is changed below while the buffers stay at level 6, so the size has to follow from the
    // level alone.
    const int cases[][3] = {{6, 0, 256}, {7, 0, 512}, {8, 1, 256}, {10, 0, 512}, {10, 4, 512}, {10, 5, 256}};
    for (const auto &c : cases) {
        m.t->level = c[0];
        EXPECT_EQ(groundtex_lowdetail_size(m.t, c[1]), c[2]) << c[0] << " " << c[1];
    }
    // The cells per side as terrain load counts them.
    for (int level = 6; level <= 10; level++) {
        // This rounds the number of 384-sample cells up. Level 8 has 512 steps: (4 + 2) / 3 = 2
        // cells, as one would cover only 384. Level 10 has 2048 steps: (16 + 2) / 3 = 6.
        int n = ((2 << level) / 128 + 2) / 3;
        EXPECT_GE(384 * n, 2 << level);
        EXPECT_LT(384 * (n - 1), 2 << level);
        if (level == 10) {
            EXPECT_EQ(n, 6);
        }
    }
}

// ---------------------------------------------------------------------------
// Through terrain load

struct light_track {
    std::string game;
    // Writes a small track into the test's game folder and loads it by its data name. The result
    // of terrain_load is passed on, and callers require 1.
    int load(terrain *t, int level, int method)
    {
        game = test_use_data_folders().game;
        std::string folder = game + "tracks/l";
        int n = (2 << level) + 1;
        std::string hf = std::to_string(level) + " 2 0 50 :";
        for (int i = 0; i < n * n; i++) {
            // An even slope stored as 16-bit samples, low byte first. At level 8 the largest value
            // is 512 * 40 + 512 * 13 = 27136, which fits.
            int v = (i % n) * 40 + (i / n) * 13;
            hf.push_back((char)(v & 0xff));
            hf.push_back((char)((v >> 8) & 0xff));
        }
        test_write_file(folder + "/terrain.hf", hf);
        std::string ppm = "P6\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n";
        // The baked shading is 100 throughout, so a sample that no longer reads 100 has been relit
        // since loading.
        ppm.append((size_t)n * n * 3, (char)100);
        test_write_file(folder + "/shadingx2.ppm", ppm);
        // One byte for each tile, 1 << level tiles a side: 64 * 64 = 4096 at level 6. They are all
        // tile 0.
        test_write_file(folder + "/tilemap", std::string((size_t)1 << (2 * level), '\0'));
        test_write_file(folder + "/tileinfo", "addtile\n");
        return terrain_load(t, "@tracks/l", method);
    }
};

TEST_F(GroundLightTest, DeformationRelightsTheChangedGroundUnlessLocked)
{
    terrain *t = &track_terrain_data;
    light_track track;
    ASSERT_EQ(track.load(t, 6, 1), 1);
    int side = t->side;
    EXPECT_EQ(t->shading[3 * (40 + 40 * side)], 100);
    // At a spacing of 2 ft the point (80, 80) is sample (40, 40), the one compared below.
    terrain_deform(t, 80, 80, 10, 6);
    unsigned char expected[3];
    groundtex_relight_sample(t, 40, 40, expected);
    EXPECT_EQ(memcmp(t->shading + 3 * (40 + 40 * side), expected, 3), 0);
    EXPECT_EQ(t->shading[3 * (10 + 10 * side)], 100); // far away: as loaded

    // The whole map is copied, because a locked terrain must keep its shading everywhere and not
    // only at the centre of the edit.
    std::vector<unsigned char> before(t->shading, t->shading + (size_t)side * side * 3);
    t->locked = 1;
    terrain_deform(t, 20, 20, 10, 6);
    EXPECT_EQ(memcmp(before.data(), t->shading, before.size()), 0);
    terrain_free(t);
}

TEST_F(GroundLightTest, UploadsOneDirtyCellPerCallFromTheCursor)
{
    terrain *t = &track_terrain_data;
    light_track track;
    ASSERT_EQ(track.load(t, 8, 2), 1); // 2 x 2 low-detail cells
    ASSERT_EQ(ground_data.ground_method, GROUND_METHOD_COPY);
    ASSERT_EQ(ground_data.lowdetail_count, 2);
    // Level 8 has 4 x 4 level-6 squares of 128 samples. Zero means built; a positive value is the
    // frame stamp of a waiting rebuild.
    for (int i = 0; i < 16; i++)
        ground_data.level6_state[i] = 0; // all built
    ground_data.frame_counter = 5;
    EXPECT_EQ(groundtex_upload_lowdetail(t, 1), 0); // nothing dirty

    // An edit at sample 390 shows in cell 1 and in the margin of cell 0.
    groundtex_invalidate_rect(t, 390, 10, 392, 12);
    // One bit for each cell. Sample 390 lies just 6 samples past the border at 384, close enough
    // for cell 0 to carry it in its margin, so bits 0 and 1 are both set.
    EXPECT_EQ(ground_data.lowdetail_dirty[0], 0x3);
    EXPECT_EQ(ground_data.level6_state[3], 0); // the GL methods wait for the upload
    // Starting the cursor at cell 1 proves that the search begins there and not at the lowest
    // dirty bit. The next call starts at 2 and has to wrap round to reach cell 0.
    ground_data.upload_cursor[1] = 1;
    EXPECT_EQ(groundtex_upload_lowdetail(t, 1), 1);
    EXPECT_EQ(ground_data.lowdetail_dirty[0], 0x1); // cell 1 went first
    EXPECT_EQ(ground_data.upload_cursor[1], 2);
    // Cell 1 covers samples 384..768: level-6 squares 3..5 of row 0 (and the
    // one touching its edge).
    EXPECT_EQ(ground_data.level6_state[3], 5);
    EXPECT_EQ(ground_data.level6_state[1], 0);
    EXPECT_EQ(groundtex_upload_lowdetail(t, 1), 1);
    EXPECT_EQ(ground_data.lowdetail_dirty[0], 0);
    // Square 1 covers samples 128 to 256, which belong to cell 0, so its stamp appears only with
    // the second upload.
    EXPECT_EQ(ground_data.level6_state[1], 5);
    EXPECT_EQ(groundtex_upload_lowdetail(t, 1), 0);

    // Software method: the ground textures are marked at once.
    terrain_free(t);
    ASSERT_EQ(track.load(t, 8, 1), 1);
    for (int i = 0; i < 16; i++)
        ground_data.level6_state[i] = 0;
    // A stamp other than the earlier 5 shows that the mark comes from this edit.
    ground_data.frame_counter = 9;
    groundtex_invalidate_rect(t, 390, 10, 392, 12);
    EXPECT_EQ(ground_data.level6_state[3], 9);
    EXPECT_EQ(ground_data.level6_state[0], 0);
    EXPECT_EQ(groundtex_upload_lowdetail(t, 1), 0);
    terrain_free(t);
}

// ---------------------------------------------------------------------------
// The generated sample track

TEST_F(GroundLightTest, RelightingTheSampleTrackGivesItsStoredShading)
{
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data archive";
    data_use(KV_BUILD_DIR);
    terrain *t = &track_terrain_data;
    ASSERT_EQ(terrain_load(t, "@tracks/ashgrove", 1), 1);
    // The sample track's lighting file: the sun normalised in float.
    const float sun[3] = {0.55f, 0.75f, 0.35f};
    // Computed in float throughout, since a double could change the last bit of the direction and
    // tip a truncated colour to the next value.
    float length = sqrtf(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    for (int k = 0; k < 3; k++)
        track_lighting.sun_vector[k] = sun[k] / length;
    const float colour[3] = {0.85f, 0.82f, 0.74f}, ambient[3] = {0.42f, 0.45f, 0.52f};
    memcpy(track_lighting.sun_color, colour, sizeof colour);
    memcpy(track_lighting.ambient, ambient, sizeof ambient);
    int side = t->side, differ = 0;
    for (int z = 0; z < side; z++)
        for (int x = 0; x < side; x++) {
            unsigned char v[3];
            groundtex_relight_sample(t, x, z, v);
            // Counting the differing samples gives one number on failure in place of a message for
            // each sample.
            differ += memcmp(v, t->shading + 3 * (x + (size_t)z * side), 3) != 0;
        }
    EXPECT_EQ(differ, 0);
    terrain_free(t);
}

} // namespace
