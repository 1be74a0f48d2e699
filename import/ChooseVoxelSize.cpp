#include "import/ChooseVoxelSize.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "appbase/Error.h"
#include "appbase/Report.h"
#include "appbase/RunContext.h"
#include "appbase/TranslatedStudy.h"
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
    const double hMin = VoxelSizeForCount(study, largestCount, f);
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
