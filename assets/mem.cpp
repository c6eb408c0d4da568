// mem.cpp: allocation that ends the program when memory runs out.
#include "assets/mem.h"

#include <cstdlib>
#include <cstring>

#include "platform/log.h"

// Wraps the C allocators so that callers need no null check: a failed request goes to mem_fatal,
// which does not return.
void mem_fatal()
{
    vren_fatal("Out of virtual memory");
}

void *mem_xmalloc(size_t size)
{
    // A zero size becomes one byte, because malloc(0) may return null.
    void *p = malloc(size ? size : 1);
    if (!p)
        mem_fatal();
    return p;
}

void *mem_xcalloc(size_t count, size_t size)
{
    void *p = calloc(count ? count : 1, size ? size : 1);
    if (!p)
        mem_fatal();
    return p;
}

char *mem_xstrdup(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = (char *)mem_xmalloc(n);
    memcpy(copy, text, n);
    return copy;
}
