#include "topoopt/manufacturing/FieldOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

#include "grid/GridField.h"
#include "grid/GridTools.h"
#include "grid/MeshGrid.h"

MPoint ProjectToLevel(const GridField& field, const MPoint& start, const MPoint& direction, double level) {
  MPoint q = start;
  if (direction.x == 0.0 && direction.y == 0.0 && direction.z == 0.0) return q;
  double v = field.ValueAt(q, 0);
  for (int step = 0; std::fabs(v - level) > 0.01 * field.mH && step < 10; ++step) {
    q += direction * (level - v);
    v = field.ValueAt(q, 0);
  }
  return q;
}

double ReduceMax(double a, double b) { return std::max(a, b); }
double ReduceMin(double a, double b) { return std::min(a, b); }

namespace {

constexpr int kMaxLineSamples = 1000;
// Half thickness of the plane layer in voxels: every corner of a cell that the
// plane cuts lies within sqrt(3) h of it.
constexpr double kLayerHalfWidth = 1.75;
// Voxels whose line foot lies this close to a face of the grid reduce their
// own line: the layer there may be cut off by the grid.
constexpr int kBorderLayers = 2;

MPoint CornerOf(const MeshGrid& g, long i) {
  const GridCell c = CellOfIndex(g, i);
  return MPoint(g.mOrigin[0] + g.mH * c.i, g.mOrigin[1] + g.mH * c.j, g.mOrigin[2] + g.mH * c.k);
}

// Samples whose projection misses a range end by rounding only still count,
// so that lines through the same points agree whatever their start.
double RangeSlack(const MeshGrid& g) { return 1e-9 * g.mH; }

// Calls sample(t) for t = t0, t0 + h, ... while t < t1 (at most 1000 times)
// over the part of the line P + t D inside the grid's box. False when the
// line misses the box.
template <class Sample>
bool MarchLine(const MPoint& p, const MPoint& d, const MeshGrid& g, Sample sample) {
  double t0 = 0.0, t1 = 0.0;
  if (!RayBoxIntersect(p, d, BoxMin<MPoint>(g), BoxMax<MPoint>(g), t0, t1) || !(t0 < t1)) return false;
  for (int n = 0; n < kMaxLineSamples; ++n) {
    const double t = t0 + n * g.mH;
    if (n > 0 && !(t < t1)) break;
    sample(p + d * t);
  }
  return true;
}

// The plane through the centre of the solid bounds with normal D, its layer
// of voxels, and one line value per layer voxel in a buffer that the other
// voxels sample at the foot of their lower corner on the plane. Fill writes
// every layer voxel and nothing else, so the rest of the buffer keeps the
// fill value and one layer serves any number of fills without a reset.
class PlaneLayer {
 public:
  // b holds the grid's solid bounds (MeshGrid::SolidBounds), found once by
  // the caller for all its layers: the flags do not change during a call.
  PlaneLayer(const MeshGrid& grid, const double b[6], const MPoint& d, double fill)
      : mGrid(grid), mBuffer(static_cast<std::size_t>(std::max(0, grid.mCount)), fill),
        mView(grid, mBuffer.data()) {
    const MPoint centre((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2);
    mPlane[0] = d.x;
    mPlane[1] = d.y;
    mPlane[2] = d.z;
    mPlane[3] = -d.Dot(centre);
    // The layer voxels in index order: one list per z-slice, joined in order.
    const double reach = kLayerHalfWidth * grid.mH;
    const int nz = grid.mNz;
    const long slice = grid.mNxy;
    std::vector<std::vector<long>> slices(static_cast<std::size_t>(std::max(nz, 0)));
#pragma omp parallel for schedule(static)
    for (int k = 0; k < nz; ++k) {
      std::vector<long>& list = slices[static_cast<std::size_t>(k)];
      for (long i = k * slice; i < (k + 1) * slice; ++i) {
        if (std::fabs(CornerOf(grid, i).DistanceToPlane(mPlane)) <= reach) list.push_back(i);
      }
    }
    for (const std::vector<long>& list : slices) mLayer.insert(mLayer.end(), list.begin(), list.end());
  }

  // buffer = reduce(P) for every layer voxel.
  template <class Reduce>
  void Fill(Reduce reduce) {
    const long n = static_cast<long>(mLayer.size());
#pragma omp parallel for schedule(static)
    for (long k = 0; k < n; ++k) {
      const long i = mLayer[static_cast<std::size_t>(k)];
      mBuffer[static_cast<std::size_t>(i)] = reduce(CornerOf(mGrid, i));
    }
  }

  // The line value of the line through P: the layer sample at its foot, or
  // reduce(P) itself near the grid's faces.
  template <class Reduce>
  double LineValue(const MPoint& p, Reduce reduce) const {
    MPoint foot;
    p.DistanceToPlane(mPlane, &foot);
    if (NearBorder(foot)) return reduce(p);
    return mView.ValueAt(foot, 0);
  }

 private:
  bool NearBorder(const MPoint& foot) const {
    const double f[3] = {foot.x, foot.y, foot.z};
    const int n[3] = {mGrid.mNx, mGrid.mNy, mGrid.mNz};
    for (int a = 0; a < 3; ++a) {
      const double r = (f[a] - mGrid.mOrigin[a]) / mGrid.mH + 0.5;
      if (!(r >= 0.0 && r < n[a])) return true;
      const int c = static_cast<int>(r);
      if (std::min(c, n[a] - 1 - c) < kBorderLayers) return true;
    }
    return false;
  }

  const MeshGrid& mGrid;
  double mPlane[4];
  std::vector<long> mLayer;
  std::vector<double> mBuffer;
  GridField mView;
};

MPoint Unit(MPoint d) {
  d.Normalize();
  return d;
}

// The projections of the two corners of the solid bounds b on D, ascending.
std::pair<double, double> SolidProjectionRange(const double b[6], const MPoint& d) {
  const double p0 = d.Dot(MPoint(b[0], b[1], b[2])), p1 = d.Dot(MPoint(b[3], b[4], b[5]));
  return {std::min(p0, p1), std::max(p0, p1)};
}

}  // namespace

double ReduceAlongLine(const MPoint& p, const MPoint& d, const GridField& field, ReduceOp op, double initial,
                       double blend, double projectionMin, double projectionMax) {
  double acc = initial, sum = 0.0;
  long count = 0;
  const double slack = RangeSlack(field);
  MarchLine(p, d, field, [&](const MPoint& q) {
    const double projection = q.Dot(d);
    if (projection < projectionMin - slack || projection > projectionMax + slack) return;
    const double v = field.ValueAt(q, 0);
    acc = op(acc, v);
    sum += v;
    ++count;
  });
  if (count == 0) return initial;
  return (1.0 - blend) * acc + blend * sum / static_cast<double>(count);
}

double ReduceAlongLineWhere(const MPoint& p, const MPoint& d, const GridField& field, const GridField& selector,
                            double selectorMin, double selectorMax, ReduceOp op, double initial,
                            double projectionMin, double projectionMax) {
  double acc = initial;
  const double slack = RangeSlack(field);
  MarchLine(p, d, field, [&](const MPoint& q) {
    const double projection = q.Dot(d);
    if (projection < projectionMin - slack || projection > projectionMax + slack) return;
    const double s = selector.ValueAt(q, 0);
    if (s < selectorMin || s > selectorMax) return;
    acc = op(acc, field.ValueAt(q, 0));
  });
  return acc;
}

void SweepFieldAlongDirection(const MeshGrid& grid, GridField& in, GridField& out, GridField& selector,
                              double selectorMin, double selectorMax, const MPoint& direction, int margin,
                              float lineBlend, float outputBlend, int mode) {
  const long count = grid.mCount;
  if (count <= 0) return;
  // The maximum starts at the lowest double, so that negative values count.
  const ReduceOp op = mode == 1 ? ReduceMax : ReduceMin;
  const double initial = mode == 1 ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
  const MPoint d = Unit(direction);
  const double h = grid.mH;

  // In place, the lines read a copy of the values from before the call, so
  // that no voxel sees a value written in the same sweep.
  std::vector<double> before;
  GridField source(in);
  if (in.mValues == out.mValues) {
    before.assign(in.mValues, in.mValues + count);
    source.mValues = before.data();
  }

  double solid[6];
  grid.SolidBounds(solid);
  // Plain locals, not a structured binding: the lambda below captures them.
  const std::pair<double, double> range = SolidProjectionRange(solid, d);
  double lo = range.first, hi = range.second;
  if (hi - margin * h - (lo + margin * h) >= 2.0 * h) {
    lo += margin * h;
    hi -= margin * h;
  }
  const double blend = lineBlend;
  auto reduce = [&](const MPoint& p) { return ReduceAlongLine(p, d, source, op, initial, blend, lo, hi); };
  PlaneLayer layer(grid, solid, d, 0.0);
  layer.Fill(reduce);

  const double w = outputBlend;
#pragma omp parallel for schedule(static)
  for (long i = 0; i < count; ++i) {
    const double s = selector.mValues[i];
    if (s < selectorMin || s > selectorMax) continue;
    const double t = source.mValues[i];
    const double e = layer.LineValue(CornerOf(grid, i), reduce);
    out.mValues[i] = (1.0 - w) * t + w * op(e, t);
  }
}

void RegularizeSignedDistance(const MeshGrid& grid, GridField& levelSet, GridField& out, GridField& stress,
                              double bandMin, double bandMax, const std::vector<MPoint>& directions,
                              const std::vector<std::vector<double>>& levels, float blend, bool voids,
                              std::vector<double> voidThresholds, double inset) {
  const long count = grid.mCount;
  if (count <= 0) return;
  const double h = grid.mH;
  const double* phi = levelSet.mValues;
  std::vector<double> acc(static_cast<std::size_t>(count), 61.0);
  std::vector<double> slab(static_cast<std::size_t>(count));
  double solid[6];
  grid.SolidBounds(solid);

  for (std::size_t k = 0; k < directions.size() && k < levels.size(); ++k) {
    const MPoint d = Unit(directions[k]);
    const std::vector<double>& list = levels[k];
    if (list.empty()) continue;
    const double top = list.back();
    std::fill(slab.begin(), slab.end(), 64.0);
    PlaneLayer layer(grid, solid, d, 100.0);
    for (std::size_t i = 1; i < list.size(); ++i) {
      const double a = list[i - 1], b = list[i];
      // Thick slabs are reduced one voxel in from each of their heights, so
      // that the level set's slope across a height does not leak into them.
      const double a1 = b - a > 2.5 * h ? a + h : a;
      const double b1 = b - a > 2.5 * h ? b - h : b;
      const auto lineMin = [&](double initial) {
        return [&, initial](const MPoint& p) {
          return ReduceAlongLine(p, d, levelSet, ReduceMin, initial, 0.0, a1, b1);
        };
      };
      const double threshold = i < voidThresholds.size() ? voidThresholds[i] : 0.0;
      const bool slabVoids = voids && i < voidThresholds.size();
      const auto layerValue = lineMin(51.0);
      layer.Fill([&](const MPoint& p) {
        double v = layerValue(p);
        if (slabVoids && v < -inset) {
          const double s = ReduceAlongLine(p, d, stress, ReduceMax, 0.0, 0.0, a, b);
          if (s < threshold) v = 1.0;
        }
        return v;
      });
      const auto ownValue = lineMin(52.0);
#pragma omp parallel for schedule(static)
      for (long v = 0; v < count; ++v) {
        const MPoint p = CornerOf(grid, v);
        const double o = p.Dot(d);
        if (!(o > a - 5.0)) continue;
        const double value = phi[v];
        double& target = slab[static_cast<std::size_t>(v)];
        if (value >= bandMin && value <= bandMax) {
          const double f = layer.LineValue(p, ownValue);
          const double height = std::max({(a - o) / h, (o - top) / h, f});
          target = std::min(target, height);
        } else if (value < bandMin) {
          target = bandMin;
        }
      }
    }
    if (k == 0) {
      acc.swap(slab);
    } else {
#pragma omp parallel for schedule(static)
      for (long v = 0; v < count; ++v) acc[v] = std::max(acc[v], slab[v]);
    }
  }
  const double w = blend;
#pragma omp parallel for schedule(static)
  for (long v = 0; v < count; ++v) out.mValues[v] = (1.0 - w) * phi[v] + w * acc[v];
}

void DiffuseField(const MeshGrid& grid, GridField& in, GridField& out, GridField& selector, double selectorMin,
                  double selectorMax, const std::vector<MPoint>& directions,
                  const std::vector<std::vector<double>>& levels, float blend) {
  const long count = grid.mCount;
  if (count <= 0) return;
  constexpr double kNone = -50.0;
  // in is only read until the final blend, which reads each voxel before it
  // writes the same voxel of out: in and out may be one field without a copy.
  const GridField& field = in;
  const double* source = in.mValues;
  // The smallest line maximum over the directions; a voxel that no direction
  // reaches keeps its own value.
  std::vector<double> acc(source, source + count);
  std::vector<std::uint8_t> reached(static_cast<std::size_t>(count), 0);
  std::vector<double> slab(static_cast<std::size_t>(count));
  double solid[6];
  grid.SolidBounds(solid);
  for (std::size_t k = 0; k < directions.size() && k < levels.size(); ++k) {
    const MPoint d = Unit(directions[k]);
    std::fill(slab.begin(), slab.end(), kNone);
    PlaneLayer layer(grid, solid, d, -62.0);
    const std::vector<double>& list = levels[k];
    for (std::size_t i = 1; i < list.size(); ++i) {
      const double a = list[i - 1], b = list[i];
      auto reduce = [&](const MPoint& p) {
        return ReduceAlongLineWhere(p, d, field, selector, selectorMin, selectorMax, ReduceMax, kNone, a, b);
      };
      layer.Fill(reduce);
#pragma omp parallel for schedule(static)
      for (long v = 0; v < count; ++v) {
        const MPoint p = CornerOf(grid, v);
        const double o = p.Dot(d);
        if (o < a || o > b) continue;
        const double s = selector.mValues[v];
        if (s < selectorMin || s > selectorMax) continue;
        const double value = layer.LineValue(p, reduce);
        if (value != kNone) slab[v] = std::max(slab[v], value);
      }
    }
#pragma omp parallel for schedule(static)
    for (long v = 0; v < count; ++v) {
      if (!(slab[v] > kNone)) continue;
      acc[v] = reached[v] ? std::min(acc[v], slab[v]) : slab[v];
      reached[v] = 1;
    }
  }
  const double w = blend;
#pragma omp parallel for schedule(static)
  for (long v = 0; v < count; ++v) out.mValues[v] = (1.0 - w) * source[v] + w * acc[v];
}

int RelaxField(GridField& field) {
  const long count = field.mCount;
  if (count <= 0) return 0;
  const int nx = field.mNx, ny = field.mNy, nz = field.mNz;
  const long nxy = field.mNxy;
  double* values = field.mValues;
  const double m = *std::max_element(values, values + count);
  std::vector<double> scratch(static_cast<std::size_t>(count), 0.0);
  for (long i = 0; i < count; ++i) {
    const auto [ix, iy, iz] = CellOfIndex(i, nx, nxy);
    if (ix == 0 || iy == 0 || iz == 0 || ix == nx - 1 || iy == ny - 1 || iz == nz - 1) values[i] = scratch[i] = m;
  }
  const double h = field.mH;
  const double c = static_cast<double>(1.0f / 36.0f);
  const int* off = field.mOffsets;
  double* buffers[2] = {values, scratch.data()};
  // The change of a pass is summed per z-slice and the slices are added in
  // order, so the pass count does not depend on the number of threads.
  std::vector<double> sliceSums(static_cast<std::size_t>(std::max(nz, 1)), 0.0);
  int pass = 0;
  while (pass < 200) {
    const double* src = buffers[pass % 2];
    double* dst = buffers[(pass + 1) % 2];
    ++pass;
#pragma omp parallel for schedule(dynamic, 1)
    for (int k = 1; k < nz - 1; ++k) {
      double sum = 0.0;
      for (int j = 1; j < ny - 1; ++j) {
        for (int i = 1; i < nx - 1; ++i) {
          const long v = i + nx * (j + static_cast<long>(ny) * k);
          const double u = src[v];
          double next = u;
          if (u > -h) {
            double faces = 0.0, edges = 0.0;
            for (int n = MeshGrid::kFaceBegin; n < MeshGrid::kEdgeBegin; ++n) faces += src[v + off[n]];
            for (int n = MeshGrid::kEdgeBegin; n < MeshGrid::kCornerBegin; ++n) edges += src[v + off[n]];
            next = u + (2.0 * faces + edges - 24.0 * u) * c;
          }
          dst[v] = next;
          if (u > 0.0) sum += std::fabs(next - u);
        }
      }
      sliceSums[static_cast<std::size_t>(k)] = sum;
    }
    double change = 0.0;
    for (int k = 1; k < nz - 1; ++k) change += sliceSums[static_cast<std::size_t>(k)];
    if (change < 2.0) break;
  }
  if (pass % 2 == 1) {
    for (int k = 1; k < nz - 1; ++k)
      for (int j = 1; j < ny - 1; ++j)
        for (int i = 1; i < nx - 1; ++i) {
          const long v = i + nx * (j + static_cast<long>(ny) * k);
          values[v] = scratch[static_cast<std::size_t>(v)];
        }
  }
  return pass;
}
