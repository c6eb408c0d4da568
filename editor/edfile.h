// edfile.h: the editor's files: "edinfo" (the gradients), the save of the
// whole edited track, and the scene export "track.pov".
//
// "edinfo" is a text file of statements, one a line:
//   add_gradient x0 z0 x1 z1    begins a gradient from (x0, z0) to (x1, z1)
//   add_point type distance height
//                               appends a profile point to the gradient
//                               begun last; type 1 makes the segment from
//                               it to the next a curve, anything else a line
// Numbers are written with six decimals; other lines, and lines with a
// number that is not finite, are ignored.
//
// All files live in the current track's folder as data names, so a save
// lands in the home folder, where it shadows the shipped track.
#pragma once

struct file_stream;

// Reads the track's "edinfo" into the gradients (missing: silent), or a
// stream of it.
void editor_edinfo_read();
void editor_edinfo_read_stream(file_stream *f);
// Writes the gradients as "edinfo" statements; 0 when a write failed.
int editor_edinfo_write_stream(file_stream *f);
// Writes "edinfo" on its own; 0 after "Can't open 'edinfo'\n".
int editor_edinfo_write();

// Saves the track: billboards, timing gates, the terrain files, statues and
// edinfo are all written to new files first and moved over the old ones
// only when every writer succeeded; then the status is "Saved!". Otherwise
// the status names the file that failed and the saved track stays as it
// was. 1 on success.
int editor_save();

// Writes "track.pov"; nothing (and no message) when it cannot be opened.
void editor_pov_export();
// A POV-Ray identifier made from a data or file name.
void editor_pov_identifier(file_stream *f, const char *name);
