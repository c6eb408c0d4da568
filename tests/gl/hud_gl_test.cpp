// hud_gl_test.cpp: the head-up display drawn into a small hidden window -
// which instruments show with and without a bike, and the overlay's
// frame-step reset and render statistics maxima (skipped without a display).
#include <gtest/gtest.h>

#include <cstring>

#include "assets/model.h"
#include "assets/msg.h"
#include "race/race.h"
#include "race/standings.h"
#include "render/glcaps.h"
#include "render/scene.h"
#include "shell/config.h"
#include "shell/hud.h"
#include "shell/widget.h"
#include "support/gl_fixture.h"
#include "world/bike.h"
#include "world/track.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

// A fresh 64 x 64 window for each test.
struct hud_gl : test_gl_each_test {
    unsigned int white = 0;

    void SetUp() override
    {
        gl_open_or_skip(64, 64);
        if (IsSkipped())
            return;
        const unsigned char pixels[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                          255, 255, 255, 255, 255, 255, 255, 255};
        glGenTextures(1, &white);
        glBindTexture(GL_TEXTURE_2D, white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        widget_overlay_projection(64, 64);
        render_half_width = widget_view_half_width;
        render_half_height = widget_view_half_height;
        race_tick = 10000; // past the start caption
        standings_count = 0;
        hud_set_textures(0, 0, 0);
        hud_map_texture = 0;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override
    {
        for (bike *&s : race_slot_bike) {
            if (s)
                bike_destroy(s);
            s = nullptr;
        }
        hud_map_texture = 0;
        hud_set_textures(0, 0, 0);
        hud_set_frame_steps(nullptr, nullptr);
        if (white)
            glDeleteTextures(1, &white);
        test_gl_each_test::TearDown();
    }
    // Red, green and blue at window pixel (x, y), y up.
    static void pixel(int x, int y, unsigned char out[3])
    {
        unsigned char p[4];
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        memcpy(out, p, 3);
    }
};

TEST_F(hud_gl, WithoutABikeOnlyTheMapShows)
{
    hud_set_textures(white, white, white);
    hud_map_texture = white;
    hud_draw_rider(0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    unsigned char p[3];
    pixel(60, 60, p); // top right: the map
    EXPECT_GT(p[0], 200);
    pixel(3, 3, p); // bottom left: no pitboard
    EXPECT_EQ(p[0], 0);
    pixel(60, 3, p); // bottom right: no tachometer
    EXPECT_EQ(p[0], 0);
}

TEST_F(hud_gl, ABikeGetsTachometerAndPitboard)
{
    bike *b = bike_create("crf450(2011)", 0, "7", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    race_slot_bike[0] = b;
    hud_set_textures(white, 0, white);
    hud_draw_rider(0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    unsigned char p[3];
    pixel(61, 2, p); // the tachometer's face near the bottom-right corner
    EXPECT_GT(p[0], 200);
    pixel(2, 15, p); // the pitboard's band
    EXPECT_GT(p[0], 200);
    pixel(60, 60, p); // no map on this track
    EXPECT_EQ(p[0], 0);
}

TEST_F(hud_gl, OverlayResetsFrameStepsAndKeepsStatisticMaxima)
{
    double step_min = 0.01, step_max = 0.02;
    hud_set_frame_steps(&step_min, &step_max);
    config_draw_fps = 1;
    config_draw_time = 1;
    hud_render_stats_reset();
    model_triangles_drawn = 500;
    msg_print("overlay line");
    hud_draw_overlays(0);
    EXPECT_EQ(step_min, 1.0);
    EXPECT_EQ(step_max, 0.0);
    EXPECT_EQ(hud_render_stats_max[HUD_STAT_MODEL_TRIANGLES], 500);
    model_triangles_drawn = 100;
    hud_draw_overlays(0);
    EXPECT_EQ(hud_render_stats_max[HUD_STAT_MODEL_TRIANGLES], 500);
    hud_render_stats_reset();
    EXPECT_EQ(hud_render_stats_max[HUD_STAT_MODEL_TRIANGLES], 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    hud_render_stats = 0;
    config_draw_fps = config_draw_time = 0;
    model_triangles_drawn = 0;
}

} // namespace
