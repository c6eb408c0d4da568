// bench_support.h: what several benchmarks share.
//
// Allocation counting: the benchmark program's own malloc family forwards to
// the C library's and counts while counting is on (not under the address
// sanitizer, which owns the allocator: bench_alloc_counted is then 0).
//
// Data folders: a benchmark that reads the game data points KV_HOME at the
// built data for its own run only; bench_data_scope puts back what it found.
#pragma once

#include <string>

extern long bench_alloc_count;
extern int bench_alloc_counting;
extern const int bench_alloc_counted;

// The build folder that holds the generated archive, "" when none is found.
std::string bench_build_folder();

struct bench_data_scope {
    bench_data_scope();  // KV_HOME = the build folder (when found); search folders rebuilt
    ~bench_data_scope(); // KV_HOME as it was; search folders rebuilt
    bench_data_scope(const bench_data_scope &) = delete;
    bench_data_scope &operator=(const bench_data_scope &) = delete;
    int ready;           // 1 when the archive was found

private:
    int had;
    std::string saved;
};
