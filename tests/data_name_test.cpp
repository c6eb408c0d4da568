// Names that come from outside the program (inside data files, demos and
// packets) reach only the data folders: every reader that takes such a name
// refuses an absolute path and a ".." name that lead to a readable file
// outside, while the same file inside the data loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/image.h"
#include "assets/model.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/texture.h"
#include "race/demo.h"
#include "race/net.h"
#include "race/series.h"
#include "render/engine_sound.h"
#include "support/data_fixture.h"
#include "support/present_stand_in.h"
#include "support/test_support.h"
#include "world/billboard.h"
#include "world/shape.h"
#include "world/statue.h"
#include "world/tileinfo.h"
#include "world/track.h"

namespace {


// Builds a binary PPM: the header ends with a single newline after 255, and 4 * 4 * 3 = 48 raw
// bytes follow, three for each pixel.
std::string ppm_4x4()
{
    std::string s = "P6 4 4 255\n";
    s.append(4 * 4 * 3, '\x40');
    return s;
}

// A model of one lit triangle.
const char *const triangle_tq = "TQ1\n32 1 1 1 1 3 1\n"
                                "0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n"
                                "0 1 2\n";

class DataNames : public test_data_fixture {
public:
    present_stand_in door;
    std::string outside;  // a folder outside the game and home folders, ending in '/'
    int serial = 0;

    void SetUp() override
    {
        // The base class has to run first, since root and game are used below.
        test_data_fixture::SetUp();
        texture_reset();
        door.textures(); // every upload succeeds with a new id
        outside = root + "/outside/";
        // The same files outside the data and inside it (under "inside/").
        const unsigned char pixels[4 * 4 * 3] = {};
        // Both folders get the same bytes, so when the inside copy loads, a refusal of the outside
        // one can only come from its name. The writes are ASSERTs because a missing outside file
        // would make the refusals pass without proving anything.
        for (const std::string &dir : {outside, game + "inside/"}) {
            ASSERT_TRUE(test_write_file(dir + "pic.ppm", ppm_4x4()));
            ASSERT_TRUE(image_write_png_rgb((dir + "frame.png").c_str(), pixels, 4, 4));
            ASSERT_TRUE(test_write_file(dir + "model.tq", triangle_tq));
            ASSERT_TRUE(test_write_file(dir + "shape.shp", "1\n0 0 0 1 1 5000 100\n"));
            ASSERT_TRUE(test_write_file(dir + "cell.raw", std::string(64, '\x10')));
            // The sample is named from the data folder itself, which is why cell.raw is also
            // written there below. Even the outside table would then find its sample, leaving the
            // table's own name as the only reason to refuse it.
            ASSERT_TRUE(test_write_file(dir + "table.soundtable", "SOUNDTABLE 1 1\n1000\n0\n-1 1 @cell.raw\n"));
            ASSERT_TRUE(test_write_file(dir + "bike.braap", "minrpm 1234\n"));
        }
        ASSERT_TRUE(test_write_file(game + "cell.raw", std::string(64, '\x10')));
        // Gives the series reader an installed track, the only name it is expected to accept.
        ASSERT_TRUE(test_write_file(game + "tracks/t/terrain.hf", "installed\n"));
        path_reset();
    }
    void TearDown() override
    {
        // The demo is closed and the textures are dropped before the base class takes down what it
        // set up, the reverse of the order in SetUp.
        demo_play_close();
        demo_play_path = nullptr;
        texture_reset();
        test_data_fixture::TearDown();
    }
    // A data file of its own for each call; its data name.
    std::string data_file(const std::string &tail, const std::string &text)
    {
        // The counter gives each call a fresh name, so a reader that remembers files by name
        // cannot answer with an earlier one.
        std::string name = "file" + std::to_string(serial++) + tail;
        // This has to be an EXPECT: a failing ASSERT returns without a value, which a function
        // returning a string does not allow.
        EXPECT_TRUE(test_write_file(game + name, text));
        return "@" + name;
    }
    // The file outside reached through ".." from the working folder.
    std::string up_from_working_folder(const std::string &file)
    {
        // Climbs one level for each part of the working folder: from /a/b/c the result is
        // "../../../" followed by the outside path without its leading slash. This needs outside
        // to be an absolute path.
        std::string up;
        for (const auto &part : std::filesystem::current_path().relative_path())
            if (!part.empty())
                up += "../";
        return up + outside.substr(1) + file;
    }
};

// Kept at namespace scope because track_choice_dirs still points at it after the series reader
// below has returned.
const char *const installed_tracks[] = {"tracks/t", nullptr};

// reads: 1 when the reader took in the file the name leads to.
struct reader_case {
    const char *reader;
    const char *file;  // the file in the outside and inside folders
    // The fixture is passed in for the readers whose name sits inside another file, which they
    // first write with data_file.
    std::function<int(DataNames *, const std::string &name)> reads;
    const char *inside = nullptr;  // the name that loads: null "@inside/" + file, "" none
};

// Some rows hand the name straight to the reader. Others wrap it in a well-formed file or text
// that is itself accepted, so that the inner name alone decides the result.
const reader_case reader_cases[] = {
    {"texture", "pic.ppm", [](DataNames *, const std::string &n) { return texture_get(n.c_str()) != 0; }},
    {"CPU image", "pic.ppm",
     [](DataNames *, const std::string &n) {
         unsigned char *pixels;
         int w, h;
         return image_get(n.c_str(), &pixels, &w, &h);
     }},
    {"model", "model.tq", [](DataNames *, const std::string &n) { return model_get(n.c_str()) != nullptr; }},
    {"shape", "shape.shp", [](DataNames *, const std::string &n) { return shape_load(n.c_str()) != nullptr; }},
    {"statue model", "model.tq",
     [](DataNames *, const std::string &n) {
         // The statue is made even when its file is refused, so the answer lies in the field, not
         // in the result of statue_create.
         return statue_at(statue_create(0, 0, 0, 0, n.c_str(), nullptr, nullptr))->model != nullptr;
     }},
    {"statue graphics", "pic.ppm",
     [](DataNames *, const std::string &n) {
         // The model is a fixed inside name, so only the graphics name varies.
         return statue_at(statue_create(0, 0, 0, 0, "@inside/model.tq", n.c_str(), nullptr))->texture != 0;
     }},
    {"statue shape", "shape.shp",
     [](DataNames *, const std::string &n) {
         statue *s = statue_at(statue_create(0, 0, 0, 0, nullptr, nullptr, n.c_str()));
         return s->shape != nullptr;
     }},
    {"billboard", "pic.ppm",
     [](DataNames *, const std::string &n) {
         return billboard_at(billboard_create(0, 0, 0, 1, 1, n.c_str()))->texture != 0;
     }},
    {"decal and tile graphics", "pic.ppm",
     [](DataNames *, const std::string &n) { return tileinfo_texture_exists(n.c_str()); }},
    {"link", "pic.ppm",
     [](DataNames *t, const std::string &n) {
         // The outer file lies in the data and holds a link instead of an image, so a result of 0
         // means the linked name was refused.
         return texture_get(t->data_file(".png", "LINK " + n).c_str()) != 0;
     }},
    {"animation frame", "frame.png",
     [](DataNames *t, const std::string &n) {
         return texture_get(t->data_file(".seq", "ANIM1 1 1 4 1\n0\nPNG " + n + "\n").c_str()) != 0;
     }},
    {"sound table", "table.soundtable",
     [](DataNames *, const std::string &n) { return engine_sound_load_table(n.c_str()) != nullptr; }},
    {"sound table sample", "cell.raw",
     [](DataNames *t, const std::string &n) {
         std::string table = t->data_file(".soundtable", "SOUNDTABLE 1 1\n1000\n0\n-1 1 " + n + "\n");
         return engine_sound_load_table(table.c_str()) != nullptr;
     }},
    {".braap soundtable", "table.soundtable",
     [](DataNames *, const std::string &n) {
         engine_sound_template d = {};
         std::string text = "soundtable " + n + "\n";
         // The stream is closed before text goes out of scope, as it may read straight from the
         // string's memory.
         file_stream *f = file_open_memory(text.data(), text.size(), 0);
         engine_sound_read_braap(&d, f);
         file_close(f);
         return d.table != nullptr;
     }},
    {".braap of the bike graphics", "bike.braap",
     [](DataNames *, const std::string &n) {
         // Cuts the six characters of ".braap" and adds ".png", so "@inside/bike.braap" becomes
         // "@inside/bike.png". No such image exists; the call has to find the .braap that lies
         // beside that name.
         std::string graphics = n.substr(0, n.size() - 6) + ".png";
         file_stream *f = engine_sound_open_file(graphics.c_str(), nullptr, nullptr, 0);
         file_close(f);
         return f != nullptr;
     }},
    {"demo rider graphics", "pic.ppm",
     [](DataNames *t, const std::string &n) {
         // The same name fills all four graphics fields, so a single one that lets it through is
         // enough to count as read.
         std::string demo = t->data_file(".kvdemo", "KV05 1 0 0 0\ntracks/t\ncrf250|" + n + "|" + n + "|" + n +
                                                        "|" + n + "\n7\n");
         demo_play_path = demo.c_str();
         int opened = demo_play_open();
         // The global points into the local string demo, so it is cleared before that string is
         // destroyed.
         demo_play_path = nullptr;
         // Opening the demo is not enough, since it may open without its graphics. The textures
         // are looked at before demo_play_close.
         int read = opened && (demo_rider_texture[0] || demo_bike_texture[0] || demo_wheel_texture[0] ||
                               demo_head_texture[0]);
         demo_play_close();
         return read;
     }},
    {"series track", "",
     [](DataNames *, const std::string &n) {
         // The name is a track folder: here the outside folder itself.
         std::string track = n.size() > 1 && n.back() == '/' ? n.substr(0, n.size() - 1) : n;
         std::string text = "Cup 0 Novice 1 \"Race\" \"" + track + "\" 5 2";
         for (int i = 0; i < 80; i++)
             text += " 1";
         file_stream *f = file_open_memory(text.data(), text.size(), 0);
         // Zeroed first, because series_free runs below even when the parse has failed.
         series s = {};
         const char *why = "";
         track_choice_dirs = installed_tracks;
         track_choice_count = 1;
         int ok = series_parse(f, "cup.series", &s, &why);
         file_close(f);
         series_free(&s);
         return ok;
     },
     "tracks/t"},
    {"rider info", "pic.ppm",
     [](DataNames *, const std::string &n) {
         std::string text = "crf250|" + n + "|" + n + "|" + n + "|" + n + "\n7\nRider";
         // Slot 3 is the one whose textures are checked next. The text goes in with its length, as
         // a packet would.
         net_parse_rider_info(3, (const uint8_t *)text.data(), (int)text.size());
         return net_rider_texture[3] || net_bike_texture[3] || net_wheel_texture[3] || net_head_texture[3];
     },
     ""},  // only the player's own outfit choices are taken, and there are none here
};

} // namespace

TEST_F(DataNames, EveryReaderOfOutsideNamesStaysInsideTheData)
{
    // The statue and billboard rows create entries, so their arrays must exist before the loop.
    // The loop holds no ASSERT, so the frees after it are reached even when checks fail.
    statue_arrays_create();
    billboard_arrays_create();
    for (const reader_case &c : reader_cases) {
        SCOPED_TRACE(c.reader);
        // Three ways out: the absolute path, a climb from the working folder, and a climb from the
        // data folder with the "@" form.
        const std::string names[] = {outside + c.file, up_from_working_folder(c.file),
                                     std::string("@../outside/") + c.file};
        for (const std::string &name : names) {
            EXPECT_FALSE(c.reads(this, name)) << name;
        }
        std::string inside = c.inside ? c.inside : std::string("@inside/") + c.file;
        // The load from inside shows that the reader works at all; without it, a reader that
        // refused everything would pass.
        if (!inside.empty()) {
            EXPECT_TRUE(c.reads(this, inside)) << inside;
        }
    }
    statue_arrays_free();
    billboard_arrays_free();
}
