// message_box.cpp: message boxes over SDL, or a line on standard error
// where no display can show one.
#include "platform/message_box.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>


// A box is only tried where one can be seen and answered: never in a
// headless run or a test, which would otherwise wait for a click forever.
static int vren_message_box_possible()
{
    if (getenv("KV_HEADLESS"))
        return 0;
    const char *driver = getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "dummy") == 0 || strcmp(driver, "offscreen") == 0))
        return 0;
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0]) || (wayland && wayland[0]);
}

void vren_message_box(const char *title, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!title)
        title = "";

    if (vren_message_box_possible() && SDL_ShowSimpleMessageBox(0, title, text, nullptr) == 0)
        return;
    size_t len = strlen(text);
    fprintf(stderr, "%s: %s%s", title, text, len > 0 && text[len - 1] == '\n' ? "" : "\n");
    fflush(stderr);
}

