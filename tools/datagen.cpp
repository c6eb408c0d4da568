// datagen.cpp: writes the shipped data archive and its digest source.
//
//   kv_datagen --archive FILE --digest-source FILE [--loose DIR]
//
// The whole data set is generated into memory (one member per data name),
// then packed into a ".saf" archive:
//   one directory line per member: "<size> <name>\n" (size in decimal)
//   "-\n"
//   the member bytes back to back, in directory order.
// The digest source defines path_builtin_digest: the RIPEMD-160 of the first
// 1048576 bytes of the archive, as 40 lower-case hex digits, so the program
// recognises exactly the archive built with it. --loose also writes every
// member as a plain file under DIR (for looking at the set).
// Output files are rewritten only when their bytes change, so an unchanged
// data set does not rebuild what includes the digest.
#include "tools/datagen.h"

#include <cassert>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <zlib.h>

#include "assets/ripemd160.h"

static std::map<std::string, datagen_bytes> datagen_members; // sorted by name

void datagen_add(const std::string &name, const datagen_bytes &bytes)
{
    assert(!name.empty() && name[0] != '@' && name.find('\n') == std::string::npos);
    bool fresh = datagen_members.emplace(name, bytes).second;
    assert(fresh);
    (void)fresh;
}

void datagen_add_text(const std::string &name, const std::string &text)
{
    datagen_add(name, datagen_bytes(text.begin(), text.end()));
}

int datagen_has(const std::string &name)
{
    return datagen_members.count(name) != 0;
}

// gzip (RFC 1952) with a fixed header: no name, time 0, unknown system.
static datagen_bytes datagen_gzip(const datagen_bytes &bytes)
{
    datagen_bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 255};
    z_stream z;
    memset(&z, 0, sizeof z);
    int ok = deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    assert(ok == Z_OK);
    (void)ok;
    std::vector<uint8_t> buffer(deflateBound(&z, bytes.size()) + 64);
    z.next_in = const_cast<uint8_t *>(bytes.data());
    z.avail_in = (uInt)bytes.size();
    z.next_out = buffer.data();
    z.avail_out = (uInt)buffer.size();
    int result = deflate(&z, Z_FINISH);
    assert(result == Z_STREAM_END);
    (void)result;
    out.insert(out.end(), buffer.begin(), buffer.begin() + z.total_out);
    deflateEnd(&z);
    uint32_t crc = (uint32_t)crc32(0, bytes.data(), (uInt)bytes.size());
    uint32_t size = (uint32_t)bytes.size();
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(crc >> (8 * i)));
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(size >> (8 * i)));
    return out;
}

void datagen_add_gzip(const std::string &name, const datagen_bytes &bytes)
{
    datagen_add(name + ".gz", datagen_gzip(bytes));
}

std::string datagen_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < (int)sizeof small) return std::string(small, n > 0 ? n : 0);
    std::string text(n + 1, '\0');
    va_start(args, format);
    vsnprintf(&text[0], text.size(), format, args);
    va_end(args);
    text.resize(n);
    return text;
}

void datagen_rng_seed(datagen_rng *rng, uint64_t seed)
{
    rng->state = seed * 6364136223846793005ull + 1442695040888963407ull;
    datagen_rng_next(rng);
}

uint32_t datagen_rng_next(datagen_rng *rng)
{
    uint64_t old = rng->state;
    rng->state = old * 6364136223846793005ull + 1442695040888963407ull;
    uint32_t xorshifted = (uint32_t)(((old >> 18) ^ old) >> 27);
    uint32_t rot = (uint32_t)(old >> 59);
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}

double datagen_rng_unit(datagen_rng *rng)
{
    return datagen_rng_next(rng) * (1.0 / 4294967296.0);
}

// Writes the file unless it already holds exactly these bytes.
static int datagen_write_file(const std::string &path, const datagen_bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f) {
        datagen_bytes old;
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) old.insert(old.end(), buffer, buffer + n);
        fclose(f);
        if (old == bytes) return 1;
    }
    f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "kv_datagen: can't write '%s'\n", path.c_str());
        return 0;
    }
    size_t written = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
    int closed = fclose(f);
    if (written != bytes.size() || closed != 0) {
        fprintf(stderr, "kv_datagen: error writing '%s'\n", path.c_str());
        return 0;
    }
    return 1;
}

static void datagen_make_parents(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
}

static datagen_bytes datagen_archive()
{
    std::string directory;
    for (auto &m : datagen_members) directory += datagen_format("%zu %s\n", m.second.size(), m.first.c_str());
    directory += "-\n";
    datagen_bytes out(directory.begin(), directory.end());
    for (auto &m : datagen_members) out.insert(out.end(), m.second.begin(), m.second.end());
    return out;
}

static std::string datagen_digest_source(const datagen_bytes &archive)
{
    ripemd160_state state;
    ripemd160_init(&state);
    size_t count = archive.size() < 1048576 ? archive.size() : 1048576;
    ripemd160_update(&state, archive.data(), count);
    ripemd160_final(&state);
    std::string hex;
    for (int i = 0; i < 20; i++) hex += datagen_format("%02x", state.digest[i]);
    return "// Generated by kv_datagen: the digest of the shipped data archive.\n"
           "extern const char path_builtin_digest[41];\n"
           "const char path_builtin_digest[41] = \"" + hex + "\";\n";
}

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "C");
    const char *archive_path = nullptr, *digest_path = nullptr, *loose_dir = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--archive")) archive_path = argv[i + 1];
        else if (!strcmp(argv[i], "--digest-source")) digest_path = argv[i + 1];
        else if (!strcmp(argv[i], "--loose")) loose_dir = argv[i + 1];
        else {
            fprintf(stderr, "kv_datagen: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    if ((argc - 1) % 2 != 0 || (!archive_path && !loose_dir) || (digest_path && !archive_path)) {
        fprintf(stderr, "usage: kv_datagen --archive FILE --digest-source FILE [--loose DIR]\n");
        return 2;
    }

    datagen_track_all();
    datagen_images_all();
    datagen_models_all();
    datagen_sounds_all();
    datagen_series_all();

    if (archive_path) {
        datagen_bytes archive = datagen_archive();
        if (!datagen_write_file(archive_path, archive)) return 1;
        if (digest_path) {
            std::string source = datagen_digest_source(archive);
            if (!datagen_write_file(digest_path, datagen_bytes(source.begin(), source.end()))) return 1;
        }
    }
    if (loose_dir) {
        std::string base = loose_dir;
        if (base.empty() || base.back() != '/') base += '/';
        for (auto &m : datagen_members) {
            std::string path = base + m.first;
            datagen_make_parents(path);
            if (!datagen_write_file(path, m.second)) return 1;
        }
    }
    return 0;
}
