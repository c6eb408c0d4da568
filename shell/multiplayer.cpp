// multiplayer.cpp: the Multiplayer page.
//
// Items: 0 "Back to Main Menu", 1 "Connect" ("Disconnect" while online),
// 2 "Request Restart", 3 the "Server" text field. Connecting puts the text
// at the head of the 16-entry server history (no duplicate of the newest
// entry) and hands a copy to the network client; Page Up and Page Down in
// the field walk the history. While racing online the page lists the riders
// of the server's race below the field. After a connection that ended with
// no track loaded the page opens by itself and says why under the field.
#include "shell/multiplayer.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "assets/msg.h"
#include "platform/maths.h"
#include "race/net.h"
#include "race/race.h"
#include "shell/config.h"
#include "shell/font.h"
#include "shell/menu.h"
#include "shell/widget.h"

// Index of the history entry last put in the field, 0 being the newest; -1 while the history is
// not being walked.
int menu_server_hist_pos = -1;
// Shown in a box under the field while not empty; filled when a connection ends and emptied when a
// new connect is requested.
char multiplayer_status[128];

static widget_button multiplayer_back = {"Back to Main Menu", {-1, -1, -1, -1}};
static widget_button multiplayer_connect = {"Connect", {-1, -1, -1, -1}};
static widget_button multiplayer_restart = {"Request Restart", {-1, -1, -1, -1}};

void multiplayer_connect_pressed()
{
    if (net_online()) {
        net_disconnect_request();
        return;
    }
    const char *text = config_server_name.buffer;
    // Only the newest entry is compared, so a server used earlier can appear again further down
    // the history. Empty text is not stored.
    if (text[0] && strcmp(text, config_server_name_hist[0]) != 0) {
        // Moves entries 0 to 14 down to 1 to 15, dropping the oldest. This must come before entry
        // 0 is overwritten, and the ranges overlap, hence memmove.
        memmove(config_server_name_hist[1], config_server_name_hist[0],
                sizeof config_server_name_hist[0] * (CONFIG_SERVER_HISTORY - 1));
        snprintf(config_server_name_hist[0], sizeof config_server_name_hist[0], "%s", text);
        // The shift gave every index a different entry, so the walk starts over.
        menu_server_hist_pos = -1;
    }
    multiplayer_status[0] = 0;
    net_set_connect_target(text);
    menu_page = MENU_NONE;
}

void multiplayer_connection_ended(const char *target)
{
    // Adding MSG_RING_LINES - 1 steps back one slot without going negative: with msg_ring_next at
    // 0 it picks the last slot. The reason shown is therefore whatever message was posted last
    // before this call.
    const char *newest = msg_ring[(msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
    snprintf(multiplayer_status, sizeof multiplayer_status, "%s", newest);
    // A target longer than the field holds is left out rather than cut short, since a truncated
    // address would name another server.
    if (target && target[0] && strlen(target) <= (size_t)config_server_name.max_length)
        widget_text_set(&config_server_name, target);
    // A menu already open is not replaced; the status stays stored for when this page is drawn.
    if (menu_page == MENU_NONE)
        menu_open(MENU_MULTIPLAYER);
}

void multiplayer_restart_pressed()
{
    if (net_online() && net_state == NET_RACING)
        net_send_restart_request();
    menu_page = MENU_NONE;
}

static void multiplayer_take_entry(int pos)
{
    widget_text_set(&config_server_name, config_server_name_hist[pos]);
}

// A negative step goes to an older entry (higher index), any other step towards the newest.
void multiplayer_history_step(int older)
{
    widget_text_field *field = &config_server_name;
    if (older < 0) {
        int pos = menu_server_hist_pos;
        if (pos >= CONFIG_SERVER_HISTORY - 1)
            return;
        pos++;
        // The newest entry is skipped when it is what the field shows.
        if (pos == 0 && strcmp(config_server_name_hist[0], field->buffer) == 0)
            pos++;
        // An empty entry marks the end of the history. Returning before the position is stored
        // leaves the walk where it was: from -1, with the field showing entry 0 and entry 1 empty,
        // it stays at -1.
        if (pos >= CONFIG_SERVER_HISTORY || !config_server_name_hist[pos][0])
            return;
        menu_server_hist_pos = pos;
        multiplayer_take_entry(pos);
    } else {
        if (menu_server_hist_pos < 0)
            return;
        // Stepping from 0 to -1 ends the walk but leaves the newest entry in the field; text typed
        // before the walk is not brought back.
        menu_server_hist_pos--;
        if (menu_server_hist_pos >= 0)
            multiplayer_take_entry(menu_server_hist_pos);
    }
    // The entry taken may be shorter than the text it replaced: a caret at 12 over 9 characters
    // moves to 9.
    int n = (int)strlen(field->buffer);
    if (field->caret > n)
        field->caret = n;
}

// Null for the text field (item 3) and anything outside the page, so callers with an arbitrary
// item must check.
static widget_button *multiplayer_button(int item)
{
    switch (item) {
    case 0: return &multiplayer_back;
    case 1: return &multiplayer_connect;
    case 2: return &multiplayer_restart;
    default: return nullptr;
    }
}

// Indexed by item number and ended by a null. The array is static and shared by all calls, so
// callers must not free it.
const widget_rect *const *multiplayer_rects()
{
    static const widget_rect *rects[MULTIPLAYER_ITEMS + 1];
    for (int i = 0; i < 3; i++)
        rects[i] = &multiplayer_button(i)->rect;
    rects[3] = &config_server_name.rect;
    rects[MULTIPLAYER_ITEMS] = nullptr;
    return rects;
}

static void multiplayer_activate(int item)
{
    switch (item) {
    case 0: menu_open(MENU_MAIN); break;
    case 1: multiplayer_connect_pressed(); break;
    case 2: multiplayer_restart_pressed(); break;
    default: break;
    }
}

void multiplayer_key(int code)
{
    // Handled before the text field, so the arrows can move the focus out of it. The focus stops
    // at the first and last item instead of wrapping.
    if (code == app_key_down || code == app_key_up) {
        int step = code == app_key_down ? 1 : -1;
        int next = menu_item + step;
        if (next >= 0 && next < MULTIPLAYER_ITEMS)
            menu_item = next;
        return;
    }
    // A click picks the item under the pointer.
    if (code == app_key_cursor_left) {
        for (int i = 0; i < 3; i++) {
            if (widget_mouse_in_rect(&multiplayer_button(i)->rect)) {
                menu_item = i;
                multiplayer_activate(i);
                return;
            }
        }
        // No return here: the click goes on to the text field below.
        if (widget_mouse_in_rect(&config_server_name.rect))
            menu_item = 3;
    }
    // With the field focused, every remaining key is its input, so none can activate a button.
    if (menu_item == 3) {
        if (code == app_key_page_up)
            multiplayer_history_step(-1);
        else if (code == app_key_page_down)
            multiplayer_history_step(1);
        else
            widget_text_input(&config_server_name, code);
        return;
    }
    widget_button *b = multiplayer_button(menu_item);
    // A click that gets here missed every button, so it must not activate the one that merely has
    // the focus.
    if (b && code != app_key_cursor_left && widget_button_activated(b, code))
        multiplayer_activate(menu_item);
}

// The riders of the server's race: slot, ping, number, bike, name.
static void multiplayer_draw_riders(const widget_cursor *base, const widget_scale *scale, float y)
{
    static const float columns[5] = {0, 3, 7, 10, 20};
    static const char *const headers[5] = {"Slot", "Ping", "No.", "Bike", "Name"};
    float x0 = 4;
    auto cell = [&](float x, float row_y, const char *text) {
        // Each cell starts from a fresh copy of the base cursor and a saved matrix, so offsets do
        // not add up from cell to cell.
        widget_cursor c = *base;
        glPushMatrix();
        widget_cursor_move(&c, scale, x0 + x, row_y);
        text_draw(1, 1, 1, 1, text);
        glPopMatrix();
    };
    for (int i = 0; i < 5; i++)
        cell(columns[i], y, headers[i]);
    int row = 0;
    for (int s = 0; s < NET_SLOTS; s++) {
        // Only occupied slots take a row; riders in slots 0 and 5 fill rows 0 and 1, so striping
        // follows the row, not the slot.
        if (net_lineup[s] != LINEUP_REMOTE && net_lineup[s] != LINEUP_HUMAN)
            continue;
        float ry = y - 1.0f - (float)row;
        if (row & 1) {
            widget_cursor c = *base;
            glPushMatrix();
            widget_cursor_move(&c, scale, x0 - 0.25f, ry + 1.0f);
            widget_draw_rect(1, 1, 1, 0.1f, 0, 0, 30, -1);
            glPopMatrix();
        }
        char text[64];
        snprintf(text, sizeof text, "%d", s);
        cell(columns[0], ry, text);
        // The ping is kept in ticks; seconds per tick times 1000 turns it into whole milliseconds,
        // the fraction dropped.
        snprintf(text, sizeof text, "%d", (int)(net_rider_ping[s] * maths_tick_seconds * 1000));
        cell(columns[1], ry, text);
        cell(columns[2], ry, net_rider_number[s]);
        cell(columns[3], ry, net_rider_bike[s] ? net_rider_bike[s] : "");
        cell(columns[4], ry, net_rider_name[s] ? net_rider_name[s] : "");
        row++;
    }
}

void multiplayer_draw()
{
    const int rows = 30;
    widget_cursor base;
    widget_scale scale;
    widget_begin_4x3(rows, 0, 0, &base, &scale);
    glPushMatrix();
    glTranslatef(0, -2, 0);
    text_draw_centred_shadowed(1, 1, 1, 1, 0, rows * 4.0f / 3.0f, "Multiplayer");
    glPopMatrix();
    // Set on every draw, since the connection can start or end between frames.
    multiplayer_connect.label = net_online() ? "Disconnect" : "Connect";
    // The page is 40 units wide (30 rows at 4:3), so this centres a button. The field starts 5
    // further left and is 10 wider, which keeps it centred too.
    const float x = (40.0f - widget_width) / 2.0f;
    float y = -5.0f;
    for (int i = 0; i < 3; i++) {
        widget_cursor c = base;
        glPushMatrix();
        widget_cursor_move(&c, &scale, x, y);
        widget_draw_button(multiplayer_button(i), menu_item == i, &c, &scale, widget_width, 0.5f);
        glPopMatrix();
        // The buttons stand at -5, -6.375 and -7.75, which leaves y at -9.125 for the field; the
        // status box and the rider list are placed from there.
        y -= 1.375f;
    }
    {
        widget_cursor c = base;
        glPushMatrix();
        widget_cursor_move(&c, &scale, x - 5, y);
        widget_draw_text_field(&config_server_name, menu_item == 3, &c, &scale, widget_width + 10, 0, 0.25f);
        glPopMatrix();
    }
    // The old reason is hidden while a connect target is pending.
    if (multiplayer_status[0] && !net_connect_target) {
        widget_cursor c = base;
        glPushMatrix();
        widget_cursor_move(&c, &scale, x - 5, y - 1.5f);
        static const widget_color box = {0.6f, 0.0f, 0.0f, 0.9f};
        widget_draw_label_box(multiplayer_status, &widget_info_text_color, &box, widget_width + 10, 0.0f);
        glPopMatrix();
    }
    if (net_online() && net_state == NET_RACING)
        multiplayer_draw_riders(&base, &scale, y - 2.0f);
    widget_end();
}
