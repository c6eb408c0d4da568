// shader_startup_test.cpp: the built game decides at start-up whether it
// draws with the GLSL programs, from what the driver offers: fragment and
// vertex shaders and at least four texture units. Mesa's extension override
// takes one token away from the driver for one run of the game; the game's
// log says which pipeline it chose.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/game_frames.h"
#include "support/test_support.h"

namespace {

const int frame_width = 320, frame_height = 240;

// Runs the game with MESA_EXTENSION_OVERRIDE set to `hidden` (unset when
// empty) until its log tells the pipeline it chose (or 30 s pass), and
// returns the log.
std::string startup_log(const std::string &hidden)
{
    std::string home = test_temp_dir(), log_path = home + "/Korvane/lastlog.txt";
    if (!test_write_file(home + "/Korvane/config", "video_mode=Windowed\nxres=" + std::to_string(frame_width) +
                                                       "\nyres=" + std::to_string(frame_height) + "\n"))
        return "";
    if (hidden.empty())
        unsetenv("MESA_EXTENSION_OVERRIDE");
    else
        setenv("MESA_EXTENSION_OVERRIDE", hidden.c_str(), 1);
    test_game_frames game(frame_width, frame_height);
    int started = game.launch(home, {"--nosound", "--warp", "--record-video"});
    unsetenv("MESA_EXTENSION_OVERRIDE");
    if (!started)
        return "";
    std::string log;
    for (int tries = 0; tries < 300; tries++) {
        log = test_read_file(log_path);
        if (log.find("Using GLSL shaders") != std::string::npos ||
            log.find("Using the fixed-function pipeline") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return log;
}

// 1 when the "GL_EXTENSIONS:" line of the log holds the exact token.
int has_extension(const std::string &log, const std::string &token)
{
    size_t at = log.find("GL_EXTENSIONS:");
    if (at == std::string::npos)
        return 0;
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at) + " ";
    return line.find(" " + token + " ") != std::string::npos;
}

} // namespace

TEST(ShaderStartup, TheGameDrawsWithShadersOnlyWhenTheDriverHasBothShaderKinds)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data";
    std::string full = startup_log("");
    ASSERT_NE(full.find("GL_RENDERER:"), std::string::npos) << "the game did not start:\n" << full;
    if (!has_extension(full, "GL_ARB_vertex_shader") || !has_extension(full, "GL_ARB_fragment_shader"))
        GTEST_SKIP() << "the driver has no GLSL";
    EXPECT_NE(full.find("Using GLSL shaders"), std::string::npos) << full;
    if (full.find("llvmpipe") == std::string::npos)
        GTEST_SKIP() << "the extension override is Mesa's";

    const char *const hidden[] = {"-GL_ARB_vertex_shader", "-GL_ARB_fragment_shader"};
    for (const char *token : hidden) {
        SCOPED_TRACE(token);
        std::string log = startup_log(token);
        ASSERT_NE(log.find("GL_RENDERER:"), std::string::npos) << "the game did not start:\n" << log;
        EXPECT_FALSE(has_extension(log, token + 1)) << "the override did not hide it";
        EXPECT_NE(log.find("Using the fixed-function pipeline"), std::string::npos) << log;
        EXPECT_EQ(log.find("Using GLSL shaders"), std::string::npos) << log;
        EXPECT_EQ(log.find("shader status"), std::string::npos) << "a shader build was tried:\n" << log;
    }
}
