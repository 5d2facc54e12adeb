#!/usr/bin/env bash
# Builds and runs the whole test suite: once in the release build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer (the end-to-end fault tests included), then
# every fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

# No function of the platform, the runtime or the door over 80 lines unless a comment above it
# says why it is kept whole.
python3 scripts/long_functions.py .

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default
# The door runtime installed into a temporary prefix; the viewer door built against it.
scripts/door-library.sh build

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan

# The short fuzz run: every fuzz target 10 seconds with the sanitizers, side by side (build-fuzz/).
# scripts/proof.sh runs them longer, beside the benchmarks and the whole fault suite.
scripts/proof.sh --fuzz-only --seconds 10
