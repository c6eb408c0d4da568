// model_fuzz: the ".tq" reader on arbitrary text. A bad file must fail or
// drop its bad part cleanly, never read or write out of bounds.
#include <cstdint>

#include "assets/file.h"
#include "assets/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    file_stream *s = file_open_memory(data, size, 0);
    if (!s)
        return 0;
    model_part *model = model_read_stream(s, "fuzz.tq");
    file_close(s);
    if (model) {
        // Walk what was kept: every index must lie inside its part.
        for (model_part *p = model; p; p = p->next)
            for (int i = 0; i < p->triangle_count * 3; i++)
                if (p->triangles[i] < 0 || p->triangles[i] >= p->vertex_count)
                    __builtin_trap();
        model_free_parts(model);
    }
    return 0;
}
