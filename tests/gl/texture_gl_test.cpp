// The texture manager with a GL context: sizes after resampling and detail,
// custom levels, LINK aliases, animations, generations, compression, and
// every picture of the sample data as a texture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <SDL.h>
#include <png.h>

#include "assets/image.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/texture.h"
#include "render/glcaps.h"
#include "render/texture_upload.h"
#include "support/data_fixture.h"
#include "support/gl_fixture.h"
#include "support/gl_support.h"
#include "support/test_support.h"

namespace {



// Writes small pictures, links, sequences and .info files into the fixture's game directory, asks
// texture_get for them by "@" name, and reads sizes, texels and parameters back from GL itself.
// The texture cache, detail, compression mode and generation are globals shared by the tests, so
// the fixture resets the cache around each of its tests. A file must exist before its name is
// requested, and a detail setting must be in place before the first request, because a cached
// texture keeps the form it was made with. Warnings and errors are checked through the newest line
// of the message ring.
std::string last_message()
{
    // Adding MSG_RING_LINES - 1 steps back one slot without going below zero: when msg_ring_next
    // is 0, this gives the last slot.
    return msg_ring[(msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
}

// An RGB PNG of w x h filled with one colour, written with the program's
// screenshot writer.
void write_png(const std::string &path, int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    // Rows are packed with no padding, three bytes a pixel; the cast makes the product a size_t
    // before it can overflow an int.
    std::vector<unsigned char> pixels((size_t)w * h * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
    // A failed ASSERT here only leaves this helper; the calling test carries on and fails later on
    // the absent file.
    ASSERT_TRUE(image_write_png_rgb(path.c_str(), pixels.data(), w, h));
}

// A 1x1 "T7" image of one colour.
std::string t7_pixel(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    // The channels are appended one char at a time, so zero bytes are kept. No newline follows the
    // pixel, so callers add the separator before the next frame.
    return std::string("T7 1 1\n") + (char)r + (char)g + (char)b + (char)a;
}

// Leaves texture 0 bound, so a caller that needs the texture afterwards must bind it again.
void texture_size(texture_id id, int *w, int *h)
{
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The first texel of level 0.
void texture_texel(texture_id id, unsigned char out[4])
{
    // glGetTexImage returns the whole level, so the buffer is sized from GL's own width and
    // height, not from the source picture. With four bytes a texel, rows need no padding at the
    // default pack alignment.
    int w, h;
    texture_size(id, &w, &h);
    std::vector<unsigned char> level((size_t)w * h * 4);
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    memcpy(out, level.data(), 4);
}

// Each test starts with an empty cache, full detail, compression mode 1 and a 4x4 white picture,
// which the link tests expect as the fallback.
class TextureGl : public test_gl_fixture_on<test_data_fixture> {
protected:
    void SetUp() override
    {
        test_gl_fixture_on::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be tested here
        // before going on.
        if (IsSkipped())
            return;
        texture_reset();
        texture_detail = 0;
        texture_compress_mode = 1;
        write_png(game + "colors/white.png", 4, 4, 255, 255, 255);
    }
    void TearDown() override
    {
        // googletest runs TearDown even after a skipped SetUp, so this reset has to work without a
        // context too.
        texture_reset();
        texture_detail = 0;
        test_gl_fixture_on::TearDown();
    }
};

} // namespace

// With the uploads attached but no context current, nothing is made and the
// manager answers as it does headless.
TEST(TextureUpload, NothingIsMadeWithoutAContext)
{
    texture_upload_attach();
    ASSERT_FALSE(glcaps_context_current());
    std::string path = test_temp_dir() + "/x.ppm";
    // The explicit length is 11 header bytes plus 3 pixel bytes.
    ASSERT_TRUE(test_write_file(path, std::string("P6 1 1 255\n\x01\x02\x03", 14)));
    EXPECT_EQ(texture_get(path.c_str()), 0u);
    EXPECT_EQ(texture_registry.count, 0);
    EXPECT_EQ(texture_create_plain(nullptr, 4, 4, 3), 0u);
    const unsigned char black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    EXPECT_EQ(texture_create_text("7", 128, 128, black, white), 0u);
    texture_reset();
}

// Each side goes up to a power of two, 300x200 to 512x256, and detail 1 then halves both to
// 256x128.
TEST_F(TextureGl, NonPowerOfTwoIsResampledAndDetailDropsLevels)
{
    write_png(game + "wide.png", 300, 200, 10, 20, 30);
    // All three spellings must find the one cached texture, so its size stays 512x256 even when
    // detail is 1.
    struct {
        const char *name;
        int detail, w, h;
    } cases[] = {{"@wide.png", 0, 512, 256}, {"@Wide.png", 1, 512, 256}, {"!@wide.png", 1, 512, 256}};
    texture_id first = texture_get("@wide.png");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(last_message(), "Warning: Non power of 2 texture '@wide.png'");
    for (auto &c : cases) {
        texture_detail = c.detail;
        int w, h;
        texture_id id = texture_get(c.name);
        EXPECT_EQ(id, first) << c.name; // cached under its name
        texture_size(id, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    EXPECT_EQ(last_message(), "Warning: case mismatch on '@Wide.png'");
    // Without this reset the cached 512x256 texture would come back and the new detail would have
    // no effect.
    texture_reset();
    texture_detail = 1;
    texture_id id = texture_get("@wide.png");
    int w, h;
    texture_size(id, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    unsigned char texel[4];
    texture_texel(id, texel);
    // A picture of one colour keeps it through resampling, and differing red and blue values would
    // reveal swapped channels.
    EXPECT_EQ(texel[0], 10);
    EXPECT_EQ(texel[2], 30);
}

TEST_F(TextureGl, CustomMipLevelsGiveASquareTexture)
{
    write_png(game + "custom.png", 64, 96, 1, 2, 3);
    ASSERT_TRUE(test_write_file(game + "custom.png.info", "[mip_custom]"));
    texture_id id = texture_get("@custom.png");
    ASSERT_NE(id, 0u);
    int w, h;
    texture_size(id, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    EXPECT_STREQ(texture_info_by_id(id), "[mip_custom]");
    EXPECT_STREQ(texture_name_by_id(id), "@custom.png");
}

TEST_F(TextureGl, BrokenLinkGivesWhiteLater)
{
    ASSERT_TRUE(test_write_file(game + "bike.png", "LINK @nothing/here.png\n"));
    // The first request for a broken link returns 0; only the next one gives the white texture.
    EXPECT_EQ(texture_get("@bike.png"), 0u);
    texture_id white = texture_get("@bike.png");
    ASSERT_NE(white, 0u);
    EXPECT_EQ(white, texture_get("@colors/white.png"));

    // A working link resolves to its target and adds no entry of its own.
    write_png(game + "real.png", 4, 4, 9, 9, 9);
    // The extra spaces around the target must be ignored. The alias is requested before its
    // target, so following the link is what loads the picture.
    ASSERT_TRUE(test_write_file(game + "alias.png", "LINK   @real.png  \n"));
    texture_id real = texture_get("@alias.png");
    ASSERT_NE(real, 0u);
    EXPECT_EQ(real, texture_get("@real.png"));
    EXPECT_EQ(real, texture_get("@alias.png"));
    EXPECT_EQ(texture_name_by_id(real), std::string("@real.png"));
}

TEST_F(TextureGl, SelfLinksAndLoopsEndAtWhite)
{
    ASSERT_TRUE(test_write_file(game + "self.png", "LINK @self.png"));
    ASSERT_TRUE(test_write_file(game + "a.png", "LINK @b.png"));
    ASSERT_TRUE(test_write_file(game + "b.png", "LINK @a.png"));
    // White is loaded first so that the loops below can be compared with a known id.
    texture_id white = texture_get("@colors/white.png");
    ASSERT_NE(white, 0u);
    EXPECT_EQ(texture_get("@self.png"), white);
    EXPECT_EQ(texture_get("@a.png"), white);
    EXPECT_EQ(texture_get("@b.png"), white);
    // White itself a link to itself: no texture, but no endless loop.
    texture_reset();
    // The reset above is needed first, otherwise the white texture already cached would hide the
    // changed file.
    ASSERT_TRUE(test_write_file(game + "colors/white.png", "LINK @colors/white.png"));
    EXPECT_EQ(texture_get("@self.png"), 0u);
}

// The hud texture is loaded before the generation is raised and the track texture at generation 1,
// so moving to 2 makes only the track stale.
TEST_F(TextureGl, GenerationZeroSurvivesRaceStarts)
{
    write_png(game + "hud.png", 4, 4, 1, 1, 1);
    write_png(game + "track.png", 4, 4, 2, 2, 2);
    texture_id hud = texture_get("@hud.png");
    texture_generation = 1;
    // Zeroed so that the check below measures the track texture alone.
    texture_memory_used = 0;
    texture_id track = texture_get("@track.png");
    EXPECT_GT(texture_memory_used, 0);
    texture_generation = 2;
    texture_free_stale();
    EXPECT_TRUE(glIsTexture(hud));
    EXPECT_FALSE(glIsTexture(track));
    EXPECT_EQ(texture_name_by_id(track), nullptr);
    EXPECT_EQ(texture_get("@hud.png"), hud);
    // The hud was requested again during generation 2. That lookup must not tie it to generation
    // 2, or it would go stale here as the track did.
    texture_generation = 3;
    texture_free_stale();
    EXPECT_EQ(texture_get("@hud.png"), hud);
}

TEST_F(TextureGl, AnimationStepsThroughItsSequence)
{
    // The header gives 4 sequence steps, 3 images and 4 ticks a step; the next line lists the
    // image for each step, so image 1 is shown twice per round.
    std::string seq = "ANIM1\n4 3 4 0\n0 1 2 1\n" + t7_pixel(10, 0, 0, 255) + "\n" + t7_pixel(20, 0, 0, 255) +
                      "\nPNG   @frame.png  \n";
    // The PNG frame must be RGBA 1x1 like the others: write it with libpng.
    {
        FILE *f = fopen((game + "frame.png").c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_RGBA, 0, 0, 0);
        png_write_info(png, info);
        unsigned char row[4] = {30, 0, 0, 255};
        png_write_row(png, row);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        fclose(f);
    }
    ASSERT_TRUE(test_write_file(game + "flag.seq", seq));
    texture_id id = texture_get("@flag.seq");
    ASSERT_NE(id, 0u);
    texture_anim *anim = texture_anim_find(id);
    ASSERT_NE(anim, nullptr);
    // The step is tick / 4, wrapped at 4: tick 3 is still step 0, tick 12 is step 3 and shows
    // image 1 (red 20), and tick 100 is 25 steps, which wraps to step 1, again red 20.
    struct {
        int tick;
        unsigned char red;
    } steps[] = {{0, 10}, {3, 10}, {4, 20}, {8, 30}, {12, 20}, {100, 20}};
    for (auto &s : steps) {
        texture_anim_update(s.tick);
        unsigned char texel[4];
        texture_texel(id, texel);
        EXPECT_EQ(texel[0], s.red) << "tick " << s.tick;
    }
    // A paused animation ignores the tick: 1 stays shown, where tick 0 would otherwise bring back
    // 0.
    texture_anim_pause(id);
    texture_anim_update(0);
    EXPECT_EQ(anim->shown, 1);
    // Starting at 100 makes that tick the new origin, so it shows 0 where it showed 1 before.
    texture_anim_start(id, 100);
    texture_anim_update(100);
    EXPECT_EQ(anim->shown, 0);
}

TEST_F(TextureGl, BadAnimationsFail)
{
    // Each text breaks one rule and must give its own message. The numbers after ANIM1 begin with
    // sequence length, image count and period.
    struct {
        const char *name;
        std::string text;
        const char *message;
    } cases[] = {
        {"period 0", "ANIM1 1 1 0 1 0 " + t7_pixel(1, 1, 1, 1), "Bad period in .seq"},
        {"index past the images", "ANIM1 2 1 4 1 0 1 " + t7_pixel(1, 1, 1, 1), "Bad image index in .seq"},
        {"negative index", "ANIM1 1 1 4 1 -1 " + t7_pixel(1, 1, 1, 1), "Bad image index in .seq"},
        {"no images", "ANIM1 1 0 4 1 0", "Bad sequence length or image count in .seq"},
        {"unknown frame", "ANIM1 1 1 4 1 0 GIF x", "Error reading .seq frame 0"},
        {"sizes differ", "ANIM1 2 2 4 1 0 1 " + t7_pixel(1, 1, 1, 1) + " T7 2 1\n12345678",
         "Width/height mismatch reading .seq"},
        {"unreadable png", "ANIM1 1 1 4 1 0 PNG @none.png\n", "Can't read @none.png"},
        {"png at the end", "ANIM1 1 1 4 1 0 PNG", "EOF while reading .seq"},
    };
    for (auto &c : cases) {
        // The same name is rewritten each round, so a failed load must not be remembered, or later
        // texts would never be read.
        ASSERT_TRUE(test_write_file(game + "bad.seq", c.text));
        EXPECT_EQ(texture_get("@bad.seq"), 0u) << c.name;
        EXPECT_EQ(last_message(), c.message) << c.name;
        // A failed load must leave no half-built animation registered.
        EXPECT_EQ(texture_anims.count, 0) << c.name;
    }
}

TEST_F(TextureGl, CompressionFollowsHintAndMode)
{
    write_png(game + "plain.png", 64, 64, 5, 6, 7);
    write_png(game + "hinted.png", 64, 64, 5, 6, 7);
    ASSERT_TRUE(test_write_file(game + "hinted.png.info", "[compress]"));
    // Mode 0 ignores the hint, mode 1 compresses only the hinted picture, and mode 2 compresses
    // the plain one as well.
    struct {
        int mode;
        const char *name;
        int compressed;
    } cases[] = {{1, "@plain.png", 0}, {1, "@hinted.png", 1}, {0, "@hinted.png", 0}, {2, "@plain.png", 1}};
    for (auto &c : cases) {
        // The hinted picture is loaded under two modes; without a reset the second round would get
        // the first round's texture.
        texture_reset();
        texture_compress_mode = c.mode;
        texture_id id = texture_get(c.name);
        ASSERT_NE(id, 0u);
        GLint compressed = -1;
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_ARB, &compressed);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(compressed != 0, c.compressed != 0) << c.mode << " " << c.name;
    }
}

TEST_F(TextureGl, WrapComesFromTheName)
{
    write_png(game + "fence-hrepeat.png", 4, 4, 1, 1, 1);
    write_png(game + "sky-repeat.png", 4, 4, 1, 1, 1);
    write_png(game + "plate.png", 4, 4, 1, 1, 1);
    // "-hrepeat" repeats across only, "-repeat" repeats both ways, and a name with neither is
    // clamped to its edges.
    struct {
        const char *name;
        GLint s, t;
    } cases[] = {{"@fence-hrepeat.png", GL_REPEAT, GL_CLAMP_TO_EDGE},
                 {"@sky-repeat.png", GL_REPEAT, GL_REPEAT},
                 {"@plate.png", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE}};
    for (auto &c : cases) {
        texture_id id = texture_get(c.name);
        // Zero is no wrap mode, so a query that writes nothing fails the comparison.
        GLint s = 0, t = 0;
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(s, c.s) << c.name;
        EXPECT_EQ(t, c.t) << c.name;
    }
}

TEST_F(TextureGl, EverySamplePictureBecomesATexture)
{
    data_use(KV_BUILD_DIR);
    const char *const *names = file_table_names();
    int checked = 0;
    // The list ends at a null entry and may itself be null, in which case nothing is checked.
    for (int i = 0; names && names[i]; i++) {
        std::string name = std::string("@") + names[i];
        // A packed picture is requested by its plain name: "x.png.gz" is asked for as "@x.png".
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
            name.resize(name.size() - 3);
        auto ends = [&](const char *e) {
            size_t n = strlen(e);
            return name.size() > n && name.compare(name.size() - n, n, e) == 0;
        };
        if (!ends(".png") && !ends(".ppm") && !ends(".seq"))
            continue;
        EXPECT_NE(texture_get(name.c_str()), 0u) << name;
        checked++;
    }
    printf("%d textures checked\n", checked);
    // GL keeps an error until it is read, so this one check covers the whole loop.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // Reported as a skip, so that an empty data set does not pass for a successful run.
    if (checked == 0)
        GTEST_SKIP() << "the sample data holds no pictures yet";
}
