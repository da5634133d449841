#!/usr/bin/env bash
# The built packages in use: installs build/packages/*.deb with apt-get (which brings their dependencies),
# builds the small consumer of tests/install/consumer against the installed files once through the CMake
# package and once through pkg-config, runs both, runs `zivo --version`, and looks for the manual page and
# the completion when the tools package holds them. The packages are removed again at the end unless
# KEEP_PACKAGES=1, so that the machine's other builds see no installed copy of the library.
source "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "package-check.sh installs packages: run it as root" >&2; exit 1; }

out="$ROOT/build/packages"
debs=("$out"/libzivozazor0_*.deb "$out"/libzivozazor-dev_*.deb "$out"/zivozazor-tools_*.deb)
for deb in "${debs[@]}"; do
  [ -e "$deb" ] || { echo "no $deb: run scripts/package.sh first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zivozazor-package-check.XXXXXX")
remove() {
  [ "${KEEP_PACKAGES:-0}" = 1 ] ||
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -o DPkg::Lock::Timeout=600 \
      libzivozazor0 libzivozazor-dev zivozazor-tools > /dev/null
  rm -rf "$work"
}
trap remove EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=600 --allow-downgrades \
  --reinstall "${debs[@]}"
dpkg-query -W -f='${Package} ${Version} ${Status}\n' libzivozazor0 libzivozazor-dev zivozazor-tools

# Under pipefail a grep that stops at its first match (-q) can fail a pipeline by its writer's SIGPIPE:
# the greps below read everything.
consumer="$ROOT/tests/install/consumer"
expect_login() {  # PROGRAM: the consumer reads its own message back and prints the code's name
  local output
  output=$("$1")
  echo "$1: $output"
  [[ $output == *CMD_LOGIN* ]] || { echo "unexpected output from $1" >&2; exit 1; }
}

# find_package with no hint: the package file is found in the system's multiarch library folder.
cmake -S "$consumer" -B "$work/cmake" > /dev/null
cmake --build "$work/cmake" > /dev/null
expect_login "$work/cmake/consumer"
# /lib and /usr/lib are one folder on a merged-/usr system.
ldd "$work/cmake/consumer" | grep -E "=> (/usr)?/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libzivozazor\.so\.0 " > /dev/null ||
  { echo "the CMake consumer does not use the installed library" >&2; ldd "$work/cmake/consumer"; exit 1; }

# pkg-config from its default search path.
echo "pkg-config: $(pkg-config --modversion zivozazor) $(pkg-config --cflags --libs zivozazor)"
# shellcheck disable=SC2046
c++ -std=c++17 "$consumer/main.cpp" $(pkg-config --cflags --libs zivozazor) -o "$work/pc-consumer"
expect_login "$work/pc-consumer"

zivo --version
command -v zivo | grep -x /usr/bin/zivo > /dev/null
if dpkg -L zivozazor-tools | grep '/man1/zivo\.1' > /dev/null; then
  man -P cat zivo | head -n 5
fi
if dpkg -L zivozazor-tools | grep 'completions/zivo$' > /dev/null; then
  bash -c 'source /usr/share/bash-completion/completions/zivo && complete -p zivo'
fi
echo "package-check.sh: the packages install and a consumer builds and runs both ways"
