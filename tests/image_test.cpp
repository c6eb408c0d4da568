// Colour PNG reading with hints and custom levels, RGB PNG writing, the
// RGBA reader, the predictive format, and every picture of the sample data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>
#include <zlib.h>

#include "assets/file.h"
#include "assets/image.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "platform/log.h"
#include "support/data_fixture.h"
#include "support/test_support.h"

namespace {

// Key and text of one PNG text chunk. The pointers are borrowed, so both strings must live until
// write_png returns; the tests pass string literals.
struct png_text_item {
    const char *key, *text;
};

// Writes a PNG with libpng directly (not through the program's writer).
void write_png(const std::string &path, int w, int h, int colour_type, int depth, const std::vector<uint8_t> &data,
               std::vector<png_text_item> before = {}, std::vector<png_text_item> after = {},
               const std::vector<png_color> &palette = {}, const std::vector<uint8_t> &trns = {})
{
    // A failed ASSERT returns from this helper alone, which is why it must return void. The
    // calling test carries on, and its own read of the picture then fails.
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), (int)palette.size());
    if (!trns.empty())
        png_set_tRNS(png, info, trns.data(), (int)trns.size(), nullptr);
    // Texts attached to info before png_write_info land ahead of the image data. This is how a
    // test puts a hint such as [mip_custom] where a reader meets it before the first row.
    std::vector<png_text> texts;
    for (auto &t : before) {
        png_text x{};
        x.compression = PNG_TEXT_COMPRESSION_NONE;
        x.key = (char *)t.key;
        x.text = (char *)t.text;
        texts.push_back(x);
    }
    if (!texts.empty())
        png_set_text(png, info, texts.data(), (int)texts.size());
    png_write_info(png, info);
    // The row length comes from the data rather than from width and depth, so packed samples work
    // too: four 2-bit greys are one byte, and 1 / 1 gives a row of 1. The data must hold h whole
    // rows without padding.
    size_t row = data.size() / h;
    for (int y = 0; y < h; y++)
        png_write_row(png, (png_bytep)data.data() + row * y);
    // A second info struct carries the texts meant to follow the image data. Setting them on info
    // instead would not place them there, since png_write_end takes its trailing chunks from the
    // struct it is given.
    png_infop end = png_create_info_struct(png);
    std::vector<png_text> late;
    for (auto &t : after) {
        png_text x{};
        x.compression = PNG_TEXT_COMPRESSION_NONE;
        x.key = (char *)t.key;
        x.text = (char *)t.text;
        late.push_back(x);
    }
    if (!late.empty())
        png_set_text(png, end, late.data(), (int)late.size());
    png_write_end(png, end);
    png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// The newest line sits one before msg_ring_next. Adding MSG_RING_LINES - 1 before the modulo steps
// back without going negative: a next index of 0 gives the last line of the ring.
std::string last_message()
{
    return msg_ring[(msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
}

// Owns the two buffers that image_read_png hands out and releases them with free, so a test that
// leaves early through an ASSERT does not leak. Don't copy one: both destructors would free the
// same pointers. The null defaults let a test check that a failed read left pixels alone, and make
// the destructor harmless then.
struct png_result {
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, channels = 0, ok = 0;
    char *info = nullptr;
    ~png_result()
    {
        free(pixels);
        free(info);
    }
};

} // namespace

TEST(ImagePng, RgbAndRgbaKeepTheirPixelsAndGetAChain)
{
    std::string dir = test_temp_dir();
    std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    write_png(dir + "/rgb.png", 2, 2, PNG_COLOR_TYPE_RGB, 8, rgb);
    png_result a;
    a.ok = image_read_png((dir + "/rgb.png").c_str(), &a.pixels, &a.w, &a.h, &a.channels, &a.info);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.w, 2);
    EXPECT_EQ(a.h, 2);
    EXPECT_EQ(a.channels, 3);
    // With no text chunk in the picture and no side file next to it, info stays null rather than
    // becoming an empty string.
    EXPECT_EQ(a.info, nullptr);
    // Level 0 takes 2 x 2 x 3 = 12 bytes, and the smaller levels follow it directly in the same
    // buffer, so byte 12 is the first byte of the 1x1 level.
    EXPECT_EQ(0, memcmp(a.pixels, rgb.data(), 12));
    // The 1x1 level is the average of the four.
    EXPECT_EQ(a.pixels[12], (10 + 40 + 70 + 100) / 4);

    std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4};
    write_png(dir + "/rgba.png", 2, 2, PNG_COLOR_TYPE_RGBA, 8, rgba);
    png_result b;
    b.ok = image_read_png((dir + "/rgba.png").c_str(), &b.pixels, &b.w, &b.h, &b.channels, &b.info);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.channels, 4);
    EXPECT_EQ(0, memcmp(b.pixels, rgba.data(), 16));
}

TEST(ImagePng, GreyPaletteTransparencyAndSixteenBitBecomeEightBitColour)
{
    std::string dir = test_temp_dir();
    // 16-bit grey 0x1234 becomes 0x12 in every colour channel.
    write_png(dir + "/g16.png", 1, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34});
    png_result g;
    ASSERT_TRUE(image_read_png((dir + "/g16.png").c_str(), &g.pixels, &g.w, &g.h, &g.channels, nullptr));
    EXPECT_EQ(g.channels, 3);
    EXPECT_EQ(g.pixels[0], 0x12);
    EXPECT_EQ(g.pixels[2], 0x12);

    // A palette with a tRNS chunk gives RGBA.
    write_png(dir + "/pal.png", 2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, {}, {}, {{1, 2, 3}, {4, 5, 6}}, {0, 255});
    png_result p;
    ASSERT_TRUE(image_read_png((dir + "/pal.png").c_str(), &p.pixels, &p.w, &p.h, &p.channels, nullptr));
    EXPECT_EQ(p.channels, 4);
    // The tRNS chunk holds one alpha per palette entry, {0, 255}, so index 0 becomes 1, 2, 3 with
    // alpha 0 and index 1 becomes 4, 5, 6 with alpha 255.
    const uint8_t expect[8] = {1, 2, 3, 0, 4, 5, 6, 255};
    EXPECT_EQ(0, memcmp(p.pixels, expect, 8));

    // 2-bit grey is expanded: 3 becomes 255.
    write_png(dir + "/g2.png", 4, 1, PNG_COLOR_TYPE_GRAY, 2, {0x1b}); // 0, 1, 2, 3
    png_result q;
    ASSERT_TRUE(image_read_png((dir + "/g2.png").c_str(), &q.pixels, &q.w, &q.h, &q.channels, nullptr));
    // The pixels come out as RGB, so sample i starts at byte 3 * i: byte 3 is sample 1, scaled to
    // 1 * 255 / 3 = 85, and byte 9 is sample 3.
    EXPECT_EQ(q.pixels[0], 0);
    EXPECT_EQ(q.pixels[3], 85);
    EXPECT_EQ(q.pixels[9], 255);
}

TEST(ImagePng, GreyEightBitReadAsSixteenBitIsWidened)
{
    std::string dir = test_temp_dir();
    write_png(dir + "/g8.png", 3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 7, 255});
    unsigned short *samples = nullptr;
    int w, h;
    ASSERT_TRUE(image_read_png_grey16((dir + "/g8.png").c_str(), &samples, &w, &h));
    EXPECT_EQ(samples[0], 0);
    // Widening repeats the byte in both halves, which is a multiplication by 257: 7 becomes
    // 0x0707, and 255 reaches the full 65535. A plain shift by 8 would stop at 65280.
    EXPECT_EQ(samples[1], 7 * 257);
    EXPECT_EQ(samples[2], 65535);
    free(samples);
}

TEST(ImagePng, InfoTextJoinsChunksBeforeAndAfterThenTheSideFile)
{
    std::string dir = test_temp_dir();
    // One text lies before the image data and one after it, so the reader has to go on to the end
    // of the file to collect [b]. The side file is the picture's full name plus .info, and its
    // text is appended last with its newline kept.
    write_png(dir + "/t.png", 1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}, {{"Comment", "[a]"}}, {{"Comment", "[b]"}});
    ASSERT_TRUE(test_write_file(dir + "/t.png.info", "[compress]\n"));
    png_result r;
    ASSERT_TRUE(image_read_png((dir + "/t.png").c_str(), &r.pixels, &r.w, &r.h, &r.channels, &r.info));
    ASSERT_NE(r.info, nullptr);
    EXPECT_STREQ(r.info, "[a][b][compress]\n");
}

TEST(ImagePng, CustomMipLevelsAreCopiedFromThePicture)
{
    std::string dir = test_temp_dir();
    // 64 x 96: level 0 is the top 64 x 64; every level gets its own value.
    const int w = 64, h = 96;
    // The unpainted area stays 0, a value that no level uses, so a level copied from the wrong
    // place shows up as 0 or as another level's number.
    std::vector<uint8_t> pic((size_t)w * h * 3, 0);
    // Paints the lw x lh rectangle whose top left corner is x0, y0 with v in all three channels.
    auto fill = [&](int x0, int y0, int lw, int lh, uint8_t v) {
        for (int y = y0; y < y0 + lh; y++)
            for (int x = x0; x < x0 + lw; x++)
                for (int c = 0; c < 3; c++)
                    pic[((size_t)y * w + x) * 3 + c] = v;
    };
    fill(0, 0, 64, 64, 200);  // level 0
    fill(0, 64, 32, 32, 1);   // level 1 below, at the left
    fill(32, 64, 16, 16, 2);  // level 2 right of level 1, at its top
    // Level 2 ends at 64 + 16 = 80. Sides 8, 4, 2 and 1 then start at rows 80, 88, 92 and 94 and
    // carry the values 3 to 6, so the column ends at row 95, inside the 96 rows.
    int y = 80, v = 3;
    for (int side = 8; side >= 1; side /= 2, v++) { // then down the right column
        fill(32, y, side, side, (uint8_t)v);
        y += side;
    }
    write_png(dir + "/m.png", w, h, PNG_COLOR_TYPE_RGB, 8, pic);
    ASSERT_TRUE(test_write_file(dir + "/m.png.info", "[mip_custom]"));
    png_result r;
    ASSERT_TRUE(image_read_png((dir + "/m.png").c_str(), &r.pixels, &r.w, &r.h, &r.channels, &r.info));
    EXPECT_EQ(r.w, 64);
    // The height reported is that of level 0, two thirds of the 96 rows in the file, because the
    // strip holding the levels is not part of the picture.
    EXPECT_EQ(r.h, 64);
    ASSERT_EQ(image_level_count(64, 64), 7);
    for (int level = 0; level < 7; level++) {
        const unsigned char *p = image_level_pixels(r.pixels, 64, 64, 3, level);
        // Averaged levels would all be 200 here, so finding each level's own number proves that it
        // was copied and not computed.
        EXPECT_EQ(p[0], level == 0 ? 200 : level) << "level " << level;
    }
}

TEST(ImagePng, CustomMipWithABadHeightWarnsAndKeepsThePicture)
{
    std::string dir = test_temp_dir();
    // Five rows cannot be divided into two thirds picture and one third levels. One value
    // throughout keeps the averaged chain at 9 down to the 1x1 level, which is level 3 for a width
    // of 8.
    std::vector<uint8_t> pic(8 * 5 * 3, 9);
    write_png(dir + "/bad.png", 8, 5, PNG_COLOR_TYPE_RGB, 8, pic, {{"Comment", "[mip_custom]"}});
    png_result r;
    ASSERT_TRUE(image_read_png((dir + "/bad.png").c_str(), &r.pixels, &r.w, &r.h, &r.channels, nullptr));
    EXPECT_EQ(r.h, 5);
    // The warning must be the newest line in the ring, so a message logged after it during the
    // read would break this check.
    EXPECT_EQ(last_message(), "Warning: Invalid height for custom MIP map in '" + dir + "/bad.png'");
    // The chain is there all the same.
    EXPECT_EQ(image_level_pixels(r.pixels, 8, 5, 3, 3)[0], 9);
}

TEST(ImagePng, MaxAlphaHintKeepsTheOpaquePixel)
{
    std::string dir = test_temp_dir();
    std::vector<uint8_t> rgba = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 90, 60, 30, 255};
    write_png(dir + "/a.png", 2, 2, PNG_COLOR_TYPE_RGBA, 8, rgba, {{"Comment", "[mip_max_alpha]"}});
    write_png(dir + "/b.png", 2, 2, PNG_COLOR_TYPE_RGBA, 8, rgba);
    png_result a, b;
    ASSERT_TRUE(image_read_png((dir + "/a.png").c_str(), &a.pixels, &a.w, &a.h, &a.channels, nullptr));
    ASSERT_TRUE(image_read_png((dir + "/b.png").c_str(), &b.pixels, &b.w, &b.h, &b.channels, nullptr));
    // Without the hint, alpha is the plain average, 255 / 4 = 63. The colour is 90, 60, 30 both
    // times, so it is weighted by alpha: a plain average would darken 90 to 22 through the three
    // transparent black pixels. The 1x1 level starts at byte 2 x 2 x 4 = 16.
    const uint8_t with_flag[4] = {90, 60, 30, 255}, without[4] = {90, 60, 30, 63};
    EXPECT_EQ(0, memcmp(a.pixels + 16, with_flag, 4));
    EXPECT_EQ(0, memcmp(b.pixels + 16, without, 4));
}

TEST(ImagePng, BrokenFilesFail)
{
    std::string dir = test_temp_dir();
    std::vector<uint8_t> rgb(16 * 16 * 3, 5);
    write_png(dir + "/ok.png", 16, 16, PNG_COLOR_TYPE_RGB, 8, rgb);
    std::string bytes = test_read_file(dir + "/ok.png");
    struct {
        const char *name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"signature only", bytes.substr(0, 8)},
        {"cut in the data", bytes.substr(0, bytes.size() / 2)},
        {"not a png", "P6 1 1 255\n\1\2\3"},
    };
    for (auto &c : cases) {
        std::string path = dir + "/case.png";
        ASSERT_TRUE(test_write_file(path, c.data));
        png_result r;
        EXPECT_FALSE(image_read_png(path.c_str(), &r.pixels, &r.w, &r.h, &r.channels, &r.info)) << c.name;
        // A failed read must not hand out a buffer, not even when it breaks off in the middle of
        // the image data.
        EXPECT_EQ(r.pixels, nullptr);
    }
    png_result missing;
    EXPECT_FALSE(image_read_png((dir + "/none.png").c_str(), &missing.pixels, &missing.w, &missing.h,
                                &missing.channels, &missing.info));
}

TEST(ImagePng, HugeHeaderIsRefusedBeforeAllocating)
{
    // A valid IHDR of 30000 x 30000 and no data.
    std::string dir = test_temp_dir();
    std::vector<uint8_t> one(3, 0);
    write_png(dir + "/small.png", 1, 1, PNG_COLOR_TYPE_RGB, 8, one);
    std::string bytes = test_read_file(dir + "/small.png");
    // IHDR data starts at byte 16: patch width and height and the CRC.
    auto put32 = [&](size_t at, uint32_t v) {
        // PNG numbers are big-endian: 30000 is 0x7530 and is stored as 00 00 75 30.
        for (int i = 0; i < 4; i++)
            bytes[at + i] = (char)(v >> (24 - 8 * i));
    };
    put32(16, 30000);
    put32(20, 30000);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12. Without
    // the new value the file would be turned down for a bad CRC and the size would never be
    // tested.
    put32(29, (uint32_t)crc32(0, (const Bytef *)bytes.data() + 12, 17));
    ASSERT_TRUE(test_write_file(dir + "/huge.png", bytes));
    png_result r;
    EXPECT_FALSE(image_read_png((dir + "/huge.png").c_str(), &r.pixels, &r.w, &r.h, &r.channels, &r.info));
}

TEST(ImagePng, WrittenRgbIsFlippedBackToTopFirst)
{
    std::string dir = test_temp_dir();
    // Bottom-up pixels: row 0 is the bottom row.
    const unsigned char pixels[2 * 2 * 3] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    ASSERT_TRUE(image_write_png_rgb((dir + "/shot.png").c_str(), pixels, 2, 2));
    png_result r;
    ASSERT_TRUE(image_read_png((dir + "/shot.png").c_str(), &r.pixels, &r.w, &r.h, &r.channels, nullptr));
    // The writer took row 0 as the bottom, so the 3s and 4s of the second row come first when the
    // file is read back from the top.
    const uint8_t top_first[12] = {3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2};
    EXPECT_EQ(0, memcmp(r.pixels, top_first, 12));
}

TEST(ImageRgbaFile, PngGetsOpaqueAlphaAndT7IsReadAsItIs)
{
    std::string dir = test_temp_dir();
    write_png(dir + "/f.png", 1, 1, PNG_COLOR_TYPE_RGB, 8, {7, 8, 9});
    unsigned char *pixels = nullptr;
    int w, h;
    ASSERT_TRUE(image_read_rgba_file((dir + "/f.png").c_str(), &pixels, &w, &h));
    const uint8_t expect[4] = {7, 8, 9, 255};
    EXPECT_EQ(0, memcmp(pixels, expect, 4));
    free(pixels);

    // The four bytes after the header line are one pixel in the order red, green, blue, alpha;
    // 0x80 must come back as 128 and not be replaced by the opaque 255 that an RGB PNG gets.
    std::string t7 = std::string("T7 1 1\n") + std::string("\x05\x06\x07\x80", 4);
    ASSERT_TRUE(test_write_file(dir + "/f.t7", t7));
    ASSERT_TRUE(image_read_rgba_file((dir + "/f.t7").c_str(), &pixels, &w, &h));
    const uint8_t expect7[4] = {5, 6, 7, 128};
    EXPECT_EQ(0, memcmp(pixels, expect7, 4));
    free(pixels);

    ASSERT_TRUE(test_write_file(dir + "/f.ppm", "P6 1 1 255\n\1\2\3"));
    // A well-formed PPM is still refused, as this reader does not take that format.
    EXPECT_FALSE(image_read_rgba_file((dir + "/f.ppm").c_str(), &pixels, &w, &h));
}

TEST(ImagePredicted, ZeroBytesAreBlackAndAFirstTripleFillsTheImage)
{
    const int w = 5, h = 4;
    std::string zeros((size_t)w * h * 3, '\0');
    std::string first = zeros;
    // Only the first pixel has non-zero bytes. The zeros after it mean no change from the
    // prediction, so 10, 20, 30 spreads over the whole picture, while an all-zero body stays
    // black.
    first[0] = 10;
    first[1] = 20;
    first[2] = 30;
    struct {
        std::string body;
        uint8_t r, g, b;
    } cases[] = {{zeros, 0, 0, 0}, {first, 10, 20, 30}};
    for (auto &c : cases) {
        std::string file = "T6 5 4\n" + c.body;
        file_stream *s = file_open_memory(file.data(), file.size(), 0);
        ASSERT_NE(s, nullptr);
        char magic[16];
        // The caller consumes the magic word and passes it on; image_read_predicted continues in
        // the same stream at the width and height.
        ASSERT_EQ(file_scanf(s, "%15s", magic), 1);
        unsigned char *pixels = nullptr;
        int pw, ph;
        ASSERT_TRUE(image_read_predicted(magic, s, &pixels, &pw, &ph, 3));
        file_close(s);
        // Asked for one channel, the chain's byte count equals its number of pixels over all
        // levels, so the loop checks the smaller levels as well as the picture itself.
        long long n = image_mip_chain_bytes(w, h, 1);
        for (long long i = 0; i < n; i++) {
            ASSERT_EQ(pixels[i * 3], c.r) << i;
            ASSERT_EQ(pixels[i * 3 + 1], c.g) << i;
            ASSERT_EQ(pixels[i * 3 + 2], c.b) << i;
        }
        free(pixels);
    }
}

// A PNM maximum outside 1..255 would need two-byte samples this reader does
// not have: the header is refused instead of misreading the pixels.
TEST(ImagePnm, MaximumMustLieBetweenOneAnd255)
{
    // The three-channel cases above 255 carry six sample bytes, enough for one pixel at two bytes
    // per sample. Their refusal can therefore come only from the maximum, not from a short file.
    struct {
        const char *file;
        int ok;
    } cases[] = {
        {"P6 1 1 255\n\1\2\3", 1},
        {"P6 1 1 0\n\1\2\3", 0},
        {"P6 1 1 256\n\1\2\3\4\5\6", 0},
        {"P6 1 1 65535\n\1\2\3\4\5\6", 0},
        {"P5 1 1 300\n\1\2", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        // The length is found by the terminating zero, so the sample bytes in the table must not
        // contain a zero byte.
        std::string bytes(c.file);
        file_stream *s = file_open_memory(bytes.data(), bytes.size(), 0);
        ASSERT_NE(s, nullptr);
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(image_read_stream(s, &pixels, &w, &h), c.ok);
        file_close(s);
        free(pixels);
    }
}

// ---------------------------------------------------------------------------
// Headers that ask for more than their file holds

namespace {

// The stream's bytes as a gzip file.
std::string gzip_bytes(const std::string &data)
{
    z_stream zs{};
    // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip
    // header and trailer instead of its own.
    deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The buffer has room for the worst case, so a single deflate call with Z_FINISH completes the
    // stream; total_out then gives the length to cut it to.
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = (Bytef *)data.data();
    zs.avail_in = (uInt)data.size();
    zs.next_out = (Bytef *)&out[0];
    zs.avail_out = (uInt)out.size();
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Builds an archive: one "size name" line per member, a line with "-", then the contents back to
// back. No offsets are stored, so the contents must follow in the order of the directory. A
// 13-byte member.img and a 100000-byte after give "13 member.img", "100000 after", "-" and then
// 100013 bytes.
std::string archive_of(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string directory, data;
    for (auto &m : members) {
        directory += std::to_string(m.second.size()) + " " + m.first + "\n";
        data += m.second;
    }
    return directory + "-\n" + data;
}

// Reads the data name with the reader its first bytes call for; 1 when a
// picture came out.
int read_picture(const char *name)
{
    unsigned char *pixels = nullptr;
    int w = 0, h = 0, channels = 0, ok = 0;
    file_stream *s = file_open(name, "rb");
    if (!s)
        return 0;
    // Zeroed first, so a file of fewer than two bytes matches neither test below and goes to
    // image_read_stream.
    unsigned char head[2] = {};
    file_read(s, head, 2);
    // Closed and opened again below, because each reader expects to start at the first byte of the
    // file.
    file_close(s);
    if (head[0] == 0x89) {
        ok = image_read_png(name, &pixels, &w, &h, &channels, nullptr);
    } else if (head[0] == 'P' && head[1] == '5') {
        s = file_open(name, "rb");
        ok = image_read_pgm(s, &pixels, &w, &h);
        file_close(s);
    } else {
        s = file_open(name, "rb");
        ok = image_read_stream(s, &pixels, &w, &h);
        file_close(s);
    }
    free(pixels);
    return ok;
}

// Runs the reader in a child whose address space may grow by only 48 MiB:
// a reader that allocates for a header its file cannot fill runs out of
// memory there (the fatal exit, status 1). The child's status: 0 refused,
// 2 read.
int read_picture_in_small_memory(const char *name)
{
    pid_t pid = fork();
    if (pid == 0) {
        // The first number in statm is the size of the address space in pages. It is measured in
        // the child, since the limit must lie above what the process already has mapped.
        long pages = 0;
        if (FILE *f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            fclose(f);
        }
        // Status 9 keeps a failed measurement apart from a refusal, so it cannot pass for the
        // expected 0.
        if (pages <= 0)
            _exit(9);
        // The fatal exit must not run the parent's clean-up (which removes
        // the test's folders).
        vren_fatal_hook = [](const char *) { _exit(1); };
        // RLIMIT_AS caps the total, not the growth, hence the current size plus 48 MiB. It is set
        // after the fork and so leaves the test process itself unlimited.
        rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (48u << 20);
        struct rlimit r = {limit, limit};
        setrlimit(RLIMIT_AS, &r);
        // _exit skips the exit handlers and destructors copied from the parent, as the hook above
        // does on the fatal path.
        _exit(read_picture(name) ? 2 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 100 plus the signal number, for example 111 for signal 11,
    // which cannot be mistaken for the statuses 0, 1, 2 and 9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class ImageSizes : public test_data_fixture {};

// A PNG of 1 x 1 RGB whose header claims w x h: its image data is far too
// short.
std::string png_header_only(int w, int h)
{
    std::string dir = test_temp_dir();
    std::vector<uint8_t> one(3, 0);
    write_png(dir + "/small.png", 1, 1, PNG_COLOR_TYPE_RGB, 8, one);
    std::string bytes = test_read_file(dir + "/small.png");
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            bytes[at + i] = (char)(v >> (24 - 8 * i));
    };
    // The image data stays that of a single pixel, and the recomputed CRC keeps the header
    // acceptable, so the claimed size is the one thing wrong with the file.
    put32(16, (uint32_t)w);
    put32(20, (uint32_t)h);
    put32(29, (uint32_t)crc32(0, (const Bytef *)bytes.data() + 12, 17));
    return bytes;
}

} // namespace

// Each header is tried from three kinds of stream, first in this process and then in a child with
// little memory. The smallest request, the PGM, is 8000 x 8000 = 64000000 bytes, above the
// 50331648 bytes the child may add, so allocating before checking the file's length shows as
// status 1.
TEST_F(ImageSizes, HeadersLargerThanTheirFileAreRefusedBeforeAllocating)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory needs an unlimited address space";
#else
    // Each header fits the readers' size limits but asks for 60 MB or more.
    struct {
        const char *what;
        std::string bytes;
    } headers[] = {
        {"predictive RGBA", "T7 6207 6209\n"},
        {"predictive RGB", "T6 8000 8000\n"},
        {"binary PPM", "P6 6000 6000 255\n"},
        {"binary PGM", "P5 8000 8000 255\n"},
        {"colour PNG", png_header_only(8000, 8000)},
    };
    for (auto &c : headers) {
        SCOPED_TRACE(c.what);
        // A loose file, the same gzipped, and a member of an archive that
        // holds plenty of bytes after it.
        ASSERT_TRUE(test_write_file(game + "loose.img", c.bytes));
        // Stored with .gz but opened as @zipped.img: the suffix is not part of the data name.
        ASSERT_TRUE(test_write_file(game + "zipped.img.gz", gzip_bytes(c.bytes)));
        ASSERT_TRUE(test_write_file(game + "pack.saf",
                                    archive_of({{"member.img", c.bytes}, {"after", std::string(100000, 'x')}})));
        // Must come after the files are written, so that the names are looked up among this
        // round's files; pack.saf is rewritten for each header.
        path_reset();
        const char *names[] = {"@loose.img", "@zipped.img", "@member.img"};
        for (const char *name : names) {
            // read_picture also returns 0 for a name that does not open. Opening it here first
            // makes sure that the 0 below is a refusal of the picture.
            file_stream *s = file_open(name, "rb");
            ASSERT_NE(s, nullptr) << name;
            file_close(s);
            EXPECT_EQ(read_picture(name), 0) << name;
            EXPECT_EQ(read_picture_in_small_memory(name), 0) << name;
        }
    }
#endif
}

TEST_F(ImageSizes, PicturesThatFillTheirHeaderStillLoad)
{
    // Exactly the bytes the header asks for, in each kind of stream; a
    // gzipped picture of one colour compresses far below its size.
    std::string t7 = "T7 2 2\n" + std::string(16, '\3');
    // One byte short of 2 x 2 x 4 = 16. Inside the archive the member after it supplies further
    // bytes, so this picture is refused only if the reader stops at the member's end.
    std::string t7_short = "T7 2 2\n" + std::string(15, '\3');
    // The 49152 zero bytes shrink to a small file, so a check that compared the header with the
    // compressed size would wrongly refuse it.
    std::string flat = "T6 128 128\n" + std::string(128 * 128 * 3, '\0');
    ASSERT_TRUE(test_write_file(game + "exact.t7", t7));
    ASSERT_TRUE(test_write_file(game + "short.t7", t7_short));
    ASSERT_TRUE(test_write_file(game + "flat.t6.gz", gzip_bytes(flat)));
    ASSERT_TRUE(test_write_file(game + "pack.saf", archive_of({{"member.t7", t7},
                                                               {"member_short.t7", t7_short},
                                                               {"after", std::string(64, '\3')}})));
    path_reset();
    struct {
        const char *name;
        int ok;
    } cases[] = {{"@exact.t7", 1}, {"@short.t7", 0}, {"@flat.t6", 1}, {"@member.t7", 1}, {"@member_short.t7", 0}};
    for (auto &c : cases)
        EXPECT_EQ(read_picture(c.name), c.ok) << c.name;
    std::string memory = t7;
    file_stream *s = file_open_memory(memory.data(), memory.size(), 0);
    ASSERT_NE(s, nullptr);
    // Nothing has been read yet, so the count is the whole 23 bytes: 7 of header and 16 of pixels.
    EXPECT_EQ(file_bytes_left(s), (long long)memory.size());
    file_close(s);
}

TEST_F(ImageSizes, SidesAreLimitedToTheLargestTerrain)
{
    // 8193 = 2^13 + 1, the side of the largest terrain's shading.
    struct {
        int w, h, ok;
    } cases[] = {{8193, 1, 1}, {1, 8193, 1}, {8194, 1, 0}, {1, 8194, 0}};
    for (auto &c : cases) {
        // The samples are complete in all four cases, so 8194 can fail only because of the side
        // limit. The cast makes the product a size_t before it is multiplied out.
        std::string bytes = "P6 " + std::to_string(c.w) + " " + std::to_string(c.h) + " 255\n" +
                            std::string((size_t)c.w * c.h * 3, '\7');
        file_stream *s = file_open_memory(bytes.data(), bytes.size(), 0);
        ASSERT_NE(s, nullptr);
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(image_read_stream(s, &pixels, &w, &h), c.ok) << c.w << "x" << c.h;
        file_close(s);
        free(pixels);
    }
}

// Every picture the sample data generator wrote loads with these readers
// and has the size its header gives.
class SampleData : public test_data_fixture {};

TEST_F(SampleData, EveryPictureLoads)
{
    data_use(KV_BUILD_DIR);
    // The list ends with a null pointer and may itself be null; the loop condition covers both.
    const char *const *names = file_table_names();
    int checked = 0;
    for (int i = 0; names && names[i]; i++) {
        std::string name = std::string("@") + names[i];
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
            name.resize(name.size() - 3);
        auto ends = [&](const char *e) {
            size_t n = strlen(e);
            // The name must be longer than the ending, which also keeps the subtraction from
            // wrapping below zero.
            return name.size() > n && name.compare(name.size() - n, n, e) == 0;
        };
        if (!ends(".png") && !ends(".ppm") && !ends(".pgm"))
            continue;
        // The size the file's own header gives.
        file_stream *s = file_open(name.c_str(), "rb");
        ASSERT_NE(s, nullptr) << name;
        unsigned char head[24] = {};
        int got = file_read(s, head, 24);
        file_close(s);
        int hw = 0, hh = 0;
        // Width and height are bytes 16 to 23, after the 8-byte signature and the length and type
        // of the first chunk, so all 24 bytes are needed.
        if (got == 24 && png_sig_cmp(head, 0, 8) == 0) {
            hw = head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19];
            hh = head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23];
        } else {
            file_stream *t = file_open(name.c_str(), "rb");
            char magic[16];
            ASSERT_EQ(file_scanf(t, "%15s %d %d", magic, &hw, &hh), 3) << name;
            file_close(t);
        }
        unsigned char *pixels = nullptr;
        int w = 0, h = 0, channels = 0, ok = 0;
        char *info = nullptr;
        if (got >= 8 && png_sig_cmp(head, 0, 8) == 0) {
            ok = image_read_png(name.c_str(), &pixels, &w, &h, &channels, &info);
            // With custom levels the reader returns only the top two thirds, so 96 rows in the
            // header become 64. A height that is not a multiple of 3 is kept whole, as with the
            // bad height above, and the expectation stays unchanged.
            if (ok && info && strstr(info, "[mip_custom]") && hh % 3 == 0)
                hh = hh * 2 / 3;
        } else if (head[0] == 'P' && (head[1] == '5' || head[1] == '2')) {
            file_stream *t = file_open(name.c_str(), "rb");
            ok = image_read_pgm(t, &pixels, &w, &h);
            file_close(t);
        } else {
            file_stream *t = file_open(name.c_str(), "rb");
            ok = image_read_stream(t, &pixels, &w, &h);
            file_close(t);
        }
        EXPECT_TRUE(ok) << name;
        EXPECT_EQ(w, hw) << name;
        EXPECT_EQ(h, hh) << name;
        free(pixels);
        free(info);
        checked++;
    }
    printf("%d pictures checked\n", checked);
    // Without this, a folder with no pictures would count as a pass although nothing had been
    // read.
    if (checked == 0)
        GTEST_SKIP() << "the sample data holds no pictures yet";
}
