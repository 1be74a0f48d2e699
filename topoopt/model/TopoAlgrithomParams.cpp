/*
 * Keeps the two level schedules sorted and free of near duplicates, and writes the parameter,
 * material and symmetry plane records. The insert methods rely on the lists already being in
 * order, so values should enter through them. When the parameter record is written, a filled
 * schedule takes the place of its single value, and the material becomes a nested object.
 */
#include "topoopt/model/TopoAlgrithomParams.h"

#include "json/JsonNode.h"
#include "topoopt/model/JsonArrays.h"
#include "topoopt/model/RecordKeys.h"

namespace {

// A schedule replaces the single value: one entry of the key per level.
void AddScheduled(JsonNode* node, std::string_view key, double value, const std::vector<double>& levels) {
  if (levels.empty()) {
    AddDouble(node, key, value);
    return;
  }
  for (double level : levels) AddDouble(node, key, level);
}

}  // namespace

void TopoAlgrithomParams::AddVolumeReductionLevel(double x) {
  if (!(x >= 10.0)) return;  // also refuses a value that is not a number
  // Clamping comes before the search, so 99.5 and 100 are both compared as 99 and the list holds
  // 99 once.
  if (x > 99.0) x = 99.0;
  for (auto it = volumeReductionLevels.begin(); it != volumeReductionLevels.end(); ++it) {
    const double a = *it;
    // The first entry clearly above x marks the insertion point. With 20 and 50 listed, 30 is
    // neither below 19.98 nor within 19.98 to 20.02, so the loop moves on; it is below 49.95 and
    // goes in before 50.
    if (x < 0.999 * a) {
      volumeReductionLevels.insert(it, x);
      return;
    }
    if (0.999 * a < x && x < 1.001 * a) return;
  }
  volumeReductionLevels.push_back(x);
}

void TopoAlgrithomParams::AddSafetyFactorLevel(double x) {
  // Written as a negation so that a value that is not a number is refused too.
  if (!(x >= 1.0)) return;
  for (auto it = safetyFactorLevels.begin(); it != safetyFactorLevels.end(); ++it) {
    const double a = *it;
    // This list descends, so the test is reversed. With 3 and 2 listed, 2.5 passes by 3 and, being
    // above 2.02, goes in before 2.
    if (x > 1.01 * a) {
      // The insert can invalidate the iterator, so the method has to return without advancing it.
      safetyFactorLevels.insert(it, x);
      return;
    }
    if (0.99 * a < x && x < 1.01 * a) return;
  }
  safetyFactorLevels.push_back(x);
}

void WriteAlgorithmParamsJson(const TopoAlgrithomParams& p, JsonNode* node) {
  if (!node) return;
  AddDouble(node, keys::kLevelSetVoxelSize, p.levelSetVoxelSize);
  AddDouble(node, keys::kSolutionVoxelSize, p.solutionVoxelSize);
  node->AddBool(keys::kAdditiveConstraints, p.additiveConstraints);
  AddDouble(node, keys::kDraftAngle, p.draftAngle);
  node->AddInteger(keys::kEjectScheme, p.ejectScheme);
  AddDouble(node, keys::kThicknessControlMax, p.thicknessControlMax);
  AddDouble(node, keys::kThicknessControlMin, p.thicknessControlMin);
  node->AddInteger(keys::kThcknessControlScheme, p.thcknessControlScheme);
  node->AddBool(keys::kCalcThickness, p.calcThickness);
  AddDouble(node, keys::kMaxOverhangAngleDeg, p.maxOverhangAngleDeg);
  AddDouble(node, keys::kMinThickness, p.minThickness);
  // An empty direction leaves the key out instead of writing an empty list.
  if (!p.makeDirection.empty()) AddDoubles(node, keys::kMakeDirection, p.makeDirection);
  if (!p.openDirection.empty()) AddDoubles(node, keys::kOpenDirection, p.openDirection);
  AddScheduled(node, keys::kSafetyFactor, p.safetyFactor, p.safetyFactorLevels);
  AddDouble(node, keys::kTargetVolume, p.targetVolume);
  AddScheduled(node, keys::kTargetVolumeReductionInPercent, p.targetVolumeReductionInPercent,
               p.volumeReductionLevels);
  AddDouble(node, keys::kMaxReductionRatioPerIter, p.maxReductionRatioPerIter);
  AddDouble(node, keys::kNoTopoOptRuns, static_cast<double>(p.noTopoOptRuns));
  node->AddInteger(keys::kMaxIterations, p.maxIterations);
  node->AddInteger(keys::kGPUdeviceId, p.GPUdeviceId);
  AddDouble(node, keys::kTolerance, p.tolerance);
  node->AddBool(keys::kUseGPUSolver, p.useGPUSolver);
  node->AddBool(keys::kMultiGrid, p.MultiGrid);
  node->AddInteger(keys::kSolverType, p.SolverType);
  node->AddInteger(keys::kSmoothType, p.SmoothType);
  WriteMaterialJson(p.material, node->AddObject(keys::kClassMaterialProperties));
  if (!p.gravityFactor.empty()) AddDoubles(node, keys::kGravityFactor, p.gravityFactor);
}

void WriteMaterialJson(const MaterialProperties& m, JsonNode* node) {
  if (!node) return;
  AddDouble(node, keys::kMatDensity, m.matDensity);
  AddDouble(node, keys::kMatEModulus, m.matEModulus);
  AddDouble(node, keys::kMatPoissonRatio, m.matPoissonRatio);
  AddDouble(node, keys::kMatStrength, m.matStrength);
  AddDouble(node, keys::kMatViscosity, m.matViscosity);
  AddDouble(node, keys::kMatThermalConductivity, m.matThermalConductivity);
  AddDouble(node, keys::kMatSpecificHeat, m.matSpecificHeat);
}

void WriteVectorJson(const std::array<double, 4>& plane, JsonNode* node) {
  if (!node) return;
  // The elements of an array node have no name, hence the empty key.
  for (double v : plane) node->AddNumber({}, v);
}
