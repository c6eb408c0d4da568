// outfit_test.cpp: the outfits of the computer riders' roster in the built
// sample data.
//
// Every riding gear, helmet, bike and wheel graphic a roster row names must
// load the way bike creation loads it (the picture by its data name, the
// part models with that texture), or every such rider falls back to the
// model's default look. And two graphics of the same kind must differ where
// the models show them: a variant that changes only swatches no lit part
// samples looks like the default on the track.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/model.h"
#include "assets/path.h"
#include "assets/texture.h"
#include "platform/array.h"
#include "race/race.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_info.h"

namespace {

// The four graphics columns of a roster row, with the model part that shows
// each one and the model's default texture of that kind.
struct outfit_column {
    const char *what;
    const char *race_roster_row::*texture;
    int model_file;
    int default_file;
};
const outfit_column outfit_columns[4] = {
    {"riding gear", &race_roster_row::rider_texture, BIKE_FILE_RIDER_BODY_MODEL, BIKE_FILE_RIDER_TEXTURE},
    {"helmet", &race_roster_row::head_texture, BIKE_FILE_HEAD_MODEL, BIKE_FILE_HEAD_TEXTURE},
    {"bike graphics", &race_roster_row::bike_texture, BIKE_FILE_FRAME_MODEL, BIKE_FILE_BIKE_TEXTURE},
    {"wheel graphics", &race_roster_row::wheel_texture, BIKE_FILE_FRONT_WHEEL_MODEL, BIKE_FILE_WHEEL_TEXTURE},
};

const bike_info *roster_model(const race_roster_row &row)
{
    return bike_info_find(race_bike_alias(row.bike));
}

// Level 0 of a picture through the texture manager's CPU path (null when it
// does not load).
struct picture {
    const unsigned char *pixels = nullptr;
    int width = 0, height = 0;
};
picture picture_get(const char *name)
{
    picture p;
    unsigned char *pixels = nullptr;
    if (image_get(name, &pixels, &p.width, &p.height))
        p.pixels = pixels;
    return p;
}

// The texels the lit parts of a model sample: the texture-coordinate box of
// every triangle, on a picture of w x h. Reflective parts show the
// environment, not the texture.
std::vector<char> model_visible_texels(const model_part *model, int w, int h)
{
    std::vector<char> mask((size_t)w * h, 0);
    for (const model_part *p = model; p; p = p->next) {
        if (p->shininess == -1)
            continue;
        for (int t = 0; t < p->triangle_count; t++) {
            float u0 = 1, v0 = 1, u1 = 0, v1 = 0;
            for (int k = 0; k < 3; k++) {
                const float *uv = &p->texcoords[2 * p->triangles[3 * t + k]];
                u0 = fminf(u0, uv[0]), u1 = fmaxf(u1, uv[0]);
                v0 = fminf(v0, uv[1]), v1 = fmaxf(v1, uv[1]);
            }
            int x0 = (int)floorf(u0 * w), x1 = (int)ceilf(u1 * w), y0 = (int)floorf(v0 * h), y1 = (int)ceilf(v1 * h);
            for (int y = y0 < 0 ? 0 : y0; y < y1 && y < h; y++)
                for (int x = x0 < 0 ? 0 : x0; x < x1 && x < w; x++)
                    mask[(size_t)y * w + x] = 1;
        }
    }
    return mask;
}

// How many of the visible texels differ between two pictures of one size.
int visible_differences(const picture &a, const picture &b, const std::vector<char> &mask)
{
    int n = 0;
    for (size_t i = 0; i < mask.size(); i++)
        if (mask[i] && memcmp(a.pixels + 4 * i, b.pixels + 4 * i, 3) != 0)
            n++;
    return n;
}

// The outfit choices listed beside a default texture "@name.png": the
// pictures "name-*.png".
void add_choices(const std::string &default_texture, std::set<std::string> *names)
{
    size_t slash = default_texture.rfind('/');
    std::string base = default_texture.substr(slash != std::string::npos ? slash + 1 : default_texture[0] == '@');
    ASSERT_GT(base.size(), 4u);
    std::string prefix = base.substr(0, base.size() - 4) + "-";
    growable_array assets = {}, shown = {};
    file_list_png_by_prefix(&assets, &shown, prefix.c_str());
    for (int i = 1; i < assets.count; i++)
        names->insert(((const char *const *)assets.data)[i]);
    array_free(&assets);
    array_free(&shown);
}

class RosterOutfits : public test_data_fixture {
protected:
    void SetUp() override
    {
        test_data_fixture::SetUp();
        ASSERT_TRUE(test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"));
        data_use(KV_BUILD_DIR);
        texture_reset();
    }
    void TearDown() override
    {
        texture_reset();
        test_data_fixture::TearDown();
    }
};

} // namespace

// Each graphic of each row loads, and the part models bike creation takes
// with it (outfit variants of the models when the name asks for them) are
// there, so no row falls back to the default look.
TEST_F(RosterOutfits, EveryGraphicTheRosterNamesLoadsWithItsModels)
{
    int named = 0;
    for (int r = 0; r < RACE_ROSTER_SIZE; r++) {
        const race_roster_row &row = race_roster[r];
        const bike_info *info = roster_model(row);
        ASSERT_NE(info, nullptr) << "row " << r << ": " << row.bike;
        for (const outfit_column &c : outfit_columns) {
            const char *name = row.*c.texture;
            if (!name)
                continue;
            named++;
            EXPECT_NE(picture_get(name).pixels, nullptr) << "row " << r << " " << c.what << ": " << name;
            EXPECT_NE(bike_load_part_model(info->files[c.model_file], name, 0), nullptr)
                << "row " << r << " " << c.what << ": " << name << " with " << info->files[c.model_file];
        }
    }
    // Every row names at least its riding gear and helmet.
    EXPECT_GE(named, 2 * RACE_ROSTER_SIZE);
}

// Within each kind (and each bike model for the bike graphics), any two of
// the names the roster uses, the outfits a player can choose for the model
// and the model's default differ in texels the model's lit parts sample.
TEST_F(RosterOutfits, DifferentGraphicsDifferWhereTheModelShowsThem)
{
    for (const outfit_column &c : outfit_columns) {
        // Names grouped by the model file that shows them and its default.
        std::map<std::pair<std::string, std::string>, std::set<std::string>> groups;
        for (int r = 0; r < RACE_ROSTER_SIZE; r++) {
            const race_roster_row &row = race_roster[r];
            const bike_info *info = roster_model(row);
            ASSERT_NE(info, nullptr) << row.bike;
            std::pair<std::string, std::string> key(info->files[c.model_file], info->files[c.default_file]);
            groups[key].insert(info->files[c.default_file]);
            if (row.*c.texture)
                groups[key].insert(row.*c.texture);
        }
        for (auto &g : groups) {
            add_choices(g.first.second, &g.second);
            model_part *model = bike_load_part_model(g.first.first.c_str(), nullptr, 0);
            ASSERT_NE(model, nullptr) << g.first.first;
            std::vector<std::string> names(g.second.begin(), g.second.end());
            for (size_t i = 0; i < names.size(); i++)
                for (size_t j = i + 1; j < names.size(); j++) {
                    picture a = picture_get(names[i].c_str()), b = picture_get(names[j].c_str());
                    ASSERT_TRUE(a.pixels && b.pixels) << names[i] << ", " << names[j];
                    ASSERT_TRUE(a.width == b.width && a.height == b.height) << names[i] << ", " << names[j];
                    std::vector<char> mask = model_visible_texels(model, a.width, a.height);
                    EXPECT_GT(visible_differences(a, b, mask), 0)
                        << c.what << ": " << names[i] << " and " << names[j] << " look the same on "
                        << g.first.first;
                }
        }
    }
}
