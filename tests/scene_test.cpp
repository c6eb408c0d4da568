// scene_test.cpp: the scene renderer's maths without a display: the
// projection's 4:3 rule, ghost fading, flagger pictures, billboard keys, the
// radix order, texture grouping, the straight-down camera, statue detail and
// facing, the camera matrices, and flaggers driven by the race's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "assets/model.h"
#include "platform/maths.h"
#include "race/race.h"
#include "render/scene.h"
#include "shell/config.h"
#include "world/bike.h"
#include "world/billboard.h"
#include "world/flagger.h"
#include "world/gate.h"
#include "world/statue.h"

namespace {

billboard make_billboard(float x, float z, unsigned int texture, float size = 2, float aspect = 1)
{
    billboard b;
    memset(&b, 0, sizeof b);
    b.x = x;
    b.z = z;
    b.size = size;
    b.aspect = aspect;
    b.texture = texture;
    b.r = b.g = b.b = b.a = 255;
    return b;
}

const float looking_north[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // looks along -z

} // namespace

TEST(Projection, WideWindowsKeepTheVerticalExtentOfFourByThree)
{
    float hw43, hh43, hw169, hh169, hw54, hh54;
    render_projection_extents(640, 480, 90, &hw43, &hh43);
    render_projection_extents(1280, 720, 90, &hw169, &hh169);
    render_projection_extents(1280, 1024, 90, &hw54, &hh54);
    EXPECT_NEAR(hw43, 1, 1e-6);
    EXPECT_NEAR(hh43, 0.75, 1e-6);
    EXPECT_NEAR(hh169, hh43, 1e-6);
    EXPECT_NEAR(hw169, 0.75 * 16.0 / 9.0, 1e-6);
    // 5:4 keeps the full horizontal field of view.
    EXPECT_NEAR(hw54, 1, 1e-6);
    EXPECT_NEAR(hh54, 0.8, 1e-6);
}

// A sphere is left out only when it lies wholly beyond one plane of the
// view: ahead, straddling an edge or grazing the near or far plane it stays.
TEST(ViewVolume, SpheresOutsideOnePlaneAreLeftOut)
{
    // A camera at (10, 2, 5) looking along -z, 90 degrees wide and 4:3 high,
    // planes at 1 and 1000 ft.
    render_view_volume v = {1, {10, 2, 5}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1, 0.75f, 1, 1000};
    struct sphere_case {
        float x, y, z, r;
        int in;
    } cases[] = {
        {10, 2, -45, 1, 1},       // straight ahead
        {10, 2, 20, 3, 0},        // behind the eye
        {10, 2, 7, 3, 1},         // behind, but reaching past the near plane
        {10, 2, 4.5f, 0.4f, 0},   // between the eye and the near plane
        {10, 2, -1200, 150, 0},   // beyond the far plane
        {10, 2, -1100, 150, 1},   // reaching inside the far plane
        {-50, 2, -45, 5, 0},      // left of the left edge (x = -50 at depth 50)
        {-42, 2, -45, 5, 1},      // straddling the left edge
        {75, 2, -45, 8, 0},       // right of the right edge
        {66, 2, -45, 8, 1},       // straddling the right edge
        {10, 50, -45, 5, 0},      // above the top edge (y = 37.5 at depth 50)
        {10, 42, -45, 5, 1},      // straddling the top edge
        {10, -47, -45, 5, 0},     // below the bottom edge
        {10, 2, 5, 0.5f, 0},      // at the eye, too small to reach the near plane
    };
    for (const sphere_case &c : cases) {
        const float centre[3] = {c.x, c.y, c.z};
        EXPECT_EQ(render_sphere_in_view(&v, centre, c.r), c.in) << c.x << " " << c.y << " " << c.z << " r " << c.r;
    }

    // Turned to look along +x (columns right +z, up +y, back -x):
    // what lay ahead now lies to the left and is left out; what lies along
    // +x is kept.
    const float along_x[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    memcpy(v.rotation, along_x, sizeof along_x);
    const float ahead_before[3] = {10, 2, -95}, ahead_now[3] = {110, 2, 5}, behind_now[3] = {-90, 2, 5};
    EXPECT_EQ(render_sphere_in_view(&v, ahead_before, 5), 0);
    EXPECT_EQ(render_sphere_in_view(&v, ahead_now, 5), 1);
    EXPECT_EQ(render_sphere_in_view(&v, behind_now, 5), 0);

    // A camera matrix that stretches (twice the rotation) puts the sphere's
    // camera-space edge twice as far out: one that reaches into the view
    // only so is kept.
    const float stretched[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    memcpy(v.rotation, stretched, sizeof stretched);
    const float beside[3] = {10 - 30, 2, 5 - 10}; // camera-space (-60, 0, -20)
    EXPECT_EQ(render_sphere_in_view(&v, beside, 16), 1);
    EXPECT_EQ(render_sphere_in_view(&v, beside, 3), 0);
    memcpy(v.rotation, along_x, sizeof along_x);

    // A volume that is not set, or numbers that decide nothing, keep all.
    const float far_behind[3] = {10, 2, 500}, lost[3] = {NAN, 0, 0};
    EXPECT_EQ(render_sphere_in_view(&v, lost, 1), 1);
    EXPECT_EQ(render_sphere_in_view(&v, behind_now, INFINITY), 1);
    v.active = 0;
    EXPECT_EQ(render_sphere_in_view(&v, far_behind, 1), 1);
}

TEST(GhostFade, AlphaByDistance)
{
    struct fade_case {
        float distance, alpha;
    } cases[] = {{3, 0}, {5, 0}, {7.5f, 0.5f}, {10, 1}, {12, 1}};
    for (const fade_case &c : cases)
        EXPECT_FLOAT_EQ(render_ghost_alpha(c.distance, 10), c.alpha) << c.distance;
    EXPECT_FLOAT_EQ(render_ghost_alpha(0, 0), 1); // no fading, no NaN
}

class BikeAlphas : public ::testing::Test {
protected:
    dWorldID world = nullptr;
    bike bikes[3];
    bike *slot_bike[RENDER_SLOTS] = {};
    int slot_controller[RENDER_SLOTS] = {};
    void SetUp() override
    {
        dInitODE();
        world = dWorldCreate();
        memset(bikes, 0, sizeof bikes);
        for (bike &b : bikes)
            b.bodies[BIKE_BODY_FRAME] = dBodyCreate(world);
    }
    void TearDown() override
    {
        dWorldDestroy(world);
        dCloseODE();
    }
    void place(int i, float x) { dBodySetPosition(bikes[i].bodies[BIKE_BODY_FRAME], x, 0, 0); }
    void seat(int slot, int i, int controller)
    {
        slot_bike[slot] = &bikes[i];
        slot_controller[slot] = controller;
    }
};

TEST_F(BikeAlphas, GhostsFadeNearTheLocalBike)
{
    seat(0, 0, CONTROLLER_LOCAL);
    seat(5, 1, CONTROLLER_FRAMES);
    seat(6, 2, CONTROLLER_ROBOT); // computer riders never fade
    float alpha[RENDER_SLOTS];
    struct fade_case {
        float x, alpha;
    } cases[] = {{3, 0}, {7.5f, 0.5f}, {12, 1}};
    for (const fade_case &c : cases) {
        place(1, c.x);
        place(2, 1);
        render_bike_alphas(slot_bike, slot_controller, nullptr, 0, 10, alpha);
        EXPECT_FLOAT_EQ(alpha[5], c.alpha) << c.x;
        EXPECT_FLOAT_EQ(alpha[6], 1);
        EXPECT_FLOAT_EQ(alpha[0], 1);
    }
}

TEST_F(BikeAlphas, GhostsStayOpaqueWithoutALocalBike)
{
    seat(5, 1, CONTROLLER_FRAMES); // a demo being watched
    place(1, 0);
    float alpha[RENDER_SLOTS];
    render_bike_alphas(slot_bike, slot_controller, nullptr, 0, 10, alpha);
    EXPECT_FLOAT_EQ(alpha[5], 1);
}

TEST_F(BikeAlphas, OnlineStaleOrOffCourseRidersAreHidden)
{
    seat(2, 0, CONTROLLER_FRAMES);
    seat(7, 1, CONTROLLER_FRAMES);
    int rider_tick[RENDER_SLOTS] = {}, off_course[RENDER_SLOTS] = {};
    render_remote_view remote = {1, 2, rider_tick, off_course};
    float alpha[RENDER_SLOTS];
    int tick = 10000;
    rider_tick[7] = tick - 127;
    rider_tick[2] = tick - 500; // the client's own slot is never stale
    render_bike_alphas(slot_bike, slot_controller, &remote, tick, 10, alpha);
    EXPECT_FLOAT_EQ(alpha[7], 1);
    EXPECT_FLOAT_EQ(alpha[2], 1);
    rider_tick[7] = tick - 128; // exactly one second old
    render_bike_alphas(slot_bike, slot_controller, &remote, tick, 10, alpha);
    EXPECT_FLOAT_EQ(alpha[7], 0);
    EXPECT_TRUE(render_rider_stale(tick, tick - 128));
    EXPECT_FALSE(render_rider_stale(tick, tick - 127));
    rider_tick[7] = tick;
    off_course[7] = 1;
    render_bike_alphas(slot_bike, slot_controller, &remote, tick, 10, alpha);
    EXPECT_FLOAT_EQ(alpha[7], 0);
    off_course[2] = 1; // both off course: shown
    render_bike_alphas(slot_bike, slot_controller, &remote, tick, 10, alpha);
    EXPECT_FLOAT_EQ(alpha[7], 1);
}

TEST(Flaggers, StartFlaggerPictures)
{
    struct start_case {
        double t;
        int picture;
        float fraction;
    } cases[] = {{5.05, 0, 0}, {5.2, 1, 0}, {5.5, 2, 0}, {6.5, 3, 0.5f}, {7, 4, 1}, {9, 4, 1}};
    for (const start_case &c : cases) {
        EXPECT_EQ(render_start_flagger_picture(c.t, 5, 1), c.picture) << c.t;
        EXPECT_FLOAT_EQ(render_start_flagger_fraction(c.t, 5, 1), c.fraction) << c.t;
    }
    EXPECT_FLOAT_EQ(render_start_flagger_fraction(6.5, 5, 0), 1); // no division by zero
}

TEST(Flaggers, FinishFlaggerPictures)
{
    // 3 gates on the first lap, 4 on later laps; finish lap 4, half-way 2.
    struct finish_case {
        int gates, picture;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {5, 0}, {6, 1}, {9, 1}, {10, 2}, {13, 2}, {14, 3}, {40, 3}};
    for (const finish_case &c : cases)
        EXPECT_EQ(render_finish_flagger_picture(c.gates, 3, 4, 4, 2), c.picture) << c.gates;
    // One lap before the finish and also the half-way lap: last lap wins.
    EXPECT_EQ(render_finish_flagger_picture(2, 3, 4, 2, 1), 2);
}

// A frame drawn without a window still runs the flaggers from the race's own
// state: the finish flagger follows the leader, and any fallen rider (not
// only the leader) alerts the section flagger of their next gate.
TEST(Flaggers, FramesReadTheRaceSlots)
{
    timing_gate checkpoints[3] = {};
    int order[6] = {0, 1 + GATE_NOT_SWITCH, 2, 0, 1 + GATE_NOT_SWITCH, 2};
    gate_checkpoints = checkpoints;
    gate_checkpoint_count = 3;
    gate_order = order;
    gate_first_lap_count = 3;
    gate_lap_count = 3;
    billboard_arrays_create();
    flagger_arrays_create();
    flagger_start.billboard = -1;
    flagger_finish.billboard = billboard_create(0, 0, -20, 2, 1, nullptr);
    const unsigned int finish_pictures[4] = {11, 12, 13, 14};
    memcpy(flagger_finish.pictures, finish_pictures, sizeof finish_pictures);
    section_flagger section = {billboard_create(4, 0, -20, 2, 1, nullptr), 21, 22, {1, -1, -1, -1}};
    ASSERT_TRUE(vren_vec_append(&flagger_sections, &section));

    bike leader, fallen;
    memset(&leader, 0, sizeof leader);
    memset(&fallen, 0, sizeof fallen);
    leader.progress.gates_passed = 4; // on lap 1 of 2: the last lap
    fallen.progress.gates_passed = 1; // next gate: checkpoint 1
    fallen.down = 1;
    race_slot_bike[3] = &leader;
    race_slot_controller[3] = CONTROLLER_ROBOT;
    race_slot_bike[9] = &fallen;
    race_slot_controller[9] = CONTROLLER_ROBOT;
    race_finish_lap = 2;

    const float camera[3] = {0, 5, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    EXPECT_EQ(billboard_at(flagger_finish.billboard)->texture, 13u);
    EXPECT_EQ(billboard_at(section.billboard)->texture, 22u);
    EXPECT_EQ(checkpoints[1].rider_down, 1);

    fallen.down = 0;
    race_finish_lap = RACE_NOT_FIXED;
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    EXPECT_EQ(billboard_at(flagger_finish.billboard)->texture, 11u);
    EXPECT_EQ(billboard_at(section.billboard)->texture, 21u);

    race_slot_bike[3] = race_slot_bike[9] = nullptr;
    race_slot_controller[3] = race_slot_controller[9] = CONTROLLER_LOCAL;
    flagger_arrays_free();
    billboard_arrays_free();
    gate_checkpoints = nullptr;
    gate_checkpoint_count = 0;
    gate_order = nullptr;
    gate_first_lap_count = gate_lap_count = 0;
}

TEST(BillboardSort, RadixOrderEqualsStableSortByKey)
{
    std::mt19937 rng(7);
    const int n = 3000;
    std::vector<billboard> records(n);
    for (int i = 0; i < n; i++) {
        records[i] = make_billboard(0, 0, 1);
        // Many duplicates and keys spread over all four bytes.
        records[i].sort_key = (int)(rng() % 50) * (int)(rng() % 20000000) + (int)(rng() % 3);
    }
    std::vector<int> list(n + 1), other(n + 1), expected(n);
    for (int i = 0; i < n; i++)
        list[i] = expected[i] = n - 1 - i;
    render_billboard_radix_sort(records.data(), list.data(), other.data(), n);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return records[a].sort_key < records[b].sort_key; });
    EXPECT_EQ(std::vector<int>(list.begin(), list.begin() + n), expected);
}

TEST(BillboardSort, FarToNearBeyondSixteenThousandFeet)
{
    // A camera at the far end of a large track looking back along -z.
    const float camera[3] = {0, 10, 60000};
    std::vector<billboard> records;
    const float distances[] = {100, 50000, 20000, 16385, 16383, 59000, 1};
    for (int i = 0; i < 2000; i++)
        records.push_back(make_billboard(0, 0, 0)); // the inactive roost pool
    for (float d : distances)
        records.push_back(make_billboard(0, camera[2] - d, 1));
    records.push_back(make_billboard(0, camera[2] + 5, 1)); // behind the camera
    const float back[3] = {0, 0, 1};
    std::vector<int> list(2 * records.size() + 1), other(records.size() + 1);
    int kept = render_billboard_collect(records.data(), (int)records.size(), back, camera, list.data());
    ASSERT_EQ(kept, 7);
    render_billboard_radix_sort(records.data(), list.data(), other.data(), kept);
    std::vector<float> order;
    for (int k = 0; k < kept; k++)
        order.push_back(camera[2] - records[list[k]].z);
    EXPECT_EQ(order, (std::vector<float>{59000, 50000, 20000, 16385, 16383, 100, 1}));
}

TEST(BillboardSort, KeysAreMonotonicInDistance)
{
    double previous = render_billboard_key(-2000000.0);
    for (double d = -1500000; d < 0; d += 977.31) {
        int key = render_billboard_key(d);
        EXPECT_GE(key, previous) << d;
        previous = key;
    }
    EXPECT_LT(render_billboard_key(-1.0 / 2048), render_billboard_key(0));
}

TEST(BillboardGroup, SameTexturesMoveTogetherUnlessFootprintsOverlap)
{
    const float right[3] = {1, 0, 0}, camera[3] = {0, 0, 0};
    // Three billboards side by side far apart: A(tex 1), B(tex 2), C(tex 1).
    std::vector<billboard> records = {make_billboard(-30, -100, 1), make_billboard(0, -90, 2),
                                      make_billboard(30, -80, 1)};
    int list[4] = {0, 1, 2, -1};
    render_billboard_group(records.data(), list, 8, right, camera);
    EXPECT_EQ(std::vector<int>(list, list + 4), (std::vector<int>{0, 2, 1, -1}));

    // With lookahead 1 or 0 the order stays back to front.
    for (int lookahead : {0, 1}) {
        int plain[4] = {0, 1, 2, -1};
        render_billboard_group(records.data(), plain, lookahead, right, camera);
        EXPECT_EQ(std::vector<int>(plain, plain + 4), (std::vector<int>{0, 1, 2, -1}));
    }

    // B in line of sight in front of... behind C: their footprints overlap.
    records[1] = make_billboard(30, -90, 2, 4, 2);
    int blocked[4] = {0, 1, 2, -1};
    render_billboard_group(records.data(), blocked, 8, right, camera);
    EXPECT_EQ(std::vector<int>(blocked, blocked + 4), (std::vector<int>{0, 1, 2, -1}));

    // Beyond the lookahead nothing moves.
    int short_look[4] = {0, 1, 2, -1};
    records[1] = make_billboard(0, -90, 2);
    render_billboard_group(records.data(), short_look, 2, right, camera);
    EXPECT_EQ(std::vector<int>(short_look, short_look + 4), (std::vector<int>{0, 1, 2, -1}));
}

TEST(BillboardPrepare, StraightDownDrawsNothing)
{
    billboard_arrays_create();
    for (int i = 0; i < 5; i++) {
        int k = billboard_create((float)i, 0, -20.0f - i, 2, 1, nullptr);
        billboard_at(k)->texture = 7;
    }
    const float camera[3] = {0, 100, 0};
    EXPECT_EQ(render_billboard_prepare(camera, looking_north), 5);
    const int *list = (const int *)billboard_order.data;
    EXPECT_EQ(list[0], 4); // the farthest first
    EXPECT_EQ(list[5], -1);
    // Looking straight down: the backward axis is +y.
    const float down[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    EXPECT_EQ(render_billboard_prepare(camera, down), 0);
    EXPECT_EQ(list[0], -1);
    billboard_arrays_free();
}

TEST(CameraMatrices, AnglesAndQuaternions)
{
    float r[9];
    render_rotation_from_angles(r, 0, 0);
    // Looks along minus the third column: +z.
    EXPECT_NEAR(-r[2], 0, 1e-6);
    EXPECT_NEAR(-r[5], 0, 1e-6);
    EXPECT_NEAR(-r[8], 1, 1e-6);
    render_rotation_from_angles(r, 0.5f, 0.3f);
    EXPECT_GT(-r[5], 0); // a positive pitch looks up
    maths_quat_to_matrix(r, 1, 0, 0, 0);
    for (int i = 0; i < 9; i++)
        EXPECT_FLOAT_EQ(r[i], i % 4 == 0 ? 1 : 0);
    float h = sqrtf(0.5f);
    maths_quat_to_matrix(r, h, 0, h, 0); // 90 degrees about y: x goes to -z
    EXPECT_NEAR(r[0], 0, 1e-6);
    EXPECT_NEAR(r[6], -1, 1e-6);
    EXPECT_NEAR(r[2], 1, 1e-6);
}

TEST(StatueDetail, DistanceLimitFollowsModelDetail)
{
    EXPECT_TRUE(statue_within_detail(499.0f * 499.0f, 5));
    EXPECT_FALSE(statue_within_detail(501.0f * 501.0f, 5));
    EXPECT_TRUE(statue_within_detail(1999.0f * 1999.0f, 10));
    EXPECT_FALSE(statue_within_detail(2001.0f * 2001.0f, 10));
    EXPECT_TRUE(statue_within_detail(1e12f, 11));
}

TEST(StatueFacing, KeepsTheLastFarCamera)
{
    statue s;
    memset(&s, 0, sizeof s);
    s.face_camera_distance = 16;
    for (int i = 0; i < 9; i++)
        s.rotation[i] = i % 4 == 0 ? 1.0f : 0.0f;
    float saved_scale = model_lod_scale, saved_bias = model_lod_bias;
    model_lod_scale = 1;
    model_lod_bias = 0;
    const float far_east[3] = {100, 0, 0}, near_north[3] = {0, 0, -5};
    ASSERT_TRUE(statue_face_camera(&s, far_east));
    // The model's z axis points toward the camera, y stays up.
    EXPECT_NEAR(s.rotation[2], 1, 1e-6);
    EXPECT_NEAR(s.rotation[8], 0, 1e-6);
    EXPECT_NEAR(s.rotation[4], 1, 1e-6);
    EXPECT_NEAR(s.rotation[6], -1, 1e-6); // x axis (d.z, 0, -d.x) normalised: (0, 0, -1)
    float before[9];
    memcpy(before, s.rotation, sizeof before);
    EXPECT_FALSE(statue_face_camera(&s, near_north));
    EXPECT_EQ(memcmp(before, s.rotation, sizeof before), 0);
    model_lod_scale = saved_scale;
    model_lod_bias = saved_bias;
}

TEST(RacingLines, AlphaFadesWithTheSquaredDistance)
{
    struct {
        float d2, alpha;
    } cases[] = {{0, 1}, {-5, 1}, {500, 0.5f}, {937.5f, 0.0625f}, {1e6f, 0.0625f}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(render_line_alpha(c.d2), c.alpha) << c.d2;
}
