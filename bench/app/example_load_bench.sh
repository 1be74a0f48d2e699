#!/usr/bin/env bash
# Whole-process timing of the bundled example (examples/cantilever-bracket),
# side by side in one run, on the machine as it is ("quiet") and beside busy
# processes that each want a core all the time ("busy"):
#
#   quiet: the baseline program (optional) and this program, default settings
#   busy:  this program with default settings, and on one thread
#          (OMP_NUM_THREADS=1); the baseline too with --busy-baseline
#
# Every run's outcome files are compared with the first run's, byte for
# byte: the results must not depend on the threads a run gets.
#
# usage: bench/app/example_load_bench.sh [--baseline <tovrane>] [--busy <n>]
#            [--iterations <n>] [--repeat <n>] [--busy-baseline]
# The program is $TOVRANE_BUILD_DIR/app/tovrane (default build/); --busy sets
# the number of busy processes (default 8), --iterations limits the run
# (-n, default the whole run), --repeat the runs of each kind (default 1).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TOVRANE_BUILD_DIR:-$here/build}"
program="$build/app/tovrane"
baseline=""
busy=8
iterations=""
repeat=1
busyBaseline=0
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline="$2"; shift 2 ;;
    --busy) busy="$2"; shift 2 ;;
    --iterations) iterations="-n $2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --busy-baseline) busyBaseline=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

study="cantilever-bracket"
work="$(mktemp -d "${TMPDIR:-/tmp}/tovrane-load-bench.XXXXXX")"
spinners=()
cleanup() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

reference=""
# run <label> <program> [environment assignments...]: one whole run, timed.
run() {
  local label="$1" exe="$2"
  shift 2
  local folder="$work/run"
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$here/examples/$study/Study.json" "$here/examples/$study"/*.obrentis "$folder/"
  local timing="$work/timing"
  local start end
  start=$(date +%s.%N)
  # CPU time of the finished child from the shell's own accounting.
  (
    status=0
    env "$@" "$exe" -r "$folder" -s "$study" -e $iterations > "$work/out.txt" 2>&1 || status=$?
    echo "$status" > "$work/code"
    times > "$timing"
  )
  end=$(date +%s.%N)
  local code
  code=$(cat "$work/code")
  # The second line of `times` holds the children's user and system time.
  local cpu
  cpu=$(sed -n 2p "$timing" | awk '{ split($1, u, "m"); split($2, s, "m"); sub("s", "", u[2]); sub("s", "", s[2]);
                                      printf "%.1f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
  local same="-"
  local outcomes
  outcomes=$(cd "$folder/DesignOutcomes" 2>/dev/null && find . -type f | sort | xargs cat | md5sum | cut -c1-12)
  if [ -z "$reference" ]; then
    reference="$outcomes"
    same="reference"
  elif [ "$outcomes" = "$reference" ]; then
    same="identical"
  else
    same="DIFFERENT"
  fi
  printf "%-34s %8.1f %8s %5s  %s  %s\n" "$label" "$(echo "$end - $start" | bc)" "$cpu" "$code" "$same" \
    "$(grep -c 'Saving outcome' "$work/out.txt" || true) outcomes"
}

echo "tovrane whole-process timing of $study ${iterations:+($iterations)}; $(nproc) cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-34s %8s %8s %5s  %s\n" "run" "wall s" "CPU s" "exit" "outcomes"
for ((k = 0; k < repeat; ++k)); do
  if [ -n "$baseline" ]; then run "quiet  baseline default" "$baseline"; fi
  run "quiet  this default" "$program"
done

for ((k = 0; k < busy; ++k)); do
  yes > /dev/null &
  spinners+=($!)
done
sleep 1
echo "load average with $busy busy processes: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((k = 0; k < repeat; ++k)); do
  run "busy   this default" "$program"
  run "busy   this OMP_NUM_THREADS=1" "$program" OMP_NUM_THREADS=1
  if [ -n "$baseline" ] && [ "$busyBaseline" = 1 ]; then
    run "busy   baseline default" "$baseline"
    run "busy   baseline OMP_WAIT_POLICY=PASSIVE" "$baseline" OMP_WAIT_POLICY=PASSIVE
  fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
