// attach.h: plugging the editor into the track load and the main loop.
#pragma once

// Sets the hooks of the track load (world/track.h) and the main loop
// (shell/app.h); the editor then opens with every track loaded while the
// command line has --editor. Once, before app_main.
void editor_attach();
