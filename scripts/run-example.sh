#!/usr/bin/env bash
# Installs the dependencies, builds the solver and runs a bundled example.
#
#   scripts/run-example.sh                the data-model project examples/cantilever-pads
#   scripts/run-example.sh l-bracket      the data-model project examples/l-bracket
#   scripts/run-example.sh study-format   the cantilever bracket of examples/cantilever-bracket
#
# Each run writes into a copy of the example inside the build folder, so the
# source tree stays as it was. Prints where the design outcomes, an STL of the
# last outcome and the event log are, and exits with the solver's exit code.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOVRANE_BUILD_DIR:-$here/build}"
which="${1:-data-model}"
case "$which" in
  data-model | l-bracket | study-format) ;;
  *)
    echo "usage: scripts/run-example.sh [l-bracket | study-format]" >&2
    exit 2
    ;;
esac
"$here/scripts/install-deps.sh"
# Only what the run needs: the solver and the region converter, not the tests
# and benchmarks.
TOVRANE_BUILD_DIR="$build" "$here/scripts/build.sh" tovrane tovrane-regions

if [ "$which" = "data-model" ] || [ "$which" = "l-bracket" ]; then
  if [ "$which" = "data-model" ]; then
    # A 2 mm voxel: the 0.2 m bar in 100 voxels along its length.
    study="cantilever-pads"
    division=100
  else
    # A 1.875 mm voxel: the 0.12 m bracket in 64 voxels along its length.
    study="l-bracket"
    division=64
  fi
  run="$build/example-run/$study"
  rm -rf "$run"
  mkdir -p "$run"
  cp "$here/examples/$study"/* "$run/"
  log="$run/events.log"
  echo "run-example: tovrane -r $run -s $study --voxel_division $division -l $log"
  code=0
  "$build/app/tovrane" -r "$run" -s "$study" --voxel_division "$division" -l "$log" || code=$?
  # Each outcome is a set of documents in the project; its shape is the STL
  # payload "<id>.file.stl" of its geometry, the newest one the last outcome's.
  # The study's relationships list its outcomes, each once.
  outcomes="$(grep -c '"type" : "DesignOutcome"' "$run/$study.relationships.json" || true)"
  last="$(ls -t "$run"/*.file.stl 2>/dev/null | head -1 || true)"
  echo
  echo "run-example: design outcomes: $outcomes, stored as documents in $run"
  if [ -n "$last" ]; then
    echo "run-example: last shape (STL): $last"
  else
    echo "run-example: no outcome was saved"
  fi
  echo "run-example: event log:       $log"
  echo "run-example: solver exit code $code"
  exit "$code"
fi

study="cantilever-bracket"
example="$here/examples/$study"
run="$build/example-run/$study"
rm -rf "$run"
mkdir -p "$run"
cp "$example/Study.json" "$example"/*.obrentis "$run/"
log="$run/events.log"

echo "run-example: tovrane -r $run -s $study -e -l $log"
code=0
"$build/app/tovrane" -r "$run" -s "$study" -e -l "$log" || code=$?

outcomes="$run/DesignOutcomes"
last=""
if [ -d "$outcomes" ]; then
  last="$(find "$outcomes" -maxdepth 1 -name 'DesignOutcome-*.json' -o -maxdepth 1 -name 'DesignOutcome-*.tovrane' |
    sed 's/.*DesignOutcome-\([0-9]*\)\..*/\1/' | sort -n | tail -1)"
fi
echo
echo "run-example: design outcomes: $outcomes"
if [ -n "$last" ]; then
  geometry="$outcomes/DesignOutcome-$last/DesignOutcome-$last.obrentis"
  stl="$run/DesignOutcome-$last.stl"
  echo "run-example: last outcome:    $outcomes/DesignOutcome-$last.json"
  if "$build/examples/tovrane-regions" to-stl "$geometry" "$stl" >/dev/null; then
    echo "run-example: its shape (STL): $stl"
  fi
else
  echo "run-example: no outcome was saved"
fi
echo "run-example: event log:       $log"
echo "run-example: solver exit code $code"
exit "$code"
