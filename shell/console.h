// console.h: the console and chat line (menu page 16).
//
// The Chat key opens a one-line input over a darkened view that shows the
// message history. A line starting with '/' or '\' is a command; any other
// line is chat for the other players on the server. Every reply is a user
// message (msg_print): logged, kept in the message ring and shown on the HUD.
#pragma once

#include "shell/widget.h"

enum {
    CONSOLE_LINE_MAX = 119,     // characters of the input line
    CONSOLE_HISTORY = 100,      // entry 0 is the line being edited
    CONSOLE_SCROLL_MAX = 950,   // lines back from the newest message
    CONSOLE_SHOWN_LINES = 50,   // message lines drawn above the input
    CONSOLE_CHAT_BYTES = 466,   // of a chat line sent to the server
    CONSOLE_NAME_MAX = 1023,    // a data name made from a command's argument
};

extern widget_text_field console_field;  // "> ", 119 characters
extern int console_scroll;               // 0..950
extern int console_history_count;        // entries in use, 1..100
extern int console_history_position;     // 0 = the line being edited
extern double console_last_chat_time;    // app_clock of the last chat line

// Key handler of page 16 (Esc never gets here: the tick closes the menu).
void console_input_key(int code);
// Runs one line: 1 when it was taken (it then enters the history), 0 when it
// was refused and stays in the input for correction.
int console_execute_line(const char *line);
// The page: a darkened view, the message lines and the input field.
void console_draw();
// The history entry (0 = the line being edited), for tests.
const char *console_history_entry(int index);
// Back to the start-up state: empty input and history, no scroll, no chat.
void console_reset();

// A name a command writes or reads under one data folder: letters, digits,
// '_', '.' and '-', not empty, not starting with '.', at most max bytes.
int console_plain_name(const char *name, int max);
// Writes the track-info file "@<track dir>.trackinfo" of the loaded track;
// 1 when it was written whole.
int console_save_track_info();
