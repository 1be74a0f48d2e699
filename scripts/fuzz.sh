#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (when clang and its fuzzer runtime are
# installed) and runs each for a short while from a scratch copy of its seed
# corpus. A crash, leak or undefined behaviour found ends the script non-zero.
# Usage: scripts/fuzz.sh [seconds per target, default 20]
# With TOVRANE_FUZZ_RUNS=n each target instead runs its seed corpus and then n
# inputs from a fixed seed, the same inputs on every machine; the test script
# runs the seed corpora alone (n = 0) under clang's address and
# undefined-behaviour checks.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
build="${TOVRANE_FUZZ_BUILD_DIR:-${TOVRANE_BUILD_DIR:-$here/build}-fuzz}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz targets not built"
  exit 0
fi
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# A machine whose clang lacks what the build needs (its OpenMP runtime, say)
# skips the fuzz targets rather than failing.
mkdir -p "$build"
if ! CC=clang CXX=clang++ cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVRANE_CUDA=OFF -DTOVRANE_BUILD_BENCH=OFF >"$build/configure.log" 2>&1; then
  echo "fuzz: the clang build does not configure here (see $build/configure.log), fuzz targets not built"
  exit 0
fi
# Targets that compile their code under test themselves; the geometry reader's
# target links the project's libraries and is run by hand.
declare -A corpus=([json_fuzzer]=json [path_fuzzer]=path [image_fuzzer]=image)
targets=()
available="$(cmake --build "$build" --target help)"
for target in "${!corpus[@]}"; do
  if grep -q "^$target:" <<<"$available"; then targets+=("$target"); fi
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: clang has no libFuzzer runtime here, fuzz targets not built"
  exit 0
fi
cmake --build "$build" -j "$(nproc)" $(printf -- '--target %s ' "${targets[@]}")
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  cp -r "$here/tests/fuzz/corpus/${corpus[$target]}" "$scratch/$target"
  if [ -n "${TOVRANE_FUZZ_RUNS:-}" ]; then
    limit=(-runs="$TOVRANE_FUZZ_RUNS" -seed=1)
    echo "fuzz: $target, its seed corpus and $TOVRANE_FUZZ_RUNS more inputs"
  else
    limit=(-max_total_time="$seconds")
    echo "fuzz: $target for ${seconds} s"
  fi
  (cd "$scratch" && "$build/tests/fuzz/$target" "${limit[@]}" -rss_limit_mb=2048 \
    -print_final_stats=0 "$scratch/$target" >"$scratch/$target.log" 2>&1) || {
    tail -n 40 "$scratch/$target.log"
    echo "fuzz: $target found a fault (inputs in $scratch)"
    trap - EXIT
    exit 1
  }
done
echo "fuzz: ${#targets[@]} targets ran clean"
