#pragma once
// A 0.2 m bar given by its two end pads as a translated study built in code,
// run through the run loop with the real facade to its objective, and what
// such a run must show. Shared by the translated-study run test (a coarse
// grid) and the translated-study benchmark (the grid of 100 voxels along the
// bar), which list the same faults.
#include <vtkAppendPolyData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "appbase/IterationState.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "import/ApplyTranslatedStudy.h"
#include "tests/app/StudyRun.h"
#include "tests/import/StudyRecords.h"
#include "tests/support/TestShapes.h"

namespace padsbar {

// The bar's two pads, 0.01 x 0.04 x 0.04 m each, in one keep-in region:
// clamped on the outer face at x = 0, loaded downwards with `force` on the
// outer face at x = 0.2. The starting shape is the pads' convex hull.
inline TranslatedStudy Record(double force) {
  vtkNew<vtkAppendPolyData> pads;
  pads->AddInputData(testshapes::Box(0, 0, 0, 0.01, 0.04, 0.04));
  pads->AddInputData(testshapes::Box(0.19, 0, 0, 0.2, 0.04, 0.04));
  pads->Update();

  TranslatedStudy study;
  study.geometries["pads"].regionKind = kRegionKeepIn;
  study.geometries["pads"].surface = pads->GetOutput();

  // A box's cells 8 and 9 are its face at its lower x, 10 and 11 the one at
  // its upper x; the second pad's cells follow the first pad's 12.
  TranslatedConstraint clamp;
  clamp.datum.kind = kDatumFaces;
  clamp.datum.geometryId = "pads";
  clamp.datum.faceIds = {8, 9};
  clamp.dofFree = {0, 0, 0};
  TranslatedLoad load;
  load.loadKind = kLoadForce;
  load.datum.kind = kDatumFaces;
  load.datum.geometryId = "pads";
  load.datum.faceIds = {22, 23};
  load.vector = {0, 0, -force};
  study.loadCases["bending"].constraints.push_back(clamp);
  study.loadCases["bending"].loads.push_back(load);

  studyrecords::SetSteelMinimumMass(study, "steel");
  return study;
}

inline int LastIteration(const std::string& out) {
  const std::regex line(R"(Iteration \[(\d+)\] OK)");
  int last = -1;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    last = std::stoi((*it)[1]);
  return last;
}

// The run of the bar with `force` on a grid of `division` voxels along it.
inline std::string Run(double force, int division, studyrun::Recorded& rec) {
  return studyrun::RunStudy(
      [force, division](ITovrane& facade) {
        TranslatedStudy study = Record(force);
        RunContext context;
        context.mVoxelDivision = division;
        return ApplyTranslatedStudy(context, study, facade);
      },
      0.2, 0, rec);
}

// What the run must show: its voxel size and grid (three voxels of margin on
// each side of the 0.2 x 0.04 x 0.04 m bar; `division` of 64 or more, the
// smallest the program takes), the objective reached by a
// lighter bar that keeps the safety factor of 2, and its last outcome being
// its last iteration.
inline std::vector<std::string> Faults(const std::string& error, const studyrun::Recorded& rec, int division) {
  std::vector<std::string> faults;
  const auto fault = [&faults](const std::string& text) { faults.push_back(text); };
  if (!error.empty()) fault("the run failed: " + error);
  const double h = 0.2 / division;
  char line[160];
  std::snprintf(line, sizeof line, "Division resolution [%f]\n", h);
  if (rec.out.find(line) == std::string::npos) fault(std::string("no line ") + line);
  const int across = static_cast<int>(std::ceil(0.04 / h - 1e-9)) + 6;
  std::snprintf(line, sizeof line, "Grid domain [%d x %d x %d]\n", division + 6, across, across);
  if (rec.out.find(line) == std::string::npos) fault(std::string("no line ") + line);
  if (rec.out.find("SUCCESS: objective reached") == std::string::npos) fault("the objective was not reached");
  if (rec.saved.empty()) {
    fault("no outcome was saved");
    return faults;
  }
  const IterationState& last = rec.saved.back();
  if (!last.objective) fault("the last outcome does not meet the objective");
  if (!(last.minimumFactorOfSafety >= 2.0)) fault("the last outcome's safety factor is below 2");
  if (last.material != "Steel") fault("the last outcome's material is " + last.material);
  // The voxel size of the pads' single-precision points.
  if (!(std::fabs(last.size - h) <= 1e-9)) fault("the last outcome's voxel size is " + std::to_string(last.size));
  // Lighter than the solid block between the pads' outer faces.
  if (!(last.mass < 7850 * 0.2 * 0.04 * 0.04 && last.mass > 0.0))
    fault("the last outcome's mass " + std::to_string(last.mass) + " is not below the solid bar's");
  if (LastIteration(rec.out) != last.iteration) fault("the last outcome is not the last iteration");
  return faults;
}

}  // namespace padsbar
