#!/usr/bin/env bash
# Proof that the ABI check bites: tiny shared objects linked with a version script, as the library is, are
# compared with the list made from the first of them. One that exports a name more and one that exports a
# name fewer must each fail and name that symbol; a name declared ZIVOZAZOR_API in a header but hidden
# must fail the header comparison. The unchanged object must pass.
#   planted.sh ABI_SCRIPT C_COMPILER WORK_DIR
set -euo pipefail
abi=$1 cc=$2 work=$3-$$
rm -rf "$work"
mkdir -p "$work/include"
trap 'rm -rf "$work"' EXIT

cat > "$work/lib.map" <<'MAP'
PLANT_0 {
  global: plant_kept; plant_other;
  local: *;
};
MAP
# Every variant holds an internal function that the version script must keep out of the list.
build() {  # NAME EXTRA_FUNCTIONS...
  local name=$1 src="$work/$1.c" f
  shift
  : > "$src"
  for f in "$@"; do printf 'int %s(void) { return 1; }\n' "$f" >> "$src"; done
  printf 'int plant_internal(void) { return 2; }\n' >> "$src"
  "$cc" -shared -fPIC -o "$work/$name.so" "$src" -Wl,--version-script="$work/lib.map"
}
build base plant_kept plant_other
# The version script of a build that adds a name exports it.
sed -i 's/plant_other;/plant_other; plant_extra;/' "$work/lib.map"
build more plant_kept plant_other plant_extra
build fewer plant_kept

bash "$abi" --update --list "$work/list" "$work/base.so" > /dev/null
if grep -q plant_internal "$work/list"; then
  echo "FAIL: the version script let an internal name into the list"; exit 1
fi

expect() {  # WHAT EXPECTED_STATUS PATTERN ARGS...
  local what=$1 want=$2 pattern=$3 out status=0
  shift 3
  out=$(bash "$abi" "$@" 2>&1) || status=$?
  if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" <<< "$out"; then
    echo "FAIL: $what: status $status (wanted $want), output:"; echo "$out"; exit 1
  fi
  echo "ok: $what"
}
expect "unchanged object passes" 0 'matches' --list "$work/list" "$work/base.so"
expect "one more name is reported as added" 1 '^  \+ plant_extra@@PLANT_0' --list "$work/list" "$work/more.so"
expect "one fewer name is reported as removed" 1 '^  - plant_other@@PLANT_0' --list "$work/list" "$work/fewer.so"

# A header declaring a name the object hides, beside one it exports.
printf '#define ZIVOZAZOR_API __attribute__((visibility("default")))\n' > "$work/include/plant.h"
printf 'ZIVOZAZOR_API int plant_kept(void);\n' >> "$work/include/plant.h"
expect "every declared name exported passes" 0 'matches' --headers "$work/include" --list "$work/list" "$work/base.so"
printf 'ZIVOZAZOR_API int\n  plant_internal(void);\n' >> "$work/include/plant.h"
expect "a declared name the object hides fails" 1 '^  plant_internal$' --headers "$work/include" --list "$work/list" "$work/base.so"
echo "abi.planted: all cases passed"
