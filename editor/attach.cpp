// attach.cpp: the editor's hooks in the track load and the main loop.
#include "editor/attach.h"

#include "editor/editor.h"
#include "editor/keys.h"
#include "shell/app.h"
#include "world/terrain.h"
#include "world/track.h"

// Fills in the callbacks through which the track load and the main loop reach the editor, with two
// small adapters where the editor's own functions do not fit the hook.
static void attach_track_opened()
{
    if (app_editor_enabled())
        editor_open(app_window, track_terrain);
}

static void attach_draw(int width, int height)
{
    // The size goes in first, since editor_draw takes no arguments.
    editor_window_width = width;
    editor_window_height = height;
    editor_draw();
}

void editor_attach()
{
    track_editor.opened = attach_track_opened;
    track_editor.closing = editor_close;
    app_editor.key_event = editor_key_event;
    app_editor.frame_update = editor_frame_update;
    app_editor.draw = attach_draw;
    app_editor.view_active = editor_view_active;
}
