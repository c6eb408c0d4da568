// The libraries that opening a GL window loads (SDL's, the GL dispatch and
// the driver) are still loaded after the window has closed: the driver's
// once-only allocations stay reachable, so a leak check at exit does not
// report them as lost from an unknown module. A program of its own, so that
// nothing else in it keeps those libraries loaded.
#include <gtest/gtest.h>

#include <link.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/window.h"

namespace {

int list_object(struct dl_phdr_info *info, size_t, void *names)
{
    if (info->dlpi_name && info->dlpi_name[0])
        ((std::set<std::string> *)names)->insert(info->dlpi_name);
    return 0;
}

std::set<std::string> loaded_objects()
{
    std::set<std::string> names;
    dl_iterate_phdr(list_object, &names);
    return names;
}

} // namespace

TEST(WindowUnload, LibrariesLoadedForTheContextStayLoadedAfterClose)
{
    const char *display = getenv("DISPLAY");
    if (!display || !display[0])
        GTEST_SKIP() << "no display";
    std::set<std::string> before = loaded_objects();
    vren_window *window = vren_gl_window_open("Korvane test", 320, 240, 16, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    std::set<std::string> open = loaded_objects();
    vren_gl_window_close(window);
    std::set<std::string> after = loaded_objects();

    int added = 0;
    for (const std::string &name : open) {
        if (before.count(name))
            continue;
        added++;
        EXPECT_TRUE(after.count(name)) << name << " was unloaded with the window";
    }
    EXPECT_GT(added, 0) << "opening the window loaded no library";
}
