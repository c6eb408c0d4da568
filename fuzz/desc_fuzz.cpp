// desc_fuzz.cpp: the track "desc" file, whose first line is the long name
// the track list shows.
//
// The input is the "desc" of the one track of a private data folder; the
// track list is built from the data files again for every input. The long
// name must be one line (no CR, LF or zero byte inside) of at most 1023
// characters, and a desc that gives none still lists the track.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "assets/path.h"
#include "shell/app.h"

namespace {

struct desc_fuzz_folder {
    std::string path;
    ~desc_fuzz_folder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

const std::string &desc_fuzz_track()
{
    static desc_fuzz_folder folder;
    static std::string track;
    if (folder.path.empty()) {
        char name[] = "/tmp/kvfuzz-desc-XXXXXX";
        if (!mkdtemp(name))
            abort();
        folder.path = name;
        setenv("XDG_DATA_HOME", (folder.path + "/xdg").c_str(), 1);
        setenv("KV_HOME", (folder.path + "/game").c_str(), 1);
        track = folder.path + "/game/tracks/fuzz/";
        std::filesystem::create_directories(track);
        FILE *f = fopen((track + "terrain.hf").c_str(), "wb");
        if (!f)
            abort();
        fputs("6 2 0 10\n", f);
        fclose(f);
    }
    return track;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string desc = desc_fuzz_track() + "desc";
    FILE *f = fopen(desc.c_str(), "wb");
    if (!f)
        abort();
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    path_reset();
    if (app_build_track_list() != 1)
        abort();
    const char *long_name = app_track_long_name_at(0);
    if (!long_name || strlen(long_name) > 1023 || strpbrk(long_name, "\r\n"))
        abort();
    if (strcmp(app_track_dir(0), "tracks/fuzz") != 0)
        abort();
    return 0;
}
