// scene_gl_test.cpp: the scene renderer on the display's driver: the sky box
// (also under a short far plane), billboards drawn and skipped, lens-flare
// visibility, statues within the detail distance, and a bike drawn with and
// without shaders, its hidden parts and its rider pose left untouched, and
// left out of a scene only where it gives no pixel.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/model.h"
#include "platform/log.h"
#include "race/lines.h"
#include "render/bike_draw.h"
#include "render/glcaps.h"
#include "render/lighting.h"
#include "render/scene.h"
#include "render/shader.h"
#include "render/sky.h"
#include "shell/view.h"
#include "support/data_fixture.h"
#include "support/gl_fixture.h"
#include "support/gl_support.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/billboard.h"
#include "world/gate.h"
#include "world/statue.h"

// The renderer draws the race's slots; the tests seat their own bikes there
// and never free them through the race.
static void scene_gl_clear_slots()
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        race_slot_bike[s] = nullptr;
        race_slot_controller[s] = CONTROLLER_LOCAL;
    }
}

namespace {


const int W = 160, H = 120;
const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

unsigned int solid_texture(unsigned char r, unsigned char g, unsigned char b)
{
    unsigned int id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    const unsigned char pixels[4] = {r, g, b, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return id;
}

struct rgb {
    int r, g, b;
};

rgb pixel(int x, int y)
{
    unsigned char p[3];
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

double mean_brightness(int *changed_from_sky, rgb sky)
{
    std::vector<unsigned char> p(W * H * 3);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, p.data());
    double sum = 0;
    int changed = 0;
    for (int i = 0; i < W * H; i++) {
        sum += p[3 * i] + p[3 * i + 1] + p[3 * i + 2];
        changed += abs(p[3 * i] - sky.r) + abs(p[3 * i + 1] - sky.g) + abs(p[3 * i + 2] - sky.b) > 24;
    }
    if (changed_from_sky)
        *changed_from_sky = changed;
    return sum / (3.0 * W * H);
}

// A W x H window with a depth buffer for the suite.
class SceneGl : public test_gl_fixture {
protected:
    static unsigned int blue, white, green, dark;
    static void SetUpTestSuite()
    {
        if (!gl_open(W, H, 24))
            return;
        blue = solid_texture(40, 80, 220);
        white = solid_texture(255, 255, 255);
        green = solid_texture(20, 200, 30);
        dark = solid_texture(30, 30, 30);
    }
    static void TearDownTestSuite()
    {
        shader_shutdown();
        gl_close();
    }
    void SetUp() override
    {
        test_gl_fixture::SetUp();
        if (IsSkipped())
            return;
        lighting_reset();
        for (unsigned int &t : sky_textures)
            t = blue;
        scene_gl_clear_slots();
        render_use_shaders = 0;
        billboard_arrays_create();
        statue_arrays_create();
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        render_set_projection(W, H, 90);
    }
    void TearDown() override
    {
        billboard_arrays_free();
        statue_arrays_free();
        flare_list_free();
        render_use_shaders = 0;
        scene_gl_clear_slots();
    }
};
unsigned int SceneGl::blue, SceneGl::white, SceneGl::green, SceneGl::dark;

int is_sky(rgb p)
{
    return abs(p.r - 40) < 8 && abs(p.g - 80) < 8 && abs(p.b - 220) < 8;
}

TEST_F(SceneGl, SkyFillsTheViewEvenWithAShortFarPlane)
{
    const float camera[3] = {10, 2, 10};
    for (float far_plane : {5000.0f, 100.0f, 2.0f}) {
        SCOPED_TRACE(far_plane);
        track_lighting.far_plane = far_plane;
        glClear(GL_COLOR_BUFFER_BIT);
        render_set_projection(W, H, 90);
        render_scene(camera, identity, 90, RENDER_NO_SLOT);
        // Corners and centre show the sky, not the clear colour; looking up
        // shows the top face.
        for (rgb p : {pixel(0, 0), pixel(W - 1, H - 1), pixel(0, H - 1), pixel(W - 1, 0), pixel(W / 2, H / 2)})
            EXPECT_TRUE(is_sky(p)) << p.r << " " << p.g << " " << p.b;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // The renderer leaves depth function ALWAYS, fog off, modelview identity.
    GLint depth_function = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depth_function);
    EXPECT_EQ(depth_function, GL_ALWAYS);
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(m[i], i % 5 == 0 ? 1 : 0);
}

TEST_F(SceneGl, BillboardsAreDrawnInFrontAndNotStraightDown)
{
    int k = billboard_create(0, 0, -10, 4, 1, nullptr);
    billboard_at(k)->texture = green;
    billboard_at(k)->y = 0;
    const float camera[3] = {0, 2, 0};
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    EXPECT_EQ(render_billboards_drawn, 1);
    rgb p = pixel(W / 2, H / 2);
    EXPECT_TRUE(p.g > 150 && p.r < 60) << p.r << " " << p.g << " " << p.b;

    const float down[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    render_scene(camera, down, 90, RENDER_NO_SLOT);
    EXPECT_EQ(render_billboards_drawn, 0);
}

TEST_F(SceneGl, SunFlareNeedsABrightPixel)
{
    render_config.lens_flare = 1;
    lens_flare f;
    memset(&f, 0, sizeof f);
    f.vector_flag = 1;
    f.point[2] = -1; // straight ahead
    f.element_count = 1;
    f.element_colour[0][0] = f.element_colour[0][1] = f.element_colour[0][2] = 1;
    f.element_size[0] = 0.1f;
    f.element_position[0][1] = 1;
    f.element_texture[0] = white;
    ASSERT_TRUE(vren_vec_append(&flare_list, &f));
    const float camera[3] = {0, 2, 0};
    for (unsigned int &t : sky_textures)
        t = white;
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    EXPECT_FLOAT_EQ(((lens_flare *)flare_list.data)->visibility, 1);

    // Behind a dark face the sun is not seen.
    for (unsigned int &t : sky_textures)
        t = dark;
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    EXPECT_FLOAT_EQ(((lens_flare *)flare_list.data)->visibility, 0);

    // Off: nothing is even tested.
    for (unsigned int &t : sky_textures)
        t = white;
    render_config.lens_flare = 0;
    ((lens_flare *)flare_list.data)->visibility = 0.25f;
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    EXPECT_FLOAT_EQ(((lens_flare *)flare_list.data)->visibility, 0.25f);
    render_config.lens_flare = 1;
}

// Bikes and statues need the models of the generated data archive.
class SceneGlModels : public test_data_fixture_on<SceneGl> {
protected:
    bike *b = nullptr;
    void SetUp() override
    {
        test_data_fixture_on::SetUp();
        if (IsSkipped())
            return;
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data archive";
        data_use(KV_BUILD_DIR);
        ASSERT_TRUE(bike_physics_init());
        b = bike_create("crf450(2011)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(b, nullptr);
        if (!b->parts[BIKE_PART_FRAME_MODEL].model)
            GTEST_SKIP() << "no bike models";
    }
    void TearDown() override
    {
        if (b)
            bike_destroy(b);
        b = nullptr;
        if (bike_world)
            bike_physics_shutdown();
        test_data_fixture_on::TearDown();
    }
    // A camera 6 ft behind and 1 ft above the frame, looking along -z.
    void camera_behind(float camera[3])
    {
        const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        camera[0] = (float)p[0];
        camera[1] = (float)p[1] + 1;
        camera[2] = (float)p[2] + 6;
    }
    int triangles_of(int mode)
    {
        float camera[3];
        camera_behind(camera);
        model_triangles_drawn = 0;
        bike_draw(b, mode, camera);
        return model_triangles_drawn;
    }
};

TEST_F(SceneGlModels, BikeIsDrawnWithAndWithoutShaders)
{
    float camera[3];
    camera_behind(camera);
    race_slot_bike[0] = b;
    race_slot_controller[0] = CONTROLLER_ROBOT;
    rgb sky = {40, 80, 220};
    int changed = 0;
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    double fixed = mean_brightness(&changed, sky);
    EXPECT_GT(changed, W * H / 50) << "the bike covers part of the view";
    EXPECT_GT(model_triangles_drawn, 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    if (!shader_supported())
        GTEST_SKIP() << "the driver has no GLSL";
    ASSERT_TRUE(shader_init());
    render_use_shaders = 1;
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    double shaded = mean_brightness(&changed, sky);
    EXPECT_GT(changed, W * H / 50);
    EXPECT_NEAR(shaded, fixed, 0.25 * fixed);
    EXPECT_EQ(shader_current, 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(SceneGlModels, OwnBikeHidesSwingarmAndRearWheelUntilACrash)
{
    int full = triangles_of(BIKE_DRAW_NORMAL);
    int hidden = triangles_of(BIKE_DRAW_HIDE_RIDER);
    EXPECT_LT(hidden, full);
    b->crash_counter = 512;
    int crashed = triangles_of(BIKE_DRAW_HIDE_RIDER);
    b->crash_counter = 0;
    EXPECT_GT(crashed, hidden); // after a crash the hidden parts are drawn again
}

// Drawing a rider leaned back must leave every bit of the rider body's
// state as it was: the race goes on from it. Quaternions that ODE made by
// its own normalising do not always come back bit for bit from being set
// again, so the rider is turned to a set of such orientations.
TEST_F(SceneGlModels, LeanBackLeavesThePhysicsPoseAlone)
{
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    static const double turns[][4] = {
        {0.9, 0.1, 0.3, 0.05}, {0.7, -0.2, 0.1, 0.4}, {0.95, 0.02, -0.3, 0.01},
        {0.5, 0.5, 0.5, 0.3},  {0.99, 0.11, 0.07, -0.03}, {0.8, 0.3, -0.4, 0.2},
    };
    int leaned = 0;
    for (const double *t : turns) {
        // An orientation as ODE leaves it, then the shoulders on the bars.
        dQuaternion q = {t[0], t[1], t[2], t[3]};
        dBodySetQuaternion(rider, q);
        dVector3 chest, bar;
        const dReal *p = dBodyGetPosition(rider);
        dBodyGetRelPointPos(rider, 0, b->info.shoulders[0][1], b->info.shoulders[0][2], chest);
        dBodyGetRelPointPos(b->bodies[BIKE_BODY_FORK_UPPER], 0, b->info.grips[0][1], b->info.grips[0][2], bar);
        dBodySetPosition(rider, p[0] + bar[0] - chest[0], p[1] + bar[1] - chest[1] + 0.3,
                         p[2] + bar[2] - chest[2]);
        if (!(bike_lean_back_amount(b) > 0.5f))
            continue;
        leaned++;
        dReal position[3], rotation[12], quaternion[4];
        memcpy(position, dBodyGetPosition(rider), sizeof position);
        memcpy(rotation, dBodyGetRotation(rider), sizeof rotation);
        memcpy(quaternion, dBodyGetQuaternion(rider), sizeof quaternion);
        float camera[3];
        camera_behind(camera);
        bike_draw(b, BIKE_DRAW_NORMAL, camera);
        EXPECT_EQ(memcmp(position, dBodyGetPosition(rider), sizeof position), 0);
        EXPECT_EQ(memcmp(rotation, dBodyGetRotation(rider), sizeof rotation), 0)
            << "turn " << t[0] << " " << t[1] << " " << t[2] << " " << t[3];
        EXPECT_EQ(memcmp(quaternion, dBodyGetQuaternion(rider), sizeof quaternion), 0);
    }
    EXPECT_GE(leaned, 4) << "too few of the orientations lean the rider back";
}

// A bike is left out of a scene only where it gives no pixel. The camera
// circles the bike at a few distances and heights, looking round in steps;
// wherever the bike drawn without the view test changes a pixel, the test
// keeps it. Also with the rider thrown clear of the bike.
TEST_F(SceneGlModels, BikesAreLeftOutOnlyWhereTheyGiveNoPixel)
{
    const dReal *f = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    const float frame[3] = {(float)f[0], (float)f[1], (float)f[2]};
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    int seen = 0, left_out = 0;
    for (int thrown = 0; thrown < 2; thrown++) {
        if (thrown) {
            dBodyID rider = b->bodies[BIKE_BODY_RIDER];
            const dReal *p = dBodyGetPosition(rider);
            dBodySetPosition(rider, p[0] + 7, p[1] + 1, p[2] - 3);
        }
        for (float distance : {2.5f, 10.0f, 45.0f})
            for (float height : {0.5f, 5.0f})
                for (int around = 0; around < 4; around++)
                    for (int look = 0; look < 12; look++)
                        for (float pitch : {-0.45f, 0.3f}) {
                            float a = (float)around * 1.7f + 0.3f, yaw = (float)look * 0.523599f;
                            const float camera[3] = {frame[0] + distance * sinf(a), frame[1] + height,
                                                     frame[2] + distance * cosf(a)};
                            float rotation[9];
                            render_rotation_from_angles(rotation, pitch, yaw);
                            render_set_projection(W, H, 90);
                            const float m[16] = {rotation[0], rotation[1], rotation[2], 0, rotation[3], rotation[4],
                                                 rotation[5], 0, rotation[6], rotation[7], rotation[8], 0,
                                                 0,           0,           0,           1};
                            glLoadMatrixf(m);
                            glTranslatef(-camera[0], -camera[1], -camera[2]);
                            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                            render_view.active = 0;
                            bike_draw(b, BIKE_DRAW_NORMAL, camera);
                            std::vector<unsigned char> p(W * H * 3);
                            glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, p.data());
                            int drawn = 0;
                            for (int i = 0; i < W * H && !drawn; i++)
                                drawn = p[3 * i] != 255 || p[3 * i + 1] != 0 || p[3 * i + 2] != 0;

                            render_view_volume v = {1,
                                                    {camera[0], camera[1], camera[2]},
                                                    {},
                                                    render_half_width,
                                                    render_half_height,
                                                    track_lighting.near_plane,
                                                    track_lighting.far_plane};
                            memcpy(v.rotation, rotation, sizeof v.rotation);
                            float centre[3];
                            float radius = bike_draw_bound(b, centre);
                            int in = render_sphere_in_view(&v, centre, radius);
                            if (drawn) {
                                EXPECT_EQ(in, 1) << "thrown " << thrown << " distance " << distance << " height "
                                                 << height << " around " << around << " look " << look
                                                 << " pitch " << pitch;
                            }
                            seen += drawn;
                            left_out += !in;
                        }
    }
    glLoadIdentity();
    EXPECT_GT(seen, 50);
    EXPECT_GT(left_out, 100) << "the view test leaves out too little to be of use";
}

TEST_F(SceneGlModels, StatuesWithinTheDetailDistance)
{
    int k = statue_create(0, 0, -20, 0, nullptr, nullptr, nullptr);
    statue *s = statue_at(k);
    ASSERT_NE(s, nullptr);
    s->model = b->parts[BIKE_PART_FRAME_MODEL].model;
    s->texture = green;
    const float camera[3] = {0, 2, 0};
    double saved = render_config.model_detail;
    render_config.model_detail = 5; // 500 ft
    model_triangles_drawn = 0;
    statue_draw_all(camera);
    EXPECT_GT(model_triangles_drawn, 0);
    s->z = -501;
    model_triangles_drawn = 0;
    statue_draw_all(camera);
    EXPECT_EQ(model_triangles_drawn, 0);
    s->z = -20;
    s->texture = 0; // no colour texture: never drawn
    statue_draw_all(camera);
    EXPECT_EQ(model_triangles_drawn, 0);
    render_config.model_detail = saved;
    s->model = nullptr; // the bike owns the model
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// With --super-debug a computer rider's path points get markers: the point
// at its progress in white, the others grey (light blue in the air).
TEST_F(SceneGlModels, SuperDebugMarksThePathPoints)
{
    race_slot_bike[0] = b;
    race_slot_controller[0] = CONTROLLER_ROBOT;
    // One point 5 ft beside the bike, seen from 10 ft straight above (the
    // markers are drawn with the bike, so the bike must be in view).
    const dReal *frame = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    float point[5] = {(float)frame[0] + 5, (float)frame[1], (float)frame[2], 30, 0};
    const float camera[3] = {point[0], point[1] + 10, point[2]};
    const float looking_down[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0}; // up is north, back is +y
    ASSERT_TRUE(vren_vec_append(&b->autopilot.path, point));
    b->autopilot.progress = 0;
    rgb nothing = {255, 0, 0}; // the clear colour: no ground under the camera
    int saved = app_debug_level;
    struct {
        int level, progress;
        float speed;
        rgb expect; // the centre of the view: the marker's upper square
    } cases[] = {{0, 0, 30, nothing}, {2, 0, 30, {255, 255, 255}}, {2, 5, 30, {128, 128, 128}}, {2, 5, -30, {128, 128, 255}}};
    for (const auto &c : cases) {
        app_debug_level = c.level;
        b->autopilot.progress = c.progress;
        ((float *)b->autopilot.path.data)[3] = c.speed;
        render_scene(camera, looking_down, 90, RENDER_NO_SLOT);
        rgb p = pixel(W / 2, H / 2);
        EXPECT_TRUE(abs(p.r - c.expect.r) < 40 && abs(p.g - c.expect.g) < 40 && abs(p.b - c.expect.b) < 40)
            << "level " << c.level << " progress " << c.progress << " speed " << c.speed << ": " << p.r << " "
            << p.g << " " << p.b;
    }
    app_debug_level = saved;
    b->autopilot.path.count = 0;
    race_slot_bike[0] = nullptr;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// With --super-debug the first lap's racing lines are drawn over the scene
// in white (under the scene's fog), fading with distance; without it they
// are not.
TEST_F(SceneGl, SuperDebugDrawsTheFirstLapsRacingLines)
{
    int first = gate_first_lap_sections, later = gate_lap_sections;
    lines_alloc(1, 1);
    gate_first_lap_sections = 1;
    gate_lap_sections = 1;
    lines_slot *slot = &lines_section_slots(0)[3];
    slot->count = 2;
    slot->points = (lines_point *)calloc(2, sizeof(lines_point));
    slot->points[0] = {-20, 2, -5, 10, 0};
    slot->points[1] = {20, 2, -5, 10, 0};
    // A line of the later lap is never drawn.
    lines_slot *later_slot = &lines_section_slots(1)[0];
    later_slot->count = 2;
    later_slot->points = (lines_point *)calloc(2, sizeof(lines_point));
    later_slot->points[0] = {-20, 2.5f, -5, 10, 0};
    later_slot->points[1] = {20, 2.5f, -5, 10, 0};

    const float camera[3] = {0, 2, 0};
    auto line_rows = [&] {
        int rows = 0;
        for (int y = 0; y < H; y++) {
            rgb p = pixel(W / 2, y);
            rows += p.r > 120 && p.g > 120; // the blue sky is (40, 80, 220); the fog greys the white
        }
        return rows;
    };
    int saved = app_debug_level;
    app_debug_level = 0;
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    EXPECT_EQ(line_rows(), 0);
    app_debug_level = 2;
    render_scene(camera, identity, 90, RENDER_NO_SLOT);
    int rows = line_rows();
    EXPECT_GE(rows, 1);
    EXPECT_LE(rows, 3); // one line, not two
    app_debug_level = saved;
    lines_free();
    gate_first_lap_sections = first;
    gate_lap_sections = later;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(SceneGl, LoadingScreenIsBlackAroundTheTitle)
{
    render_title_texture = white;
    view_loading_screen("Loading track...");
    rgb corner = pixel(2, 2), centre = pixel(W / 2, H / 2);
    EXPECT_EQ(corner.r + corner.g + corner.b, 0);
    EXPECT_GT(centre.r, 200);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace
