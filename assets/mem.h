// mem.h: allocation that ends the program when memory runs out.
#pragma once

#include <cstddef>

// Never returns null: when memory runs out the fatal exit shows "Out of
// virtual memory" (the shell's hook closes audio and the window first) and
// the program exits with status 1.
void *mem_xmalloc(size_t size);
void *mem_xcalloc(size_t count, size_t size);
char *mem_xstrdup(const char *text);
[[noreturn]] void mem_fatal();
