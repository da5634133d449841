#!/usr/bin/env bash
# Every test: a normal build (GCC), a build under AddressSanitizer and UndefinedBehaviorSanitizer (Clang,
# so that both compilers build the tree warning-free), and the concurrency tests under ThreadSanitizer.
# Any failure or sanitizer report fails the run.
source "$(dirname "$0")/common.sh"
ensure_packages

run_ctest() {
  local dir="$ROOT/build/$1"
  shift
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --no-tests=error "$@")
}

build release
run_ctest release

CC=clang CXX=clang++ build asan -DZIVOZAZOR_SANITIZE=address,undefined -DZIVOZAZOR_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest asan

build tsan -DZIVOZAZOR_SANITIZE=thread -DZIVOZAZOR_BUILD_BENCHMARKS=OFF -DZIVOZAZOR_BUILD_TOOLS=OFF
TSAN_OPTIONS=halt_on_error=1 run_ctest tsan -R 'Threads\.'
echo "all tests passed"
