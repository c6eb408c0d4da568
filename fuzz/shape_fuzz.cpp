// shape_fuzz.cpp: the ".shp" reader on arbitrary input, then the shape's
// spheres against one another and against a small terrain.
//
// The input is written to a file of its own, read with shape_read (nothing
// is cached, so every input starts clean) and collided in test-only mode
// (no ODE world is needed for that).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/file.h"
#include "world/shape.h"
#include "world/terrain.h"

struct shape_fuzz_file {
    std::string path;
    ~shape_fuzz_file()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
};

static const std::string &shape_fuzz_path()
{
    static shape_fuzz_file file;
    if (file.path.empty()) {
        char name[] = "/tmp/kvfuzz-shape-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        file.path = name;
    }
    return file.path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = shape_fuzz_path();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    file_stream *stream = file_open(path.c_str(), "rb");
    if (!stream)
        return 0;
    shape *s = shape_read(stream, path.c_str());
    file_close(stream);
    if (!s)
        return 0;

    // Every sphere against every other, and against a small sloped terrain.
    static terrain *ground = new terrain();
    static std::vector<float> heights(9 * 9);
    for (int i = 0; i < 81; i++)
        heights[i] = (float)(i % 5) * 0.5f;
    ground->heights = heights.data();
    ground->side = 9;
    ground->spacing = 2;
    for (int i = 0; i < s->count && i < 64; i++) {
        for (int j = 0; j < s->count && j < 64; j++) {
            wheel_contact out;
            sphere_sphere_contact(&s->spheres[i], nullptr, &s->spheres[j], nullptr, SHAPE_TEST_ONLY,
                                  &out);
        }
        float p[3], n[3], depth;
        sphere_terrain_test(ground, s->spheres[i].centre, s->spheres[i].radius, p, n, &depth);
    }
    free(s);
    return 0;
}
