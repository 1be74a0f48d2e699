#!/usr/bin/env bash
# Configures and builds the project into build/ (or $TOVRANE_BUILD_DIR).
# Uses ccache when present and all cores. With target names as arguments only
# those targets (and what they need) are built; without, everything.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOVRANE_BUILD_DIR:-$here/build}"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# Where the CUDA compiler is installed the device code must build: an error in it
# fails the build instead of leaving the device units out.
cuda=()
if command -v nvcc >/dev/null 2>&1 || [ -x /usr/local/cuda/bin/nvcc ]; then cuda=(-DTOVRANE_CUDA=ON); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cuda[@]}"
else
  cmake -S "$here" -B "$build" "${cuda[@]}" >/dev/null
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
