#!/usr/bin/env python3
"""Success rate of studies nobody tuned for the optimiser.

Writes a set of studies, runs the solver on each as a user would and prints
one row per study and resolution:

  end        SUCCESS, 1061 (converged below the target), 1059 (iteration
             limit) or the exit code of any other end
  final      safety factor and mass of the last stored outcome
  lightest   the lightest stored outcome whose safety factor meets the
             target (mass, and how far the final mass lies above it)
  iters      iterations run, and the wall time of the run

The studies (both roads):
  pads-<N>       the bundled data-model project (examples/cantilever-pads,
                 minimum mass at safety factor 2) with its tip load set to N
                 newtons; 12000 N is the bundled example's own load
  pads-two-cases the pads bar at 8000 N with a second load case pushing the
                 tip sideways by 3000 N
  pads-additive  the pads bar at 8000 N with additive conditions (built
                 along +z, 45 degree overhangs, 4 mm walls)
  lbracket-min-mass the bundled data-model L-bracket (examples/l-bracket:
                 two load cases, a keep-out under the arm, a symmetry plane)
                 with minimum mass at safety factor 2 instead of its mass
                 target
  lbracket-example the bundled L-bracket as it is
  bracket-*      study-format studies on the regions of the bundled bracket
                 (examples/cantilever-bracket): minimum mass, two load cases,
                 a keep-out hole, a symmetry plane, additive conditions
  bracket-example the bundled study-format example as it is

The bundled examples (pads-12000, bracket-example, lbracket-example) are
not counted among the untuned studies.

Resolutions: "coarse" (data-model road: --voxel_division 100, about 72,000
voxels, 64 for the L-bracket; study format: a 1.875 mm voxel, the coarsest the 0.12 m ports allow)
and "default" (data-model road: the solver's own choice, at least 600,000
voxels; study format: a 1.25 mm voxel). The bundled bracket example keeps
its own 1.875 mm voxel at both.

Every run gets --threads OpenMP threads (default 1) and --jobs runs go at
once (default 3), so the whole table uses at most jobs x threads cores.

usage: bench/app/success_rate_bench.py [--resolution coarse|default|both]
           [--only REGEX] [--jobs N] [--threads N] [--limit N]
           [--tsv FILE] [--program FILE] [--keep] [-- extra solver options...]
The program is $TOVRANE_BUILD_DIR/app/tovrane (default build/).
"""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("TOVRANE_BUILD_DIR", os.path.join(HERE, "build"))
PROGRAM = os.path.join(BUILD, "app", "tovrane")
REGIONS = os.path.join(BUILD, "examples", "tovrane-regions")

PADS_LOADS = [2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 12000]
TARGET_SAFETY_FACTOR = 2.0


# ---------------------------------------------------------------- studies


def box_stl(path, x0, y0, z0, x1, y1, z1):
    """A closed, outward-oriented box as an ASCII STL."""
    c = [(x, y, z) for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)]
    # Corner index: bit 0 x, bit 1 y, bit 2 z. Quads counter-clockwise seen
    # from outside.
    quads = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    normals = [(0, 0, -1), (0, 0, 1), (0, -1, 0), (0, 1, 0), (-1, 0, 0), (1, 0, 0)]
    with open(path, "w") as f:
        f.write("solid box\n")
        for (a, b, cc, d), n in zip(quads, normals):
            for tri in ((a, b, cc), (a, cc, d)):
                f.write(" facet normal %g %g %g\n  outer loop\n" % n)
                for v in tri:
                    f.write("   vertex %.9g %.9g %.9g\n" % c[v])
                f.write("  endloop\n endfacet\n")
        f.write("endsolid box\n")


def bracket_study(objective, loadcases, extra=None):
    study = {
        "optimizationObjective": objective,
        "seedRegions": [{"id": "design-space", "regionFilename": "DesignSpace.obrentis"}],
        "boundaryConditionRegions": [
            {"id": "load-lug", "regionFilename": "LoadLug.obrentis"},
            {"id": "wall-pad", "regionFilename": "WallPad.obrentis"},
        ],
        "materialProperties": {
            "name": "Steel 1045",
            "density": 7850.0,
            "elasticModulus": 2.1e11,
            "poissonRatio": 0.3,
            "strength": 3.5e8,
        },
        "loadcases": [],
    }
    for load in loadcases:
        study["loadcases"].append({
            "constraints": [{
                "type": "VOLUME", "boundaryConditionRegionId": "wall-pad",
                "constrainX": True, "constrainY": True, "constrainZ": True,
            }],
            "loads": [{"type": "VOLUME", "boundaryConditionRegionId": "load-lug", "loadVector": load}],
        })
    if extra:
        study.update(extra)
    return study


def minimize_mass(voxel):
    return {"minimizeMass": {"safetyFactor": TARGET_SAFETY_FACTOR, "featureResolution": voxel}}


def mass_target(voxel, percent=40.0):
    return {"massTarget": {"targetMassReductionPercentage": percent, "safetyFactor": TARGET_SAFETY_FACTOR,
                           "featureResolution": voxel}}


def bracket_studies(voxel):
    """name -> (study, extra region files)."""
    keep_out = {"exclusionRegions": [{"id": "hole", "regionFilename": "Hole.obrentis"}]}
    return {
        "bracket-min-mass": (bracket_study(minimize_mass(voxel), [[0.0, 0.0, -2000.0]]), []),
        "bracket-two-cases": (bracket_study(minimize_mass(voxel), [[0.0, 0.0, -2000.0], [0.0, 800.0, 0.0]]), []),
        "bracket-keep-out": (bracket_study(mass_target(voxel), [[0.0, 0.0, -3000.0]], keep_out), ["Hole"]),
        "bracket-symmetry": (bracket_study(minimize_mass(voxel), [[0.0, 0.0, -1500.0]],
                                           {"symmetryPlanes": [{"normalToPlane": [0.0, 1.0, 0.0], "d": -0.012}]}),
                             []),
        "bracket-additive": (bracket_study(mass_target(voxel), [[0.0, 0.0, -2000.0]],
                                           {"additiveConstraints": {"makeDirection": [0.0, 0.0, 1.0],
                                                                    "maximumOverhangAngle": 45.0,
                                                                    "minimumThickness": 0.004}}), []),
    }


def prepare_bracket(folder, name, resolution, work):
    example = os.path.join(HERE, "examples", "cantilever-bracket")
    for f in glob.glob(os.path.join(example, "*.obrentis")):
        shutil.copy(f, folder)
    if name == "bracket-example":
        shutil.copy(os.path.join(example, "Study.json"), folder)
        return []
    voxel = 0.001875 if resolution == "coarse" else 0.00125
    study, regions = bracket_studies(voxel)[name]
    for region in regions:
        if region == "Hole":
            # A hole through the whole width in the middle of the bracket.
            stl = os.path.join(work, name + "-hole.stl")
            box_stl(stl, 0.050, -0.002, 0.012, 0.070, 0.026, 0.022)
            subprocess.run([REGIONS, "to-region", stl, os.path.join(folder, "Hole.obrentis")], check=True,
                           stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "Study.json"), "w") as f:
        json.dump(study, f, indent=2)
    return []


def copy_example(folder, example):
    for f in glob.glob(os.path.join(HERE, "examples", example, "*")):
        shutil.copy(f, folder)


def prepare_pads(folder, load):
    copy_example(folder, "cantilever-pads")
    prepare_pads_load(folder, load)


def prepare_pads_load(folder, load):
    path = os.path.join(folder, "tip-load.json")
    with open(path) as f:
        doc = json.load(f)
    doc["data"][0]["attributes"]["Magnitude"] = float(load)
    with open(path, "w") as f:
        json.dump(doc, f, indent=2)


def write_document(folder, kind, ident, attributes, relationships=None):
    """One data-model object as "<id>.json" and, when it links others,
    "<id>.relationships.json" ({key: (id, type)} or {key: [(id, type), ...]})."""
    with open(os.path.join(folder, ident + ".json"), "w") as f:
        json.dump({"data": [{"type": kind, "id": ident, "attributes": attributes}]}, f, indent=2)
    if relationships:
        links = {}
        for key, value in relationships.items():
            if isinstance(value, list):
                links[key] = {"data": [{"id": i, "type": t} for i, t in value]}
            else:
                links[key] = {"data": {"id": value[0], "type": value[1]}}
        with open(os.path.join(folder, ident + ".relationships.json"), "w") as f:
            json.dump({"relationships": links}, f, indent=2)


def link(folder, owner, key, ident, kind, single=False):
    """Adds (ident, kind) to the relationship key of the document owner."""
    path = os.path.join(folder, owner + ".relationships.json")
    with open(path) as f:
        doc = json.load(f)
    entry = {"id": ident, "type": kind}
    if single:
        doc["relationships"][key] = {"data": entry}
    else:
        doc["relationships"].setdefault(key, {"data": []})["data"].append(entry)
    with open(path, "w") as f:
        json.dump(doc, f, indent=2)


def add_pads_side_case(folder, magnitude):
    """A second load case on the pads bar: the tip pushed sideways (+y) by
    magnitude newtons, the same face held in all directions."""
    study = "cantilever-pads"
    write_document(folder, "LoadCase", "side", {"Name": "Side", "Description": ""})
    link(folder, study, "loadcases", "side", "LoadCase")
    write_document(folder, "Constraint", "clamp-side", {
        "Type": "Constraint", "Name": "Clamp side", "Description": "", "LoadCaseId": "side", "IsVariant": False,
        "UX": "Fixed", "UY": "Fixed", "UZ": "Fixed", "RX": "Undefined", "RY": "Undefined", "RZ": "Undefined",
        "CoordinateSystem": "Global"})
    link(folder, study, "constraints", "clamp-side", "Constraint")
    write_document(folder, "Vector3d", "side-load-direction", {"X": 0.0, "Y": 1.0, "Z": 0.0})
    write_document(folder, "ForceLoad", "side-load", {
        "Type": "Load", "Name": "Side load", "Description": "", "LoadCaseId": "side", "IsVariant": False,
        "Magnitude": float(magnitude)}, {"directionunitvector": ("side-load-direction", "Vector3d")})
    link(folder, study, "loads", "side-load", "ForceLoad")
    for attribute, face, number in (("clamp-side", "clamped-face-side", 0), ("side-load", "loaded-face-side", 1)):
        write_document(folder, "GeometryReference", face, {"Type": "Surface", "GeometryComponentId": number})
        write_document(folder, "AttributeGeometryAssignment", attribute + "-on-pads", {"AttributeId": attribute},
                       {"geometryreferences": [(face, "GeometryReference")]})
        link(folder, "pads-attributes", "attributes", attribute + "-on-pads", "AttributeGeometryAssignment")


def add_pads_additive(folder):
    """Additive conditions on the pads bar: built along +z, overhangs up to
    45 degrees (given in radians), walls at least 4 mm thick."""
    write_document(folder, "Vector3d", "build-direction", {"X": 0.0, "Y": 0.0, "Z": 1.0})
    write_document(folder, "ProcessConditions", "additive", {
        "Type": "None", "ProductionVolume": 0, "MinimumWallThickness": 0.004, "MaximumOverhangAngle": 0.7853981634},
        {"makedirection": ("build-direction", "Vector3d")})
    link(folder, "cantilever-pads", "processconditions", "additive", "ProcessConditions", single=True)


# Data-model studies beyond the pads bar at one load: name -> (example,
# study identifier, the coarse --voxel_division, how to change the project).
def minimum_mass_l_bracket(folder):
    """The L-bracket example with its mass target replaced by minimum mass at
    the same safety factor."""
    write_document(folder, "OptimizationObjectiveMinimizeMass", "half-mass",
                   {"SafetyFactor": TARGET_SAFETY_FACTOR})
    link(folder, "l-bracket", "optimizationobjective", "half-mass", "OptimizationObjectiveMinimizeMass", single=True)


DATA_MODEL_STUDIES = {
    "pads-two-cases": ("cantilever-pads", "cantilever-pads", 100,
                       lambda folder: (prepare_pads_load(folder, 8000), add_pads_side_case(folder, 3000))),
    "pads-additive": ("cantilever-pads", "cantilever-pads", 100,
                      lambda folder: (prepare_pads_load(folder, 8000), add_pads_additive(folder))),
    "lbracket-min-mass": ("l-bracket", "l-bracket", 64, minimum_mass_l_bracket),
    "lbracket-example": ("l-bracket", "l-bracket", 64, lambda folder: None),
}

# The bundled examples as they are: tuned to succeed, so not counted among
# the untuned studies.
BUNDLED = ("pads-12000", "bracket-example", "lbracket-example")


def all_studies():
    names = ["pads-%d" % n for n in PADS_LOADS]
    names += [n for n in DATA_MODEL_STUDIES if n != "lbracket-example"]
    names += list(bracket_studies(0.00125).keys())
    names += ["bracket-example", "lbracket-example"]
    return names


# ---------------------------------------------------------------- outcomes


def outcomes_study_format(folder):
    """[(number, id, mass, safety factor)] of the stored outcomes."""
    out = []
    for path in glob.glob(os.path.join(folder, "DesignOutcomes", "DesignOutcome-*.json")):
        n = int(re.search(r"DesignOutcome-(\d+)\.json$", path).group(1))
        with open(path) as f:
            doc = json.load(f)
        out.append((n, doc.get("id", str(n)), float(doc.get("optimizedShapeMass", 0.0)),
                    float(doc.get("safetyFactor", 0.0))))
    return sorted(out)


def read_document(path):
    """The first object of a data-model document, or None."""
    try:
        with open(path) as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return None
    data = doc.get("data") if isinstance(doc, dict) else None
    if isinstance(data, list) and data and isinstance(data[0], dict):
        return data[0]
    return None


def outcomes_data_model(folder):
    """[(number, id, mass, safety factor)] from the project's documents: each
    DesignOutcome ("DesignOutcome-<n>") and the state variables it links."""
    out = []
    for path in glob.glob(os.path.join(folder, "*.json")):
        if path.endswith(".relationships.json"):
            continue
        doc = read_document(path)
        if not doc or doc.get("type") != "DesignOutcome":
            continue
        m = re.match(r"DesignOutcome-(\d+)$", doc.get("attributes", {}).get("Name", ""))
        if not m:
            continue
        with open(path[:-5] + ".relationships.json") as f:
            links = json.load(f)["relationships"]
        variables = read_document(os.path.join(folder, links["solutionstatevariables"]["data"]["id"] + ".json"))
        a = variables["attributes"]
        out.append((int(m.group(1)), doc["id"], float(a["Mass"]), float(a["MinimumFactorOfSafety"])))
    return sorted(out)


# ---------------------------------------------------------------- runs


def run_one(name, resolution, threads, limit, extra, keep):
    work = tempfile.mkdtemp(prefix="tovrane-success-")
    folder = os.path.join(work, name)
    os.makedirs(folder)
    args = [PROGRAM, "-r", folder, "-s", name, "-l", os.path.join(work, "events.log"), "-c"]
    data_model = name.startswith("pads-") or name in DATA_MODEL_STUDIES
    if name in DATA_MODEL_STUDIES:
        example, study, division, change = DATA_MODEL_STUDIES[name]
        copy_example(folder, example)
        change(folder)
        args[4] = study
        if resolution == "coarse":
            args += ["--voxel_division", str(division)]
    elif name.startswith("pads-"):
        prepare_pads(folder, int(name.split("-")[1]))
        # The project's study is the bundled one's identifier.
        args[4] = "cantilever-pads"
        if resolution == "coarse":
            args += ["--voxel_division", "100"]
    else:
        prepare_bracket(folder, name, resolution, work)
        args.append("-e")
    if limit:
        args += ["-n", str(limit)]
    args += extra
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    start = time.monotonic()
    proc = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace")
    seconds = time.monotonic() - start
    text = proc.stdout
    with open(os.path.join(work, "stdout.txt"), "w") as f:
        f.write(text)
    if "SUCCESS: objective reached" in text:
        end = "SUCCESS"
    elif "ERROR(1061)" in text:
        end = "1061"
    elif "ERROR(1059)" in text:
        end = "1059"
    else:
        codes = re.findall(r"ERROR\((\d+)\)", text)
        end = "exit %d%s" % (proc.returncode, (" " + codes[-1]) if codes else "")
    iterations = len(re.findall(r"Iteration \[\d+\] OK", text))
    voxels = ""
    with open(os.path.join(work, "events.log"), errors="replace") as f:
        events = f.read()
    m = re.findall(r"NumberOfVoxels\W+(\d+)", events)
    if m:
        voxels = m[-1]
    outcomes = outcomes_data_model(folder) if data_model else outcomes_study_format(folder)
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    return {
        "name": name, "resolution": resolution, "end": end, "iterations": iterations, "seconds": seconds,
        "outcomes": outcomes, "voxels": voxels, "work": work if keep else "",
    }


def summarise(r):
    outcomes = r["outcomes"]
    final = outcomes[-1] if outcomes else None
    meeting = [o for o in outcomes if o[3] >= TARGET_SAFETY_FACTOR]
    lightest = min(meeting, key=lambda o: o[2]) if meeting else None
    cells = [r["name"], r["resolution"], r["voxels"], r["end"]]
    cells += ["%.3f" % final[3], "%.4f" % final[2]] if final else ["-", "-"]
    if lightest:
        above = (final[2] / lightest[2] - 1.0) * 100.0 if final else 0.0
        cells += ["#%d %.4f" % (lightest[0], lightest[2]), "%+.1f%%" % above]
    else:
        cells += ["none", "-"]
    cells += [str(len(outcomes)), str(r["iterations"]), "%.0f" % r["seconds"]]
    return cells


HEADER = ["study", "res", "voxels", "end", "final SF", "final kg", "lightest >= SF", "final vs it", "outcomes",
          "iters", "s"]


def print_table(rows, out=sys.stdout):
    widths = [max(len(str(x)) for x in col) for col in zip(HEADER, *rows)]
    line = lambda cells: "  ".join(str(c).ljust(w) for c, w in zip(cells, widths))
    print(line(HEADER), file=out)
    for row in rows:
        print(line(row), file=out)


def main():
    global PROGRAM
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--resolution", choices=["coarse", "default", "both"], default="coarse")
    parser.add_argument("--only", default="")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--limit", type=int, default=0, help="iteration limit (-n); 0 keeps the solver's")
    parser.add_argument("--tsv", default="")
    parser.add_argument("--program", default="", help="the solver (default: the build's)")
    parser.add_argument("--keep", action="store_true", help="keep each run's folder and print where")
    parser.add_argument("extra", nargs="*", help="solver options after --")
    a = parser.parse_args()
    if a.program:
        PROGRAM = a.program
    resolutions = ["coarse", "default"] if a.resolution == "both" else [a.resolution]
    names = [n for n in all_studies() if re.search(a.only, n)]
    tasks = [(n, res) for res in resolutions for n in names]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = {pool.submit(run_one, n, res, a.threads, a.limit, a.extra, a.keep): (n, res) for n, res in tasks}
        for future in concurrent.futures.as_completed(futures):
            r = future.result()
            results[futures[future]] = r
            print("done: " + "  ".join(summarise(r)) + ("  " + r["work"] if r["work"] else ""), file=sys.stderr,
                  flush=True)
    rows = [summarise(results[t]) for t in tasks]
    print_table(rows)
    untuned = [results[t] for t in tasks if t[0] not in BUNDLED]
    ok = sum(1 for r in untuned if r["end"] == "SUCCESS")
    print("\nuntuned studies reaching SUCCESS: %d of %d" % (ok, len(untuned)))
    if a.tsv:
        with open(a.tsv, "w") as f:
            f.write("\t".join(HEADER) + "\n")
            for row in rows:
                f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
