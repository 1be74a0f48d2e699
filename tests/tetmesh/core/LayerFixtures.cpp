/*
 * Builds a thin plate of tetrahedra for the layer tests and offers helpers to pair its faces and
 * inspect it. Jittered node columns are inserted into an enclosing box, the box is stripped away,
 * and the surface is rebuilt and classified from what remains. The plate then supplies the columns
 * to pair, and a final query tells whether a tetrahedron away from the rim still joins both faces.
 * The layer fractions allocated on the way are released by a separate call.
 */
#include "tests/tetmesh/core/LayerFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "tests/tetmesh/core/MesherFixtures.h"
#include "tetmesh/core/BinGrid.h"
#include "tetmesh/core/DelaunayInsertion.h"
#include "tetmesh/core/GenerateTetMesh.h"
#include "tetmesh/core/MeshStatistics.h"
#include "tetmesh/core/NodePairs.h"
#include "tetmesh/core/NodeQueries.h"
#include "tetmesh/core/RegionOps.h"
#include "tetmesh/core/SurfaceClassification.h"
#include "tetmesh/core/SurfaceModel.h"
#include "tetmesh/core/SurfaceTriangles.h"
#include "tetmesh/core/TetMesherModel.h"
#include "tetmesh/core/TetraPrimitives.h"

using namespace tetmesher;

namespace meshertest {

double ThinPlate::RimDistance(const double* p) const {
  // nx nodes span nx - 1 gaps. With spacing 1 and a 5 x 5 grid, the point (1, 2) gives min(1, 3,
  // 2, 2) = 1; z plays no part.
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
  const double bounds[6] = {-w, 2 * w, -h, 2 * h, -w, w + thickness};
  for (int k = 0; k < 6; ++k) model->bounds[k] = bounds[k];
  CreateEnclosingBox(model);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> shift(-0.1 * spacing, 0.1 * spacing);
  auto insert = [&](double x, double y, double z) -> TetMesherNode* {
    TetMesherNode* n = AddNode(model, x, y, z, ++model->lastNodeId);
    // A failed insertion yields null, which the bottom and top lists keep so that column (i, j)
    // stays at index j * nx + i.
    return InsertNodeDelaunay(model, n) == 1 ? n : nullptr;
  };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const bool rimX = i == 0 || i == nx - 1, rimY = j == 0 || j == ny - 1;
      // Both shifts are drawn for rim nodes too, so the random sequence does not depend on which
      // nodes use them. Rim nodes drop the shift across their side, which keeps the sides
      // straight.
      const double dx = shift(random), dy = shift(random);
      const double x = i * spacing + (rimX ? 0.0 : dx), y = j * spacing + (rimY ? 0.0 : dy);
      plate.bottom.push_back(insert(x, y, 0.0));
      plate.top.push_back(insert(x, y, thickness));
      // Any rimRows above 1 adds the same single row at half thickness.
      if (rimRows > 1 && (rimX || rimY)) {
        TetMesherNode* mid = insert(x, y, 0.5 * thickness);
        if (mid != nullptr) plate.rimMiddle.push_back(mid);
      }
    }
  for (TetMesherTetra* t = model->tetras; t != nullptr;) {
    // Read before the deletion, since t may be gone afterwards; the break below likewise stops the
    // loop from touching it again.
    TetMesherTetra* next = t->next;
    for (const TetMesherNode* c : model->boxCorners)
      if (TetraHasNode(t, c)) {
        TetMesherDeleteTetra(model, t);
        break;
      }
    t = next;
  }
  // The corners go after the tetrahedra that use them, and their slots are then cleared so that
  // later scans of boxCorners meet null instead of freed nodes.
  for (TetMesherNode* c : model->boxCorners) TetMesherFreeNode(model, c);
  for (TetMesherNode*& c : model->boxCorners) c = nullptr;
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
  // Rounds up for odd counts: 3 layers give 2, and 4 also give 2.
  model->middleLayer = model->currentLayer = (m.params.layerCount + 1) / 2;
  model->stage = 25;
  return plate;
}

void FreeLayerFractions(EditModel& m) {
  std::free(m.params.layerFractions);
  // Clearing the pointer makes a second call harmless, as free accepts null.
  m.params.layerFractions = nullptr;
}

std::vector<TetMesherNodePair*> PairColumns(EditModel& m, const ThinPlate& plate, double margin) {
  std::vector<TetMesherNodePair*> pairs;
  for (int j = 0; j < plate.ny; ++j)
    for (int i = 0; i < plate.nx; ++i) {
      TetMesherNode* a = plate.Bottom(i, j);
      TetMesherNode* b = plate.Top(i, j);
      // The comparison includes the margin itself, so even margin 0 drops the rim columns. Testing
      // the bottom node is enough because both nodes were created at the same x and y.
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
      // Checked before the surface test, so an interior node near the rim also excuses the whole
      // tetrahedron.
      if (plate.RimDistance(n->xyz) <= margin) nearRim = true;
      if (n->triangles == nullptr) continue;
      // Exact comparison works while face nodes keep the z values they were created with.
      if (n->xyz[2] == 0.0) low = true;
      if (n->xyz[2] == plate.thickness) high = true;
    }
    if (low && high && !nearRim) return true;
  }
  return false;
}

}  // namespace meshertest
