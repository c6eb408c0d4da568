// message_box_test.cpp: message boxes where no display can show one.
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(MessageBox, HeadlessRunWritesToStandardError)
{
    // The last argument makes setenv replace a value the environment already holds.
    setenv("KV_HEADLESS", "1", 1);
    ::testing::internal::CaptureStderr();
    // One text brings its own line feed and the other has none, yet the expected output ends each
    // message with exactly one.
    vren_message_box("Error", "Can't find %s\n", "game data");
    vren_message_box("Note", "no line feed");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error: Can't find game data\nNote: no line feed\n");

    // Formatted text is cut at 1023 characters.
    std::string big(2000, 'b');
    ::testing::internal::CaptureStderr();
    // The limit counts the text alone: "T: " and the line feed come on top of the 1023.
    vren_message_box("T", "%s", big.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "T: " + big.substr(0, 1023) + "\n");
}

TEST(MessageBox, NoDisplayWritesToStandardError)
{
    // The test above sets this in the same process, so it must go before the missing display can
    // decide.
    unsetenv("KV_HEADLESS");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ::testing::internal::CaptureStderr();
    vren_message_box("Error", "Out of virtual memory");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Out of virtual memory\n");
}

} // namespace
