// roost_gl_test.cpp: the pictures of the roost types a track's tiles throw:
// the default picture and one named by "texture=", loaded through the
// texture manager while the track's tiles are read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "assets/file.h"
#include "assets/texture.h"
#include "support/data_fixture.h"
#include "support/gl_fixture.h"
#include "support/test_support.h"
#include "world/terrain.h"
#include "world/tileinfo.h"

namespace {

class RoostGl : public test_gl_fixture_on<test_data_fixture> {
protected:
    void SetUp() override
    {
        test_gl_fixture_on::SetUp();
        if (IsSkipped())
            return;
        texture_reset();
    }
    void TearDown() override
    {
        texture_reset();
        test_gl_fixture_on::TearDown();
    }
};

} // namespace

TEST_F(RoostGl, TileRoostTypesGetTheirPictures)
{
    const std::string pixel("P6 1 1 255\n\x80\x60\x40", 14);
    ASSERT_TRUE(test_write_file(game + "roost.png", pixel));
    ASSERT_TRUE(test_write_file(game + "mud.ppm", pixel));
    std::string path = root + "/tileinfo";
    ASSERT_TRUE(test_write_file(path, "roost count=3\n"
                                      "roost texture=@mud.ppm count=2\n"
                                      "roost texture=@missing.png\n"
                                      "addtile\n"));
    auto t = std::make_unique<terrain>();
    file_stream *f = file_open(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    tileinfo_read(t.get(), f);
    file_close(f);
    ASSERT_EQ(t->tile_count, 1);
    unsigned int standard = texture_get("@roost.png"), mud = texture_get("@mud.ppm");
    ASSERT_NE(standard, 0u);
    ASSERT_NE(mud, 0u);
    EXPECT_NE(standard, mud);
    EXPECT_EQ((unsigned)t->tile_roost[0][0].texture, standard);
    EXPECT_EQ((unsigned)t->tile_roost[0][1].texture, mud);
    EXPECT_EQ(t->tile_roost[0][2].texture, 0); // a missing picture: nothing drawn
    EXPECT_EQ(t->tile_roost[0][2].mode, 1);
}
