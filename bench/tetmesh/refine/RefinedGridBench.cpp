// The deck's refinement of the Delaunay tetrahedra of a large surface, timed
// and checked as the refinement tests check their small surfaces.
//
//   refined_grid_bench [--samples N]
//
// The surface is the level-set outcome of N samples per unit length (default
// 41: 99,720 triangles), smoothed as the optimiser's shapes are. It is
// tetrahedralised as the deck does (mesh size: the mean longest triangle
// edge; tetrahedra inside the surface) and refined with one layer of spacing
// factor 0.75. The refined grid must be a valid model of the same region,
// keep every Delaunay point, be no worse in quality and come out the same on a
// rerun; every fault is printed and the exit status is 1.
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/refine/model/RefinedGridFacts.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  int samples = 41;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
      samples = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: refined_grid_bench [--samples N]\n");
      return 2;
    }
  }
  vtkSmartPointer<vtkPolyData> surface = SmoothedLevelSetOutcome(samples);
  const double size = MeanLongestEdge(surface);
  Clock::time_point start = Clock::now();
  vtkSmartPointer<vtkUnstructuredGrid> delaunay;
  delaunay.TakeReference(TetrahedralizePolyData(surface, size, true));
  std::printf("smoothed outcome %d: %lld triangles, %lld Delaunay tetrahedra in %.3f s\n", samples,
              static_cast<long long>(surface->GetNumberOfPolys()),
              static_cast<long long>(delaunay->GetNumberOfCells()), SecondsSince(start));

  start = Clock::now();
  vtkNew<vtkUnstructuredGrid> refined;
  RefineTetraGrid(delaunay, size, refined, 1, 0.75);
  std::printf("refined: %lld tetrahedra in %.3f s\n", static_cast<long long>(refined->GetNumberOfCells()),
              SecondsSince(start));

  // The outcome's solid: one piece with a round hole through it.
  const refinedgrid::GridFacts d = refinedgrid::Facts(delaunay);
  const refinedgrid::GridFacts r = refinedgrid::Facts(refined);
  std::vector<std::string> faults = refinedgrid::RefinementFaults(d, r, {0, 1, true});
  std::printf("worst quality %.6g -> %.6g, above 30: %d -> %d\n", d.worstQuality, r.worstQuality, d.aboveThirty,
              r.aboveThirty);

  start = Clock::now();
  vtkNew<vtkUnstructuredGrid> again;
  RefineTetraGrid(delaunay, size, again, 1, 0.75);
  std::printf("rerun in %.3f s\n", SecondsSince(start));
  if (refinedgrid::Bytes(refinedgrid::Facts(again)) != refinedgrid::Bytes(r)) faults.emplace_back("the rerun differs");

  for (const std::string& line : faults) std::printf("FAULT: %s\n", line.c_str());
  std::printf("%s\n", faults.empty() ? "all checks passed" : "checks failed");
  return faults.empty() ? 0 : 1;
}
