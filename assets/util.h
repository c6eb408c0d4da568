// util.h: heap sort, the allocation that ends the program when memory runs
// out, interned names, the ring of user-visible message lines and the asset
// choice lists.
#pragma once

#include <cstddef>

#include "platform/log.h"

typedef int (*sort_compare)(const void *a, const void *b);

// In-place heap sort; compare returns > 0 when a sorts after b. Not stable.
void sort_heap(void *base, int count, int size, sort_compare compare);

// Never returns null: when memory runs out, audio and the window are closed,
// "Out of virtual memory" is shown and the program exits with status 1.
void *mem_xmalloc(size_t size);
void *mem_xcalloc(size_t count, size_t size);
char *mem_xstrdup(const char *text);
[[noreturn]] void mem_fatal();

// Initialises an empty growable array of elements of the given size.
void array_init(growable_array *array, int element_size);
void array_free(growable_array *array);

// The shared copy of a text; equal texts give the same pointer.
const char *str_intern(const char *text);

enum { MSG_RING_LINES = 1000, MSG_RING_WIDTH = 128 };
extern char msg_ring[MSG_RING_LINES][MSG_RING_WIDTH];
extern int msg_ring_next;      // the line the next message overwrites
extern int msg_ring_shown;     // newest lines the HUD shows, 0..5
extern double msg_ring_expiry; // app_clock time when the oldest shown line goes

// One user-visible line: logged, and stored in the ring (cut to 127 bytes).
void msg_print(const char *text);
void msg_ring_clear();

// Refills the two lists of char* (asset data names "@..." and display names)
// from the data-file list: entry 0 is the default (null, "default").
void file_list_png_by_prefix(growable_array *asset_names, growable_array *display_names,
                             const char *prefix);
