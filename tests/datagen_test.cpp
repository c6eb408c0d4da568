// datagen_test.cpp: the sample data generator and the archive it ships.
//
// Sections: helpers and the archive fixture; running the generator; the
// archive's directory and digest; the track files; the set read back through
// the program's own file table and readers; pictures.
//
// Runs the built generator twice and compares the bytes, then reads the
// build's own "zzzz.saf" with a small independent parser and checks the
// directory format, the baked digest and the formats of the track files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/image.h"
#include "assets/model.h"
#include "assets/path.h"
#include "assets/ripemd160.h"
#include "render/ground.h"
#include "render/lighting.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/bike_info.h"
#include "world/shape.h"
#include "world/terrain.h"

// ---------------------------------------------------------------------------
// Helpers and the archive fixture

static const char *const datagen_track = "tracks/ashgrove/";

namespace {

// While archive_parse reads the directory, offset counts from the start of the data area; after
// the "-" line it is rebased to a position in the whole archive.
struct archive_member {
    std::string name;
    size_t offset = 0, size = 0;
};

// Parses a ".saf" directory; returns false with a reason when malformed.
bool archive_parse(const std::string &bytes, std::vector<archive_member> *members, std::string *why)
{
    // pos walks the directory text and data sums the sizes read so far. The directory stores no
    // offsets: each member begins where the one before it ended, so the order of the lines
    // matters.
    size_t pos = 0, data = 0;
    bool ended = false;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) {
            *why = "unterminated directory line";
            return false;
        }
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        // The newline counts towards the limit, so a line of 1022 characters passes and one of
        // 1023 is refused.
        if (line.size() + 1 > 1023) {
            *why = "directory line too long: " + line.substr(0, 40);
            return false;
        }
        // The loop must stop here, because the bytes after this line are member data and may hold
        // newlines of their own. pos already stands on the first data byte.
        if (line == "-") {
            ended = true;
            break;
        }
        size_t space = line.find(' ');
        // The first character that is not a digit has to be the first space, and it can't be at
        // position 0. So "120 a b.txt" gives size 120 and the name "a b.txt", while "12a b" and "
        // b" are refused. It also means std::stoul below gets digits and nothing else.
        if (space == std::string::npos || space == 0 || line.find_first_not_of("0123456789") != space) {
            *why = "bad directory line: " + line;
            return false;
        }
        archive_member m;
        m.name = line.substr(space + 1);
        m.size = std::stoul(line.substr(0, space));
        m.offset = data;
        data += m.size;
        members->push_back(m);
    }
    if (!ended) {
        *why = "no \"-\" line";
        return false;
    }
    // For "3 a\n2 b\n-\nabcde" the directory takes 4 + 4 + 2 = 10 bytes, so the relative offsets 0
    // and 3 become 10 and 13.
    for (archive_member &m : *members) m.offset += pos;
    // The sum must be exact, so a truncated archive and one with extra bytes at the end both fail.
    // In the example above, 10 + 5 must equal the 15 bytes of the file.
    if (pos + data != bytes.size()) {
        *why = "member sizes do not add up to the archive size";
        return false;
    }
    return true;
}

// Hashes at most the first limit bytes and returns the digest as 40 lower-case hex digits. Input
// shorter than the limit is hashed whole.
std::string ripemd160_hex_of(const std::string &bytes, size_t limit)
{
    ripemd160_state state;
    ripemd160_init(&state);
    ripemd160_update(&state, bytes.data(), bytes.size() < limit ? bytes.size() : limit);
    ripemd160_final(&state);
    char hex[41];
    // Each call writes two digits and a terminating zero that the next call overwrites. The last
    // one starts at index 38 and puts its zero at index 40, the end of the buffer.
    for (int i = 0; i < 20; i++) snprintf(hex + 2 * i, 3, "%02x", state.digest[i]);
    return hex;
}

// Writes the archive, the digest source and the loose files below dir and returns the status from
// system(), which is 0 when the generator succeeds. The single quotes keep paths with spaces in
// one piece for the shell.
int run_generator(const std::string &dir)
{
    std::string command = std::string("'") + KV_BUILD_DIR + "/kv_datagen' --archive '" + dir + "/a.saf' --digest-source '" +
                          dir + "/digest.cpp' --loose '" + dir + "/loose'";
    return system(command.c_str());
}

// The shipped archive of this build, parsed once.
class ShippedArchive : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the archive is read and split a single
    // time. Nothing is asserted here; DirectoryIsWellFormed parses the bytes again in order to
    // report the reason for a failure.
    static void SetUpTestSuite()
    {
        bytes = new std::string(test_read_file(std::string(KV_BUILD_DIR) + "/zzzz.saf"));
        members = new std::map<std::string, std::string>();
        std::vector<archive_member> list;
        std::string why;
        parsed = archive_parse(*bytes, &list, &why);
        for (const archive_member &m : list) (*members)[m.name] = bytes->substr(m.offset, m.size);
    }
    static void TearDownTestSuite()
    {
        delete bytes;
        delete members;
    }
    // An unknown name gives a reference to a static empty string, so a missing member and an empty
    // one look the same. Tests therefore use empty() to mean "not there". References to found
    // members last until TearDownTestSuite.
    static const std::string &member(const std::string &name)
    {
        static const std::string none;
        auto it = members->find(name);
        return it == members->end() ? none : it->second;
    }
    static std::string track(const char *name) { return member(std::string(datagen_track) + name); }

    // Owned by the suite from SetUpTestSuite to TearDownTestSuite and shared by its tests, which
    // must treat them as read-only or they would affect one another.
    static std::string *bytes;
    static std::map<std::string, std::string> *members;
    static bool parsed;
};
std::string *ShippedArchive::bytes;
std::map<std::string, std::string> *ShippedArchive::members;
bool ShippedArchive::parsed;

// Reads "[ a b c ]"-style numbers and words from a text, whitespace-separated.
std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        // Brackets may stand alone or touch a word: "[ 1 2 ]" and "[1 2]" both give "1" and "2".
        // One bracket is taken off each end, and a word left empty by that, such as "[]", is
        // dropped.
        if (w == "[" || w == "]") continue;
        if (w.front() == '[') w.erase(0, 1);
        if (!w.empty() && w.back() == ']') w.pop_back();
        if (!w.empty()) out.push_back(w);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Running the generator

TEST(DatagenRun, TwoRunsAreByteIdenticalAndMatchTheLooseFiles)
{
    std::string a = test_temp_dir(), b = test_temp_dir();
    ASSERT_EQ(run_generator(a), 0);
    ASSERT_EQ(run_generator(b), 0);
    std::string archive = test_read_file(a + "/a.saf");
    ASSERT_FALSE(archive.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary archives, as
    // EXPECT_EQ would. The digest source is text, so there the printed difference is useful.
    EXPECT_TRUE(archive == test_read_file(b + "/a.saf"));
    EXPECT_EQ(test_read_file(a + "/digest.cpp"), test_read_file(b + "/digest.cpp"));

    std::vector<archive_member> list;
    std::string why;
    ASSERT_TRUE(archive_parse(archive, &list, &why)) << why;
    // Ties the two outputs of one run together: the slice of the archive for each member must
    // equal the file of the same name under "loose".
    for (const archive_member &m : list)
        EXPECT_TRUE(test_read_file(a + "/loose/" + m.name) == archive.substr(m.offset, m.size)) << m.name;
}

TEST(DatagenRun, RejectsAnUnknownOption)
{
    // The expected complaint goes to /dev/null to keep it out of the test log; the exit status
    // alone decides.
    std::string command = std::string("'") + KV_BUILD_DIR + "/kv_datagen' --bogus x 2>/dev/null";
    EXPECT_NE(system(command.c_str()), 0);
}

// ---------------------------------------------------------------------------
// The archive's directory and digest

TEST_F(ShippedArchive, DirectoryIsWellFormed)
{
    // Checked before parsing so that an absent archive is reported as absent and not as a missing
    // "-" line.
    ASSERT_FALSE(bytes->empty()) << "no zzzz.saf in the build folder";
    std::vector<archive_member> list;
    std::string why;
    ASSERT_TRUE(archive_parse(*bytes, &list, &why)) << why;
    std::set<std::string> lower;
    for (const archive_member &m : list) {
        EXPECT_FALSE(m.name.empty());
        // Names are stored bare. The '@' is added by whoever opens a member through the program's
        // file functions, as the ShippedData tests do, so it must not be part of the stored name.
        EXPECT_NE(m.name[0], '@') << m.name;
        EXPECT_NE(m.name[0], '/') << m.name;
        EXPECT_EQ(m.name.find("//"), std::string::npos) << m.name;
        EXPECT_EQ(m.name.find('\r'), std::string::npos) << m.name;
        std::string l = m.name;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        for (char &c : l) c = (char)tolower((unsigned char)c);
        // Lookups ignore letter case: two names must not differ only in case.
        EXPECT_TRUE(lower.insert(l).second) << m.name;
    }
}

// The executable compiles the generated digest source; it must hold the
// digest of the archive generated beside it.
TEST_F(ShippedArchive, GeneratedDigestIsThatOfTheArchive)
{
    ASSERT_FALSE(bytes->empty());
    std::string source = test_read_file(std::string(KV_BUILD_DIR) + "/generated/data_digest.cpp");
    // The key spells the declaration up to the opening quote, including the array size of 41: 40
    // hex digits and the terminating zero. A change in how the generator writes this line has to
    // be matched here.
    const std::string key = "path_builtin_digest[41] = \"";
    size_t at = source.find(key);
    ASSERT_NE(at, std::string::npos) << source;
    // Takes the 40 digits together with the character after them. That character must be the
    // closing quote, which shows that the string has the full length and no more.
    std::string hex = source.substr(at + key.size(), 41);
    ASSERT_EQ(hex.back(), '"');
    hex.pop_back();
    // The digest covers no more than the first 1048576 bytes of the archive. A smaller archive is
    // hashed whole, and a change beyond that limit would leave the digest as it is.
    EXPECT_EQ(hex, ripemd160_hex_of(*bytes, 1048576));
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ShippedArchive, ListedNamesAreNotCompressed)
{
    for (auto &m : *members) {
        const std::string &n = m.first;
        // Members without the ".gz" ending are stored plain and have nothing to check here. For
        // the others, base is the name with the ending removed, so "a.png.gz" is tested as "a.png"
        // and fails.
        if (n.size() < 3 || n.compare(n.size() - 3, 3, ".gz") != 0) continue;
        std::string base = n.substr(0, n.size() - 3);
        EXPECT_FALSE(base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) << n;
        EXPECT_EQ(base.find(".series"), std::string::npos) << n;
        EXPECT_EQ(base.find(".kvdemo"), std::string::npos) << n;
        // A gzip member has the fixed header: no name, time 0.
        ASSERT_GE(m.second.size(), 18u);
        EXPECT_EQ((unsigned char)m.second[0], 0x1f);
        EXPECT_EQ((unsigned char)m.second[1], 0x8b);
        // Bytes 4 to 7 of a gzip header are its time stamp. A real time there would make two runs
        // differ, which TwoRunsAreByteIdenticalAndMatchTheLooseFiles forbids. The minimum of 18
        // bytes is the 10-byte header plus the 8-byte trailer.
        EXPECT_EQ(m.second.substr(4, 4), std::string(4, '\0')) << n;
    }
}

TEST_F(ShippedArchive, TrackIsListedWithItsLongName)
{
    EXPECT_FALSE(track("terrain.hf").empty());
    std::string desc = track("desc");
    ASSERT_FALSE(desc.empty());
    // A newline as the first byte would leave the first line of the description empty.
    EXPECT_NE(desc[0], '\n');
}

// ---------------------------------------------------------------------------
// The track files

TEST_F(ShippedArchive, HeightFieldHasInlineSamplesOfLevelSeven)
{
    std::string hf = track("terrain.hf");
    int level = 0, used = 0;
    float spacing = 0, lo = 0, hi = 0;
    // The space before %n skips the white space after the fourth number, so used is the index of
    // the ':' that must come next. %n doesn't count as a conversion, hence 4.
    ASSERT_EQ(sscanf(hf.c_str(), "%d %f %f %f %n", &level, &spacing, &lo, &hi, &used), 4);
    EXPECT_EQ(level, 7);
    EXPECT_NEAR(spacing, 3.0f, 0.5f);
    EXPECT_LT(lo, hi);
    ASSERT_EQ(hf[used], ':');
    // Level 7 gives (2 << 7) + 1 = 257 samples a side. At two bytes each, 257 x 257 x 2 = 132098
    // bytes must follow the colon, with nothing after them.
    size_t side = (2u << level) + 1;
    EXPECT_EQ(hf.size() - used - 1, side * side * 2);
    // The heights are inside the ".hf" file, so no separate height picture may be shipped beside
    // it.
    EXPECT_TRUE(member(std::string(datagen_track) + "terrain.png").empty());
}

// Image headers "P6"/"P5" with exactly side x side pixels.
TEST_F(ShippedArchive, ShadingAndShadowsCoverTheGrid)
{
    struct {
        const char *name, *magic;
        int channels;
    } cases[] = {{"shadingx2.ppm", "P6", 3}, {"shadows.pgm", "P5", 1}};
    for (auto &c : cases) {
        std::string image = track(c.name);
        char magic[3] = {0};
        int w = 0, h = 0, max = 0, used = 0;
        // Here no space stands before %n, unlike in the height field header. Used stops right
        // after the maximum value and exactly one separator byte follows. A space would also
        // swallow leading pixel bytes that happen to have the value of white space.
        ASSERT_EQ(sscanf(image.c_str(), "%2s %d %d %d%n", magic, &w, &h, &max, &used), 4) << c.name;
        EXPECT_STREQ(magic, c.magic);
        EXPECT_EQ(w, 257);
        EXPECT_EQ(h, 257);
        EXPECT_EQ(max, 255);
        // The -1 is that separator byte. The colour picture must hold 257 x 257 x 3 = 198147 bytes
        // and the grey one 66049.
        EXPECT_EQ(image.size() - used - 1, (size_t)w * h * c.channels) << c.name;
    }
}

// The baked shading equals the ground relighting of the stored heights:
// (sun colour x t + ambient) x 0.5 x 255 with t from the 8-neighbour
// normal and the shadow.
TEST_F(ShippedArchive, ShadingMatchesTheRelightingOfTheHeights)
{
    std::string hf = track("terrain.hf");
    int level = 0, used = 0;
    float spacing = 0, lo = 0, hi = 0;
    ASSERT_EQ(sscanf(hf.c_str(), "%d %f %f %f %n", &level, &spacing, &lo, &hi, &used), 4);
    const int side = (2 << level) + 1;
    std::vector<float> h(side * side);
    const unsigned char *s = (const unsigned char *)hf.data() + used + 1;
    // Samples are 16-bit with the low byte first, scaled so that 0 becomes lo and 65535 becomes
    // hi. The bytes 0x00 0x80 make 32768, about half way between them.
    for (int i = 0; i < side * side; i++) h[i] = lo + (float)(s[2 * i] | s[2 * i + 1] << 8) * (hi - lo) * (1.0f / 65535);
    // Columns and rows outside the grid take the height of the nearest edge sample. The x and z of
    // such a neighbour are not clamped below, so triangles at the border keep their area and the
    // division by l stays defined.
    auto H = [&](int c, int r) {
        c = c < 0 ? 0 : c >= side ? side - 1 : c;
        r = r < 0 ? 0 : r >= side ? side - 1 : r;
        return h[c + r * side];
    };
    // These values stay in use for a keyword that the lighting file doesn't give.
    float sun[3] = {1, 1, 1}, colour[3] = {1, 1, 1}, ambient[3] = {0.5f, 0.5f, 0.5f};
    std::istringstream lighting(track("lighting"));
    std::string line;
    while (std::getline(lighting, line)) {
        float v[3];
        // Each line is tried against the three patterns and a value is copied only when all three
        // numbers were read, so an incomplete line can't leave a half-changed vector.
        if (sscanf(line.c_str(), "sun_vector [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3) memcpy(sun, v, sizeof v);
        if (sscanf(line.c_str(), "sun_color [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3) memcpy(colour, v, sizeof v);
        if (sscanf(line.c_str(), "ambient [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3) memcpy(ambient, v, sizeof v);
    }
    // The file may give a sun vector of any length. It must have length 1 for the dot product
    // below to be the cosine of the angle to the normal.
    float len = sqrtf(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    for (float &v : sun) v /= len;
    std::string shading = track("shadingx2.ppm"), shadows = track("shadows.pgm");
    // The pixels are found by counting back from the end of the file, which avoids parsing the
    // header again. This depends on the exact sizes that ShadingAndShadowsCoverTheGrid checks.
    const unsigned char *rgb = (const unsigned char *)shading.data() + shading.size() - side * side * 3;
    const unsigned char *grey = (const unsigned char *)shadows.data() + shadows.size() - side * side;
    // The eight neighbours in order around the sample, so that each one and the next form a
    // triangle with the centre. The order also fixes the sign: on flat ground the cross product of
    // the next and the current edge points up.
    static const int ring[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    int checked = 0, off = 0;
    // Steps of 7 and 5 over 257 samples visit 37 x 52 = 1924 points, or 5772 channel values, which
    // spreads the test over the grid at a fraction of the cost.
    for (int z = 0; z < side; z += 7)
        for (int x = 0; x < side; x += 5) {
            float c[3] = {x * spacing, H(x, z), z * spacing}, n[3] = {0, 0, 0};
            for (int j = 0; j < 8; j++) {
                const int *a = ring[(j + 1) % 8], *b = ring[j];
                float e1[3] = {(x + a[0]) * spacing - c[0], H(x + a[0], z + a[1]) - c[1], (z + a[1]) * spacing - c[2]};
                float e2[3] = {(x + b[0]) * spacing - c[0], H(x + b[0], z + b[1]) - c[1], (z + b[1]) * spacing - c[2]};
                float k[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
                float l = sqrtf(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
                // Each face normal is brought to length 1 before it is added, so a steep, large
                // triangle weighs no more than a flat, small one.
                for (int q = 0; q < 3; q++) n[q] += k[q] / l;
            }
            float l = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            float d = (sun[0] * n[0] + sun[1] * n[1] + sun[2] * n[2]) / l;
            d = d < 0 ? 0 : d > 1 ? 1 : d;
            // A grey of 255 means full sun and leaves t = d; 0 means full shadow and gives t = 0,
            // which leaves the ambient part alone. With colour 1, ambient 0.5 and d = 1, the
            // results are 191 in the sun and 63 in shadow.
            float t = d * (1.0f - (255 - grey[x + z * side]) / 255.0f);
            for (int q = 0; q < 3; q++) {
                int want = (int)((colour[q] * t + ambient[q]) * 0.5f * 255.0f);
                want = want < 0 ? 0 : want > 255 ? 255 : want;
                int got = rgb[(x + z * side) * 3 + q];
                // A difference of one step is allowed for float rounding before the cut to an
                // integer. Mismatches are counted and reported once, not for each sample.
                if (abs(got - want) > 1) off++;
                checked++;
            }
        }
    // Makes sure the loops did run; with nothing compared, off would be 0 as well.
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(off, 0);
}

TEST_F(ShippedArchive, TileMapNamesDefinedTiles)
{
    std::string info = track("tileinfo");
    int tiles = 0;
    std::istringstream in(info);
    std::string line;
    std::vector<std::string> textures;
    while (std::getline(in, line)) {
        // A tile starts with a line that is exactly "addtile". Each tile needs one "texture "
        // line, so the two counts must agree; 8 is the length of that keyword with its space.
        if (line == "addtile") tiles++;
        if (line.rfind("texture ", 0) == 0) textures.push_back(line.substr(8));
    }
    EXPECT_GE(tiles, 3);
    EXPECT_EQ((int)textures.size(), tiles);
    for (const std::string &t : textures) {
        // The '@' is cut off for the lookup because the archive stores its names without it.
        ASSERT_EQ(t[0], '@');
        // Tile textures are plain images (no LINK): the software ground reads them directly.
        std::string image = member(t.substr(1));
        ASSERT_GT(image.size(), 8u) << t;
        // A PNG signature has the letters "PNG" in bytes 1 to 3, after one byte that isn't text.
        EXPECT_EQ(image.substr(1, 3), "PNG") << t;
    }
    std::string map = track("tilemap");
    // One byte for each cell, used directly as the number of a tile in the order of the "addtile"
    // lines, so it must stay below their count.
    ASSERT_EQ(map.size(), 128u * 128u);
    std::set<int> used;
    for (unsigned char c : map) {
        EXPECT_LT(c, tiles);
        used.insert(c);
    }
    // With each value below tiles, as many distinct values as tiles means that no tile is left
    // unused.
    EXPECT_EQ((int)used.size(), tiles) << "every tile appears on the ground";
}

// slots and checkpoints are only counted. first and normal keep the integers of the two lap lists
// in file order, and the tests compare each with the number of checkpoints.
struct gates_file {
    int slots = 0, checkpoints = 0;
    std::vector<int> first, normal;
};

// Reads four sections in a fixed order with one index that moves forward. A missing section is
// passed over, but an unexpected word stops the index there, so the sections after it stay empty
// and the tests that need them fail.
static gates_file gates_parse(const std::string &text)
{
    gates_file g;
    std::vector<std::string> w = words_of(text);
    size_t i = 0;
    // A slot is four words, and a word with a ':' starts the next section. "startinggate: 1 2 3 4
    // 5 6 7 8 checkpoints:" counts 2 slots and leaves i on "checkpoints:". An incomplete group at
    // the end of the text isn't counted.
    if (i < w.size() && w[i] == "startinggate:")
        for (i++; i + 4 <= w.size() && w[i].find(':') == std::string::npos; i += 4) g.slots++;
    // The same scan with seven words for a checkpoint.
    if (i < w.size() && w[i] == "checkpoints:")
        for (i++; i + 7 <= w.size() && w[i].find(':') == std::string::npos; i += 7) g.checkpoints++;
    // The lap lists have one integer a word. atoi turns a word that isn't a number into 0, which
    // is also a valid index.
    if (i < w.size() && w[i] == "firstlap:")
        for (i++; i < w.size() && w[i].find(':') == std::string::npos; i++) g.first.push_back(atoi(w[i].c_str()));
    if (i < w.size() && w[i] == "normallap:")
        for (i++; i < w.size() && w[i].find(':') == std::string::npos; i++) g.normal.push_back(atoi(w[i].c_str()));
    return g;
}

TEST_F(ShippedArchive, TimingGatesHaveAStartingGateAndSwitchPointLaps)
{
    gates_file g = gates_parse(track("timing_gates"));
    EXPECT_GE(g.slots, 24);
    EXPECT_LE(g.slots, 160);
    EXPECT_GE(g.checkpoints, 6);
    // An empty list would let the loops below pass without checking anything.
    ASSERT_FALSE(g.first.empty());
    ASSERT_FALSE(g.normal.empty());
    for (int e : g.first) {
        EXPECT_GE(e, 0);
        EXPECT_LT(e, g.checkpoints); // below 100000: a switch point
    }
    for (int e : g.normal) {
        EXPECT_GE(e, 0);
        EXPECT_LT(e, g.checkpoints);
    }
}

TEST_F(ShippedArchive, LinesFilesMatchTheGateSections)
{
    gates_file g = gates_parse(track("timing_gates"));
    // A lines file has one section for each entry of the first lap followed by one for each entry
    // of the normal lap, so a change to the gates needs new lines files.
    int sections = (int)(g.first.size() + g.normal.size());
    for (const char *name : {"lines_novice", "lines_amateur", "lines_expert"}) {
        std::istringstream in(track(name));
        std::string magic;
        int count = -1;
        in >> magic >> count;
        ASSERT_EQ(magic, "ct03") << name;
        ASSERT_EQ(count, sections) << name;
        for (int s = 0; s < count; s++) {
            int lines = 0;
            ASSERT_TRUE(in >> lines) << name << " section " << s;
            EXPECT_GE(lines, 2);
            EXPECT_LE(lines, 45);
            std::vector<std::vector<float>> ends;
            for (int l = 0; l < lines; l++) {
                // Nine integers come before the points of each line. n[0] is the number of points
                // that follow; n[1] must be positive and n[2] no smaller than n[1]. The other six
                // only have to be present.
                int n[9];
                for (int &v : n) ASSERT_TRUE(in >> v);
                ASSERT_GE(n[0], 2) << name << " section " << s;
                EXPECT_GT(n[1], 0);
                EXPECT_GE(n[2], n[1]);
                float last[3] = {0, 0, 0};
                for (int p = 0; p < n[0]; p++) {
                    char open = 0, close = 0;
                    float x, y, z, speed, lean;
                    // A point is "[ x y z ]" followed by speed and lean. Reading into a char skips
                    // white space, so the brackets may also touch the numbers. A wrong point count
                    // in n[0] shows up here as a bracket out of place.
                    ASSERT_TRUE(in >> open >> x >> y >> z >> close >> speed >> lean) << name;
                    ASSERT_EQ(open, '[');
                    ASSERT_EQ(close, ']');
                    // The track is 256 intervals of about 3 wide, as the height field test shows,
                    // so x and z must lie inside 768. The height y has no bound here.
                    EXPECT_GT(x, 0);
                    EXPECT_LT(x, 768);
                    EXPECT_GT(z, 0);
                    EXPECT_LT(z, 768);
                    EXPECT_LT(fabsf(speed), 90.0f);
                    EXPECT_LT(fabsf(lean), 1.0f);
                    last[0] = x, last[1] = y, last[2] = z;
                }
                ends.push_back({last[0], last[1], last[2]});
            }
            // Distinct lines: no two end within 2 ft of each other.
            for (size_t a = 0; a < ends.size(); a++)
                for (size_t b = a + 1; b < ends.size(); b++) {
                    // Only the ground distance counts, so two ends at different heights above the
                    // same spot are too close. It is compared squared, 4 being 2 x 2, which saves
                    // the root.
                    float dx = ends[a][0] - ends[b][0], dz = ends[a][2] - ends[b][2];
                    EXPECT_GT(dx * dx + dz * dz, 4.0f) << name << " section " << s;
                }
        }
    }
}

TEST_F(ShippedArchive, LightingUsesOnlyKnownKeywords)
{
    static const std::set<std::string> known = {"sun_vector", "sun_color", "ambient", "global_ambient", "sky_n",
                                                "sky_e", "sky_s", "sky_w", "sky_u", "sky_env", "flare_element",
                                                "flare_point", "flare_vector", "fog", "dynamic_lighting",
                                                "near_plane", "far_plane"};
    std::istringstream in(track("lighting"));
    std::string line;
    int lines = 0;
    float far_plane = 0;
    while (std::getline(in, line)) {
        // The keyword ends at the first space or tab, or is the whole line if there is none. An
        // empty line, or one that begins with white space, gives an empty keyword and is not
        // checked.
        std::string keyword = line.substr(0, line.find_first_of(" \t"));
        if (keyword.empty()) continue;
        EXPECT_TRUE(known.count(keyword)) << line;
        // Changes far_plane only on the line that names it. If the file has no such line it stays
        // 0 and the last check fails.
        sscanf(line.c_str(), "far_plane %f", &far_plane);
        lines++;
    }
    EXPECT_GT(lines, 4);
    EXPECT_GE(far_plane, 5000.0f);
}

// ---------------------------------------------------------------------------
// The set read back through the program's own file table and readers.

class ShippedData : public test_data_fixture {
protected:
    // The base set-up runs first and data_use then points the program at the build folder. A
    // failed ASSERT here makes googletest skip the test body, so no test reads from an absent
    // archive.
    void SetUp() override
    {
        test_data_fixture::SetUp();
        ASSERT_TRUE(test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"));
        data_use(KV_BUILD_DIR);
    }
    // Returns an empty string when the name can't be opened, so callers test empty() for both a
    // missing and an empty file. The loop appends whatever each call delivers and ends at 0 or a
    // negative result.
    static std::string read_all(const std::string &name)
    {
        std::string out;
        file_stream *s = file_open(name.c_str(), "rb");
        if (!s) return out;
        char buffer[4096];
        int n;
        while ((n = file_read(s, buffer, sizeof buffer)) > 0) out.append(buffer, n);
        file_close(s);
        return out;
    }
};

// Models and shapes have no aliases: every name of every stock model must
// open, and part models are real models, not LINK files.
TEST_F(ShippedData, EveryFileOfTheBikeTableOpens)
{
    int checked = 0;
    // The table ends with a null pointer. A null file name inside an entry means that this model
    // has no such file.
    for (int i = 0; bike_info_table[i]; i++)
        for (int f = 0; f < BIKE_FILE_COUNT; f++) {
            const char *name = bike_info_table[i]->files[f];
            if (!name) continue;
            std::string bytes = read_all(name);
            EXPECT_FALSE(bytes.empty()) << bike_info_table[i]->name << ": " << name;
            std::string n = name;
            if (n.size() > 4 && (n.compare(n.size() - 3, 3, ".tq") == 0 || n.compare(n.size() - 4, 4, ".shp") == 0)) {
                EXPECT_NE(bytes.compare(0, 4, "LINK"), 0) << name;
            }
            checked++;
        }
    // Counts the names as well as opening them: each model must name 23 files, so one that drops
    // out of the table fails even though all the others open.
    EXPECT_EQ(checked, BIKE_INFO_MODELS * 23);
}

// At rest only the tyres may touch the ground: every sphere of the other
// shapes, placed at its body's rest position, stays above y = 0.
TEST_F(ShippedData, OnlyTheTyreShapesReachTheGroundAtRest)
{
    const bike_info *b = bike_info_table[0];
    struct {
        const char *name;
        const float *body;
    } parts[] = {
        {b->files[BIKE_FILE_FRAME_SHAPE], b->frame_position},
        {b->files[BIKE_FILE_FORK_UPPER_SHAPE], b->fork_upper_position},
        {b->files[BIKE_FILE_FORK_LOWER_SHAPE], b->fork_lower_position},
        {b->files[BIKE_FILE_SWINGARM_SHAPE], b->swingarm_position},
        {b->files[BIKE_FILE_RIDER_SHAPE], b->rider_position},
    };
    // The lowest point of a sphere is the body's height plus the height of its centre minus its
    // radius: 2.0 - 0.5 - 0.75 = 0.75 passes. The limit of 0.25 leaves a margin above the ground.
    // No rotation is applied, so the shapes are taken as they stand.
    for (auto &p : parts) {
        shape *s = shape_load(p.name);
        ASSERT_NE(s, nullptr) << p.name;
        EXPECT_GT(s->count, 0);
        for (int i = 0; i < s->count; i++)
            EXPECT_GT(p.body[1] + s->spheres[i].centre[1] - s->spheres[i].radius, 0.25f) << p.name << " sphere " << i;
    }
    struct {
        const char *name;
        const bike_info_wheel *wheel;
    } tyres[] = {{b->files[BIKE_FILE_FRONT_WHEEL_SHAPE], &b->front_wheel},
                 {b->files[BIKE_FILE_REAR_WHEEL_SHAPE], &b->rear_wheel}};
    for (auto &t : tyres) {
        shape *s = shape_load(t.name);
        ASSERT_NE(s, nullptr) << t.name;
        // Starts far above the ground so that a wheel shape without spheres fails the check
        // instead of passing it.
        float lowest = 1e9f;
        for (int i = 0; i < s->count; i++) {
            float y = t.wheel->axle[1] + s->spheres[i].centre[1] - s->spheres[i].radius;
            lowest = y < lowest ? y : lowest;
        }
        EXPECT_LE(lowest, 0.0f) << t.name;
    }
}

// Every model loads; faces wind counter-clockwise around their normals;
// reflective parts come after every lit part; the rider models carry the
// nine bones of the shared skeleton.
TEST_F(ShippedData, ModelsWindOutwardAndKeepReflectivePartsLast)
{
    const char *const *names = file_table_names();
    ASSERT_NE(names, nullptr);
    int models = 0;
    for (int i = 0; names[i]; i++) {
        std::string name = std::string("@") + names[i];
        // A compressed model is listed with ".gz" but loaded by its plain name, so the ending goes
        // before the ".tq" test; otherwise compressed models would be left out.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".tq") != 0) continue;
        model_part *m = model_load(name.c_str());
        ASSERT_NE(m, nullptr) << name;
        bool seen_reflective = false;
        int wrong = 0, total = 0;
        for (model_part *p = m; p; p = p->next) {
            // A shininess of -1 marks a reflective part. Once one has been seen, any part with
            // another value breaks the order.
            if (p->shininess == -1) seen_reflective = true;
            else EXPECT_FALSE(seen_reflective) << name << ": a lit part after a reflective one";
            for (int t = 0; t < p->triangle_count; t++) {
                const int *tri = &p->triangles[3 * t];
                // triangles holds three vertex numbers for each face, and positions and normals
                // hold three floats for each vertex, hence the two factors of 3.
                const float *a = &p->positions[3 * tri[0]], *b = &p->positions[3 * tri[1]], *c = &p->positions[3 * tri[2]];
                float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
                const float *sn = &p->normals[3 * tri[0]];
                // The cross product of the two edges is compared with the stored normal of the
                // first corner. The corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), which passes
                // with a normal towards +z. A face without area gives 0 and counts as wrong.
                if (n[0] * sn[0] + n[1] * sn[1] + n[2] * sn[2] <= 0) wrong++;
                total++;
            }
        }
        EXPECT_GT(total, 0) << name;
        EXPECT_EQ(wrong, 0) << name << ": " << wrong << " of " << total << " faces wind clockwise";
        // The bone count is read from the first part. A new rider model has to be added to this
        // list, or its bones would fail the check for 0.
        bool rider = name == "@rider_body.tq" || name == "@rider_body_fp.tq" || name == "@rider_plate.tq";
        EXPECT_EQ(m->bone_count, rider ? 9 : 0) << name;
        model_free_parts(m);
        models++;
    }
    // A lower bound of 126 models, which also catches a file table that lists few or none.
    EXPECT_GE(models, 20 * 6 + 6);
}

// The heavy stock models come with coarser variants for distant riders:
// found by model_get in increasing distance, each with fewer triangles than
// the one before and the same parts in the same materials.
TEST_F(ShippedData, HeavyModelsHaveCoarserVariantsWithTheSameParts)
{
    struct {
        const char *name;
        std::vector<float> distances;
    } cases[] = {
        {"@front_wheel.tq", {22.627417f, 45.254834f}},
        {"@rear_wheel.tq", {22.627417f, 45.254834f}},
        {"@rider_head.tq", {32.0f}},
    };
    // The shininess values in list order stand for the materials, so a variant must have the same
    // number of parts in the same order.
    auto materials = [](model_part *m) {
        std::vector<float> out;
        for (model_part *p = m; p; p = p->next) out.push_back(p->shininess);
        return out;
    };
    auto triangles = [](model_part *m) {
        int n = 0;
        for (model_part *p = m; p; p = p->next) n += p->triangle_count;
        return n;
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        model_part *m = model_get(c.name);
        ASSERT_NE(m, nullptr);
        std::vector<float> seen;
        model_part *finer = m;
        // finer follows one step behind v, so each variant is compared with its predecessor. After
        // the loop it is the last of the chain, which the far check below uses.
        for (model_part *v = m->lod_next; v; finer = v, v = v->lod_next) {
            seen.push_back(v->lod_distance);
            EXPECT_LT(triangles(v), triangles(finer));
            EXPECT_EQ(materials(v), materials(m));
        }
        ASSERT_EQ(seen.size(), c.distances.size());
        for (size_t i = 0; i < seen.size(); i++) EXPECT_NEAR(seen[i], c.distances[i], 1e-3f);
        // With the default terms the full model is drawn near the camera.
        model_lod_scale = 1.0f, model_lod_bias = 0.0f;
        // With the eye at the origin, the z values are the distances. 20 lies below the smallest
        // switch distance, about 22.6, and 100 lies beyond the largest, about 45.3.
        const float eye[3] = {0, 0, 0}, near_point[3] = {0, 0, 20}, far_point[3] = {0, 0, 100};
        EXPECT_EQ(model_choose_lod(m, eye, near_point), m);
        EXPECT_EQ(model_choose_lod(m, eye, far_point), finer); // the coarsest
    }
}

// The font strips cut into the cells the font loader expects: 94 glyphs in
// the main font, ten digits in the number fonts.
TEST_F(ShippedData, FontStripsCutIntoTheirCharacters)
{
    struct {
        const char *name;
        int characters;
    } fonts[] = {{"@font.png", 94}, {"@numbers.png", 10}, {"@numbers-condensed.png", 10}};
    for (auto &f : fonts) {
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        ASSERT_TRUE(image_read_rgba_file(f.name, &pixels, &w, &h)) << f.name;
        // Reads the four bytes of a pixel as one number, so a whole colour can be compared at
        // once. On a little-endian machine alpha is the top byte, which the ink test below takes
        // with a shift by 24.
        auto px = [&](int x, int y) { return ((const uint32_t *)pixels)[(size_t)y * w + x]; };
        // The top left pixel defines the separator colour. Columns and rows with that colour on
        // the scanned edge cut the strip into cells.
        uint32_t sep = px(0, 0);
        // Returns the next separator column in a row, or w when none is left. With separators at
        // 0, 12 and 20, the cells are the columns 1 to 11 and 13 to 19, and the search after 20
        // gives w.
        auto next_col = [&](int from, int row) {
            for (int x = from; x < w; x++)
                if (px(x, row) == sep) return x;
            return w;
        };
        auto next_row = [&](int from) {
            for (int y = from; y < h; y++)
                if (px(0, y) == sep) return y;
            return h;
        };
        int left = 0, top = 0, right = next_col(1, 0), bottom = next_row(1), cells = 0;
        for (int c = 0; c < f.characters; c++) {
            // No separator is left in this row of cells, so the scan moves down: the old bottom
            // becomes the new top. If the strip has no further row it starts again at the top,
            // which the check after the loop is there to notice.
            if (right == w) {
                top = bottom == h ? 0 : bottom;
                left = 0;
                right = next_col(1, top);
                bottom = next_row(top + 1);
            }
            // More than 2 between the separators means at least two columns of room for the glyph.
            EXPECT_GT(right - left, 2) << f.name << " character " << c;
            // Each cell holds some ink.
            int ink = 0;
            // Starts one past the separators on both axes, so their own pixels don't count as ink.
            for (int y = top + 1; y < bottom; y++)
                for (int x = left + 1; x < right; x++)
                    if ((px(x, y) >> 24) > 128) ink++;
            EXPECT_GT(ink, 4) << f.name << " character " << c;
            cells++;
            left = right;
            right = next_col(left + 1, top);
        }
        // The characters fill the strip exactly once: no cell is left over.
        EXPECT_TRUE(right == w && (bottom == h)) << f.name;
        EXPECT_EQ(cells, f.characters);
        free(pixels);
    }
}

// Each class's engine sound file names a sound table whose keys ascend and
// whose sample files hold whole 16-bit samples for every segment.
TEST_F(ShippedData, EngineSoundFilesNameCompleteSoundTables)
{
    for (const char *cls : {"450f", "250f", "250", "125", "50"}) {
        std::string braap = read_all(std::string("@default") + cls + ".braap");
        ASSERT_FALSE(braap.empty()) << cls;
        // The leading newline makes the keyword match at the start of a line only. The pattern has
        // 12 characters, which is the offset used to cut out the name up to the end of the line.
        size_t at = braap.find("\nsoundtable ");
        ASSERT_NE(at, std::string::npos) << cls;
        std::string table_name = braap.substr(at + 12, braap.find('\n', at + 1) - at - 12);
        ASSERT_EQ(table_name[0], '@');
        EXPECT_NE(braap.find("\npipe "), std::string::npos) << cls;
        std::istringstream in(read_all(table_name));
        std::string magic;
        int rows = 0, columns = 0;
        in >> magic >> rows >> columns;
        ASSERT_EQ(magic, "SOUNDTABLE") << table_name;
        ASSERT_GT(rows, 0);
        ASSERT_GT(columns, 0);
        // One list holds both sets of keys: the rows first, then the columns from index rows on.
        // Each set must ascend strictly by itself; nothing is required between the last row key
        // and the first column key.
        std::vector<float> keys(rows + columns);
        for (float &k : keys) ASSERT_TRUE(in >> k);
        for (int r = 1; r < rows; r++) EXPECT_LT(keys[r - 1], keys[r]);
        for (int c = 1; c < columns; c++) EXPECT_LT(keys[rows + c - 1], keys[rows + c]);
        // A cell is a list of integers ended by -1, then a segment count and a file name. The list
        // may be empty, with -1 as its first number.
        for (int cell = 0; cell < rows * columns; cell++) {
            int remap = 0;
            ASSERT_TRUE(in >> remap);
            while (remap != -1) ASSERT_TRUE(in >> remap);
            float segments = 0;
            std::string file;
            ASSERT_TRUE(in >> segments >> file) << table_name;
            std::string samples = read_all(file);
            EXPECT_EQ(samples.size() % 2, 0u) << file;
            // Each segment needs at least 64 samples of two bytes, so 10 segments need 1280 bytes.
            // A longer file is accepted.
            EXPECT_GE(samples.size(), (size_t)(2 * segments * 64)) << file;
        }
    }
}

// The baked shading is what the ground relighting itself computes from the
// loaded heights and shadows under the track's lighting, so ruts and edits
// relight without a seam.
TEST_F(ShippedData, BakedShadingEqualsTheProgramsRelighting)
{
    terrain *t = &track_terrain_data;
    ASSERT_EQ(terrain_load(t, "@tracks/ashgrove", 1), 1);
    // track_lighting is a global of the program. It is saved here and put back before the final
    // checks, so that later tests in the same process don't see this track's light.
    lighting saved = track_lighting;
    track_lighting = lighting_defaults;
    std::istringstream in(read_all("@tracks/ashgrove/lighting"));
    std::string line;
    while (std::getline(in, line)) {
        float v[3];
        if (sscanf(line.c_str(), "sun_vector [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
            memcpy(track_lighting.sun_vector, v, sizeof v);
        if (sscanf(line.c_str(), "sun_color [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
            memcpy(track_lighting.sun_color, v, sizeof v);
        if (sscanf(line.c_str(), "ambient [ %f %f %f ]", &v[0], &v[1], &v[2]) == 3)
            memcpy(track_lighting.ambient, v, sizeof v);
    }
    float *sun = track_lighting.sun_vector;
    float len = sqrtf(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    // The vector is scaled in place, so the relighting below works with a sun direction of length
    // 1.
    for (int k = 0; k < 3; k++) sun[k] /= len;
    int off = 0, checked = 0;
    // Steps of 3 and 2 over a side of 257 compare 86 x 129 = 11094 points. checked counts points
    // here, while off counts single colour channels.
    for (int z = 0; z < t->side; z += 3)
        for (int x = 0; x < t->side; x += 2) {
            unsigned char rgb[3];
            groundtex_relight_sample(t, x, z, rgb);
            const unsigned char *stored = &t->shading[(z * t->side + x) * 3];
            for (int k = 0; k < 3; k++)
                if (abs(rgb[k] - stored[k]) > 1) off++;
            checked++;
        }
    track_lighting = saved;
    terrain_free(t);
    EXPECT_GT(checked, 5000);
    EXPECT_EQ(off, 0);
}

// ---------------------------------------------------------------------------
// Pictures

// The size of a picture as stored (PPM, T6/T7 or PNG), before any
// resampling; 0 when it does not read.
static int stored_picture_size(const char *name, int *w, int *h)
{
    unsigned char *pixels = nullptr;
    int ok = 0;
    // The stream reader is tried first and its file closed before the PNG reader opens the same
    // name by itself. The PNG reader runs only if the first attempt failed.
    if (file_stream *s = file_open(name, "rb")) {
        ok = image_read_stream(s, &pixels, w, h);
        file_close(s);
    }
    if (!ok) {
        int channels = 0;
        ok = image_read_png(name, &pixels, w, h, &channels, nullptr);
    }
    // Only the size is wanted. free accepts null, so this also holds when neither reader delivered
    // pixels.
    free(pixels);
    return ok;
}

static bool is_pow2(int v)
{
    // A power of two has a single bit set, which v - 1 clears: 64 & 63 is 0, but 96 & 95 is 64.
    // The test for v > 0 is needed because 0 would pass the second part.
    return v > 0 && (v & (v - 1)) == 0;
}

// The texture manager warns about every picture whose sides are not powers
// of two. The start-up pictures must exist and not warn (they are shown on
// the title screen at every start), and no other picture it loads may warn
// either. Only pictures read as plain pixels may have any size: the number
// font strips (cut into digits) and the tracks' baked shading.
TEST_F(ShippedData, PicturesTheTextureManagerLoadsArePowersOfTwo)
{
    for (const char *name : {"@tach.png", "@shifter.png", "@pitboard.png", "@title.ppm", "@font.png"}) {
        int w = 0, h = 0;
        ASSERT_TRUE(stored_picture_size(name, &w, &h)) << name;
        EXPECT_TRUE(is_pow2(w) && is_pow2(h)) << name << " is " << w << " x " << h;
    }
    const char *const *names = file_table_names();
    ASSERT_NE(names, nullptr);
    int checked = 0;
    for (int i = 0; names[i]; i++) {
        std::string name = std::string("@") + names[i];
        auto ends = [&](const std::string &n, const char *e) {
            size_t k = strlen(e);
            return n.size() > k && n.compare(n.size() - k, k, e) == 0;
        };
        // The ".gz" has to go first, because the picture's own ending is behind it.
        if (ends(name, ".gz")) name.resize(name.size() - 3);
        if (!ends(name, ".png") && !ends(name, ".ppm")) continue;
        // The base name starts after the last '/', or after the '@' when there is no folder.
        // "@tracks/ashgrove/shadingx2.ppm" gives "shadingx2.ppm" and is passed over by its first
        // seven letters.
        std::string base = name.substr(name.rfind('/') == std::string::npos ? 1 : name.rfind('/') + 1);
        if (base == "numbers.png" || base == "numbers-condensed.png" || base.compare(0, 7, "shading") == 0) continue;
        int w = 0, h = 0;
        ASSERT_TRUE(stored_picture_size(name.c_str(), &w, &h)) << name;
        EXPECT_TRUE(is_pow2(w) && is_pow2(h)) << name << " is " << w << " x " << h;
        checked++;
    }
    EXPECT_GT(checked, 50);
}

// The HUD shows gear g (0..5) from the shifter atlas cell (g mod 3, g div 3)
// of a 3 x 3 grid cut by texture coordinate. Each cell's symbol lies inside
// its third: the middle of every cell is opaque and the lines between the
// cells are clear, so no symbol bleeds into its neighbour at any size.
TEST_F(ShippedData, ShifterSymbolsSitInsideTheirThirds)
{
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(image_read_rgba_file("@shifter.png", &pixels, &w, &h));
    auto alpha = [&](int x, int y) { return pixels[((size_t)y * w + x) * 4 + 3]; };
    for (int g = 0; g < 9; g++) {
        // Adding 0.5 gives the middle of a third. In a picture 256 wide, cell 4 has its centre at
        // 1.5 x 256 / 3 = 128. All nine cells are checked, including the three beyond the gears.
        int cx = (int)((g % 3 + 0.5) * w / 3), cy = (int)((g / 3 + 0.5) * h / 3);
        EXPECT_GT(alpha(cx, cy), 128) << "cell " << g;
    }
    int bled = 0;
    // The cuts lie at one and two thirds, columns 85 and 170 at a width of 256. The pixels on both
    // sides of a cut must be fully clear, since filtering at the edge of a cell mixes them.
    for (int k = 1; k < 3; k++)
        for (int i = 0; i < w; i++) {
            int x = k * w / 3, y = k * h / 3;
            for (int d = -1; d <= 0; d++) {
                // i runs over the width, so it is scaled to a row for the vertical cuts. That
                // keeps it inside the picture when the height differs.
                if (alpha(x + d, i * h / w) != 0) bled++;
                if (alpha(i, y + d) != 0) bled++;
            }
        }
    EXPECT_EQ(bled, 0);
    free(pixels);
}
