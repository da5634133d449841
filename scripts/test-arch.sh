#!/usr/bin/env bash
# scripts/test-arch.sh i386|s390x|arm64: the library and its unit tests built with Debian's cross compiler for
# another architecture, and run there: i386 (32-bit) by this x86_64 kernel itself, s390x (big-endian) and
# arm64 (unsigned char) under qemu-user. Builds in build/arch-ARCH.
#
# The target's libraries are not installed as foreign packages: those must match the build host's own
# versions exactly, which the archive often cannot offer (and making them match would upgrade or downgrade
# the host's). They are downloaded with apt-get and unpacked into build/arch-ARCH/sysroot instead; only the
# cross compiler and qemu-user-static are installed.
source "$(dirname "$0")/common.sh"

usage() {
  echo "usage: $0 i386|s390x|arm64" >&2
  exit 2
}
[ $# -eq 1 ] || usage
ARCH=$1
case "$ARCH" in
  i386) TRIPLET=i686-linux-gnu MULTIARCH=i386-linux-gnu PROCESSOR=i686 LOADER=ld-linux.so.2 QEMU= ;;
  s390x) TRIPLET=s390x-linux-gnu MULTIARCH=s390x-linux-gnu PROCESSOR=s390x LOADER=ld64.so.1 QEMU=qemu-s390x-static ;;
  arm64) TRIPLET=aarch64-linux-gnu MULTIARCH=aarch64-linux-gnu PROCESSOR=aarch64 LOADER=ld-linux-aarch64.so.1
         QEMU=qemu-aarch64-static ;;
  *) usage ;;
esac
BUILD="$ROOT/build/arch-$ARCH"
SYSROOT="$BUILD/sysroot"
START=$SECONDS

# What the library and its tests link, as the target's Debian packages (see CMakeLists.txt).
TARGET_DEV=(libssl-dev libexpat1-dev uuid-dev libgtest-dev libgmock-dev libre2-dev libunwind-dev libdw-dev
            libelf-dev zlib1g-dev)

PACKAGES=(cmake pkg-config "g++-$TRIPLET")
[ -n "$QEMU" ] && PACKAGES+=(qemu-user-static)
ensure_packages

# apt-get knows the target's packages only once the architecture is added and its lists are fetched.
if [ "$ARCH" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$ARCH"; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "apt does not know $ARCH packages yet: run as root once, or: sudo dpkg --add-architecture $ARCH &&" \
      "sudo apt-get update" >&2
    exit 1
  fi
  dpkg --add-architecture "$ARCH"
  apt-get update
fi

# The target's packages the cross compiler stands in for: each installed as NAME-ARCH-cross.
compiler_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "*-$ARCH-cross" 2>/dev/null |
    sed -n "s/^ii  *\(.*\)-$ARCH-cross\$/\1:$ARCH/p"
}

# The target's packages these need, recursively, except those the cross compiler brings. The walk must stop
# at them rather than subtract everything they need afterwards: the C library's development package needs,
# through its RPC and Kerberos libraries, the very OpenSSL the library links.
sysroot_packages() {
  local -A seen=() brought=()
  local p
  local -a level=("${TARGET_DEV[@]/%/:$ARCH}") next
  while IFS= read -r p; do brought[$p]=1; done < <(compiler_packages)
  while [ "${#level[@]}" -gt 0 ]; do
    next=()
    for p in "${level[@]}"; do
      [ -n "${seen[$p]:-}" ] || [ -n "${brought[$p]:-}" ] && continue
      seen[$p]=1
      next+=("$p")
    done
    [ "${#next[@]}" -gt 0 ] || break
    mapfile -t level < <(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks \
      --no-replaces --no-enhances "${next[@]}" | awk -v arch=":$ARCH" \
      '/^ *[|]?(Pre)?Depends: [^<]/ && substr($2, length($2) - length(arch) + 1) == arch {print $2}')
  done
  printf '%s\n' "${!seen[@]}" | sort
}

# Relative links survive unpacking anywhere; absolute ones would point into the build host's own tree.
relink_absolute() {
  local link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    case "$target" in
      /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$SYSROOT$target")" "$link" ;;
    esac
  done < <(find "$SYSROOT" -type l -print0)
}

make_sysroot() {
  local -a packages versions
  mapfile -t packages < <(sysroot_packages)
  [ "${#packages[@]}" -gt 0 ] || { echo "no $ARCH packages found: try apt-get update" >&2; exit 1; }
  mapfile -t versions < <(apt-cache policy "${packages[@]}" | awk '/^[^ ]/ {p=$1; sub(/:$/, "", p)} /Candidate:/ {print p"="$2}')
  # Unpacked again only when the package set or a version changes.
  if [ -f "$SYSROOT/.packages" ] && [ "$(cat "$SYSROOT/.packages")" = "$(printf '%s\n' "${versions[@]}")" ]; then
    return 0
  fi
  echo "unpacking ${#versions[@]} $ARCH packages into $SYSROOT"
  rm -rf "$SYSROOT" "$BUILD/debs"
  mkdir -p "$SYSROOT" "$BUILD/debs"
  (cd "$BUILD/debs" && apt-get download -q "${versions[@]}" >/dev/null) || {
    echo "apt-get download failed: the package lists may be old (apt-get update)" >&2
    exit 1
  }
  local deb
  for deb in "$BUILD"/debs/*.deb; do
    dpkg-deb -x "$deb" "$SYSROOT"
  done
  relink_absolute
  printf '%s\n' "${versions[@]}" >"$SYSROOT/.packages"
}
make_sysroot

# Only the library and its unit tests: the tool, benchmarks, fuzz targets, examples and reference stay out.
# The tests are run below directly, so CTest need not list them by running the binary at build time.
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIVOZAZOR_WERROR=ON "${LAUNCHER[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/cross-linux.cmake" -DZIVOZAZOR_CROSS_TRIPLET="$TRIPLET" \
  -DZIVOZAZOR_CROSS_MULTIARCH="$MULTIARCH" -DZIVOZAZOR_CROSS_PROCESSOR="$PROCESSOR" \
  -DZIVOZAZOR_CROSS_SYSROOT="$SYSROOT" -DZIVOZAZOR_CROSS_LOADER="$LOADER" \
  -DZIVOZAZOR_BUILD_TESTS=ON -DZIVOZAZOR_BUILD_TOOLS=OFF -DZIVOZAZOR_BUILD_BENCHMARKS=OFF \
  -DZIVOZAZOR_BUILD_FUZZERS=OFF -DZIVOZAZOR_BUILD_EXAMPLES=OFF -DZIVOZAZOR_BUILD_DOCS=OFF \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target zivozazor_tests zivozazor_test_catalogue

# Tests that cannot run here, each with its reason. qemu-user (without binfmt_misc, as in a container) runs
# one program: a test that starts a program of the target (itself, a helper) cannot; nor can one that needs
# what the emulator does not pass through (ptrace, raw sockets) or reads the emulator's /proc entries as the
# program's own.
SKIPS=()
skip() {
  SKIPS+=("$1")
  printf 'skipped %-36s %s\n' "$1" "$2"
}
# Sets the machine's clock back: run alone, as root, by scripts/test.sh.
skip 'WallClockJump.*' "moves the machine's clock; run by scripts/test.sh alone"
# The crash handler writes core files, and names the processor in its report, for x86_64 only.
skip 'CrashTest.EachKindOfCrashLeavesReportLogRecordAndCore' "expects x86_64's report head and a core file"
skip 'CrashTest.CoreLeavesOutMemoryExcludedFromDumps' "core files are written on x86_64 only"
if [ -n "$QEMU" ]; then
  :
fi

filter="-$(IFS=:; echo "${SKIPS[*]}")"
# The programs' run path covers only their own direct libraries, not those the libraries need in turn.
libs="$SYSROOT/usr/lib/$MULTIARCH:$SYSROOT/lib/$MULTIARCH:/usr/$TRIPLET/lib"
# OpenSSL looks for its providers (Blowfish's legacy one) where the target's package installs them.
environment=(env "LD_LIBRARY_PATH=$libs" "OPENSSL_MODULES=$SYSROOT/usr/lib/$MULTIARCH/ossl-modules")
run=("${environment[@]}" ${QEMU:+"$QEMU"} "$BUILD/tests/zivozazor_tests" "--gtest_filter=$filter" --gtest_brief=1)
echo "running the tests on $ARCH${QEMU:+ under $QEMU}"
status=0
(cd "$BUILD/tests" && timeout 3600 "${run[@]}") || status=$?
echo "$ARCH: tests $([ $status -eq 0 ] && echo passed || echo "FAILED (status $status)"), ${#SKIPS[@]} patterns" \
  "skipped, $((SECONDS - START)) s"
exit $status
