# Shared by scripts/main.sh and scripts/test.sh: Debian packages and CMake builds.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
PACKAGES=(build-essential clang libclang-rt-14-dev cmake pkg-config libssl-dev libexpat1-dev uuid-dev
          zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev libboost-dev libre2-dev
          iproute2 libunwind-dev libdw-dev libelf-dev gdb libspdlog-dev libprotobuf-dev
          protobuf-compiler jq bsdextrautils groff-base tshark doxygen graphviz)

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

ensure_packages() {
  local -a missing
  mapfile -t missing < <(missing_packages)
  [ "${#missing[@]}" -eq 0 ] && return 0
  # One line each, so that the suggested command can be pasted as it is.
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "run this script as root once, or: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" ||
    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"; }
}

# build DIR [CMAKE_OPTIONS...]: configures (once) and builds the tree in build/DIR.
build() {
  local dir="$ROOT/build/$1"
  shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIVOZAZOR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}
