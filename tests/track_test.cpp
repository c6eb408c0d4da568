// track_test.cpp: loading a whole track headless in the fixed order, the
// track digest over exactly the documented files, a failed load, the unload
// leaving nothing allocated, and the shipped sample track.
#include "assets/present.h"
#include "world/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "assets/file.h"
#include "assets/image.h"
#include "assets/path.h"
#include "assets/ripemd160.h"
#include "assets/texture.h"
#include "support/data_fixture.h"
#include "support/present_stand_in.h"
#include "support/test_support.h"
#include "world/billboard.h"
#include "world/flagger.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/terrain.h"

namespace {

std::string digest_of(const std::string &bytes)
{
    ripemd160_state s;
    ripemd160_init(&s);
    ripemd160_update(&s, bytes.data(), bytes.size());
    ripemd160_final(&s);
    return std::string((const char *)s.digest, 20);
}

std::string loaded_digest()
{
    return std::string((const char *)track_digest, 20);
}

// A small track "tt" in a game folder of its own: a 129 x 129 ground of
// 1024 ft, two start gates, three checkpoints, two rocks sharing a shape, a
// tree without one, flaggers, billboards and a lighting file.
class TrackLoad : public test_data_fixture {
protected:
    std::string dir;
    void SetUp() override
    {
        test_data_fixture::SetUp();
        dir = game + "tt/";
        statue_grid_create();

        const int side = 129;
        std::string hf = "6 8.0 0.0 20.0 :";
        for (int i = 0; i < side * side; i++) {
            unsigned v = (unsigned)((i * 7919) % 65536);
            hf += (char)(v & 0xff);
            hf += (char)(v >> 8);
        }
        write("terrain.hf", hf);
        write("shadingx2.ppm", "P6\n129 129\n255\n" + std::string(side * side * 3, '\x40'));
        write("tilemap", std::string(64 * 64, '\0'));
        write("texturelist", "1 5 15 grass.png\n");
        write("timing_gates", "startinggate:\n[500 0 500] 0\n[505 0 500] 0\n"
                              "checkpoints:\n10 [500 0 400] [0 0 -1]\n10 [600 0 500] [1 0 0]\n"
                              "10 [500 0 600] [0 0 1]\n"
                              "firstlap:\n0 1 100002\nnormallap:\n0 1 2\n");
        write("statues", "[300 0 300] 0 @rock.tq @rock.png @rock.shp\n"
                         "[320 0 300] 1 @rock.tq @rock.png @rock.shp\n"
                         "[700 0 700] 0 @tree.tq @tree.png null\n");
        write("flaggers", "[480 0 520] [480 0 530] 4 0.5 2 @s1.png @s2.png @s3.png @s4.png @s5.png\n"
                          "[470 0 520] 4 0.5 @f1.png @f2.png @f3.png @f4.png\n"
                          "[600 0 450] 4 0.5 1 2 -1 -1 @n.png @a.png\n");
        write("billboards", "[400 0 400] 4 2 @board.png\n[410 0 400] 4 2 #ff8000#@board.png\n");
        write("lighting", "sun_vector 1 2 3\n");
        ASSERT_TRUE(test_write_file(game + "startgate.shp", "1 0 1 0 2 1 5000 500\n"));
        ASSERT_TRUE(test_write_file(game + "rock.shp", "2 0 0 0 1 1 5000 500 0 1 0 1 1 5000 500\n"));
        track_set_dir("tt");
    }
    void TearDown() override
    {
        track_unload();
        track_set_dir(nullptr);
        statue_grid_destroy();
        test_data_fixture::TearDown();
    }
    void write(const std::string &file, const std::string &bytes)
    {
        ASSERT_TRUE(test_write_file(dir + file, bytes));
    }
    std::string bytes(const std::string &file) { return test_read_file(dir + file); }
    // Statues read from the track's "statues" file (after the start gates).
    static int statues_count_from_file() { return statues.count - statue_first_file; }
    void reload()
    {
        track_unload();
        track_set_dir("tt");
        ASSERT_TRUE(track_load());
    }
};

TEST_F(TrackLoad, LoadsTheObjectsInTheFixedOrder)
{
    ASSERT_TRUE(track_load());
    EXPECT_STREQ(track_dir, "tt");
    EXPECT_STREQ(track_long_name, "tt");
    EXPECT_FLOAT_EQ(track_terrain->extent, 1024.0f);

    // Start gates first, then the file's statues.
    EXPECT_EQ(startgate_count, 2);
    EXPECT_EQ(statue_first_file, 2);
    ASSERT_EQ(statues.count, 5);
    EXPECT_STREQ(statue_at(0)->shape_name, "@startgate.shp");
    EXPECT_STREQ(statue_at(2)->model_name, "@rock.tq");
    EXPECT_NE(statue_at(3)->shape, nullptr);
    EXPECT_EQ(statue_at(4)->shape, nullptr);
    // Statues stand on the ground.
    EXPECT_FLOAT_EQ(statue_at(2)->y, terrain_height_at_copy(track_terrain, 300, 300));

    // Roost pool, three flaggers, then the file's billboards.
    EXPECT_EQ(flagger_start.billboard, BILLBOARD_ROOST_POOL);
    EXPECT_EQ(flagger_finish.billboard, BILLBOARD_ROOST_POOL + 1);
    ASSERT_EQ(flagger_sections.count, 1);
    EXPECT_EQ(billboard_first_file, BILLBOARD_ROOST_POOL + 3);
    ASSERT_EQ(billboards.count, BILLBOARD_ROOST_POOL + 5);
    EXPECT_EQ(billboard_at(BILLBOARD_ROOST_POOL + 4)->g, 128);

    EXPECT_EQ(gate_checkpoint_count, 3);
    EXPECT_EQ(gate_first_lap_count, 3);
    EXPECT_EQ(gate_lap_count, 3);
    EXPECT_EQ(gate_first_lap_sections, 2);

    // The grid lists the shaped statues: the two rocks share the cell of (310, 300).
    const growable_array *near = statue_grid_candidates(310, 300);
    ASSERT_EQ(near->count, 2);
    EXPECT_EQ(((const int *)near->data)[0], 2);
    EXPECT_EQ(((const int *)near->data)[1], 3);
}

TEST_F(TrackLoad, DigestCoversTheDocumentedFilesInOrder)
{
    ASSERT_TRUE(track_load());
    // No terrain.png and no tileinfo: they contribute nothing. The start-gate
    // shape comes before the rocks' and each is digested once.
    std::string expected = bytes("terrain.hf") + bytes("texturelist") + bytes("tilemap") + bytes("timing_gates") +
                           bytes("statues") + test_read_file(game + "startgate.shp") +
                           test_read_file(game + "rock.shp");
    EXPECT_EQ(loaded_digest(), digest_of(expected));
}

TEST_F(TrackLoad, DigestChangesOnlyWithDigestedFiles)
{
    ASSERT_TRUE(track_load());
    const std::string base = loaded_digest();
    struct {
        std::string path; // below the game folder
        std::string replacement;
        bool changes;
    } cases[] = {
        {"tt/billboards", "[400 0 400] 4 2 @other.png\n", false},
        {"tt/flaggers", "", false},
        {"tt/lighting", "sun_vector 3 2 1\n", false},
        {"tt/shadingx2.ppm", "P6\n129 129\n255\n" + std::string(129 * 129 * 3, '\x41'), false},
        {"tt/desc", "Test Track\n", false},
        {"tt/timing_gates", test_read_file(dir + "timing_gates") + " ", true},
        {"tt/statues", test_read_file(dir + "statues") + "\n", true},
        {"tt/tilemap", std::string(64 * 64, '\1'), true},
        {"tt/tileinfo", "addtile grass.png\n", true},
        {"rock.shp", "2 0 0 0 1 1 5000 500 0 1 0 1 1 5000 501\n", true},
        {"startgate.shp", "1 0 1 0 2 1 5000 501\n", true},
    };
    for (const auto &c : cases) {
        std::string path = game + c.path;
        std::string old = test_read_file(path);
        int existed = test_exists(path);
        ASSERT_TRUE(test_write_file(path, c.replacement));
        reload();
        EXPECT_EQ(loaded_digest() != base, c.changes) << c.path;
        if (existed)
            ASSERT_TRUE(test_write_file(path, old));
        else
            remove(path.c_str());
        reload();
        ASSERT_EQ(loaded_digest(), base) << c.path;
    }
}

TEST_F(TrackLoad, MissingTerrainFailsAndLeavesNothing)
{
    remove((dir + "terrain.hf").c_str());
    EXPECT_FALSE(track_load());
    EXPECT_EQ(track_dir, nullptr);
    EXPECT_EQ(track_long_name, nullptr);
    EXPECT_EQ(statues.data, nullptr);
    EXPECT_EQ(billboards.data, nullptr);
    EXPECT_EQ(billboard_order.data, nullptr);
    EXPECT_EQ(gate_checkpoints, nullptr);
}

TEST_F(TrackLoad, UnloadFreesEverything)
{
    ASSERT_TRUE(track_load());
    track_unload();
    EXPECT_EQ(statues.data, nullptr);
    EXPECT_EQ(statues.count, 0);
    EXPECT_EQ(billboards.data, nullptr);
    EXPECT_EQ(billboard_order.data, nullptr);
    EXPECT_EQ(flagger_sections.data, nullptr);
    for (const growable_array &cell : track_statue_grid.cells) {
        EXPECT_EQ(cell.data, nullptr);
        EXPECT_EQ(cell.capacity, 0);
        EXPECT_EQ(cell.count, 0);
    }
    EXPECT_EQ(gate_checkpoints, nullptr);
    EXPECT_EQ(gate_order, nullptr);
    EXPECT_EQ(gate_checkpoint_count, 0);
    EXPECT_EQ(startgate_count, 0);
    EXPECT_EQ(track_terrain->heights, nullptr);
    // Loading again after an unload works the same.
    ASSERT_TRUE(track_load());
    EXPECT_EQ(statues.count, 5);
}

// A downloaded track whose "statues" is a link to a file outside the game
// folder: the load neither reads nor digests it; a link to a file inside
// the folder is read as the file.
TEST_F(TrackLoad, StatuesLinkedOutOfTheGameFolderAreNotRead)
{
    const std::string statue_text = bytes("statues");
    ASSERT_FALSE(statue_text.empty());
    ASSERT_TRUE(track_load());
    const std::string with_statues = loaded_digest();
    ASSERT_TRUE(test_write_file(root + "/outside/statues", statue_text));
    ASSERT_EQ(remove((dir + "statues").c_str()), 0);
    ASSERT_EQ(symlink((root + "/outside/statues").c_str(), (dir + "statues").c_str()), 0);
    path_reset();
    reload();
    EXPECT_EQ(statues_count_from_file(), 0);
    std::string expected = bytes("terrain.hf") + bytes("texturelist") + bytes("tilemap") + bytes("timing_gates") +
                           test_read_file(game + "startgate.shp");
    EXPECT_EQ(loaded_digest(), digest_of(expected));

    // The same file inside the game folder, linked: read as before.
    ASSERT_TRUE(test_write_file(game + "shared/statues", statue_text));
    ASSERT_EQ(remove((dir + "statues").c_str()), 0);
    ASSERT_EQ(symlink("../shared/statues", (dir + "statues").c_str()), 0);
    path_reset();
    reload();
    EXPECT_EQ(statues_count_from_file(), 3);
    EXPECT_EQ(loaded_digest(), with_statues);
}

// Files that an editor save cut short left in the home folder's copy of the
// track go at the next load; a folder of such a name, and other files, stay.
TEST_F(TrackLoad, StaleSaveFilesGoAtTheNextLoad)
{
    const std::string saved = home + "tt/";
    const char *const stale[] = {"statues.new", "terrain.hf.new", "decals.new", "edinfo.new", "edinfo.tmp",
                                 "track.pov.tmp"};
    for (const char *name : stale)
        ASSERT_TRUE(test_write_file(saved + name, "cut off"));
    ASSERT_TRUE(test_write_file(saved + "tilemap.new/inside", "x"));
    ASSERT_TRUE(test_write_file(saved + "notes.new", "mine"));
    ASSERT_TRUE(test_write_file(dir + "billboards.new", "in the game folder"));
    ASSERT_TRUE(track_load());
    for (const char *name : stale)
        EXPECT_FALSE(test_exists(saved + name)) << name;
    EXPECT_TRUE(test_exists(saved + "tilemap.new/inside"));
    EXPECT_TRUE(test_exists(saved + "notes.new"));
    EXPECT_TRUE(test_exists(dir + "billboards.new"));
}

// Entries of one section of the sample's timing_gates: lines between its
// word and the next word ending in ':'.
int section_lines(const std::string &text, const std::string &word)
{
    std::istringstream in(text);
    std::string line;
    int count = -1;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == ':') {
            if (count >= 0)
                break;
            if (line == word)
                count = 0;
        } else if (count >= 0 && !line.empty()) {
            count++;
        }
    }
    return count;
}

// The long name is the "Track" setting's label for the directory, else the
// directory itself; the HUD map is the track's "map.png" when it has one.
TEST_F(TrackLoad, LongNameFromTheTrackSettingAndTheMapPicture)
{
    static const char *const dirs[] = {"other", "tt"};
    static const char *const names[] = {"Other Place", "Test Track"};
    struct {
        int count;          // choices the setting holds
        const char *expect; // long name after the load
    } cases[] = {{2, "Test Track"}, {1, "tt"}, {0, "tt"}};
    for (const auto &c : cases) {
        track_choice_dirs = dirs;
        track_choice_names = names;
        track_choice_count = c.count;
        reload();
        ASSERT_NE(track_long_name, nullptr);
        EXPECT_STREQ(track_long_name, c.expect) << c.count << " choices";
    }
    track_choice_dirs = track_choice_names = nullptr;
    track_choice_count = 0;

    // No "map.png": no map. With one (and textures that upload): its texture.
    EXPECT_EQ(hud_map_texture, 0u);
    present_stand_in door;
    door.textures(41);
    reload();
    EXPECT_EQ(hud_map_texture, 0u);
    std::vector<unsigned char> pixels(8 * 8 * 3, 0x80);
    ASSERT_TRUE(image_write_png_rgb((dir + "map.png").c_str(), pixels.data(), 8, 8));
    path_reset();
    reload();
    EXPECT_NE(hud_map_texture, 0u);
    const char *name = hud_map_texture ? texture_name_by_id(hud_map_texture) : nullptr;
    ASSERT_NE(name, nullptr);
    EXPECT_NE(strstr(name, "tt/map.png"), nullptr) << name;
    track_unload();
    texture_reset();
}

class SampleTrack : public test_data_fixture {};

TEST_F(SampleTrack, LoadsHeadlessWithTheGeneratorsObjects)
{
    std::string archive = std::string(KV_BUILD_DIR) + "/zzzz.saf";
    if (!test_exists(archive))
        GTEST_SKIP() << "no generated data";
    data_use(KV_BUILD_DIR);
    const char *dir = "tracks/ashgrove";
    std::string gates = test_data_file("@tracks/ashgrove/timing_gates");
    std::string statue_text = test_data_file("@tracks/ashgrove/statues");
    std::string billboard_text = test_data_file("@tracks/ashgrove/billboards");
    if (gates.empty())
        GTEST_SKIP() << "the sample data holds no track " << dir;

    statue_grid_create();
    track_set_dir(dir);
    ASSERT_TRUE(track_load());
    int slots = section_lines(gates, "startinggate:");
    EXPECT_GT(slots, 0);
    EXPECT_EQ(startgate_count, slots);
    EXPECT_EQ(gate_checkpoint_count, section_lines(gates, "checkpoints:"));
    EXPECT_GT(gate_first_lap_count, 0);
    EXPECT_GT(gate_lap_count, 0);
    int file_statues = (int)std::count(statue_text.begin(), statue_text.end(), '\n');
    EXPECT_EQ(statue_first_file, startgate_count);
    EXPECT_EQ(statues.count, startgate_count + file_statues);
    // A statue of the file collides exactly when the data holds its shape
    // file (the start gates' shape may already be cached by other tests).
    for (int i = 0; i < startgate_count; i++)
        EXPECT_STREQ(statue_at(i)->shape_name, "@startgate.shp");
    for (int i = statue_first_file; i < statues.count; i++) {
        const statue *s = statue_at(i);
        int has_file = s->shape_name && !test_data_file(s->shape_name).empty();
        ASSERT_EQ(s->shape != nullptr, has_file != 0) << "statue " << i;
    }
    int file_billboards = (int)std::count(billboard_text.begin(), billboard_text.end(), '\n');
    EXPECT_EQ(billboards.count, billboard_first_file + file_billboards);
    EXPECT_GE(flagger_start.billboard, BILLBOARD_ROOST_POOL);
    EXPECT_GE(flagger_finish.billboard, BILLBOARD_ROOST_POOL);

    track_unload();
    track_set_dir(nullptr);
    statue_grid_destroy();
    EXPECT_EQ(statues.data, nullptr);
}

} // namespace
