// menu_series_gl_test.cpp: the standings table of the series page drawn into
// a hidden window - rounds past the eighth continue in a second block below
// the first (skipped without a display).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/path.h"
#include "race/series.h"
#include "shell/font.h"
#include "shell/menu.h"
#include "shell/menu_series.h"
#include "shell/widget.h"
#include "support/gl_fixture.h"
#include "support/test_support.h"

namespace {

struct SeriesPageGl : test_gl_each_test {
    std::vector<series_event> events;
    series s = {};
    void SetUp() override
    {
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no built game data";
        gl_open_or_skip(640, 480);
        if (IsSkipped())
            return;
        test_use_data_folders(KV_BUILD_DIR);
        font_load_all();
        widget_overlay_projection(640, 480);
    }
    void TearDown() override
    {
        series_list = nullptr;
        series_count = 0;
        font_free(&font_main);
        test_gl_each_test::TearDown();
        path_reset();
    }
    // Three opponents and `rounds` one-race rounds, all run.
    void make(int rounds)
    {
        events.assign(rounds, series_event{});
        for (series_event &e : events) {
            e.title = "Race";
            for (int i = 0; i < 4; i++) {
                e.event_points[i] = e.round_points[i] = 10 - i;
                e.positions[i] = i;
            }
        }
        s.title = "Cup";
        s.opponent_count = 3;
        s.opponent_numbers[0] = 20;
        s.opponent_numbers[1] = 21;
        s.opponent_numbers[2] = 22;
        s.events = events.data();
        s.event_count = s.completed = rounds;
        series_compute_rounds(&s);
        series_list = &s;
        series_count = 1;
        series_selected = 0;
    }
    // Lit pixels in rows y0 .. y1 (from the bottom) of the drawn page.
    static int lit(int y0, int y1)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        menu_series_draw();
        std::vector<unsigned char> p(640 * (y1 - y0) * 4);
        glReadPixels(0, y0, 640, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        int n = 0;
        for (size_t i = 0; i < p.size(); i += 4)
            n += p[i] > 128;
        return n;
    }
};

TEST_F(SeriesPageGl, TwelveRoundsDrawASecondBlockBelowTheFirst)
{
    make(8);
    int table_8 = lit(240, 300), below_8 = lit(40, 200);
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    make(12);
    int table_12 = lit(240, 300), below_12 = lit(40, 200);
    EXPECT_GT(table_8, 0);
    EXPECT_GT(table_12, 0);
    EXPECT_GT(below_12, below_8 + 100); // rounds 9 to 12 stand below the first block
}

} // namespace
