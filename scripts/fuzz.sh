#!/usr/bin/env bash
# Fuzzes every target of fuzz/ (or the TARGETs named) for SECONDS each (default 60) under AddressSanitizer and
# UndefinedBehaviorSanitizer, each with its dictionary (fuzz/<name>.dict) and engine options
# (fuzz/<name>.options). Each new failing input (crash, time-out, memory limit, leak) is kept in
# fuzz/regressions/<name>/, which the tests replay. Prints per target the inputs run per second, libFuzzer's
# coverage figure (cov: edges of the instrumented code reached) and the lines of src/ that the target's
# corpus covers, measured by replaying it in a second build with Clang's source coverage.
# Writes only below build/ and fuzz/regressions/.
source "$(dirname "$0")/common.sh"
PACKAGES+=(llvm-14)  # llvm-profdata and llvm-cov, for the lines covered
ensure_packages

SECONDS_EACH=${1:-60}
if ! [[ $SECONDS_EACH =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS [TARGET...]]   (fuzzing time per target, default 60; every target by default)" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
for name in "$@"; do
  [ -f "$ROOT/fuzz/$name.cpp" ] || { echo "$0: no fuzz target '$name' in fuzz/" >&2; exit 2; }
done
TARGETS=("$@")

# The tool stays in the build: the targets named zivo_* fuzz its readers, which need its sources.
ONLY_LIBRARY=(-DZIVOZAZOR_BUILD_TESTS=OFF -DZIVOZAZOR_BUILD_BENCHMARKS=OFF -DZIVOZAZOR_BUILD_EXAMPLES=OFF
              -DZIVOZAZOR_BUILD_TOOLS=ON)
CC=clang CXX=clang++ build fuzz -DZIVOZAZOR_SANITIZE=address,undefined -DZIVOZAZOR_LIBFUZZER=ON "${ONLY_LIBRARY[@]}"
CC=clang CXX=clang++ build fuzz-coverage -DZIVOZAZOR_LIBFUZZER=OFF "${ONLY_LIBRARY[@]}" \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping"

# A smaller quarantine of freed blocks: with the default 256 MB of it, a target that allocates much per
# input (the regular expressions) reaches the 512 MB memory limit after some minutes without any leak.
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=64 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The options of fuzz/<name>.options ("key = value" lines of its [libfuzzer] section) as engine flags.
engine_options() {
  local file="$ROOT/fuzz/$1.options"
  [ -f "$file" ] || return 0
  awk -F '=' '/^\[/ { section = $0; next }
              section == "[libfuzzer]" && /=/ && !/^[ \t]*#/ {
                gsub(/[ \t]/, "", $1); gsub(/^[ \t]+|[ \t]+$/, "", $2); print "-" $1 "=" $2 }' "$file"
}

# Copies the failing inputs of this run into fuzz/regressions/<name>/ unless one with the same content is
# there already (libFuzzer names them by the SHA-1 of their content). Prints how many were new.
keep_failures() {
  local name=$1 artifacts=$2 kept=0 f
  for f in "$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-* "$artifacts"/leak-*; do
    [ -f "$f" ] || continue
    mkdir -p "$ROOT/fuzz/regressions/$name"
    if [ ! -e "$ROOT/fuzz/regressions/$name/$(basename "$f")" ]; then
      cp "$f" "$ROOT/fuzz/regressions/$name/"
      kept=$((kept + 1))
    fi
    rm -f "$f"
  done
  echo "$kept"
}

# Lines of src/ covered when the coverage build replays the target's corpus and seeds.
lines_covered() {
  local name=$1 work=$2 profiles="$ROOT/build/fuzz-coverage/profiles"
  mkdir -p "$profiles"
  rm -f "$profiles/$name".*
  LLVM_PROFILE_FILE="$profiles/$name.profraw" "$ROOT/build/fuzz-coverage/fuzz/fuzz_$name" \
    "$work/corpus" "$ROOT/fuzz/corpus/$name" >/dev/null 2>&1 || true
  llvm-profdata merge -sparse "$profiles/$name.profraw" -o "$profiles/$name.profdata" 2>/dev/null || return 0
  llvm-cov report "$ROOT/build/fuzz-coverage/fuzz/fuzz_$name" -instr-profile="$profiles/$name.profdata" \
    "$ROOT/src" 2>/dev/null | awk '$1 == "TOTAL" { printf "%d of %d", $8 - $9, $8 }'
}

SUMMARY=()
FAILED=0
for source in "$ROOT"/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  [ "$name" = replay_main ] && continue
  if [ ${#TARGETS[@]} -gt 0 ] && ! printf '%s\n' "${TARGETS[@]}" | grep -qx "$name"; then continue; fi
  work="$ROOT/build/fuzz/work/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  args=(-print_final_stats=1 -timeout=25 -artifact_prefix="$work/artifacts/")
  [ -f "$ROOT/fuzz/$name.dict" ] && args+=(-dict="$ROOT/fuzz/$name.dict")
  mapfile -t own < <(engine_options "$name")
  args+=("${own[@]}")  # later flags win, so a target's own time-out replaces the default

  # The engine stops at a failure; it starts again on the corpus grown so far until the time is used.
  units=0 spent=0 new=0 runs=0
  while [ "$spent" -lt "$SECONDS_EACH" ] && [ "$runs" -lt 50 ]; do
    start=$(date +%s)
    log="$work/run-$runs.log"
    "$ROOT/build/fuzz/fuzz/fuzz_$name" "${args[@]}" -max_total_time=$((SECONDS_EACH - spent)) \
      "$work/corpus" "$ROOT/fuzz/corpus/$name" >"$log" 2>&1 || true
    spent=$((spent + $(date +%s) - start))
    units=$((units + $(awk '/^stat::number_of_executed_units:/ { print $2 }' "$log" | tail -1 | grep . || echo 0)))
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    new=$((new + $(keep_failures "$name" "$work/artifacts")))
    runs=$((runs + 1))
  done
  rate=$((units / (spent > 0 ? spent : 1)))
  [ "$new" -gt 0 ] && FAILED=1
  SUMMARY+=("$(printf '%-14s %8s exec/s %6s cov  %16s lines of src/  %d new failing input(s)' \
    "$name" "$rate" "${cov:-?}" "$(lines_covered "$name" "$work")" "$new")")
done

echo
echo "fuzzed each target for ${SECONDS_EACH}s (exec/s: inputs run over the wall time of the runs)"
printf '%s\n' "${SUMMARY[@]}"
if [ "$FAILED" -ne 0 ]; then
  echo "new failing inputs are in fuzz/regressions/; the logs are in build/fuzz/work/<name>/" >&2
  exit 1
fi
