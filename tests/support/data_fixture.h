// data_fixture.h: the fixture base of the tests that read or write data files.
//
// Before each test: data folders of the test's own (test_use_data_folders:
// a new temporary root, root/xdg as XDG_DATA_HOME and a fresh empty "game"
// folder as KV_HOME). After it: KV_HOME, XDG_DATA_HOME and HOME as the test
// found them, and the search folders rebuilt, so a test that failed half way
// leaves no folder of its own behind for the next.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "assets/path.h"
#include "support/test_support.h"

// Base: the fixture's own parent (::testing::Test or another fixture).
template <class Base = ::testing::Test>
class test_data_fixture_on : public Base {
protected:
    test_data_folders folders;
    std::string root, home, game;  // folders' fields, home and game ending in '/'

    void SetUp() override
    {
        Base::SetUp();
        for (int i = 0; i < data_saved_count; i++) {
            const char *v = getenv(data_saved_names[i]);
            data_saved_set[i] = v != nullptr;
            data_saved_values[i] = v ? v : "";
        }
        data_use(nullptr);
    }
    void TearDown() override
    {
        for (int i = 0; i < data_saved_count; i++) {
            if (data_saved_set[i])
                setenv(data_saved_names[i], data_saved_values[i].c_str(), 1);
            else
                unsetenv(data_saved_names[i]);
        }
        path_reset();
        Base::TearDown();
    }
    // New folders for the rest of the test; game_folder as KV_HOME when
    // given (KV_BUILD_DIR: the built game data), else a fresh empty one.
    void data_use(const char *game_folder)
    {
        folders = test_use_data_folders(game_folder);
        root = folders.root;
        home = folders.home;
        game = folders.game;
    }

private:
    static constexpr int data_saved_count = 3;
    static constexpr const char *data_saved_names[data_saved_count] = {"KV_HOME", "XDG_DATA_HOME", "HOME"};
    int data_saved_set[data_saved_count] = {};
    std::string data_saved_values[data_saved_count];
};

using test_data_fixture = test_data_fixture_on<>;
