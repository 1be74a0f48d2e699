#include "grid/AdvectField.h"

#include <algorithm>
#include <memory>

#include "grid/GridField.h"
#include "grid/GridTools.h"

namespace {

// One smoothing pass from src to dst over the rows of slab k, limited to the flat
// range [begin, end).
void SmoothSlab(const GridField& f, const double* src, double* dst, int k, long begin, long end) {
  const int nx = f.mNx, ny = f.mNy, nz = f.mNz;
  const long nxy = f.mNxy;
  const std::uint8_t* flags = f.mFlags;
  const std::int32_t* off = f.mOffsets;
  constexpr double kInv36 = 1.0 / 36.0;
  for (int j = 0; j < ny; ++j) {
    const long row = k * nxy + static_cast<long>(j) * nx;
    const int iBegin = static_cast<int>(std::max(0L, begin - row));
    const int iEnd = static_cast<int>(std::min(static_cast<long>(nx), end - row));
    for (int i = iBegin; i < iEnd; ++i) {
      const long v = row + i;
      if (flags[v] < GridField::kValueFlag) continue;
      const double c = src[v];
      auto take = [&](int e) {
        const long w = v + off[e];
        return flags[w] >= GridField::kValueFlag ? src[w] : c;
      };
      double faces = 0.0, edges = 0.0;
      if (i > 0 && i + 1 < nx && j > 0 && j + 1 < ny && k > 0 && k + 1 < nz) {
        for (int e = MeshGrid::kFaceBegin; e < MeshGrid::kEdgeBegin; ++e) faces += take(e);
        for (int e = MeshGrid::kEdgeBegin; e < MeshGrid::kCornerBegin; ++e) edges += take(e);
      } else {
        // On a face of the grid a neighbour beyond it counts as the centre value
        // instead of wrapping to the opposite face.
        for (int e = 0; e < MeshGrid::kCornerBegin; ++e) {
          const int a = i + kNeighbourSteps[e][0], b = j + kNeighbourSteps[e][1], d = k + kNeighbourSteps[e][2];
          const bool in = a >= 0 && a < nx && b >= 0 && b < ny && d >= 0 && d < nz;
          const double value = in ? take(e) : c;
          (e < MeshGrid::kEdgeBegin ? faces : edges) += value;
        }
      }
      dst[v] = (12.0 * c + 2.0 * faces + edges) * kInv36;
    }
  }
}

}  // namespace

void AdvectField::LaplacianSmooth(GridField& field, int passes) {
  if (passes <= 0 || field.mCount <= 0) return;
  const long count = field.mCount;
  const long s = static_cast<long>(field.mNx) + field.mNxy + 1;
  const long begin = s, end = count - s;
  if (begin >= end) return;

  // A pass writes every voxel of value (flag at least 48) in [begin, end) and
  // reads voxels of value only, so the scratch array needs the values outside
  // that range; after an odd number of passes the result is copied back whole,
  // so then the scratch array starts as a whole copy. Left uninitialised
  // otherwise, the array is first touched by the threads of the first pass.
  std::unique_ptr<double[]> scratch(new double[static_cast<std::size_t>(count)]);
  double* const values = field.mValues;
  double* const copy = scratch.get();
  const bool odd = passes % 2 == 1;
  const int kBegin = static_cast<int>(begin / field.mNxy);
  const int kEnd = static_cast<int>((end - 1) / field.mNxy) + 1;
  // One parallel region for all passes; each loop ends at a barrier.
#pragma omp parallel
  {
    if (odd) {
#pragma omp for schedule(static)
      for (long v = 0; v < count; ++v) copy[v] = values[v];
    } else {
#pragma omp single
      {
        std::copy(values, values + begin, copy);
        std::copy(values + end, values + count, copy + end);
      }
    }
    double* src = values;
    double* dst = copy;
    for (int pass = 0; pass < passes; ++pass) {
#pragma omp for schedule(static)
      for (int k = kBegin; k < kEnd; ++k) SmoothSlab(field, src, dst, k, begin, end);
      std::swap(src, dst);
    }
    if (odd) {
#pragma omp for schedule(static)
      for (long v = 0; v < count; ++v) values[v] = copy[v];
    }
  }
}
