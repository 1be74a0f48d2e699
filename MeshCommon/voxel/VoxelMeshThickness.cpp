/*
 * Measures the wall thickness of a voxelised solid by casting rays from surface voxels along their
 * plane normals. Compute runs its passes in a fixed order: first measurements, a remeasurement
 * that uses them, a refinement from neighbours, another try for outliers, and the conversion to
 * world lengths. The passes share mThickness, which holds voxel units until that last step.
 * MeasureVoxel picks one result from the rays of a voxel, and Remeasure weighs it against
 * NeighbourAverage. mRatio serves as the expected thickness from which the accepted ranges are
 * derived.
 */
#include "MeshCommon/voxel/VoxelMeshThickness.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/voxel/VoxelizerBase.h"
#include "grid/GridIndex.h"
#include "grid/VoxelFlags.h"

namespace {

inline bool InMarker(std::uint8_t b) { return VoxelFlags::InMarkerRegion(b); }

}  // namespace

VoxelMeshThickness::VoxelMeshThickness(const VoxelizerBase& mesher, float* thickness)
    : mGrid(mesher.GetGrid()),
      mNx(mGrid.mNx),
      mNy(mGrid.mNy),
      mCount(mGrid.mCount),
      mRatio(mesher.mBaseRatio),
      mThickness(thickness),
      mVoxelSize(mesher.mVoxelSize),
      mPlaneCapacity(std::max(4, mesher.GetMaxPlanesPerVoxel())) {
  if (!thickness) throw MMeshNULLArgumentException(__FILE__, __LINE__, "VoxelMeshThickness::VoxelMeshThickness");
  mVoxelPlanes.assign(4 * static_cast<std::size_t>(mPlaneCapacity), 0.0);
  mHitPlanes.assign(4 * static_cast<std::size_t>(mPlaneCapacity), 0.0);
  // The caller's array needs room for mCount floats. It starts at the sentinel because
  // AssignAlongRay only lowers values.
  std::fill(mThickness, mThickness + std::max(0, mCount), kSentinel);
  if (mGrid.mFlags) {
    for (int v = 0; v < mCount; ++v) {
      if (mGrid.mFlags[v] & VoxelFlags::kSurfaceBit) ++mSurfaceCount;
    }
  }
}

VoxelMeshThickness::~VoxelMeshThickness() = default;

int VoxelMeshThickness::IndexOf(int x, int y, int z) const {
  if (x < 0 || y < 0 || z < 0 || x >= mGrid.mNx || y >= mGrid.mNy || z >= mGrid.mNz) return -1;
  return x + mNx * (y + mNy * z);
}

// Lowers marker voxels on the ray to the new value and never raises one, so where rays cross, the
// smallest result stays.
void VoxelMeshThickness::AssignAlongRay(double value, int count, const int* path) {
  const float v = static_cast<float>(value);
  for (int i = 0; i < count; ++i) {
    const int d = path[i];
    if (d < 0 || d >= mCount) continue;
    if (InMarker(mGrid.mFlags[d]) && mThickness[d] > v) mThickness[d] = v;
  }
}

// Averages the values from lower to upper in the 3 x 3 x 3 block, centre included, or returns
// mRatio when there are none. Outside the marker region, values of 4, 4, 4 and 12 have the mean 6;
// 12 exceeds 9, so a second round without it gives 4. A centre in the marker region takes the
// first mean.
float VoxelMeshThickness::NeighbourAverage(int x, int y, int z, double upper, double lower, int tries) {
  const int centre = IndexOf(x, y, z);
  while (true) {
    double sum = 0.0, largest = 0.0;
    int count = 0;
    for (int c = z - 1; c <= z + 1; ++c) {
      for (int b = y - 1; b <= y + 1; ++b) {
        for (int a = x - 1; a <= x + 1; ++a) {
          const int v = IndexOf(a, b, c);
          if (v < 0) continue;
          const double value = mThickness[v];
          if (value < lower || value > upper) continue;
          sum += value;
          largest = count == 0 ? value : std::max(largest, value);
          ++count;
        }
      }
    }
    if (count == 0) return static_cast<float>(mRatio);
    const double mean = sum / count;
    const bool interior = centre >= 0 && InMarker(mGrid.mFlags[centre]);
    if (interior || tries > 5 || largest <= 1.5 * mean || upper <= 1.5 * mean) return static_cast<float>(mean);
    // An outlier above the others pulls the mean: again without it.
    upper = 1.5 * mean;
    ++tries;
  }
}

void VoxelMeshThickness::Remeasure(int x, int y, int z, int voxel, double high, double low) {
  const double current = mThickness[voxel];
  if (low <= current && current <= high) return;
  bool reliable = false;
  double g = MeasureVoxel(x, y, z, &reliable, true);
  if (low < g && g < high) {
    mThickness[voxel] = static_cast<float>(g);
    return;
  }
  float lowest = mSmallest;
  // Lets neighbours about as thin as this voxel count: with mSmallest = 3 and g = 3.6, which is
  // below 4.5, the lower bound drops to 2.4.
  if (g > 0.0 && static_cast<float>(g) < 1.5f * mSmallest) lowest = 0.6666667f * static_cast<float>(g);
  const double a = NeighbourAverage(x, y, z, mLargest, lowest, 0);
  if (g < 0.0) {
    const double across = -g;
    // With low = 5 and a = 9, a distance of 7 is stored as it is, while a distance of 4 is too low
    // and gives way to the 9.
    mThickness[voxel] = static_cast<float>((a <= across || across <= low) ? a : across);
    return;
  }
  // A reliable result above 0.5 and below twice the neighbours' mean is kept even when it lies
  // outside low to high.
  if (!reliable || 2.0 * a <= g || g <= 0.5) {
    // Keep whichever of the measurement and the neighbours' mean is nearer to the
    // expected thickness, favouring the neighbours when the measurement is lower.
    const double r = mRatio;
    double qg = g <= r ? g / r : r / g;
    const double qa = a <= r ? a / r : r / a;
    if (g < a) qg *= 2.0;
    if (qg <= qa) g = a;
  }
  mThickness[voxel] = static_cast<float>(g);
}

// Probes four points sideways of the point one normal length from the voxel. For voxel (10, 10,
// 10), normal (0, 0, 1) and thickness 3 they are (7, 10, 11), (13, 10, 11), (10, 7, 11) and (10,
// 13, 11). Each must fall on a byte of 2 or more, and the 5 x 5 x 5 block may hold at most 84
// solid voxels.
bool VoxelMeshThickness::ThinCheck(int x, int y, int z, const double* plane, double thickness) {
  int axis = -1;
  double largest = 0.577;
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(plane[a]) > largest) {
      largest = std::fabs(plane[a]);
      axis = a;
    }
  }
  if (axis < 0) return false;
  const MPoint n(plane[0], plane[1], plane[2]);
  const MPoint c(x + n.x, y + n.y, z + n.z);
  for (int a = 0; a < 3; ++a) {
    if (a == axis) continue;
    MPoint e(a == 0 ? 1.0 : 0.0, a == 1 ? 1.0 : 0.0, a == 2 ? 1.0 : 0.0);
    MPoint u = e - n * e.Dot(n);
    u.Normalize();
    u *= thickness;
    for (int side = 0; side < 2; ++side) {
      const MPoint q = side == 0 ? c + u : c - u;
      const int v = mGrid.IndexOfGridPoint(q.x, q.y, q.z);
      if (v < 0 || mGrid.mFlags[v] < 2) return false;
    }
  }
  int solid = 0;
  for (int k = z - 2; k <= z + 2; ++k) {
    for (int j = y - 2; j <= y + 2; ++j) {
      for (int i = x - 2; i <= x + 2; ++i) {
        const int v = IndexOf(i, j, k);
        if (v >= 0 && (mGrid.mFlags[v] & VoxelFlags::kSolidBit)) ++solid;
      }
    }
  }
  return solid <= 84;
}

// Casts one ray per plane. The smallest reliable result beats any unreliable one: 9 unreliable
// with 12 and 11 reliable gives 11. A negative result is returned only when no other was found,
// with its sign kept for Remeasure to test; the one nearest to -mRatio is chosen.
float VoxelMeshThickness::MeasureVoxel(int x, int y, int z, bool* reliableOut, bool useExisting) {
  if (reliableOut) *reliableOut = false;
  const int v = IndexOf(x, y, z);
  if (v < 0) return kSentinel;
  const int np = GetVoxelPlanes(v, mVoxelPlanes);
  if (np < 1) return kSentinel;
  bool reliable = false;
  double best = kSentinel, negativeScore = kSentinel, negativeValue = kSentinel;
  for (int p = 0; p < np; ++p) {
    bool flag = false;
    // The ray reads its plane straight from mVoxelPlanes, so nothing called from CastRay may
    // refill that buffer.
    const double R = CastRay(x, y, z, np, mVoxelPlanes.data() + 4 * p, useExisting, &flag);
    if (R >= 0.0) {
      if (flag) {
        best = reliable ? std::min(best, R) : R;
        reliable = true;
      } else if (R < best && !reliable) {
        best = R;
      }
    } else {
      const double score = std::fabs(R + mRatio);
      if (score < negativeScore) {
        negativeScore = score;
        negativeValue = R;
      }
    }
  }
  if (reliableOut) *reliableOut = reliable;
  return static_cast<float>(best < kSentinel ? best : negativeValue);
}

// Walks one normal length per step until it finds the opposite wall, leaves the solid or the grid,
// or reaches limit. The flag tells the caller whether the result is reliable.
double VoxelMeshThickness::CastRay(int x, int y, int z, int np, const double* plane, bool useExisting, bool* flag) {
  const int v = IndexOf(x, y, z);
  const double step[3] = {plane[0], plane[1], plane[2]};
  double t[3] = {0.0, 0.0, 0.0};
  int ti[3] = {0, 0, 0};
  int limit = kMaxSteps, first = -1, bestAt = -1;
  bool crossed = false;
  double B = kSentinel;
  int path[kMaxSteps];
  int j = 0;
  *flag = false;
  while (true) {
    int cell[3] = {x + ti[0], y + ti[1], z + ti[2]};
    const int d = IndexOf(cell[0], cell[1], cell[2]);
    path[j] = d;
    if (d < 0) {
      // The ray left the grid: it found nothing.
      *flag = false;
      return B;
    }
    if (useExisting) {
      const double f = mThickness[d];
      // A known thickness shortens the ray. A value of 12.3 at step 0 sets limit to 12; a value of
      // 7.2 at step 4 then sets it to 7 and, as 8.7 < 12, moves first to 4.
      if (f > 1.0 && f < B) {
        if (first == -1 || f + 1.5 < limit) first = j;
        limit = static_cast<int>(f + 0.5);
        B = f;
        bestAt = j;
      }
    }
    const std::uint8_t b = mGrid.mFlags[d];
    // A surface voxel counts as the opposite wall only once the ray has been in the marker region;
    // until then it is passed over as part of the near wall.
    if (InMarker(b)) {
      crossed = true;
    } else if ((b & VoxelFlags::kSurfaceBit) && crossed) {
      const double across = DistanceAcross(plane, cell, ti, flag);
      if (*flag) {
        AssignAlongRay(across, j, path);
        return across;
      }
      if (1.0 < across && across < B) return across;
    } else if (b < 2) {
      if (j == 0) {
        if (np > 1) return EdgeDistance(v, plane, flag);
        *flag = false;
        return B;
      }
      return SideStep(d, cell, ti, plane, j, path, t, step, flag);
    }
    // Reached only with useExisting: otherwise limit stays at kMaxSteps and the step check below
    // ends the ray first.
    if (j >= limit) {
      *flag = true;
      return SettleAtWallEnd(x, y, z, np, plane, ti, j, first, bestAt, limit, B, path);
    }
    for (int a = 0; a < 3; ++a) t[a] += step[a];
    ++j;
    if (j >= kMaxSteps) {
      *flag = false;
      return B;
    }
    // The cast truncates towards zero: with a step of (0.6, 0, -0.8) the first step stays in the
    // start voxel and the second reaches (1, 0, -1), so path can list a voxel twice.
    for (int a = 0; a < 3; ++a) ti[a] = static_cast<int>(t[a]);
  }
}

double VoxelMeshThickness::SettleAtWallEnd(int x, int y, int z, int np, const double* plane, const int ti[3], int j,
                                           int first, int bestAt, int limit, double B, const int* path) {
  const int v = IndexOf(x, y, z);
  // The thickness in use was met at the end of the ray, which may have walked further than that
  // value. With normal (0, 0, 1), plane[3] = 12.7 and 7.2 met at step 9, m is -0.79 and e is 8.21,
  // which replaces 7.2.
  if (bestAt >= limit - 1) {
    const double m = plane[3] - 1.49 - std::trunc(plane[3]);
    const double along = plane[0] * ti[0] + plane[1] * ti[1] + plane[2] * ti[2];
    const double length = std::sqrt(double(ti[0]) * ti[0] + double(ti[1]) * ti[1] + double(ti[2]) * ti[2]);
    const double e = std::min(along + m, length + m);
    if (e > std::fabs(B)) B = e;
  }
  // Replaces the whole flag byte of the start voxel, so later rays and passes see the changed
  // voxel.
  if (mThinCheck && first > 1 && np == 1 && ThinCheck(x, y, z, plane, B)) mGrid.mFlags[v] = 0x60;
  if (B > 0.1) AssignAlongRay(B, j, path);
  if (mNeighbourRefine) {
    // For j = 6 the cap is 6.5, so neighbours of 5, 6 and 9 give a mean of 5.5. The ray's voxels
    // were already assigned and keep the unrefined value.
    const double cap = j < 2 ? 2.5 : j + 0.5;
    const double mean = SurfaceNeighbourMean(x, y, z, cap);
    if (mean < cap) B = mean;
  }
  return B;
}

// Without a usable neighbour the sentinel comes back; it fails the caller's test against cap, and
// B stays.
double VoxelMeshThickness::SurfaceNeighbourMean(int x, int y, int z, double cap) const {
  const int v = IndexOf(x, y, z);
  double sum = 0.0;
  int count = 0;
  for (int c = z - 1; c <= z + 1; ++c) {
    for (int bb = y - 1; bb <= y + 1; ++bb) {
      for (int a = x - 1; a <= x + 1; ++a) {
        const int w = IndexOf(a, bb, c);
        if (w < 0 || w == v || !(mGrid.mFlags[w] & VoxelFlags::kSurfaceBit)) continue;
        const double value = mThickness[w];
        if (value > 0.0 && value < cap) {
          sum += value;
          ++count;
        }
      }
    }
  }
  return count > 0 ? sum / count : static_cast<double>(kSentinel);
}

void VoxelMeshThickness::Compute() {
  if (!mGrid.mFlags || mCount <= 0) return;
  std::vector<int> surface;
  surface.reserve(static_cast<std::size_t>(mSurfaceCount));
  MeasureSurfaceRows(surface);
  // This switch and mNeighbourRefine act inside SettleAtWallEnd: the sheet test runs in the second
  // pass only, neighbour smoothing from the third pass on.
  mThinCheck = true;
  RemeasureSurface(surface);
  mThinCheck = false;
  mNeighbourRefine = true;
  const std::vector<int> outliers = RefineRows();
  RemeasureOutliers(outliers);
  ConvertToWorldLengths();
}

void VoxelMeshThickness::MeasureSurfaceRows(std::vector<int>& surface) {
  // Pass 1: rays from every surface voxel of the rows that start outside.
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  const std::uint8_t* flags = mGrid.mFlags;
  for (int z = 1; z < nz; ++z) {
    for (int y = 1; y < ny; ++y) {
      const int row = IndexOf(0, y, z);
      if (flags[row] != 1) continue;
      mThickness[row] = 0.0f;
      for (int x = 1; x < nx; ++x) {
        const int v = row + x;
        if (!(flags[v] & VoxelFlags::kSurfaceBit)) continue;
        surface.push_back(v);
        bool reliable = false;
        const float g = MeasureVoxel(x, y, z, &reliable, false);
        // An unreliable result is not stored, so that later rays cannot take it for a known
        // thickness.
        if (reliable) mThickness[v] = g;
      }
    }
  }
}

void VoxelMeshThickness::RemeasureSurface(const std::vector<int>& surface) {
  // Pass 2: every surface voxel far from the expected thickness again, now with
  // the values of pass 1 (and the thin-sheet test).
  const double r = mRatio;
  // Provisional bounds for NeighbourAverage. The extremes found are gathered in locals and replace
  // them only after the loop, so the whole pass works with the same bounds. With r = 10, values
  // from 5 to 20 are left alone.
  mLargest = static_cast<float>(10.0 * r);
  mSmallest = 1.0f;
  float largest = 0.0f, smallest = 1000.0f;
  for (int v : surface) {
    const auto [x, y, z] = CellOfIndex(v, mGrid.mNx, mGrid.mNxy);
    Remeasure(x, y, z, v, 2.0 * r, 0.5 * r);
    largest = std::max(largest, mThickness[v]);
    smallest = std::min(smallest, mThickness[v]);
  }
  mLargest = largest;
  mSmallest = smallest;
}

std::vector<int> VoxelMeshThickness::RefineRows() {
  // Pass 3: tighter bounds, interior outliers from their neighbours.
  const double r = mRatio;
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  const std::uint8_t* flags = mGrid.mFlags;
  std::vector<int> outliers;
  for (int z = 1; z < nz; ++z) {
    for (int y = 1; y < ny; ++y) {
      const int row = IndexOf(0, y, z);
      if (flags[row] != 1) continue;
      mThickness[row] = 0.0f;
      for (int x = 1; x < nx; ++x) {
        const int v = row + x;
        if (flags[v] & VoxelFlags::kSurfaceBit) {
          // With r = 10, values from about 8.17 to 12.24 stay. Results are written in place, so
          // voxels later in the scan already average over refined neighbours.
          Remeasure(x, y, z, v, 1.224 * r, r / 1.224);
        } else if (InMarker(flags[v]) && (mThickness[v] > 1.224 * r || mThickness[v] < mSmallest)) {
          mThickness[v] = NeighbourAverage(x, y, z, mLargest, mSmallest, 0);
        } else {
          continue;
        }
        if (mThickness[v] > 3.0 * r || mThickness[v] < 0.3 * r) outliers.push_back(v);
      }
    }
  }
  return outliers;
}

void VoxelMeshThickness::RemeasureOutliers(const std::vector<int>& outliers) {
  // Pass 4: the outliers once more.
  const double r = mRatio;
  // Running after the full scan lets these voxels also use neighbours that were refined after
  // them. The list can hold marker voxels as well as surface ones.
  for (int v : outliers) {
    const auto [x, y, z] = CellOfIndex(v, mGrid.mNx, mGrid.mNxy);
    Remeasure(x, y, z, v, 1.224 * r, r / 1.224);
  }
}

void VoxelMeshThickness::ConvertToWorldLengths() {
  // World lengths on the solid voxels; every other voxel, and every voxel left
  // unmeasured, ends at 0.
  const std::uint8_t* flags = mGrid.mFlags;
  float high = 0.0f, low = 1000.0f;
  double sum = 0.0;
  int measured = 0;
  for (int v = 0; v < mCount; ++v) {
    if ((flags[v] & VoxelFlags::kSolidBit) && mThickness[v] < kUnmeasured) {
      const float value = static_cast<float>(mThickness[v] * mVoxelSize);
      mThickness[v] = value;
      high = std::max(high, value);
      low = std::min(low, value);
      sum += value;
      ++measured;
    } else {
      mThickness[v] = 0.0f;
    }
  }
  mLargest = high;
  mSmallest = low;
  // One measured voxel is its own mean and none gives 0, without a division by zero. With none,
  // mLargest is 0 too and mSmallest keeps its start value of 1000.
  mMean = static_cast<float>(measured > 1 ? sum / measured : sum);
}
