// The sensitivity-filter report and the milling sweeps of the basis fields,
// run before the surface velocity of a step.
#include <sstream>

#include "MeshCommon/MeshLibApi.h"
#include "grid/GridField.h"
#include "topoopt/analysis/AnalysisJobs.h"
#include "topoopt/manufacturing/FieldOperations.h"
#include "topoopt/manufacturing/FilterOperator.h"
#include "topoopt/model/Stopwatch.h"
#include "topoopt/step/SurfaceVelocity.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/model/ModelCodes.h"

namespace {

// Prepares the stress and energy fields for the surface velocity. With thickness control it may
// filter a copy of the field that drives the velocity, only to report on it. With two-axis cutting
// or two-and-a-half-axis milling it then passes both fields, together with the design level set,
// to the sweep or diffusion along the milling directions; other runs end before that part.
const MeshLibApi* const sApi = GetMeshLibApi();

// Passed with both signs as the lower and upper limit next to the level set in every sweep and
// diffusion call.
constexpr double kFieldBand = 2.9;

}  // namespace

void TopoOptModel::FilterSensitivities() {
  const TopoAlgrithomParams& p = mParams;
  if (p.thcknessControlScheme > 0) {
    const DieCastingSchemes schemes = ChooseDieCastingSchemes(*this);
    if (schemes.thicknessScheme == 2 || !(schemes.bits & FilterBits::kMinThickness)) {
      // The filtered copy only feeds the report: the velocity keeps the
      // unfiltered fields.
      Stopwatch timer;
      std::vector<double> filtered;
      const double* basis =
          mVelocityBase == VelocityBase::kStrainEnergy ? mEnergyDensity.data() : mVonMisesStress.data();
      const bool ran = FilterSensitivityField(mGrid, p.thicknessControlMin, mElementVoxels, basis, filtered);
      std::ostringstream log;
      log << "\n\tSensitivity filtering:\n\t\tReferred size:\t\t" << p.thicknessControlMin * 1000.0 << " mm";
      if (ran) {
        // Every pass receives all symmetry planes, so the loop bounds the number of passes by the
        // number of planes and ends early when a pass returns false.
        for (std::size_t k = 0; k < mSymmetryPlanes.size(); ++k) {
          if (!SymmetrizeField(filtered, mGrid, mElementVoxels, mSymmetryPlanes)) break;
        }
        log << "\n\t\tTime used:\t\t" << timer.ElapsedMilliseconds() / 1000.0 << " s";
      } else {
        log << "\n\t\tSkipped due to mesh being too coarse";
      }
      AppendRunLog(log.str());
    }
  }
  const bool twoAxis = p.MillingIs(MillingType::kTwoAxisCutting);
  const bool twoAndAHalfAxis = p.MillingIs(MillingType::kTwoAndAHalfAxis);
  if (!twoAxis && !twoAndAHalfAxis) return;
  // Written as a negated comparison, so a NaN strength counts as switched off, just like zero or a
  // negative one.
  if (twoAndAHalfAxis && !(p.stressStrength > 0.0) && !(p.strainStrength > 0.0)) return;
  GridField stress(mGrid, mVonMisesStress.data());
  GridField energy(mGrid, mEnergyDensity.data());
  GridField levelSet(mGrid, sApi->GetLevelSetValues(static_cast<BoundSurfaces*>(mDesignLevelSet)));
  if (twoAxis) {
    // All directions work with the same two field objects, so whatever one sweep changes in them
    // is what the next direction starts from.
    for (const MPoint& direction : p.millingDirections) {
      SweepFieldAlongDirection(mGrid, stress, stress, levelSet, -kFieldBand, kFieldBand, direction, 1, 0.0f, 1.0f, 1);
      SweepFieldAlongDirection(mGrid, energy, energy, levelSet, -kFieldBand, kFieldBand, direction, 1, 0.0f, 1.0f, 1);
    }
    return;
  }
  // Each field has its own strength, so one can be diffused while the other is left alone.
  if (p.stressStrength > 0.0) {
    DiffuseField(mGrid, stress, stress, levelSet, -kFieldBand, kFieldBand, p.millingDirections,
                 p.millingHeightLevels, static_cast<float>(p.stressStrength));
  }
  if (p.strainStrength > 0.0) {
    DiffuseField(mGrid, energy, energy, levelSet, -kFieldBand, kFieldBand, p.millingDirections,
                 p.millingHeightLevels, static_cast<float>(p.strainStrength));
  }
}
