// gl_support.cpp: the display tests' hidden GL window.
#include "support/gl_support.h"

#include <dlfcn.h>

#include "render/model_draw.h"
#include "render/texture_upload.h"

static void test_gl_pin_driver()
{
    static int pinned;
    if (pinned)
        return;
    pinned = 1;
    const char *paths[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                           "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"};
    for (const char *path : paths)
        dlopen(path, RTLD_NOW | RTLD_NODELETE);
}

int test_gl_window::open()
{
    test_gl_pin_driver();
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 0;
    if (depth_bits)
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
    window = SDL_CreateWindow("test", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window)
        return 0;
    context = SDL_GL_CreateContext(window);
    if (!context)
        return 0;
    // Textures and models load through the renderer from here on.
    texture_upload_attach();
    model_draw_attach();
    return 1;
}

test_gl_window::~test_gl_window()
{
    if (context)
        SDL_GL_DeleteContext(context);
    if (window)
        SDL_DestroyWindow(window);
    SDL_Quit();
}

// Leaks inside the system's display libraries (X11, Mesa, SDL's drivers,
// D-Bus) are not ours; the display tests name them to the leak checker
// themselves, so a plain ctest run of a sanitizer build needs no options.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libX11\nleak:libGLX\nleak:libGL\nleak:swrast_dri\nleak:libLLVM\nleak:libSDL2\n"
           "leak:libdbus\nleak:libfontconfig\n";
}
