#!/usr/bin/env bash
# The ABI check: the names a shared object exports, each with its version node, against a checked-in list.
#
#   scripts/abi.sh [--list FILE] [--headers DIR] [LIBRARY]   compare; exit 1 and name every difference
#   scripts/abi.sh --update [--list FILE] [LIBRARY]          write the list from the library
#
# LIBRARY defaults to build/release/libzivozazor.so.0, FILE to abi/libzivozazor.symbols. With --headers,
# every function and class that a header of DIR marks ZIVOZAZOR_API must be exported as well, so that a
# name the version script forgets cannot slip through (the tests link the static library and never notice).
# Only binutils and coreutils are used: the Debian package build runs this too.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
list="$ROOT/abi/libzivozazor.symbols"
library="$ROOT/build/release/libzivozazor.so.0"
headers=""
update=0
while [ $# -gt 0 ]; do
  case "$1" in
    --update) update=1 ;;
    --list) list=$2; shift ;;
    --headers) headers=$2; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    -*) echo "abi.sh: unknown option $1" >&2; exit 2 ;;
    *) library=$1 ;;
  esac
  shift
done
[ -f "$library" ] || { echo "abi.sh: no library at $library (build it first)" >&2; exit 2; }

# name@@NODE for a name's default version, name@NODE for an older one; each node's own marker (NODE) too.
exported() {
  nm -D --defined-only --with-symbol-versions "$library" | awk 'NF >= 3 { print $3 }' | sort -u
}

if [ "$update" -eq 1 ]; then
  exported > "$list"
  echo "abi.sh: wrote $(wc -l < "$list") names to $list"
  exit 0
fi
[ -f "$list" ] || { echo "abi.sh: no list at $list (scripts/abi.sh --update writes it)" >&2; exit 2; }

status=0
current=$(mktemp)
trap 'rm -f "$current"' EXIT
exported > "$current"
# A name without a version node escaped the version script (the nodes' own markers, type A, have none).
unversioned=$(nm -D --defined-only --with-symbol-versions "$library" | awk 'NF >= 3 && $2 != "A" && $3 !~ /@/ { print $3 }')
if [ -n "$unversioned" ]; then
  echo "abi.sh: exported without a version node (not covered by the version script):"
  printf '  %s\n' $unversioned
  status=1
fi
added=$(comm -13 <(sort -u "$list") "$current")
removed=$(comm -23 <(sort -u "$list") "$current")
show() {
  local name
  while IFS= read -r name; do
    if [ -n "$name" ]; then
      printf '  %s %s   (%s)\n' "$1" "$name" "$(printf '%s\n' "${name%%@*}" | c++filt)"
    fi
  done
}
if [ -n "$added$removed" ]; then
  echo "abi.sh: $library differs from $list:"
  printf '%s\n' "$added" | show +
  printf '%s\n' "$removed" | show -
  echo "A removed or changed name breaks the ABI; an added one needs the list updated (docs/ABI.md)."
  status=1
fi

if [ -n "$headers" ]; then
  # Declarations are matched on the header text with its lines joined: "ZIVOZAZOR_API <type> Name(" and
  # "class ZIVOZAZOR_API Name"; the macro's own definitions are left out.
  declared=$(cat "$headers"/*.h | grep -v '^[[:space:]]*#' | tr '\n' ' ' |
    grep -oE 'ZIVOZAZOR_API[^(;{]*\(|(class|struct) ZIVOZAZOR_API [A-Za-z_0-9]+' |
    sed -E 's/[[:space:]]*\($//' | grep -oE '[A-Za-z_0-9]+$' | sort -u)
  demangled=$(nm -D --defined-only -C "$library" | awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
    sed -E 's/@.*$//')
  missing=""
  for name in $declared; do
    # A C name as it is, a C++ function with its parameters, a class through its members.
    # A here-string, not a pipe: grep -q stops at the first match and a writer could die of SIGPIPE.
    grep -qE "^${name}(\\(|::|$)" <<< "$demangled" || missing+="  $name"$'\n'
  done
  if [ -n "$missing" ]; then
    echo "abi.sh: declared ZIVOZAZOR_API in $headers but not exported by $library:"
    printf '%s' "$missing"
    status=1
  fi
fi

[ "$status" -eq 0 ] && echo "abi.sh: $library matches $list ($(wc -l < "$current") names)"
exit "$status"
