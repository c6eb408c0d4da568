// terrain_test.cpp: loading, saving, querying and deforming the terrain.
//
// Sections: helpers and the fixture; loading; saving; queries; deformation;
// the generated sample track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include <png.h>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/present.h"
#include "assets/ripemd160.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/terrain.h"

// ---------------------------------------------------------------------------
// Helpers and the fixture

namespace {

// The newest message line.
std::string last_message(int back = 0)
{
    // The second modulo is needed because C++ keeps the sign in a remainder. With msg_ring_next at
    // 0 and back at 0 the first step gives -1, and adding MSG_RING_LINES before the second modulo
    // turns that into the last slot of the ring.
    int i = ((msg_ring_next - 1 - back) % MSG_RING_LINES + MSG_RING_LINES) % MSG_RING_LINES;
    return msg_ring[i];
}

// mark is an earlier value of msg_ring_next. The difference is taken modulo the ring size, so it
// stays right across one wrap, but exactly MSG_RING_LINES new lines count as 0. Tests therefore
// take the mark just before the call they examine.
int messages_since(int mark)
{
    return (msg_ring_next - mark + MSG_RING_LINES) % MSG_RING_LINES;
}

// Walks from the newest line back to the mark and wants the whole line equal to text, not just a
// part of it. The mark keeps a same-worded line from an earlier load in the same test from
// counting.
int has_message_since(int mark, const std::string &text)
{
    for (int k = 0; k < messages_since(mark); k++)
        if (last_message(k) == text)
            return 1;
    return 0;
}

// Builds the sample bytes as terrain.hf stores them after its colon: low byte first, whatever the
// byte order of the machine. 0x1234 becomes 0x34, 0x12.
std::string little_endian_samples(const std::vector<unsigned short> &samples)
{
    std::string bytes;
    for (unsigned short v : samples) {
        bytes.push_back((char)(v & 0xff));
        bytes.push_back((char)(v >> 8));
    }
    return bytes;
}

// Makes a binary image whose bytes run fill to fill + 6 and repeat every 7. Since 7 is not a
// multiple of 3, a reader that is off by a byte or a pixel gives different values. "P6" gets three
// bytes a pixel, another magic such as "P5" gets one. Tests find the header's length by
// subtracting the pixel bytes from the size.
std::string ppm(int width, int height, unsigned char fill, const char *magic = "P6")
{
    std::string s = std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    int channels = magic[1] == '6' ? 3 : 1;
    for (int i = 0; i < width * height * channels; i++)
        s.push_back((char)(fill + i % 7));
    return s;
}

// Writes a 16-bit grey PNG with libpng directly (another tool than ours).
void write_png16(const std::string &path, int width, int height, const std::vector<unsigned short> &samples)
{
    FILE *f = fopen(path.c_str(), "wb");
    // A fatal assertion leaves just this helper, not the test that called it; the test then goes
    // on without the picture and fails at its own checks.
    ASSERT_TRUE(f);
    // No error handlers and no setjmp are set, so an error inside libpng ends the test program
    // instead of coming back here.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One row of single-channel 16-bit samples, two bytes each, filled again for each line.
    std::vector<unsigned char> row(width * 2);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            unsigned short v = samples[y * width + x];
            row[2 * x] = (unsigned char)(v >> 8); // PNG samples are big-endian
            row[2 * x + 1] = (unsigned char)(v & 0xff);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// An 8-bit grey PNG.
void write_png8(const std::string &path, int width, int height, const std::vector<unsigned char> &samples)
{
    // Same steps as write_png16, but the samples are single bytes and need no reordering, so each
    // row is handed to libpng straight from the vector.
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        png_write_row(png, samples.data() + (size_t)y * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// Reads a 16-bit grey PNG with libpng directly.
std::vector<unsigned short> read_png16(const std::string &path, int *width, int *height)
{
    // The result stays empty, and width and height stay untouched, when the file cannot be opened.
    // Callers set both to 0 beforehand so that their size checks then fail.
    std::vector<unsigned short> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    EXPECT_EQ(png_get_bit_depth(png, info), 16);
    // Holds one 16-bit channel per pixel, so the picture must be grey without alpha.
    std::vector<unsigned char> row(*width * 2);
    for (int y = 0; y < *height; y++) {
        png_read_row(png, row.data(), nullptr);
        // Rebuilds each sample from its big-endian bytes and appends it, giving row order: sample
        // (x, y) ends up at y * width + x.
        for (int x = 0; x < *width; x++)
            out.push_back((unsigned short)(row[2 * x] << 8 | row[2 * x + 1]));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return out;
}

// A level L track has 2^(L+1) + 1 samples along a side and 2^L tile cells, so a cell spans two
// sample spacings. For L = 6 that is 129 samples and 64 cells; for the 7 used further down, 257
// and 128.
const int level6_side = 129; // L = 6
const int level6_cells = 64;

// A track folder with level 6 ground and the given files.
struct track_folder {
    // Can be replaced before the first write; the FIFO test does so to put the track inside the
    // game folder.
    std::string dir = test_temp_dir();
    // Also replaces a file that minimal() wrote, which is how tests spoil or vary one file of an
    // otherwise loadable track. The assertion ends this method alone, not the test.
    void write(const std::string &name, const std::string &bytes) { ASSERT_TRUE(test_write_file(dir + "/" + name, bytes)); }
    std::string read(const std::string &name) { return test_read_file(dir + "/" + name); }

    // Header with inline samples, shading, tilemap and a one-tile tileinfo.
    void minimal(float min = -5, float max = 25, unsigned short sample = 1000)
    {
        // One constant sample everywhere gives level ground. With the default range of -5 to 25,
        // sample 1000 lies at -5 + 1000 * 30 / 65535, about -4.54.
        std::vector<unsigned short> samples(level6_side * level6_side, sample);
        char header[64];
        // The colon announces inline samples, and they must begin with the very next byte. Tests
        // that want terrain.png to be used, or no samples at all, rewrite this file without the
        // colon.
        snprintf(header, sizeof header, "6 2 %g %g\n:", min, max);
        write("terrain.hf", header + little_endian_samples(samples));
        write("shadingx2.ppm", ppm(level6_side, level6_side, 10));
        write("tilemap", std::string(level6_cells * level6_cells, '\0'));
        // The single tile is index 0, which matches the zero bytes of the tilemap above.
        write("tileinfo", "texture @dirt.png\nfriction 0.9 10\naddtile\n");
    }
};

// Data names look only into empty folders of the test's own.
class TerrainTest : public test_data_fixture {
protected:
    // The record is one global shared with the other tests of this program, so whatever a test
    // loads or sets in it has to be undone in TearDown.
    terrain *t = &track_terrain_data;
    void TearDown() override
    {
        // Frees even after a failed assertion, since TearDown runs in that case too; without it
        // the next test would start with this test's ground.
        terrain_free(t);
        test_data_fixture::TearDown();
    }
};

// ---------------------------------------------------------------------------
// Loading

TEST_F(TerrainTest, InlineSamplesFollowTheColonAndWinOverPng)
{
    track_folder track;
    const int side = 257; // L = 7
    std::vector<unsigned short> samples(side * side);
    // The products wrap at 65536, so neighbouring samples differ and the values jump: sample 1771
    // is 65527 and sample 1772 is 28. A swapped byte order or a shifted start would show in the
    // heights.
    for (int i = 0; i < side * side; i++)
        samples[i] = (unsigned short)(i * 37);
    track.write("terrain.hf", "7 3 -5 25\n:" + little_endian_samples(samples));
    // Full-scale samples throughout: had the PNG been used, each height would be 25 and the
    // comparison below would fail.
    write_png16(track.dir + "/terrain.png", side, side, std::vector<unsigned short>(side * side, 65535));
    track.write("shadingx2.ppm", ppm(side, side, 0));
    track.write("tilemap", std::string(128 * 128, '\0'));
    track.write("tileinfo", "addtile\n");

    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    EXPECT_EQ(t->level, 7);
    EXPECT_EQ(t->side, side);
    // The lengths follow from the spacing of 3: a tile covers two spacings, 6, and the extent
    // covers the 256 gaps between 257 samples, 768.
    EXPECT_FLOAT_EQ(t->spacing, 3.0f);
    EXPECT_FLOAT_EQ(t->tile_size, 6.0f);
    EXPECT_FLOAT_EQ(t->extent, 768.0f);
    EXPECT_FLOAT_EQ(t->min_height, -5.0f);
    EXPECT_FLOAT_EQ(t->max_height, 25.0f);
    EXPECT_EQ(t->change_counter, 1);
    // Samples 0 to 65535 map linearly onto min to max. Sample 300 is 300 * 37 = 11100, which gives
    // -5 + 11100 * 30 / 65535, about 0.08.
    for (int i : {0, 1, 300, side * side - 1}) {
        float expected = -5.0f + (float)samples[i] * 30.0f * (1.0f / 65535.0f);
        EXPECT_FLOAT_EQ(t->heights[i], expected) << i;
    }

    // The digest covers the raw little-endian sample bytes as they stand in the file, not the
    // scaled floats, so it does not depend on the height range in the header.
    ripemd160_state digest;
    ripemd160_init(&digest);
    std::string bytes = little_endian_samples(samples);
    ripemd160_update(&digest, bytes.data(), bytes.size());
    ripemd160_final(&digest);
    EXPECT_EQ(memcmp(digest.digest, t->height_digest, 20), 0);
}

TEST_F(TerrainTest, PngSamplesAreScaledAndASmallerImageRepeatsItsLastRowAndColumn)
{
    track_folder track;
    track.minimal();
    // Without a colon after the numbers the loader turns to terrain.png. The range 10 to 20
    // replaces the one minimal() wrote.
    track.write("terrain.hf", "6 2 10 20\n");
    // Smaller than the 129 x 129 ground on both axes. The largest sample is 99 * 600 + 49 * 7 =
    // 59743, so nothing wraps.
    const int w = 100, h = 50;
    std::vector<unsigned short> samples(w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            samples[y * w + x] = (unsigned short)(x * 600 + y * 7);
    write_png16(track.dir + "/terrain.png", w, h, samples);

    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // Clamps the ground position to the image. Point (128, 20) uses image sample (99, 20), which
    // is 59540, and so expects 10 + 59540 * 10 / 65535, about 19.09.
    auto expected = [&](int x, int y) {
        return 10.0f + (float)samples[std::min(y, h - 1) * w + std::min(x, w - 1)] * 10.0f * (1.0f / 65535.0f);
    };
    // Covers the inside of the image, its last sample, points to the right of it, points below it,
    // and the corner beyond both edges.
    const int points[][2] = {{0, 0}, {5, 3}, {99, 49}, {100, 10}, {128, 20}, {40, 50}, {40, 128}, {128, 128}};
    for (const auto &p : points)
        EXPECT_FLOAT_EQ(t->heights[p[0] + p[1] * level6_side], expected(p[0], p[1])) << p[0] << "," << p[1];
}

TEST_F(TerrainTest, EightBitPngSamplesAreWidened)
{
    track_folder track;
    track.minimal();
    // The range 0 to 65535 makes a height equal its 16-bit sample. The character after the numbers
    // is not a colon, so the samples come from the PNG.
    track.write("terrain.hf", "6 2 0 65535 x");
    std::vector<unsigned char> samples(level6_side * level6_side);
    // Wraps at 256, so index 85 gives 255 and index 5000 gives 152.
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (unsigned char)(i * 3);
    write_png8(track.dir + "/terrain.png", level6_side, level6_side, samples);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // Widening repeats the byte in both halves, which is a multiplication by 257: 255 becomes
    // 65535 and 152 becomes 39064. A plain shift by 8 would leave full white at 65280.
    for (int i : {0, 1, 85, 5000})
        EXPECT_FLOAT_EQ(t->heights[i], (float)(samples[i] * 257)) << i;
}

TEST_F(TerrainTest, UnreadablePngGivesFlatGround)
{
    track_folder track;
    track.minimal();
    track.write("terrain.hf", "6 2 3 9\n");
    std::string png = "\x89PNG\r\n\x1a\n";
    static const char ihdr[] = "\0\0\0\rIHDR\0\0\0\x05\0\0\0\x05\x10\0\0\0\0"; // cut short
    // The length is passed explicitly because the chunk begins with zero bytes; building a string
    // from the bare pointer would give an empty one.
    png += std::string(ihdr, sizeof ihdr - 1);
    track.write("terrain.png", png);
    // A PNG that cannot be decoded does not fail the load: the samples count as zero, so the
    // ground lies at the header's minimum of 3.
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    EXPECT_FLOAT_EQ(t->heights[1234], 3.0f);
}

TEST_F(TerrainTest, TextAndPredictiveShadingFilesLoad)
{
    track_folder track;
    track.minimal();
    // Text PPM with a comment and a maximum of 100: samples scale by 255/100.
    std::string p3 = "P3\n# shading\n129 129\n100\n";
    for (int i = 0; i < level6_side * level6_side; i++)
        p3 += "10 20 100\n";
    track.write("shadingx2.ppm", p3);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // Scaling drops the fraction: 10 * 255 / 100 is 25.5 and is stored as 25. 20 gives 51 and the
    // maximum of 100 gives 255.
    EXPECT_EQ(t->shading[0], 25);
    EXPECT_EQ(t->shading[1], 51);
    EXPECT_EQ(t->shading[2], 255);
    terrain_free(t);

    // Predictive: the first pixel's differences, then zeros, repeat it everywhere.
    std::string t6 = "T6\n129 129\n";
    // In this format the bytes are differences from already decoded neighbours, so one non-zero
    // pixel followed by zeros should spread over the whole image. Checking the very last pixel
    // shows that the prediction carries along rows and from row to row.
    std::string body((size_t)level6_side * level6_side * 3, '\0');
    body[0] = 10;
    body[1] = 20;
    body[2] = 30;
    track.write("shadingx2.ppm", t6 + body);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    int last = (level6_side * level6_side - 1) * 3;
    EXPECT_EQ(t->shading[last], 10);
    EXPECT_EQ(t->shading[last + 1], 20);
    EXPECT_EQ(t->shading[last + 2], 30);
    terrain_free(t);

    // One byte short of the full pixel data: a truncated picture has to fail the load, not be
    // padded.
    track.write("shadingx2.ppm", t6 + body.substr(0, body.size() - 1));
    EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0);
    EXPECT_EQ(last_message(), "Error reading shading");
}

TEST_F(TerrainTest, MissingPngGivesFlatGroundAtTheMinimum)
{
    track_folder track;
    track.minimal();
    track.write("terrain.hf", "6 2 7.5 20\n");
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // Steps of 97 share no factor with the row length of 129, so the probes move through different
    // columns as well as rows.
    for (int i = 0; i < level6_side * level6_side; i += 97)
        EXPECT_FLOAT_EQ(t->heights[i], 7.5f);
}

TEST_F(TerrainTest, BadHeaderParametersFailTheLoad)
{
    // Each line breaks one rule. The texts 1e999 overflow to infinity when read as numbers, which
    // has to be caught as well as a wrong sign or level.
    const char *headers[] = {
        "6 2 0\n",            // three values
        "5 2 0 1\n:",         // below the ground code's smallest level
        "13 2 0 1\n:",        // sizes would overflow
        "-1 2 0 1\n:",
        "40 2 0 1\n:",
        "6 0 0 1\n:",         // spacing not positive
        "6 -2 0 1\n:",
        "6 1e999 0 1\n:",     // spacing not finite
        "6 2 1e999 1\n:",
    };
    for (const char *header : headers) {
        track_folder track;
        track.minimal();
        track.write("terrain.hf", header);
        // The headers produce the same messages, so the mark makes sure that the line found
        // belongs to this load.
        int mark = msg_ring_next;
        EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0) << header;
        EXPECT_TRUE(has_message_since(mark, "Bad height field parameters")) << header;
        EXPECT_EQ(last_message(), "Error reading heights");
        // A failed load leaves no half-filled record behind; a null heights pointer is how the
        // rest of the tests recognise an empty one.
        EXPECT_EQ(t->heights, nullptr);
    }
}

TEST_F(TerrainTest, HeaderNumbersBeyondTheBoundsFailTheLoadNamingTheFile)
{
    // Finite numbers that would give heights that are not numbers (their
    // range overflows), an extent beyond every coordinate, or thousands of
    // cells under one tyre.
    struct {
        // These values all parse as finite numbers, so they get past the checks of the test above
        // and need explicit bounds.
        const char *header;
        // Just the beginning of the expected line. Numbers appear with six significant digits, so
        // 1000001 reads as 1e+06 and looks the same as the bound it exceeds.
        const char *message;
    } cases[] = {
        {"6 2 -3e38 3e38\n:", "terrain.hf: heights -3e+38 to 3e+38 outside -1e+06 to 1e+06 ft"},
        {"6 2 0 1000001\n:", "terrain.hf: heights 0 to 1e+06 outside -1e+06 to 1e+06 ft"},
        {"6 2 -2e6 0\n:", "terrain.hf: heights -2e+06 to 0 outside -1e+06 to 1e+06 ft"},
        {"6 1e-30 0 1\n:", "terrain.hf: spacing 1e-30 outside 0.1 to 1000 ft"},
        {"6 0.001 0 1\n:", "terrain.hf: spacing 0.001 outside 0.1 to 1000 ft"},
        {"6 0.09 0 1\n:", "terrain.hf: spacing 0.09 outside 0.1 to 1000 ft"},
        {"6 1001 0 1\n:", "terrain.hf: spacing 1001 outside 0.1 to 1000 ft"},
        {"6 3e38 0 1\n:", "terrain.hf: spacing 3e+38 outside 0.1 to 1000 ft"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        track_folder track;
        track.minimal();
        track.write("terrain.hf", c.header);
        EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0);
        // rfind with position 0 tests for a prefix. The line is third from the end because the
        // general message and the final error follow it.
        EXPECT_EQ(last_message(2).rfind(c.message, 0), 0u) << last_message(2);
        // The line also carries the track's folder. At most its first 40 characters are looked
        // for, so a long temporary path that is cut off at the end of a message still matches.
        EXPECT_NE(last_message(2).find(track.dir.substr(0, 40)), std::string::npos) << last_message(2);
        EXPECT_EQ(last_message(1), "Bad height field parameters");
        EXPECT_EQ(last_message(), "Error reading heights");
        EXPECT_EQ(t->heights, nullptr);
    }
}

TEST_F(TerrainTest, HeaderNumbersAtTheBoundsLoad)
{
    // The bounds themselves are accepted: spacings 0.1 and 1000 and heights of plus and minus a
    // million. The second header has an empty range and the third a maximum below its minimum, and
    // both still load.
    const char *headers[] = {"6 0.1 -1e6 1e6\n", "6 1000 -1e6 -1e6\n", "6 0.1 1e6 -1e6\n"};
    for (const char *header : headers) {
        SCOPED_TRACE(header);
        track_folder track;
        track.minimal();
        track.write("terrain.hf", header);
        ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
        EXPECT_TRUE(std::isfinite(t->extent));
        // No colon and no terrain.png, so the ground is flat at the header's first height; the
        // loop shows that the scaling leaves nothing infinite or undefined.
        for (int i = 0; i < t->side * t->side; i++)
            ASSERT_TRUE(std::isfinite(t->heights[i])) << i;
        terrain_free(t);
    }
}

TEST_F(TerrainTest, ShortInlineSamplesFailTheLoad)
{
    track_folder track;
    track.minimal();
    // 16640 samples instead of 129 * 129 = 16641, the smallest possible shortfall.
    std::vector<unsigned short> samples(level6_side * level6_side - 1, 5);
    track.write("terrain.hf", "6 2 0 1\n:" + little_endian_samples(samples));
    EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0);
    EXPECT_EQ(last_message(), "Error reading heights");
    EXPECT_EQ(t->heights, nullptr);
}

TEST_F(TerrainTest, MissingRequiredFilesFailWithThePath)
{
    for (const char *missing : {"terrain.hf", "tilemap"}) {
        track_folder track;
        // Starts from a complete track each time, so the one removed file is the sole reason for
        // the failure.
        track.minimal();
        remove((track.dir + "/" + missing).c_str());
        EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0) << missing;
        EXPECT_EQ(last_message(), "Can't open '" + track.dir + "/" + missing + "'");
        EXPECT_EQ(t->heights, nullptr);
    }
    track_folder track;
    track.minimal();
    remove((track.dir + "/shadingx2.ppm").c_str());
    EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0);
    // With shadingx2.ppm gone the loader tries shading.ppm, which minimal() does not write, so the
    // message names the second file.
    EXPECT_EQ(last_message(), "Can't open '" + track.dir + "/shading.ppm'");
}

TEST_F(TerrainTest, ShortTilemapFailsTheLoad)
{
    track_folder track;
    track.minimal();
    // 4095 bytes where 64 * 64 = 4096 cells need one each.
    track.write("tilemap", std::string(level6_cells * level6_cells - 1, '\0'));
    EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0);
    EXPECT_EQ(t->heights, nullptr);
}

TEST_F(TerrainTest, TilemapBytesAreClampedToTheLastTile)
{
    track_folder track;
    track.minimal();
    // Three tiles make 2 the highest valid index. Index 2 itself must survive, while 3 and 255
    // must come down to it.
    track.write("tileinfo", "addtile\naddtile\naddtile\n");
    std::string map(level6_cells * level6_cells, '\x01');
    map[5] = '\x02';
    map[6] = '\x03';
    // 0xff must be read as 255. Taken as a signed byte it would be -1, fall below the limit and
    // end up as a wrong index.
    map[7] = '\xff';
    track.write("tilemap", map);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    EXPECT_EQ(t->tile_count, 3);
    EXPECT_EQ(t->tilemap[4], 1);
    EXPECT_EQ(t->tilemap[5], 2);
    EXPECT_EQ(t->tilemap[6], 2);
    EXPECT_EQ(t->tilemap[7], 2);
}

TEST_F(TerrainTest, TrackWithoutTilesHasDefaultPhysicsUnderEveryCell)
{
    track_folder track;
    track.minimal();
    // Settings in tileinfo describe a tile that comes into being at the next addtile. With no
    // addtile the friction of 0.1 must not appear anywhere.
    track.write("tileinfo", "friction 0.1 5\n"); // never added
    track.write("tilemap", std::string(level6_cells * level6_cells, '\x7f'));
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    EXPECT_EQ(t->tile_count, 0);
    // Looks at both ends of the tables: the index the cells end up with and the last possible one.
    // Entries with no tile behind them still hold usable default numbers.
    for (int tile : {(int)t->tilemap[0], 255}) {
        EXPECT_FLOAT_EQ(t->tile_friction[tile][0], 1.0f);
        EXPECT_FLOAT_EQ(t->tile_friction_keys[tile][0], 1.0f);
        EXPECT_FLOAT_EQ(t->tile_roll_resist[tile][0][0], 5.0f);
        EXPECT_FLOAT_EQ(t->tile_roll_resist[tile][0][1], 15.0f);
        EXPECT_FLOAT_EQ(t->erode_params[tile][ERODE_UPPER], 150.0f);
    }
    // Clamping to the last tile would give -1 when there are none, so the index has to stop at 0.
    EXPECT_EQ(t->tilemap[0], 0);
}

TEST_F(TerrainTest, ShadingFilesAreStoredAtHalfLight)
{
    track_folder track;
    track.minimal();
    // Bytes of shadingx2.ppm are already at half light and are taken unchanged.
    std::string x2 = ppm(level6_side, level6_side, 100);
    track.write("shadingx2.ppm", x2);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // Both pictures of this test have the same kind and size, so their headers are equally long
    // and this offset serves for the second one too.
    size_t header = x2.size() - (size_t)level6_side * level6_side * 3;
    EXPECT_EQ(memcmp(t->shading, x2.data() + header, (size_t)level6_side * level6_side * 3), 0);
    terrain_free(t);

    // shadingx2.ppm comes first when both files exist, so it has to go before shading.ppm is read.
    remove((track.dir + "/shadingx2.ppm").c_str());
    std::string full = ppm(level6_side, level6_side, 200);
    track.write("shading.ppm", full);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // Full-light bytes are halved with the fraction dropped: 200 and 201 both become 100, and 206
    // at index 1000 becomes 103.
    for (int i : {0, 1, 2, 3, 1000})
        EXPECT_EQ(t->shading[i], (unsigned char)full[header + i] >> 1);
}

TEST_F(TerrainTest, ShadowsAreInvertedAndMissingShadowsAreClear)
{
    track_folder track;
    track.minimal();
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // No shadows.pgm exists yet. Zero means no shadow in the record, and a missing file is not an
    // error.
    EXPECT_EQ(t->shadows[0], 0);
    EXPECT_EQ(t->shadows[level6_side * level6_side - 1], 0);
    terrain_free(t);

    std::string pgm = ppm(level6_side, level6_side, 40, "P5");
    track.write("shadows.pgm", pgm);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    size_t header = pgm.size() - (size_t)level6_side * level6_side;
    // The picture stores light and the record stores darkness: the first byte, 40, becomes 215,
    // and byte 9, which is 42, becomes 213.
    EXPECT_EQ(t->shadows[0], 255 - (unsigned char)pgm[header]);
    EXPECT_EQ(t->shadows[9], 255 - (unsigned char)pgm[header + 9]);
}

TEST_F(TerrainTest, WrongImageSizesFailTheLoad)
{
    track_folder track;
    track.minimal();
    // One column too few. The message gives width before height.
    track.write("shadingx2.ppm", ppm(128, 129, 0));
    EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0);
    EXPECT_EQ(last_message(), "Bad shading dimensions (128x129)");
    EXPECT_EQ(t->heights, nullptr);

    // The magic is right but no size follows, so this counts as a read error and not as a wrong
    // size.
    track.write("shadingx2.ppm", "P6 nonsense");
    EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0);
    EXPECT_EQ(last_message(), "Error reading shading");

    // Puts back a good shading file, so that the next failures can come from the shadows alone.
    track.write("shadingx2.ppm", ppm(level6_side, level6_side, 0));
    track.write("shadows.pgm", ppm(level6_side, 3, 0, "P5"));
    int mark = msg_ring_next;
    EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0);
    EXPECT_EQ(t->heights, nullptr);
    EXPECT_FALSE(has_message_since(mark, "Error reading shadows")); // only logged

    // A picture that ends inside its header does show the message, unlike the wrong size just
    // before.
    track.write("shadows.pgm", "P5\n");
    EXPECT_EQ(terrain_load(t, track.dir.c_str(), 1), 0);
    EXPECT_EQ(last_message(), "Error reading shadows");
}

TEST_F(TerrainTest, TexturelistGivesDefaultsToNameOnlyLinesAndStopsAt256)
{
    track_folder track;
    track.minimal();
    // With tileinfo out of the way the loader takes its tiles from the older-style list, one tile
    // a line.
    remove((track.dir + "/tileinfo").c_str());
    // Covers a line with friction and two roll resistances before the name, an empty line that
    // must not become a tile, and a bare name after leading spaces.
    std::string list = "0.5 2 3 textures/mud.png\n\n   grass.png\n";
    // Starts at 2 because two tiles come before it, so the number in a name equals the tile's
    // index. The list holds 260 names; 256 fit, since a tilemap cell is one byte.
    for (int i = 2; i < 260; i++)
        list += "tile" + std::to_string(i) + ".png\n";
    track.write("texturelist", list);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    EXPECT_EQ(t->tile_count, 256);

    EXPECT_STREQ(t->tile_texture_name[0], "@textures/mud.png");
    // The single friction of the line fills the whole table, so its last entry, 7, holds it as
    // well; the resistances are checked the same way at entry 3.
    EXPECT_FLOAT_EQ(t->tile_friction[0][7], 0.5f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][3][0], 2.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][3][1], 3.0f);

    EXPECT_STREQ(t->tile_texture_name[1], "@grass.png");
    for (int k = 0; k < 8; k++) {
        EXPECT_FLOAT_EQ(t->tile_friction[1][k], 1.0f);
        // Just the first key is set. The zeros after it stand for unused entries, as after the
        // last key of the sample track's tiles.
        EXPECT_FLOAT_EQ(t->tile_friction_keys[1][k], k == 0 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(t->tile_roll_resist[1][k][0], 5.0f);
        EXPECT_FLOAT_EQ(t->tile_roll_resist[1][k][1], 15.0f);
    }
    EXPECT_EQ(t->tile_roost[1][0].mode, 1);
    EXPECT_FLOAT_EQ(t->tile_roost[1][0].count, 10.0f);
    EXPECT_EQ(t->tile_roost[1][0].fade_a, -2);
    EXPECT_EQ(t->tile_roost[1][1].mode, 0);
    EXPECT_FLOAT_EQ(t->erode_params[1][ERODE_MAX_SLOPE], 0.25f);
    EXPECT_STREQ(t->tile_texture_name[255], "@tile255.png");
    // A tile without a transition of its own refers to itself: its index sits in the byte at bit
    // 16 and in the byte at bit 8. For tile 1 that is 65536 + 256 = 65792.
    EXPECT_EQ(t->tile_transition[1], (1 << 16) | (1 << 8));
}

TEST_F(TerrainTest, TexturelistNumbersBeyondTheBoundsGiveTheDefaults)
{
    track_folder track;
    track.minimal();
    remove((track.dir + "/tileinfo").c_str());
    // The first line has three numbers out of bounds, the second has a good friction with bad
    // resistances, the third a negative friction with good resistances. The last line sits exactly
    // on the upper bounds.
    track.write("texturelist", "1e30 1e30 1e30 mud.png\n0.8 1e10 1e10 sand.png\n-1 2 3 ice.png\n"
                               "100 1000 1000 glue.png\n");
    int mark = msg_ring_next;
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    ASSERT_EQ(t->tile_count, 4);
    const char *names[] = {"mud.png", "sand.png", "ice.png"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(t->tile_texture_name[i], std::string("@") + names[i]);
        EXPECT_TRUE(has_message_since(
            mark, std::string("texturelist warning: bad friction or roll resistance for '") + names[i] + "'"));
        // One bad number discards the three together: sand's valid 0.8 is replaced by 1, and ice's
        // valid 2 and 3 by 5 and 15. The tile and its name are kept, so later indices do not
        // shift.
        EXPECT_FLOAT_EQ(t->tile_friction[i][0], 1.0f);
        EXPECT_FLOAT_EQ(t->tile_roll_resist[i][0][0], 5.0f);
        EXPECT_FLOAT_EQ(t->tile_roll_resist[i][0][1], 15.0f);
    }
    // At the bounds the numbers are taken.
    EXPECT_FLOAT_EQ(t->tile_friction[3][0], 100.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[3][0][1], 1000.0f);
}

TEST_F(TerrainTest, DecalsAreReadUntilARecordDoesNotMatch)
{
    track_folder track;
    track.minimal();
    // The content is not an image; for the load it is enough that the name can be opened.
    ASSERT_TRUE(test_write_file(game + "mark.png", "picture"));
    std::string mark = "@mark.png";
    // The records differ in their spacing, with and without blanks inside the brackets and after
    // them, and are accepted alike. The good record after the '(' is there to show that reading
    // does not resume.
    track.write("decals", "[ 10 20 ] 0.5 3 4 " + mark + "\n[1 2] 0 1 1 @missing.png\n[5 6]0 7 8 " + mark +
                              "\n( 1 2 ) 0 1 1 " + mark + "\n[ 3 3 ] 0 1 1 " + mark + "\n");
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    ASSERT_EQ(t->decals.count, 2); // the missing image is dropped, the '(' ends the list
    // decals is a generic array with a count and an untyped pointer, so the elements have to be
    // cast. Element 1 is the third record of the file, because the one with the missing image left
    // no gap.
    const decal *d = (const decal *)t->decals.data;
    EXPECT_FLOAT_EQ(d[0].x, 10);
    EXPECT_FLOAT_EQ(d[0].z, 20);
    // The angle is not kept; the record holds its sine and cosine, worked out once at load.
    EXPECT_FLOAT_EQ(d[0].sine, sinf(0.5f));
    EXPECT_FLOAT_EQ(d[0].cosine, cosf(0.5f));
    EXPECT_FLOAT_EQ(d[1].size_b, 8);
    EXPECT_STREQ(d[1].name, mark.c_str());
}

// Decal and texturelist names are data names: one that leaves the data
// folders is refused (the decal is dropped, the tile has no texture).
TEST_F(TerrainTest, NamesThatLeaveTheDataFoldersAreRefused)
{
    track_folder track;
    track.minimal();
    // This file exists, so it can only be the name, not a missing file, that makes the load drop
    // it.
    std::string outside = root + "/outside.png";
    ASSERT_TRUE(test_write_file(outside, "picture"));
    ASSERT_TRUE(test_write_file(game + "mark.png", "picture"));
    // Tries an absolute path to an existing file, another absolute path, and a data name that
    // climbs out with "..". The fourth is a plain relative name, which is accepted and gets the
    // "@" put in front.
    track.write("decals", "[ 1 1 ] 0 1 1 " + outside + "\n[ 2 2 ] 0 1 1 /etc/shadow\n[ 3 3 ] 0 1 1 @../outside.png\n"
                          "[ 4 4 ] 0 1 1 mark.png\n");
    remove((track.dir + "/tileinfo").c_str());
    track.write("texturelist", "/etc/shadow\n../outside.png\nmark.png\n");
    int mark = msg_ring_next;
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    ASSERT_EQ(t->decals.count, 1);
    EXPECT_STREQ(((const decal *)t->decals.data)[0].name, "@mark.png");
    EXPECT_TRUE(has_message_since(mark, "Warning: refused data name '" + outside + "'"));
    EXPECT_TRUE(has_message_since(mark, "Warning: refused data name '/etc/shadow'"));
    EXPECT_TRUE(has_message_since(mark, "Warning: refused data name '@../outside.png'"));
    ASSERT_EQ(t->tile_count, 3);
    // A refused name leaves a null texture but still uses up an index, so the tilemap's bytes go
    // on meaning the same tiles: mark.png stays tile 2.
    EXPECT_EQ(t->tile_texture_name[0], nullptr);
    EXPECT_EQ(t->tile_texture_name[1], nullptr);
    EXPECT_STREQ(t->tile_texture_name[2], "@mark.png");
    // Texturelist names receive their "@" before they are checked, so the warning shows the path
    // with it, while the decal's warning above shows it without.
    EXPECT_TRUE(has_message_since(mark, "Warning: refused data name '@/etc/shadow'"));
}

// A FIFO in the track folder is not a data file: the load goes on without
// it instead of waiting for a writer (the FIFO's watcher would release a
// reader that waits, and count it).
TEST_F(TerrainTest, FifosInTheTrackFolderAreNotWaitedOn)
{
    // Names that minimal() does not write, so the path is free for the FIFO, and that a track may
    // lack, so the load is expected to succeed.
    const char *optional[] = {"decals", "shadows.pgm", "terrain.png"};
    for (const char *name : optional) {
        SCOPED_TRACE(name);
        track_folder track;
        // Moves the track into the game folder, which lets it be loaded by a data name below
        // instead of a plain path.
        track.dir = game + "tracks/fifo_" + std::string(name);
        track.minimal();
        // Made after the regular files and destroyed at the end of each round, which also ends its
        // watcher.
        test_fifo fifo(track.dir + "/" + name);
        ASSERT_TRUE(fifo.made);
        std::string data_dir = "@tracks/fifo_" + std::string(name);
        EXPECT_EQ(terrain_load(t, data_dir.c_str(), 1), 1);
        EXPECT_EQ(t->decals.data, nullptr);
        terrain_free(t);
        // The return value alone would not show a blocking open, because the watcher lets a
        // waiting reader go and the load could then still succeed. The count tells the two apart.
        EXPECT_EQ(fifo.released(), 0);
    }
}

// The decal bins and the ground's part of the load and free are tested
// with the ground (ground_test.cpp).
TEST_F(TerrainTest, TrackWithoutDecalsHasNoBins)
{
    track_folder track;
    track.minimal();
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    EXPECT_EQ(t->decals.data, nullptr);
    // Saving an empty decal list creates no file, so the track goes on loading without one.
    ASSERT_EQ(terrain_save(t), 1);
    EXPECT_FALSE(test_exists(track.dir + "/decals"));
}

TEST_F(TerrainTest, LoadAndFreeResetTheRecord)
{
    track_folder track;
    track.minimal();
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 2), 1);
    EXPECT_EQ(t->modified, 0);
    EXPECT_EQ(t->locked, 0);
    // Set by hand to values a fresh load does not have, so the checks below prove that
    // terrain_free clears them.
    t->locked = 1;
    t->modified = 1;
    terrain_free(t);
    EXPECT_EQ(t->heights, nullptr);
    EXPECT_EQ(t->locked, 0);
    EXPECT_EQ(t->modified, 0);
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(TerrainTest, SaveWritesEveryFileAndLoadsBackTheSameGround)
{
    track_folder track;
    // Sample 0 puts the ground at 0, so after the deformations the heights are those of the two
    // bumps alone.
    track.minimal(0, 100, 0);
    ASSERT_TRUE(test_write_file(game + "mark.png", "picture"));
    track.write("decals", "[ 10.5 20 ] 0.25 3 4 @mark.png\n");
    std::string map;
    for (int i = 0; i < level6_cells * level6_cells; i++)
        map.push_back((char)(i % 3 == 0));
    track.write("tilemap", map);
    track.write("tileinfo", "addtile\naddtile\n");
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // With a spacing of 2 both centres fall exactly on samples, (30, 35) and (75, 15). They take
    // the full amounts, so the ground now runs from -3 to 12.
    terrain_deform(t, 60, 70, 20, 12);
    terrain_deform(t, 150, 30, 9, -3);
    // Copies, because the record's own arrays go away with terrain_free further down.
    std::vector<float> heights(t->heights, t->heights + level6_side * level6_side);
    std::vector<unsigned char> shading(t->shading, t->shading + level6_side * level6_side * 3);
    float min = *std::min_element(heights.begin(), heights.end());
    float max = *std::max_element(heights.begin(), heights.end());
    ASSERT_EQ(terrain_save(t), 1);
    // Saving narrows the header range from the loaded 0 to 100 to the real lowest and highest
    // height, which uses the full 16 bits of the PNG.
    EXPECT_FLOAT_EQ(t->min_height, min);
    EXPECT_FLOAT_EQ(t->max_height, max);

    std::string hf = track.read("terrain.hf");
    char expected[128];
    // No colon follows: a saved track keeps its heights in terrain.png instead of inline.
    snprintf(expected, sizeof expected, "%d %f %f %f\n", 6, 2.0, (double)min, (double)max);
    EXPECT_EQ(hf, expected);
    int w = 0, h = 0;
    std::vector<unsigned short> png = read_png16(track.dir + "/terrain.png", &w, &h);
    ASSERT_EQ(w, level6_side);
    ASSERT_EQ(h, level6_side);
    // Column 64, row 35, which neither bump reaches, so its height is 0. Scaled, that is (0 + 3) /
    // 15 * 65535, about 13107; the added 0.5 rounds to the nearest sample.
    int i = 64 + 35 * level6_side;
    EXPECT_EQ(png[i], (unsigned short)(int)((heights[i] - min) * (1.0f / (max - min)) * 65535.0f + 0.5f));
    EXPECT_EQ(track.read("tilemap"), map);
    std::string x2 = track.read("shadingx2.ppm");
    // 14 characters: 3 for the magic line, 8 for the size line and 3 for the maximum.
    EXPECT_EQ(x2.substr(0, 14), "P6\n129 129\n255");
    std::string full = track.read("shading.ppm");
    // shading.ppm is written as the doubled half-light bytes, capped at 255 because a doubled byte
    // above 127 would not fit.
    EXPECT_EQ((unsigned char)full[full.size() - 1], std::min(255, 2 * shading.back()));
    EXPECT_EQ(track.read("decals"), "[10.500000 20.000000] 0.250000 3.000000 4.000000 @mark.png\n");
    // The picture is first written under this name and then moved into place, so a finished save
    // leaves none behind.
    EXPECT_FALSE(test_exists(track.dir + "/terrain.png.new"));

    // The saved files load back as the same ground, to the PNG's resolution.
    terrain_free(t);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // One sample step of the saved range, 15 / 65535 or about 0.00023. Rounding costs half of
    // that; the rest and the small extra cover the header's six decimals and float error.
    float step = (max - min) / 65535.0f;
    for (size_t k = 0; k < heights.size(); k += 37)
        EXPECT_NEAR(t->heights[k], heights[k], step + 1e-4f) << k;
    EXPECT_EQ(t->decals.count, 1);

    // Saving what was loaded gives the same files again.
    std::string png_bytes = track.read("terrain.png");
    // A second save can match byte for byte because the lowest and highest heights are stored as
    // samples 0 and 65535 and come back as the header's own bounds.
    ASSERT_EQ(terrain_save(t), 1);
    EXPECT_EQ(track.read("terrain.png"), png_bytes);
    EXPECT_EQ(track.read("terrain.hf"), hf);
}

TEST_F(TerrainTest, FlatTerrainSavesZerosAndLoadsBackFlat)
{
    track_folder track;
    // Minimum and maximum are both 4, so sample 300 adds nothing. Saving has to avoid dividing by
    // a range of zero, and writes zero samples instead.
    track.minimal(4, 4, 300);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    ASSERT_EQ(terrain_save(t), 1);
    int w = 0, h = 0;
    std::vector<unsigned short> png = read_png16(track.dir + "/terrain.png", &w, &h);
    ASSERT_EQ(png.size(), (size_t)level6_side * level6_side);
    EXPECT_EQ(*std::max_element(png.begin(), png.end()), 0);
    terrain_free(t);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    EXPECT_FLOAT_EQ(t->heights[77], 4.0f);
}

TEST_F(TerrainTest, FailedSaveKeepsTheOldHeightFilesTogether)
{
    track_folder track;
    track.minimal(0, 10, 100);
    ASSERT_EQ(terrain_load(t, track.dir.c_str(), 1), 1);
    // Replaces the inline samples by a matching pair of header and PNG, the state that the failed
    // saves below must leave alone.
    ASSERT_EQ(terrain_save(t), 1);
    std::string old_hf = track.read("terrain.hf"), old_png = track.read("terrain.png");

    // Changes the ground, so that a save which did go through would give different files.
    terrain_deform(t, 100, 100, 30, 50);
    // Something in the way of the new height file: its write fails.
    ASSERT_TRUE(test_write_file(track.dir + "/terrain.hf.new/blocker", "x"));
    int mark = msg_ring_next;
    EXPECT_EQ(terrain_save(t), 0);
    EXPECT_TRUE(has_message_since(mark, "Can't open 'terrain.hf'"));
    EXPECT_EQ(track.read("terrain.hf"), old_hf);
    // The new PNG was already complete at this point. Neither file may be moved into place until
    // both are written, otherwise new samples would be scaled with the old height range.
    EXPECT_EQ(track.read("terrain.png"), old_png);

    remove((track.dir + "/terrain.png.new").c_str()); // left by the failed save
    // Now the PNG's temporary name is blocked too. Its message appears although terrain.hf.new is
    // still blocked, since the picture is written first.
    ASSERT_TRUE(test_write_file(track.dir + "/terrain.png.new/blocker", "x"));
    mark = msg_ring_next;
    EXPECT_EQ(terrain_save(t), 0);
    EXPECT_TRUE(has_message_since(mark, "Can't write 'terrain.png'"));
    EXPECT_EQ(track.read("terrain.hf"), old_hf);
    EXPECT_EQ(track.read("terrain.png"), old_png);
}

// ---------------------------------------------------------------------------
// Queries

// A terrain record with the given samples, set up directly.
class TerrainQueryTest : public ::testing::Test {
protected:
    terrain *t = &track_terrain_data;
    std::vector<float> samples;

    // Fills in no more than the queries and deformations need: size, spacing, heights, height
    // range and counter. height is a plain function pointer, so it takes a free function or a
    // lambda that captures nothing.
    void make(int side, float spacing, float (*height)(int c, int r))
    {
        // Releases what an earlier make() or test left and clears the flags, so modified, locked
        // and the dirty square start out empty.
        terrain_free(t);
        t->side = side;
        t->spacing = spacing;
        // Comes from the program's own allocator because terrain_free releases it.
        t->heights = (float *)mem_xmalloc(sizeof(float) * side * side);
        float min = 1e30f, max = -1e30f;
        for (int r = 0; r < side; r++)
            for (int c = 0; c < side; c++) {
                float h = height(c, r);
                // Heights are stored row by row, column c running along x and row r along z. H()
                // reads them back with the same index.
                t->heights[c + r * side] = h;
                min = std::min(min, h);
                max = std::max(max, h);
            }
        // The range has to fit the samples, since deformation widens it and the tests compare
        // against the result.
        t->min_height = min;
        t->max_height = max;
        t->change_counter = 1;
    }
    float H(int c, int r) const { return t->heights[c + r * t->side]; }
    void TearDown() override { terrain_free(t); }
};

float bumpy(int c, int r)
{
    // Values jump between neighbours, from -3 up to 9 at most, so splitting a cell along the wrong
    // diagonal changes the height. H(0,0) is -3, H(1,0) is 4, H(0,1) is -1 and H(1,1) is 6.5.
    return (float)((c * 7 + r * 13) % 11) - 3.0f + (float)(c * r % 5) * 0.5f;
}

TEST_F(TerrainQueryTest, HeightsFollowTheCheckerboardDiagonals)
{
    // A cell (i, j) is even when i + j is even and is then split from (i, j) to (i+1, j+1); an odd
    // one is split the other way. With spacing 2, world position (0.5, 1) is (0.25, 0.5) in cell
    // (0, 0), and its height is -3 + 0.5 * 2 + 0.25 * 7.5 = -0.125.
    make(5, 2.0f, bumpy);
    // Even cell (0, 0): diagonal (0,0)-(1,1). The point (fu, fv) = (0.25,
    // 0.5) lies in the triangle (0,0), (0,1), (1,1).
    float even = H(0, 0) + 0.5f * (H(0, 1) - H(0, 0)) + 0.25f * (H(1, 1) - H(0, 1));
    EXPECT_NEAR(terrain_height_at(t, 0.5f, 1.0f), even, 1e-5f);
    // ... and (0.75, 0.25) in (0,0), (1,0), (1,1).
    float even2 = H(0, 0) + 0.75f * (H(1, 0) - H(0, 0)) + 0.25f * (H(1, 1) - H(1, 0));
    EXPECT_NEAR(terrain_height_at(t, 1.5f, 0.5f), even2, 1e-5f);
    // Odd cell (1, 0): diagonal (2,0)-(1,1). (0.25, 0.25) lies in
    // (1,0), (2,0), (1,1); (0.75, 0.75) in (2,0), (2,1), (1,1).
    float odd = H(1, 0) + 0.25f * (H(2, 0) - H(1, 0)) + 0.25f * (H(1, 1) - H(1, 0));
    EXPECT_NEAR(terrain_height_at(t, 2.5f, 0.5f), odd, 1e-5f);
    float odd2 = H(2, 1) + 0.25f * (H(1, 1) - H(2, 1)) + 0.25f * (H(2, 0) - H(2, 1));
    EXPECT_NEAR(terrain_height_at(t, 3.5f, 1.5f), odd2, 1e-5f);
    // Cell (2, 3) is odd, cell (3, 3) even.
    EXPECT_NEAR(terrain_height_at(t, 4.5f, 6.5f), H(2, 3) + 0.25f * (H(3, 3) - H(2, 3)) + 0.25f * (H(2, 4) - H(2, 3)), 1e-5f);
    // A tolerance of 0: the two functions must agree to the last bit.
    EXPECT_NEAR(terrain_height_at_copy(t, 6.5f, 6.5f), terrain_height_at(t, 6.5f, 6.5f), 0.0f);
}

TEST_F(TerrainQueryTest, SamplePointsAndDiagonalsAgree)
{
    // The middle of a cell lies on both diagonals, so it tells which one is used. In cell (2, 2)
    // the even diagonal averages 6 and 4 to 5, while the other would average 0.5 and 6.5 to 3.5.
    make(9, 1.5f, bumpy);
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 9; c++)
            EXPECT_FLOAT_EQ(terrain_height_at(t, c * 1.5f, r * 1.5f), H(c, r));
    // Along the even diagonal of cell (2, 2) the height is the average of its ends.
    EXPECT_NEAR(terrain_height_at(t, 2.5f * 1.5f, 2.5f * 1.5f), 0.5f * (H(2, 2) + H(3, 3)), 1e-5f);
    // Along the odd diagonal of cell (3, 2).
    EXPECT_NEAR(terrain_height_at(t, 3.5f * 1.5f, 2.5f * 1.5f), 0.5f * (H(4, 2) + H(3, 3)), 1e-5f);
}

TEST_F(TerrainQueryTest, OutsideTheGridTheBorderExtends)
{
    // Coordinates are clamped one axis at a time. At x = 3 and a huge z the row is held at 4,
    // while x still interpolates halfway between columns 1 and 2.
    make(5, 2.0f, bumpy);
    EXPECT_FLOAT_EQ(terrain_height_at(t, -10.0f, 4.0f), H(0, 2));
    EXPECT_FLOAT_EQ(terrain_height_at(t, 100.0f, 0.0f), H(4, 0));
    EXPECT_FLOAT_EQ(terrain_height_at(t, 3.0f, 1e30f), 0.5f * (H(1, 4) + H(2, 4)));
    EXPECT_FLOAT_EQ(terrain_height_at(t, -1e30f, -1e30f), H(0, 0));
    EXPECT_NEAR(terrain_height_at(t, -5.0f, 3.0f), 0.5f * (H(0, 1) + H(0, 2)), 1e-5f);
    float nan = std::nanf("");
    float h = terrain_height_at(t, nan, nan); // any border height, no crash
    EXPECT_TRUE(std::isfinite(h));
    float normal[3];
    terrain_triangle_normal(t, 1e30f, nan, normal);
    // The y part is the spacing squared, 2 * 2, whatever the heights are, so it is known even for
    // a point that is not a number.
    EXPECT_FLOAT_EQ(normal[1], 4.0f);
}

float plane(int c, int r)
{
    // Rises 0.5 per column and falls 0.25 per row, so both triangles of a cell share one slope and
    // the answers do not depend on the diagonal.
    return 0.5f * c - 0.25f * r + 1.0f;
}

TEST_F(TerrainQueryTest, EmptyRecordAnswersFlatGround)
{
    terrain_free(t);
    EXPECT_EQ(terrain_height_at(t, 5, 5), 0.0f);
    // Must return without touching the null heights.
    terrain_deform(t, 5, 5, 2, 1);
    float m[9];
    terrain_frame_at(m, 1, 2, 0.0f);
    // Element 4 is the vertical part of the up column; 1 means that an empty record gives an
    // upright frame.
    EXPECT_NEAR(m[4], 1.0f, 1e-6f);
}

TEST_F(TerrainQueryTest, NormalIsSpacingSquaredTimesTheSlopeNormal)
{
    // The normal is not of unit length: it is 4 * (-dh/dx, 1, -dh/dz), here (-1, 4, 0.5). Code
    // that needs a direction has to normalise it first.
    make(5, 2.0f, plane); // dh/dx = 0.25, dh/dz = -0.125
    for (float x : {0.3f, 1.7f, 2.2f, 5.9f})
        for (float z : {0.1f, 3.3f, 7.9f}) {
            float n[3];
            terrain_triangle_normal(t, x, z, n);
            EXPECT_NEAR(n[0], -4.0f * 0.25f, 1e-5f);
            EXPECT_NEAR(n[1], 4.0f, 1e-5f);
            EXPECT_NEAR(n[2], 4.0f * 0.125f, 1e-5f);
        }
}

TEST_F(TerrainQueryTest, CellTrianglesHoldTheQueriedHeights)
{
    make(9, 2.0f, bumpy);
    // Runs one cell past the grid on each side. Those outer cells must still give triangles that
    // face up, but their heights are not compared with the query.
    for (int j = -1; j < 9; j++)
        for (int i = -1; i < 9; i++) {
            // Indexed by triangle, corner, then x, y, z.
            float tri[2][3][3];
            terrain_cell_triangles(t, i, j, tri);
            for (int k = 0; k < 2; k++) {
                const float *a = tri[k][0], *b = tri[k][1], *c = tri[k][2];
                float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                // The y part of the cross product of the two edges. Its sign gives the winding:
                // swapping two corners would make it negative.
                float ny = e1[2] * e2[0] - e1[0] * e2[2];
                EXPECT_GT(ny, 0) << i << "," << j << " triangle " << k; // faces up
                // The centroid's height is the triangle's, and the query agrees.
                float cx = (a[0] + b[0] + c[0]) / 3, cz = (a[2] + b[2] + c[2]) / 3;
                float cy = (a[1] + b[1] + c[1]) / 3;
                if (i >= 0 && j >= 0 && i < 8 && j < 8) {
                    EXPECT_NEAR(terrain_height_at(t, cx, cz), cy, 1e-4f) << i << "," << j;
                }
            }
        }
    float tri[2][3][3];
    terrain_cell_triangles(t, 2, 3, tri); // odd: T1 ends at (3, 3), T2 at (2, 4)
    EXPECT_FLOAT_EQ(tri[0][2][0], 6.0f);
    EXPECT_FLOAT_EQ(tri[0][2][2], 6.0f);
    EXPECT_FLOAT_EQ(tri[1][2][2], 8.0f);
    EXPECT_FLOAT_EQ(tri[1][2][1], H(2, 4));
}

TEST_F(TerrainQueryTest, FrameAtFollowsTheHeadingAndTheSlope)
{
    make(9, 2.0f, plane);
    float m[9];
    // This angle gives exactly the identity, with neither heading nor slope in it, even though the
    // ground here is tilted.
    terrain_frame_at(m, 4, 4, 3.25f);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(m[k], identity[k]);

    // This angle keeps the heading but ignores the slope: the frame is turned about a vertical
    // axis and stays upright.
    float a = -7.0f;
    terrain_frame_at(m, 4, 4, a);
    const float upright[9] = {cosf(a), 0, sinf(a), 0, 1, 0, -sinf(a), 0, cosf(a)};
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(m[k], upright[k], 1e-6f) << k;

    terrain_frame_at(m, 4, 4, 0.5f);
    // The ground's slope normal before scaling, from dh/dx = 0.25 and dh/dz = -0.125. The frame is
    // stored by rows, so its up column is elements 1, 4 and 7.
    float n[3] = {-0.25f, 1, 0.125f};
    float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int r = 0; r < 3; r++)
        EXPECT_NEAR(m[r * 3 + 1], n[r] / len, 1e-5f); // the up column is the ground normal
    for (int c = 0; c < 3; c++) {
        float length = 0;
        for (int r = 0; r < 3; r++)
            length += m[r * 3 + c] * m[r * 3 + c];
        EXPECT_NEAR(length, 1.0f, 1e-5f);
    }
}

// ---------------------------------------------------------------------------
// Deformation

float flat(int, int)
{
    return 0.0f;
}

TEST_F(TerrainQueryTest, DeformationAddsTheSmoothBump)
{
    make(33, 1.0f, flat);
    // Off the samples on purpose. The centre lies in cell (10, 12), and the radius of 3.5 rounds
    // up to a reach of 4 samples.
    float x = 10.3f, z = 12.6f, radius = 3.5f, amount = 2.0f;
    terrain_deform(t, x, z, radius, amount);
    EXPECT_EQ(t->change_counter, 2);
    EXPECT_EQ(t->modified, 1);
    int m = 4, col = 10, row = 12;
    for (int r = 0; r < 33; r++)
        for (int c = 0; c < 33; c++) {
            float expected = 0;
            // The samples visited are columns 7 to 14 and rows 9 to 16. The range is lopsided
            // because the centre lies between samples 10 and 11, so 4 are taken on each side.
            if (c >= col - m + 1 && c <= col + m && r >= row - m + 1 && r <= row + m) {
                float d = sqrtf((z - r) * (z - r) + (x - c) * (x - c));
                if (d <= radius) {
                    float tt = d / radius;
                    // The curve is 1 at the centre and 0 at the radius, and level at both ends, so
                    // a bump joins the ground without a crease.
                    expected = amount * (2 * tt * tt * tt - 3 * tt * tt + 1);
                }
            }
            EXPECT_NEAR(H(c, r), expected, 1e-6f) << c << "," << r;
        }
    // The highest sample is the one nearest the centre, 0.5 away, and it gets about 1.889, not the
    // full 2. The range follows the real samples, not the requested amount.
    EXPECT_NEAR(t->max_height, H(10, 13), 1e-6f);
    EXPECT_FLOAT_EQ(t->min_height, 0.0f);

    terrain_deform(t, 20, 20, 2, -1.5f);
    // This centre falls exactly on a sample, so the full amount arrives there and becomes the new
    // minimum.
    EXPECT_FLOAT_EQ(t->min_height, -1.5f);
    EXPECT_FLOAT_EQ(H(20, 20), -1.5f);
    EXPECT_EQ(t->change_counter, 3);
}

TEST_F(TerrainQueryTest, SmallRadiusChangesOnlyTheCloseSamplesAround)
{
    make(17, 2.0f, flat);
    terrain_deform(t, 9.0f, 9.0f, 1.5f, 1.0f); // centre (4.5, 4.5) samples, radius 0.75 samples
    int changed = 0;
    for (int k = 0; k < 17 * 17; k++)
        changed += t->heights[k] != 0;
    // The four samples around the centre lie 0.7071 away, just within 0.75; the next ones are
    // about 1.58 away. Being close to the rim they rise by only about 0.0094.
    EXPECT_EQ(changed, 4);
    EXPECT_NEAR(H(4, 4), 2 * powf(0.707107f / 0.75f, 3) - 3 * powf(0.707107f / 0.75f, 2) + 1, 1e-4f);
}

TEST_F(TerrainQueryTest, ZeroAmountChangesNothing)
{
    make(9, 1.0f, flat);
    terrain_deform(t, 4, 4, 3, 0);
    // Nothing that follows the counter has to refresh, and the track does not count as edited.
    EXPECT_EQ(t->change_counter, 1);
    EXPECT_EQ(t->modified, 0);
}

TEST_F(TerrainQueryTest, LockedTerrainKeepsItsHeightsButCountsTheChange)
{
    make(9, 1.0f, bumpy);
    std::vector<float> before(t->heights, t->heights + 81);
    float min = t->min_height, max = t->max_height;
    t->locked = 1;
    terrain_deform(t, 4, 4, 3, 100);
    EXPECT_EQ(std::vector<float>(t->heights, t->heights + 81), before);
    EXPECT_EQ(t->modified, 0);
    EXPECT_EQ(t->min_height, min);
    EXPECT_EQ(t->max_height, max);
    // The counter moves although the heights and their range do not, so code that watches it sees
    // the call even on locked ground.
    EXPECT_EQ(t->change_counter, 2);
}

TEST_F(TerrainQueryTest, DeformationMarksTheVisitedSquaresDirtyUntilTaken)
{
    make(33, 1.0f, flat);
    int rect[4];
    EXPECT_EQ(terrain_take_dirty(t, rect), 0);
    terrain_deform(t, 10.3f, 12.6f, 3.5f, 2.0f); // columns 7..14, rows 9..16
    terrain_deform(t, 20, 20, 2, 1.0f);          // columns and rows 19..22
    terrain_deform(t, 4, 4, 3, 0);               // no change, no mark
    // Dirty squares merge into one rectangle that encloses them: columns 7 to 14 and 19 to 22
    // become 7 to 22, rows 9 to 16 and 19 to 22 become 9 to 22. The order is first column, first
    // row, last column, last row, with the last ones included.
    ASSERT_EQ(terrain_take_dirty(t, rect), 1);
    EXPECT_EQ(rect[0], 7);
    EXPECT_EQ(rect[1], 9);
    EXPECT_EQ(rect[2], 22);
    EXPECT_EQ(rect[3], 22);
    // Taking the rectangle clears it, so a second take reports nothing.
    EXPECT_EQ(terrain_take_dirty(t, rect), 0);

    t->locked = 1;
    terrain_deform(t, 10, 10, 3, 1.0f);
    EXPECT_EQ(terrain_take_dirty(t, rect), 0);
    t->locked = 0;
    terrain_deform(t, 32, 0, 1.5f, 1.0f); // clipped to the grid
    ASSERT_EQ(terrain_take_dirty(t, rect), 1);
    // A radius of 1.5 reaches 2 samples, giving columns 31 to 34 and rows -1 to 2, which are cut
    // to 31 to 32 and 0 to 2.
    EXPECT_EQ(rect[0], 31);
    EXPECT_EQ(rect[1], 0);
    EXPECT_EQ(rect[2], 32);
    EXPECT_EQ(rect[3], 2);
}

// The relight hook runs after each change, with that change's square dirty.
std::vector<std::vector<int>> relit;
// Takes the dirty square, so the next call sees its own change alone; otherwise the rectangles
// would merge. The fifth number tells whether sample (10, 12), inside the first bump, had already
// changed when the hook ran.
void record_relight(terrain *t)
{
    int rect[4];
    if (terrain_take_dirty(t, rect))
        relit.push_back({rect[0], rect[1], rect[2], rect[3], (int)(t->heights[10 + 12 * t->side] != 0)});
}

TEST_F(TerrainQueryTest, DeformationHandsEachChangedSquareToTheRelightHook)
{
    make(33, 1.0f, flat);
    // The hooks are global. They are put back before the first assertion, which could leave the
    // test early with the recorder still installed.
    terrain_ground_hooks saved = present.ground;
    present.ground.relight = record_relight;
    relit.clear();
    terrain_deform(t, 10.3f, 12.6f, 3.5f, 2.0f);
    terrain_deform(t, 20, 20, 2, 1.0f);
    present.ground = saved;
    ASSERT_EQ(relit.size(), 2u);
    EXPECT_EQ(relit[0], (std::vector<int>{7, 9, 14, 16, 1})); // the heights already changed
    // The last number is still 1 here because the first bump remains in the ground.
    EXPECT_EQ(relit[1], (std::vector<int>{19, 19, 22, 22, 1}));
}

TEST_F(TerrainQueryTest, DeformationStaysInsideTheGrid)
{
    make(9, 1.0f, flat);
    // The centre lies outside the grid, but the corner sample (0, 8) is about 0.71 away and within
    // the radius, so it must still be raised.
    terrain_deform(t, -0.5f, 8.5f, 2, 1); // over a corner
    EXPECT_GT(H(0, 8), 0);
    // The visited range has to be cut to the grid before it is turned into whole numbers or looped
    // over; a radius this large fits no int.
    terrain_deform(t, 4, 4, 1e30f, 1); // the whole grid, once
    EXPECT_GT(H(8, 0), 0);
    terrain_deform(t, 1e30f, -1e30f, 3, 1); // far away
    // A radius or centre that is not a number must not reach the heights, since such a value would
    // spread into later queries and the height range.
    terrain_deform(t, 4, 4, std::nanf(""), 1);
    terrain_deform(t, std::nanf(""), 4, 2, 1);
    for (int k = 0; k < 81; k++)
        EXPECT_TRUE(std::isfinite(t->heights[k]));
}

} // namespace

// ---------------------------------------------------------------------------
// The generated sample track

namespace {

// Data names find the shipped archive of the build; writes go to a fresh
// home folder.
class SampleTrackTest : public test_data_fixture {
protected:
    terrain *t = &track_terrain_data;
    void SetUp() override
    {
        test_data_fixture::SetUp();
        // Skipping here leaves out the test's body, while TearDown still runs and finds an empty
        // record to free.
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data archive";
        // Comes after the base SetUp, so the data search set up there is then pointed at the build
        // folder.
        data_use(KV_BUILD_DIR);
    }
    void TearDown() override
    {
        terrain_free(t);
        test_data_fixture::TearDown();
    }
    // The whole data file.
    std::string read_data(const char *name)
    {
        std::string bytes;
        // Goes through the program's own file layer, so it also finds files that exist only inside
        // the archive. A file that cannot be opened gives an empty string, just like an empty
        // file.
        file_stream *f = file_open(name, "rb");
        if (!f)
            return bytes;
        char piece[65536];
        int n;
        // Reads on until 0 or less comes back, because one call may return less than the whole
        // file.
        while ((n = file_read(f, piece, sizeof piece)) > 0)
            bytes.append(piece, n);
        file_close(f);
        return bytes;
    }
};

TEST_F(SampleTrackTest, LoadsTheValuesTheGeneratorWrote)
{
    std::string hf = read_data("@tracks/ashgrove/terrain.hf");
    ASSERT_FALSE(hf.empty());
    int level = 0;
    float spacing = 0, min = 0, max = 0;
    int header = 0;
    // %n stores how many characters were used up to and including the colon, and does not add to
    // the count of 4 values. If the colon were missing, header would stay 0, which the next check
    // catches. Nothing may follow %n: a blank there could swallow sample bytes that look like
    // spaces.
    ASSERT_EQ(sscanf(hf.c_str(), "%d %f %f %f :%n", &level, &spacing, &min, &max, &header), 4);
    ASSERT_GT(header, 0);

    ASSERT_EQ(terrain_load(t, "@tracks/ashgrove", 1), 1);
    EXPECT_EQ(t->level, 7);
    EXPECT_EQ(t->side, 257);
    EXPECT_FLOAT_EQ(t->spacing, 3.0f);
    EXPECT_FLOAT_EQ(t->extent, 768.0f);
    // Compared exactly, since the loader and this test read the same text as floats.
    EXPECT_EQ(t->min_height, min);
    EXPECT_EQ(t->max_height, max);
    // Exactly two bytes for each of the 257 * 257 samples and nothing after them: 132098 bytes
    // beyond the header.
    ASSERT_EQ(hf.size(), (size_t)header + 257 * 257 * 2);
    for (int i : {0, 1000, 257 * 257 - 1}) {
        // The casts keep bytes above 127 from becoming negative and spoiling the sum; the low byte
        // comes first.
        int v = (unsigned char)hf[header + 2 * i] | (unsigned char)hf[header + 2 * i + 1] << 8;
        EXPECT_FLOAT_EQ(t->heights[i], min + (float)v * (max - min) * (1.0f / 65535.0f));
    }

    // The four tiles of its tileinfo: grass, dirt, berm, start.
    ASSERT_EQ(t->tile_count, 4);
    EXPECT_STREQ(t->tile_texture_name[0], "@tracks/ashgrove/grass.png");
    // Friction is a table of key and value pairs. The three keys rise and the friction falls with
    // them, and the zero key checked after them ends the table.
    const float grass_keys[3] = {4, 20, 60}, grass_values[3] = {1.05f, 0.85f, 0.7f};
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(t->tile_friction_keys[0][k], grass_keys[k]);
        EXPECT_FLOAT_EQ(t->tile_friction[0][k], grass_values[k]);
    }
    EXPECT_FLOAT_EQ(t->tile_friction_keys[0][3], 0.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][0][0], 8.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][0][1], 24.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist_keys[0][1], 60.0f);
    EXPECT_FLOAT_EQ(t->tile_roll_resist[0][1][1], 30.0f);
    EXPECT_EQ(t->tile_roost[1][1].mode, 1);
    EXPECT_EQ(t->tile_roost[1][1].a, 120);
    EXPECT_FLOAT_EQ(t->tile_roost[1][1].grow, 8.0f);
    // Roost entry 1 is filled and entry 2 has mode 0, so the tile's list of them ends there.
    EXPECT_EQ(t->tile_roost[1][2].mode, 0);
    EXPECT_EQ(t->tile_roost[0][0].fade_a, -1); // -160 per second
    EXPECT_FLOAT_EQ(t->erode_params[2][ERODE_DEPTH], 1.2f);
    EXPECT_FLOAT_EQ(t->tile_friction_keys[3][1], 30.0f);
    EXPECT_FLOAT_EQ(t->tile_friction_keys[3][2], 0.0f);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(t->tile_transition[i], (i << 16) | (i << 8));
    std::string map = read_data("@tracks/ashgrove/tilemap");
    ASSERT_EQ(map.size(), (size_t)128 * 128);
    EXPECT_EQ(memcmp(t->tilemap, map.data(), map.size()), 0);
}

TEST_F(SampleTrackTest, SavesBackTheSameGround)
{
    // Read before the save: afterwards the same data name would find the copy in the home folder,
    // and the comparison would prove nothing.
    std::string x2 = read_data("@tracks/ashgrove/shadingx2.ppm");
    std::string map = read_data("@tracks/ashgrove/tilemap");
    ASSERT_EQ(terrain_load(t, "@tracks/ashgrove", 1), 1);
    std::vector<float> heights(t->heights, t->heights + 257 * 257);
    float lowest = *std::min_element(heights.begin(), heights.end());
    float highest = *std::max_element(heights.begin(), heights.end());
    ASSERT_EQ(terrain_save(t), 1);
    // Exact equality: the range is taken from the heights themselves, not read back from the
    // header's rounded text.
    EXPECT_EQ(t->min_height, lowest);
    EXPECT_EQ(t->max_height, highest);

    // The saved files land in the home folder, which now wins over the archive.
    std::string saved_dir = home + "tracks/ashgrove";
    // Read by plain path, not by data name, to prove that the save wrote into the home folder.
    std::string saved_hf = test_read_file(saved_dir + "/terrain.hf");
    std::string saved_png = test_read_file(saved_dir + "/terrain.png");
    ASSERT_FALSE(saved_png.empty());
    char expected[128];
    snprintf(expected, sizeof expected, "7 3.000000 %f %f\n", (double)lowest, (double)highest);
    EXPECT_EQ(saved_hf, expected);
    EXPECT_EQ(test_read_file(saved_dir + "/shadingx2.ppm"), x2);
    EXPECT_EQ(test_read_file(saved_dir + "/tilemap"), map);

    // Loaded back, the ground is the same to the 16-bit resolution of the
    // samples, and saving it again writes the same files.
    terrain_free(t);
    ASSERT_EQ(terrain_load(t, "@tracks/ashgrove", 1), 1);
    // One 16-bit step of the saved range, plus a little for the header's six decimals and float
    // rounding.
    float step = (highest - lowest) / 65535.0f + 1e-5f;
    for (int i = 0; i < 257 * 257; i++)
        ASSERT_NEAR(t->heights[i], heights[i], step) << i;
    // The first reload already holds heights that 16-bit samples can express, so saving them again
    // must not drift.
    ASSERT_EQ(terrain_save(t), 1);
    EXPECT_EQ(test_read_file(saved_dir + "/terrain.hf"), saved_hf);
    EXPECT_EQ(test_read_file(saved_dir + "/terrain.png"), saved_png);
}

} // namespace
