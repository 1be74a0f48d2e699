/*
 * Rates how well a milling tool reaches the voxels near the surface and stores a factor and a
 * stage code per voxel. ApplyMillingFilter subtracts the tip and head radii from the level set, so
 * that the tool can be tested as two points, and projects a tip centre for each voxel in a narrow
 * band. CheckToolAccess then marches back along the tool through both offset fields. Three-axis
 * milling tries the listed directions; five-axis milling starts against the normal and derives a
 * new direction from the field that blocked the last attempt. The factors are smoothed at the end.
 */
#include "topoopt/manufacturing/MillingFilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "grid/AdvectField.h"
#include "grid/GridField.h"
#include "grid/GridTools.h"
#include "topoopt/manufacturing/FieldOperations.h"
#include "topoopt/model/MillingFilterGrid.h"
#include "topoopt/model/ModelCodes.h"

namespace {

constexpr int kFiveAxisTries = 10;
// The climb of EscapeDirection stops at the first step that does not rise;
// this bound only guards against a field that rises without end.
constexpr int kMaxClimbSteps = 100000;

MPoint UnitOf(MPoint v) {
  v.Normalize();
  return v;
}

// Gradient at a point: the nearest grid node's central differences, or the
// field's own sampled gradient when that node is missing or on the outermost
// layer.
MPoint PointGradient(const GridField& field, const MPoint& p) {
  const int index = field.IndexOfPointRounded(p);
  if (index >= 0) {
    const auto [i, j, k] = CellOfIndex(field, index);
    if (i > 0 && j > 0 && k > 0 && i < field.mNx - 1 && j < field.mNy - 1 && k < field.mNz - 1)
      return VoxelGradient<MPoint>(field, field.mValues, i, j, k);
  }
  return field.GradientAt(p);
}

}  // namespace

bool MarchToLevelCrossing(const GridField& field, const MPoint& origin, const MPoint& direction,
                          const MPoint& boxMin, const MPoint& boxMax, MPoint& out, double step) {
  double t0 = 0.0, t1 = 0.0;
  if (!RayBoxIntersect(origin, direction, boxMin, boxMax, t0, t1)) return false;
  // An origin already inside the box has t0 at or below zero and is kept, so the march never
  // starts behind it.
  MPoint a = t0 > 0.0 ? origin + direction * t0 : origin;
  double f = field.ValueAt(a, 0);
  const bool s0 = std::signbit(f);
  double previous = f, advance = step;
  while (std::signbit(f) == s0) {
    // Far from the surface the field value bounds the distance to it, so the march can jump half a
    // step short of that. With step 1, a value of 4 advances 3.5 and a value of 0.8 advances 1.
    advance = f < step ? step : f - 0.5 * step;
    a += direction * advance;
    previous = f;
    f = field.ValueAt(a, 0);
    // This test comes before the loop looks at the new sign, so a sign change first sampled
    // outside the box does not count as a crossing.
    if (!PointInBox(boxMin, boxMax, a)) {
      out = a;
      return false;
    }
  }
  // Steps back by the linear share of the last advance: from 0.6 to -0.2 over an advance of 1, the
  // share is -0.2 / -0.8 = 0.25.
  a -= direction * (f / (f - previous) * advance);
  out = a;
  return true;
}

bool CheckToolAccess(const MillingFilterGrid& grid, const MPoint& d, const MPoint& n, const MPoint& t,
                     const GridField& tipField, const GridField& headField, int& code, double& factor,
                     MPoint& hit) {
  const double h = grid.mGrid.mH;
  code = std::max(code, 0);
  const double c = -d.Dot(n);
  if (c < 0.0) return false;
  code = std::max(code, 1);
  // A crossing means the way back out is blocked; leaving or missing the box means it is free.
  // This relies on t starting on the positive side of the tip field.
  if (MarchToLevelCrossing(tipField, t, -d, BoxMin<MPoint>(tipField), BoxMax<MPoint>(tipField), hit, h)) return false;
  code = std::max(code, 2);
  const MPoint head = t - d * (grid.mToolLength + grid.mToolHeadRadius);
  hit = head;
  if (headField.ValueAt(head, 0) < 0.0) return false;
  if (MarchToLevelCrossing(headField, head, -d, BoxMin<MPoint>(headField), BoxMax<MPoint>(headField), hit, h)) return false;
  code = std::max(code, 3);
  factor = std::max(factor, c);
  return true;
}

MPoint EscapeDirection(const MillingFilterGrid& grid, const MPoint& target, const MPoint& start,
                       const GridField& field) {
  const double h = grid.mGrid.mH;
  MPoint q = start;
  double value = field.ValueAt(q, 0);
  const MPoint gradient = PointGradient(field, q);
  for (int step = 0; step < kMaxClimbSteps; ++step) {
    // The gradient from the start point is kept for the whole climb and is not normalized, so the
    // stride is h times its length. The sample that ends the climb stays in q.
    q += gradient * h;
    const double next = field.ValueAt(q, 0);
    if (!(next > value)) break;
    value = next;
  }
  return UnitOf(target - q);
}

MPoint SmoothedFieldDirection(const MillingFilterGrid& grid, const GridField& field, MPoint& point) {
  point += UnitOf(PointGradient(field, point)) * grid.mGrid.mH;
  return -UnitOf(PointGradient(field, point));
}

void ApplyMillingFilter(MillingFilterGrid& grid, GridField& phi, GridField& /*velocity*/) {
  const MeshGrid& g = grid.mGrid;
  const long count = g.mCount;
  // Set before the early return, so an empty grid leaves empty arrays. Voxels outside the band
  // keep code -1 and enter the smoothing with factor 0.
  grid.mFactors.assign(static_cast<std::size_t>(std::max(0L, count)), 0.0);
  grid.mCodes.assign(static_cast<std::size_t>(std::max(0L, count)), -1.0);
  if (count <= 0) return;
  const double h = g.mH;
  // The thresholds in single precision, as the filter has always used them.
  const double band = static_cast<double>(1.5f * static_cast<float>(std::sqrt(3.0 * h * h)));
  const double offset = static_cast<double>(0.1f * static_cast<float>(h));
  const double tolerance = static_cast<double>(0.5f * static_cast<float>(h));

  const double* values = phi.mValues;
  std::vector<double>& tipCopy = grid.mTipFieldCopy;
  tipCopy.resize(static_cast<std::size_t>(count));
  std::vector<double> headValues(static_cast<std::size_t>(count));
#pragma omp parallel for schedule(static)
  for (long i = 0; i < count; ++i) {
    // Moves the zero level outward by the radius: where phi is 3, a radius of 2 leaves 1 and the
    // centre fits, while a radius of 4 gives -1 and collides.
    tipCopy[static_cast<std::size_t>(i)] = values[i] - grid.mToolTipRadius;
    headValues[static_cast<std::size_t>(i)] = values[i] - grid.mToolHeadRadius;
  }
  // The record's tip copy serves as the tip field itself, unless the smoothed
  // directions relax it: the access test then keeps the values from before.
  const bool smoothed = grid.mMillingType == MillingType::kFiveAxis && grid.mUseSmoothedDirections;
  std::vector<double> tipValues;
  if (smoothed) tipValues = tipCopy;
  GridField surface(g, phi.mValues);
  GridField tip(g, smoothed ? tipValues.data() : tipCopy.data());
  GridField head(g, headValues.data());
  GridField relaxedTip(g, tipCopy.data());
  if (smoothed) RelaxField(relaxedTip);

#pragma omp parallel for schedule(static)
  for (long i = 0; i < count; ++i) {
    const double v = values[i];
    if (!(std::fabs(v) < band)) continue;
    const auto [ix, iy, iz] = CellOfIndex(g, i);
    const MPoint gradient = VoxelGradient<MPoint>(g, values, ix, iy, iz);
    const double length = gradient.Length();
    // Without a gradient there is no normal to test against, so the voxel gets the full factor and
    // a code of its own.
    if (length == 0.0) {
      grid.mFactors[static_cast<std::size_t>(i)] = 1.0;
      grid.mCodes[static_cast<std::size_t>(i)] = 4.0;
      continue;
    }
    const MPoint n = gradient * (1.0 / length);
    const MPoint p(g.mOrigin[0] + h * ix, g.mOrigin[1] + h * iy, g.mOrigin[2] + h * iz);
    int code = -1;
    double factor = 0.0;
    const MPoint s0 = ProjectToLevel(surface, p, n, 0.0);
    const MPoint t = ProjectToLevel(tip, p, n, offset);
    // The projected tip centre must lie where the normal predicts. With h = 1 and a tip radius of
    // 2 that is 2.1 from s0, give or take 0.5; otherwise no direction is tried and the voxel keeps
    // factor 0 and code -1.
    const bool consistent = (t - (s0 + n * (offset + grid.mToolTipRadius))).Length() < tolerance;
    if (grid.mMillingType == MillingType::kThreeAxis && consistent) {
      // No early exit: code and factor only rise, so the best direction wins. Reaching directions
      // with 0.3 and 0.8 leave 0.8.
      for (const MPoint& d : grid.mDirections) {
        MPoint hit;
        CheckToolAccess(grid, d, n, t, tip, head, code, factor, hit);
      }
    } else if (grid.mMillingType == MillingType::kFiveAxis && consistent) {
      MPoint d = -n;
      MPoint searchPoint = t;
      for (int attempt = 0; attempt < kFiveAxisTries && d.Length() > 0.0; ++attempt) {
        // CheckToolAccess never lowers code, so a 2 left from an earlier attempt would send a tip
        // collision to the head branch below.
        code = 0;
        MPoint hit;
        if (CheckToolAccess(grid, d, n, t, tip, head, code, factor, hit)) break;
        if (code < 2) {
          d = smoothed ? SmoothedFieldDirection(grid, relaxedTip, searchPoint) : EscapeDirection(grid, t, hit, tip);
        } else {
          d = EscapeDirection(grid, t, hit, head);
        }
      }
    }
    grid.mFactors[static_cast<std::size_t>(i)] = factor;
    grid.mCodes[static_cast<std::size_t>(i)] = code;
  }
  // Only the factors are smoothed; the codes keep the raw result per voxel.
  GridField factors(g, grid.mFactors.data());
  AdvectField::LaplacianSmooth(factors, 2);
}
