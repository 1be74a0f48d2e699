/*
 * Samples a voxel field at world points. ValueAt turns the point into grid coordinates and, by
 * mSampleMode, passes it to the window search of ExtremeAt or to the trilinear InterpolateAt.
 * GradientAt takes differences of ValueAt, so it follows the same mode. All of them read mFlags to
 * choose voxels and mValues for the numbers, through the same flat index.
 */
#include "grid/GridField.h"

#include <cmath>
#include <limits>

double GridField::ValueAt(double x, double y, double z, std::uint8_t threshold) const {
  double g[3] = {(x - mOrigin[0]) / mH, (y - mOrigin[1]) / mH, (z - mOrigin[2]) / mH};
  if (mSampleMode == kSampleLargest || mSampleMode == kSampleSmallest) {
    // The half-voxel shift is made here for ExtremeAt alone, since InterpolateAt makes its own;
    // shifting ahead of both would apply it twice.
    if (mCellCentred) {
      for (double& c : g) c -= 0.5;
    }
    return ExtremeAt(g, threshold);
  }
  return InterpolateAt(g[0], g[1], g[2], threshold);
}

double GridField::ExtremeAt(const double g[3], std::uint8_t threshold) const {
  const bool largest = mSampleMode == kSampleLargest;
  // The start value is also what comes back when no voxel qualifies: lowest() in the largest mode,
  // max() in the smallest.
  double best = largest ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
  const int n[3] = {mNx, mNy, mNz};
  int lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    // The window holds the integers from trunc(g - 1) while below g + 2, clipped to
    // the grid; a point far outside (or NaN) leaves it empty.
    if (!(g[a] > -3.0 && g[a] < n[a] + 3.0)) return best;
    lo[a] = static_cast<int>(g[a] - 1.0);
    // For g = 5.3 lo is 4 and hi stops at 8, one past the end, so voxels 4 to 7 are searched.
    hi[a] = lo[a];
    while (hi[a] < g[a] + 2.0) ++hi[a];
    if (lo[a] < 0) lo[a] = 0;
    if (hi[a] > n[a]) hi[a] = n[a];
  }
  for (int k = lo[2]; k < hi[2]; ++k) {
    for (int j = lo[1]; j < hi[1]; ++j) {
      for (int i = lo[0]; i < hi[0]; ++i) {
        const int v = k * mNxy + j * mNx + i;
        // Voxel 0 never takes part.
        if (v <= 0 || mFlags[v] < threshold) continue;
        const double value = mValues[v];
        if (largest ? value > best : value < best) best = value;
      }
    }
  }
  return best;
}

double GridField::InterpolateAt(double gx, double gy, double gz, std::uint8_t threshold) const {
  double g[3] = {gx, gy, gz};
  if (mCellCentred) {
    for (double& c : g) c -= 0.5;
  }
  const int n[3] = {mNx, mNy, mNz};
  int base[3];
  double frac[3];
  for (int a = 0; a < 3; ++a) {
    // No corner and no fallback candidate can lie in the grid (NaN included).
    if (!(g[a] > -3.0 && g[a] < n[a] + 3.0)) return 0.0;
    // Truncation would give negative fractions below zero; floor turns g = -0.25 into base -1 and
    // fraction 0.75.
    const double f = std::floor(g[a]);
    base[a] = static_cast<int>(f);
    frac[a] = g[a] - f;
  }
  auto inside = [&](int i, int j, int k) {
    return i >= 0 && i < n[0] && j >= 0 && j < n[1] && k >= 0 && k < n[2];
  };

  double weightSum = 0.0;
  double valueSum = 0.0;
  // Corners in the order of the cell-corner offsets: x fastest, then y, then z.
  for (int c = 0; c < 8; ++c) {
    const int d[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
    const int i = base[0] + d[0], j = base[1] + d[1], k = base[2] + d[2];
    if (!inside(i, j, k)) continue;
    const int v = k * mNxy + j * mNx + i;
    if (mFlags[v] < threshold) continue;
    double w = 1.0;
    for (int a = 0; a < 3; ++a) w *= d[a] ? frac[a] : 1.0 - frac[a];
    weightSum += w;
    valueSum += w * mValues[v];
  }
  // Dividing by the weights present keeps skipped corners from pulling the result towards 0: if
  // only a corner of weight 0.75 qualifies, its value returns unchanged. Qualifying corners with
  // almost no weight lead to the search below as well.
  if (weightSum > 1e-11) return valueSum / weightSum;

  // Nearest voxel that carries a value within two voxels; the first in loop order
  // wins ties.
  double bestDistance = 1000.0;
  int best = -1;
  for (int dz = -2; dz <= 2; ++dz) {
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        const int i = base[0] + dx, j = base[1] + dy, k = base[2] + dz;
        if (!inside(i, j, k)) continue;
        const int v = k * mNxy + j * mNx + i;
        // The fallback tests kValueFlag, not the caller's threshold, and skips voxel 0, which the
        // corner loop accepts.
        if (v <= 0 || mFlags[v] < kValueFlag) continue;
        const double ex = g[0] - i, ey = g[1] - j, ez = g[2] - k;
        const double distance = std::sqrt(ex * ex + ey * ey + ez * ez);
        if (distance < bestDistance) {
          bestDistance = distance;
          best = v;
        }
      }
    }
  }
  return best >= 0 ? mValues[best] : valueSum;
}

void GridField::GradientAt(double x, double y, double z, double out[3]) const {
  const double p[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) {
    double plus[3] = {p[0], p[1], p[2]};
    double minus[3] = {p[0], p[1], p[2]};
    plus[a] += mH;
    minus[a] -= mH;
    // The samples lie 2h apart: with mH = 0.5, values 3 and 1 give a slope of 2.
    const double vp = ValueAt(plus[0], plus[1], plus[2], kValueFlag);
    const double vm = ValueAt(minus[0], minus[1], minus[2], kValueFlag);
    out[a] = (vp - vm) / (2.0 * mH);
  }
}
