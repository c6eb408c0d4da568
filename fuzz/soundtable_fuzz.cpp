// soundtable_fuzz.cpp: the SOUNDTABLE reader on arbitrary input, with the
// sample files it names. The input is a table, then after a line "--" the
// bytes of the one sample file "@fuzz_cell.raw" (written to a temporary
// game folder). A table that loads must have every cell within bounds and
// play finite sound.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "assets/path.h"
#include "render/engine_sound.h"

static std::string fuzz_folder()
{
    static std::string folder;
    if (folder.empty()) {
        char path[] = "/tmp/kvfuzz-XXXXXX";
        if (!mkdtemp(path))
            abort();
        folder = path;
        setenv("KV_HOME", path, 1);
        setenv("XDG_DATA_HOME", path, 1);
        path_reset();
    }
    return folder;
}

static void fuzz_write(const std::string &path, const char *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string folder = fuzz_folder();
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find("\n--\n");
    std::string table = input.substr(0, split);
    std::string samples = split == std::string::npos ? std::string() : input.substr(split + 4);
    fuzz_write(folder + "/fuzz.st", table.data(), table.size());
    fuzz_write(folder + "/fuzz_cell.raw", samples.data(), samples.size());
    engine_sound_free_tables();
    soundtable *t = engine_sound_load_table("@fuzz.st");
    if (t) {
        if (t->rows < 1 || t->columns < 1)
            abort();
        for (int i = 0; i < t->rows * t->columns; i++) {
            const soundtable_cell &c = t->cells[i];
            if (c.segment_count < 1 || c.sample_count < 1 || c.sample_count > ENGINE_SOUND_MAX_SAMPLES)
                abort();
            for (int k = 0; k < c.remap_count; k++)
                if (c.remap[k] < 0 || c.remap[k] >= c.segment_count)
                    abort();
        }
        static engine_sound sound;
        engine_sound_init(&sound, nullptr, nullptr);
        sound.desc.table = t;
        for (int f = 0; f < 3; f++) {
            engine_sound_source source{};
            source.rpm = float(f * 5000);
            source.throttle = 1;
            engine_sound_update_source(&source, &sound, 1);
        }
        for (float x : sound.ring)
            if (!(x >= -16 && x <= 16))
                abort();
    }
    engine_sound_free_tables();
    return 0;
}
