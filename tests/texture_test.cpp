// The texture manager without a GL context: CPU images, power-of-two
// fitting and detail, generations, and texture_get's headless answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/image.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/texture.h"
#include "support/data_fixture.h"
#include "support/test_support.h"

namespace {

std::string last_message()
{
    return msg_ring[(msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
}

// A binary PPM of w x h whose pixel (x, y) is (x, y, 7).
std::string ppm(int w, int h)
{
    std::string s = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            s += (char)(x & 255);
            s += (char)(y & 255);
            s += (char)7;
        }
    return s;
}

// Pictures are written into the game folder and named by data names: the
// manager reads nothing else.
class TextureHeadless : public test_data_fixture {
protected:
    void SetUp() override
    {
        test_data_fixture::SetUp();
        texture_reset();
        texture_detail = 0;
    }
    void TearDown() override
    {
        texture_reset();
        present.texture = texture_uploader{};
        texture_detail = 0;
        test_data_fixture::TearDown();
    }
    // Writes a file into the game folder; its data name.
    std::string data_file(const std::string &file, const std::string &bytes)
    {
        EXPECT_TRUE(test_write_file(game + file, bytes));
        return "@" + file;
    }
};

// A GL side without GL: ids count up from 100, the memory is the pixels
// handed over, and every id released is kept.
struct fake_gl {
    static int current;
    static texture_id next_id;
    static std::vector<std::string> uploads; // "w x h x b"
    static std::vector<texture_id> released;
    static int ready() { return current; }
    static texture_id create(const unsigned char *pixels, int w, int h, int b, int, int *bytes)
    {
        if (!pixels)
            return 0;
        uploads.push_back(std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(b));
        texture_memory_used += w * h * b;
        if (bytes)
            *bytes = w * h * b;
        return next_id++;
    }
    static void show_anim(const texture_anim *, int) {}
    static void release(texture_id id) { released.push_back(id); }
    static void attach()
    {
        current = 1;
        next_id = 100;
        uploads.clear();
        released.clear();
        present.texture = {ready, create, show_anim, release};
    }
};
int fake_gl::current;
texture_id fake_gl::next_id;
std::vector<std::string> fake_gl::uploads;
std::vector<texture_id> fake_gl::released;

} // namespace

TEST(TexturePow2, DropAndResampleSizes)
{
    struct {
        int w, h, drop, out_w, out_h;
    } cases[] = {
        {300, 200, 0, 512, 256},
        {300, 200, 1, 256, 128},
        {256, 256, 2, 128, 128}, // stops once a side is no longer above 128
        {64, 64, 3, 64, 64},
        {1, 3, 0, 1, 4},
    };
    for (auto &c : cases) {
        int w = c.w, h = c.h;
        unsigned char *pixels = (unsigned char *)mem_xcalloc((size_t)image_mip_chain_bytes(w, h, 3), 1);
        pixels = image_fit_pow2(pixels, &w, &h, 3, c.drop);
        EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h << " drop " << c.drop;
        EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h << " drop " << c.drop;
        free(pixels);
    }
}

TEST(TexturePow2, ResampleTakesTheNearestSourcePixel)
{
    // 3 x 1: 0, 1, 2 -> 4 x 1 takes x * 3 / 4 = 0, 0, 1, 2.
    const unsigned char src[3 * 3] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    int w, h;
    unsigned char *out = image_resample_pow2(src, 3, 1, 3, &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 1);
    const unsigned char expect[4] = {0, 0, 1, 2};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(out[x * 3], expect[x]);
    free(out);
}

TEST_F(TextureHeadless, ImageGetFitsConvertsAndCaches)
{
    std::string path = data_file("Ground.ppm", ppm(300, 200));
    unsigned char *pixels = nullptr;
    int w, h;
    texture_detail = 1;
    ASSERT_TRUE(image_get(path.c_str(), &pixels, &w, &h));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    EXPECT_EQ(pixels[3], 255); // RGBA with opaque alpha
    EXPECT_EQ(pixels[2], 7);
    EXPECT_STREQ(image_name_by_pixels(pixels), path.c_str());

    // The same pixels again, also under another letter case (with a warning).
    unsigned char *again = nullptr;
    ASSERT_TRUE(image_get(path.c_str(), &again, &w, &h));
    EXPECT_EQ(again, pixels);
    std::string lower = "@ground.ppm";
    ASSERT_TRUE(image_get(lower.c_str(), &again, &w, &h));
    EXPECT_EQ(again, pixels);
    EXPECT_EQ(last_message(), "Warning: case mismatch on '" + lower + "'");

    // '!' loads at full detail: a new entry, not the cached one.
    std::string full = data_file("full.ppm", ppm(300, 200));
    ASSERT_TRUE(image_get(("!" + full).c_str(), &again, &w, &h));
    EXPECT_EQ(w, 512);
    EXPECT_FALSE(image_get("@missing.png", &again, &w, &h));
}

TEST_F(TextureHeadless, GenerationZeroImagesSurviveRaceStarts)
{
    std::string a = data_file("menu.ppm", ppm(4, 4)), b = data_file("track.ppm", ppm(4, 4));
    unsigned char *pa, *pb;
    int w, h;
    ASSERT_TRUE(image_get(a.c_str(), &pa, &w, &h)); // generation 0
    texture_generation = 1;
    ASSERT_TRUE(image_get(b.c_str(), &pb, &w, &h));
    texture_generation = 2;
    texture_free_stale();
    EXPECT_EQ(image_registry.count, 1);
    EXPECT_STREQ(image_name_by_pixels(pa), a.c_str());
    EXPECT_EQ(image_name_by_pixels(pb), nullptr);
}

TEST_F(TextureHeadless, TextureGetWithoutAContextGivesZero)
{
    std::string path = data_file("x.ppm", ppm(4, 4));
    EXPECT_EQ(texture_get(path.c_str()), 0u);
    EXPECT_EQ(texture_registry.count, 0);
}

TEST_F(TextureHeadless, TheHooksUploadOnceAndReleaseWhatGoesStale)
{
    fake_gl::attach();
    std::string wide = data_file("wide.ppm", ppm(300, 200)), small = data_file("small.ppm", ppm(4, 4));
    texture_generation = 1;
    texture_detail = 1;
    texture_id a = texture_get(wide.c_str());
    EXPECT_EQ(a, 100u);
    EXPECT_EQ(texture_get(wide.c_str()), a); // cached: no second upload
    ASSERT_EQ(fake_gl::uploads.size(), 1u);
    EXPECT_EQ(fake_gl::uploads[0], "256x128x3"); // resampled, then a level dropped
    EXPECT_EQ(texture_memory_used, 256 * 128 * 3);

    // Without a current context nothing more loads.
    fake_gl::current = 0;
    EXPECT_EQ(texture_get(small.c_str()), 0u);
    fake_gl::current = 1;
    texture_id b = texture_get(("!" + small).c_str());
    EXPECT_EQ(b, 101u);
    EXPECT_EQ(texture_registry.count, 2);

    // A texture of the caller's own goes with its bytes; id 0 is nothing.
    int before = texture_memory_used;
    texture_release(7, 1000);
    texture_release(0, 1000);
    EXPECT_EQ(texture_memory_used, before - 1000);
    ASSERT_EQ(fake_gl::released.size(), 1u);
    EXPECT_EQ(fake_gl::released[0], 7u);

    // The next race start releases both (generation 1 is stale then).
    texture_generation = 2;
    texture_free_stale();
    EXPECT_EQ(texture_registry.count, 0);
    ASSERT_EQ(fake_gl::released.size(), 3u);
    EXPECT_EQ(fake_gl::released[1] + fake_gl::released[2], a + b);
}

TEST_F(TextureHeadless, PlatesGoThroughTheHooks)
{
    const unsigned char black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    EXPECT_EQ(texture_create_text("12", 128, 128, black, white), 0u); // headless
    fake_gl::attach();
    EXPECT_EQ(texture_create_text("12", 128, 128, black, white), 100u);
    ASSERT_EQ(fake_gl::uploads.size(), 1u);
    EXPECT_EQ(fake_gl::uploads[0], "128x128x4");
    EXPECT_EQ(texture_registry.count, 0); // the caller's own
}

// ---------------------------------------------------------------------------
// Names inside texture files

namespace {

class TextureData : public TextureHeadless {
protected:
    int message_since(int mark, const std::string &text)
    {
        for (int i = mark; i != msg_ring_next; i = (i + 1) % MSG_RING_LINES)
            if (text == msg_ring[i])
                return 1;
        return 0;
    }
};

} // namespace

// A LINK target and an animation's PNG frame are data names: a name that
// leaves the data folders is refused and the file outside is never read,
// while plain names inside them still load.
TEST_F(TextureData, NamesInLinksAndAnimationsStayInsideTheData)
{
    fake_gl::attach();
    std::string outside_ppm = root + "/outside.ppm", outside_png = root + "/outside.png";
    ASSERT_TRUE(test_write_file(outside_ppm, ppm(4, 4)));
    const unsigned char pixels[4 * 4 * 3] = {};
    ASSERT_TRUE(image_write_png_rgb(outside_png.c_str(), pixels, 4, 4));
    ASSERT_TRUE(test_write_file(game + "inside.ppm", ppm(4, 4)));
    ASSERT_TRUE(image_write_png_rgb((game + "inside.png").c_str(), pixels, 4, 4));
    struct {
        const char *file;
        std::string text;
        std::string refused; // the name in the warning, empty when it loads
    } cases[] = {
        {"link_abs.png", "LINK " + outside_ppm, outside_ppm},
        {"link_up.png", "LINK @../outside.ppm", "@../outside.ppm"},
        {"link_etc.png", "LINK /etc/shadow\n", "/etc/shadow"},
        {"link_bang.png", "LINK !/proc/self/environ", "!/proc/self/environ"},
        {"anim_abs.seq", "ANIM1 1 1 4 1\n0\nPNG " + outside_png + "\n", outside_png},
        {"anim_up.seq", "ANIM1 1 1 4 1\n0\nPNG ../../outside.png\n", "../../outside.png"},
        {"anim_etc.seq", "ANIM1 1 1 4 1\n0\nPNG /etc/shadow\n", "/etc/shadow"},
        {"link_in.png", "LINK inside.ppm", ""},
        {"link_at.png", "LINK !@inside.ppm", ""},
        {"anim_in.seq", "ANIM1 1 1 4 1\n0\nPNG inside.png\n", ""},
        {"anim_at.seq", "ANIM1 1 1 4 1\n0\nPNG @inside.png\n", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(test_write_file(game + c.file, c.text));
        size_t uploads = fake_gl::uploads.size();
        int mark = msg_ring_next;
        texture_id id = texture_get((std::string("@") + c.file).c_str());
        if (c.refused.empty()) {
            EXPECT_NE(id, 0u);
        } else {
            EXPECT_EQ(id, 0u);
            EXPECT_EQ(fake_gl::uploads.size(), uploads);
            EXPECT_TRUE(message_since(mark, "Warning: refused data name '" + c.refused + "'"));
        }
    }
}

// No texture side goes past TEXTURE_MAX_SIDE after resampling.
TEST_F(TextureHeadless, SidesPastTheLargestTextureAreRefused)
{
    fake_gl::attach();
    struct {
        int w, h;
        int ok;
    } cases[] = {{8192, 1, 1}, {1, 8192, 1}, {8193, 1, 0}, {1, 5000, 1}, {1, 8193, 0}};
    for (auto &c : cases) {
        std::string path =
            data_file("side" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".ppm", ppm(c.w, c.h));
        EXPECT_EQ(texture_get(path.c_str()) != 0, c.ok) << c.w << "x" << c.h;
        unsigned char *pixels;
        int w, h;
        EXPECT_EQ(image_get(path.c_str(), &pixels, &w, &h), c.ok) << c.w << "x" << c.h;
    }
}
