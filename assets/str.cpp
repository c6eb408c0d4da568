// str.cpp: interned names.
//
// The shared copies are kept in an open-addressing hash table (FNV-1a,
// linear probing, a power-of-two number of slots at most half full), so a
// look-up costs the same with ten names as with a hundred thousand. Every
// copy lives until the program ends.
#include "assets/str.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assets/mem.h"

static const size_t str_intern_first_slots = 64;

static char **str_intern_slots; // null or a shared copy
static size_t str_intern_capacity; // a power of two, 0 before the first use
static size_t str_intern_count;

static uint64_t str_intern_hash(const char *text)
{
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        h ^= *p;
        h *= 1099511628211ull;
    }
    return h;
}

// The slot that holds text, or the empty slot where it belongs.
static size_t str_intern_find(char **slots, size_t capacity, const char *text, uint64_t hash)
{
    size_t mask = capacity - 1;
    size_t i = (size_t)hash & mask;
    while (slots[i] && strcmp(slots[i], text) != 0)
        i = (i + 1) & mask;
    return i;
}

// Doubles the table (or makes the first one). 0 when memory runs out: the
// old table then stays as it was.
static int str_intern_grow()
{
    size_t capacity = str_intern_capacity ? str_intern_capacity * 2 : str_intern_first_slots;
    char **slots = (char **)calloc(capacity, sizeof(char *));
    if (!slots)
        return 0;
    for (size_t i = 0; i < str_intern_capacity; i++) {
        char *name = str_intern_slots[i];
        if (name)
            slots[str_intern_find(slots, capacity, name, str_intern_hash(name))] = name;
    }
    free(str_intern_slots);
    str_intern_slots = slots;
    str_intern_capacity = capacity;
    return 1;
}

const char *str_intern(const char *text)
{
    uint64_t hash = str_intern_hash(text);
    if (str_intern_capacity) {
        size_t i = str_intern_find(str_intern_slots, str_intern_capacity, text, hash);
        if (str_intern_slots[i])
            return str_intern_slots[i];
    }
    char *copy = mem_xstrdup(text);
    // When the table cannot grow the copy is still returned, just not shared.
    if (2 * (str_intern_count + 1) > str_intern_capacity && !str_intern_grow())
        return copy;
    str_intern_slots[str_intern_find(str_intern_slots, str_intern_capacity, copy, hash)] = copy;
    str_intern_count++;
    return copy;
}
