// str.cpp: interned names.
#include "assets/str.h"

#include <cstring>

#include "assets/mem.h"
#include "platform/array.h"

static growable_array str_intern_table;
static int str_intern_ready;

const char *str_intern(const char *text)
{
    if (!str_intern_ready) {
        array_init(&str_intern_table, sizeof(char *));
        str_intern_ready = 1;
    }
    char **names = (char **)str_intern_table.data;
    for (int i = 0; i < str_intern_table.count; i++)
        if (strcmp(names[i], text) == 0)
            return names[i];
    char *copy = mem_xstrdup(text);
    // When the table cannot grow the copy is still returned, just not shared.
    vren_vec_append(&str_intern_table, &copy);
    return copy;
}
