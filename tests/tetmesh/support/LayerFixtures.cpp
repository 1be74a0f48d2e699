/*
 * Builds a thin plate as a tetrahedral mesh, pairs and probes its two faces, and makes closed box
 * surfaces. MakeThinPlate inserts a grid of columns into an enclosing box, deletes what touches
 * the box corners, rebuilds and classifies the surface, and leaves the model at stage 25. The
 * ThinPlate it returns holds pointers to the model's own nodes, so it is of use only while that
 * model keeps them. PairColumns and TetraSpansPlate work on such a plate and share RimDistance to
 * leave out the zone near the rim. BoxSurface stands apart and needs no model.
 */
#include "tests/tetmesh/support/LayerFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>
#include <random>

#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/BinGrid.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;

namespace meshertest {

// Takes the smallest of the distances to the four side lines and ignores z. The result is negative
// for a point outside the rectangle.
double ThinPlate::RimDistance(const double* p) const {
  const double w = spacing * (nx - 1), h = spacing * (ny - 1);
  return std::min(std::min(p[0], w - p[0]), std::min(p[1], h - p[1]));
}

ThinPlate MakeThinPlate(EditModel& m, int nx, int ny, double spacing, double thickness, unsigned seed,
                        int rimRows) {
  ThinPlate plate;
  plate.nx = nx;
  plate.ny = ny;
  plate.spacing = spacing;
  plate.thickness = thickness;
  TetMesherModel* model = m.model;
  const double w = spacing * (nx - 1), h = spacing * (ny - 1);
  // The box reaches one plate width or height beyond the plate in the plane, and by w below and
  // above it, so the plate touches none of its sides.
  const double bounds[6] = {-w, 2 * w, -h, 2 * h, -w, w + thickness};
  for (int k = 0; k < 6; ++k) model->bounds[k] = bounds[k];
  CreateEnclosingBox(model);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> shift(-0.1 * spacing, 0.1 * spacing);
  // A failed insertion yields null and still uses up a node id. The caller pushes the null as
  // well, which keeps the index i + nx * j valid for later columns.
  auto insert = [&](double x, double y, double z) -> TetMesherNode* {
    TetMesherNode* n = AddNode(model, x, y, z, ++model->lastNodeId);
    return InsertNodeDelaunay(model, n) == 1 ? n : nullptr;
  };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const bool rimX = i == 0 || i == nx - 1, rimY = j == 0 || j == ny - 1;
      // Both shifts are drawn for every column, even where one is dropped, so the random sequence
      // stays in step with the grid. A corner column has both flags set and does not move at all.
      const double dx = shift(random), dy = shift(random);
      const double x = i * spacing + (rimX ? 0.0 : dx), y = j * spacing + (rimY ? 0.0 : dy);
      plate.bottom.push_back(insert(x, y, 0.0));
      plate.top.push_back(insert(x, y, thickness));
      if (rimRows > 1 && (rimX || rimY)) {
        TetMesherNode* mid = insert(x, y, 0.5 * thickness);
        if (mid != nullptr) plate.rimMiddle.push_back(mid);
      }
    }
  for (TetMesherTetra* t = model->tetras; t != nullptr;) {
    // The successor is read first because the deletion may take t out of the list.
    TetMesherTetra* next = t->next;
    for (const TetMesherNode* c : model->boxCorners)
      if (TetraHasNode(t, c)) {
        TetMesherDeleteTetra(model, t);
        break;
      }
    t = next;
  }
  // The corners are freed only now, when no tetrahedron holds them any more, and their pointers
  // are then cleared so that nothing reaches the freed nodes.
  for (TetMesherNode* c : model->boxCorners) TetMesherFreeNode(model, c);
  for (TetMesherNode*& c : model->boxCorners) c = nullptr;
  // Printing is silenced for the surface passes and the test's own setting is put back afterwards.
  const int verbose = m.params.verbose;
  m.params.verbose = 0;
  RebuildSurfaceFromTetras(model);
  model->surface->linked = 1;
  ComputeBoundaryEdgeStats(model->surface);
  ClassifySurfaceNodes(model);
  ComputeNodeSizes(model->surface);
  BuildSurfaceEdges(model->surface);
  UpdateAspectStatistics(model);
  m.params.verbose = verbose;
  m.params.layerFractions = TetMesherLayerFractions(&m.params);
  // The integer division picks the middle layer: 3 layers give 2, and 4 layers give 5 / 2 = 2.
  model->middleLayer = model->currentLayer = (m.params.layerCount + 1) / 2;
  model->stage = 25;
  return plate;
}

// The pointer is cleared after the release, so a second call does nothing.
void FreeLayerFractions(EditModel& m) {
  std::free(m.params.layerFractions);
  m.params.layerFractions = nullptr;
}

std::vector<TetMesherNodePair*> PairColumns(EditModel& m, const ThinPlate& plate, double margin) {
  std::vector<TetMesherNodePair*> pairs;
  for (int j = 0; j < plate.ny; ++j)
    for (int i = 0; i < plate.nx; ++i) {
      TetMesherNode* a = plate.Bottom(i, j);
      TetMesherNode* b = plate.Top(i, j);
      // Columns with a failed insertion are skipped, and a node exactly at the margin does not
      // count as an inner one.
      if (a == nullptr || b == nullptr || plate.RimDistance(a->xyz) <= margin) continue;
      TetMesherNodePair* p = CreateNodePair(m.model, a, b);
      if (p != nullptr) pairs.push_back(p);
    }
  return pairs;
}

bool TetraSpansPlate(const EditModel& m, const ThinPlate& plate, double margin) {
  for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) {
    bool low = false, high = false, nearRim = false;
    for (const TetMesherNode* n : t->nodes) {
      if (plate.RimDistance(n->xyz) <= margin) nearRim = true;
      // Only nodes with surface triangles count as face nodes. The comparisons with z are exact,
      // so a node moved even slightly off its face counts for neither side.
      if (n->triangles == nullptr) continue;
      if (n->xyz[2] == 0.0) low = true;
      if (n->xyz[2] == plate.thickness) high = true;
    }
    if (low && high && !nearRim) return true;
  }
  return false;
}

SurfaceArrays BoxSurface(int nx, int ny, int nz, double h) {
  SurfaceArrays s;
  std::map<std::tuple<int, int, int>, int> index;
  // Points are merged by their integer grid position rather than by coordinates, so rounding
  // cannot split a shared edge or corner.
  auto point = [&](const int c[3]) {
    const auto key = std::make_tuple(c[0], c[1], c[2]);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    const int id = s.AddPoint(c[0] * h, c[1] * h, c[2] * h);
    index[key] = id;
    return id;
  };
  const int n[3] = {nx, ny, nz};
  // Each face: its corner (in units of the box's size), and the two axes
  // along it whose cross product points outward.
  struct Face {
    int o[3];
    int u, v;
  };
  // For example, the first face lies at z = 0 with axes y and x, and y cross x is -z, which points
  // out of the box.
  const Face faces[] = {{{0, 0, 0}, 1, 0}, {{0, 0, 0}, 0, 2}, {{0, 0, 0}, 2, 1},
                        {{1, 0, 0}, 1, 2}, {{0, 1, 0}, 2, 0}, {{0, 0, 1}, 0, 1}};
  for (const Face& f : faces) {
    for (int a = 0; a < n[f.u]; ++a)
      for (int b = 0; b < n[f.v]; ++b) {
        auto grid = [&](int da, int db) {
          int c[3];
          for (int d = 0; d < 3; ++d) c[d] = f.o[d] * n[d];
          c[f.u] += a + da;
          c[f.v] += b + db;
          return point(c);
        };
        const int p00 = grid(0, 0), p10 = grid(1, 0), p01 = grid(0, 1), p11 = grid(1, 1);
        // Both triangles share the diagonal p00 to p11 and turn from u towards v, which gives them
        // the outward normal.
        s.AddTriangle(p00, p10, p11);
        s.AddTriangle(p00, p11, p01);
      }
  }
  return s;
}

}  // namespace meshertest
