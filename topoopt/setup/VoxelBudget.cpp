#include "topoopt/setup/VoxelBudget.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "appbase/Error.h"

namespace {
constexpr char kVoxelTooSmall[] = "ERROR(2021): Voxel size too small for problem domain. Please use coarser grid!";
}

std::array<double, 3> GridVoxelCounts(const std::array<double, 6>& box, double h) {
  std::array<double, 3> n{};
  for (int a = 0; a < 3; ++a) n[a] = std::max(1.0, std::ceil((box[3 + a] - box[a]) / h));
  return n;
}

void CheckVoxelBudget(const std::array<double, 6>& box, double h) {
  const std::array<double, 3> n = GridVoxelCounts(box, h);
  const double count = n[0] * n[1] * n[2];
  // Written so that a NaN count (from a NaN voxel size or box) is refused too.
  if (h > 0.0 && std::isfinite(h) && count <= static_cast<double>(kMaxVoxelCount)) return;
  // The size with six significant digits; voxel counts whole (15 digits).
  std::ostringstream text;
  text << kVoxelTooSmall << " Voxel size [" << std::setprecision(6) << h << "] makes a grid of "
       << std::setprecision(15) << n[0] << " x " << n[1] << " x " << n[2] << " = " << count
       << " voxels, more than the limit of " << kMaxVoxelCount << " voxels";
  throw tovrane::RunError(text.str());
}
