#include "topoopt/manufacturing/MillingFieldOperations.h"

#include <algorithm>
#include <vector>

#include "grid/GridField.h"

void RemoveThinSheets(GridField& field) {
  const long count = field.mCount;
  if (count <= 0 || !field.mValues) return;
  const double* values = field.mValues;
  std::vector<double> result(values, values + count);
  const long steps[3] = {1, field.mNx, field.mNxy};
#pragma omp parallel for schedule(static)
  for (long i = 0; i < count; ++i) {
    const double v = values[i];
    if (v < -1.0 || v > 0.0) continue;
    // A voxel just inside the surface with outside on both sides of one axis
    // is a sheet one voxel thin: it becomes outside.
    for (const long step : steps) {
      const long lo = i - step, hi = i + step;
      if (lo >= 0 && hi < count && values[lo] > 0.0 && values[hi] > 0.0) {
        result[static_cast<std::size_t>(i)] = 1.0;
        break;
      }
    }
  }
  std::copy(result.begin(), result.end(), field.mValues);
}
