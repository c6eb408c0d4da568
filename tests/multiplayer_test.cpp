// multiplayer_test.cpp: the Multiplayer page's server history and its
// Connect and Disconnect.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "assets/msg.h"
#include "race/net.h"
#include "shell/config.h"
#include "shell/menu.h"
#include "shell/multiplayer.h"
#include "shell/widget.h"

namespace {

// Each test starts from an empty history, an empty server field, history position -1 and a reset
// network client, because these are globals that outlive a test. The tests then act on the page as
// a player would, by filling the field, pressing Connect or stepping through the history, and read
// the results back from the same globals.
struct multiplayer_fixture : ::testing::Test {
    void SetUp() override
    {
        memset(config_server_name_hist, 0, sizeof config_server_name_hist);
        widget_text_set(&config_server_name, "");
        menu_server_hist_pos = -1;
        net_reset();
    }
    void TearDown() override { net_reset(); }
    static void connect(const char *text)
    {
        widget_text_set(&config_server_name, text);
        menu_page = MENU_MULTIPLAYER;
        multiplayer_connect_pressed();
        net_reset(); // offline again for the next press
    }
};

TEST_F(multiplayer_fixture, ConnectPutsTheServerFirstOnceAndClosesTheMenu)
{
    widget_text_set(&config_server_name, "10.0.0.1:19800");
    menu_page = MENU_MULTIPLAYER;
    multiplayer_connect_pressed();
    EXPECT_EQ(menu_page, MENU_NONE);
    ASSERT_NE(net_connect_target, nullptr);
    EXPECT_STREQ(net_connect_target, "10.0.0.1:19800");
    net_reset();
    // Entry 0 already holds this text from the press above, so a second press must not add it
    // again and entry 1 stays empty.
    connect("10.0.0.1:19800");
    EXPECT_STREQ(config_server_name_hist[0], "10.0.0.1:19800");
    EXPECT_STREQ(config_server_name_hist[1], "") << "the same server twice is one entry";
}

TEST_F(multiplayer_fixture, SeventeenthServerPushesTheOldestOut)
{
    // The presses run from host0 to host16 and the newest goes first, so entry i ends up holding
    // host(16 - i): host16 at 0, host1 at 15, and host0 gone.
    for (int i = 0; i < 17; i++)
        connect(("host" + std::to_string(i)).c_str());
    EXPECT_STREQ(config_server_name_hist[0], "host16");
    EXPECT_STREQ(config_server_name_hist[15], "host1");
}

TEST_F(multiplayer_fixture, PageUpAndDownWalkTheHistory)
{
    connect("a");
    connect("b");
    connect("c"); // history c, b, a; the field shows c
    multiplayer_history_step(-1);
    EXPECT_STREQ(config_server_name.buffer, "b") << "entry 0 is skipped when the field shows it";
    multiplayer_history_step(-1);
    EXPECT_STREQ(config_server_name.buffer, "a");
    multiplayer_history_step(-1);
    EXPECT_STREQ(config_server_name.buffer, "a") << "an empty entry stops the walk";
    EXPECT_EQ(menu_server_hist_pos, 2);
    multiplayer_history_step(1);
    EXPECT_STREQ(config_server_name.buffer, "b");
    // From position 1 the first step reaches entry 0 and the second goes past the newest entry,
    // back to -1, where no entry is selected.
    multiplayer_history_step(1);
    multiplayer_history_step(1);
    EXPECT_EQ(menu_server_hist_pos, -1);
    // The walk replaces the field's text, so the caret must still lie within whatever text is
    // there now.
    EXPECT_LE(config_server_name.caret, (int)strlen(config_server_name.buffer));
}

TEST_F(multiplayer_fixture, EmptyServerTextIsNotRemembered)
{
    connect("");
    EXPECT_STREQ(config_server_name_hist[0], "");
}


// The client gave up with nothing loaded: the page opens on its reason and
// the server tried; a page the player has open stays, and Connect clears
// the reason.
TEST_F(multiplayer_fixture, AnEndedConnectionOpensThePageWithItsReason)
{
    widget_text_set(&config_server_name, "elsewhere");
    // The reason is not passed as an argument: the status checked below is the message printed
    // last before the call.
    msg_print("Server not responding - disconnected");
    menu_page = MENU_NONE;
    multiplayer_connection_ended("10.0.0.9:19800");
    EXPECT_EQ(menu_page, MENU_MULTIPLAYER);
    EXPECT_EQ(menu_item, 0);
    EXPECT_STREQ(multiplayer_status, "Server not responding - disconnected");
    EXPECT_STREQ(config_server_name.buffer, "10.0.0.9:19800");

    // With another page open, the call still updates the status but must leave that page in place.
    menu_page = MENU_BIKE_SETUP;
    msg_print("Can't resolve address");
    multiplayer_connection_ended(std::string(200, 'h').c_str()); // longer than the field: the field stays
    EXPECT_EQ(menu_page, MENU_BIKE_SETUP);
    EXPECT_STREQ(multiplayer_status, "Can't resolve address");
    EXPECT_STREQ(config_server_name.buffer, "10.0.0.9:19800");

    multiplayer_connect_pressed();
    EXPECT_STREQ(multiplayer_status, "");
}

} // namespace
