// util.cpp: heap sort, fatal allocation, interned names, the message ring and
// the image choice lists built from the data-file list.
//
// The message ring holds the last 1000 user-visible lines of at most 127
// characters; msg_ring_next is the line the next message overwrites, so the
// newest line is the one before it.
#include "assets/util.h"

#include <cstdlib>
#include <cstring>

#include "assets/path.h"
#include "platform/log.h"
#include "shell/app.h"

// The image choice lists draw on most of the helpers here: their names pass through str_intern,
// whose copies outlive the scratch buffers they are built in, and a list that cannot grow ends the
// program through mem_fatal. The intern table and the message ring are plain shared state, so
// calls from several threads need outside synchronisation.
char msg_ring[MSG_RING_LINES][MSG_RING_WIDTH];
int msg_ring_next;
int msg_ring_shown;
double msg_ring_expiry;

static growable_array str_intern_table;
// Zero at program start, so the first str_intern call sets up the table and no earlier
// initialisation is needed.
static int str_intern_ready;

// ---------------------------------------------------------------------------
// Heap sort

static void sort_swap(unsigned char *a, unsigned char *b, int size)
{
    for (int i = 0; i < size; i++) {
        unsigned char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Sifts element i down a heap of count elements: the larger child (the right
// one only when it compares greater than the left) swaps with the parent
// while it compares greater.
static void sort_sift_down(unsigned char *base, int i, int count, int size, sort_compare compare)
{
    for (;;) {
        // The children of i are 2i + 1 and 2i + 2. With count 6, element 2 has only child 5,
        // because right would be 6.
        int child = 2 * i + 1;
        if (child >= count)
            return;
        int right = child + 1;
        if (right < count && compare(base + (size_t)right * size, base + (size_t)child * size) > 0)
            child = right;
        if (compare(base + (size_t)child * size, base + (size_t)i * size) <= 0)
            return;
        sort_swap(base + (size_t)child * size, base + (size_t)i * size, size);
        i = child;
    }
}

void sort_heap(void *base_pointer, int count, int size, sort_compare compare)
{
    unsigned char *base = (unsigned char *)base_pointer;
    if (count < 2)
        return;
    // Elements from count / 2 on have no children. Going backwards means both subtrees of i are
    // already heaps when i is sifted: count 5 starts at 1, the parent of 3 and 4.
    for (int i = count / 2 - 1; i >= 0; i--)
        sort_sift_down(base, i, count, size, compare);
    // The root is the largest of the first n + 1 elements. It moves to place n, and the heap
    // shrinks to n elements, so ascending order grows from the back.
    for (int n = count - 1; n > 0; n--) {
        sort_swap(base, base + (size_t)n * size, size);
        sort_sift_down(base, 0, n, size, compare);
    }
}

// ---------------------------------------------------------------------------
// Allocation that never fails

void mem_fatal()
{
    app_close_devices();
    vren_message_box("Error", "Out of virtual memory");
    exit(1);
}

void *mem_xmalloc(size_t size)
{
    // malloc(0) may return null without being out of memory, so an empty request asks for one
    // byte.
    void *p = malloc(size ? size : 1);
    if (!p)
        mem_fatal();
    return p;
}

void *mem_xcalloc(size_t count, size_t size)
{
    void *p = calloc(count ? count : 1, size ? size : 1);
    if (!p)
        mem_fatal();
    return p;
}

char *mem_xstrdup(const char *text)
{
    size_t n = strlen(text) + 1;
    char *copy = (char *)mem_xmalloc(n);
    memcpy(copy, text, n);
    return copy;
}

void array_init(growable_array *array, int element_size)
{
    array->data = nullptr;
    array->capacity = 0;
    array->count = 0;
    array->element_size = element_size;
}

void array_free(growable_array *array)
{
    // Only the buffer is freed, not what stored pointers refer to. element_size stays, so the
    // array can be filled again without array_init.
    free(array->data);
    array->data = nullptr;
    array->capacity = 0;
    array->count = 0;
}

// ---------------------------------------------------------------------------
// Interned strings

const char *str_intern(const char *text)
{
    if (!str_intern_ready) {
        array_init(&str_intern_table, sizeof(char *));
        str_intern_ready = 1;
    }
    // Each string is its own allocation, so pointers returned earlier stay valid when the table
    // grows.
    char **names = (char **)str_intern_table.data;
    for (int i = 0; i < str_intern_table.count; i++)
        if (strcmp(names[i], text) == 0)
            return names[i];
    char *copy = mem_xstrdup(text);
    // When the table cannot grow the copy is still returned, just not shared.
    vren_vec_append(&str_intern_table, &copy);
    return copy;
}

// ---------------------------------------------------------------------------
// Message ring

void msg_print(const char *text)
{
    size_t n = strlen(text);
    // The n > 0 test keeps an empty text from reading before its start. The newline is added only
    // to the log; the ring stores the text as given.
    if (n > 0 && text[n - 1] == '\n')
        vren_log("%s", text);
    else
        vren_log("%s\n", text);

    char *line = msg_ring[msg_ring_next];
    // A 200-byte text keeps 127 bytes, leaving the last byte of the line for the terminator.
    size_t keep = n < MSG_RING_WIDTH - 1 ? n : MSG_RING_WIDTH - 1;
    memcpy(line, text, keep);
    line[keep] = 0;
    msg_ring_next = (msg_ring_next + 1) % MSG_RING_LINES;
    if (msg_ring_shown <= 4)
        msg_ring_shown++;
    // Every message restarts the time for all the lines shown, not just its own.
    msg_ring_expiry = app_clock + 2.0;
}

void msg_ring_clear()
{
    // Only the text goes: the write position, shown count and expiry stay as they were.
    memset(msg_ring, 0, sizeof msg_ring);
}

// ---------------------------------------------------------------------------
// Choice lists of images

static int util_ends_with(const char *text, const char *suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    // The length test must come first, because n - m is unsigned and would wrap for a short text.
    return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

static void util_append_pointer(growable_array *array, const void *pointer)
{
    // The address of the parameter is passed, so the element stored is the pointer itself, which
    // may be null.
    if (!vren_vec_append(array, &pointer))
        mem_fatal();
}

void file_list_png_by_prefix(growable_array *asset_names, growable_array *display_names,
                             const char *prefix)
{
    // An element size of 0 marks a zeroed list not yet initialised; a list used before keeps its
    // buffer.
    if (asset_names->element_size == 0)
        array_init(asset_names, sizeof(char *));
    if (display_names->element_size == 0)
        array_init(display_names, sizeof(char *));
    asset_names->count = 0;
    display_names->count = 0;

    util_append_pointer(asset_names, nullptr);
    util_append_pointer(display_names, str_intern("default"));

    const char *const *names = file_table_names();
    size_t prefix_length = strlen(prefix);
    for (int i = 0; names && names[i]; i++) {
        const char *name = names[i];
        if (!util_ends_with(name, ".png") || util_ends_with(name, "_norm.png") ||
            util_ends_with(name, "_spec.png"))
            continue;
        // The prefix is matched against the last path part only, while the asset name keeps the
        // whole path.
        const char *slash = strrchr(name, '/');
        const char *base = slash ? slash + 1 : name;
        if (strncmp(base, prefix, prefix_length) != 0)
            continue;

        size_t name_length = strlen(name);
        char *asset = (char *)mem_xmalloc(name_length + 2);
        asset[0] = '@';
        memcpy(asset + 1, name, name_length + 1);
        util_append_pointer(asset_names, str_intern(asset));
        free(asset);

        size_t base_length = strlen(base);
        // With prefix "bike_", "bike_red.png" gives 12 - 5 - 4 = 3, so "red" is shown. A prefix
        // reaching into ".png" leaves fewer than 4 characters and gives an empty name instead of
        // wrapping below zero.
        size_t shown = base_length - prefix_length >= 4 ? base_length - prefix_length - 4 : 0;
        char *display = (char *)mem_xmalloc(shown + 1);
        memcpy(display, base + prefix_length, shown);
        display[shown] = 0;
        // Both lists gain one entry per picture in the same order, so one index serves both.
        util_append_pointer(display_names, str_intern(display));
        free(display);
    }
}
