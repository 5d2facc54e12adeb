#!/usr/bin/env bash
# Builds the release configuration (the default preset) and runs the benchmarks of the real
# binary, printing tables of figures beside their baselines: the sysop's side (door_bench, about
# 15 seconds, 10 of them the idle measurement) and the caller's on the line a BBS hands over
# (caller_bench, about 15 seconds). TAVORIN_BUILD_DIR chooses another build directory.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVORIN_BUILD_DIR:-$top/build}"
"$top/scripts/deps.sh"
cmake --preset default -S "$top" -B "$build" -DTAVORIN_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target door_bench caller_bench tavorin >/dev/null
echo "tavorin benchmarks ($(uname -srm), $(nproc) CPUs, files in ${TMPDIR:-/tmp})"
"$build/bench/door_bench" 2>/dev/null
echo
"$build/bench/caller_bench" 2>/dev/null
