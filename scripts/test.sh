#!/usr/bin/env bash
# Builds and runs the whole test suite: once in the release build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan
