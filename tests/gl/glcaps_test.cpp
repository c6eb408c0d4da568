// The GL capability probe: exact extension tokens, version parsing, and the
// probe on the display's real driver.
#include <gtest/gtest.h>

#include <cstring>

#include <dlfcn.h>

#include <SDL.h>

#include "render/glcaps.h"
#include "support/gl_fixture.h"

namespace {

// The probe test looks at the world before the window opens.
class GlcapsProbe : public test_gl_each_test {};

} // namespace

// A plain substring search would not do. In the second case the first hit, at offset 0, runs on
// into "_plus", so the search has to continue to the whole token at offset 25. An empty name
// counts as absent, although it is a substring of everything.
TEST(GlcapsToken, OnlyWholeTokensCount)
{
    struct {
        const char *extensions, *name;
        int present;
    } cases[] = {
        {"GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture_plus GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture_plus", "GL_ARB_multitexture", 0},
        {"XGL_ARB_multitexture", "GL_ARB_multitexture", 0},
        {"GL_A GL_ARB_multitexture GL_B", "GL_ARB_multitexture", 1},
        {"GL_A GL_B", "GL_A GL_B", 0}, // a name with a space is never present
        {"", "GL_A", 0},
        {"GL_A", "", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(glcaps_has_extension(c.extensions, c.name), c.present) << c.extensions << " / " << c.name;
}

TEST(GlcapsVersion, FirstTwoNumbers)
{
    struct {
        const char *text;
        int major, minor;
    } cases[] = {{"4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5}, {"1.5.2", 1, 5}, {"junk", 9, 9}, {nullptr, 9, 9}};
    for (auto &c : cases) {
        // Both outputs start at 9, a value no parsed case expects, so the "junk" and null rows
        // show that failed parsing leaves the caller's numbers untouched.
        int major = 9, minor = 9;
        glcaps_parse_version(c.text, &major, &minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
    }
}

TEST_F(GlcapsProbe, FindsTheDriversExtensionsAndEntryPoints)
{
    // Must run before the window opens, while no context is current yet.
    EXPECT_FALSE(glcaps_context_current());
    gl_open_or_skip();
    // A skip raised inside the helper returns only from the helper, so the test has to leave by
    // itself.
    if (IsSkipped())
        return;
    ASSERT_TRUE(glcaps_context_current());
    // Clears earlier results first, so the values checked below come from this probe.
    glcaps_reset();
    glcaps_probe();
    // Compares with the text "NULL", not with a null pointer.
    EXPECT_STRNE(glcaps_vendor, "NULL");
    EXPECT_STRNE(glcaps_renderer, "NULL");
    EXPECT_STRNE(glcaps_extensions, "NULL");
    EXPECT_GE(glcaps_major, 2);
    if (!strstr(glcaps_renderer, "llvmpipe"))
        GTEST_SKIP() << "the figures below are llvmpipe's; driver is " << glcaps_renderer;
    EXPECT_TRUE(glcaps_generate_mipmap);
    EXPECT_TRUE(glcaps_framebuffer_object);
    EXPECT_TRUE(glcaps_multitexture);
    EXPECT_TRUE(glcaps_fragment_shader);
    EXPECT_TRUE(glcaps_vertex_shader);
    EXPECT_EQ(glcaps_texture_units, 8);
    int fetched = 0;
// Adds 1 for each non-null entry point in the list, so a single missing one makes the sum fall
// short of the count.
#define COUNT_FETCHED(type, name) fetched += glcaps_##name != nullptr;
    GLCAPS_ENTRY_POINTS(COUNT_FETCHED)
#undef COUNT_FETCHED
    EXPECT_EQ(fetched, GLCAPS_ENTRY_POINT_COUNT);
    // Reset clears the pointers, but the unit count goes from 8 back to 1, not 0.
    glcaps_reset();
    EXPECT_EQ(glcaps_glActiveTextureARB, nullptr);
    EXPECT_EQ(glcaps_texture_units, 1);
}
