#!/usr/bin/env bash
# Installs the dependencies, builds the solver and runs the bundled example.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOVRANE_BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
TOVRANE_BUILD_DIR="$build" "$here/scripts/build.sh"
# The study import is not built yet, so there is no example study to run:
# show the solver's banner and its command line instead.
echo "run-example: no example study can be loaded yet; running: tovrane -h -r . -s example"
"$build/app/tovrane" -h -r . -s example
