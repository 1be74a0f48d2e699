#!/usr/bin/env python3
"""Restarts of the bundled data-model project at its example resolution.

For each geometry option ("", -t, -b) the bundled project
(examples/cantilever-pads) is copied to a fresh root and run as the example
script runs it (--voxel_division 100, about 72,000 voxels) for twelve
iterations; the run is then restarted from the middle one of its stored
outcomes and optimised on to its verdict. Every run's wall time is printed,
and the restart is checked as the suite checks it on a coarser grid:

  - the first run reaches "Iteration [11] OK" and stores at least three
    outcomes;
  - the restart names its outcome and iteration, gets the remaining budget
    ("Maximum iterations [150 - iteration]") and saves no outcome in its
    first pass;
  - it ends with SUCCESS (exit 0) or "converged but failed to reach
    objective" (exit 1);
  - every earlier outcome (the one restarted from included) is gone, files
    and all, and the new outcomes count their iterations on from the
    restart's.

Every fault is printed and the exit status is 1.

usage: bench/app/restart_bench.py [--division N] [--program FILE]
The program is $TOVRANE_BUILD_DIR/app/tovrane (default build/).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PROJECT = os.path.join(ROOT, "examples", "cantilever-pads")


def document(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        return json.load(f)


def outcomes(root):
    data = document(root, "cantilever-pads.relationships.json")["relationships"]["designoutcomes"]["data"]
    return [entry["id"] for entry in data]


def restart_iteration(root, outcome):
    state = document(root, outcome + ".relationships.json")["relationships"]["solutionstatevariables"]["data"]["id"]
    return int(document(root, state + ".json")["data"][0]["attributes"]["Data"]["iteration"])


def first_pass(out):
    first = out.find("Iteration [")
    if first < 0:
        return out
    second = out.find("Iteration [", first + 1)
    return out[first:] if second < 0 else out[first:second]


def run(program, root, options):
    start = time.monotonic()
    done = subprocess.run([program, "-r", root] + options, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, check=False)
    return done.returncode, done.stdout, time.monotonic() - start


def check_kind(program, division, kind, faults):
    label = kind or "obrentis"
    common = ["-s", "cantilever-pads", "--voxel_division", str(division)] + ([kind] if kind else [])
    work = tempfile.mkdtemp(prefix="tovrane-restart-bench-")
    try:
        root = os.path.join(work, "project")
        shutil.copytree(PROJECT, root)
        code, out, seconds = run(program, root, common + ["-n", "12"])
        print(f"{label}: first run of 12 iterations in {seconds:.1f} s (exit {code})")
        if "Iteration [11] OK" not in out:
            faults.append(f"{label}: the first run did not reach iteration 11")
            return
        before = outcomes(root)
        if len(before) < 3:
            faults.append(f"{label}: {len(before)} outcomes stored, fewer than 3")
            return
        middle = before[len(before) // 2]
        iteration = restart_iteration(root, middle)
        if iteration <= 0:
            faults.append(f"{label}: outcome {middle} has restart iteration {iteration}")
            return
        code, out, seconds = run(program, root, common + ["--restart", middle])
        reached = "SUCCESS: objective reached" in out
        short = "ERROR(1061): converged but failed to reach objective" in out
        print(f"{label}: restart from iteration {iteration} in {seconds:.1f} s (exit {code}, "
              f"{'objective reached' if reached else 'converged short' if short else 'no verdict'})")
        if f"Maximum iterations [{150 - iteration}]" not in out:
            faults.append(f"{label}: the restart's iteration budget is not 150 - {iteration}")
        if "Saving outcome" in first_pass(out):
            faults.append(f"{label}: the restart saved an outcome in its first pass")
        if f"Restarting from outcome [{middle}] at iteration [{iteration}]\n" not in out:
            faults.append(f"{label}: no restart line for {middle}")
        if not (reached or short) or code != (0 if reached else 1):
            faults.append(f"{label}: the restart ended with exit {code} and no verdict")
        now = outcomes(root)
        if not now:
            faults.append(f"{label}: the restart stored no outcome")
        previous = iteration
        for outcome in now:
            at = restart_iteration(root, outcome)
            if at <= previous:
                faults.append(f"{label}: outcome {outcome} at iteration {at}, not after {previous}")
            previous = at
        files = set(os.listdir(root))
        for earlier in before:
            if earlier in now or earlier + ".json" in files:
                faults.append(f"{label}: the earlier outcome {earlier} is still there")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--division", type=int, default=100)
    build = os.environ.get("TOVRANE_BUILD_DIR", os.path.join(ROOT, "build"))
    parser.add_argument("--program", default=os.path.join(build, "app", "tovrane"))
    args = parser.parse_args()
    faults = []
    start = time.monotonic()
    for kind in ("", "-t", "-b"):
        check_kind(args.program, args.division, kind, faults)
    print(f"total {time.monotonic() - start:.1f} s")
    for fault in faults:
        print(f"FAULT: {fault}")
    print("all checks passed" if not faults else "checks failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
