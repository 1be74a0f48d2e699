#include "topoopt/manufacturing/ThicknessFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/core/MPoint.h"
#include "grid/GridField.h"
#include "grid/GridTools.h"
#include "topoopt/manufacturing/FilterOperator.h"
#include "topoopt/model/ManufacturingFilterSettings.h"
#include "topoopt/model/ModelCodes.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

const MeshLibApi* const sApi = GetMeshLibApi();

constexpr double kLargestCorrection = 1.2;
constexpr int kSmoothingPasses = 5;

struct SchemeSums {
  double maxSum = 0.0;
  double minSum = 0.0;
  double survive = 0.0;
  std::size_t items = 0;
};

// Scheme 3: every surface triangle whose wall thickness lies outside the
// bounds corrects the voxel just off its centroid.
SchemeSums CalculatedThickness(const ManufacturingFilterSettings& s, BoundSurfaces* surface, bool maxOn, bool minOn,
                               std::vector<double>& out) {
  SchemeSums sums;
  MMesh* mesh = sApi->GetSurfaceMesh(surface);
  const double* points = sApi->GetPoints(mesh);
  const int* triangles = sApi->GetCells(mesh);
  const int n = std::max(0, sApi->GetCellCount(mesh));
  sums.items = static_cast<std::size_t>(n);
  if (!points || !triangles || n == 0) return sums;
  std::vector<double> thick(static_cast<std::size_t>(n) + 1, 0.0);
  sApi->ComputeTriangleThickness(mesh, thick.data());
  const double h = s.mGrid.mH;
  for (int t = 0; t < n; ++t) {
    const double thickness = thick[t];
    if (!(thickness < s.mMinThickness || thickness > s.mMaxThickness)) continue;
    const MPoint& p0 = *MPoint::At(points + 3 * static_cast<std::size_t>(triangles[3 * t]));
    const MPoint& p1 = *MPoint::At(points + 3 * static_cast<std::size_t>(triangles[3 * t + 1]));
    const MPoint& p2 = *MPoint::At(points + 3 * static_cast<std::size_t>(triangles[3 * t + 2]));
    MPoint m = (p0 - p1).Cross(p2 - p1);
    m.Normalize();
    const MPoint q = TriangleCentroid(points, triangles, t) - m * (0.25 * h);
    const int i = s.mGrid.IndexOfPoint(q.x, q.y, q.z);
    if (maxOn && thickness > s.mMaxThickness) {
      if (i > 0) out[i] = std::max(-kLargestCorrection, (s.mMaxThickness - thickness) / h);
      sums.maxSum += (thickness - s.mMaxThickness) / s.mMaxThickness;
    } else if (minOn && thickness < s.mMinThickness) {
      if (i > 0) out[i] = std::min(kLargestCorrection, (s.mMinThickness - thickness) / h);
      sums.minSum += (s.mMinThickness - thickness) / s.mMinThickness;
    }
  }
  return sums;
}

// The voxels that scheme 4 works on: the solid (listed voxels, off the
// keep-in mask, inside the level set) and its band within half a voxel of the
// surface, as one byte per voxel and as index lists in index order.
struct SolidBand {
  std::vector<std::uint8_t> solid;
  std::vector<std::uint8_t> band;
  std::vector<long> solidList;
  std::vector<long> bandList;
};

SolidBand ClassifySolidAndBand(const ManufacturingFilterSettings& s, const std::vector<std::int32_t>& voxels,
                               const double* phi) {
  const long count = s.mGrid.mCount;
  SolidBand sb;
  sb.solid.assign(static_cast<std::size_t>(count), 0);
  const std::vector<std::uint8_t>* mask = s.mModel ? &s.mModel->mVoxelMask : nullptr;
  for (std::int32_t v : voxels) {
    if (!mask || (static_cast<std::size_t>(v) < mask->size() && (*mask)[v] != VoxelMask::kKeepIn)) sb.solid[v] = 1;
  }
  sb.band.assign(static_cast<std::size_t>(count), 0);
  for (long v = 0; v < count; ++v) {
    if (!sb.solid[v]) continue;
    if (std::fabs(phi[v]) < 0.5) {
      sb.band[v] = 1;
      sb.bandList.push_back(v);
    } else if (phi[v] > 0.0) {
      sb.solid[v] = 0;
      continue;
    }
    sb.solidList.push_back(v);
  }
  return sb;
}

// Members too thick: the solid eroded by r voxels from the band leaves
// survivors, and every band voxel that reaches one within the outer ball is
// corrected by how far beyond r it lies. Adds to sums.maxSum and sets
// sums.survive, the survivors' share of the solid.
void ErosionCorrections(const ManufacturingFilterSettings& s, const SolidBand& sb, double c, SchemeSums& sums,
                        std::vector<double>& out) {
  const MeshGrid& grid = s.mGrid;
  const long count = grid.mCount;
  const double h = grid.mH;
  const std::vector<long>& bandList = sb.bandList;
  const std::vector<long>& solidList = sb.solidList;
  const std::vector<std::uint8_t>& solid = sb.solid;
  const long bandCount = static_cast<long>(bandList.size());
  const double r = (s.mMaxThickness - c) / (2.0 * h);
  const double radius = 0.75 * s.mMaxThickness / h;
  std::vector<KernelEntry> inner, outer;
  for (const KernelEntry& e : BallKernel(grid, static_cast<int>(std::floor(radius)), radius))
    (e.d <= r ? inner : outer).push_back(e);
  // Farthest first: the first reachable survivor gives the largest reach.
  std::stable_sort(outer.begin(), outer.end(), [](const KernelEntry& a, const KernelEntry& e) { return a.d > e.d; });

  std::vector<std::uint8_t> marked(static_cast<std::size_t>(count), 0);
#pragma omp parallel for schedule(static)
  for (long n = 0; n < bandCount; ++n) {
    const long v = bandList[n];
    const GridCell cell = CellOfIndex(grid, v);
    for (const KernelEntry& e : inner) {
      if (!Reaches(grid, cell, e)) continue;
      const long p = v + e.step;
      // Several band voxels mark the same neighbour: an atomic store of the
      // one value loses no mark.
      if (solid[p]) {
#pragma omp atomic write
        marked[p] = 1;
      }
    }
  }
  // Survivors of the erosion: solid and unmarked (the marks are reused).
  long survivors = 0;
  for (long v : solidList) {
    marked[v] = marked[v] ? 0 : 1;
    survivors += marked[v];
  }
  const std::vector<std::uint8_t>& survivor = marked;
  sums.survive = solidList.empty() ? 0.0 : static_cast<double>(survivors) / static_cast<double>(solidList.size());

  std::vector<double> w(bandList.size(), 0.0);
  // Without survivors no band voxel reaches one: w stays 0.
  const long reaching = survivors > 0 ? bandCount : 0;
#pragma omp parallel for schedule(static)
  for (long n = 0; n < reaching; ++n) {
    const long v = bandList[n];
    const GridCell cell = CellOfIndex(grid, v);
    for (const KernelEntry& e : outer) {
      if (!Reaches(grid, cell, e)) continue;
      if (survivor[v + e.step]) {
        w[n] = e.d - r;
        break;
      }
    }
  }
  const double target = c / h + 0.25;
  for (long n = 0; n < bandCount; ++n) {
    if (w[n] > 0.01) {
      out[bandList[n]] = std::max(-kLargestCorrection, -w[n]);
      sums.maxSum += std::fabs(w[n] - target) / (2.0 * r);
    }
  }
}

// Members too thin: a cone filter of the interior gives every solid voxel its
// cover, and every band voxel whose neighbourhood holds no well covered voxel
// is corrected by how little cover it finds. b is the thickness the cone
// measures, target the correction the sums count as right. Adds to
// sums.minSum.
void CoverCorrections(const MeshGrid& grid, const SolidBand& sb, double b, double target, SchemeSums& sums,
                      std::vector<double>& out) {
  const long count = grid.mCount;
  const double h = grid.mH;
  const std::vector<long>& bandList = sb.bandList;
  const std::vector<std::uint8_t>& solid = sb.solid;
  const std::vector<std::uint8_t>& band = sb.band;
  const long bandCount = static_cast<long>(bandList.size());
  const double R = b / (2.0 * h);
  const std::vector<KernelEntry> cone = ConeKernel(grid, R);
  const std::vector<KernelEntry> reach = BallKernel(grid, static_cast<int>(std::floor(1.4 * R)), 1.4 * R);

  // Cover of the interior: only solid voxels off the band count (the band
  // lies inside the solid). Only solid voxels' cover g is ever written or
  // read, so g needs no values elsewhere.
  std::unique_ptr<double[]> g(new double[static_cast<std::size_t>(count)]);
  const long solidCount = static_cast<long>(sb.solidList.size());
#pragma omp parallel for schedule(static)
  for (long n = 0; n < solidCount; ++n) {
    const long v = sb.solidList[n];
    const GridCell cell = CellOfIndex(grid, v);
    double sum = 0.0;
    for (const KernelEntry& e : cone) {
      if (!Reaches(grid, cell, e)) continue;
      const long p = v + e.step;
      if (solid[p] && !band[p]) sum += e.d;
    }
    g[v] = sum;
  }

  std::vector<double> a(bandList.size(), 0.0);
#pragma omp parallel for schedule(static)
  for (long n = 0; n < bandCount; ++n) {
    const long v = bandList[n];
    const GridCell cell = CellOfIndex(grid, v);
    double gmax = 0.0;
    for (const KernelEntry& e : reach) {
      if (!Reaches(grid, cell, e)) continue;
      const long p = v + e.step;
      if (solid[p]) gmax = std::max(gmax, g[p]);
    }
    if (reach.empty() || gmax < 0.98) a[n] = std::max(0.0, (1.0 - gmax * gmax * gmax * gmax) * R);
  }
  for (long n = 0; n < bandCount; ++n) {
    if (a[n] > 0.01) {
      out[bandList[n]] = std::min(kLargestCorrection, a[n]);
      sums.minSum += std::fabs(a[n] - target) / (2.0 * R);
    }
  }
}

// Smoothing over the band: each band voxel takes the mean of the band voxels
// of its 27-neighbourhood, kSmoothingPasses times.
void SmoothOverBand(const MeshGrid& grid, const SolidBand& sb, std::vector<double>& out) {
  const std::vector<long>& bandList = sb.bandList;
  const std::vector<std::uint8_t>& band = sb.band;
  const long bandCount = static_cast<long>(bandList.size());
  const std::vector<KernelEntry> block = BallKernel(grid, 1, 2.0);
  // Only band values change and only band values are read: the copy is taken
  // whole once and then refreshed on the band.
  std::vector<double> copy(out);
  for (int pass = 0; pass < kSmoothingPasses; ++pass) {
    if (pass > 0) {
      for (long v : bandList) copy[v] = out[v];
    }
#pragma omp parallel for schedule(static)
    for (long n = 0; n < bandCount; ++n) {
      const long v = bandList[n];
      const GridCell cell = CellOfIndex(grid, v);
      double sum = 0.0;
      int members = 0;
      for (const KernelEntry& e : block) {
        if (!Reaches(grid, cell, e)) continue;
        const long p = v + e.step;
        if (band[p]) {
          sum += copy[p];
          ++members;
        }
      }
      if (members > 0) out[v] = sum / members;
    }
  }
}

// Scheme 4: an erosion of the solid by half the largest thickness finds the
// members too thick (what survives it lies deeper than allowed), and a cone
// filter of the interior finds the surface voxels whose neighbourhood holds
// too little interior (members too thin); the corrections are then smoothed
// over the band.
SchemeSums SignedDistance(const ManufacturingFilterSettings& s, const std::vector<std::int32_t>& voxels,
                          BoundSurfaces* surface, bool maxOn, bool minOn, std::vector<double>& out) {
  SchemeSums sums;
  const MeshGrid& grid = s.mGrid;
  const double h = grid.mH;
  const double* phi = sApi->GetLevelSetValues(surface);
  if (!phi || grid.mCount <= 0) return sums;

  const SolidBand sb = ClassifySolidAndBand(s, voxels, phi);
  sums.items = sb.bandList.size();

  const double c = ThicknessMargin(s.mMinThickness, s.mMaxThickness, h);
  const double half = s.mMinThickness / (2.0 * h);
  const double u = (std::ceil(half) - half) * 2.0 * h + 0.2 * h;
  const double b = c < u ? s.mMinThickness + u : s.mMinThickness + c;

  if (maxOn) ErosionCorrections(s, sb, c, sums, out);
  if (minOn) CoverCorrections(grid, sb, b, std::max(u, c) / h, sums, out);
  SmoothOverBand(grid, sb, out);
  return sums;
}

}  // namespace

double ThicknessMargin(double minThickness, double maxThickness, double h) {
  for (int n = 3; n > 0; --n) {
    if ((maxThickness - n * h) - (minThickness + n * h) > 0.0) return n * h;
  }
  return 0.0;
}

void ComputeThicknessCorrections(ManufacturingFilterSettings& s, const std::vector<std::int32_t>& voxels,
                                 BoundSurfaces* surface, std::vector<double>& out) {
  const double h = s.mGrid.mH;
  out.assign(static_cast<std::size_t>(std::max(0, s.mGrid.mCount)), 0.0);
  const bool maxOn = (s.mFilterFlags & FilterBits::kMaxThickness) != 0 && s.mMaxThickness > 4.0 * h;
  const bool minOn = (s.mFilterFlags & FilterBits::kMinThickness) != 0 && s.mMinThickness > 3.0 * h;
  TopoOptModel* model = s.mModel;
  if (model && !maxOn) AppendFilterHistory(model->gMaxThicknessFactorHistory, s.mIteration, 0.0);
  if (model && !minOn) AppendFilterHistory(model->gMinThicknessFactorHistory, s.mIteration, 0.0);
  if (!maxOn && !minOn) return;

  if (s.mThicknessScheme == 3 || s.mThicknessScheme == 4) {
    const SchemeSums sums = s.mThicknessScheme == 3 ? CalculatedThickness(s, surface, maxOn, minOn, out)
                                                    : SignedDistance(s, voxels, surface, maxOn, minOn, out);
    if (sums.items >= 2) {
      const double m = static_cast<double>(sums.items);
      s.mMaxThicknessFactor = std::clamp(sums.maxSum / m, 0.0, 1.0);
      s.mMinThicknessFactor = std::clamp(sums.minSum / m, 0.0, 1.0);
      if (sums.survive > std::numeric_limits<double>::epsilon()) s.mMaxThicknessFactor = sums.survive;
    }
  }
  if (model) {
    AppendFilterHistory(model->gMaxThicknessFactorHistory, s.mIteration, s.mMaxThicknessFactor);
    AppendFilterHistory(model->gMinThicknessFactorHistory, s.mIteration, s.mMinThicknessFactor);
  }
}

std::unique_ptr<AdditiveFilterOperator> ThicknessFilter(ManufacturingFilterSettings& settings, BoundSurfaces* surface, GridField& phi,
                                        const std::vector<std::int32_t>& voxels, TopoOptModel* model) {
  std::vector<double> corrections;
  ComputeThicknessCorrections(settings, voxels, surface, corrections);
  // Built field by field so that the corrections move in without a zeroed
  // array of their size first.
  auto filter = std::make_unique<AdditiveFilterOperator>();
  filter->SetName("Thickness filter scheme " + std::to_string(settings.mThicknessScheme));
  filter->mGrid = &phi;
  filter->mModel = model;
  filter->mValues = std::move(corrections);
  return filter;
}
