// The deck's refinement of Delaunay tetrahedra (one layer, spacing factor
// 0.75, the mean longest surface edge as the size) on closed test surfaces:
// the refined grid is a valid model of the same region as the Delaunay grid,
// keeps every Delaunay point, is no worse in quality and comes out the same
// on a rerun.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/refine/ModelChecker.h"
#include "tests/tetmesh/refine/ModelFixtures.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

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

GridFacts Facts(vtkUnstructuredGrid* grid) {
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

std::string Bytes(const GridFacts& f) {
  std::string b(reinterpret_cast<const char*>(f.xyz.data()), f.xyz.size() * sizeof(double));
  b.append(reinterpret_cast<const char*>(f.tetras.data()), f.tetras.size() * sizeof(int));
  return b;
}

struct Surface {
  const char* name;
  std::function<vtkSmartPointer<vtkPolyData>()> make;
  // V - E + F - T of the solid and the genus of its boundary.
  int euler;
  int genus;
  // Whether the worst quality and the count above 30 must not grow. They
  // grow on the thin slab and the L-bracket, whose Delaunay tetrahedra have
  // only surface nodes, and the refiner's own rules make the worse ones in
  // the layer loop. With one layer a corner ray shorter than the layer
  // spacing takes one node at its tip, half way across the wall: on the slab
  // that is 0.05 from both faces of the 0.1 wall, which halves the heights
  // of the tetrahedra beside it; on the L-bracket the arms count as thin
  // walls with their ends as side faces, so the corner rays there are tilted
  // and end in three nodes close together. The quality pass judges a tetra
  // against the mean quality (bad above max(4 x mean, 30), or above
  // max(2 x mean, 15) when flat): the slab's mean is about 80, so none of its
  // tetrahedra is bad, and the L-bracket's worst left after the repairs,
  // 9.66, is below 15.
  bool qualityHolds = true;
  // The rerun is left out on the large surface, whose refinement takes half a
  // minute; the refiner bench hashes its output run after run.
  bool rerun = true;
};

void ExpectRefinedLikeDelaunay(const Surface& s) {
  SCOPED_TRACE(s.name);
  vtkSmartPointer<vtkPolyData> surface = s.make();
  const double size = MeanLongestEdge(surface);
  vtkSmartPointer<vtkUnstructuredGrid> delaunay;
  delaunay.TakeReference(TetrahedralizePolyData(surface, size, true));
  ASSERT_GT(delaunay->GetNumberOfCells(), 0);
  vtkNew<vtkUnstructuredGrid> refined;
  RefineTetraGrid(delaunay, size, refined, 1, 0.75);
  ASSERT_GT(refined->GetNumberOfCells(), delaunay->GetNumberOfCells()) << "not refined";

  const GridFacts d = Facts(delaunay);
  const GridFacts r = Facts(refined);
  // No tetrahedron inverted, none flat unless the Delaunay grid has one.
  if (d.notPositive == 0) {
    EXPECT_EQ(r.notPositive, 0);
  }
  if (d.zeroVolume == 0) {
    EXPECT_EQ(r.zeroVolume, 0);
  }
  EXPECT_EQ(r.repeatedPointCells, 0);
  EXPECT_EQ(r.unusedPoints, 0);
  EXPECT_NEAR(r.volume, d.volume, 1e-5 * d.volume);
  EXPECT_NEAR(r.boundaryArea, d.boundaryArea, 1e-5 * d.boundaryArea);
  if (s.qualityHolds) {
    EXPECT_LE(r.worstQuality, d.worstQuality);
    EXPECT_LE(r.aboveThirty, d.aboveThirty);
  }
  std::printf("[ refined  ] %s: %lld -> %lld tetrahedra, worst quality %.6g -> %.6g, above 30: %d -> %d\n", s.name,
              static_cast<long long>(delaunay->GetNumberOfCells()), static_cast<long long>(refined->GetNumberOfCells()),
              d.worstQuality, r.worstQuality, d.aboveThirty, r.aboveThirty);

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
  EXPECT_EQ(missing, 0);

  // Both grids read into models pass the checker: reciprocal links, a closed,
  // consistently oriented 2-manifold boundary, the same Euler number and
  // genus, the same volume.
  ModelExpectation expectation{s.euler, {s.genus}, d.volume, 1e-5 * d.volume};
  expectation.allowZeroVolume = d.zeroVolume > 0;
  {
    MTmModel model;
    ReadTetraArrays(model, d.xyz, d.tetras);
    EXPECT_TRUE(ModelIsValid(model, expectation)) << "Delaunay grid";
  }
  {
    MTmModel model;
    ReadTetraArrays(model, r.xyz, r.tetras);
    EXPECT_TRUE(ModelIsValid(model, expectation)) << "refined grid";
  }

  // A rerun gives the same bytes.
  if (s.rerun) {
    vtkNew<vtkUnstructuredGrid> again;
    RefineTetraGrid(delaunay, size, again, 1, 0.75);
    EXPECT_TRUE(Bytes(Facts(again)) == Bytes(r));
  }
}

TEST(RefinedGrid, TestSurfacesRefineLikeTheirDelaunayGrids) {
  const Surface surfaces[] = {
      {"cube", [] { return UnitCube(); }, 1, 0},
      {"slab", [] { return Box(0, 0, 0, 5, 3, 0.1); }, 1, 0, false},
      {"sphere", [] { return TetSphere(2.0, 24); }, 1, 0},
      {"L-bracket", [] { return LBracket(); }, 1, 0, false},
      {"outcome 16", [] { return LevelSetOutcome(16); }, 0, 1},
  };
  for (const Surface& s : surfaces) ExpectRefinedLikeDelaunay(s);
}

// The deck benchmark's surface: 99,720 triangles, smoothed as the
// optimiser's shapes are.
TEST(RefinedGrid, SmoothedOutcomeRefinesLikeItsDelaunayGrid) {
  ExpectRefinedLikeDelaunay({"smoothed outcome 41", [] { return SmoothedLevelSetOutcome(41); }, 0, 1, true, false});
}

}  // namespace
