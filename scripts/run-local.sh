#!/usr/bin/env bash
# Builds the door and starts a local session in this terminal: the shipped example
# configuration, the local log-on, and the wall's files in a scratch directory of its own.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" --runtime
cmake --preset default -S "$top" >/dev/null
cmake --build "$top/build" -j "$(nproc)" --target tavorin >/dev/null

wall="${TAVORIN_WALL_DIR:-$top/build/local-wall}"
mkdir -p "$wall"
cd "$wall"
exec "$top/build/tavorin" "$top/examples/local.cfg" /L "$@"
