// log.cpp: the platform layer's log file, last error text, options from the
// environment, the debug level, the fatal exit and mutexes.
//
// The log is decided by its first message:
//   - the environment variable VREN_LOGFILE names the file when it is set;
//   - a first message "VREN_LOGFILE=<name>" is a directive: it names the file
//     when the environment does not, and is not logged itself;
//   - a name "><name>" or any plain name is opened for writing (replacing an
//     older log), ">><name>" for appending;
//   - no name, or a file that does not open, means no log for the whole run.
// Every entry is "[h:mm:ss.hh] " from the monotonic clock, then the message;
// the file is flushed after each entry so the log survives a crash. After
// the log is closed later messages are dropped, never reopened.
//
// Options come from VREN_OPTIONS, a text of bracketed items such as
// "[sound-rate:44100][threaded:yes]"; the text is read once, on the first
// query, and every query searches it again.

#include "platform/log.h"

#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

#include "platform/timer.h"

int app_debug_level;
void (*vren_fatal_hook)(const char *text);

static FILE *vren_log_file;
static int vren_log_ready;
// One lock for the log and the last error: the game thread, the window's
// message thread and the audio thread all log, and a close racing a write
// must not touch a closed file.
static pthread_mutex_t vren_log_lock = PTHREAD_MUTEX_INITIALIZER;

static const char vren_unknown_error[] = "Unknown";
static char *vren_last_error_text;   // our own copy; null means "Unknown"

static char *vren_options_text;      // null until the first query
static pthread_mutex_t vren_options_lock = PTHREAD_MUTEX_INITIALIZER;

// ---------------------------------------------------------------------------
// Formatting into a buffer that grows as needed

// Formats into fixed when it fits, else into a new heap buffer. Returns the
// text (fixed, a heap buffer the caller frees, or null when out of memory).
static char *vren_format(char *fixed, size_t fixed_size, const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(fixed, fixed_size, format, copy);
    va_end(copy);
    if (n < 0)
        return nullptr;
    if ((size_t)n < fixed_size)
        return fixed;
    char *heap = (char *)malloc((size_t)n + 1);
    if (!heap)
        return nullptr;
    vsnprintf(heap, (size_t)n + 1, format, args);
    return heap;
}

// ---------------------------------------------------------------------------
// The log

int vren_log_format_prefix(char *out, size_t size, int64_t seconds, int microseconds)
{
    int n = snprintf(out, size, "[%" PRId64 ":%02d:%02d.%02d] ", seconds / 3600,
                     (int)(seconds / 60 % 60), (int)(seconds % 60), microseconds / 10000);
    return n >= 0 && (size_t)n < size;
}

// Writes one entry; the caller holds the lock.
static void vren_log_write_locked(const char *text)
{
    if (!vren_log_file)
        return;
    int64_t seconds;
    int microseconds;
    vren_time(&seconds, &microseconds);
    char prefix[64];
    vren_log_format_prefix(prefix, sizeof prefix, seconds, microseconds);
    fputs(prefix, vren_log_file);
    fputs(text, vren_log_file);
    fflush(vren_log_file);
}

static void vren_log_close_locked()
{
    if (vren_log_file)
        fclose(vren_log_file);
    vren_log_file = nullptr;
}

// Decides where the log goes from its first message; the caller holds the
// lock. Returns 1 when the message was the directive (and is not logged).
static int vren_log_decide_locked(const char *message)
{
    static const char directive[] = "VREN_LOGFILE=";
    const char *env = getenv("VREN_LOGFILE");
    int is_directive = strncmp(message, directive, sizeof directive - 1) == 0;

    // The directive's own name without its trailing line feed.
    char *named = nullptr;
    if (is_directive && !env) {
        const char *rest = message + sizeof directive - 1;
        size_t len = strlen(rest);
        while (len > 0 && (rest[len - 1] == '\n' || rest[len - 1] == '\r'))
            len--;
        named = strndup(rest, len);
    }
    const char *name = env ? env : named;

    vren_log_ready = 1;
    if (name && name[0]) {
        const char *mode = "w";
        if (name[0] == '>' && name[1] == '>') {
            mode = "a";
            name += 2;
        } else if (name[0] == '>') {
            name += 1;
        }
        if (name[0])
            vren_log_file = fopen(name, mode);
        if (vren_log_file) {
            char line[64];
            // The name may be long; write the line in pieces, one entry.
            int64_t seconds;
            int microseconds;
            vren_time(&seconds, &microseconds);
            vren_log_format_prefix(line, sizeof line, seconds, microseconds);
            fprintf(vren_log_file, "%sLogfile \"%s\" opened\n", line, name);
            fflush(vren_log_file);
            vren_log_write_locked("VREN 0.31\n");
        }
    }
    free(named);
    return is_directive;
}

static void vren_log_text(const char *text)
{
    pthread_mutex_lock(&vren_log_lock);
    int is_directive = 0;
    if (!vren_log_ready)
        is_directive = vren_log_decide_locked(text);
    if (!is_directive)
        vren_log_write_locked(text);
    pthread_mutex_unlock(&vren_log_lock);
}

void vren_log(const char *format, ...)
{
    if (!format) {
        vren_log_close();
        return;
    }
    char fixed[1024];
    va_list args;
    va_start(args, format);
    char *text = vren_format(fixed, sizeof fixed, format, args);
    va_end(args);
    if (!text)
        return;
    vren_log_text(text);
    if (text != fixed)
        free(text);
}

void vren_log_close()
{
    pthread_mutex_lock(&vren_log_lock);
    vren_log_close_locked();
    vren_log_ready = 1;
    pthread_mutex_unlock(&vren_log_lock);
}

void vren_log_reset_for_tests()
{
    pthread_mutex_lock(&vren_log_lock);
    vren_log_close_locked();
    vren_log_ready = 0;
    pthread_mutex_unlock(&vren_log_lock);
}

// ---------------------------------------------------------------------------
// Last error

void vren_error(const char *text)
{
    if (!text)
        text = vren_unknown_error;
    vren_log("Error: %s\n", text);
    // Keep a copy: callers pass texts in their own buffers, which may be
    // gone or reused by the time someone asks for the last error.
    char *copy = strdup(text);
    pthread_mutex_lock(&vren_log_lock);
    if (copy) {
        free(vren_last_error_text);
        vren_last_error_text = copy;
    }
    pthread_mutex_unlock(&vren_log_lock);
}

const char *vren_last_error()
{
    pthread_mutex_lock(&vren_log_lock);
    const char *text = vren_last_error_text ? vren_last_error_text : vren_unknown_error;
    pthread_mutex_unlock(&vren_log_lock);
    return text;
}

// ---------------------------------------------------------------------------
// Options

void vren_options_reset()
{
    pthread_mutex_lock(&vren_options_lock);
    free(vren_options_text);
    vren_options_text = nullptr;
    pthread_mutex_unlock(&vren_options_lock);
}

// Copies the text after "[name:" into value (cut to fit); 0 when the option
// is not in the text.
static int vren_option_find(const char *name, char *value, size_t size)
{
    char key[64];
    snprintf(key, sizeof key, "[%.60s:", name);

    pthread_mutex_lock(&vren_options_lock);
    if (!vren_options_text) {
        const char *env = getenv("VREN_OPTIONS");
        vren_options_text = strdup(env ? env : "");
    }
    const char *found = vren_options_text ? strstr(vren_options_text, key) : nullptr;
    if (found)
        snprintf(value, size, "%s", found + strlen(key));
    pthread_mutex_unlock(&vren_options_lock);
    return found != nullptr;
}

int vren_option_bool(const char *name, int default_value)
{
    char value[16];
    if (!vren_option_find(name, value, sizeof value))
        return default_value;
    if (strncmp(value, "yes]", 4) == 0 || strncmp(value, "on]", 3) == 0)
        return 1;
    if (strncmp(value, "no]", 3) == 0 || strncmp(value, "off]", 4) == 0)
        return 0;
    vren_log("unrecognized setting for %s\n", name);
    return default_value;
}

int vren_option_int(const char *name, int default_value)
{
    char value[64];
    if (!vren_option_find(name, value, sizeof value))
        return default_value;
    const char *p = value;
    while (isspace((unsigned char)*p))
        p++;
    int negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (!isdigit((unsigned char)*p)) {
        vren_log("unrecognized setting for %s\n", name);
        return default_value;
    }
    // Too many digits saturate at the ends of the int range.
    int64_t n = 0;
    for (; isdigit((unsigned char)*p); p++)
        if (n <= (int64_t)INT_MAX + 1)
            n = n * 10 + (*p - '0');
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    if (n < INT_MIN)
        n = INT_MIN;
    return (int)n;
}

// ---------------------------------------------------------------------------
// Mutexes (recursive: the owner may lock again, and unlocks as often)

struct vren_mutex {
    pthread_mutex_t mutex;
};

vren_mutex *vren_mutex_create()
{
    vren_mutex *m = (vren_mutex *)malloc(sizeof *m);
    if (!m) {
        vren_log("Can't create mutex\n");
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        vren_log("Can't create mutex\n");
        free(m);
        return nullptr;
    }
    return m;
}

void vren_mutex_destroy(vren_mutex *mutex)
{
    if (!mutex)
        return;
    pthread_mutex_destroy(&mutex->mutex);
    free(mutex);
}

int vren_mutex_lock(vren_mutex *mutex)
{
    return mutex && pthread_mutex_lock(&mutex->mutex) == 0;
}

void vren_mutex_unlock(vren_mutex *mutex)
{
    if (mutex)
        pthread_mutex_unlock(&mutex->mutex);
}

// ---------------------------------------------------------------------------
// Fatal exit

void vren_fatal(const char *text)
{
    if (vren_fatal_hook) {
        vren_fatal_hook(text);
    } else {
        fprintf(stderr, "Error: %s\n", text);
        fflush(stderr);
    }
    exit(1);
}
