// bench_support.cpp: allocation counting and the data-folder scope of the
// benchmarks.
#include "bench_support.h"

#include <cstdlib>

#include <unistd.h>

#include "assets/path.h"

// Replaces the program's malloc, calloc and realloc with versions that raise a counter while a
// flag is set and then forward to glibc's own entry points. It also finds the build folder from
// the running executable's path, and a scope object points KV_HOME there until its destructor puts
// the old setting back. Both ends of the scope call path_reset after they have dealt with the
// variable.
long bench_alloc_count;
int bench_alloc_counting;

#if defined(__SANITIZE_ADDRESS__)
const int bench_alloc_counted = 0;
#else
const int bench_alloc_counted = 1;

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

extern "C" void *malloc(size_t n)
{
    if (bench_alloc_counting)
        bench_alloc_count++;
    return __libc_malloc(n);
}

extern "C" void *calloc(size_t n, size_t size)
{
    if (bench_alloc_counting)
        bench_alloc_count++;
    return __libc_calloc(n, size);
}

extern "C" void *realloc(void *p, size_t n)
{
    if (bench_alloc_counting)
        bench_alloc_count++;
    return __libc_realloc(p, n);
}
#endif

std::string bench_build_folder()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    // readlink writes no terminator, which is why its limit was one byte short of the buffer.
    exe[n] = 0;
    // The program lies in the build folder or in its "bench" folder.
    std::string dir(exe);
    // The first erase drops the program's name, the second its folder: /b/bench/prog tests
    // /b/bench, then /b.
    for (int up = 0; up < 2 && dir.rfind('/') != std::string::npos; up++) {
        dir.erase(dir.rfind('/'));
        if (access((dir + "/zzzz.saf").c_str(), R_OK) == 0)
            return dir;
    }
    return "";
}

bench_data_scope::bench_data_scope() : ready(0), had(0)
{
    const char *v = getenv("KV_HOME");
    // Tells an unset variable from an empty one, so the destructor knows whether to unset it.
    had = v != nullptr;
    if (v)
        saved = v;
    std::string dir = bench_build_folder();
    if (!dir.empty()) {
        setenv("KV_HOME", dir.c_str(), 1);
        ready = 1;
    } else if (v && access((saved + "/zzzz.saf").c_str(), R_OK) == 0) {
        // With no build folder found, a KV_HOME that already holds the archive is kept as it is.
        ready = 1;
    }
    path_reset();
}

bench_data_scope::~bench_data_scope()
{
    if (had)
        setenv("KV_HOME", saved.c_str(), 1);
    else
        unsetenv("KV_HOME");
    path_reset();
}
