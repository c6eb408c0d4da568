// file.cpp: file streams, the program's only file handle.
//
// Sections: the stream record; gzip decoding; opening; reading; writing;
// replacing a file whole; key-value files.
//
// A stream reads a loose file, a gzip file (decoded as it is read) or a
// member of a ".saf" archive, and writes plain files. Data names beginning
// with "@" are looked up in the search directories and then in the file
// table (path.cpp); other names are operating-system paths. Names that came
// from outside the program open through file_open_data_name, which takes
// data names only. The caller owns each stream from file_open to file_close.
//
// Compressed data is a gzip file (RFC 1952): the bytes 1f 8b, method 8, a
// flag byte, six bytes of time, extra flags and system, then by flag an extra
// field (FEXTRA 4: 16-bit little-endian length and bytes), a zero-ended name
// (FNAME 8), a zero-ended comment (FCOMMENT 16) and a header CRC (FHCRC 2),
// then raw deflate data and an 8-byte trailer: CRC-32 and length modulo 2^32
// of the decoded data, both little-endian. The trailer is checked; a
// truncated or corrupt stream ends the data and is logged (file_error).
//
// Safe save (a mode beginning with '~'): an existing file is first copied to
// the first free "<path>.~N~" (N = 1..9999); if that copy fails the open
// fails and the file is left as it was.
//
// Replacing a file whole (file_open_replace): the new contents go to
// "<path>.tmp" beside the file and are renamed over it only when every byte
// reached the disk, so a kill or a full disk leaves either the old file or
// the new one, never a torn one.
#include "assets/file.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "assets/path.h"
#include "platform/log.h"

// ---- The stream record ----

enum {
    FILE_INPUT_SIZE = 16384,
    FILE_WINDOW_SIZE = 1024,
    FILE_PATH_LIMIT = 1024,   // longer paths get no parent folders or ".gz" retry
    FILE_SAFE_PATH_LIMIT = 1000,
    FILE_JOINED_LIMIT = 511,  // search directory + data name
    FILE_COPY_PIECE = 65536,
};

struct file_stream {
    FILE *file;            // the loose file, or the archive holding the member
    int64_t base_offset;   // where the data starts inside file
    int64_t limit;         // bytes that may be delivered
    int64_t position;      // bytes delivered so far
    int pushback;          // one byte read ahead, or -1
    int compressed;
    int compressed_size;   // compressed bytes available
    int compressed_read;   // compressed bytes taken from the file so far
    int end;               // the compressed data has ended
    int error;             // truncated or corrupt compressed data
    int inflate_ready;
    z_stream zs;
    uint32_t crc;          // CRC-32 of the decoded bytes
    uint32_t decoded;      // decoded bytes modulo 2^32
    unsigned char *window_read;
    char *name;            // for log lines
    void *memory;          // the private copy behind a memory stream
    int replace;           // a file_open_replace temporary: 1, or 2 with a backup
    unsigned char input[FILE_INPUT_SIZE];
    unsigned char window[FILE_WINDOW_SIZE];
};

static file_stream *file_stream_new(FILE *f, const char *name)
{
    file_stream *s = (file_stream *)calloc(1, sizeof(file_stream));
    if (!s)
        return nullptr;
    s->name = strdup(name ? name : "?");
    if (!s->name) {
        free(s);
        return nullptr;
    }
    s->file = f;
    s->limit = INT64_MAX;
    s->pushback = -1;
    return s;
}

static void file_stream_release(file_stream *s)
{
    if (s->inflate_ready)
        inflateEnd(&s->zs);
    s->inflate_ready = 0;
    if (s->file)
        fclose(s->file);
    s->file = nullptr;
}

static void file_stream_free(file_stream *s)
{
    file_stream_release(s);
    free(s->name);
    free(s->memory);
    free(s);
}

// ---- gzip decoding ----

// Refills the input buffer; returns the number of bytes now available.
static int file_gzip_fill(file_stream *s)
{
    int want = s->compressed_size - s->compressed_read;
    if (want > FILE_INPUT_SIZE)
        want = FILE_INPUT_SIZE;
    if (want <= 0)
        return 0;
    size_t got = fread(s->input, 1, (size_t)want, s->file);
    s->compressed_read += (int)got;
    s->zs.next_in = s->input;
    s->zs.avail_in = (uInt)got;
    return (int)got;
}

// One compressed byte outside the deflate data (header, trailer), or -1.
static int file_gzip_byte(file_stream *s)
{
    if (s->zs.avail_in == 0 && file_gzip_fill(s) == 0)
        return -1;
    s->zs.avail_in--;
    return *s->zs.next_in++;
}

static void file_gzip_fail(file_stream *s, const char *what)
{
    if (!s->error)
        vren_log("gzip: %s: %s\n", s->name, what);
    s->error = 1;
    s->end = 1;
}

static int file_gzip_begin(file_stream *s)
{
    s->compressed = 1;
    s->compressed_size = s->limit > INT_MAX ? INT_MAX : (int)s->limit;
    s->limit = INT64_MAX;
    s->compressed_read = 0;
    s->end = 0;
    s->zs.next_in = s->input;
    s->zs.avail_in = 0;

    if (file_gzip_byte(s) != 0x1f || file_gzip_byte(s) != 0x8b || file_gzip_byte(s) != 8) {
        vren_log("gzip: %s: not a gzip file\n", s->name);
        return 0;
    }
    int flags = file_gzip_byte(s);
    if (flags < 0 || flags >= 32) {
        vren_log("gzip: %s: bad header flags\n", s->name);
        return 0;
    }
    for (int i = 0; i < 6; i++)
        if (file_gzip_byte(s) < 0)
            goto cut;
    if (flags & 4) {
        int lo = file_gzip_byte(s), hi = file_gzip_byte(s);
        if (lo < 0 || hi < 0)
            goto cut;
        for (int n = lo | hi << 8; n > 0; n--)
            if (file_gzip_byte(s) < 0)
                goto cut;
    }
    for (int bit = 8; bit <= 16; bit += 8) {
        if (!(flags & bit))
            continue;
        int c;
        do {
            c = file_gzip_byte(s);
            if (c < 0)
                goto cut;
        } while (c != 0);
    }
    if (flags & 2)
        if (file_gzip_byte(s) < 0 || file_gzip_byte(s) < 0)
            goto cut;

    s->zs.zalloc = Z_NULL;
    s->zs.zfree = Z_NULL;
    s->zs.opaque = Z_NULL;
    if (inflateInit2(&s->zs, -15) != Z_OK) {
        vren_log("gzip: %s: cannot start inflate\n", s->name);
        return 0;
    }
    s->inflate_ready = 1;
    s->crc = (uint32_t)crc32(0, Z_NULL, 0);
    s->decoded = 0;
    s->zs.next_out = s->window;
    s->zs.avail_out = FILE_WINDOW_SIZE;
    s->window_read = s->window;
    return 1;
cut:
    vren_log("gzip: %s: header cut off\n", s->name);
    return 0;
}

// After the end of the deflate data: the trailer must match what was decoded.
static void file_gzip_check_trailer(file_stream *s)
{
    uint32_t crc = 0, length = 0;
    for (int i = 0; i < 8; i++) {
        int c = file_gzip_byte(s);
        if (c < 0) {
            file_gzip_fail(s, "the trailer is cut off");
            return;
        }
        if (i < 4)
            crc |= (uint32_t)c << (8 * i);
        else
            length |= (uint32_t)c << (8 * (i - 4));
    }
    if (crc != s->crc)
        file_gzip_fail(s, "CRC mismatch, the data is damaged");
    else if (length != s->decoded)
        file_gzip_fail(s, "length mismatch, the data is damaged");
}

// Delivers up to n decoded bytes; fewer only at the end of the data.
static int file_gzip_read(file_stream *s, unsigned char *out, int n)
{
    if (n > s->limit - s->position)
        n = (int)(s->limit - s->position);
    int delivered = 0;
    while (delivered < n) {
        int ready = (int)(s->zs.next_out - s->window_read);
        if (ready > 0) {
            int take = ready < n - delivered ? ready : n - delivered;
            memcpy(out + delivered, s->window_read, (size_t)take);
            s->window_read += take;
            delivered += take;
            continue;
        }
        if (s->end)
            break;
        // The window is used up: decode into it again from its start.
        s->zs.next_out = s->window;
        s->zs.avail_out = FILE_WINDOW_SIZE;
        s->window_read = s->window;
        if (s->zs.avail_in == 0)
            file_gzip_fill(s);
        uInt in_before = s->zs.avail_in;
        int r = inflate(&s->zs, Z_NO_FLUSH);
        int produced = (int)(s->zs.next_out - s->window);
        s->crc = (uint32_t)crc32(s->crc, s->window, (uInt)produced);
        s->decoded += (uint32_t)produced;
        if (r == Z_STREAM_END) {
            s->end = 1;
            file_gzip_check_trailer(s);
        } else if (r == Z_OK || r == Z_BUF_ERROR) {
            // Every round takes input or gives output; one that does neither
            // has run out of input before the end of the data.
            if (produced == 0 && s->zs.avail_in == in_before)
                file_gzip_fail(s, in_before == 0 ? "the data is cut off" : "inflate makes no progress");
        } else {
            file_gzip_fail(s, s->zs.msg ? s->zs.msg : "corrupt data");
        }
    }
    s->position += delivered;
    return delivered;
}

// ---- Opening ----

static int file_mode_read_only(const char *mode)
{
    return strchr(mode, 'r') && !strchr(mode, '+');
}

static void file_make_parents(const char *path)
{
    std::string p = path;
    for (size_t i = 1; i < p.size(); i++)
        if (p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0777);
}

// Copies an existing path to the first free "<path>.~N~". 1 when done (or
// when there is nothing to back up), 0 when the copy failed; a partial
// backup is removed again.
static int file_safe_backup(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT;
    FILE *in = path_open_regular(path);
    if (!in) {
        vren_log("safe save: cannot read %s\n", path);
        return 0;
    }
    std::string backup;
    int fd = -1;
    for (int n = 1; n <= 9999 && fd < 0; n++) {
        backup = std::string(path) + ".~" + std::to_string(n) + "~";
        fd = open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        vren_log("safe save: no backup name free for %s\n", path);
        fclose(in);
        return 0;
    }
    char *piece = (char *)malloc(FILE_COPY_PIECE);
    int ok = piece != nullptr;
    while (ok) {
        size_t n = fread(piece, 1, FILE_COPY_PIECE, in);
        if (n == 0) {
            ok = !ferror(in);
            break;
        }
        size_t done = 0;
        while (done < n) {
            ssize_t w = write(fd, piece + done, n - done);
            if (w <= 0) {
                if (w < 0 && errno == EINTR)
                    continue;
                ok = 0;
                break;
            }
            done += (size_t)w;
        }
    }
    free(piece);
    fclose(in);
    if (close(fd) != 0)
        ok = 0;
    if (!ok) {
        vren_log("safe save: cannot copy %s to %s\n", path, backup.c_str());
        unlink(backup.c_str());
    }
    return ok;
}

// fopen that reads only regular files: a folder opens but reads nothing, and
// opening a FIFO would wait for a writer that may never come.
static FILE *file_fopen(const char *path, const char *mode)
{
    if (file_mode_read_only(mode))
        return path_open_regular(path);
    return fopen(path, mode);
}

static file_stream *file_open_path(const char *path, const char *mode)
{
    int safe = mode[0] == '~';
    const char *m = safe ? mode + 1 : mode;
    int read_only = file_mode_read_only(m);
    size_t length = strlen(path);

    if (!read_only && length < FILE_PATH_LIMIT)
        file_make_parents(path);
    if (safe) {
        if (length > FILE_SAFE_PATH_LIMIT || !file_safe_backup(path))
            return nullptr;
    }
    FILE *f = file_fopen(path, m);
    int compressed = 0;
    if (!f && read_only && length + 3 < FILE_PATH_LIMIT) {
        std::string gz = std::string(path) + ".gz";
        f = file_fopen(gz.c_str(), m);
        compressed = f != nullptr;
    }
    if (!f)
        return nullptr;
    file_stream *s = file_stream_new(f, path);
    if (!s) {
        fclose(f);
        return nullptr;
    }
    if (compressed && !file_gzip_begin(s)) {
        file_stream_free(s);
        return nullptr;
    }
    return s;
}

// For reading path, below the search directory dir: 0 when neither path
// nor its ".gz" form is there (an open would fail), -1 when one that is
// there links out of dir, else 1.
static int file_search_path_readable(const char *dir, const std::string &path)
{
    int found = 0;
    for (const std::string &p : {path, path + ".gz"}) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        found = 1;
        if (!path_stays_inside(dir, p.c_str()))
            return -1;
    }
    return found;
}

file_stream *file_open(const char *name, const char *mode)
{
    if (!name || !mode)
        return nullptr;
    if (name[0] != '@')
        return file_open_path(name, mode);

    // The table is a snapshot taken at the first open of a data name.
    file_table_build();
    const char *rel = name + 1;
    if (!path_data_name_safe(rel)) {
        vren_log("file_open: refused data name \"%s\" (no \"..\", leading '/', '\\' or ':')\n", name);
        return nullptr;
    }
    for (int i = 0; const char *dir = path_search_dir(i); i++) {
        if (strlen(dir) + strlen(rel) > FILE_JOINED_LIMIT) {
            vren_log("file_open: path too long for \"%s\"\n", name);
            continue;
        }
        std::string path = std::string(dir) + rel;
        // A link in a downloaded folder must not lead the open outside it.
        int read_only = file_mode_read_only(mode[0] == '~' ? mode + 1 : mode);
        int usable = read_only ? file_search_path_readable(dir, path) : path_stays_inside(dir, path.c_str()) ? 1 : -1;
        if (usable < 0)
            vren_log("file_open: \"%s\" in %s links outside that folder; not opened there\n", name, dir);
        if (usable <= 0)
            continue;
        if (file_stream *s = file_open_path(path.c_str(), mode))
            return s;
    }

    const char *m = mode[0] == '~' ? mode + 1 : mode;
    if (!file_mode_read_only(m))
        return nullptr;
    int compressed = 0;
    const file_table_entry *e = file_table_find(rel, &compressed);
    if (!e)
        return nullptr;
    FILE *f = path_open_regular(e->path);
    if (!f)
        return nullptr;
    if (fseeko(f, e->offset, SEEK_SET) != 0) {
        fclose(f);
        return nullptr;
    }
    file_stream *s = file_stream_new(f, name);
    if (!s) {
        fclose(f);
        return nullptr;
    }
    s->base_offset = e->offset;
    s->limit = e->size;
    if (compressed && !file_gzip_begin(s)) {
        file_stream_free(s);
        return nullptr;
    }
    return s;
}

file_stream *file_open_data_name(const char *name)
{
    if (!name)
        return nullptr;
    if (name[0] != '@' || !name[1] || !path_data_name_safe(name + 1)) {
        vren_log("file_open_data_name: refused \"%.900s\" (not a data name)\n", name);
        return nullptr;
    }
    return file_open(name, "rb");
}

file_stream *file_open_memory(const void *data, size_t size, int compressed)
{
    if (size > INT_MAX)
        return nullptr;
    void *copy = malloc(size ? size : 1);
    if (!copy)
        return nullptr;
    if (size)
        memcpy(copy, data, size);
    FILE *f = fmemopen(copy, size, "rb");
    if (!f) {
        free(copy);
        return nullptr;
    }
    file_stream *s = file_stream_new(f, "(memory)");
    if (!s) {
        fclose(f);
        free(copy);
        return nullptr;
    }
    s->memory = copy;
    s->limit = (int)size;
    if (compressed && !file_gzip_begin(s)) {
        file_stream_free(s);
        return nullptr;
    }
    return s;
}

void file_close(file_stream *stream)
{
    if (stream)
        file_stream_free(stream);
}

// Ends decoding and closes the file but keeps the record (and its name).
void file_close_embedded(file_stream *stream)
{
    if (stream)
        file_stream_release(stream);
}

// ---- Reading ----

int file_getc(file_stream *s)
{
    if (!s || !s->file)
        return -1;
    if (s->pushback >= 0) {
        int c = s->pushback;
        s->pushback = -1;
        return c;
    }
    if (s->compressed) {
        unsigned char c;
        return file_gzip_read(s, &c, 1) == 1 ? c : -1;
    }
    if (s->position >= s->limit)
        return -1;
    int c = getc(s->file);
    if (c == EOF)
        return -1;
    s->position++;
    return c;
}

void file_ungetc(file_stream *s, int byte)
{
    if (s && byte >= 0)
        s->pushback = byte & 0xff;
}

int file_peekc(file_stream *s)
{
    int c = file_getc(s);
    file_ungetc(s, c);
    return c;
}

char *file_gets(file_stream *s, char *buffer, int size)
{
    if (!s || !buffer || size <= 0)
        return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = file_getc(s);
        if (c < 0)
            break;
        buffer[n++] = (char)c;
        if (c == '\n')
            break;
    }
    if (n == 0 && size > 1)
        return nullptr;
    buffer[n] = 0;
    return buffer;
}

int file_read(file_stream *s, void *buffer, int count)
{
    if (!s || !s->file || !buffer || count <= 0)
        return 0;
    unsigned char *out = (unsigned char *)buffer;
    int delivered = 0;
    if (s->pushback >= 0) {
        out[delivered++] = (unsigned char)s->pushback;
        s->pushback = -1;
    }
    if (delivered >= count)
        return delivered;
    if (s->compressed)
        return delivered + file_gzip_read(s, out + delivered, count - delivered);
    int want = count - delivered;
    if (want > s->limit - s->position)
        want = (int)(s->limit - s->position);
    if (want <= 0)
        return delivered;
    size_t got = fread(out + delivered, 1, (size_t)want, s->file);
    s->position += (int64_t)got;
    return delivered + (int)got;
}

int file_read_int(file_stream *s)
{
    int value;
    if (file_scanf(s, "%d", &value) != 1)
        return (int)0x80000000u;
    return value;
}

// Skips blank space and lines that begin with '#', up to the next byte of data.
void file_skip_comments(file_stream *s)
{
    for (;;) {
        int c;
        do
            c = file_getc(s);
        while (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r');
        if (c != '#') {
            file_ungetc(s, c);
            return;
        }
        do
            c = file_getc(s);
        while (c >= 0 && c != '\n');
        file_ungetc(s, c);
    }
}

int file_seek(file_stream *s, long long offset)
{
    if (!s || !s->file || s->compressed || offset < 0 || offset >= s->limit)
        return 0;
    s->pushback = -1;
    if (fseeko(s->file, s->base_offset + offset, SEEK_SET) != 0)
        return 0;
    s->position = offset;
    return 1;
}

// Bytes of the file itself after the runtime's read position, or -1 when the
// stream is not over a file whose size can be asked (a memory stream).
static long long file_bytes_after_position(file_stream *s)
{
    int fd = fileno(s->file);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    off_t at = ftello(s->file);
    if (at < 0)
        return -1;
    return st.st_size > at ? (long long)(st.st_size - at) : 0;
}

long long file_bytes_left(file_stream *s)
{
    if (!s || !s->file)
        return 0;
    long long pending = s->pushback >= 0 ? 1 : 0;
    if (s->compressed) {
        if (s->end)
            return pending + (s->zs.next_out - s->window_read);
        long long input = (long long)s->compressed_size - s->compressed_read;
        long long in_file = file_bytes_after_position(s);
        if (in_file >= 0 && in_file < input)
            input = in_file;
        input += s->zs.avail_in;
        // Deflate expands at most 1032:1; inflate may also hold up to a
        // window of output it has not handed out yet.
        long long bound = pending + (s->zs.next_out - s->window_read) + input * 1032 + 65536;
        long long limit = (long long)s->limit - s->position;
        return bound < limit ? bound : limit;
    }
    long long left = (long long)s->limit - s->position;
    long long in_file = file_bytes_after_position(s);
    if (in_file >= 0 && in_file < left)
        left = in_file;
    return pending + (left > 0 ? left : 0);
}

int file_error(file_stream *s)
{
    return s ? s->error : 0;
}

// ---- Writing ----

int file_putc(file_stream *s, int byte)
{
    return s && s->file && putc(byte, s->file) != EOF;
}

int file_puts(file_stream *s, const char *text)
{
    if (!s || !s->file || !text)
        return EOF;
    return fputs(text, s->file);
}

int file_write(file_stream *s, const void *data, int count)
{
    if (!s || !s->file || !data || count <= 0)
        return 0;
    return (int)fwrite(data, 1, (size_t)count, s->file);
}

int file_printf(file_stream *s, const char *format, ...)
{
    if (!s || !s->file)
        return -1;
    va_list args;
    va_start(args, format);
    int r = vfprintf(s->file, format, args);
    va_end(args);
    return r;
}

int file_flush(file_stream *s)
{
    if (!s || !s->file)
        return EOF;
    return fflush(s->file);
}

// ---- Replacing a file whole ----

file_stream *file_open_replace(const char *name, int backup)
{
    if (!name || !name[0])
        return nullptr;
    std::string path = name;
    if (name[0] == '@') {
        // Written in the home folder, where file_open writes a data name.
        const char *rel = name + 1;
        if (!path_data_name_safe(rel)) {
            vren_log("file_open_replace: refused data name \"%s\"\n", name);
            return nullptr;
        }
        const char *dir = path_search_dir(0);
        if (!dir)
            return nullptr;
        path = std::string(dir) + rel;
        if (!path_stays_inside(dir, path.c_str())) {
            vren_log("file_open_replace: \"%s\" links outside %s; not written\n", name, dir);
            return nullptr;
        }
    }
    size_t limit = name[0] == '@' ? FILE_JOINED_LIMIT : FILE_SAFE_PATH_LIMIT;
    if (path.size() + 4 > limit) {
        vren_log("file_open_replace: path too long for \"%s\"\n", name);
        return nullptr;
    }
    std::string temp = path + ".tmp";
    // A temporary left by an earlier run that was killed while writing.
    if (unlink(temp.c_str()) == 0)
        vren_log("Removed the stale %s\n", temp.c_str());
    file_stream *s = file_open_path(temp.c_str(), "wb");
    if (!s) {
        vren_log("Can't write '%s'\n", temp.c_str());
        return nullptr;
    }
    s->replace = backup ? 2 : 1;
    return s;
}

int file_close_replace(file_stream *s, int ok)
{
    if (!s)
        return 0;
    assert(s->replace && s->file && !s->memory);
    if (fflush(s->file) != 0 || ferror(s->file) || fsync(fileno(s->file)) != 0)
        ok = 0;
    if (fclose(s->file) != 0)
        ok = 0;
    s->file = nullptr;
    std::string temp = s->name;
    std::string path = temp.substr(0, temp.size() - 4);
    int backup = s->replace == 2;
    file_stream_free(s);
    if (ok && backup && !file_safe_backup(path.c_str()))
        ok = 0;
    if (ok && rename(temp.c_str(), path.c_str()) != 0)
        ok = 0;
    if (!ok) {
        unlink(temp.c_str());
        vren_log("Can't write '%s'; the old file is left as it was\n", path.c_str());
    }
    return ok;
}

// ---- Key-value files ----

int file_read_key_values(file_stream *f, int (*apply)(const char *key, const char *value))
{
    char line[1024];
    int applied = 0;
    while (file_gets(f, line, sizeof line)) {
        size_t length = strlen(line);
        // A line longer than the buffer: the rest up to its end is dropped,
        // not read as a line of its own.
        if (length == sizeof line - 1 && line[length - 1] != '\n') {
            int c;
            while ((c = file_getc(f)) != -1 && c != '\n') {
            }
        }
        char *eq = strchr(line, '=');
        if (!eq)
            continue;
        *eq = 0;
        char *value = eq + 1;
        size_t n = strlen(value);
        while (n > 0 && (value[n - 1] == '\r' || value[n - 1] == '\n'))
            value[--n] = 0;
        applied += apply(line, value);
    }
    return applied;
}
