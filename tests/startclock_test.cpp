// The start-up waits: each line is logged once, the race line only after
// New Race and once per New Race.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/log.h"
#include "shell/startclock.h"
#include "support/test_support.h"

namespace {

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(StartClock, EachWaitIsLoggedOnceWhenItEnds)
{
    std::string log = test_temp_dir() + "/lastlog.txt";
    setenv("VREN_LOGFILE", log.c_str(), 1);
    vren_log_reset_for_tests();
    startclock_launch();
    startclock_frame_drawn(0, 1); // a race behind no menu yet: neither line
    startclock_frame_drawn(1, 0);
    startclock_frame_drawn(1, 0);
    startclock_new_race();
    startclock_frame_drawn(0, 0); // the loading screen
    startclock_frame_drawn(0, 1);
    startclock_frame_drawn(0, 1);
    startclock_new_race();
    startclock_frame_drawn(0, 1);
    vren_log_reset_for_tests();
    unsetenv("VREN_LOGFILE");
    std::string text = test_read_file(log);
    EXPECT_EQ(count(text, "] First menu frame "), 1) << text;
    EXPECT_EQ(count(text, " ms after launch\n"), 1) << text;
    EXPECT_EQ(count(text, "] First race frame "), 2) << text;
    EXPECT_EQ(count(text, " ms after New Race\n"), 2) << text;
    EXPECT_LT(text.find("First menu frame"), text.find("First race frame"));
}

} // namespace
