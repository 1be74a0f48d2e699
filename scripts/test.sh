#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
# Exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOVRANE_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
TOVRANE_BUILD_DIR="$build" "$here/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
# With clang installed: the fuzz targets built with libFuzzer and their seed
# corpora run under its address and undefined-behaviour checks.
TOVRANE_FUZZ_RUNS=0 "$here/scripts/fuzz.sh"
