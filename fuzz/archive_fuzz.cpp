// archive_fuzz.cpp: the ".saf" directory reader on arbitrary bytes.
//
// Every member it accepts must lie inside the file; a malformed directory
// must add nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/path.h"
#include "platform/array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fmemopen needs a writable buffer it does not own; keep a copy.
    void *copy = malloc(size ? size : 1);
    if (!copy)
        return 0;
    if (size)
        memcpy(copy, data, size);
    FILE *f = fmemopen(copy, size, "rb");
    if (!f) {
        free(copy);
        return 0;
    }
    growable_array entries;
    array_init(&entries, sizeof(file_table_entry));
    int members = path_archive_read(f, "fuzz.saf", 2, &entries);
    fclose(f);
    if (members < 0 && entries.count != 0)
        abort();
    const file_table_entry *e = (const file_table_entry *)entries.data;
    for (int i = 0; i < entries.count; i++)
        if (e[i].size < 0 || e[i].offset < 0 || e[i].offset + e[i].size > (int64_t)size)
            abort();
    file_table_entries_free(&entries);
    free(copy);
    return 0;
}
