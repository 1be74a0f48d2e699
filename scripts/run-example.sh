#!/usr/bin/env bash
# Installs the dependencies, builds the solver and runs the bundled example:
# the cantilever bracket of examples/cantilever-bracket in the study format.
# Prints where the design outcomes, an STL of the last outcome and the event
# log are, and exits with the solver's exit code.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOVRANE_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
# Only what the run needs: the solver and the region converter, not the tests
# and benchmarks.
TOVRANE_BUILD_DIR="$build" "$here/scripts/build.sh" tovrane tovrane-regions

study="cantilever-bracket"
example="$here/examples/$study"
# The run writes into a copy of the example inside the build folder, so the
# source tree stays as it was.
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
