// The ground mesh and the ground textures without a display: the resumable
// activation metric, the crack-free marking and fans, the ring cache
// following the camera, the decal bins and the software compositor.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "assets/image.h"
#include "assets/msg.h"
#include "assets/texture.h"
#include "render/ground.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/terrain.h"

namespace {

// Loading and freeing the terrain builds and frees the ground.
struct ground_hooks : ::testing::Environment {
    void SetUp() override { ground_attach_terrain_hooks(); }
};
// Registered during static initialisation and owned by googletest from then on; the pointer only
// gives the call a place to run.
const ::testing::Environment *const ground_hooks_env = ::testing::AddGlobalTestEnvironment(new ground_hooks);

// A track folder under a fresh game folder, loaded through data names.
struct ground_track {
    std::string game, dir;
    // Level, spacing, heights, decals, shade and seed must be set before load, which writes them
    // to disk.
    int level = 6;
    float spacing = 2.0f;
    // Stored row by row, side() values to a row. If left empty, load fills it with random ground.
    std::vector<unsigned short> samples;
    std::string decals;
    // 128 is neutral shading: the compositor then shows tile colours unchanged, and 64 halves
    // them.
    unsigned char shade = 128;
    unsigned int seed = 1;

    int side() const { return (2 << level) + 1; }

    // Rolling ground with some sharp bumps.
    void random_heights()
    {
        int n = side();
        samples.assign((size_t)n * n, 0);
        // Reseeding makes the ground repeat for a given seed whatever used rand before.
        srand(seed);
        double a = rand() % 100 / 50.0, b = rand() % 100 / 50.0;
        for (int r = 0; r < n; r++)
            for (int c = 0; c < n; c++) {
                // The wave stays within 18000 to 42000 and a bump, on about one sample in six,
                // adds less than 9000. The total stays under 51000 and fits an unsigned short.
                double v = 30000 + 12000 * sin(c * 0.05 * (1 + a)) * cos(r * 0.04 * (1 + b)) +
                           (rand() % 6 == 0 ? rand() % 9000 : 0);
                samples[(size_t)r * n + c] = (unsigned short)v;
            }
    }
    // Filling the samples here also keeps load from replacing them with random ones.
    void flat_heights() { samples.assign((size_t)side() * side(), 1000); }

    // A w x h RGBA picture; border pixels (outer sixteenth) in another colour.
    static void write_picture(const std::string &path, int w, int h, const unsigned char inner[3],
                              const unsigned char border[3])
    {
        std::vector<unsigned char> pixels((size_t)w * h * 3);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // For a 32-pixel picture the border is 32 / 16 = 2 pixels wide, for a 16-pixel one
                // it is 1.
                int edge = x < w / 16 || y < h / 16 || x >= w - w / 16 || y >= h - h / 16;
                memcpy(&pixels[3 * ((size_t)y * w + x)], edge ? border : inner, 3);
            }
        ASSERT_TRUE(image_write_png_rgb(path.c_str(), pixels.data(), w, h));
    }

    // Writes the whole track folder and then loads it, returning the result of terrain_load. The
    // files must exist first, since the loader finds them through the data name.
    int load(terrain *t, int method)
    {
        game = test_use_data_folders().game;
        std::string folder = game + "tracks/g";
        dir = "@tracks/g";
        int n = side();
        if (samples.empty())
            random_heights();
        std::string hf = std::to_string(level) + " " + std::to_string(spacing) + " 0 100 :";
        for (unsigned short v : samples) {
            // Samples go out low byte first, straight after the colon that ends the text header.
            hf.push_back((char)(v & 0xff));
            hf.push_back((char)(v >> 8));
        }
        test_write_file(folder + "/terrain.hf", hf);
        std::string ppm = "P6\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n";
        ppm.append((size_t)n * n * 3, (char)shade);
        test_write_file(folder + "/shadingx2.ppm", ppm);
        int w = 1 << level;
        std::string map((size_t)w * w, 0);
        // Diagonal bands seven tiles wide alternate between the two tiles. Tile (0, 0) is grass
        // and dirt starts where row plus column reaches 7, so an 8 x 8 square from the corner
        // shows both.
        for (int i = 0; i < w * w; i++)
            map[i] = (char)((i / w + i % w) / 7 % 2);
        test_write_file(folder + "/tilemap", map);
        // Blue occurs only in the tile borders, so blue in a composed texture would mean that a
        // border was sampled.
        const unsigned char green[3] = {40, 200, 60}, blue[3] = {0, 0, 255}, brown[3] = {150, 100, 50};
        write_picture(folder + "/grass.png", 32, 32, green, blue);
        write_picture(folder + "/dirt.png", 32, 32, brown, blue);
        const unsigned char red[3] = {255, 0, 0};
        write_picture(folder + "/mark.png", 16, 16, red, red);
        // The position in this list is the number used in the tile map: 0 is grass and 1 is dirt.
        test_write_file(folder + "/texturelist", "tracks/g/grass.png\ntracks/g/dirt.png\n");
        // Without decals no file is written, which is how a track without any is tested.
        if (!decals.empty())
            test_write_file(folder + "/decals", decals);
        return terrain_load(t, dir.c_str(), method);
    }
};

class GroundTest : public test_data_fixture {
protected:
    terrain *t = &track_terrain_data;
    void TearDown() override
    {
        // The terrain goes before the base fixture is torn down, and also after a test that
        // stopped early. The finest level is a global that one test raises to 3, so it is put back
        // as well.
        terrain_free(t);
        ground_finest_level = 0;
        test_data_fixture::TearDown();
    }
    // Only sets the camera; updating textures and marking the mesh remain separate calls. The
    // default view direction of zero turns culling off.
    void camera(float x, float y, float z, float dx = 0, float dy = 0, float dz = 0)
    {
        ground_data.camera_pos[0] = x, ground_data.camera_pos[1] = y, ground_data.camera_pos[2] = z;
        ground_data.view_dir[0] = dx, ground_data.view_dir[1] = dy, ground_data.view_dir[2] = dz;
    }
};

std::string last_message()
{
    // The newest line is the one before msg_ring_next. When that is 0 the remainder of -1 is
    // negative, so the ring length is added and the remainder taken again to land on the last
    // slot.
    return msg_ring[((msg_ring_next - 1) % MSG_RING_LINES + MSG_RING_LINES) % MSG_RING_LINES];
}

// ---------------------------------------------------------------------------
// Load and free

TEST_F(GroundTest, LoadAndFreeResetTheGroundState)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 2), 1);
    EXPECT_EQ(ground_data.ground_method, GROUND_METHOD_COPY);
    EXPECT_EQ(last_message(), "Terrain texture rendering with CopyTexSubImage");
    // No centre means that the rings have not been placed yet. The level-6 state of -1 below says
    // never built, as opposed to 0 for built and a positive stamp for out of date.
    EXPECT_EQ(ground_data.texture_centre[0], GROUND_CENTRE_NONE);
    EXPECT_EQ(ground_data.level6_state[0], -1);
    terrain_free(t);
    EXPECT_EQ(ground_data.texture_centre[1], GROUND_CENTRE_NONE);
    EXPECT_EQ(ground_data.ground_texture_res, 128);
}

TEST_F(GroundTest, TrackWithoutDecalsHasNoBins)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 1), 1);
    // The decal array and the bins stay unallocated, so code that walks them has to go by the
    // count.
    EXPECT_EQ(t->decals.data, nullptr);
    EXPECT_EQ(ground_data.decal_bins[3][4].data, nullptr);
}

// ---------------------------------------------------------------------------
// Metric

TEST_F(GroundTest, MetricInStepsGivesTheValuesOfOneUnlimitedPass)
{
    ground_track track;
    track.level = 7;
    ASSERT_EQ(track.load(t, 1), 1);
    int nodes = ground_node_count(t);
    // The values of all depths lie in one block starting at activation[0]. They are copied because
    // the later passes overwrite them in place.
    std::vector<float> full(ground_data.activation[0], ground_data.activation[0] + nodes);
    // A finished pass leaves the change counter it began with in the marker. Equality means up to
    // date, so the next call returns 1 without starting a pass.
    EXPECT_EQ(ground_data.metric.pass_marker, t->change_counter);
    EXPECT_EQ(ground_update_metric(t, GROUND_STEP_BUDGET), 1); // nothing changed

    for (int budget : {(int)GROUND_STEP_BUDGET, 1, 37}) {
        t->change_counter++; // an edit that leaves the heights as they are
        // Starts at 1 because the call that finishes the pass ends the loop without being counted
        // in its body.
        int calls = 1;
        while (!ground_update_metric(t, budget))
            calls++;
        EXPECT_GT(calls, 1) << budget;
        // Compared bit for bit: stopping and resuming must not change the order of the arithmetic
        // or skip a node.
        EXPECT_EQ(memcmp(full.data(), ground_data.activation[0], sizeof(float) * nodes), 0) << budget;
        EXPECT_EQ(ground_data.metric.pass_marker, t->change_counter);
    }
}

TEST_F(GroundTest, EditDuringAPassFinishesItThenStartsAnother)
{
    ground_track track;
    track.level = 7;
    ASSERT_EQ(track.load(t, 1), 1);
    int nodes = ground_node_count(t);
    t->change_counter++;
    ASSERT_EQ(ground_update_metric(t, GROUND_STEP_BUDGET), 0);
    // While a pass is running the marker holds the negated change counter it started from; the
    // sign tells a running pass from a finished one.
    int began = -ground_data.metric.pass_marker;
    // The edit touches ground the pass has already visited, so those nodes keep values from the
    // old heights until another pass.
    terrain_deform(t, 10, 3, 6, 15); // where the pass has been: the change counter moves on
    ASSERT_NE(began, t->change_counter);
    while (!ground_update_metric(t, GROUND_STEP_BUDGET)) {
    }
    EXPECT_EQ(ground_data.metric.pass_marker, began); // the pass that was under way ended
    // A mixture: some values come from before the edit and others may come from after it.
    std::vector<float> mixed(ground_data.activation[0], ground_data.activation[0] + nodes);

    // The marker is finished but behind the change counter, so this call opens a new pass instead
    // of reporting completion.
    EXPECT_EQ(ground_update_metric(t, GROUND_STEP_BUDGET), 0); // a new pass began
    while (!ground_update_metric(t, GROUND_STEP_BUDGET)) {
    }
    EXPECT_EQ(ground_data.metric.pass_marker, t->change_counter);
    std::vector<float> current(ground_data.activation[0], ground_data.activation[0] + nodes);
    // The difference proves that the second pass was needed; if it were missing, stale values
    // would remain under the edit.
    EXPECT_NE(memcmp(mixed.data(), current.data(), sizeof(float) * nodes), 0);

    // The same as one unlimited pass over the new heights.
    t->change_counter++;
    ASSERT_EQ(ground_update_metric(t, GROUND_FULL_BUDGET), 1);
    EXPECT_EQ(memcmp(current.data(), ground_data.activation[0], sizeof(float) * nodes), 0);
}

TEST_F(GroundTest, FullUpdateBringsTheValuesUpToTheCurrentGround)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 1), 1);
    t->change_counter++;
    // A budget of 100 is too small for this terrain, so a pass is certainly under way when the
    // ground is edited.
    ASSERT_EQ(ground_update_metric(t, 100), 0);
    terrain_deform(t, 60, 60, 10, 20);
    ground_update_full(t);
    EXPECT_EQ(ground_data.metric.pass_marker, t->change_counter);
    // Clearing the centre makes the next texture update treat the rings as not yet placed, so
    // textures are rebuilt along with the metric.
    EXPECT_EQ(ground_data.texture_centre[0], GROUND_CENTRE_NONE);
}

TEST_F(GroundTest, ParentsHoldAtLeastTheirChildrensValues)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 1), 1);
    // Stops one depth above the finest, since the children are read from d + 1. The low bit of c
    // picks the column and the high bit the row: c = 2 is the child at (2x, 2z + 1).
    for (int d = 0; d < t->level; d++)
        for (int z = 0; z < (1 << d); z++)
            for (int x = 0; x < (1 << d); x++)
                for (int c = 0; c < 4; c++)
                    ASSERT_GE(ground_data.activation[0][ground_node_index(d, x, z)],
                              ground_data.activation[0][ground_node_index(d + 1, 2 * x + (c & 1), 2 * z + (c >> 1))]);
}

// ---------------------------------------------------------------------------
// Marking and fans

struct fan_collector {
    std::vector<ground_fan> fans;
    // Static so that it can serve as a plain callback; the collector travels through the user
    // pointer. The fan is copied, so the walk may reuse its own.
    static void sink(const ground_fan *fan, void *user) { ((fan_collector *)user)->fans.push_back(*fan); }
};

// Checks the mesh of the marked tree: every triangle lies inside its node
// and turns the same way, the areas add up to the whole ground, and every
// edge is shared by two triangles in opposite directions unless it lies on
// the border.
void check_mesh(terrain *t, const char *what)
{
    // The caller must have marked the tree with culling off, otherwise the fans do not cover the
    // whole ground and the area check fails.
    fan_collector fans;
    int vertices = ground_walk(t, fan_collector::sink, &fans);
    int ring = 0;
    long long area2 = 0;
    std::vector<long long> edges; // directed edges as (from << 20) | to
    int last = 2 << t->level;
    // Packs a sample into 20 bits. At level 8, the largest used, coordinates reach 512 and the key
    // 512 * 1024 + 512 = 524800, below 1 << 20. At level 9 a coordinate of 1024 would collide with
    // the next column, so this must grow before larger terrains are checked.
    auto key = [](int x, int z) { return (long long)x * 1024 + z; };
    for (const ground_fan &f : fans.fans) {
        // Entry 0 of a fan is its centre, which the walk leaves out of its vertex count.
        ring += f.count - 1;
        // Half the node's side in samples. At level 6 the root has h = 64 and covers 128 samples,
        // the whole ground.
        int h = 1 << (t->level - f.depth);
        int x0 = 2 * f.x * h, z0 = 2 * f.z * h;
        for (int i = 0; i < f.count; i++) {
            ASSERT_GE(f.sample[i][0], x0) << what;
            ASSERT_LE(f.sample[i][0], x0 + 2 * h) << what;
            ASSERT_GE(f.sample[i][1], z0) << what;
            ASSERT_LE(f.sample[i][1], z0 + 2 * h) << what;
            EXPECT_EQ(f.vertex[i][1], t->heights[f.sample[i][0] + f.sample[i][1] * t->side]);
        }
        // Triangle i joins the centre with ring vertices i and i + 1, so a fan of count entries
        // gives count - 2 triangles.
        for (int i = 1; i + 1 < f.count; i++) {
            const int *a = f.sample[0], *b = f.sample[i], *c = f.sample[i + 1];
            // Twice the signed area in whole numbers, so no rounding is involved. A zero would be
            // a degenerate triangle and is rejected along with the wrong turning direction.
            long long cross = (long long)(b[0] - a[0]) * (c[1] - a[1]) - (long long)(b[1] - a[1]) * (c[0] - a[0]);
            ASSERT_LT(cross, 0) << what; // one turning direction in (x, z)
            area2 -= cross;
            const int *tri[3] = {a, b, c};
            for (int e = 0; e < 3; e++) {
                const int *p = tri[e], *q = tri[(e + 1) % 3];
                // The start vertex takes the high bits and the end vertex the low 20, so swapping
                // the two halves gives the same edge in the other direction.
                edges.push_back(key(p[0], p[1]) << 20 | key(q[0], q[1]));
            }
        }
    }
    EXPECT_EQ(vertices, ring) << what;
    // Twice the area of the square: 2 * 128 * 128 = 32768 at level 6. A hole makes the sum smaller
    // and an overlap makes it larger.
    EXPECT_EQ(area2, 2LL * last * last) << what;
    // Sorting puts equal edges side by side for the duplicate check and is required by the binary
    // search for the twin.
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size(); i++) {
        long long edge = edges[i];
        ASSERT_TRUE(i == 0 || edges[i - 1] != edge) << what; // each directed edge once
        long long from = edge >> 20, to = edge & 0xfffff;
        int px = (int)(from / 1024), pz = (int)(from % 1024);
        int qx = (int)(to / 1024), qz = (int)(to % 1024);
        // Both ends must lie on the same outer side; an edge that merely touches the border with
        // one end still needs a neighbour.
        int border = (px == qx && (px == 0 || px == last)) || (pz == qz && (pz == 0 || pz == last));
        // A crack shows up here: where one long edge meets two short ones, the reversed long edge
        // does not exist and the search fails.
        int twin = std::binary_search(edges.begin(), edges.end(), to << 20 | from);
        ASSERT_EQ(twin, border ? 0 : 1) << what << " edge (" << px << "," << pz << ")-(" << qx << "," << qz << ")";
    }
}

// No reachable inactive node has an active node of the next depth among the
// eight that border its children.
void check_restricted(const terrain *t, const char *what)
{
    // Offsets are counted from the node's first child, two for each side. For node (3, 2) the
    // children are (6, 4) to (7, 5), and the first entry is (6, 3), just above them. Diagonal
    // neighbours are left out because they share only a corner.
    static const int border[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};
    for (int d = 1; d < t->level; d++)
        for (int z = 0; z < (1 << d); z++)
            for (int x = 0; x < (1 << d); x++) {
                // Only nodes drawn as part of an active parent matter; an active node is split
                // itself, and below an inactive parent nothing is reached.
                if (ground_node_active(t, d, x, z) || !ground_node_active(t, d - 1, x / 2, z / 2))
                    continue;
                for (const int *b : border) {
                    // At the edge of the map these coordinates become -1 or run past the last
                    // node, and ground_node_active has to report such nodes as inactive.
                    ASSERT_FALSE(ground_node_active(t, d + 1, 2 * x + b[0], 2 * z + b[1]))
                        << what << " node " << d << " " << x << " " << z;
                }
            }
}

TEST_F(GroundTest, MeshHasNoCracksOverRandomTerrainsAndCameras)
{
    const int cases[][2] = {{6, 1}, {6, 2}, {7, 3}, {8, 4}};
    for (const auto &c : cases) {
        ground_track track;
        track.level = c[0];
        track.seed = (unsigned)c[1];
        ASSERT_EQ(track.load(t, 1), 1);
        // Loading has used up random numbers, so the camera positions get a seed of their own and
        // can be repeated from the case alone.
        srand((unsigned)c[1] * 77);
        int cameras = c[0] == 8 ? 4 : 10;
        for (int k = 0; k < cameras; k++) {
            // Positions run from -0.2 to 1.2 times the extent, so some cameras stand beyond the
            // edge of the ground.
            float span = t->extent * 1.4f;
            float x = (float)(rand() % 10000) / 10000 * span - t->extent * 0.2f;
            float z = (float)(rand() % 10000) / 10000 * span - t->extent * 0.2f;
            if (k == cameras / 2 && c[0] < 8) { // a finer mesh for the second half
                // The detail setting feeds the metric but does not count as a change by itself.
                // Without raising the counter the update would find the marker current and keep
                // the old values.
                ground_data.lod_detail = 0.01f;
                t->change_counter++;
                ASSERT_EQ(ground_update_metric(t, GROUND_FULL_BUDGET), 1);
            }
            camera(x, 50, z); // no culling: every node is drawn
            ground_mark(t);
            char what[64];
            snprintf(what, sizeof what, "L=%d seed %d camera %.1f %.1f", c[0], c[1], x, z);
            check_restricted(t, what);
            check_mesh(t, what);
            // A failed ASSERT inside the check functions only leaves those functions, so the loop
            // has to ask for itself whether to stop.
            if (HasFatalFailure())
                return;
        }
        terrain_free(t);
    }
}

TEST_F(GroundTest, FlatGroundFarAwayDrawsOnlyTheForcedNodes)
{
    ground_track track;
    track.flat_heights();
    ASSERT_EQ(track.load(t, 1), 1);
    camera(-100000, 10, -100000);
    ground_mark(t);
    int level = t->level;
    for (int d = 0; d <= level; d++)
        for (int z = 0; z < (1 << d); z++)
            for (int x = 0; x < (1 << d); x++) {
                // An upper bound on what may be active, not a list of what must be. At level 6 the
                // root and the nodes with x and z below 5 are allowed, the corner nearest the
                // camera. Depth 3 is the first to be restricted: 25 of its 64 nodes may be active
                // and the other 39 must not be.
                int forced = d <= level - 6 || (d == level - 5 && x == 0 && z == 0) || (d >= 1 && x < 5 && z < 5);
                if (!forced) {
                    ASSERT_FALSE(ground_node_active(t, d, x, z)) << d << " " << x << " " << z;
                }
            }
    check_mesh(t, "far");
}

TEST_F(GroundTest, NodesBehindTheCameraAreCulled)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 1), 1);
    // Ten feet past the far x edge and facing away, so every node lies behind the camera and not a
    // single vertex may be drawn.
    camera(t->extent + 10, 50, t->extent / 2, 1, 0, 0); // looking away from the ground
    ground_draw(t);
    EXPECT_EQ(ground_data.vertices_drawn, 0);
    camera(t->extent / 2, 50, t->extent / 2, 1, 0, 0); // half of it ahead
    ground_draw(t);
    fan_collector fans;
    // ground_draw leaves the tree marked, so walking it again without a new ground_mark must give
    // the same number of vertices.
    int vertices = ground_walk(t, fan_collector::sink, &fans);
    EXPECT_EQ(ground_data.vertices_drawn, vertices);
    EXPECT_GT(vertices, 0);
    for (const ground_fan &f : fans.fans) {
        int h = 1 << (t->level - f.depth);
        // Only the node's far edge is tested, because a node reaching across the camera's plane
        // has to stay. At level 6 the depth-1 node with x = 0 ends at 64 samples * 2 ft = 128,
        // exactly on the plane, and is accepted.
        EXPECT_GE((float)((2 * f.x + 2) * h) * t->spacing, t->extent / 2);
    }
}

TEST_F(GroundTest, FrameCounterRestartsAtOne)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 1), 1);
    EXPECT_EQ(ground_data.frame_counter, 1);
    ground_draw(t);
    EXPECT_EQ(ground_data.frame_counter, 2);
    // Adding one here would overflow a signed int. The counter restarts at 1 rather than 0 because
    // it supplies the texture stamps, where 0 means built.
    ground_data.frame_counter = INT_MAX;
    ground_draw(t);
    EXPECT_EQ(ground_data.frame_counter, 1);
}

TEST_F(GroundTest, TextureCoordinatesSpanTheTileOfTheNodeCentre)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 1), 1);
    camera(40, 10, 40);
    // The textures are updated before marking and walking, so that each fan can refer to a ground
    // texture that exists.
    groundtex_update(t);
    ground_mark(t);
    fan_collector fans;
    ground_walk(t, fan_collector::sink, &fans);
    for (const ground_fan &f : fans.fans) {
        // A texture of level k spans 2 << k samples: 2 at level 0 and 128 at level 6.
        int tile = 2 << f.level;
        for (int i = 0; i < f.count; i++) {
            float s = f.texcoord[i][0], u = f.texcoord[i][1];
            EXPECT_GE(s, 0.0f);
            EXPECT_LE(s, 1.0f);
            EXPECT_GE(u, 0.0f);
            EXPECT_LE(u, 1.0f);
            // The centre decides the tile, not the vertex. With a tile of 4 samples and a centre
            // at 6 the tile starts at 4, so a vertex at 7 gets 0.75 and one at 8 gets 1.0, where
            // its own tile would give 0.
            EXPECT_FLOAT_EQ(s * tile, (float)(f.sample[i][0] - f.sample[0][0] / tile * tile));
        }
    }
}

// ---------------------------------------------------------------------------
// Ground-texture rings

// Runs updates until one builds nothing; returns how many built something.
int settle(terrain *t)
{
    // The last update, which builds nothing, is not counted. The limit of 1000 turns textures that
    // keep rebuilding into a failed test instead of an endless loop.
    int frames = 0;
    for (;;) {
        int before = groundtex_builds;
        groundtex_update(t);
        if (groundtex_builds == before)
            return frames;
        frames++;
        if (frames > 1000)
            return frames;
    }
}

TEST_F(GroundTest, FirstUpdateBuildsLevelSixThenOneRingTexturePerFrame)
{
    ground_track track;
    track.level = 7;
    ASSERT_EQ(track.load(t, 1), 1);
    camera(200, 10, 300);
    int before = groundtex_builds;
    groundtex_update(t);
    EXPECT_EQ(groundtex_builds - before, 4 + 1); // 2 x 2 level-6 textures and one ring texture
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ground_data.level6_state[i], 0);
    EXPECT_EQ(groundtex_last_build[0], 5); // coarser levels first
    before = groundtex_builds;
    int frames = settle(t);
    // Six rings of 4 x 4 textures make 96, and one was built by the first update. At level 7 even
    // the coarsest ring fits: its tiles are 64 samples wide and the side is 256 samples.
    EXPECT_EQ(frames, 6 * 16 - 1);
    EXPECT_EQ(groundtex_builds - before, frames);
}

TEST_F(GroundTest, MovingOneRingTileRebuildsOnlyTheEnteringColumn)
{
    ground_track track;
    track.level = 7;
    ASSERT_EQ(track.load(t, 1), 1);
    // A cell where two samples further only the level-0 ring moves.
    int cell = -1;
    // Level-0 tiles are two samples wide, so a step of two moves that ring by one tile. Coarser
    // rings move at some positions too, and those are passed over so that the builds below belong
    // to one ring.
    for (int c = 40; c < 200 && cell < 0; c++) {
        int only = groundtex_ring_origin(t, 0, c + 2) == groundtex_ring_origin(t, 0, c) + 1;
        for (int k = 1; k < 6; k++)
            only = only && groundtex_ring_origin(t, k, c + 2) == groundtex_ring_origin(t, k, c);
        if (only)
            cell = c;
    }
    ASSERT_GE(cell, 0);
    float s = t->spacing;
    // Half a cell is added so that the position falls clearly inside the cell after division by
    // the spacing. The z of 120.5 ft is cell 60 in the same way.
    camera((cell + 0.5f) * s, 10, 120.5f);
    settle(t);
    camera((cell + 2.5f) * s, 10, 120.5f);
    int ox = groundtex_ring_origin(t, 0, cell + 2), oz = groundtex_ring_origin(t, 0, 60);
    // The ring spans tiles ox to ox + 3, so after the step only its last column is new. Its four
    // rows are built in order, one in each update, and the other twelve textures are kept.
    for (int row = 0; row < 4; row++) {
        int before = groundtex_builds;
        groundtex_update(t);
        ASSERT_EQ(groundtex_builds - before, 1);
        EXPECT_EQ(groundtex_last_build[0], 0);
        EXPECT_EQ(groundtex_last_build[1], ox + 3);
        EXPECT_EQ(groundtex_last_build[2], oz + row);
    }
    EXPECT_EQ(settle(t), 0);
}

TEST_F(GroundTest, FullUpdateRebuildsEveryRing)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 1), 1);
    camera(60, 10, 60);
    settle(t);
    ground_update_full(t);
    // The map has 128 samples and a level-5 tile 64, so 2 x 2 of the 16 slots lie on it. The 12
    // others take no frame of their own, leaving 96 - 12 = 84.
    EXPECT_EQ(settle(t), 6 * 16 - 12); // 12 slots of the level-5 ring lie off an L = 6 map
}

TEST_F(GroundTest, SmallestTerrainHasRingsThatReachOffTheMap)
{
    ground_track track; // L = 6: the level-5 ring has only 2 x 2 tiles on the map
    ASSERT_EQ(track.load(t, 1), 1);
    camera(250, 10, 250);
    // Near the far edge (250 ft is sample 125) the ring cannot follow the camera, since its four
    // tiles are more than the two on the map, and it stays at 0.
    EXPECT_EQ(groundtex_ring_origin(t, 5, 125), 0);
    settle(t);
    for (int k = 0; k < 6; k++)
        for (int slot = 0; slot < 16; slot++)
            EXPECT_TRUE(ground_data.ring_ready[k][slot]) << k << " " << slot;
    ground_mark(t);
    check_mesh(t, "L=6");
}

TEST_F(GroundTest, FinestLevelThreeNeverBuildsTheFinerRings)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 1), 1);
    ground_finest_level = 3;
    camera(80, 10, 90);
    groundtex_update(t);
    // Rings 3 to 5 hold 48 textures, so 200 updates are far more than needed and would give a
    // finer ring ample time to appear.
    for (int frames = 0; frames < 200; frames++) {
        groundtex_update(t);
        ASSERT_GE(groundtex_last_build[0], 3);
    }
    for (int k = 0; k < 3; k++)
        for (int slot = 0; slot < 16; slot++)
            EXPECT_FALSE(ground_data.ring_ready[k][slot]);
    ground_mark(t);
    fan_collector fans;
    ground_walk(t, fan_collector::sink, &fans);
    ASSERT_FALSE(fans.fans.empty());
    for (const ground_fan &f : fans.fans)
        EXPECT_GE(f.level, 3);
}

TEST_F(GroundTest, EqualStampsRefreshTheFinerRingFirst)
{
    ground_track track;
    ASSERT_EQ(track.load(t, 1), 1);
    camera(80, 10, 90);
    settle(t);
    // Sets up the order of refreshing: the oldest stamp goes first, and among equal stamps the
    // finer level. The two level-1 slots therefore come first, then level 3, then level 6, and the
    // level-4 slot last because its stamp is 9.
    ground_data.ring_stamp[3][0] = 7;
    ground_data.level6_state[0] = 7;
    ground_data.ring_stamp[1][9] = 7;
    ground_data.ring_stamp[1][12] = 7;
    ground_data.ring_stamp[4][2] = 9;
    int ox = groundtex_ring_origin(t, 1, ground_data.texture_centre[0]);
    int oz = groundtex_ring_origin(t, 1, ground_data.texture_centre[1]);
    groundtex_update(t);
    EXPECT_EQ(groundtex_last_build[0], 1);
    // Slot 9 is column 1 of row 2 in a ring of four columns. The shift turns level-1 tile numbers
    // into level-0 units, in which builds are recorded.
    EXPECT_EQ(groundtex_last_build[1], (ox + 1) << 1);
    EXPECT_EQ(groundtex_last_build[2], (oz + 2) << 1);
    groundtex_update(t);
    EXPECT_EQ(groundtex_last_build[0], 1);
    groundtex_update(t);
    EXPECT_EQ(groundtex_last_build[0], 3);
    groundtex_update(t);
    EXPECT_EQ(groundtex_last_build[0], 6);
    groundtex_update(t);
    EXPECT_EQ(groundtex_last_build[0], 4);
    EXPECT_EQ(settle(t), 0);
}

TEST_F(GroundTest, DeformationMarksTheTexturesUnderItDirty)
{
    ground_track track;
    track.level = 7;
    ASSERT_EQ(track.load(t, 1), 1);
    camera(100, 10, 100);
    settle(t);
    ground_draw(t); // the stamps come from the frame counter
    terrain_deform(t, 300, 100, 4, 5); // level-6 cell (1, 0), far from the finest rings
    EXPECT_GT(ground_data.level6_state[1], 0);
    EXPECT_EQ(ground_data.level6_state[0], 0);
    EXPECT_EQ(ground_data.level6_state[2], 0);
    int frames = settle(t);
    // At least one, not exactly one: coarser rings can cover the edited spot as well and then need
    // a rebuild of their own.
    EXPECT_GE(frames, 1);
    EXPECT_EQ(ground_data.level6_state[1], 0);
}

// ---------------------------------------------------------------------------
// Decals

TEST_F(GroundTest, DecalStraddlingABinBorderIsListedOnce)
{
    ground_track track; // extent 256: bins of 32 ft
    // Decal 0 is centred at x = 32 and 4 ft wide, so it reaches from 30 to 34 and lies in two
    // bins.
    track.decals = "[ 32 40 ] 0 4 1 @tracks/g/mark.png\n"
                   "[ 10 10 ] 0.3 3 2 @tracks/g/mark.png\n"
                   "[ 70 40 ] 1 4 1 @tracks/g/mark.png\n"
                   "[ 33 70 ] 0 2 1 @tracks/g/mark.png\n";
    ASSERT_EQ(track.load(t, 1), 1);
    ASSERT_EQ(t->decals.count, 4);
    EXPECT_EQ(ground_data.decal_bins[1][0].count, 1); // decal 0 in columns 0 and 1 of row 1
    EXPECT_EQ(ground_data.decal_bins[1][1].count, 1);
    int count = 0;
    const int *list = decal_query_rect(t, 0, 0, 100, 100, &count);
    ASSERT_EQ(count, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(list[i], i);
    // This rectangle covers both bins that hold decal 0, so the result must have its duplicates
    // removed.
    list = decal_query_rect(t, 20, 35, 40, 45, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], 0);
    list = decal_query_rect(t, 200, 200, 250, 250, &count);
    EXPECT_EQ(count, 0);

    // Removal has to clear both bins; an entry left in either one would still turn up in the
    // query.
    decal_bin_remove(t, 0);
    list = decal_query_rect(t, 0, 0, 100, 100, &count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(list[0], 1);
    decal_bin_insert(t, 0);
    decal_bin_insert(t, 0); // already there: stays once
    list = decal_query_rect(t, 0, 0, 100, 100, &count);
    ASSERT_EQ(count, 4);
    // Results come in order of decal number and not of insertion, so decal 0 is first again
    // although it was added last.
    EXPECT_EQ(list[0], 0);
}

TEST_F(GroundTest, LargeDecalsAreSplitIntoPiecesOfAtMost256)
{
    // The count doubles until the pieces are small enough: 513 needs more than two and therefore
    // gets 4, as does 600, while 256 still fits in one. The last row shows the limit of 64, which
    // ends the doubling for absurd sizes.
    const float sizes[][2] = {{300, 2}, {600, 4}, {256, 1}, {100, 1}, {513, 4}, {1e30f, 64}};
    for (const auto &s : sizes)
        EXPECT_EQ(groundtex_decal_pieces(s[0]), (int)s[1]) << s[0];
}

// ---------------------------------------------------------------------------
// Software compositor

TEST_F(GroundTest, CompositorShowsTheTileInsideItsBorderTimesTheShading)
{
    ground_track track;
    track.shade = 64; // half of the neutral 128
    ASSERT_EQ(track.load(t, 1), 1);
    ASSERT_TRUE(ground_data.tile_image[0]);
    int res = 64;
    std::vector<unsigned char> rgb((size_t)res * res * 3);
    // One cell stretched over 64 x 64 pixels. Shading of 64 against the neutral 128 halves the
    // grass colour (40, 200, 60) to (20, 100, 30).
    groundtex_compose_pixels(t, 0, 0, 1, res, rgb.data()); // one grass tile cell
    for (int i = 0; i < res * res; i++) {
        ASSERT_EQ(rgb[3 * i], 40 / 2) << i;
        ASSERT_EQ(rgb[3 * i + 1], 200 / 2) << i;
        ASSERT_EQ(rgb[3 * i + 2], 60 / 2) << i; // never the blue border
    }
    // 8 x 8 cells: grass and dirt as the tile map says (block centres: the
    // smaller mip levels blend the border into the block edges).
    groundtex_compose_pixels(t, 0, 0, 8, res, rgb.data());
    int w = 1 << t->level;
    // Eight cells over 64 pixels are 8 pixels each, so starting at 4 in steps of 8 visits the
    // middle of each block. Red alone tells the tiles apart: 75 for dirt and 20 for grass.
    for (int y = 4; y < res; y += 8)
        for (int x = 4; x < res; x += 8) {
            int tile = t->tilemap[(x / 8) + (y / 8) * w];
            ASSERT_EQ(rgb[3 * (y * res + x)], tile ? 150 / 2 : 40 / 2) << x << " " << y;
        }
}

TEST_F(GroundTest, CompositorPaintsDecalsOverTheTiles)
{
    ground_track track;
    track.decals = "[ 8 8 ] 0.7 6 1 @tracks/g/mark.png\n";
    ASSERT_EQ(track.load(t, 1), 1);
    int res = 64;
    std::vector<unsigned char> rgb((size_t)res * res * 3);
    // Four tiles of 4 ft make 16 ft, so a decal at (8, 8) ft has its middle at pixel 32. The
    // result is the number of decals painted.
    int drawn = groundtex_compose_pixels(t, 0, 0, 4, res, rgb.data()); // 16 ft square
    EXPECT_EQ(drawn, 1);
    // The centre is red; a corner of the square is outside the 6 ft decal.
    const unsigned char *centre = &rgb[3 * (32 * res + 32)];
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[1], 0);
    const unsigned char *corner = &rgb[0];
    // Untouched grass: the track keeps the neutral shade, so the tile's red of 40 comes through
    // exactly.
    EXPECT_EQ(corner[0], 40);
    int red = 0;
    for (int i = 0; i < res * res; i++)
        red += rgb[3 * i] == 255 && rgb[3 * i + 1] == 0;
    // 6 x 6 ft of 16 x 16 ft: about 9/64 of the pixels.
    EXPECT_NEAR(red, res * res * 36 / 256, res * 2);
}

} // namespace
