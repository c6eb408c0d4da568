// lighting_test.cpp: the "lighting" file (keywords, clamping, the sun,
// flares, fog, unknown keywords), the sky box scale and the lens-flare maths,
// all without a display.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "assets/file.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "render/lighting.h"
#include "render/sky.h"
#include "support/data_fixture.h"
#include "support/test_support.h"

namespace {

std::string newest_message()
{
    // Steps one back from the next slot to be written. Adding MSG_RING_LINES before the second
    // remainder handles the wrap: with msg_ring_next at 0, -1 % N is -1 in C++, and -1 + N gives
    // the last slot instead of an index before the array.
    int i = ((msg_ring_next - 1) % MSG_RING_LINES + MSG_RING_LINES) % MSG_RING_LINES;
    return msg_ring[i];
}

// Reads a lighting file held in memory the way lighting_read does.
void read_lighting(const std::string &text)
{
    // Every text starts from the defaults, so a value set by an earlier case cannot make a later
    // one pass. The stream reads the bytes of text in place of a file and is closed before the
    // caller checks anything.
    lighting_reset();
    file_stream *stream = file_open_memory(text.data(), text.size(), 0);
    ASSERT_NE(stream, nullptr);
    lighting_read_stream(stream);
    file_close(stream);
}

// The list stores its elements untyped, so the index counts whole lens_flare records after the
// cast. There is no range check: the caller compares flare_list.count first.
const lens_flare *flare(int i)
{
    return (const lens_flare *)flare_list.data + i;
}

// The near and far planes are left out because the callers check them by value. In the
// missing-file test they were changed beforehand, and in the unknown-keyword test a later line
// tries to set one.
void expect_defaults_except_planes()
{
    const lighting &l = track_lighting, &d = lighting_defaults;
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(l.sun_vector[i], d.sun_vector[i]);
        EXPECT_FLOAT_EQ(l.sun_color[i], d.sun_color[i]);
        EXPECT_FLOAT_EQ(l.ambient[i], d.ambient[i]);
        EXPECT_FLOAT_EQ(l.global_ambient[i], d.global_ambient[i]);
    }
    EXPECT_EQ(l.dynamic_lighting, d.dynamic_lighting);
}

// Data names look only into folders of the test's own.
class LightingFile : public test_data_fixture {};

} // namespace

TEST_F(LightingFile, PlanesAreClamped)
{
    // The near plane is held between 1/1024 and 0.875, and the far plane between the resulting
    // near plane and 1048576. So "near_plane 2, far_plane 0.5" first gives near 0.875, and far is
    // then raised to that same 0.875. A nan leaves the default 0.25, while inf is cut to the upper
    // limit.
    struct plane_case {
        const char *text;
        float near_plane, far_plane;
    } cases[] = {
        {"near_plane 0\n", 1.0f / 1024, 5000},
        {"near_plane 2\n", 0.875f, 5000},
        {"near_plane 2\nfar_plane 0.5\n", 0.875f, 0.875f},
        {"far_plane 2000000\n", 0.25f, 1048576},
        {"near_plane -5\nfar_plane -1\n", 1.0f / 1024, 1.0f / 1024},
        {"near_plane nan\nfar_plane inf\n", 0.25f, 1048576},
        {"near_plane 0.5\nfar_plane 800\n", 0.5f, 800},
    };
    for (const plane_case &c : cases) {
        SCOPED_TRACE(c.text);
        read_lighting(c.text);
        EXPECT_FLOAT_EQ(track_lighting.near_plane, c.near_plane);
        EXPECT_FLOAT_EQ(track_lighting.far_plane, c.far_plane);
    }
}

TEST_F(LightingFile, SunIsNormalisedAndADegenerateSunKeepsTheDefault)
{
    // The vector 0 3 4 has length 5, so dividing by it gives 0, 0.6 and 0.8.
    read_lighting("sun_vector [ 0 3 4 ]\n");
    EXPECT_FLOAT_EQ(track_lighting.sun_vector[0], 0);
    EXPECT_FLOAT_EQ(track_lighting.sun_vector[1], 0.6f);
    EXPECT_FLOAT_EQ(track_lighting.sun_vector[2], 0.8f);

    // None of these can be normalised: a zero vector would be divided by zero, nan spreads to
    // every component, and inf divided by an infinite length is nan. The default direction has to
    // remain in full, not component by component.
    for (const char *text : {"sun_vector [ 0 0 0 ]\n", "sun_vector [ nan 1 0 ]\n", "sun_vector [ inf 0 0 ]\n"}) {
        SCOPED_TRACE(text);
        read_lighting(text);
        for (int i = 0; i < 3; i++) {
            EXPECT_TRUE(std::isfinite(track_lighting.sun_vector[i]));
            EXPECT_FLOAT_EQ(track_lighting.sun_vector[i], lighting_defaults.sun_vector[i]);
        }
    }
}

TEST_F(LightingFile, ValuesBlanksAndPartialTriples)
{
    // The text mixes a line of blanks only, tabs around a keyword and a carriage return before the
    // newline, none of which may upset the reading. The ambient line is one number short on
    // purpose, and dynamic_lighting 5 has to come out as the flag value 1.
    read_lighting("  \t\n"
                  "\tsun_color\t[ 0.5 0.25 0.125 ]\r\n"
                  "ambient [ 0.1 0.2 ]\n"
                  "global_ambient [ 0.3 0.3 0.3 ]\n"
                  "fog [ 0.5 0.6 0.7 ] 0.001\n"
                  "dynamic_lighting 5\n");
    EXPECT_FLOAT_EQ(track_lighting.sun_color[0], 0.5f);
    EXPECT_FLOAT_EQ(track_lighting.sun_color[2], 0.125f);
    // The two values read are taken, the third keeps its default.
    EXPECT_FLOAT_EQ(track_lighting.ambient[0], 0.1f);
    EXPECT_FLOAT_EQ(track_lighting.ambient[1], 0.2f);
    EXPECT_FLOAT_EQ(track_lighting.ambient[2], 0.5f);
    EXPECT_FLOAT_EQ(track_lighting.global_ambient[1], 0.3f);
    EXPECT_FLOAT_EQ(lighting_fog_color[1], 0.6f);
    // The file gives three fog colours and a density; the fourth colour component is 1 without
    // being named in the text.
    EXPECT_FLOAT_EQ(lighting_fog_color[3], 1.0f);
    EXPECT_FLOAT_EQ(lighting_fog_density, 0.001f);
    EXPECT_EQ(track_lighting.dynamic_lighting, 1);

    // The density was 0.001 after the first read, so the 0 here also shows that the reset cleared
    // it. A negative dynamic_lighting becomes 0, as a large one became 1.
    read_lighting("fog [ 1 1 1 ]\ndynamic_lighting -3\n");
    EXPECT_FLOAT_EQ(lighting_fog_density, 0); // needs all four values
    EXPECT_EQ(track_lighting.dynamic_lighting, 0);
}

TEST_F(LightingFile, FlaresCollectUpToEightElements)
{
    // Elements gather until a flare_vector or flare_point line closes them into one flare. The
    // nine elements here go to the flare_vector, the next one to the flare_point, and the last has
    // no closing line, so it is dropped and two flares result.
    std::string text;
    for (int j = 0; j < 9; j++)
        text += "flare_element [ 0 " + std::to_string(j) + " ] [ 1 0.5 0.25 ] 0.1 @flare.png\n";
    text += "flare_vector [ 1 2 3 ]\n"
            "flare_element [ 0.5 -1 ] [ 1 1 1 ] 0.2 @ring.png\n"
            "flare_point [ 10 20 30 ]\n"
            "flare_element [ 0 1 ] [ 1 1 1 ] 0.2 @dropped.png\n";
    read_lighting(text);
    // An assertion that ends the test, because flare(0) and flare(1) below index the list without
    // a check.
    ASSERT_EQ(flare_list.count, 2);
    const lens_flare *sun = flare(0);
    EXPECT_EQ(sun->element_count, 8); // the ninth is ignored
    EXPECT_EQ(sun->vector_flag, 1);
    EXPECT_FLOAT_EQ(sun->point[2], 3);
    // The second position number of each element is its index in the text, so 7 in the last place
    // shows that the first eight were kept in their order.
    EXPECT_FLOAT_EQ(sun->element_position[7][1], 7);
    EXPECT_FLOAT_EQ(sun->element_colour[3][1], 0.5f);
    EXPECT_FLOAT_EQ(sun->element_size[0], 0.1f);
    EXPECT_EQ(sun->visibility, 0);

    const lens_flare *point = flare(1);
    EXPECT_EQ(point->element_count, 1);
    EXPECT_EQ(point->vector_flag, 0);
    EXPECT_FLOAT_EQ(point->point[0], 10);
    EXPECT_FLOAT_EQ(point->element_position[0][0], 0.5f);
    // Unused elements keep their defaults.
    EXPECT_FLOAT_EQ(point->element_colour[5][2], 1);
    EXPECT_FLOAT_EQ(point->element_size[5], 1);

    // A new read starts with an empty list.
    read_lighting("");
    EXPECT_EQ(flare_list.count, 0);
}

TEST_F(LightingFile, UnknownFirstKeywordKeepsDefaultsAndStops)
{
    // The misspelt first line ends the reading, so near_plane 0.5 and the black ambient after it
    // must have no effect.
    read_lighting("sunvector [ 0 1 0 ]\nnear_plane 0.5\nambient [ 0 0 0 ]\n");
    expect_defaults_except_planes();
    EXPECT_FLOAT_EQ(track_lighting.near_plane, 0.25f);
    EXPECT_EQ(newest_message(), "Error reading lighting: Unknown identifier 'sunvector'\n");

    // Values before the unknown line stay; the message cuts a long keyword.
    std::string long_keyword(2000, 'x');
    // Here a good line comes first and takes effect, while far_plane 10 after the bad line is not
    // reached and stays at 5000.
    read_lighting("near_plane 0.5\n" + long_keyword + "\nfar_plane 10\n");
    EXPECT_FLOAT_EQ(track_lighting.near_plane, 0.5f);
    EXPECT_FLOAT_EQ(track_lighting.far_plane, 5000);
    std::string prefix = "Error reading lighting: Unknown identifier '";
    // The prefix is 44 bytes long, which leaves 83 of the 2000 x characters; the closing quote and
    // the newline are cut off with the rest.
    EXPECT_EQ(newest_message(), prefix + std::string(127 - prefix.size(), 'x')); // the ring keeps 127 bytes
}

TEST_F(LightingFile, MissingFileKeepsDefaults)
{
    // Both values are moved off their defaults first, so the checks below prove that lighting_read
    // resets the settings even when it finds no file.
    track_lighting.near_plane = 0.7f;
    lighting_fog_density = 0.5f;
    lighting_read("@tracks/none/lighting");
    expect_defaults_except_planes();
    EXPECT_FLOAT_EQ(track_lighting.near_plane, 0.25f);
    EXPECT_EQ(lighting_fog_density, 0);
    EXPECT_EQ(sky_textures[0], 0u);

    // A file in a data folder is read through its data name.
    ASSERT_TRUE(test_write_file(game + "tracks/lit/lighting", "far_plane 1234\n"));
    path_reset();
    // The @ name leads to the file just written below the fixture's game folder.
    lighting_read("@tracks/lit/lighting");
    EXPECT_FLOAT_EQ(track_lighting.far_plane, 1234);
}

TEST(SkyBox, CornersStayInsideTheFarPlane)
{
    // A corner lies sqrt(3) times the scale from the centre: 2886 * 1.73205 is about 4998.7, just
    // inside 5000. A more distant far plane does not enlarge the box further.
    EXPECT_FLOAT_EQ(sky_box_scale(5000), 2886);
    EXPECT_FLOAT_EQ(sky_box_scale(1048576), 2886);
    // Below 5000 the box shrinks with the far plane, and its corners must fall between 99% and
    // 100% of that distance. For 100 the scale lies between about 57.2 and 57.7.
    for (float far_plane : {4999.0f, 3000.0f, 100.0f, 0.875f}) {
        float s = sky_box_scale(far_plane);
        EXPECT_LT(s * sqrtf(3.0f), far_plane) << far_plane;
        EXPECT_GT(s * sqrtf(3.0f), 0.99f * far_plane) << far_plane;
    }
}

TEST(LensFlare, ProjectionPixelAndDepth)
{
    lens_flare f;
    memset(&f, 0, sizeof f);
    f.vector_flag = 1;
    f.point[0] = 0.5f;
    f.point[2] = -1; // ahead and to the right of a camera looking along -z
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, camera[3] = {100, 5, 7};
    float eye[3], screen[2];
    // A vector flare is a direction, so the camera position 100, 5, 7 must not change the result:
    // 0.5 to the right over 1 ahead gives 0.5 on the screen.
    ASSERT_TRUE(flare_project(&f, camera, identity, 1, 0.75f, eye, screen));
    EXPECT_FLOAT_EQ(screen[0], 0.5f);
    EXPECT_FLOAT_EQ(screen[1], 0);
    int px, py;
    // The range -1 to 1 maps onto 640 columns, so 0.5 gives (0.5 + 1) / 2 * 640 = 480. The edge
    // value 1 would give column 640, one past the last, and is refused.
    ASSERT_TRUE(flare_pixel(screen[0], screen[1], 1, 0.75f, 640, 480, &px, &py));
    EXPECT_EQ(px, 480);
    EXPECT_EQ(py, 240);
    // On the right edge the pixel falls outside the window.
    EXPECT_FALSE(flare_pixel(1, 0, 1, 0.75f, 640, 480, &px, &py));

    f.point[2] = 1; // behind the camera
    EXPECT_FALSE(flare_project(&f, camera, identity, 1, 0.75f, eye, screen));

    // A point flare is relative to the camera.
    f.vector_flag = 0;
    // The point differs from the camera by 0, 0, -1000, so it lies straight ahead and eye[2] is
    // -1000.
    f.point[0] = 100;
    f.point[1] = 5;
    f.point[2] = 7 - 1000;
    ASSERT_TRUE(flare_project(&f, camera, identity, 1, 0.75f, eye, screen));
    EXPECT_FLOAT_EQ(eye[2], -1000);
    // The factor is 1 / (5000 - 0.25), which makes this the linear depth of the flare, about
    // 0.19996. A point flare shows when the depth found at its pixel reaches its own, give or take
    // a small tolerance; something nearer hides it.
    float needed = (1000 - 0.25f) * 0.00020001f;
    EXPECT_TRUE(flare_depth_visible(&f, needed + 1e-4f, eye[2]));
    EXPECT_FALSE(flare_depth_visible(&f, needed - 1e-3f, eye[2]));
    // A direction has no distance of its own, so a vector flare is judged against a fixed depth
    // that lies above 0.39 and at or below 0.4.
    f.vector_flag = 1;
    EXPECT_TRUE(flare_depth_visible(&f, 0.4f, -1));
    EXPECT_FALSE(flare_depth_visible(&f, 0.39f, -1));

    EXPECT_NEAR(flare_linear_depth(0, 0.25f, 5000), 0, 1e-6);
    EXPECT_NEAR(flare_linear_depth(1, 0.25f, 5000), 1, 1e-6);
    // Depth of a point 2500 ft away is about half-way.
    float z = (1.0f / 0.25f - 1.0f / 2500) / (1.0f / 0.25f - 1.0f / 5000);
    // The stored depth z is about 0.99995 here although the point is half-way, which is why it
    // must be made linear. So close to 1 a float's rounding is magnified, hence the wider
    // tolerance of 1e-3.
    EXPECT_NEAR(flare_linear_depth(z, 0.25f, 5000), (2500 - 0.25f) / (5000 - 0.25f), 1e-3);
}

TEST(LensFlare, EdgeFade)
{
    // The fade runs from 0 at the window edge to 1 at a distance m inside it. The same m, a 32nd
    // of hh, serves both directions.
    float hw = 1, hh = 0.75f, m = 0.75f / 32;
    EXPECT_FLOAT_EQ(flare_edge_fade(0, 0, hw, hh), 1);
    // Half-way across the left edge zone: half brightness.
    EXPECT_NEAR(flare_edge_fade(-hw + m / 2, 0, hw, hh), 0.5f, 1e-4);
    EXPECT_NEAR(flare_edge_fade(0, hh - m / 4, hw, hh), 0.25f, 1e-4);
    EXPECT_FLOAT_EQ(flare_edge_fade(hw, 0, hw, hh), 0);
}
