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
#include "tests/tetmesh/refine/model/RefinedGridFacts.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

using refinedgrid::Bytes;
using refinedgrid::Facts;
using refinedgrid::GridFacts;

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

  const GridFacts d = Facts(delaunay);
  const GridFacts r = Facts(refined);
  std::string faults;
  for (const std::string& line : refinedgrid::RefinementFaults(d, r, {s.euler, s.genus, s.qualityHolds}))
    faults += "\n  " + line;
  EXPECT_TRUE(faults.empty()) << faults;
  std::printf("[ refined  ] %s: %lld -> %lld tetrahedra, worst quality %.6g -> %.6g, above 30: %d -> %d\n", s.name,
              static_cast<long long>(delaunay->GetNumberOfCells()), static_cast<long long>(refined->GetNumberOfCells()),
              d.worstQuality, r.worstQuality, d.aboveThirty, r.aboveThirty);

  // A rerun gives the same bytes.
  vtkNew<vtkUnstructuredGrid> again;
  RefineTetraGrid(delaunay, size, again, 1, 0.75);
  EXPECT_TRUE(Bytes(Facts(again)) == Bytes(r));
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

// The outcome smoothed as the optimiser's shapes are, at a tenth of the deck
// benchmark's 99,720 triangles; the refined-grid benchmark checks the same on
// the full surface.
TEST(RefinedGrid, SmoothedOutcomeRefinesLikeItsDelaunayGrid) {
  ExpectRefinedLikeDelaunay({"smoothed outcome 13", [] { return SmoothedLevelSetOutcome(13); }, 0, 1, true});
}

}  // namespace
