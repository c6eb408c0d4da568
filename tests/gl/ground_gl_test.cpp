// The ground on a real GL context: the three texture methods report
// themselves and give ground images close to the software compositor's, and
// the textured mesh draws without GL errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "assets/image.h"
#include "assets/msg.h"
#include "assets/texture.h"
#include "render/glcaps.h"
#include "render/ground.h"
#include "render/lighting.h"
#include "render/shader.h"
#include "support/data_fixture.h"
#include "support/gl_fixture.h"
#include "support/test_support.h"
#include "world/terrain.h"

namespace {

// Loading and freeing the terrain builds and frees the ground.
struct ground_hooks : ::testing::Environment {
    void SetUp() override { ground_attach_terrain_hooks(); }
};
const ::testing::Environment *const ground_hooks_env = ::testing::AddGlobalTestEnvironment(new ground_hooks);

// A hidden 256 x 256 window for each test: larger than the ground
// textures, so the copy method can read them from the back buffer.
class GroundGl : public test_data_fixture_on<test_gl_each_test> {
protected:
    void SetUp() override
    {
        test_data_fixture_on::SetUp();
        gl_open_or_skip(256, 256);
    }
};

std::string last_message(int back = 0)
{
    return msg_ring[((msg_ring_next - 1 - back) % MSG_RING_LINES + MSG_RING_LINES) % MSG_RING_LINES];
}

void write_picture(const std::string &path, int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> pixels((size_t)w * h * 3);
    for (size_t i = 0; i < pixels.size(); i += 3)
        pixels[i] = r, pixels[i + 1] = g, pixels[i + 2] = b;
    ASSERT_TRUE(image_write_png_rgb(path.c_str(), pixels.data(), w, h));
}

// An L = 6 track with two plain tiles, a shading gradient and one decal.
std::string write_track()
{
    std::string folder = test_use_data_folders().game + "tracks/gl";
    int level = 6, n = (2 << level) + 1;
    std::string hf = "6 2 0 40 :";
    for (int i = 0; i < n * n; i++) {
        int v = (int)(30000 + 20000 * sin((i % n) * 0.07) * cos((i / n) * 0.05));
        hf.push_back((char)(v & 0xff));
        hf.push_back((char)(v >> 8));
    }
    test_write_file(folder + "/terrain.hf", hf);
    std::string ppm = "P6\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n";
    for (int z = 0; z < n; z++)
        for (int x = 0; x < n; x++)
            for (int k = 0; k < 3; k++)
                ppm.push_back((char)(70 + (x + z) / 5 + 10 * k));
    test_write_file(folder + "/shadingx2.ppm", ppm);
    std::string map((size_t)1 << (2 * level), 0);
    for (size_t i = 0; i < map.size(); i++)
        map[i] = (char)((i / 64 / 9 + i % 64 / 9) % 2);
    test_write_file(folder + "/tilemap", map);
    write_picture(folder + "/grass.png", 32, 32, 60, 180, 70);
    write_picture(folder + "/dirt.png", 32, 32, 170, 120, 60);
    write_picture(folder + "/mark.png", 16, 16, 250, 250, 250);
    test_write_file(folder + "/texturelist", "tracks/gl/grass.png\ntracks/gl/dirt.png\n");
    test_write_file(folder + "/decals", "[ 64 64 ] 0.5 30 1.5 @tracks/gl/mark.png\n");
    return "@tracks/gl";
}

std::vector<unsigned char> texture_pixels(int id, int res)
{
    std::vector<unsigned char> out((size_t)res * res * 3);
    glBindTexture(GL_TEXTURE_2D, (GLuint)id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

// The ground drawn in a 256 x 256 view looking straight down from 60 ft
// above (64, 64), every fragment kept.
void draw_from_above(terrain *t)
{
    glViewport(0, 0, 256, 256);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(90, 1, 0, 0);
    glTranslatef(-64, -60, -64);
    ground_data.view_dir[0] = 0, ground_data.view_dir[1] = -1, ground_data.view_dir[2] = 0;
    glDepthFunc(GL_ALWAYS);
    ground_draw(t);
}

double mean_difference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += abs((int)a[i] - (int)b[i]);
    return sum / (double)a.size();
}

TEST_F(GroundGl, ThreeMethodsGiveTheSameGround)
{
    ground_texture_size = 64;
    terrain *t = &track_terrain_data;
    std::string dir = write_track();
    const char *lines[4] = {nullptr, "Terrain texture rendering with TexSubImage",
                            "Terrain texture rendering with CopyTexSubImage",
                            "Terrain texture rendering with framebuffer objects"};
    std::vector<unsigned char> reference;
    for (int method = 1; method <= 3; method++) {
        SCOPED_TRACE(method);
        ASSERT_EQ(terrain_load(t, dir.c_str(), method), 1);
        if (method == 3 && ground_data.ground_method != 3) {
            EXPECT_EQ(last_message(), lines[1]);
            terrain_free(t);
            continue; // no framebuffer objects on this driver
        }
        EXPECT_EQ(ground_data.ground_method, method);
        EXPECT_EQ(last_message(), lines[method]);
        ASSERT_NE(ground_data.level6_colour[0], 0);
        if (method != 1) {
            ASSERT_NE(ground_data.lowdetail_textures[0], 0);
        }
        ground_data.camera_pos[0] = 64, ground_data.camera_pos[1] = 20, ground_data.camera_pos[2] = 64;
        groundtex_update(t); // the level-6 texture and one ring texture
        std::vector<unsigned char> ground = texture_pixels(ground_data.level6_colour[0], 64);
        int before = msg_ring_next;
        if (method == 1) {
            reference = ground;
            // The software result as uploaded.
            std::vector<unsigned char> rgb(64 * 64 * 3);
            groundtex_compose_pixels(t, 0, 0, 64, 64, rgb.data());
            EXPECT_EQ(rgb, ground);
        } else {
            double difference = mean_difference(reference, ground);
            EXPECT_LT(difference, 4.0);
        }
        EXPECT_EQ(before, msg_ring_next); // no framebuffer error
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

        // The ring of level 5 around the decal, then the mesh drawn with it.
        for (int i = 0; i < 100; i++)
            groundtex_update(t);
        draw_from_above(t);
        EXPECT_GT(ground_data.vertices_drawn, 0);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        terrain_free(t);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    ground_texture_size = 64;
    texture_reset();
}

TEST_F(GroundGl, CopyFallsBackWhenTheWindowIsSmallerThanTheTexture)
{
    SDL_SetWindowSize(gl->window, 100, 100);
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(gl->window, &dw, &dh);
    if (dw >= 128 || dh >= 128)
        GTEST_SKIP() << "the window kept its size";
    ground_texture_size = 128;
    terrain *t = &track_terrain_data;
    std::string dir = write_track();
    ASSERT_EQ(terrain_load(t, dir.c_str(), 2), 1);
    EXPECT_EQ(ground_data.ground_method, glcaps_framebuffer_object ? GROUND_METHOD_FBO : GROUND_METHOD_TEXSUBIMAGE);
    terrain_free(t);
    int fbo = glcaps_framebuffer_object;
    glcaps_framebuffer_object = 0; // no framebuffer objects: on the processor
    ASSERT_EQ(terrain_load(t, dir.c_str(), 2), 1);
    EXPECT_EQ(ground_data.ground_method, GROUND_METHOD_TEXSUBIMAGE);
    EXPECT_EQ(last_message(), "Terrain texture rendering with TexSubImage");
    terrain_free(t);
    glcaps_framebuffer_object = fbo;
    ground_texture_size = 64;
    texture_reset();
}

} // namespace

// The vertex-array path hands the fans over in batches; the picture must be
// the one the vertex-by-vertex path draws, pixel for pixel.
TEST_F(GroundGl, BatchedFansDrawWhatImmediateFansDraw)
{
    ground_texture_size = 64;
    terrain *t = &track_terrain_data;
    std::string dir = write_track();
    float detail = ground_lod_detail;
    ground_lod_detail = 1e-4f; // a fine mesh: many small fans under each texture
    ASSERT_EQ(terrain_load(t, dir.c_str(), 1), 1);
    ground_lod_detail = detail;
    // High above one corner: the far fans share the coarse textures, so the
    // batches hold many fans each.
    ground_data.camera_pos[0] = 20, ground_data.camera_pos[1] = 60, ground_data.camera_pos[2] = 20;
    for (int i = 0; i < 100; i++)
        groundtex_update(t);
    auto draw = [&](int immediate) {
        render_no_vertex_arrays = immediate;
        glViewport(0, 0, 256, 256);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-1, 1, -0.75, 0.75, 1, 1000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(30, 1, 0, 0);
        glRotatef(135, 0, 1, 0);
        glTranslatef(-20, -60, -20);
        ground_data.view_dir[0] = 0.61f, ground_data.view_dir[1] = -0.5f, ground_data.view_dir[2] = 0.61f;
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        ground_draw(t);
        glFinish();
        std::vector<unsigned char> pixels(256 * 256 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 256, 256, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    std::vector<unsigned char> immediate = draw(1);
    int immediate_vertices = ground_data.vertices_drawn;
    std::vector<unsigned char> batched = draw(0);
    render_no_vertex_arrays = 0;
    // The fixture must put many fans behind one texture, or it shows nothing.
    struct runs {
        int fans = 0, batches = 0, texture = -1, level = -1;
    } r;
    ground_walk(t, [](const ground_fan *fan, void *user) {
        runs *r = (runs *)user;
        r->fans++;
        if (fan->texture != r->texture || fan->level != r->level)
            r->batches++, r->texture = fan->texture, r->level = fan->level;
    }, &r);
    EXPECT_LT(r.batches * 4, r.fans);
    EXPECT_GT(immediate_vertices, 100);
    EXPECT_EQ(ground_data.vertices_drawn, immediate_vertices);
    size_t lit = 0;
    for (unsigned char c : batched)
        lit += c != 0;
    EXPECT_GT(lit, batched.size() / 4); // the ground fills much of the view
    EXPECT_TRUE(immediate == batched);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    terrain_free(t);
    texture_reset();
}

// With terrain shaders the ground draws with the normal and specular maps on
// units 1 and 2; afterwards those units are off again, so a ground texture
// composed after the draw (an edit's refresh) comes out as it did before.
TEST_F(GroundGl, TerrainShadersLeaveTheMapUnitsOffForWhatFollows)
{
    if (!shader_supported() || !shader_init())
        GTEST_SKIP() << "the driver has no GLSL";
    ground_texture_size = 64;
    const lighting saved_lighting = track_lighting;
    const int saved_finest = ground_finest_level;
    track_lighting.dynamic_lighting = 1;
    ground_use_shaders = 1;
    ground_finest_level = 6; // only the level-6 texture is kept up
    terrain *t = &track_terrain_data;
    std::string dir = write_track();
    ASSERT_EQ(terrain_load(t, dir.c_str(), 3), 1);
    if (!ground_data.shaders) {
        terrain_free(t);
        shader_shutdown();
        GTEST_SKIP() << "no framebuffer objects on this driver";
    }
    ground_data.camera_pos[0] = 64, ground_data.camera_pos[1] = 20, ground_data.camera_pos[2] = 64;
    groundtex_update(t);
    std::vector<unsigned char> composed = texture_pixels(ground_data.level6_colour[0], 64);

    draw_from_above(t);
    for (int unit = 1; unit <= 2; unit++) {
        glcaps_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << "unit " << unit;
    }
    glcaps_glActiveTextureARB(GL_TEXTURE0_ARB);

    // The texture refreshed after the draw, as after an edit.
    groundtex_mark_rect(t, 0, 0, 128, 128);
    ASSERT_GT(ground_data.level6_state[0], 0);
    groundtex_update(t);
    EXPECT_EQ(ground_data.level6_state[0], 0);
    EXPECT_LT(mean_difference(composed, texture_pixels(ground_data.level6_colour[0], 64)), 1.0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    terrain_free(t);
    shader_shutdown();
    ground_use_shaders = 0;
    ground_finest_level = saved_finest;
    track_lighting = saved_lighting;
    texture_reset();
}
