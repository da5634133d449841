#!/usr/bin/env bash
# Every test: a normal build (GCC), a build under AddressSanitizer and UndefinedBehaviorSanitizer (Clang,
# so that both compilers build the tree warning-free), the concurrency tests under ThreadSanitizer, and the
# Debian packages.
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

# The Debian packages with their own test run (the suite again, built with the distribution's flags and
# hardening), lintian-clean, installed and used by a consumer: about 3 minutes on an idle 2-core machine.
bash "$ROOT/scripts/package.sh"
if [ "$(id -u)" -eq 0 ]; then
  bash "$ROOT/scripts/package-check.sh"
else
  echo "not root: the packages were built but not installed (scripts/package-check.sh needs root)"
fi
echo "all tests passed"
