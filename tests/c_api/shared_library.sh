#!/usr/bin/env bash
# The shared runtime library as a door meets it: its soname, nothing but the public API in its
# dynamic symbols, and a C door built against it that loads it and takes a call.
#   tests/c_api/shared_library.sh LIBRARY DOOR
set -euo pipefail
library=$1 door=$2
fail() { echo "shared library: $*"; exit 1; }

# Each tool's output taken whole first: grep -q ending a pipe early would fail it (pipefail).
dynamic=$(readelf -d "$library")
symbols=$(nm -D --defined-only "$library")
demangled=$(nm -D --defined-only -C "$library")
loads=$(ldd "$door")
grep -q 'Library soname: \[libtavorin-door.so.1\]' <<<"$dynamic" || fail "no soname libtavorin-door.so.1"

# Every defined dynamic symbol is the C API's, or C++ of the namespaces door and platform (not
# the Linux machine's inside, platform::host), or the version node.
others=$(cut -d' ' -f3- | sed 's/@@TAVORIN_DOOR_1$//' \
  | grep -Ev '^(tavorin_[a-z_0-9]+|TAVORIN_DOOR_1)$' \
  | grep -Ev '^((typeinfo|typeinfo name|vtable|guard variable) for )?(door|platform)::' || true)
[ -z "$others" ] || fail "exports more than the public API:"$'\n'"$others"
! grep -q 'platform::host::' <<<"$demangled" || fail "exports platform::host"
grep -q ' T tavorin_input_line' <<<"$symbols" || fail "no tavorin_input_line"

grep -q 'libtavorin-door.so.1 => ' <<<"$loads" || fail "$door does not load libtavorin-door.so.1"

# One call: the caller on standard input and output, as inetd gives it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/node"
printf 'GAP\r\n%s\r\n\r\n\r\n0\r\n' "$work/node" >"$work/door.cfg"
for n in $(seq 1 38); do
  case $n in 1) echo "COM1:";; 2) echo 38400;; 10) echo "Ann Caller";; 19) echo 60;; 20) echo GR;; *) echo 0;; esac
done | sed 's/$/\r/' >"$work/node/DOOR.SYS"
(cd "$work" && (sleep 1; printf 'blue\r'; sleep 1; printf 'x'; sleep 1) \
  | TAVORIN_CONSOLE=none TAVORIN_COM1=stdio timeout 20 "$door" door.cfg >"$work/out" 2>&1) \
  || { cat -v "$work/out"; fail "the door failed its call"; }
grep -q 'Hello, Ann Caller' "$work/out" && grep -q 'blue' "$work/out" && grep -q 'Bye' "$work/out" \
  || { cat -v "$work/out"; fail "the call did not go through"; }
echo "shared library: soname, public symbols only, loaded by a door that took a call"
