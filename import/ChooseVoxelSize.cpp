#include "import/ChooseVoxelSize.h"

#include <vtkPolyData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "appbase/Error.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
#include "topoopt/model/ModelCodes.h"
#include "topoopt/setup/VoxelBudget.h"

namespace {

constexpr char kZeroVolume[] = "ERROR(1014): Invalid solution domain, zero volume";

// Count factor and thickness factor, without and with automatic refinement:
// refinement halves the voxels later, so it starts from half the count.
constexpr double kCountFactor = 1.0;
constexpr double kRefinedCountFactor = 0.5;
constexpr double kThicknessFactor = 0.3;
constexpr double kRefinedThicknessFactor = 0.6;

constexpr double kAutomaticBudget = 0.5;
constexpr double kLegacyVoxelCount = 1000000;
constexpr double kSmallestVoxelCount = 600000;
constexpr std::int32_t kSmallestDivision = 64;
constexpr double kFeatureFactor = 0.33;

void ReportResolution(const std::string& status, const std::string& message) {
  Report("info", "resolution", status, message);
}

// The set-up builds its grid over the regions widened on each side by a
// margin m of 2 % of the keep-ins' longest side: keep-ins by three margins,
// seeds by four (two around the seed, two around the domain), and with
// tool-access milling both by five voxels and the tool head more. The voxel
// budget is held to the count of that grid.
constexpr double kSetUpMarginShare = 0.02;
constexpr double kKeepInMargins = 3.0;
constexpr double kSeedMargins = 4.0;
constexpr double kMillingVoxels = 5.0;
constexpr double kSizeStep = 1.01;
constexpr int kMostSizeSteps = 2000;

struct SetUpBoxes {
  DomainBox keepIn;
  DomainBox seed;
  double margin = 0.0;
};

SetUpBoxes BoxesOf(const TranslatedStudy& study) {
  SetUpBoxes boxes;
  for (const auto& [id, geometry] : study.geometries) {
    if (!geometry.surface) continue;
    double b[6];
    geometry.surface->GetBounds(b);
    if (geometry.regionKind == kRegionKeepIn) boxes.keepIn.Merge(b);
    if (geometry.regionKind == kRegionSeed) boxes.seed.Merge(b);
  }
  // Without keep-ins the set-up refuses the study; the domain stands in.
  const DomainBox& ports = boxes.keepIn.IsValid() ? boxes.keepIn : boxes.seed;
  boxes.margin = kSetUpMarginShare * std::max({ports.Extent(0), ports.Extent(1), ports.Extent(2)});
  return boxes;
}

double SetUpGridCount(const TranslatedStudy& study, const SetUpBoxes& boxes, double h) {
  const double milling = study.milling.enabled && MillingType::IsToolAccess(study.milling.millingType)
                             ? kMillingVoxels * h + std::max(0.0, study.milling.headRadius)
                             : 0.0;
  std::array<double, 6> box = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  const auto unite = [&box](const DomainBox& part, double widen) {
    if (!part.IsValid()) return;
    for (int axis = 0; axis < 3; ++axis) {
      box[axis] = std::min(box[axis], part.bounds[axis] - widen);
      box[axis + 3] = std::max(box[axis + 3], part.bounds[axis + 3] + widen);
    }
  };
  unite(boxes.keepIn, kKeepInMargins * boxes.margin + milling);
  unite(boxes.seed, kSeedMargins * boxes.margin + milling);
  if (box[0] > box[3]) return 0.0;
  const std::array<double, 3> n = GridVoxelCounts(box, h);
  return n[0] * n[1] * n[2];
}

// The smallest voxel size (within a step of 1 %) from `h` up whose set-up grid
// holds at most `count` voxels.
double SizeWithinCount(const TranslatedStudy& study, double h, double count) {
  if (!(h > 0.0) || !std::isfinite(h)) return h;
  const SetUpBoxes boxes = BoxesOf(study);
  for (int step = 0; step < kMostSizeSteps && SetUpGridCount(study, boxes, h) > count; ++step) h *= kSizeStep;
  return h;
}

}  // namespace

std::string VoxelSizeReplacedLine(double asked, double used, const std::string& reason, std::int32_t division,
                                  double divisionSize) {
  return "Voxel size asked [" + std::to_string(asked) + "], used [" + std::to_string(used) + "] for " + reason +
         "; --voxel_division " + std::to_string(division) + " gives [" + std::to_string(divisionSize) +
         "] (voxels along the domain's longest side, no bound applied)";
}

double ChooseVoxelSize(const RunContext& context, TranslatedStudy& study, const RegionSurfaces& keepIn) {
  const double f = context.mUseRefinement ? kRefinedCountFactor : kCountFactor;
  const double c = context.mUseRefinement ? kRefinedThicknessFactor : kThicknessFactor;
  const double largestCount = static_cast<double>(kMaxVoxelCount);
  std::string mode = "Automatic";
  double h = study.resolutionValue;

  if (context.mVoxelSize > 0.0) {
    h = context.mVoxelSize;
    study.resolutionMode = kResolutionSpecified;
  } else if (context.mVoxelDivision > 0) {
    study.resolutionMode = kResolutionDivision;
  }

  bool bounded = true;
  switch (study.resolutionMode) {
    case kResolutionLegacy:
      h = VoxelSizeForCount(study, kLegacyVoxelCount, f);
      mode = "Legacy";
      break;
    case kResolutionAutomatic:
      h = VoxelSizeForCount(study, VoxelBudget(kAutomaticBudget), f);
      mode = "Automatic";
      break;
    case kResolutionFactor:
      h = VoxelSizeForCount(study, VoxelBudget(study.resolutionValue), f);
      mode = "Factor";
      break;
    case kResolutionSpecified:
      mode = "Specified";
      break;
    case kResolutionDivision: {
      const DomainBox box = ComputeSolutionDomain(study);
      const double longest = std::max({box.Extent(0), box.Extent(1), box.Extent(2)});
      const std::int32_t n = std::max(context.mVoxelDivision, kSmallestDivision);
      // std::cbrt is exact on the cube 64000000; pow(x, 1.0 / 3) is not.
      const auto m = static_cast<std::int32_t>(std::cbrt(f * largestCount));
      h = longest / std::min(m, n);
      mode = "Division";
      // A division sets the size as asked: no bound applies.
      bounded = false;
      break;
    }
    default:
      break;
  }

  // A size that was asked for (command line or study) and that a bound below
  // replaces gets one line saying so, and how to keep it.
  const double asked = h;
  std::string replacedBy;
  if (bounded) {
    if (study.additive.enabled && h > c * study.additive.minimumWallThickness) {
      ReportResolution("adjustment", "Adjusting resolution to satisfy minimum thickness [" +
                                         std::to_string(study.additive.minimumWallThickness) + "]");
      h = c * study.additive.minimumWallThickness;
      replacedBy = "at most " + std::to_string(c) + " x the minimum wall thickness";
    }
    const double hMax = VoxelSizeForCount(study, kSmallestVoxelCount, f);
    if (h > hMax) {
      ReportResolution("minimum",
                       "Clamping resolution to minimum voxels [" + std::to_string(f * kSmallestVoxelCount) + "]");
      h = hMax;
      // The smallest count holds with automatic refinement too.
      replacedBy = "a grid of at least " + std::to_string(static_cast<long long>(kSmallestVoxelCount)) +
                   " voxels in the solution domain";
    }
    const double feature = RegionListBounds(keepIn, h);
    if (h > std::min(kFeatureFactor * feature, hMax)) {
      ReportResolution("minimum", "WARNING(0004): Estimated minimum feature size of preserving geometry is " +
                                      std::to_string(feature) +
                                      " Resolution setting can ignore small features less than " +
                                      std::to_string(h / kFeatureFactor));
    }
    // The smallest size the budget allows for the grid the set-up builds,
    // which is larger than the solution domain: a size clamped to the domain's
    // count alone would still be refused by the budget.
    const double hMin = SizeWithinCount(study, VoxelSizeForCount(study, largestCount, f), f * largestCount);
    if (hMin > h) {
      ReportResolution("maximum", "Clamping resolution to maximum voxels [" + std::to_string(f * largestCount) + "]");
      h = hMin;
      replacedBy = "a grid of at most " + std::to_string(static_cast<long long>(f * largestCount)) + " voxels";
    }
  }

  // Keep-in and seed surfaces in one plane leave no volume to divide.
  if (!(h > 0.0) || !std::isfinite(h)) throw tovrane::RunError(kZeroVolume);
  ReportResolution(std::to_string(h), mode + " resolution [" + std::to_string(h) + "]");
  if (study.resolutionMode == kResolutionSpecified && !replacedBy.empty() && asked > 0.0 && std::isfinite(asked)) {
    const DomainBox box = ComputeSolutionDomain(study);
    const double longest = std::max({box.Extent(0), box.Extent(1), box.Extent(2)});
    // The division that comes nearest the size asked, within its own limits.
    const auto m = static_cast<std::int32_t>(std::cbrt(f * largestCount));
    // Region points are often single precision: a domain of 0.2 reads
    // 0.2000000030, which must still give 100 divisions of 0.002.
    const double wanted = std::ceil(longest / asked - 1e-4);
    const auto division =
        static_cast<std::int32_t>(std::clamp<double>(wanted, kSmallestDivision, static_cast<double>(m)));
    ReportResolution("replaced", VoxelSizeReplacedLine(asked, h, replacedBy, division, longest / division));
  }
  return h;
}
