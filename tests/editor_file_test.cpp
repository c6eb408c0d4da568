// editor_file_test.cpp: the editor's files on the shipped sample track:
// edit, save, unload and load again gives the edits (terrain, billboards,
// timing gates, statues, gradients) from the home folder while the shipped
// archive stays as it was; a second save of what was read is byte for byte
// the first; a writer that fails leaves the saved track whole. Then
// "edinfo" statements one by one and the scene export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/model.h"
#include "assets/texture.h"
#include "editor/brush.h"
#include "editor/edfile.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "editor/place.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/billboard.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

namespace {

namespace fs = std::filesystem;

void open_editor_for_track()
{
    editor_window_width = 256;
    editor_window_height = 256;
    editor_open(nullptr, track_terrain);
}

class EditorFiles : public test_data_fixture {
protected:
    std::string saved; // the home folder's copy of the track
    void SetUp() override
    {
        test_data_fixture::SetUp();
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data";
        data_use(KV_BUILD_DIR);
        saved = home + "tracks/ashgrove/";
        editor_zoom.value = 1;
        editor_strength.value = 3;
        editor_focus_slider.value = 0.5;
        editor_radius.value = 64;
        statue_grid_create();
        track_editor.opened = open_editor_for_track;
        track_editor.closing = editor_close;
        track_set_dir("tracks/ashgrove");
        ASSERT_TRUE(track_load());
    }
    void TearDown() override
    {
        track_unload();
        track_set_dir(nullptr);
        statue_grid_destroy();
        track_editor = track_editor_hooks{};
        test_data_fixture::TearDown();
    }
    void cursor_at(float x, float z)
    {
        float p = editor_pixel_size();
        app_cursor_x = 128 + (int)lroundf((x - editor.centre_x) / p);
        app_cursor_y = 128 + (int)lroundf((z - editor.centre_z) / p);
    }
    void reload()
    {
        track_unload();
        track_set_dir("tracks/ashgrove");
        ASSERT_TRUE(track_load());
    }
    std::map<std::string, std::string> saved_files()
    {
        std::map<std::string, std::string> files;
        if (fs::is_directory(saved))
            for (const auto &entry : fs::directory_iterator(saved))
                files[entry.path().filename().string()] =
                    entry.is_regular_file() ? test_read_file(entry.path().string()) : "(folder)";
        return files;
    }
    // Edits of every kind: a raised hill, a stamped billboard, a moved gate,
    // a duplicated statue and a gradient.
    void edit_everything()
    {
        editor.mode = EDITOR_MODE_RAISE;
        cursor_at(200, 220);
        editor_brush_apply();
        editor_commit_if_stale();
        editor.selected_billboard = billboard_first_file;
        cursor_at(150, 160);
        editor_billboard_press();
        editor.selected_gate = 0;
        editor.drag = 1;
        cursor_at(300, 310);
        editor_gate_held();
        editor.selected_statue = statue_first_file;
        cursor_at(90, 95);
        editor_statue_duplicate_at_cursor();
        ASSERT_TRUE(editor_gradient_new());
        editor_gradient *g = editor_gradient_selected();
        g->start_x = 10, g->start_z = 20, g->end_x = 110, g->end_z = 20;
        g->points.count = g->types.count = 0;
        editor_gradient_append_point(g, 0, 1.5f, 1);
        editor_gradient_append_point(g, 60.25f, 7.125f, 0);
        editor_gradient_append_point(g, 100, 2, 0);
    }
};

TEST_F(EditorFiles, SavedEditsLoadFromTheHomeFolder)
{
    std::string archive = test_read_file(std::string(KV_BUILD_DIR) + "/zzzz.saf");
    edit_everything();
    std::vector<float> heights(track_terrain->heights,
                               track_terrain->heights + track_terrain->side * track_terrain->side);
    float low = track_terrain->min_height, high = track_terrain->max_height;
    int billboard_count = billboards.count, statue_count = statues.count;
    billboard stamped = *billboard_at(billboards.count - 1);
    timing_gate gate = gate_checkpoints[0];
    statue copy = *statue_at(statues.count - 1);

    ASSERT_EQ(editor_save(), 1);
    EXPECT_STREQ(editor.status, "Saved!");
    for (const auto &[name, bytes] : saved_files())
        EXPECT_EQ(name.find(".new"), std::string::npos) << name;
    EXPECT_EQ(test_read_file(std::string(KV_BUILD_DIR) + "/zzzz.saf"), archive);

    reload();
    ASSERT_TRUE(editor.open);
    float step = (high - low) / 65535;
    for (size_t i = 0; i < heights.size(); i++)
        ASSERT_NEAR(track_terrain->heights[i], heights[i], step) << i;
    EXPECT_EQ(billboards.count, billboard_count);
    EXPECT_NEAR(billboard_at(billboards.count - 1)->x, stamped.x, 1e-5f);
    EXPECT_STREQ(billboard_at(billboards.count - 1)->name, stamped.name);
    EXPECT_NEAR(gate_checkpoints[0].centre[0], gate.centre[0], 1e-5f);
    EXPECT_NEAR(gate_checkpoints[0].centre[2], gate.centre[2], 1e-5f);
    EXPECT_EQ(statues.count, statue_count);
    EXPECT_NEAR(statue_at(statues.count - 1)->x, copy.x, 1e-5f);
    EXPECT_STREQ(statue_at(statues.count - 1)->model_name, copy.model_name);
    ASSERT_EQ(editor.gradients.count, 1);
    editor_gradient *g = editor_gradient_at(0);
    ASSERT_EQ(g->points.count, 3);
    EXPECT_FLOAT_EQ(g->end_x, 110);
    EXPECT_FLOAT_EQ(editor_gradient_point(g, 1)->distance, 60.25f);
    EXPECT_FLOAT_EQ(editor_gradient_point(g, 1)->height, 7.125f);
    EXPECT_EQ(*editor_gradient_type(g, 0), 1);

    // What was read, saved again, is the same bytes.
    std::map<std::string, std::string> first = saved_files();
    ASSERT_EQ(editor_save(), 1);
    EXPECT_EQ(saved_files(), first);
}

// A save that was killed half way leaves its staged files; the next save
// removes those it does not write itself, as the next load would.
TEST_F(EditorFiles, FilesOfASaveCutShortGoAtTheNextSave)
{
    const bool decals = track_terrain->decals.element_size != 0;
    for (const char *name : {"decals.new", "edinfo.tmp", "track.pov.tmp", "statues.new"})
        ASSERT_TRUE(test_write_file(saved + name, "cut off"));
    ASSERT_EQ(editor_save(), 1);
    for (const auto &[name, bytes] : saved_files()) {
        EXPECT_EQ(name.find(".new"), std::string::npos) << name;
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    EXPECT_EQ(test_exists(saved + "decals"), decals);
}

TEST_F(EditorFiles, AFailingWriterLeavesTheSavedTrackWhole)
{
    // Before any save: nothing of a failed save shadows the shipped track.
    fs::create_directories(saved + "statues.new");
    edit_everything();
    EXPECT_EQ(editor_save(), 0);
    EXPECT_STREQ(editor.status, "Save failed: 'statues'");
    std::map<std::string, std::string> none = saved_files();
    EXPECT_EQ(none.size(), 1u) << "only the blocking folder";

    fs::remove(saved + "statues.new");
    ASSERT_EQ(editor_save(), 1);
    std::map<std::string, std::string> first = saved_files();

    // Every writer in turn fails; the saved track stays as the first save.
    cursor_at(400, 400);
    editor.mode = EDITOR_MODE_RAISE;
    editor_brush_apply();
    for (const char *name : {"billboards", "timing_gates", "terrain.png", "tilemap", "statues", "edinfo"}) {
        fs::create_directories(saved + name + ".new");
        EXPECT_EQ(editor_save(), 0) << name;
        EXPECT_NE(std::string(editor.status).find("Save failed"), std::string::npos) << name;
        fs::remove(saved + name + ".new");
        EXPECT_EQ(saved_files(), first) << name;
    }
}

TEST_F(EditorFiles, EdinfoStatements)
{
    editor_gradients_free();
    array_init(&editor.gradients, sizeof(editor_gradient));
    editor.selected_gradient = -1;
    const char text[] = "add_point 1 5 5\n"                 // before any gradient: ignored
                        "  add_gradient 1 2 3 4\n"
                        "add_point 1 0 1.5\n"
                        "add_point 2 10 2\n"                // type 2: a line
                        "add_pointx 1 20 3\n"               // not the word
                        "add_gradient 5 6 7\n"              // three numbers: ignored
                        "add_point 0 30 4\n"                // goes to the first gradient
                        "add_point 1 40\n"                  // too few numbers
                        "something else\n";
    file_stream *f = file_open_memory(text, sizeof text - 1, 0);
    ASSERT_NE(f, nullptr);
    editor_edinfo_read_stream(f);
    file_close(f);
    ASSERT_EQ(editor.gradients.count, 1);
    editor_gradient *g = editor_gradient_at(0);
    EXPECT_FLOAT_EQ(g->start_x, 1);
    EXPECT_FLOAT_EQ(g->end_z, 4);
    ASSERT_EQ(g->points.count, 3);
    ASSERT_EQ(g->types.count, 3);
    EXPECT_EQ(*editor_gradient_type(g, 0), 1);
    EXPECT_EQ(*editor_gradient_type(g, 1), 0);
    EXPECT_FLOAT_EQ(editor_gradient_point(g, 2)->distance, 30);
    EXPECT_EQ(editor.selected_gradient, 0);

    // Written and read back to six decimals.
    editor_gradient_point(g, 1)->height = 2.1234567f;
    char *path = track_file_path("edinfo");
    ASSERT_EQ(editor_edinfo_write(), 1);
    free(path);
    std::string written = test_read_file(saved + "edinfo");
    EXPECT_NE(written.find("add_gradient 1.000000 2.000000 3.000000 4.000000\n"), std::string::npos);
    EXPECT_NE(written.find("add_point 0 10.000000 2.123457\n"), std::string::npos);
}

TEST_F(EditorFiles, PovExport)
{
    struct {
        const char *name, *identifier;
    } cases[] = {{"@models/gate.tq", "_gate"}, {"3d-tree.png", "_3d_tree"}, {"plain", "plain"},
                 {"@a/b.c/d", "_d"}};
    for (const auto &c : cases) {
        std::string out = home + "id.txt";
        file_stream *f = file_open(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        editor_pov_identifier(f, c.name);
        file_close(f);
        EXPECT_EQ(test_read_file(out), c.identifier) << c.name;
    }

    // Two models of one file name in two folders, a texture name with a
    // quote; the shipped track has no "terrain.png" yet.
    std::string model;
    for (int i = statue_first_file; i < statues.count && model.empty(); i++)
        if (statue_at(i)->model && statue_at(i)->model_name)
            model = test_data_file(statue_at(i)->model_name);
    ASSERT_FALSE(model.empty());
    test_write_file(home + "a/rock.tq", model);
    test_write_file(home + "b/rock.tq", model);
    int before = statues.count;
    statue_create(10, 0, 10, 0, "@a/rock.tq", nullptr, nullptr);
    statue_create(20, 0, 20, 0, "@b/rock.tq", nullptr, nullptr);
    ASSERT_EQ(statues.count, before + 2);
    ASSERT_NE(statue_at(before)->model, nullptr);
    editor_pov_export();
    std::string pov = test_read_file(saved + "track.pov");
    EXPECT_NE(pov.find("#declare statues = union {"), std::string::npos);
    EXPECT_NE(pov.find("#declare billboards = union {"), std::string::npos);
    EXPECT_EQ(pov.find("terrain.png"), std::string::npos);
    size_t a = pov.find("#declare _rock"), b = pov.find("#declare _rock", a + 1);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    std::string id_a = pov.substr(a + 9, pov.find(' ', a + 9) - a - 9);
    std::string id_b = pov.substr(b + 9, pov.find(' ', b + 9) - b - 9);
    EXPECT_NE(id_a, id_b);

    // After a save the ground refers to the saved height image.
    ASSERT_EQ(editor_save(), 1);
    editor_pov_export();
    pov = test_read_file(saved + "track.pov");
    EXPECT_NE(pov.find("#declare ground = height_field {\n\tpng \"terrain.png\"\n"), std::string::npos);
}

} // namespace
