#pragma once
// What the deck's refinement of Delaunay tetrahedra must keep, read off the two
// tetra grids: the refined grid is a valid model of the same region as the
// Delaunay grid, keeps every Delaunay point and is no worse in quality. Shared
// by the refinement tests (small surfaces) and the refined-grid benchmark
// (the large outcome), which list the same faults.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <vtkUnstructuredGrid.h>

#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace refinedgrid {

// What the comparison reads off a tetra grid.
struct GridFacts {
  double volume = 0.0;
  double boundaryArea = 0.0;
  double worstQuality = 0.0;
  int aboveThirty = 0;
  int zeroVolume = 0;  // tetrahedra of volume exactly 0 in double precision
  int repeatedPointCells = 0;
  int unusedPoints = 0;
  vtkIdType notPositive = 0;
  // The points and the first four ids of every cell, the refiner's way round
  // (first two ids exchanged), as the refiner reads them.
  std::vector<double> xyz;
  std::vector<int> tetras;
};

inline GridFacts Facts(vtkUnstructuredGrid* grid) {
  GridFacts f;
  ExtractTetraArrays(grid, f.xyz, f.tetras);
  f.notPositive = CountNotPositiveTetras(grid);
  std::vector<bool> used(f.xyz.size() / 3, false);
  std::vector<std::array<int, 3>> faces;
  faces.reserve(f.tetras.size());
  for (std::size_t t = 0; t < f.tetras.size(); t += 4) {
    int* g = &f.tetras[t];
    std::swap(g[0], g[1]);
    const double* p[4];
    for (int k = 0; k < 4; ++k) {
      used[static_cast<std::size_t>(g[k])] = true;
      p[k] = &f.xyz[3 * static_cast<std::size_t>(g[k])];
    }
    std::set<int> distinct(g, g + 4);
    if (distinct.size() < 4) ++f.repeatedPointCells;
    double volume = 0.0;
    const double q = TetraQualityAndVolume(p[0], p[1], p[2], p[3], &volume);
    f.volume += volume;
    if (volume == 0.0) ++f.zeroVolume;
    f.worstQuality = std::max(f.worstQuality, q);
    if (q > 30.0) ++f.aboveThirty;
    for (int skip = 0; skip < 4; ++skip) {
      std::array<int, 3> face;
      int m = 0;
      for (int k = 0; k < 4; ++k) {
        if (k != skip) face[m++] = g[k];
      }
      std::sort(face.begin(), face.end());
      faces.push_back(face);
    }
  }
  // A face met once is a boundary face.
  std::sort(faces.begin(), faces.end());
  for (std::size_t i = 0; i < faces.size();) {
    std::size_t j = i + 1;
    while (j < faces.size() && faces[j] == faces[i]) ++j;
    const std::array<int, 3> face = faces[i];
    const bool boundary = j - i == 1;
    i = j;
    if (!boundary) continue;
    const double* a = &f.xyz[3 * static_cast<std::size_t>(face[0])];
    const double* b = &f.xyz[3 * static_cast<std::size_t>(face[1])];
    const double* c = &f.xyz[3 * static_cast<std::size_t>(face[2])];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    f.boundaryArea += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  f.unusedPoints = static_cast<int>(std::count(used.begin(), used.end(), false));
  return f;
}

inline std::string Bytes(const GridFacts& f) {
  std::string b(reinterpret_cast<const char*>(f.xyz.data()), f.xyz.size() * sizeof(double));
  b.append(reinterpret_cast<const char*>(f.tetras.data()), f.tetras.size() * sizeof(int));
  return b;
}

// What the surface's solid is: V - E + F - T and the genus of its boundary,
// and whether the worst quality and the count above 30 must not grow.
struct Expectation {
  int euler = 1;
  int genus = 0;
  bool qualityHolds = true;
};

// Every way the refined grid `r` falls short of the Delaunay grid `d` it was
// refined from, one line each; empty when it keeps all.
// One line of the fault list, printf-formatted.
template <class... Values>
void AddFault(std::vector<std::string>& faults, const char* format, Values... values) {
  char line[200];
  std::snprintf(line, sizeof line, format, values...);
  faults.emplace_back(line);
}

inline std::vector<std::string> RefinementFaults(const GridFacts& d, const GridFacts& r, const Expectation& e) {
  std::vector<std::string> faults;
  if (r.tetras.size() <= d.tetras.size())
    AddFault(faults, "not refined: %zu tetrahedra from %zu", r.tetras.size() / 4, d.tetras.size() / 4);
  // No tetrahedron inverted, none flat unless the Delaunay grid has one.
  if (d.notPositive == 0 && r.notPositive != 0)
    AddFault(faults, "%lld refined tetrahedra not positive", static_cast<long long>(r.notPositive));
  if (d.zeroVolume == 0 && r.zeroVolume != 0) AddFault(faults, "%d refined tetrahedra of zero volume", r.zeroVolume);
  if (r.repeatedPointCells != 0) AddFault(faults, "%d refined tetrahedra with a repeated point", r.repeatedPointCells);
  if (r.unusedPoints != 0) AddFault(faults, "%d refined points in no tetrahedron", r.unusedPoints);
  if (!(std::fabs(r.volume - d.volume) <= 1e-5 * d.volume))
    AddFault(faults, "volume %.9g, Delaunay %.9g", r.volume, d.volume);
  if (!(std::fabs(r.boundaryArea - d.boundaryArea) <= 1e-5 * d.boundaryArea))
    AddFault(faults, "boundary area %.9g, Delaunay %.9g", r.boundaryArea, d.boundaryArea);
  if (e.qualityHolds) {
    if (!(r.worstQuality <= d.worstQuality))
      AddFault(faults, "worst quality %.6g, Delaunay %.6g", r.worstQuality, d.worstQuality);
    if (r.aboveThirty > d.aboveThirty)
      AddFault(faults, "%d tetrahedra above 30, Delaunay %d", r.aboveThirty, d.aboveThirty);
  }

  // Every Delaunay point is a point of the refined grid, with its
  // single-precision coordinates.
  std::vector<std::array<float, 3>> points;
  points.reserve(r.xyz.size() / 3);
  for (std::size_t i = 0; i < r.xyz.size(); i += 3) {
    points.push_back({static_cast<float>(r.xyz[i]), static_cast<float>(r.xyz[i + 1]), static_cast<float>(r.xyz[i + 2])});
  }
  std::sort(points.begin(), points.end());
  int missing = 0;
  for (std::size_t i = 0; i < d.xyz.size(); i += 3) {
    const std::array<float, 3> p = {static_cast<float>(d.xyz[i]), static_cast<float>(d.xyz[i + 1]),
                                    static_cast<float>(d.xyz[i + 2])};
    if (!std::binary_search(points.begin(), points.end(), p)) ++missing;
  }
  if (missing != 0) AddFault(faults, "%d Delaunay points missing from the refined grid", missing);

  // Both grids read into models pass the checker: reciprocal links, a closed,
  // consistently oriented 2-manifold boundary, the same Euler number and
  // genus, the same volume.
  ModelExpectation expectation{e.euler, {e.genus}, d.volume, 1e-5 * d.volume};
  expectation.allowZeroVolume = d.zeroVolume > 0;
  const struct {
    const char* name;
    const GridFacts* facts;
  } grids[] = {{"Delaunay grid", &d}, {"refined grid", &r}};
  for (const auto& g : grids) {
    MTmModel model;
    ReadTetraArrays(model, g.facts->xyz, g.facts->tetras);
    for (const std::string& line : CheckModel(model, expectation)) faults.push_back(std::string(g.name) + ": " + line);
  }
  return faults;
}

}  // namespace refinedgrid
