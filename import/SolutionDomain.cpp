/*
 * Derives the box that a study's keep-in and seed surfaces span and relates it to voxel counts and
 * voxel edge lengths. Both the sizing and the reporting path start from the same merge of surface
 * bounds and refuse a box that stayed empty. A resolution factor picks a count from a fixed table,
 * a count and a factor give an edge length from the box's volume, and an edge length gives the
 * layers, voxels and memory that are reported. Nothing is kept between calls.
 */
#include "import/SolutionDomain.h"

#include <vtkPolyData.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "appbase/Error.h"
#include "appbase/Report.h"
#include "appbase/TranslatedStudy.h"
#include "topoopt/setup/VoxelBudget.h"

namespace {

constexpr char kNoDomain[] = "ERROR(1002): Invalid solution domain, requires keep-in or seed";
constexpr char kNoDomainForGrid[] = "ERROR(1003): Invalid solution domain, requires keep-in or seed";
constexpr char kZeroVolume[] = "ERROR(1014): Invalid solution domain, zero volume";

// Voxel counts of the resolution factors 0, 1/11, ..., 1; the last is the
// grid's voxel limit.
constexpr double kBudget[] = {600000,  1200000,  2400000,  3600000,  4800000,  6000000,
                              7200000, 9600000, 14400000, 16000000, 32000000,
                              static_cast<double>(kMaxVoxelCount)};
// Index of the last entry, so the table can grow without a change to the lookup; its twelve
// entries give 11.
constexpr int kBudgetLast = static_cast<int>(sizeof kBudget / sizeof kBudget[0]) - 1;
constexpr double kLowerVoxelCount = 600000;
// Layers added on every axis of the estimated grid: the band around the shape.
constexpr std::uint64_t kExtraLayers = 6;
constexpr double kGigabytesPerMillionVoxels = 0.19;
constexpr double kFlatness = 1e-9;

// The box of the keep-in and seed surfaces, empty when none has a point.
DomainBox DomainOf(const TranslatedStudy& study) {
  DomainBox box;
  for (const auto& [id, geometry] : study.geometries) {
    if (geometry.regionKind == kRegionNone || geometry.regionKind == kRegionKeepOut) continue;
    if (!geometry.surface) continue;
    double b[6];
    geometry.surface->GetBounds(b);
    // A surface without points reports a minimum above its maximum, which Merge drops, so it needs
    // no test here.
    box.Merge(b);
  }
  return box;
}

}  // namespace

bool DomainBox::IsValid() const {
  return bounds[3] >= bounds[0] && bounds[4] >= bounds[1] && bounds[5] >= bounds[2];
}

void DomainBox::Merge(const double b[6]) {
  // All three axes are tested before the box is touched, so ignored bounds never leave it half
  // merged.
  for (int axis = 0; axis < 3; ++axis) {
    if (b[2 * axis] > b[2 * axis + 1]) return;
  }
  // The first usable bounds replace the empty box outright; later ones can only widen it.
  if (!IsValid()) {
    bounds = {b[0], b[2], b[4], b[1], b[3], b[5]};
    return;
  }
  for (int axis = 0; axis < 3; ++axis) {
    bounds[axis] = std::fmin(bounds[axis], b[2 * axis]);
    bounds[axis + 3] = std::fmax(bounds[axis + 3], b[2 * axis + 1]);
  }
}

DomainBox ComputeSolutionDomain(const TranslatedStudy& study) {
  const DomainBox box = DomainOf(study);
  if (!box.IsValid()) throw tovrane::RunError(kNoDomain);
  return box;
}

double RegionListBounds(const RegionSurfaces& surfaces, double voxelSize) {
  double smallest = std::numeric_limits<double>::max();
  const double threshold = voxelSize * kFlatness;
  for (const auto& [name, surface] : surfaces) {
    if (!surface) continue;
    double b[6];
    surface->GetBounds(b);
    for (int axis = 0; axis < 3; ++axis) {
      const double extent = b[2 * axis + 1] - b[2 * axis];
      // Skips the flat axis of a planar surface, whose extent is zero or rounding noise, and the
      // negative extents of a surface without points.
      if (extent > threshold && extent < smallest) smallest = extent;
    }
  }
  return smallest;
}

double VoxelBudget(double factor) {
  // A factor that is not a number clamps to 0 like one below 0.
  const double clamped = factor >= 0.0 ? std::fmin(factor, 1.0) : 0.0;
  // Rounds down to a table step: a factor of 0.3 gives 11 x 0.3 = 3.3, entry 3, 3600000 voxels.
  // Only a factor of 1 reaches the last entry.
  return kBudget[static_cast<int>(std::floor(kBudgetLast * clamped))];
}

double VoxelSizeForCount(const TranslatedStudy& study, double count, double factor) {
  const DomainBox box = ComputeSolutionDomain(study);
  double effective = count * factor;
  if (effective < kLowerVoxelCount) effective = kLowerVoxelCount;
  const double upper = static_cast<double>(kMaxVoxelCount) * factor;
  // Applied after the lower limit, so the upper one wins where they cross: a factor of 0.005 caps
  // the count at 320000. For a count of 10000000 and a factor of 0.5, a box of 1 x 1 x 5 gives the
  // cube root of 5 / 5000000, an edge of 0.01.
  if (effective > upper) effective = upper;
  return std::cbrt(box.Extent(0) * box.Extent(1) * box.Extent(2) / effective);
}

void SetupSolutionDomain(const TranslatedStudy& study, double voxelSize) {
  const DomainBox box = DomainOf(study);
  // Tested here and not through ComputeSolutionDomain, so that this step fails with its own error
  // number.
  if (!box.IsValid()) throw tovrane::RunError(kNoDomainForGrid);

  const std::string dimensions =
      std::to_string(box.Extent(0)) + " x " + std::to_string(box.Extent(1)) + " x " + std::to_string(box.Extent(2));
  Report("info", "dimensions", dimensions, "Solution domain [" + dimensions + "] (m)");

  // The layer counts below divide by the voxel size.
  if (!(voxelSize > 0.0) || !std::isfinite(voxelSize)) throw tovrane::RunError(kZeroVolume);

  std::uint64_t layers[3];
  for (int axis = 0; axis < 3; ++axis) {
    // A partly filled layer counts whole: an extent of 0.1 at a voxel size of 0.03 gives 4 layers,
    // 10 with the extra ones.
    layers[axis] = static_cast<std::uint64_t>(std::ceil(box.Extent(axis) / voxelSize)) + kExtraLayers;
  }
  const std::string grid =
      std::to_string(layers[0]) + " x " + std::to_string(layers[1]) + " x " + std::to_string(layers[2]);
  Report("info", "grid", grid, "Grid domain [" + grid + "]");

  const std::uint64_t voxels = layers[0] * layers[1] * layers[2];
  Report("info", "voxels", std::to_string(voxels), "Estimated voxels [" + std::to_string(voxels) + "]");

  // Ten million voxels are reported as 1.900000 GB.
  const std::string memory = std::to_string(static_cast<double>(voxels) / 1000000.0 * kGigabytesPerMillionVoxels);
  Report("info", "memory", memory, "Estimated memory [" + memory + "] GB");
}
