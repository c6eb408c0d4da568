// gl_fixture.h: the fixture base of the tests that draw with a GL context.
//
// gl_open opens the hidden test window with its context and probes the GL
// capabilities; gl_close deletes the cached textures while the context is
// still current, closes the window and puts the capability globals back to
// their unprobed values. By default a suite shares one window, opened before
// its first test and closed after its last, and every test skips when no
// display gave a context. A fixture that wants its own window size hides
// SetUpTestSuite and calls gl_open with it; one that wants a fresh context
// for each test derives from test_gl_each_test and opens in its SetUp (or
// in the test, when the test must first look at the world without one).
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "assets/texture.h"
#include "render/glcaps.h"
#include "support/gl_support.h"

// Base: the fixture's own parent (::testing::Test, or a fixture of
// headless set-up the GL tests extend).
template <class Base = ::testing::Test>
class test_gl_fixture_on : public Base {
protected:
    static inline test_gl_window *gl = nullptr;  // null while no window is open
    static inline std::string gl_error;          // why the last gl_open failed

    // 1 when the window is open and the capabilities are probed.
    static int gl_open(int width = 64, int height = 64, int depth_bits = 0)
    {
        gl_close();
        gl = new test_gl_window(width, height, depth_bits);
        if (!gl->open()) {
            gl_error = SDL_GetError();
            delete gl;
            gl = nullptr;
            return 0;
        }
        glcaps_probe();
        return 1;
    }
    static void gl_close()
    {
        if (!gl)
            return;
        texture_reset();
        delete gl;
        gl = nullptr;
        glcaps_reset();
    }

    static void SetUpTestSuite() { gl_open(); }
    static void TearDownTestSuite() { gl_close(); }
    void SetUp() override
    {
        Base::SetUp();
        if (!gl)
            GTEST_SKIP() << "no GL display: " << gl_error;
    }
};

using test_gl_fixture = test_gl_fixture_on<>;

// A fresh window for each test: nothing is opened for the suite, and the
// window the test (or the derived SetUp) opened is closed after it.
class test_gl_each_test : public test_gl_fixture {
protected:
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    void SetUp() override {}
    void TearDown() override { gl_close(); }
    // In a derived SetUp: opens the window or marks the test skipped.
    void gl_open_or_skip(int width = 64, int height = 64, int depth_bits = 0)
    {
        if (!gl_open(width, height, depth_bits))
            GTEST_SKIP() << "no GL display: " << gl_error;
    }
};
