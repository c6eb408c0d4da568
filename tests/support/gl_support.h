// gl_support.h: a hidden window with an OpenGL context for the display tests.
#pragma once

#include <SDL.h>

// A hidden SDL window with a plain (compatibility) context. open() returns 0
// when no display can give one; the test then skips. Opening also keeps
// Mesa's driver loaded for the rest of the run: unloaded at the display's
// close, a leak inside it would be reported from an unknown module that the
// sanitizer suppressions cannot name.
struct test_gl_window {
    SDL_Window *window = nullptr;
    SDL_GLContext context = nullptr;
    int width, height, depth_bits;
    explicit test_gl_window(int w = 64, int h = 64, int depth = 0) : width(w), height(h), depth_bits(depth) {}
    test_gl_window(const test_gl_window &) = delete;
    test_gl_window &operator=(const test_gl_window &) = delete;
    int open();
    ~test_gl_window();
};
