// The run settings: stored into the parameters in one call, with a readable
// report of them (all of them on the first call, what changed on a later one).
#include <algorithm>
#include <sstream>
#include <string>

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

const char* VelocityBasisName(std::int32_t basis) {
  if (basis == VelocityBase::kStrainEnergy) return "*Strain Energy*\n";
  if (basis == VelocityBase::kDistortionEnergy) return "*Distortion Energy*\n";
  return "*VonMises Stress*\n";
}

}  // namespace

void TopoOptModel::SetRunSettings(std::int32_t runSetting, double safetyFactor, bool useGpu, bool multiGrid,
                                  std::int32_t velocityBase, double reductionPercent,
                                  double maxReductionPerIteration, bool additive, bool thicknessByVoxelizer,
                                  double overhangAngle, double minThickness,
                                  const std::array<double, 3>& buildDirection, double draftAngle,
                                  const std::array<double, 3>& openDirection, double maxThickness,
                                  double minThicknessControl, std::int32_t ejectScheme,
                                  std::int32_t thicknessScheme, std::int32_t gpuDevice) {
  TopoAlgrithomParams& p = mParams;
  const bool first = mResultShapes.empty();
  std::ostringstream report;

  if (first || multiGrid != p.MultiGrid || useGpu != p.useGPUSolver) {
    report << kSolverOptions;
    if (multiGrid) report << kMultiGridOn;
    if (useGpu) {
      report << kGpuOn;
      if (gpuDevice < 0) {
        report << kMostPowerfulGpu;
      } else {
        report << kForcingGpu << gpuDevice << ", ";
      }
    }
  }
  if (first || additive != p.additiveConstraints) {
    if (additive) {
      report << kAdditiveOn;
      if (thicknessByVoxelizer) report << kThicknessByVoxelizer;
    } else if (!first) {
      report << kAdditiveOff;
    }
  }
  if (first || ejectScheme != p.ejectScheme) {
    if (ejectScheme >= 1) {
      report << kEjectabilityOn;
    } else if (!first) {
      report << kEjectabilityOff;
    }
  }
  if (first || thicknessScheme != p.thcknessControlScheme) {
    if (thicknessScheme >= 1) {
      report << kThicknessOn << thicknessScheme << ", min = " << minThicknessControl * 1000.0
             << " mm, max = " << maxThickness * 1000.0 << " mm";
    } else if (!first) {
      report << kThicknessOff;
    }
  }
  if (first && p.millingEnabled) {
    report << kMillingOn << kMillingType << p.millingType << kMillingTool << p.millingToolTipRadius << ","
           << p.millingToolHeadRadius << "," << p.millingToolLength << ")";
  }
  if (first || maxReductionPerIteration != p.maxReductionRatioPerIter) {
    report << kVolumeChange << maxReductionPerIteration * 100.0 << "%";
  }
  if (first) {
    report << kVelocityFirst << VelocityBasisName(velocityBase);
  } else if (velocityBase != mVelocityBase) {
    report << kVelocityChanged << VelocityBasisName(velocityBase);
  }
  const std::string text = report.str();
  if (!text.empty()) AppendRunLog(text);

  mRunSettingsArg = runSetting;
  p.MultiGrid = multiGrid;
  p.useGPUSolver = useGpu;
  p.safetyFactor = safetyFactor;
  p.targetVolumeReductionInPercent = reductionPercent;
  p.targetVolume = (1.0 - 0.01 * reductionPercent) * mInitialVolume;
  p.SolverType = 1;
  p.SmoothType = 8;
  p.maxReductionRatioPerIter = maxReductionPerIteration;
  p.noTopoOptRuns = runSetting;
  p.GPUdeviceId = gpuDevice;
  p.additiveConstraints = additive;
  p.calcThickness = thicknessByVoxelizer;
  p.maxOverhangAngleDeg = overhangAngle;
  p.minThickness = minThickness;
  p.makeDirection.resize(std::max<std::size_t>(p.makeDirection.size(), 3));
  for (int a = 0; a < 3; ++a) p.makeDirection[a] = buildDirection[a];
  p.draftAngle = draftAngle;
  p.openDirection.resize(std::max<std::size_t>(p.openDirection.size(), 3));
  for (int a = 0; a < 3; ++a) p.openDirection[a] = openDirection[a];
  p.thicknessControlMax = maxThickness;
  p.thicknessControlMin = minThicknessControl;
  p.ejectScheme = ejectScheme;
  p.thcknessControlScheme = thicknessScheme;

  p.AddVolumeReductionLevel(reductionPercent);
  p.AddSafetyFactorLevel(safetyFactor);
  CheckKeepInVolume();

  mVelocityBase = velocityBase;
  mVolumeStep = maxReductionPerIteration;
  mStressThreshold = mCurrentFoS = p.safetyFactor;
  mReentryAllowed = true;
}
