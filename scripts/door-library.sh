#!/usr/bin/env bash
# Installs the door runtime (the tavorin-dev files) from a configured build into a temporary
# prefix and builds the example viewer door out of tree against it, as a door author would:
# once with find_package(tavorin-door) (its unit tests run too), once by hand with pkg-config.
# Each build then runs the viewer for one call.
#   scripts/door-library.sh [BUILD_DIR]      (default: build, the release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
cmake --install "$build" --component dev --prefix "$prefix" >/dev/null
cp -r examples/doors/viewer "$work/viewer"   # the door's sources alone, outside the tree

# A call as a BBS hands it over: DOOR.SYS for a caller on COM1, the caller on standard input
# and output (as inetd gives it), no sysop's terminal; the picture must reach the caller.
call() {
  local viewer=$1 dir=$work/call
  rm -rf "$dir" && mkdir -p "$dir/node"
  printf 'GAP\r\n%s\r\n\r\n\r\n0\r\n' "$dir/node" >"$dir/door.cfg"
  for n in $(seq 1 38); do
    case $n in 1) echo "COM1:";; 2) echo 38400;; 10) echo "Ann Caller";; 19) echo 60;; 20) echo GR;; *) echo 0;; esac
  done | sed 's/$/\r/' >"$dir/node/DOOR.SYS"
  printf '\033[1;33mYELLOW\033[0m picture\r\n' >"$dir/ART.ANS"
  (cd "$dir" && (sleep 1; printf 'x'; sleep 2) | TAVORIN_CONSOLE=none TAVORIN_COM1=stdio timeout 20 "$viewer" door.cfg - ART.ANS >"$dir/out" 2>&1) \
    || { echo "door-library: $viewer failed its call"; cat -v "$dir/out"; exit 1; }
  grep -q 'YELLOW' "$dir/out" || { echo "door-library: $viewer did not show the picture"; cat -v "$dir/out"; exit 1; }
}

# find_package(tavorin-door), the way the viewer's own CMakeLists.txt builds.
cmake -S "$work/viewer" -B "$work/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
ctest --test-dir "$work/cmake-build" --output-on-failure --no-tests=error >/dev/null \
  || { ctest --test-dir "$work/cmake-build" --output-on-failure; exit 1; }
call "$work/cmake-build/tavorin-viewer"

# pkg-config alone, no CMake.
pc_dir=$(dirname "$(find "$prefix" -name tavorin-door.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs tavorin-door)
# shellcheck disable=SC2086
c++ -std=c++20 -O2 -o "$work/tavorin-viewer" "$work/viewer/viewer.cpp" "$work/viewer/main.cpp" $flags
call "$work/tavorin-viewer"

echo "door-library: the viewer builds out of tree with find_package and with pkg-config, and runs"
