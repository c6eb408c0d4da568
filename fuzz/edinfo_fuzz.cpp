// edinfo_fuzz.cpp: the editor's "edinfo" file of gradients.
//
// The input is read as the file of an editor opened on a small ground of
// its own; every gradient must then have as many segment types as points,
// each type 0 or 1, and only finite numbers. Written out and read again,
// the gradients keep their number and their points.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/file.h"
#include "editor/edfile.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "world/terrain.h"

namespace {

terrain *edinfo_fuzz_ground()
{
    static terrain ground;
    static std::vector<float> heights(17 * 17, 5.0f);
    static std::vector<unsigned char> shading(17 * 17 * 3, 64), tiles(64, 0);
    ground.level = 3, ground.side = 17, ground.spacing = 1, ground.extent = 16;
    ground.heights = heights.data();
    ground.shading = shading.data();
    ground.tilemap = tiles.data();
    return &ground;
}

void edinfo_fuzz_check(std::vector<int> *points)
{
    for (int i = 0; i < editor.gradients.count; i++) {
        const editor_gradient *g = editor_gradient_at(i);
        if (g->points.count != g->types.count)
            abort();
        if (!std::isfinite(g->start_x) || !std::isfinite(g->start_z) || !std::isfinite(g->end_x) ||
            !std::isfinite(g->end_z))
            abort();
        for (int k = 0; k < g->points.count; k++) {
            const editor_profile_point *p = editor_gradient_point(g, k);
            if (*editor_gradient_type(g, k) > 1 || !std::isfinite(p->distance) || !std::isfinite(p->height))
                abort();
        }
        if (points)
            points->push_back(g->points.count);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    editor_open(nullptr, edinfo_fuzz_ground());
    file_stream *f = file_open_memory(data, size, 0);
    if (!f)
        abort();
    editor_edinfo_read_stream(f);
    file_close(f);
    std::vector<int> first;
    edinfo_fuzz_check(&first);

    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/kvfuzz-edinfo-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            abort();
        path = name;
        atexit([] { remove(path.c_str()); });
    }
    file_stream *out = file_open(path.c_str(), "wb");
    if (!out || !editor_edinfo_write_stream(out))
        abort();
    file_close(out);
    editor_close();

    editor_open(nullptr, edinfo_fuzz_ground());
    file_stream *in = file_open(path.c_str(), "rb");
    if (!in)
        abort();
    editor_edinfo_read_stream(in);
    file_close(in);
    std::vector<int> second;
    edinfo_fuzz_check(&second);
    if (second != first)
        abort();
    editor_close();
    return 0;
}
