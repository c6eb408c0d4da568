// The shader programs on the display's driver: all seven build, slot
// switching, bone uniforms, the all-or-nothing failure, a drawn pixel, and
// the fixed-function fallback when the driver lacks fragment shaders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <SDL.h>

#include "assets/file.h"
#include "render/glcaps.h"
#include "render/model_draw.h"
#include "render/shader.h"
#include "support/gl_fixture.h"
#include "support/gl_support.h"
#include "world/statue.h"

namespace {


// The tests here drive the shader code against a live GL context and share its globals:
// shader_table, shader_current, shader_switches and render_use_shaders. Since one test's programs
// can still be there when the next begins, each test first calls shader_startup, shader_init or
// shader_shutdown to reach a known state. Tests that change the slot or render_use_shaders put
// them back to 0 before they end.
class Shader : public test_gl_fixture {
protected:
    static void TearDownTestSuite()
    {
        // Programs are deleted while the context still exists; after gl_close there would be
        // nothing left to delete them from.
        shader_shutdown();
        gl_close();
    }
    void SetUp() override
    {
        test_gl_fixture::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be checked
        // here before the driver is asked about GLSL.
        if (IsSkipped())
            return;
        if (!shader_supported())
            GTEST_SKIP() << "the driver has no GLSL";
    }
};

// The fallback tests open their window themselves, each its own.
class ShaderFallbackChild : public test_gl_each_test {};
class ShaderFallback : public test_gl_each_test {};

// Reads one int uniform of a slot's program.
int uniform_int(int slot, const char *name)
{
    // The location is -1 when the linked program has no active uniform of that name. The sentinel
    // then comes back, so a missing uniform fails a comparison instead of passing for 0.
    GLint loc = glcaps_glGetUniformLocationARB(shader_table[slot].program, name);
    GLint value = -12345;
    if (loc >= 0)
        glcaps_glGetUniformivARB(shader_table[slot].program, loc, &value);
    return value;
}

} // namespace

TEST_F(Shader, AllSevenProgramsBuild)
{
    ASSERT_EQ(shader_startup(1), 1);
    EXPECT_EQ(render_use_shaders, 1);
    EXPECT_EQ(shader_current, 0);
    // Slot 0 stands for the fixed-function pipeline and has no program, so the loop starts at 1.
    for (int slot = 1; slot < SHADER_SLOTS; slot++) {
        EXPECT_NE(shader_table[slot].program, 0u) << shader_name(slot);
        // Searching backwards from position 0 can only match at the very start, so a result of 0
        // means that the source begins with the define.
        EXPECT_EQ(std::string(shader_vertex_source(slot)).rfind("#define MAX_BONE 10\n", 0), 0u);
        EXPECT_EQ(std::string(shader_fragment_source(slot)).rfind("#define MAX_BONE 10\n", 0), 0u);
    }
    // The samplers point at their units.
    EXPECT_EQ(uniform_int(SHADER_NORM_SPEC_LIT, "nmap"), 1);
    // A sampler uniform starts at 0 after linking, so reading back 1 or 2 proves that start-up
    // assigned the unit.
    EXPECT_EQ(uniform_int(SHADER_NORM_SPEC_LIT, "smap"), 2);
    EXPECT_EQ(uniform_int(SHADER_TERRAIN, "smap"), 2);
    EXPECT_EQ(uniform_int(SHADER_TERRAIN_NORMALS, "base"), 1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // The setting off leaves the fixed-function pipeline.
    EXPECT_EQ(shader_startup(0), 0);
    EXPECT_EQ(shader_table[1].program, 0u);
}

// The world learns the choice: it looks up normal and specular maps only
// while the programs draw.
TEST_F(Shader, StartupAndShutdownHandTheChoiceToTheWorld)
{
    // On, off, on again: the third row shows that the programs can be rebuilt after being turned
    // off. It also leaves the setting on, so that the shutdown below has something to reset.
    struct {
        int setting, expect;
    } cases[] = {{1, 1}, {0, 0}, {1, 1}};
    for (auto &c : cases) {
        EXPECT_EQ(shader_startup(c.setting), c.expect);
        EXPECT_EQ(statue_use_maps, c.expect) << c.setting;
    }
    shader_shutdown();
    EXPECT_EQ(statue_use_maps, 0);
}

TEST_F(Shader, SwitchesAreCountedOnlyWhenTheSlotChanges)
{
    ASSERT_TRUE(shader_init());
    // Cleared after shader_init, so that only the calls below count: 0 to 3 is one switch, the
    // repeated 3 adds none, 8 is past the last slot, and back to 0 makes two.
    shader_switches = 0;
    shader_use(3);
    shader_use(3);
    shader_use(8); // ignored
    shader_use(0);
    EXPECT_EQ(shader_switches, 2);
    EXPECT_EQ(shader_current, 0);
}

TEST_F(Shader, BonesAreSetOnlyWithAProgramCurrent)
{
    ASSERT_TRUE(shader_init());
    // Three floats per bone for c and t, nine for r. The arrays hold 12 bones to cover the largest
    // count passed below, even though fewer are used.
    const float c[3 * 12] = {0}, t[3 * 12] = {0};
    float r[9 * 12] = {0};
    shader_use(SHADER_LIT);
    shader_set_bones(3, c, t, r);
    EXPECT_EQ(uniform_int(SHADER_LIT, "nbones"), 3);
    shader_use(0);
    shader_set_bones(5, c, t, r); // slot 0: nothing happens
    // Uniform values are stored in the program object, so they can be read while slot 0 is
    // current. Still finding 3 shows that the call with 5 bones did not reach the program.
    EXPECT_EQ(uniform_int(SHADER_LIT, "nbones"), 3);
    shader_use(SHADER_LIT);
    shader_set_bones(12, c, t, r); // at most MAX_BONE
    EXPECT_EQ(uniform_int(SHADER_LIT, "nbones"), SHADER_MAX_BONE);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    shader_use(0);
}

TEST_F(Shader, AFailureInTheLastProgramDeletesEveryProgram)
{
    // Programs left by earlier tests go first; otherwise the scan for leftover objects could not
    // tell them from leaks of the failed build.
    shader_shutdown();
    shader_replace_fragment_for_tests(SHADER_TERRAIN, "void main() { this does not compile }\n");
    EXPECT_EQ(shader_init(), 0);
    // The broken source is withdrawn right after the one build that needs it, ahead of the ASSERT
    // that may return early, because later tests build programs in the same process.
    shader_replace_fragment_for_tests(SHADER_TERRAIN, nullptr);
    for (int slot = 0; slot < SHADER_SLOTS; slot++)
        EXPECT_EQ(shader_table[slot].program, 0u);
    auto is_program = (GLboolean(*)(GLuint))SDL_GL_GetProcAddress("glIsProgram");
    auto is_shader = (GLboolean(*)(GLuint))SDL_GL_GetProcAddress("glIsShader");
    ASSERT_NE(is_program, nullptr);
    // Looks for leaks by object name, relying on the driver handing out small numbers. Shaders are
    // checked as well as programs, because a deleted shader lives on while it is attached to a
    // program.
    for (GLuint id = 1; id < 400; id++) {
        EXPECT_FALSE(is_program(id)) << id;
        EXPECT_FALSE(is_shader(id)) << id;
    }
}

// Draws the same full-window quad twice, with fixed function in pass 0 and the lit program in pass
// 1, and compares the centre pixel. The GL state is set once, before the loop, so the pipeline is
// the only difference.
TEST_F(Shader, LitProgramMatchesFixedFunctionDiffuse)
{
    ASSERT_TRUE(shader_init());
    // One white texel, light straight at the viewer, half-grey diffuse, no
    // ambient, specular or fog.
    GLuint tex;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const unsigned char white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float light_pos[4] = {0, 0, 1, 0}, one[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 1};
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    // A w of 0 makes the light directional. GL transforms the position by the modelview matrix
    // current at this call, so the identity must be loaded before it.
    glLightfv(GL_LIGHT0, GL_POSITION, light_pos);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, one);
    glLightfv(GL_LIGHT0, GL_AMBIENT, zero);
    glLightfv(GL_LIGHT0, GL_SPECULAR, zero);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, zero);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, grey);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, zero);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
    glFogf(GL_FOG_DENSITY, 0);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, 64, 64);
    unsigned char pixel[2][4];
    for (int pass = 0; pass < 2; pass++) {
        shader_use(pass == 0 ? 0 : SHADER_LIT);
        // The bone count stays in the program between draws, so it is set to 0 for this unskinned
        // quad. This has to follow shader_use, since the call does nothing in slot 0.
        if (pass == 1)
            shader_set_bones(0, nullptr, nullptr, nullptr);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBegin(GL_QUADS);
        glNormal3f(0, 0, 1);
        glTexCoord2f(0.5f, 0.5f);
        glVertex3f(-1, -1, 0);
        glVertex3f(1, -1, 0);
        glVertex3f(1, 1, 0);
        glVertex3f(-1, 1, 0);
        glEnd();
        glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel[pass]);
    }
    shader_use(0);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(1, &tex);
    // White texel times white light times diffuse 0.5, with the normal facing the light: 0.5 * 255
    // is 127.5, hence 128 with a little room for rounding.
    EXPECT_NEAR(pixel[0][0], 128, 2);
    EXPECT_NEAR(pixel[1][0], pixel[0][0], 2);
    EXPECT_NEAR(pixel[1][2], pixel[0][2], 2);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A skinned quad drawn by the vertex shader lands where processor skinning
// puts it: both read the bone rotation numbers the same way.
TEST_F(Shader, ShaderSkinningMatchesProcessorSkinning)
{
    ASSERT_TRUE(shader_init());
    // x 0..0.4, y -0.1..0.1, all on bone 0.
    std::string text = "TQ2 1 b\n1 1 1 1 1 4 2\n"
                       "0 -.1 0 0 0 1 0 0 1\n.4 -.1 0 0 0 1 1 0 1\n.4 .1 0 0 0 1 1 1 1\n0 .1 0 0 0 1 0 1 1\n"
                       "0 1 2\n0 2 3\n";
    file_stream *stream = file_open_memory(text.data(), text.size(), 0);
    model_part *m = model_read_stream(stream, "skin.tq");
    file_close(stream);
    ASSERT_NE(m, nullptr);
    GLuint tex;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const unsigned char white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glEnable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float light_pos[4] = {0, 0, 1, 0}, one[4] = {1, 1, 1, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, light_pos);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, one);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, one);
    glFogf(GL_FOG_DENSITY, 0);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, 64, 64);
    // A quarter turn about z, then 0.5 along x: the quad covers x 0.4..0.6,
    // y 0..0.4.
    const float bind[3] = {0, 0, 0}, origin[3] = {0.5f, 0, 0};
    // Each row is the image of one axis: x goes to +y and y to -x. The corner (0.4, 0.1) turns to
    // (-0.1, 0.4) and, moved by the origin, lands on (0.4, 0.4). Read transposed, the quad would
    // hang below y 0 instead.
    const float rot[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    const float eye[3] = {0, 0, 5}, at[3] = {0, 0, 0}, frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    unsigned char moved[2][4], old_place[2][4];
    // render_use_shaders and the slot change together in each pass. Processor skinning rewrites
    // the vertex arrays, so running it first would hand the shader vertices that were already
    // moved.
    for (int pass = 0; pass < 2; pass++) {
        render_use_shaders = pass == 0; // the shader pass first: it skins the bind pose
        shader_use(pass == 0 ? SHADER_LIT : 0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        model_draw(m, eye, at, frame, bind, origin, rot, 1);
        // With identity matrices, pixel (48, 38) is about (0.52, 0.20), inside the turned quad
        // only. Pixel (38, 32) is about (0.20, 0.02), inside the bind pose only, so it must stay
        // black.
        glReadPixels(48, 38, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, moved[pass]);
        glReadPixels(38, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, old_place[pass]);
    }
    render_use_shaders = 0;
    shader_use(0);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(1, &tex);
    model_free_parts(m);
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_GT(moved[pass][0], 100) << (pass == 0 ? "shader" : "processor");
        EXPECT_LT(old_place[pass][0], 20) << (pass == 0 ? "shader" : "processor");
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Which parts are compiled into display lists: with the programs every part,
// without them only the unskinned lit ones (the processor rewrites the
// arrays of the others each frame). Freeing deletes the lists.
class ModelDraw : public test_gl_each_test {};

TEST_F(ModelDraw, DisplayListsOnlyForPartsThatNeverChange)
{
    gl_open_or_skip();
    // Builds a part of one triangle; the weight text is appended to each vertex line, and is empty
    // for the unskinned TQ1 format.
    auto part = [](const char *header, const char *weight) {
        return std::string(header) + " 3 1\n0 0 0 0 1 0 0 0" + weight + "\n1 0 0 0 1 0 1 0" + weight +
               "\n0 0 1 0 1 0 0 1" + weight + "\n0 1 2\n";
    };
    std::string plain = "TQ1\n" + part("8 1 1 1 1", "") + part("-1 1 1 1 1", "") + part("-2 1 1 1 1", "");
    std::string skinned = "TQ2 1 b\n" + part("8 1 1 1 1", " 1");
    struct {
        int shaders;
        const std::string &text;
        std::vector<int> listed;
    } cases[] = {{0, plain, {1, 0, 0}}, {1, plain, {1, 1, 1}}, {0, skinned, {0}}, {1, skinned, {1}}};
    for (auto &c : cases) {
        // Set before the model is read, because the lists are already compiled when
        // model_read_stream returns; nothing is drawn here.
        render_use_shaders = c.shaders;
        file_stream *stream = file_open_memory(c.text.data(), c.text.size(), 0);
        model_part *m = model_read_stream(stream, "lists.tq");
        file_close(stream);
        ASSERT_NE(m, nullptr);
        std::vector<int> listed;
        // The list names are copied out because the parts are gone after model_free_parts, and the
        // check that the lists were deleted comes after that.
        std::vector<GLuint> lists;
        for (model_part *p = m; p; p = p->next) {
            listed.push_back(p->display_list != 0);
            if (p->display_list) {
                EXPECT_TRUE(glIsList(p->display_list));
                lists.push_back(p->display_list);
            }
        }
        EXPECT_EQ(listed, c.listed) << "shaders " << c.shaders << ": " << c.text;
        model_free_parts(m);
        for (GLuint list : lists)
            EXPECT_FALSE(glIsList(list));
    }
    render_use_shaders = 0;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Runs in a child process whose driver hides GL_ARB_fragment_shader.
TEST_F(ShaderFallbackChild, FixedFunctionWithoutFragmentShaders)
{
    // The parent test sets this variable. In an ordinary run of the whole binary the driver hides
    // nothing, so the expectations below would not apply.
    if (!getenv("KV_SHADER_FALLBACK_CHILD"))
        GTEST_SKIP() << "run by ShaderFallback.WithoutFragmentShadersTheProgramStaysOnFixedFunction";
    gl_open_or_skip();
    if (IsSkipped())
        return;
    EXPECT_FALSE(glcaps_fragment_shader);
    EXPECT_FALSE(shader_supported());
    // The setting asks for shaders, yet the result must be 0: what the driver lacks outweighs the
    // setting.
    EXPECT_EQ(shader_startup(1), 0);
    EXPECT_EQ(render_use_shaders, 0);
    EXPECT_EQ(shader_table[1].program, 0u);
}

TEST_F(ShaderFallback, WithoutFragmentShadersTheProgramStaysOnFixedFunction)
{
    gl_open_or_skip();
    if (IsSkipped())
        return;
    if (!strstr(glcaps_renderer, "llvmpipe"))
        GTEST_SKIP() << "the extension override is Mesa's";
    gl_close();
    // The leading minus makes Mesa drop the extension. As prefixes to the command, both variables
    // reach only the child, and the filter limits it to the one test meant for it.
    std::string cmd = "KV_SHADER_FALLBACK_CHILD=1 MESA_EXTENSION_OVERRIDE=-GL_ARB_fragment_shader '" KV_BUILD_DIR
                      "/shader_test' --gtest_filter=ShaderFallbackChild.* > /dev/null 2>&1";
    // The child's exit status is the whole result, as its output is discarded; a failed
    // expectation there makes it nonzero. To see the cause, run the command by hand without the
    // redirection.
    EXPECT_EQ(system(cmd.c_str()), 0);
}
