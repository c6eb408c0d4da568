// log.h: the platform layer's log, last error, options, message boxes,
// growable vectors and mutexes.
#pragma once

#include <cstddef>
#include <cstdint>

// The program's generic vector: capacity starts at 16 and doubles.
struct growable_array {
    void *data;
    int capacity;
    int count;
    int element_size;
};

// printf-style; one call is one log entry. A null format closes the log.
void vren_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vren_log_close();

// Logs "Error: %s\n" and keeps a copy of the text as the last error.
void vren_error(const char *text);
const char *vren_last_error();

// Options from the environment variable VREN_OPTIONS ("[name:value]...").
int vren_option_bool(const char *name, int default_value);
int vren_option_int(const char *name, int default_value);

// Shows a message box (or writes "title: text" to standard error when no
// display can show one). Returns when the user closed it.
void vren_message_box(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Appends one element (copied, or zero bytes when null); 0 when the vector
// cannot grow (it is then unchanged), else 1. A vector with element_size set
// and no storage gets its first 16 slots here.
int vren_vec_append(growable_array *vector, const void *element);

struct vren_mutex;
vren_mutex *vren_mutex_create();   // recursive, like the original's mutexes
void vren_mutex_destroy(vren_mutex *mutex);
int vren_mutex_lock(vren_mutex *mutex);
void vren_mutex_unlock(vren_mutex *mutex);

// Writes the log entry prefix "[h:mm:ss.hh] " for a clock reading into out.
// 1 when it fit, else 0 (out then holds as much as fit).
int vren_log_format_prefix(char *out, size_t size, int64_t seconds, int microseconds);

// For tests: closes the log and forgets where it went, so the next message
// decides again.
void vren_log_reset_for_tests();
// Forgets the option text, so the next query reads VREN_OPTIONS again.
void vren_options_reset();
