#!/usr/bin/env bash
# Installs the door runtime (the tavorin-dev files) from a configured build into a temporary
# prefix and builds the example doors out of tree against it, as a door author would: the
# viewer (C++) and the poll (C) once with find_package(tavorin-door) (their unit tests run
# too), once by hand with pkg-config; a first C door with cc alone. Each build then runs its
# door for one call.
#   scripts/door-library.sh [BUILD_DIR]      (default: build, the release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
cmake --install "$build" --component dev --prefix "$prefix" >/dev/null
# The doors' sources alone, outside the tree.
cp -r examples/doors/viewer "$work/viewer"
cp -r examples/doors/poll "$work/poll"
cp tests/c_api/hello.c "$work/hello.c"

# A call as a BBS hands it over: DOOR.SYS for a caller on COM1, the caller on standard input
# and output (as inetd gives it), no sysop's terminal. `call NAME KEYS WANTED DOOR ARGS...`:
# the caller types each character of KEYS a second apart; WANTED must reach the caller.
call() {
  local name=$1 keys=$2 wanted=$3 dir=$work/call-$1
  shift 3
  rm -rf "$dir" && mkdir -p "$dir/node"
  printf 'GAP\r\n%s\r\n\r\n\r\n0\r\n' "$dir/node" >"$dir/door.cfg"
  for n in $(seq 1 38); do
    case $n in 1) echo "COM1:";; 2) echo 38400;; 10) echo "Ann Caller";; 19) echo 60;; 20) echo GR;; *) echo 0;; esac
  done | sed 's/$/\r/' >"$dir/node/DOOR.SYS"
  printf '\033[1;33mYELLOW\033[0m picture\r\n' >"$dir/ART.ANS"
  printf 'Which door?\r\nThe viewer\r\nThe poll\r\n' >"$dir/POLL.TXT"
  (cd "$dir" && (for ((i = 0; i < ${#keys}; i++)); do sleep 1; printf '%s' "${keys:i:1}"; done; sleep 2) \
    | TAVORIN_CONSOLE=none TAVORIN_COM1=stdio timeout 30 "$@" >"$dir/out" 2>&1) \
    || { echo "door-library: $* failed its call"; cat -v "$dir/out"; exit 1; }
  grep -q "$wanted" "$dir/out" || { echo "door-library: $* did not show '$wanted'"; cat -v "$dir/out"; exit 1; }
}

# find_package(tavorin-door), the way the doors' own CMakeLists.txt build.
for door in viewer poll; do
  cmake -S "$work/$door" -B "$work/$door-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$door-build" >/dev/null
  ctest --test-dir "$work/$door-build" --output-on-failure --no-tests=error >/dev/null \
    || { ctest --test-dir "$work/$door-build" --output-on-failure; exit 1; }
done
call viewer x YELLOW "$work/viewer-build/tavorin-viewer" door.cfg - ART.ANS
call poll 2x '1 vote in all' "$work/poll-build/tavorin-poll" door.cfg -
# The poll on the shared library, picked by its CMake option; the prefix is no system one, so
# the loader is told where the library is.
libdir=$(dirname "$(find "$prefix" -name 'libtavorin-door.so.1' | head -n 1)")
cmake -S "$work/poll" -B "$work/poll-shared-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$prefix" -DPOLL_SHARED=ON >/dev/null
cmake --build "$work/poll-shared-build" >/dev/null
loads=$(ldd "$work/poll-shared-build/tavorin-poll")
grep -q libtavorin-door.so.1 <<<"$loads" \
  || { echo "door-library: the shared poll does not load libtavorin-door.so.1"; exit 1; }
call poll-shared 1x '1 vote in all' env LD_LIBRARY_PATH="$libdir" "$work/poll-shared-build/tavorin-poll" door.cfg -

# pkg-config alone, no CMake: c++ for the viewer, cc for the C doors.
pc_dir=$(dirname "$(find "$prefix" -name tavorin-door.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs tavorin-door)
# shellcheck disable=SC2086
c++ -std=c++20 -O2 -o "$work/tavorin-viewer" "$work/viewer/viewer.cpp" "$work/viewer/main.cpp" $flags
call viewer-pc x YELLOW "$work/tavorin-viewer" door.cfg - ART.ANS
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -o "$work/tavorin-poll" "$work/poll/poll.c" "$work/poll/main.c" $flags
call poll-pc 1x '1 vote in all' "$work/tavorin-poll" door.cfg -
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -o "$work/hello" "$work/hello.c" $flags
call hello $'blue\rx' 'minutes left. Bye' "$work/hello" door.cfg
# Any door under a BBS: the wrapper a BBS's door entry runs, told which door by TAVORIN_BIN.
mkdir -p "$work/wrapped"
call wrapped $'blue\rx' 'minutes left. Bye' env TAVORIN_BIN="$work/hello" "$PWD/bin/tavorin-door" \
  --wall "$work/wrapped" --com1 stdio GAP "$work/call-wrapped/node"
# The same first door against the shared library, with pkg-config.
shared_flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs tavorin-door-shared)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -o "$work/hello-shared" "$work/hello.c" $shared_flags
call hello-shared $'blue\rx' 'minutes left. Bye' env LD_LIBRARY_PATH="$libdir" "$work/hello-shared" door.cfg

echo "door-library: the viewer and the C doors build out of tree with find_package and with pkg-config, static and shared, and run"
