// Fonts and text: cutting glyph strips, measuring, glyph batches, number
// plates, and drawing with a GL context (skipped without a display).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <SDL.h>

#include "assets/image.h"
#include "assets/texture.h"
#include "render/glcaps.h"
#include "render/texture_upload.h"
#include "shell/config.h"
#include "shell/font.h"
#include "shell/menu.h"
#include "shell/multiplayer.h"
#include "shell/widget.h"
#include "support/data_fixture.h"
#include "support/gl_fixture.h"
#include "support/test_support.h"

namespace {


const unsigned char sep[4] = {255, 0, 255, 255};

// A glyph strip: bands of the given cell widths, each band `band` rows high,
// every cell filled with one ink colour; a band shorter than the strip ends
// with a separator. Returned with room for the mip chain (mem_xmalloc'd via
// malloc, as the readers do).
unsigned char *make_strip(const std::vector<std::vector<int>> &bands, int band, const unsigned char ink[4],
                          int *width, int *height)
{
    int w = 0;
    for (auto &b : bands) {
        int sum = 0;
        for (int c : b)
            sum += c;
        w = sum > w ? sum : w;
    }
    int h = band * (int)bands.size();
    unsigned char *p = (unsigned char *)calloc((size_t)image_mip_chain_bytes(w, h, 4), 1);
    auto put = [&](int x, int y, const unsigned char c[4]) { memcpy(p + ((size_t)y * w + x) * 4, c, 4); };
    for (size_t b = 0; b < bands.size(); b++) {
        int top = (int)b * band, x = 0;
        for (int cw : bands[b]) {
            put(x, top, sep);
            for (int y = top + 1; y < top + band; y++)
                for (int i = x + 1; i < x + cw; i++)
                    put(i, y, ink);
            x += cw;
        }
        if (x < w)
            put(x, top, sep);
    }
    *width = w;
    *height = h;
    return p;
}

// Data names ("@font.png") look only into folders of the test's own.
class FontEnv : public test_data_fixture {
protected:
    void TearDown() override
    {
        font_free(&font_main);
        font_free(&font_numbers);
        font_free(&font_numbers_condensed);
        test_data_fixture::TearDown();
    }
    // A main font of three cells: "A" 4 px, "B" 6 px, then "-" 12 px wide.
    void build_main()
    {
        const unsigned char ink[4] = {200, 200, 200, 255};
        int w, h;
        unsigned char *p = make_strip({{4, 6}, {12}}, 8, ink, &w, &h);
        font_build_from_pixels(&font_main, p, w, h, "AB-");
    }
};

TEST_F(FontEnv, StripCellsInReadingOrderAndWrapAround)
{
    const unsigned char ink[4] = {10, 20, 30, 255};
    font f{};
    int w, h;
    unsigned char *p = make_strip({{4, 6}, {12}}, 8, ink, &w, &h);
    ASSERT_EQ(w, 12);
    font_build_from_pixels(&f, p, w, h, "ABCD");
    EXPECT_FLOAT_EQ(f.glyph['A'][2], 4.0f / 12);
    EXPECT_FLOAT_EQ(f.glyph['A'][3], 0.5f);
    EXPECT_FLOAT_EQ(f.advance['A'], 0.5f);
    EXPECT_FLOAT_EQ(f.glyph['B'][0], 4.0f / 12);
    EXPECT_FLOAT_EQ(f.advance['B'], 0.75f);
    EXPECT_FLOAT_EQ(f.glyph['C'][1], 0.5f);  // second band
    EXPECT_FLOAT_EQ(f.glyph['C'][3], 1.0f);
    EXPECT_FLOAT_EQ(f.advance['C'], 1.5f);
    EXPECT_FLOAT_EQ(f.glyph['D'][2], 4.0f / 12);  // back to the first cell
    EXPECT_FLOAT_EQ(f.advance['Z'], 2.0f / 3);
    EXPECT_FLOAT_EQ(f.glyph['Z'][2], 0);
    // The separators are transparent white now; the ink is untouched.
    for (int x : {0, 4, 10}) {
        const unsigned char *px = f.pixels + x * 4;
        EXPECT_EQ(px[3], 0) << x;
        EXPECT_EQ(px[0], 255) << x;
    }
    EXPECT_EQ(f.pixels[(8 * 12) * 4 + 3], 0);
    EXPECT_EQ(f.pixels[(1 * 12 + 1) * 4 + 0], 10);
    font_free(&f);
}

TEST_F(FontEnv, WidthsOfLinesTabsAndUnknownBytes)
{
    build_main();
    EXPECT_FLOAT_EQ(font_main.advance[' '], font_main.advance['-']);  // 1.5
    EXPECT_FLOAT_EQ(text_width("AB"), 1.25f);
    EXPECT_FLOAT_EQ(text_width("ABAB\nA"), 0.5f);  // the second line's width
    EXPECT_FLOAT_EQ(text_width("BBBB\rA"), 0.5f);
    EXPECT_FLOAT_EQ(text_width("\xc8"), 2.0f / 3);  // byte 200
    EXPECT_FLOAT_EQ(text_width("A\t"), 12.0f);       // stop = 8 spaces = 12
    EXPECT_FLOAT_EQ(text_width("        \t"), 24.0f); // a tab at a stop moves a whole stop
    EXPECT_FLOAT_EQ(text_width(""), 0);
}

struct batch_log {
    std::vector<int> sizes;
    std::vector<float> first_quad;
};

void log_batch(void *context, const float *positions, const float *coords, const uint32_t *indices, int glyphs)
{
    batch_log *log = (batch_log *)context;
    log->sizes.push_back(glyphs);
    if (log->first_quad.empty()) {
        log->first_quad.assign(positions, positions + 12);
        log->first_quad.insert(log->first_quad.end(), coords, coords + 8);
        for (int i = 0; i < 6; i++)
            log->first_quad.push_back((float)indices[i]);
    }
}

TEST_F(FontEnv, SixHundredGlyphsGoInThreeBatches)
{
    build_main();
    batch_log log;
    std::string text(600, 'A');
    EXPECT_EQ(text_build_batches(&font_main, text.c_str(), log_batch, &log), 600);
    EXPECT_EQ(log.sizes, (std::vector<int>{256, 256, 88}));
    // First quad: (0,0)-(0.5,1); texture top-left at the top-left corner;
    // triangles (bottom-left, top-right, top-left), (bottom-left,
    // bottom-right, top-right).
    std::vector<float> expect = {0, 0, 0, 0.5f, 0, 0, 0.5f, 1, 0, 0, 1, 0,
                                 0, 0.5f, 4.0f / 12, 0.5f, 4.0f / 12, 0, 0, 0,
                                 0, 2, 3, 0, 1, 2};
    ASSERT_EQ(log.first_quad.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++)
        EXPECT_FLOAT_EQ(log.first_quad[i], expect[i]) << i;
    batch_log spaces;
    EXPECT_EQ(text_build_batches(&font_main, "  \t \n ", log_batch, &spaces), 0);
    EXPECT_TRUE(spaces.sizes.empty());
}

// Digits 12 px wide in the normal font (red) and 6 px in the condensed one
// (green): five digits do not fit 40 px (60 > 45) and are drawn condensed,
// centred.
TEST_F(FontEnv, ANumberTooWideForThePlateUsesTheCondensedFont)
{
    const unsigned char red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
    int w, h;
    std::vector<int> wide(10, 12), narrow(10, 6);
    unsigned char *p = make_strip({wide}, 16, red, &w, &h);
    font_build_from_pixels(&font_numbers, p, w, h, "0123456789");
    p = make_strip({narrow}, 16, green, &w, &h);
    font_build_from_pixels(&font_numbers_condensed, p, w, h, "0123456789");

    std::vector<unsigned char> plate(40 * 20 * 4, 0);
    text_raster_into_image(plate.data(), 40, 20, 1, 1, 1, 1, "12345");
    int green_count = 0, red_count = 0, min_x = 40, max_x = -1;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++) {
            const unsigned char *px = &plate[(y * 40 + x) * 4];
            if (px[1] == 255 && px[3] == 255) {
                green_count++;
                min_x = x < min_x ? x : min_x;
                max_x = x > max_x ? x : max_x;
            }
            if (px[0] > 0)
                red_count++;
        }
    EXPECT_GT(green_count, 0);
    EXPECT_EQ(red_count, 0);
    // 30 px of cells from x = 20 - 15 = 5; ink starts one pixel into a cell.
    EXPECT_EQ(min_x, 6);
    EXPECT_EQ(max_x, 34);

    // Two digits fit: the normal font, half transparent ink blended.
    std::vector<unsigned char> small(40 * 20 * 4, 0);
    text_raster_into_image(small.data(), 40, 20, 1, 1, 1, 0.5f, "12");
    const unsigned char *px = &small[(5 * 40 + 12) * 4];  // inside the first cell (x 8..19)
    EXPECT_EQ(px[0], 127);
    EXPECT_EQ(px[3], 63);
    // Without a numbers font nothing happens.
    font_free(&font_numbers);
    std::vector<unsigned char> none(40 * 20 * 4, 7);
    text_raster_into_image(none.data(), 40, 20, 1, 1, 1, 1, "12");
    EXPECT_EQ(none, std::vector<unsigned char>(40 * 20 * 4, 7));
}

// The shipped strips cut into every glyph they promise.
TEST_F(FontEnv, TheSampleFontBuildsEveryPrintableGlyph)
{
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no sample data in the build folder";
    data_use(KV_BUILD_DIR);
    font f{};
    ASSERT_TRUE(font_build_from_strip(&f, "@font.png", "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"));
    for (int c = 33; c <= 126; c++) {
        EXPECT_GT(f.glyph[c][2], f.glyph[c][0]) << (char)c;
        EXPECT_GT(f.glyph[c][3], f.glyph[c][1]) << (char)c;
        EXPECT_GT(f.advance[c], 0.05f) << (char)c;
    }
    EXPECT_FLOAT_EQ(f.advance[' '], f.advance['-']);
    font_free(&f);
    ASSERT_TRUE(font_build_from_strip(&f, "@numbers.png", "0123456789"));
    font_free(&f);
    EXPECT_FALSE(font_build_from_strip(&f, "@no-such-font.png", "0123456789"));
    EXPECT_EQ(f.pixels, nullptr);
}

// ---------------------------------------------------------------------------
// With a GL context

// The font tests' set-up on the suite's hidden window, or a skip.
class FontGl : public test_gl_fixture_on<FontEnv> {};

TEST_F(FontGl, BlankTextDrawsNothingAndLeavesTheStateAlone)
{
    build_main();
    font_main.texture = texture_create_plain(font_main.pixels, font_main.width, font_main.height, 4);
    ASSERT_NE(font_main.texture, 0u);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    text_draw_white("   \t\n");
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    text_draw_shadowed_white("AB");
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(FontGl, DrawnGlyphsLandOnTheScreen)
{
    build_main();
    font_main.texture = texture_create_plain(font_main.pixels, font_main.width, font_main.height, 4);
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 4, 0, 4, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // "-" is 1.5 units wide and fully inked inside its cell.
    text_draw(0, 1, 0, 1, "-");
    unsigned char px[4];
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);  // (0.5, 0.5) units
    EXPECT_GT(px[1], 100);
    glReadPixels(40, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);  // x 2.5: past the glyph
    EXPECT_EQ(px[1], 0);
}

TEST_F(FontGl, LoadAllFromTheSampleDataAndWithoutIt)
{
    font_load_all();
    EXPECT_EQ(font_main.texture, 0u);  // no "@font.png": invisible text
    text_draw_white("Hello");
    if (test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf")) {
        data_use(KV_BUILD_DIR);
        font_load_all();
        EXPECT_NE(font_main.texture, 0u);
        EXPECT_EQ(font_main.pixels, nullptr);
        EXPECT_NE(font_numbers.pixels, nullptr);
        EXPECT_NE(font_numbers_condensed.pixels, nullptr);
        EXPECT_GT(text_width("Hello"), 1.0f);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Text in the widgets and menu pages

namespace {

TEST_F(FontEnv, ALabelWiderThanItsWidthGetsABoxAsWideAsTheText)
{
    build_main();
    EXPECT_FLOAT_EQ(widget_label_box_width("ABABAB", 1.0f), 3.75f);
    EXPECT_FLOAT_EQ(widget_label_box_width("A", 5.0f), 5.0f);
}

// Every page draws with balanced transforms and no GL error, and the drawn
// items get hit rectangles inside the window.
TEST_F(FontGl, MenuPagesDrawAndStoreTheirHitRectangles)
{
    build_main();
    font_main.texture = texture_create_plain(font_main.pixels, font_main.width, font_main.height, 4);
    widget_overlay_projection(64, 48);
    const int pages[] = {MENU_MAIN, MENU_NEW_RACE, MENU_PLAYBACK, MENU_SERIES_LIST, MENU_SERIES,
                         MENU_TIME_TRIAL, MENU_BIKE_SETUP, MENU_EXIT};
    for (int page : pages) {
        menu_open(page);
        menu_draw_page();
        GLint depth = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 1) << page;
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << page;
    }
    static const char *const choices[] = {"One", "Two"};
    widget_option option = {"Track", choices, 2, 0, {-1, -1, -1, -1}};
    menu_chooser_open(MENU_NEW_RACE, &option, "Choose Track", menu_chooser_apply);
    menu_draw_page();
    EXPECT_GT(menu_chooser_buttons[1].rect.x1, menu_chooser_buttons[1].rect.x0);
    EXPECT_EQ(menu_chooser_buttons[2].rect.x0, -1);  // empty entries are hidden
    menu_open(MENU_MAIN);
    menu_draw_page();
    const widget_rect &first = menu_main_buttons[0].rect, &last = menu_main_buttons[8].rect;
    EXPECT_GE(first.x0, 0);
    EXPECT_LE(first.x1, 64);
    EXPECT_LT(first.y1, last.y0);
    EXPECT_LE(last.y1, 48);
    // Moving onto the drawn Quit button focuses it.
    menu_hover_forget();
    app_cursor_x = app_cursor_y = -1;
    menu_hover_item();
    app_cursor_x = (last.x0 + last.x1) / 2;
    app_cursor_y = (last.y0 + last.y1) / 2;
    menu_hover_item();
    EXPECT_EQ(menu_item, 8);
    menu_open(MENU_NEW_RACE);
    menu_draw_page();
    EXPECT_GT(config_laps.bar_x1, config_laps.bar_x0);
    EXPECT_GT(config_slots[39].rect.x0, config_slots[0].rect.x0);
    menu_open(MENU_MAIN);
}


// The Multiplayer page as drawn: moving the pointer onto each of its items
// focuses that item, the Server field included.
TEST_F(FontGl, MultiplayerItemsTakeTheFocusUnderThePointer)
{
    build_main();
    font_main.texture = texture_create_plain(font_main.pixels, font_main.width, font_main.height, 4);
    widget_overlay_projection(640, 480);
    menu_open(MENU_MULTIPLAYER);
    menu_draw_page();
    const widget_rect *const *rects = multiplayer_rects();
    menu_hover_forget();
    app_cursor_x = app_cursor_y = -1;
    menu_hover_item();
    for (int item : {3, 1, 0, 2}) {
        const widget_rect &r = *rects[item];
        ASSERT_LT(r.x0, r.x1) << item << " has no hit rectangle";
        app_cursor_x = (r.x0 + r.x1) / 2;
        app_cursor_y = (r.y0 + r.y1) / 2;
        menu_hover_item();
        EXPECT_EQ(menu_item, item);
    }
    menu_open(MENU_MAIN);
}

}  // namespace
