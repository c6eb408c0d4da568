// log.h: the platform layer's log, last error, options, the debug level,
// the fatal exit and mutexes.
#pragma once

#include <cstddef>
#include <cstdint>

// 0, 1 (--debug) or 2 (--super-debug): how much detail the log gets.
extern int app_debug_level;

// Ends the program with status 1 after a failure it cannot go on from (out
// of memory). The hook, set by the game shell, closes the devices and shows
// the text; without one the text goes to standard error.
extern void (*vren_fatal_hook)(const char *text);
[[noreturn]] void vren_fatal(const char *text);

// printf-style; one call is one log entry. A null format closes the log.
void vren_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vren_log_close();

// Logs "Error: %s\n" and keeps a copy of the text as the last error.
void vren_error(const char *text);
const char *vren_last_error();

// Options from the environment variable VREN_OPTIONS ("[name:value]...").
int vren_option_bool(const char *name, int default_value);
int vren_option_int(const char *name, int default_value);

struct vren_mutex;
vren_mutex *vren_mutex_create();   // recursive: the owner may lock again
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
