// path.cpp: where data names are found.
//
// Owns the search directories (the per-user home folder first, then KV_HOME
// or the executable's folder), the file table of every loose file and ".saf"
// archive member found in them, and the sorted list of distinct data names.
// All of it is built once per run (path_reset forgets it for tests).
//
// Archive format (".saf"): a text directory followed by the member data.
//   <decimal size> <data name>\n     one line per member, at most 1023 bytes
//   ...                              with its line feed
//   -\n                              end of the directory
//   <member data, back to back in directory order>
// The first member starts right after the "-" line. Runs of '/' in member
// names are collapsed. A line not ended by a line feed, a line that is not
// "-" and does not start with a size, a size that is negative, too large or
// runs past the end of the file, or a directory with no "-" line makes the
// archive malformed, and then it contributes no member at all.
#include "assets/path.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/ripemd160.h"
#include "assets/sort.h"
#include "assets/str.h"
#include "platform/array.h"
#include "platform/log.h"

extern char **environ;

// Longest path made of a search directory and a data name; longer ones are
// refused rather than cut.
enum { PATH_MAX_JOINED = 511, PATH_ARCHIVE_LINE = 1024, PATH_SCAN_DEPTH = 64 };

static char **path_search_dirs;          // null-terminated
static int path_search_dir_count = -1;   // -1 until built

static growable_array file_table;        // of file_table_entry, (source, name) order
static int file_table_ready;
static const char **file_table_name_list;

// ---- Joining and checking names ----

char *path_join(const char *a, const char *b)
{
    if (!a || !b)
        return nullptr;
    size_t la = strlen(a), lb = strlen(b);
    char *out = (char *)mem_xmalloc(la + lb + 1);
    size_t n = 0;
    for (size_t i = 0; i < la + lb; i++) {
        char c = i < la ? a[i] : b[i - la];
        if (c == '\\')
            c = '/';
        if (c == '/' && n > 0 && out[n - 1] == '/')
            continue;
        out[n++] = c;
    }
    out[n] = 0;
    return out;
}

int path_data_name_safe(const char *rel)
{
    if (!rel)
        return 0;
    if (rel[0] == '/' || strstr(rel, "..") || strchr(rel, '\\') || strchr(rel, ':'))
        return 0;
    return 1;
}

const char *path_data_name(const char *name, int texture)
{
    if (!name || !name[0])
        return nullptr;
    const char *bang = "";
    const char *rest = name;
    if (texture && rest[0] == '!') {
        bang = "!";
        rest++;
    }
    if (rest[0] == '@')
        rest++;
    if (!rest[0] || !path_data_name_safe(rest) || strlen(rest) > 1000) {
        char line[1100];
        snprintf(line, sizeof line, "Warning: refused data name '%.900s'", name);
        msg_print(line);
        return nullptr;
    }
    char buffer[1100];
    snprintf(buffer, sizeof buffer, "%s@%s", bang, rest);
    return str_intern(buffer);
}

FILE *path_open_regular(const char *path)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the
    // descriptor is checked before anything is read from it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

// mkdir on every prefix of path that ends before a '/' (errors ignored).
static void path_make_parents(const char *path)
{
    std::string p = path;
    for (size_t i = 1; i < p.size(); i++) {
        if (p[i] != '/')
            continue;
        std::string prefix = p.substr(0, i);
        mkdir(prefix.c_str(), 0777);
    }
}

// ---- Search directories ----

static void path_add_search_dir(const char *base, const char *tail)
{
    char *dir = path_join(base, tail);
    path_search_dirs[path_search_dir_count++] = dir;
    path_search_dirs[path_search_dir_count] = nullptr;
}

static void path_build_search_dirs()
{
    if (path_search_dir_count >= 0)
        return;
    path_search_dirs = (char **)mem_xcalloc(3, sizeof(char *));
    path_search_dir_count = 0;

    // 1. The home folder: the local application data folder + "/Korvane/".
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (xdg && xdg[0] == '/') {
        path_add_search_dir(xdg, "/Korvane/");
    } else if (home && home[0]) {
        std::string local = std::string(home) + "/.local/share";
        path_add_search_dir(local.c_str(), "/Korvane/");
    }

    // 2. The game folder: KV_HOME, else the executable's own folder. An empty
    // KV_HOME would make the file system root the game folder: ignore it.
    const char *kv_home = getenv("KV_HOME");
    if (kv_home && kv_home[0]) {
        path_add_search_dir(kv_home, "/");
    } else {
        char exe[PATH_MAX_JOINED + 1];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
        if (n > 0 && n < (ssize_t)sizeof exe) {
            exe[n] = 0;
            char *slash = strrchr(exe, '/');
            if (slash) {
                slash[1] = 0;
                path_add_search_dir(exe, "/");
            }
        } else {
            vren_log("path: the executable's folder cannot be found\n");
        }
    }
}

const char *path_search_dir(int index)
{
    path_build_search_dirs();
    if (index < 0 || index >= path_search_dir_count)
        return nullptr;
    return path_search_dirs[index];
}

int path_search_dir_total()
{
    path_build_search_dirs();
    return path_search_dir_count;
}

// ---- The file table ----

static int file_table_append(growable_array *entries, const char *path, const char *name,
                             int64_t offset, int size, int source)
{
    file_table_entry e;
    e.path = mem_xstrdup(path);
    e.name = mem_xstrdup(name);
    e.offset = offset;
    e.size = size;
    e.source = source;
    if (!vren_vec_append(entries, &e)) {
        free(e.path);
        free(e.name);
        return 0;
    }
    return 1;
}

void file_table_entries_free(growable_array *entries)
{
    file_table_entry *e = (file_table_entry *)entries->data;
    for (int i = 0; i < entries->count; i++) {
        free(e[i].path);
        free(e[i].name);
    }
    array_free(entries);
}

static int file_table_cmp_name(const void *a, const void *b)
{
    const file_table_entry *x = (const file_table_entry *)a, *y = (const file_table_entry *)b;
    int c = strcmp(x->name, y->name);
    if (c)
        return c;
    return (x->source > y->source) - (x->source < y->source);
}

static int file_table_cmp_source(const void *a, const void *b)
{
    const file_table_entry *x = (const file_table_entry *)a, *y = (const file_table_entry *)b;
    if (x->source != y->source)
        return (x->source > y->source) - (x->source < y->source);
    return strcmp(x->name, y->name);
}

static void file_table_sort(void *base, int count, int size, sort_compare compare)
{
    sort_heap(base, count, size, compare);
}

typedef std::vector<std::pair<dev_t, ino_t>> path_visited_list;

// 1 when real (a path without links) is root (likewise, without a trailing
// '/') or lies below it.
static int path_real_within(const char *real, const std::string &root)
{
    size_t n = root.size();
    if (n == 1 && root[0] == '/')
        return real[0] == '/';
    return strncmp(real, root.c_str(), n) == 0 && (real[n] == 0 || real[n] == '/');
}

// The link's target with every link resolved, or "" when it cannot be
// resolved (dangling, a loop, or too long).
static std::string path_link_target(const char *link)
{
    char *real = realpath(link, nullptr);
    if (!real)
        return std::string();
    std::string out = real;
    free(real);
    return out;
}

int path_stays_inside(const char *dir, const char *path)
{
    size_t dir_length = strlen(dir);
    if (strncmp(path, dir, dir_length) != 0)
        return 0;
    std::string root;
    std::string prefix(path, dir_length);
    // Each level below dir in turn, up to the first one that does not exist:
    // what is created from there on is made inside.
    for (const char *p = path + dir_length; *p;) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? (size_t)(slash - p) : strlen(p);
        prefix.append(p, n);
        p += n;
        if (*p == '/')
            p++;
        struct stat st;
        if (lstat(prefix.c_str(), &st) != 0)
            return 1;
        if (S_ISLNK(st.st_mode)) {
            if (root.empty())
                root = path_link_target(dir);
            std::string target = path_link_target(prefix.c_str());
            if (root.empty() || target.empty() || !path_real_within(target.c_str(), root))
                return 0;
        }
        prefix += '/';
    }
    return 1;
}

// Lists dir (ending in '/') and everything below it. Symbolic links are
// looked at with lstat: a link whose target lies outside root (the search
// directory being scanned, links resolved) is skipped with a log line; a
// link to a file inside is an entry, a link to a folder inside is entered
// only when that folder was not scanned yet, so loops end.
static void file_table_scan_dir(const std::string &dir, size_t prefix_length, int source,
                                int depth, path_visited_list *visited, const std::string &root)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    for (const auto &v : *visited)
        if (v.first == st.st_dev && v.second == st.st_ino)
            return;
    visited->push_back({st.st_dev, st.st_ino});
    if (depth > PATH_SCAN_DEPTH)
        return;

    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *de = readdir(d)) {
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, ".."))
            continue;
        std::string child = dir + de->d_name;
        if (lstat(child.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            std::string target = path_link_target(child.c_str());
            if (target.empty())
                continue; // a dangling link
            if (!path_real_within(target.c_str(), root)) {
                vren_log("path: %s links to %s, outside %s; skipped\n", child.c_str(), target.c_str(),
                         root.c_str());
                continue;
            }
            if (stat(child.c_str(), &st) != 0)
                continue;
        }
        if (S_ISDIR(st.st_mode)) {
            file_table_scan_dir(child + "/", prefix_length, source, depth + 1, visited, root);
        } else if (S_ISREG(st.st_mode)) {
            if (st.st_size > INT_MAX) {
                vren_log("path: %s is too large, skipped\n", child.c_str());
                continue;
            }
            file_table_append(&file_table, child.c_str(), child.c_str() + prefix_length, 0,
                              (int)st.st_size, source);
        }
    }
    closedir(d);
}

// Reads one directory line into line (without its line feed). Returns its
// length with the line feed, or -1 when the line is not ended by a line feed
// within the buffer or holds a zero byte.
static int path_archive_line(FILE *file, char *line)
{
    int n = 0;
    for (;;) {
        int c = getc(file);
        if (c == EOF || c == 0)
            return -1;
        if (c == '\n') {
            line[n] = 0;
            return n + 1;
        }
        if (n >= PATH_ARCHIVE_LINE - 2)
            return -1;
        line[n++] = (char)c;
    }
}

int path_archive_read(FILE *file, const char *path, int source, growable_array *entries)
{
    if (!file || !path)
        return -1;
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    int64_t file_size = ftello(file);
    if (file_size < 0 || fseeko(file, 0, SEEK_SET) != 0)
        return -1;

    struct member {
        std::string name;
        int64_t size;
    };
    std::vector<member> members;
    char line[PATH_ARCHIVE_LINE];
    int64_t offset = 0; // bytes of directory read so far
    int line_number = 0;
    for (;;) {
        line_number++;
        int length = path_archive_line(file, line);
        if (length < 0) {
            vren_log("archive %s: line %d is not ended by a line feed\n", path, line_number);
            return -1;
        }
        offset += length;
        if (!strcmp(line, "-"))
            break;
        // <size> <name>: the size is plain decimal digits.
        const char *p = line;
        if (*p < '0' || *p > '9') {
            vren_log("archive %s: line %d has no size\n", path, line_number);
            return -1;
        }
        int64_t size = 0;
        while (*p >= '0' && *p <= '9') {
            size = size * 10 + (*p++ - '0');
            if (size > INT_MAX) {
                vren_log("archive %s: line %d has a size that is too large\n", path, line_number);
                return -1;
            }
        }
        if (*p != ' ' || !p[1]) {
            vren_log("archive %s: line %d has no member name\n", path, line_number);
            return -1;
        }
        p++;
        std::string name;
        for (; *p; p++)
            if (!(*p == '/' && !name.empty() && name.back() == '/'))
                name += *p;
        members.push_back({name, size});
    }

    // Members follow the directory back to back; all must lie in the file.
    int64_t member_offset = offset;
    for (const member &m : members) {
        if (m.size > file_size - member_offset) {
            vren_log("archive %s: member %s runs past the end of the file\n", path, m.name.c_str());
            return -1;
        }
        member_offset += m.size;
    }
    member_offset = offset;
    int added = 0;
    for (const member &m : members) {
        added += file_table_append(entries, path, m.name.c_str(), member_offset, (int)m.size, source);
        member_offset += m.size;
    }
    return added;
}

int file_table_build()
{
    if (file_table_ready)
        return file_table_name_list != nullptr;
    file_table_ready = 1;
    path_build_search_dirs();
    array_init(&file_table, sizeof(file_table_entry));

    // 1. Every loose file below every search directory.
    path_visited_list visited;
    for (int i = 0; i < path_search_dir_count; i++) {
        const char *dir = path_search_dirs[i];
        std::string root = path_link_target(dir);
        if (!root.empty())
            file_table_scan_dir(dir, strlen(dir), i, 0, &visited, root);
    }

    // 2. Sorted by name so that archives are read in byte order of their names.
    file_table_sort(file_table.data, file_table.count, sizeof(file_table_entry), file_table_cmp_name);

    // 3. Archives among the loose files; each takes the next source index.
    int loose = file_table.count;
    int source = path_search_dir_count;
    for (int i = 0; i < loose; i++) {
        const file_table_entry *e = (const file_table_entry *)file_table.data + i;
        size_t length = strlen(e->name);
        if (length <= 4 || strcmp(e->name + length - 4, ".saf") != 0)
            continue;
        std::string archive = e->path;
        int archive_source = source++;
        FILE *f = path_open_regular(archive.c_str());
        if (!f)
            continue;
        path_archive_read(f, archive.c_str(), archive_source, &file_table);
        fclose(f);
    }

    // 4. The list of distinct names, then (source, name) order for lookups.
    file_table_sort(file_table.data, file_table.count, sizeof(file_table_entry), file_table_cmp_name);
    file_table_name_list = (const char **)malloc(sizeof(char *) * ((size_t)file_table.count + 1));
    if (!file_table_name_list)
        return 0;
    int n = 0;
    const file_table_entry *e = (const file_table_entry *)file_table.data;
    for (int i = 0; i < file_table.count; i++)
        if (n == 0 || strcmp(file_table_name_list[n - 1], e[i].name) != 0)
            file_table_name_list[n++] = e[i].name;
    file_table_name_list[n] = nullptr;
    file_table_sort(file_table.data, file_table.count, sizeof(file_table_entry), file_table_cmp_source);
    return 1;
}

const char *const *file_table_names()
{
    file_table_build();
    return file_table_name_list;
}

// ---- Looking a name up ----
//
// A hash index of the file table, ignoring letter case: each slot holds 1 +
// the index of the first entry (in the table's (source, name) order) of one
// name, or 0. Built at the first look-up after the table; without memory for
// it the look-up searches the table from the start.

static int *file_table_index;
static size_t file_table_index_slots;   // a power of two, or 0

// The hash of the text a followed by b, ignoring letter case.
static uint64_t file_table_hash(const char *a, size_t la, const char *b, size_t lb)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < la + lb; i++) {
        h ^= (unsigned char)tolower((unsigned char)(i < la ? a[i] : b[i - la]));
        h *= 1099511628211ull;
    }
    return h;
}

static int file_table_name_is(const char *entry, const char *a, size_t la, const char *b, size_t lb)
{
    return strlen(entry) == la + lb && strncasecmp(entry, a, la) == 0 && strcasecmp(entry + la, b) == 0;
}

// The first entry named a + b (ignoring case) by the index: its place, or -1.
static int file_table_index_find(const char *a, size_t la, const char *b, size_t lb)
{
    const file_table_entry *e = (const file_table_entry *)file_table.data;
    size_t mask = file_table_index_slots - 1;
    for (size_t i = (size_t)file_table_hash(a, la, b, lb) & mask; file_table_index[i]; i = (i + 1) & mask)
        if (file_table_name_is(e[file_table_index[i] - 1].name, a, la, b, lb))
            return file_table_index[i] - 1;
    return -1;
}

static int file_table_index_build()
{
    if (file_table_index)
        return 1;
    size_t slots = 16;
    while (slots < 2 * (size_t)file_table.count)
        slots *= 2;
    file_table_index = (int *)calloc(slots, sizeof(int));
    if (!file_table_index)
        return 0;
    file_table_index_slots = slots;
    const file_table_entry *e = (const file_table_entry *)file_table.data;
    for (int k = 0; k < file_table.count; k++) {
        size_t length = strlen(e[k].name);
        size_t mask = slots - 1, i = (size_t)file_table_hash(e[k].name, length, "", 0) & mask;
        while (file_table_index[i] &&
               !file_table_name_is(e[file_table_index[i] - 1].name, e[k].name, length, "", 0))
            i = (i + 1) & mask;
        if (!file_table_index[i])
            file_table_index[i] = k + 1; // a later entry of the same name never wins
    }
    return 1;
}

static void file_table_index_free()
{
    free(file_table_index);
    file_table_index = nullptr;
    file_table_index_slots = 0;
}

const file_table_entry *file_table_find(const char *name, int *compressed)
{
    file_table_build();
    size_t length = strlen(name);
    const file_table_entry *e = (const file_table_entry *)file_table.data;
    if (file_table_index_build()) {
        int plain = file_table_index_find(name, length, "", 0);
        int gz = file_table_index_find(name, length, ".gz", 3);
        if (plain < 0 && gz < 0)
            return nullptr;
        int use_gz = plain < 0 || (gz >= 0 && gz < plain);
        if (compressed)
            *compressed = use_gz;
        return &e[use_gz ? gz : plain];
    }
    for (int i = 0; i < file_table.count; i++) {
        if (!strcasecmp(e[i].name, name)) {
            if (compressed)
                *compressed = 0;
            return &e[i];
        }
        if (strlen(e[i].name) == length + 3 && !strncasecmp(e[i].name, name, length) &&
            !strcasecmp(e[i].name + length, ".gz")) {
            if (compressed)
                *compressed = 1;
            return &e[i];
        }
    }
    return nullptr;
}

void path_reset()
{
    if (path_search_dirs) {
        for (int i = 0; i < path_search_dir_count; i++)
            free(path_search_dirs[i]);
        free(path_search_dirs);
    }
    path_search_dirs = nullptr;
    path_search_dir_count = -1;
    file_table_index_free();
    if (file_table_ready)
        file_table_entries_free(&file_table);
    file_table_ready = 0;
    free(file_table_name_list);
    file_table_name_list = nullptr;
}

// ---- Home folder, renaming and the start-up check ----

int path_open_home_folder()
{
    const char *home = path_search_dir(0);
    if (!home)
        return 0;
    path_make_parents(home);
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Started without a shell, so the folder name is only ever an argument.
    char *argv[] = {(char *)"xdg-open", (char *)folder.c_str(), nullptr};
    pid_t pid;
    int err = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (err != 0) {
        vren_log("path: cannot start xdg-open to show %s: %s\n", folder.c_str(), strerror(err));
        return 0;
    }
    return 1;
}

// "@name" becomes search directory 0 + name; other names are used as given.
static int path_expand_for_rename(const char *name, std::string *out)
{
    if (name[0] != '@') {
        *out = name;
        return 1;
    }
    if (!path_data_name_safe(name + 1)) {
        vren_log("file_rename: refused data name \"%s\"\n", name);
        return 0;
    }
    const char *dir = path_search_dir(0);
    if (!dir)
        return 0;
    *out = std::string(dir) + (name + 1);
    if (out->size() > PATH_MAX_JOINED) {
        vren_log("file_rename: path too long for \"%s\"\n", name);
        return 0;
    }
    return 1;
}

int file_rename(const char *old_name, const char *new_name)
{
    if (!old_name || !new_name)
        return 0;
    std::string from, to;
    if (!path_expand_for_rename(old_name, &from) || !path_expand_for_rename(new_name, &to))
        return 0;
    return rename(from.c_str(), to.c_str()) == 0;
}

int file_remove(const char *name)
{
    if (!name)
        return 0;
    std::string path;
    if (!path_expand_for_rename(name, &path))
        return 0;
    return unlink(path.c_str()) == 0;
}

int path_find_game_data_with(const char *digest_hex)
{
    const char *dir0 = path_search_dir(0);
    if (dir0) {
        path_make_parents(dir0);
        vren_log("VREN_LOGFILE=%s%s", dir0, "lastlog.txt");
    }
    for (int i = 0; i < path_search_dir_total(); i++) {
        std::string archive = std::string(path_search_dirs[i]) + "zzzz.saf";
        FILE *f = path_open_regular(archive.c_str());
        if (!f)
            continue;
        ripemd160_state state;
        ripemd160_init(&state);
        unsigned char piece[256];
        size_t total = 0;
        while (total < 1048576) {
            size_t n = fread(piece, 1, sizeof piece, f);
            if (n == 0)
                break;
            ripemd160_update(&state, piece, n);
            total += n;
        }
        fclose(f);
        ripemd160_final(&state);
        if (ripemd160_equals_hex(digest_hex, state.digest))
            return 1;
    }
    return 0;
}

int path_find_game_data()
{
    return path_find_game_data_with(path_builtin_digest);
}

// ---------------------------------------------------------------------------
// Choice lists of images

static int path_ends_with(const char *text, const char *suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

static void path_append_pointer(growable_array *array, const void *pointer)
{
    if (!vren_vec_append(array, &pointer))
        mem_fatal();
}

void file_list_png_by_prefix(growable_array *asset_names, growable_array *display_names,
                             const char *prefix)
{
    if (asset_names->element_size == 0)
        array_init(asset_names, sizeof(char *));
    if (display_names->element_size == 0)
        array_init(display_names, sizeof(char *));
    asset_names->count = 0;
    display_names->count = 0;

    path_append_pointer(asset_names, nullptr);
    path_append_pointer(display_names, str_intern("default"));

    const char *const *names = file_table_names();
    size_t prefix_length = strlen(prefix);
    for (int i = 0; names && names[i]; i++) {
        const char *name = names[i];
        if (!path_ends_with(name, ".png") || path_ends_with(name, "_norm.png") ||
            path_ends_with(name, "_spec.png"))
            continue;
        const char *slash = strrchr(name, '/');
        const char *base = slash ? slash + 1 : name;
        if (strncmp(base, prefix, prefix_length) != 0)
            continue;

        size_t name_length = strlen(name);
        char *asset = (char *)mem_xmalloc(name_length + 2);
        asset[0] = '@';
        memcpy(asset + 1, name, name_length + 1);
        path_append_pointer(asset_names, str_intern(asset));
        free(asset);

        size_t base_length = strlen(base);
        size_t shown = base_length - prefix_length >= 4 ? base_length - prefix_length - 4 : 0;
        char *display = (char *)mem_xmalloc(shown + 1);
        memcpy(display, base + prefix_length, shown);
        display[shown] = 0;
        path_append_pointer(display_names, str_intern(display));
        free(display);
    }
}
