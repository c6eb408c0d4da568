// file.h: file streams (loose files, gzip files, archive members) and the
// program's own formatted input.
#pragma once

#include <cstdarg>
#include <cstddef>

struct file_stream;

// name: a data name beginning with "@", or an operating-system path.
// mode: a runtime mode such as "rb" or "wb", optionally preceded by '~'
// (safe save with a numbered backup).
file_stream *file_open(const char *name, const char *mode);
// The one open for file names that may come from outside the program (read
// from a data file, a demo or a packet): the texture manager, the model and
// shape caches, the engine sound and the tile graphics probe open the files
// they are asked for through it, whoever named them. It opens, for reading,
// only a data name: "@" followed by a name path_data_name_safe accepts
// (path_data_name makes such names from what a file holds). An
// operating-system path, a name with "..", '\\' or ':' and a name without
// the '@' are refused with a log line and give null, so nothing outside the
// data folders is read through it.
file_stream *file_open_data_name(const char *name);
void file_close(file_stream *stream);
void file_close_embedded(file_stream *stream);

int file_getc(file_stream *stream);
int file_peekc(file_stream *stream);
char *file_gets(file_stream *stream, char *buffer, int size);
int file_read(file_stream *stream, void *buffer, int count);
int file_scanf(file_stream *stream, const char *format, ...) __attribute__((format(scanf, 2, 3)));
int file_read_int(file_stream *stream);
void file_skip_comments(file_stream *stream);
// Offsets are 64-bit: a long demo passes 2^31 bytes.
int file_seek(file_stream *stream, long long offset);

int file_putc(file_stream *stream, int byte);
int file_puts(file_stream *stream, const char *text);
int file_write(file_stream *stream, const void *data, int count);
int file_printf(file_stream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int file_flush(file_stream *stream);

// Replacing a file whole: file_open_replace opens "<name>.tmp" beside the
// file for writing (a data name "@..." lies in the home folder; a stale
// temporary is removed first). file_close_replace closes the stream and,
// when ok is set and every write, the flush and the close succeeded, moves
// the temporary over the file; with backup set the old file is first kept as
// a numbered backup, as a '~' open keeps it. Otherwise the temporary is
// removed and the old file stays as it was. Returns 1 when replaced.
file_stream *file_open_replace(const char *name, int backup);
int file_close_replace(file_stream *stream, int ok);

// ---- Additions ----

// Puts one byte back: the next read delivers it first (one byte at most).
void file_ungetc(file_stream *stream, int byte);

// 1 once a compressed stream was found truncated or corrupt (bad data, CRC
// or length). Reading then ends after the bytes decoded before the problem
// was found (a CRC or length mismatch is seen only at the end, after all the
// data was delivered); the problem is also written to the log.
int file_error(file_stream *stream);

// At least as many bytes as the stream can still deliver: exact for loose
// files, archive members and memory streams, an upper bound (from the
// compressed bytes left) for gzip streams. Readers compare a header's size
// with it before allocating for the data.
long long file_bytes_left(file_stream *stream);

// Reads "key=value" lines to the end: each line's key (before the first
// '=') and value (without its line end) go to apply; lines without '=' are
// skipped, and a line longer than 1023 bytes is cut there, its rest dropped.
// Returns the sum of what apply returned.
int file_read_key_values(file_stream *stream, int (*apply)(const char *key, const char *value));

// A read-only stream over a private copy of size bytes, gzip-decoded when
// compressed is set (null when a compressed header is bad). For tests and
// fuzz targets.
file_stream *file_open_memory(const void *data, size_t size, int compressed);

int file_vscanf(file_stream *stream, const char *format, va_list args);

// The integer conversion of %d, %i, %o and %x: base 0 (from the prefix), 8,
// 10 or 16; width 0 means no limit; flags from FILE_SCAN_*. destination may
// be null (no store). Returns 1 converted, 0 no digits, -1 end of input.
enum { FILE_SCAN_SHORT = 1, FILE_SCAN_LONG = 2, FILE_SCAN_LONG_LONG = 4 };
int file_scan_int(file_stream *stream, void *destination, int base, int width, int flags);
