#!/usr/bin/env bash
# Builds the program and its tests as a Debug build (debug checks compiled in)
# under AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of
# its own (build-sanitize beside the usual one, or $TOVRANE_SANITIZE_BUILD_DIR),
# and runs the whole test suite there. Any finding ends the test that made it
# and so fails the run.
# Usage: scripts/sanitize.sh [jobs, default: the number of processors]
#        [ctest arguments...]  (for example: scripts/sanitize.sh 3 -R Mesh)
# With TOVRANE_SANITIZE_TARGETS="a b ..." only those targets are built (the
# ctest arguments should then select their tests).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOVRANE_SANITIZE_BUILD_DIR:-${TOVRANE_BUILD_DIR:-$here/build}-sanitize}"
jobs="${1:-$(nproc)}"
shift || true
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# The device code is left out: the sanitizers watch host code only, and the
# solver runs its device paths on the host back end when no device is built.
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DTOVRANE_CUDA=OFF \
  -DTOVRANE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=()
for target in ${TOVRANE_SANITIZE_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
# Leaks are reported too; a finding stops the process with a non-zero status.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 3000 "$@"
