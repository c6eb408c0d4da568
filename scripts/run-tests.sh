#!/usr/bin/env bash
# Runs every test of one build folder through CTest. The display tests need
# an X server: the whole run goes under xvfb-run so they find one.
set -euo pipefail
build=$1
export SDL_AUDIODRIVER=dummy
export KV_HEADLESS=1
# intercept_tls_get_addr=0: the GL driver is loaded and unloaded at run
# time, and the leak checker's record of its thread-local blocks can go
# stale; reading a stale block at exit crashes the checker itself (one run in
# about forty) instead of reporting anything.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0}
cd "$build"
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "${KV_TEST_JOBS:-$(nproc)}"
