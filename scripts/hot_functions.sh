#!/usr/bin/env bash
# Writes cmake/hot_functions.txt: the door's functions that the caller benchmark's calls run (the
# screens, the everyday call, the call that posts), one symbol a line. The link lays them out side
# by side, so that a call's code fills a few whole pages of the program instead of touching most
# of them: the kernel maps a program's text 64 KiB around each page a call first runs.
#
#   scripts/hot_functions.sh [BUILD_DIR]      (default: build, the release build, with its bench)
#
# Run it again when the door's code has moved on; a name that no longer exists is passed over
# by the link, and a function missing from the list still works, only from a page of its own.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target tavorin caller_bench >/dev/null
# The bench runs this in place of the door: the door under callgrind, its names as linked.
cat >"$work/door" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind --demangle=no --callgrind-out-file=$work/calls.%p "$build/tavorin" "\$@"
EOF
chmod +x "$work/door"
TAVORIN_BINARY="$work/door" "$build/bench/caller_bench" 200 1 1 >/dev/null 2>"$work/bench.log" || { cat "$work/bench.log" >&2; exit 1; }

python3 - "$build/tavorin" "$work"/calls.* >"$top/cmake/hot_functions.txt" <<'EOF'
import re
import sys

door, outputs = sys.argv[1], sys.argv[2:]
names = set()
for path in outputs:
    objects, functions, current = {}, {}, None
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.match(r"^(c?)(ob|fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        called, kind, key, name = m.groups()
        table = objects if kind == "ob" else functions
        if name:
            table[key] = name
        if called:
            continue
        if kind == "ob":
            current = objects[key]
        elif current == door:
            names.add(functions[key])
# Symbols only: not valgrind's own names for what it cannot name ("(below main)", addresses).
print("\n".join(sorted(n for n in names if re.fullmatch(r"[A-Za-z_][\w.$]*", n))))
EOF
echo "hot_functions: $(wc -l <"$top/cmake/hot_functions.txt") functions in cmake/hot_functions.txt"
