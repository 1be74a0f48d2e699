/*
 * Condenses a translated study into a single run-status record. WriteFirstStatus creates the
 * record, lets the helpers add their members to it in turn, and emits it at the end. The helpers
 * share nothing but that record, and the study is only read.
 */
#include "import/FirstStatus.h"

#include <vtkPolyData.h>

#include <algorithm>
#include <iterator>

#include "appbase/RunStatus.h"
#include "appbase/TranslatedStudy.h"

void ObjectiveKeyword(RunStatusRecord& record, int objectiveKind) {
  // Stays in place for a kind not listed below, so the member is written in every case.
  const char* keyword = "unknown";
  switch (objectiveKind) {
    case kObjectiveMassTarget: keyword = "mass_target"; break;
    case kObjectiveMaximizeStiffness: keyword = "maximize_stiffness"; break;
    case kObjectiveMinimizeMass: keyword = "minimize_mass"; break;
    default: break;
  }
  record.SetText("OptimizationTarget", keyword);
}

void ManufacturingKeyword(RunStatusRecord& record, const TranslatedAdditive& additive,
                          const TranslatedMilling& milling, const TranslatedDieCasting& dieCasting) {
  // The first enabled condition wins: with additive and milling both enabled, the record says
  // "additive".
  if (additive.enabled) {
    record.SetText("ConstraintType", "additive");
  } else if (milling.enabled) {
    // Indexed directly by millingType, so the order is part of the meaning: 0 gives
    // "milling_2.5_axis" and 4 gives "milling_2_axis". A new type has to go at its own index.
    static const char* const kMilling[] = {"milling_2.5_axis", "milling_3_axis", "milling_4_axis", "milling_5_axis",
                                           "milling_2_axis"};
    // A milling type outside the known ones gives no member at all.
    if (milling.millingType >= 0 && static_cast<std::size_t>(milling.millingType) < std::size(kMilling)) {
      record.SetText("ConstraintType", kMilling[milling.millingType]);
    }
  } else if (dieCasting.enabled) {
    record.SetText("ConstraintType", "die_casting");
  } else {
    record.SetText("ConstraintType", "unrestricted");
  }
}

void AddBoundaryConditionCounts(RunStatusRecord& record,
                                const std::map<std::string, TranslatedLoadCase>& loadCases) {
  // Sums over the load cases, without looking for repeats: two cases with 3 and 2 constraints give
  // 5.
  long long constraints = 0;
  long long loads = 0;
  for (const auto& entry : loadCases) {
    constraints += static_cast<long long>(entry.second.constraints.size());
    loads += static_cast<long long>(entry.second.loads.size());
  }
  record.SetInteger("NumberOfConstraints", constraints);
  record.SetInteger("NumberOfLoads", loads);
  record.SetInteger("NumberOfLoadCases", static_cast<long long>(loadCases.size()));
}

void AddRegionSummary(RunStatusRecord& record, const TranslatedStudy& study) {
  // Indexed by regionKind itself, 1 to 3, so slot 0 stays unused.
  long long counts[4] = {0, 0, 0, 0};
  double box[6] = {0, 0, 0, 0, 0, 0};
  bool haveBox = false;
  for (const auto& entry : study.geometries) {
    const TranslatedGeometry& geometry = entry.second;
    // Counted before the surface is looked at: a region without one still counts but adds nothing
    // to the extents.
    if (geometry.regionKind >= 1 && geometry.regionKind <= 3) ++counts[geometry.regionKind];
    if (geometry.regionKind != kRegionKeepIn && geometry.regionKind != kRegionSeed) continue;
    if (!geometry.surface) continue;
    double bounds[6];
    geometry.surface->GetBounds(bounds);
    // VTK gives a surface without points inverted bounds (minimum above maximum), which would
    // distort the merged box.
    if (bounds[0] > bounds[1] || bounds[2] > bounds[3] || bounds[4] > bounds[5]) continue;
    for (int axis = 0; axis < 3; ++axis) {
      // The first usable surface replaces the zeros instead of merging with them. Otherwise the
      // origin would always be inside the box, and a single surface from x = 5 to 8 would give a
      // length of 8, not 3.
      box[2 * axis] = haveBox ? std::min(box[2 * axis], bounds[2 * axis]) : bounds[2 * axis];
      box[2 * axis + 1] = haveBox ? std::max(box[2 * axis + 1], bounds[2 * axis + 1]) : bounds[2 * axis + 1];
    }
    haveBox = true;
  }
  record.SetInteger("NumberOfPreserves", counts[kRegionKeepIn]);
  record.SetInteger("NumberOfObstacles", counts[kRegionKeepOut]);
  record.SetInteger("NumberOfStartingShapes", counts[kRegionSeed]);
  // Without any keep-in or starting-shape surface the extents are 0.
  record.SetReal("Length", box[1] - box[0]);
  record.SetReal("Width", box[3] - box[2]);
  record.SetReal("Height", box[5] - box[4]);
}

void WriteFirstStatus(const TranslatedStudy& study) {
  RunStatusRecord record("first");
  ObjectiveKeyword(record, study.objectiveKind);
  // A material key without a material leaves the name out; the import then
  // stops with its own error about the missing material.
  const auto material = study.materials.find(study.materialId);
  if (material != study.materials.end()) record.SetText("MaterialName", material->second.name);
  record.SetReal("FOS", study.safetyFactor);
  ManufacturingKeyword(record, study.additive, study.milling, study.dieCasting);
  AddBoundaryConditionCounts(record, study.loadCases);
  AddRegionSummary(record, study);
  // The member appears only for a valid restart, so its absence marks a run without one.
  if (study.restart.valid) {
    record.SetInteger("RestartFromIteration", static_cast<long long>(study.restart.iteration));
  }
  record.Emit();
}
