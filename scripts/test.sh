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
# The tests that act as another user, once more from a copy in a folder only we may enter (as a
# clone in root's home folder or in a mktemp -d folder is): what that user runs or reads must
# come with them, never from the build folder.
own="$(mktemp -d)"
trap 'rm -rf -- "$own"' EXIT
cp build/tavorin build/tests/e2e_tests "$own/"
TMPDIR="$own" TAVORIN_BINARY="$own/tavorin" "$own/e2e_tests" --gtest_filter='*AnotherUser*'
# The door runtime installed into a temporary prefix; the viewer door built against it.
scripts/door-library.sh build

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan

# The short fuzz run: every fuzz target 10 seconds with the sanitizers, side by side (build-fuzz/).
# scripts/proof.sh runs them longer, beside the benchmarks and the whole fault suite.
scripts/proof.sh --fuzz-only --seconds 10
