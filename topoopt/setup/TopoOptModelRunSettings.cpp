// The run settings: stored into the parameters in one call, with a readable
// report of them (all of them on the first call, what changed on a later one).
#include <algorithm>
#include <sstream>
#include <string>
#include <utility>

#include "topoopt/model/TopoOptModel.h"
#include "topoopt/model/ModelCodes.h"

namespace {

constexpr char kSolverOptions[] = "\n    Solver Options: ";
constexpr char kMultiGridOn[] = " Multi Grid is on, ";
constexpr char kGpuOn[] = " Using GPU is on, ";
constexpr char kMostPowerfulGpu[] = " Choosing most powerful GPU, ";
constexpr char kForcingGpu[] = " Forcing GPU device ";
constexpr char kAdditiveOn[] = "\n Additive constraints is on";
constexpr char kThicknessByVoxelizer[] = " and Thickness is calculated using Voxelizer";
constexpr char kAdditiveOff[] = "\n Additive constraints is off";
constexpr char kEjectabilityOn[] = "\n    Ejectability is on";
constexpr char kEjectabilityOff[] = "\n    Ejectability is off";
constexpr char kThicknessOn[] = "\n    Thickness control is on: scheme = ";
constexpr char kThicknessOff[] = "\n    Thickness control is off";
constexpr char kMillingOn[] = "\n Milling constraints is on";
constexpr char kMillingType[] = "\n Milling Type =";
constexpr char kMillingTool[] = "\n Milling tool dimensions in voxel size(tool, head, length) = (";
constexpr char kVolumeChange[] = "\n    Max volume change ratio ";
constexpr char kVelocityFirst[] = "\n    Surface deforming velocity is calculated based on ";
constexpr char kVelocityChanged[] = "\n\n ********   Surface deforming velocity is now calculated based on ";

// Any basis other than the two tested reads as von Mises stress, so an unknown value still gets a
// name. Each name carries its own line break, which ends the report.
const char* VelocityBasisName(std::int32_t basis) {
  if (basis == VelocityBase::kStrainEnergy) return "*Strain Energy*\n";
  if (basis == VelocityBase::kDistortionEnergy) return "*Distortion Energy*\n";
  return "*VonMises Stress*\n";
}

// The run-settings report: everything on the first call (no result shape
// yet), the changes from `before` to `after` on a later one.
std::string RunSettingsReport(const TopoAlgrithomParams& before, const TopoAlgrithomParams& after, bool first,
                              std::int32_t velocityBefore, std::int32_t velocityAfter) {
  // Each block below writes only on the first report or when a value it watches differs, so a
  // later call that changes none of them returns an empty string.
  std::ostringstream report;
  if (first || after.MultiGrid != before.MultiGrid || after.useGPUSolver != before.useGPUSolver) {
    report << kSolverOptions;
    if (after.MultiGrid) report << kMultiGridOn;
    if (after.useGPUSolver) {
      report << kGpuOn;
      // Only a negative id means automatic choice; 0 is a real device and prints "Forcing GPU
      // device 0, ".
      if (after.GPUdeviceId < 0) {
        report << kMostPowerfulGpu;
      } else {
        report << kForcingGpu << after.GPUdeviceId << ", ";
      }
    }
  }
  if (first || after.additiveConstraints != before.additiveConstraints) {
    // The off line appears only as a change: a first report with the constraint off says nothing
    // about it. Ejectability and thickness control below follow the same pattern.
    if (after.additiveConstraints) {
      report << kAdditiveOn;
      if (after.calcThickness) report << kThicknessByVoxelizer;
    } else if (!first) {
      report << kAdditiveOff;
    }
  }
  if (first || after.ejectScheme != before.ejectScheme) {
    // Schemes from 1 upwards count as on, while 0 and negative values count as off. The line does
    // not give the number, so going from 1 to 2 prints the same text again.
    if (after.ejectScheme >= 1) {
      report << kEjectabilityOn;
    } else if (!first) {
      report << kEjectabilityOff;
    }
  }
  if (first || after.thcknessControlScheme != before.thcknessControlScheme) {
    if (after.thcknessControlScheme >= 1) {
      // The limits are scaled by 1000 for display only: a stored 0.002 prints as 2 mm.
      report << kThicknessOn << after.thcknessControlScheme << ", min = " << after.thicknessControlMin * 1000.0
             << " mm, max = " << after.thicknessControlMax * 1000.0 << " mm";
    } else if (!first) {
      report << kThicknessOff;
    }
  }
  // Milling is not among the settings of this call, so `before` and `after` hold the same milling
  // values and no later change can arise here.
  if (first && before.millingEnabled) {
    report << kMillingOn << kMillingType << before.millingType << kMillingTool << before.millingToolTipRadius << ","
           << before.millingToolHeadRadius << "," << before.millingToolLength << ")";
  }
  // The ratio is a fraction: 0.05 prints as 5%.
  if (first || after.maxReductionRatioPerIter != before.maxReductionRatioPerIter) {
    report << kVolumeChange << after.maxReductionRatioPerIter * 100.0 << "%";
  }
  // The velocity basis is held outside the parameter struct, which is why its old and new values
  // arrive as separate arguments.
  if (first) {
    report << kVelocityFirst << VelocityBasisName(velocityAfter);
  } else if (velocityAfter != velocityBefore) {
    report << kVelocityChanged << VelocityBasisName(velocityAfter);
  }
  return report.str();
}

}  // namespace

// Fills a copy of the parameters, reports it against the old ones, then stores it and resets the
// run state that depends on it.
void TopoOptModel::SetRunSettings(std::int32_t runSetting, double safetyFactor, bool useGpu, bool multiGrid,
                                  std::int32_t velocityBase, double reductionPercent,
                                  double maxReductionPerIteration, bool additive, bool thicknessByVoxelizer,
                                  double overhangAngle, double minThickness,
                                  const std::array<double, 3>& buildDirection, double draftAngle,
                                  const std::array<double, 3>& openDirection, double maxThickness,
                                  double minThicknessControl, std::int32_t ejectScheme,
                                  std::int32_t thicknessScheme, std::int32_t gpuDevice) {
  // Stored result shapes decide this, not a call count: repeated calls before any shape exists
  // each give the full report.
  const bool first = mResultShapes.empty();
  // Starting from the current parameters keeps every setting this call does not take, such as the
  // milling ones.
  TopoAlgrithomParams next = mParams;
  next.MultiGrid = multiGrid;
  next.useGPUSolver = useGpu;
  next.safetyFactor = safetyFactor;
  next.targetVolumeReductionInPercent = reductionPercent;
  // The reduction is in percent of the initial volume, which must be known by now: 30 leaves 0.7
  // of it. The reduction per iteration below is a fraction instead.
  next.targetVolume = (1.0 - 0.01 * reductionPercent) * mInitialVolume;
  next.SolverType = 1;
  next.SmoothType = 8;
  next.maxReductionRatioPerIter = maxReductionPerIteration;
  next.noTopoOptRuns = runSetting;
  next.GPUdeviceId = gpuDevice;
  next.additiveConstraints = additive;
  next.calcThickness = thicknessByVoxelizer;
  next.maxOverhangAngleDeg = overhangAngle;
  next.minThickness = minThickness;
  // Grows a short vector to three entries so the indexed writes are valid; a longer one keeps its
  // extra entries.
  next.makeDirection.resize(std::max<std::size_t>(next.makeDirection.size(), 3));
  for (int a = 0; a < 3; ++a) next.makeDirection[a] = buildDirection[a];
  next.draftAngle = draftAngle;
  next.openDirection.resize(std::max<std::size_t>(next.openDirection.size(), 3));
  for (int a = 0; a < 3; ++a) next.openDirection[a] = openDirection[a];
  next.thicknessControlMax = maxThickness;
  next.thicknessControlMin = minThicknessControl;
  next.ejectScheme = ejectScheme;
  next.thcknessControlScheme = thicknessScheme;

  // Must come before the assignments below, while mParams and mVelocityBase still hold the old
  // values to compare with.
  const std::string text = RunSettingsReport(mParams, next, first, mVelocityBase, velocityBase);
  if (!text.empty()) AppendRunLog(text);

  mRunSettingsArg = runSetting;
  // `next` is moved from here, so later steps read the stored parameters through `p`.
  mParams = std::move(next);
  TopoAlgrithomParams& p = mParams;
  // The levels are added to the stored parameters; added before the move, they would be
  // overwritten by it.
  p.AddVolumeReductionLevel(reductionPercent);
  p.AddSafetyFactorLevel(safetyFactor);
  CheckKeepInVolume();

  mVelocityBase = velocityBase;
  mVolumeStep = maxReductionPerIteration;
  mStressThreshold = mCurrentFoS = p.safetyFactor;
  // Reset on every call, even one that repeats the previous settings.
  mThresholdCalibrated = false;
  mReentryAllowed = true;
}
