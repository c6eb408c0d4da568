// multiplayer.h: the Multiplayer page: Connect (Disconnect while online),
// Request Restart, the Server field with its 16-entry history, and the
// riders of the server's race.
#pragma once

enum { MULTIPLAYER_ITEMS = 4 };

extern int menu_server_hist_pos; // browsing the server history, -1 = none

// Every key of the page (the menu routes them here).
void multiplayer_key(int code);
// Draws the page (after the backdrop).
void multiplayer_draw();
// The items' hit rectangles in item order, null-terminated (for hover).
struct widget_rect;
const widget_rect *const *multiplayer_rects();

// A connection that ended while no track is loaded (nothing to ride or
// watch): the Multiplayer page opens, unless a menu is open already, with
// the newest message line (the client's reason) under the Server field and
// the server that was tried in it, so the player can try again or go back.
// target: the server text that was tried (null or "" leaves the field).
void multiplayer_connection_ended(const char *target);
extern char multiplayer_status[128]; // "" none; cleared by Connect

// The item actions, for the keys and the tests.
void multiplayer_connect_pressed();
void multiplayer_restart_pressed();
// Page Up (-1: one entry older) and Page Down (+1: one entry newer).
void multiplayer_history_step(int older);
