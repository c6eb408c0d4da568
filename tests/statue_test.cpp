// statue_test.cpp: track objects: billboard tints, statues and their names,
// the object files read and written back, flagger checkpoint clamps, data
// names that try to leave the data folders, and the object grid.
#include "assets/present.h"
#include "world/statue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "assets/model.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/texture.h"
#include "platform/array.h"
#include "support/data_fixture.h"
#include "support/present_stand_in.h"
#include "support/test_support.h"
#include "world/billboard.h"
#include "world/flagger.h"
#include "world/gate.h"
#include "world/shape.h"
#include "world/terrain.h"
#include "world/track.h"

namespace {

// A home folder and a game folder of their own, the track "tt" selected and
// the object arrays created as the track load does.
class TrackObjects : public test_data_fixture {
protected:
    // The base set-up comes first because it provides the home and game folders that the tests
    // write into. The globals created here start empty for each test, which is why tests can rely
    // on the first billboard or statue having index 0. Clearing the message ring keeps an earlier
    // test's warning from satisfying message_shown.
    void SetUp() override
    {
        test_data_fixture::SetUp();
        track_set_dir("tt");
        billboard_arrays_create();
        statue_arrays_create();
        flagger_arrays_create();
        statue_grid_create();
        statue_grid_cells_create();
        msg_ring_clear();
    }
    // Undoes SetUp: the cells go before the grid they belong to, then the object arrays, then the
    // track directory. The base class goes last, as it was set up first.
    void TearDown() override
    {
        statue_grid_cells_free();
        statue_grid_destroy();
        statue_arrays_free();
        billboard_arrays_free();
        flagger_arrays_free();
        track_set_dir(nullptr);
        test_data_fixture::TearDown();
    }
    // 1 when some line of the message ring contains text.
    static int message_shown(const char *text)
    {
        // Searches the whole ring rather than its newest line, because other messages may follow
        // the one a test looks for.
        for (int i = 0; i < MSG_RING_LINES; i++)
            if (strstr(msg_ring[i], text))
                return 1;
        return 0;
    }
};

// A tint is a '#', six hexadecimal digits of either case and a closing '#', eight characters in
// all; what follows is the picture name. For "#ff8000#@tree.png" that gives 255, 128, 0 and
// "@tree.png". Anything that doesn't fit is taken whole as a picture name: the colour stays white,
// and the name gains a leading '@' if it has none.
TEST_F(TrackObjects, BillboardNameTints)
{
    struct {
        const char *name;
        int r, g, b;
        const char *picture;
    } cases[] = {
        {"#ff8000#@tree.png", 255, 128, 0, "@tree.png"},
        {"#0a0B0c#@bush.png", 10, 11, 12, "@bush.png"},
        {"#ff8000#", 255, 128, 0, nullptr},                 // a tint without a picture
        {"#ff8000", 255, 255, 255, "@#ff8000"},             // seven characters or fewer are a name
        {"#ff80zz#@tree.png", 255, 255, 255, "@#ff80zz#@tree.png"}, // not hexadecimal
        {"@tree.png", 255, 255, 255, "@tree.png"},
    };
    for (const auto &c : cases) {
        int i = billboard_create(1, 0.5f, 2, 3, 0.5f, c.name);
        const billboard *b = billboard_at(i);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->r, c.r) << c.name;
        EXPECT_EQ(b->g, c.g) << c.name;
        EXPECT_EQ(b->b, c.b) << c.name;
        EXPECT_EQ(b->a, 255) << c.name;
        if (c.picture)
            EXPECT_STREQ(b->name, c.picture) << c.name;
        else
            EXPECT_EQ(b->name, nullptr) << c.name;
        EXPECT_FLOAT_EQ(b->y, 0.5f); // no ground loaded: height 0 + offset
    }
    // The drawing order holds two entries per billboard, so the six cases leave twelve.
    EXPECT_EQ(billboard_order.count, 2 * billboards.count);
}

TEST_F(TrackObjects, RoostPoolIsInactiveAndUnnamed)
{
    // The arrays are empty here, so the pool begins at index 0. Texture 0 together with a null
    // name marks an entry that shows nothing yet.
    int first = billboard_create_roost_pool();
    EXPECT_EQ(first, 0);
    ASSERT_EQ(billboards.count, BILLBOARD_ROOST_POOL);
    for (int i = 0; i < billboards.count; i++) {
        const billboard *b = billboard_at(i);
        ASSERT_EQ(b->texture, 0u);
        ASSERT_EQ(b->name, nullptr);
        ASSERT_FLOAT_EQ(b->size, 1.0f);
    }
}

TEST_F(TrackObjects, BillboardsReadThenWrittenReproduceTheFile)
{
    // The numbers are spelled with six decimals because the comparison is byte for byte and that
    // is how the writer prints them. The tints must be rebuilt from the stored colour, including
    // "#000000#", which must not be mistaken for no tint.
    const std::string text = "[1.500000 0.250000 -3.000000] 4.000000 0.500000 @trees/pine.png\n"
                             "[10.000000 0.000000 20.000000] 2.000000 1.000000 #ff8000#@flags/orange.png\n"
                             "[0.000000 -1.000000 0.000000] 1.000000 2.000000 #000000#@black.png\n";
    ASSERT_TRUE(test_write_file(game + "tt/billboards", text));
    billboard_create_roost_pool();
    // Must be set after the pool is made and before the file is read: the writer starts from this
    // index, and so leaves the pool's entries out of the file.
    billboard_first_file = billboards.count;
    billboard_read_file("@tt/billboards");
    ASSERT_EQ(billboards.count, BILLBOARD_ROOST_POOL + 3);
    ASSERT_TRUE(billboard_write_file());
    // The file was read from the game folder but is written under the home folder, so this
    // compares fresh output and not the input.
    EXPECT_EQ(test_read_file(home + "tt/billboards"), text);
}

TEST_F(TrackObjects, BillboardReadingStopsAtTheFirstBadRecord)
{
    // The second record has only two coordinates. The third is well formed, yet it must not be
    // read: the reader gives up at the bad one and doesn't search for the next good line, so one
    // billboard remains.
    ASSERT_TRUE(test_write_file(game + "tt/billboards", "[1 2 3] 4 5 @a.png\n[1 2] 4 5 @b.png\n[1 2 3] 4 5 @c.png\n"));
    billboard_read_file("@tt/billboards");
    EXPECT_EQ(billboards.count, 1);
}

TEST_F(TrackObjects, NullModelHasNoTextureButKeepsItsNames)
{
    // The arguments are x, height above ground, z, angle, then the model, texture and shape names.
    // Without a model no texture is loaded, but the name is kept so that the statue can still be
    // written back.
    int i = statue_create(5, 1, 7, 0.5f, nullptr, "@rock.png", nullptr);
    const statue *s = statue_at(i);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->model, nullptr);
    EXPECT_EQ(s->texture, 0u);
    EXPECT_EQ(s->normal_map, 0u);
    EXPECT_EQ(s->specular_map, 0u);
    EXPECT_STREQ(s->texture_name, "@rock.png");
    EXPECT_EQ(s->shape, nullptr);
    EXPECT_FLOAT_EQ(s->y, 1.0f);
    EXPECT_EQ(s->last_contact_tick, 0);
}

// The angle field has two meanings. Below 3.25 it is a rotation in radians; from 3.25 up the
// statue stands unrotated and the value gives a distance of 2 to that power, so 4 means 16 and 10
// means 1024.
TEST_F(TrackObjects, AngleFromThreePointTwoFiveStandsUnrotated)
{
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (float angle : {3.25f, 4.0f, 10.0f}) {
        const statue *s = statue_at(statue_create(1, 0, 1, angle, nullptr, nullptr, nullptr));
        for (int k = 0; k < 9; k++)
            EXPECT_FLOAT_EQ(s->rotation[k], identity[k]) << angle;
        EXPECT_FLOAT_EQ(s->face_camera_distance, powf(2.0f, angle));
    }
    // 3.2 is already more than half a turn but still below the limit, so it must act as a plain
    // rotation with no camera distance.
    const statue *turned = statue_at(statue_create(1, 0, 1, 3.2f, nullptr, nullptr, nullptr));
    EXPECT_EQ(turned->face_camera_distance, 0.0f);
    EXPECT_NEAR(turned->rotation[0], cosf(3.2f), 1e-6);
}

TEST_F(TrackObjects, StatuesReadThenWrittenReproduceTheFile)
{
    // One sphere centred 0.5 above the origin with radius 1.5. The bounding radius has to include
    // the offset of the centre, which gives the 2.0 expected below.
    ASSERT_TRUE(test_write_file(game + "rock.shp", "1 0 0.5 0 1.5 0.8 5000 500\n"));
    const std::string text = "[1.000000 0.500000 2.000000] 0.250000 @models/rock.tq @rock.png @rock.shp\n"
                             "[-4.000000 0.000000 8.000000] 3.500000 null null null\n"
                             "[6.000000 1.000000 -2.000000] -1.000000 @models/tree.tq null null\n";
    ASSERT_TRUE(test_write_file(game + "tt/statues", text));
    statue_create(0, 0, 0, 0, "@startgate.tq", "@startgate.ppm", nullptr); // a start gate, not saved
    // The start gate took index 0, so the file's statues begin at 1. The writer starts there,
    // which keeps the gate out of the saved text.
    statue_first_file = statues.count;
    statue_read_file("@tt/statues");
    ASSERT_EQ(statues.count, 4);
    ASSERT_NE(statue_at(1)->shape, nullptr);
    EXPECT_FLOAT_EQ(shape_bound_radius(statue_at(1)->shape), 2.0f);
    // The word null in the file becomes a null pointer, and the writer has to turn it back into
    // the word for the texts to match.
    EXPECT_EQ(statue_at(2)->model_name, nullptr);
    ASSERT_TRUE(statue_write_file());
    EXPECT_EQ(test_read_file(home + "tt/statues"), text);
}

TEST_F(TrackObjects, MissingShapeWarnsAndLeavesNoShape)
{
    // A shape that can't be found keeps its name, unlike a refused name, which is dropped. Writing
    // the statues back therefore doesn't lose the reference.
    const statue *s = statue_at(statue_create(0, 0, 0, 0, "@a.tq", nullptr, "@nothere.shp"));
    EXPECT_EQ(s->shape, nullptr);
    EXPECT_STREQ(s->shape_name, "@nothere.shp");
    EXPECT_TRUE(message_shown("Warning: missing shape file @nothere.shp"));
}

TEST_F(TrackObjects, ObjectFileNamesStayInsideTheDataFolders)
{
    // A shape outside every data folder, one level above the game folder.
    ASSERT_TRUE(test_write_file(root + "/evil.shp", "1 0 0 0 1 1 1 1\n"));
    // Three ways to reach the outside file: a relative path, the same behind '@', and an absolute
    // path. The file really exists, so a null shape shows that the name was refused and not merely
    // that nothing was found. The records themselves still make statues.
    ASSERT_TRUE(test_write_file(game + "tt/statues", "[0 0 0] 0 null null ../evil.shp\n"
                                                     "[0 0 0] 0 null null @../evil.shp\n"
                                                     "[0 0 0] 0 null null " + root + "/evil.shp\n"));
    statue_read_file("@tt/statues");
    ASSERT_EQ(statues.count, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(statue_at(i)->shape, nullptr) << i;
        EXPECT_EQ(statue_at(i)->shape_name, nullptr) << i;
    }
    EXPECT_TRUE(message_shown("Warning: refused data name '../evil.shp'"));

    // The middle field is 1 for a texture name. Only there is a leading '!' a prefix that stays in
    // front of the '@'; for other data it is an ordinary character, so "!rock.shp" becomes
    // "@!rock.shp". Backslashes, colons, a root slash, ".." parts and empty names give null.
    struct {
        const char *name;
        int texture;
        const char *data_name;
    } names[] = {
        {"rock.png", 1, "@rock.png"},      {"@rock.png", 1, "@rock.png"},   {"!@rock.png", 1, "!@rock.png"},
        {"!rock.png", 1, "!@rock.png"},    {"!rock.shp", 0, "@!rock.shp"},  {"a\\b.png", 1, nullptr},
        {"c:rock.png", 1, nullptr},        {"@/etc/passwd", 0, nullptr},    {"models/../../x", 0, nullptr},
        {"@", 0, nullptr},                 {"", 0, nullptr},
    };
    for (const auto &n : names) {
        const char *got = track_data_name(n.name, n.texture);
        if (n.data_name)
            EXPECT_STREQ(got, n.data_name) << n.name;
        else
            EXPECT_EQ(got, nullptr) << n.name;
    }
}

TEST_F(TrackObjects, SectionFlaggerCheckpointsAreClamped)
{
    // The reader clamps against this count, so it must be set before the read. With 20 checkpoints
    // the valid indices are 0 to 19: 300 and 20 become 19, while -7 and -2 become -1, the same
    // value an unused entry has. It is a global, hence the return to 0 afterwards.
    gate_checkpoint_count = 20;
    ASSERT_TRUE(test_write_file(game + "tt/flaggers",
                                "[1 2 3] [4 5 6] 2 0.5 1.5 @s0.png @s1.png @s2.png @s3.png @s4.png\n"
                                "[7 0 8] 3 0.75 @f0.png @f1.png @f2.png @f3.png\n"
                                "[10 0 10] 2 1 300 -7 5 -1 @n.png @alert.png\n"
                                "[20 0 20] 2 1 19 20 0 -2 @n.png @alert.png\n"
                                "[30 0 30] 2 1 1 2 3\n"));
    flagger_read_file("@tt/flaggers");
    gate_checkpoint_count = 0;
    // Each complete record makes one billboard in file order: start 0, finish 1, sections 2 and 3.
    EXPECT_EQ(flagger_start.billboard, 0);
    EXPECT_FLOAT_EQ(flagger_start.point_b[2], 6.0f);
    EXPECT_FLOAT_EQ(flagger_start.duration, 1.5f);
    EXPECT_EQ(flagger_finish.billboard, 1);
    ASSERT_EQ(flagger_sections.count, 2); // the last record is cut short
    const section_flagger *s = (const section_flagger *)flagger_sections.data;
    const int expected[2][4] = {{19, -1, 5, -1}, {19, 19, 0, -1}};
    for (int f = 0; f < 2; f++)
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(s[f].checkpoints[k], expected[f][k]) << f << " " << k;
    EXPECT_EQ(s[1].billboard, 3);
    EXPECT_STREQ(billboard_at(0)->name, "@s0.png");
    EXPECT_FLOAT_EQ(billboard_at(0)->size, 2.0f);
    EXPECT_FLOAT_EQ(billboard_at(0)->aspect, 0.5f);
}

TEST_F(TrackObjects, FlaggersWithoutCheckpointsAndAShortStart)
{
    ASSERT_TRUE(test_write_file(game + "tt/flaggers", "[1 2 3] [4 5 6] 2 0.5 1.5 @s0.png @s1.png\n"));
    // A leftover value from an earlier track, to show that reading a file resets the start flagger
    // even when its own record is unusable.
    flagger_start.billboard = 7;
    flagger_read_file("@tt/flaggers");
    EXPECT_EQ(flagger_start.billboard, -1); // reset, and the short record made nothing
    EXPECT_FLOAT_EQ(flagger_start.duration, 1.0f);
    EXPECT_EQ(flagger_finish.billboard, -1);
    // The two pictures that were present must not leave a stray billboard behind, so nothing is
    // created until the record is complete.
    EXPECT_EQ(billboards.count, 0);
}

TEST_F(TrackObjects, SiblingNamesForNormalAndSpecularMaps)
{
    char out[6][1024];
    // Candidates are listed in the order they are to be tried: names made from the texture first,
    // then from the model, each with .seq, .png and .ppm. The suffix goes before "-repeat", which
    // has to stay at the end of the stem.
    int n = statue_map_candidates("@rock-repeat.png", "@models/rock.tq", "_norm", out);
    ASSERT_EQ(n, 6);
    const char *want[6] = {"@rock_norm-repeat.seq", "@rock_norm-repeat.png", "@rock_norm-repeat.ppm",
                           "@models/rock_norm.seq", "@models/rock_norm.png", "@models/rock_norm.ppm"};
    for (int i = 0; i < 6; i++)
        EXPECT_STREQ(out[i], want[i]);
    // A model name without an extension yields no candidates, leaving the three from the texture.
    n = statue_map_candidates("@wood.ppm", "noextension", "_spec", out);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(out[0], "@wood_spec.seq");
    EXPECT_STREQ(out[2], "@wood_spec.ppm");

    char sibling[64];
    EXPECT_TRUE(texture_sibling_name("@bike.png", ".png", "_norm.png", sibling, sizeof sibling));
    EXPECT_STREQ(sibling, "@bike_norm.png");
    // The name must end in the given extension; otherwise there is no sibling and the result is
    // false.
    EXPECT_FALSE(texture_sibling_name("@bike.ppm", ".png", "_norm.png", sibling, sizeof sibling));
}


// Normal and specular maps are looked up only while the renderer says it
// draws them.
TEST_F(TrackObjects, MapsAreLookedUpOnlyWhenTheRendererDrawsThem)
{
    ASSERT_TRUE(test_write_file(game + "rock.tq", "TQ1\n8 1 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n"
                                                 "0 0 1 0 1 0 0 1\n0 1 2\n"));
    const char *pictures[] = {"rock.ppm", "rock_norm.ppm", "rock_spec.ppm"};
    // Each picture is a single pixel. Its bytes are all nonzero, so the string literal isn't cut
    // short at a zero byte.
    for (const char *name : pictures)
        ASSERT_TRUE(test_write_file(game + name, "P6 1 1 255\n\x01\x02\x03"));
    present_stand_in door;
    door.textures(100);
    // Both passes use the same names. Running with the flag off first also shows that a pass
    // without maps doesn't hide them from the next one.
    for (int use : {0, 1}) {
        statue_use_maps = use;
        const statue *s = statue_at(statue_create(1, 0, 1, 0, "@rock.tq", "@rock.ppm", nullptr));
        ASSERT_NE(s->model, nullptr);
        EXPECT_NE(s->texture, 0u);
        EXPECT_EQ(s->normal_map != 0, use) << use;
        EXPECT_EQ(s->specular_map != 0, use) << use;
    }
    // The flag is a global and would otherwise carry over into later tests.
    statue_use_maps = 0;
    texture_reset();
    model_reset();
}

// During a load the maps of the last names are reused; once the load is
// over a map that appeared since is found again.
TEST_F(TrackObjects, RememberedMapsLastOnlyWhileTheTrackLoads)
{
    ASSERT_TRUE(test_write_file(game + "gate.tq", "TQ1\n8 1 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n"
                                                 "0 0 1 0 1 0 0 1\n0 1 2\n"));
    ASSERT_TRUE(test_write_file(game + "gate.ppm", "P6 1 1 255\n\x01\x02\x03"));
    ASSERT_TRUE(test_write_file(game + "gate_spec.ppm", "P6 1 1 255\n\x01\x02\x03"));
    present_stand_in door;
    door.textures(100);
    statue_use_maps = 1;
    // Returns a copy of the statue, so first and second stay usable whatever later creation does
    // to the array.
    auto create = [] { return *statue_at(statue_create(1, 0, 1, 0, "@gate.tq", "@gate.ppm", nullptr)); };
    statue_maps_remember(1);
    statue first = create();
    EXPECT_EQ(first.normal_map, 0u);
    EXPECT_NE(first.specular_map, 0u);
    // The normal map appears only after the first lookup failed. The second statue must still have
    // none, which shows that a failed lookup is remembered as well as a successful one.
    ASSERT_TRUE(test_write_file(game + "gate_norm.ppm", "P6 1 1 255\n\x01\x02\x03"));
    statue second = create();
    EXPECT_EQ(second.normal_map, 0u); // the remembered answer
    EXPECT_EQ(second.specular_map, first.specular_map);
    statue_maps_remember(0);
    statue third = create();
    EXPECT_NE(third.normal_map, 0u);
    EXPECT_EQ(third.specular_map, first.specular_map);
    statue_use_maps = 0;
    texture_reset();
    model_reset();
}

// A flat 129 x 129 ground of side 1024 ft, so the grid has cells of 96 ft
// starting at 128 ft.
class ObjectGrid : public TrackObjects {
protected:
    // Owns the samples that the global terrain only points to, so it has to outlive their use;
    // TearDown clears that pointer before the fixture is destroyed.
    std::vector<float> heights;
    void SetUp() override
    {
        TrackObjects::SetUp();
        heights.assign(129 * 129, 0.0f);
        track_terrain = &track_terrain_data;
        track_terrain_data.heights = heights.data();
        // 129 samples span 128 intervals of 8 ft, which makes the extent of 1024.
        track_terrain_data.side = 129;
        track_terrain_data.level = 6;
        track_terrain_data.spacing = 8;
        track_terrain_data.extent = 1024;
        ASSERT_TRUE(test_write_file(game + "r1.shp", "1 0 0 0 1 1 5000 500\n"));
        ASSERT_TRUE(test_write_file(game + "r10.shp", "1 0 0 0 10 1 5000 500\n"));
    }
    void TearDown() override
    {
        track_terrain_data.heights = nullptr;
        track_terrain_data.side = 0;
        track_terrain_data.extent = 0;
        TrackObjects::TearDown();
    }
    static std::vector<int> candidates(float x, float z)
    {
        // Copied out so that a result doesn't depend on what the next query does with the returned
        // list. The order is kept, so comparisons check sorting too.
        const growable_array *list = statue_grid_candidates(x, z);
        const int *v = (const int *)list->data;
        return std::vector<int>(v, v + list->count);
    }
};

TEST_F(ObjectGrid, CellsCoverTheCentralThreeQuarters)
{
    // The cell is (p - 128) / 96 rounded down and then limited to 0 to 7. For example 799.9 gives
    // 6.99 and so 6, and 800 gives 7. Eight cells end at 896; positions beyond either edge fall
    // into the nearest border cell.
    struct {
        float p;
        int cell;
    } cases[] = {{-500, 0}, {0, 0}, {127.9f, 0}, {128, 0}, {223.9f, 0}, {224, 1}, {320, 2},
                 {799.9f, 6}, {800, 7}, {896, 7}, {1024, 7}, {5000, 7}};
    for (const auto &c : cases)
        EXPECT_EQ(statue_grid_cell(c.p), c.cell) << c.p;
}

TEST_F(ObjectGrid, CandidatesAtCellBordersAndOutside)
{
    statue_create(220, 0, 300, 0, nullptr, nullptr, "@r1.shp");  // 0: cell x 0, near the border
    statue_create(230, 0, 300, 0, nullptr, nullptr, "@r10.shp"); // 1: reaches cells x 1 and 0
    statue_create(500, 0, 500, 0, nullptr, nullptr, "@r1.shp");  // 2: far inside
    statue_create(50, 0, 50, 0, nullptr, nullptr, "@r1.shp");    // 3: outside, corner cell
    statue_create(60, 0, 60, 0, nullptr, nullptr, nullptr);      // 4: no shape, never listed
    statue_create(1000, 0, 60, 0, nullptr, nullptr, "@r1.shp");  // 5: outside, the other corner
    // The cells are filled from the statues that exist now, so this comes after the last
    // statue_create and before the first query.
    statue_grid_rebuild();

    // Cell (x 0, z 1) lists 0 and 1; cell (x 1, z 1) only 1.
    EXPECT_EQ(candidates(150, 300), (std::vector<int>{0, 1}));
    EXPECT_EQ(candidates(300, 300), (std::vector<int>{1}));
    // A bike 6 ft around the border at 224 sees both cells, each statue once.
    EXPECT_EQ(candidates(222, 300), (std::vector<int>{0, 1}));
    EXPECT_EQ(candidates(229, 300), (std::vector<int>{0, 1}));
    // At a corner of four cells: statue 2 lies in one of them; around
    // (608, 608) in none.
    EXPECT_EQ(candidates(416, 416), (std::vector<int>{2}));
    // The bike covers 602 to 614 on both axes, which touches cells 4 and 5, while statue 2 lies in
    // cell 3.
    EXPECT_EQ(candidates(608, 608), (std::vector<int>{}));
    EXPECT_EQ(candidates(500, 500), (std::vector<int>{2}));
    // Outside the central area everything falls into the border cells.
    EXPECT_EQ(candidates(-100, -100), (std::vector<int>{3}));
    EXPECT_EQ(candidates(130, 130), (std::vector<int>{3}));
    EXPECT_EQ(candidates(2000, -50), (std::vector<int>{5}));
    // Listed twice in the grid (two cells), returned once.
    int listed = 0;
    // Looks at the raw cells instead of a query: statue 1 spans 220 to 240 in x and crosses the
    // border at 224. The duplicate is therefore real in the grid and is removed when a query
    // merges its cells.
    for (const growable_array &cell : track_statue_grid.cells)
        for (int k = 0; k < cell.count; k++)
            listed += ((const int *)cell.data)[k] == 1;
    EXPECT_EQ(listed, 2);
}

TEST_F(ObjectGrid, MergedListsAreSortedWithoutDuplicates)
{
    // Statues with large shapes spread over many cells, in an order that
    // puts them in different cells.
    for (int i = 0; i < 40; i++)
        statue_create(130.0f + (float)((i * 37) % 700), 0, 130.0f + (float)((i * 53) % 700), 0, nullptr, nullptr,
                      i % 3 ? "@r10.shp" : "@r1.shp");
    // The multipliers scatter the statues over 130 to 829 ft, so neighbouring indices rarely share
    // a cell. Joining the cells' lists one after another would then give unsorted results.
    statue_grid_rebuild();
    // The steps place the bike at varied distances from cell borders. x runs from 100 to 946, past
    // both edges of the grid.
    for (float x = 100; x < 950; x += 47)
        for (float z = 100; z < 950; z += 61) {
            std::vector<int> got = candidates(x, z);
            // A set is sorted and free of duplicates, so the comparison below checks order and
            // uniqueness as well as membership.
            std::set<int> want;
            // Every statue whose bounding square's cells meet the bike's.
            int bx0 = statue_grid_cell(x - 6), bx1 = statue_grid_cell(x + 6);
            int bz0 = statue_grid_cell(z - 6), bz1 = statue_grid_cell(z + 6);
            for (int i = 0; i < statues.count; i++) {
                const statue *s = statue_at(i);
                float r = shape_bound_radius(s->shape);
                // Two ranges meet when each begins no later than the other ends, tested here on
                // cell numbers and not on feet. Statue 0 at (130, 130) is thus expected for a bike
                // at (194, 161), about 71 ft away, because both are in cell 0 on each axis. The
                // candidates are a coarse selection, not contacts.
                if (statue_grid_cell(s->x - r) <= bx1 && statue_grid_cell(s->x + r) >= bx0 &&
                    statue_grid_cell(s->z - r) <= bz1 && statue_grid_cell(s->z + r) >= bz0)
                    want.insert(i);
            }
            ASSERT_EQ(got, std::vector<int>(want.begin(), want.end())) << x << " " << z;
        }
}

} // namespace
