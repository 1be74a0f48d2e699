#pragma once
// Thin plates for the tests of the through-thickness layering: a grid of
// columns meshed by Delaunay insertion into an enclosing box, the box then
// cut away, so that the plate's two faces are its only layers of nodes and
// every tetrahedron reaches from one face to the other. The surface is
// rebuilt from the tetrahedra and classified as the quality passes do.
#include <functional>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherFixtures.h"

namespace meshertest {

struct ThinPlate {
  int nx = 0, ny = 0;
  double spacing = 0.0, thickness = 0.0;
  // Grid nodes by column index i + nx * j (null where an insertion failed).
  std::vector<tetmesher::TetMesherNode*> bottom, top;
  // Nodes halfway up the rim face (rimRows > 1 only), in insertion order.
  std::vector<tetmesher::TetMesherNode*> rimMiddle;
  tetmesher::TetMesherNode* Bottom(int i, int j) const { return bottom[i + nx * j]; }
  tetmesher::TetMesherNode* Top(int i, int j) const { return top[i + nx * j]; }
  // The in-plane distance of a point from the plate's rim.
  double RimDistance(const double* p) const;
};

// A plate of nx by ny columns at the given spacing: bottom face z = 0, top
// face z = thickness. Inner columns are shifted in the plane by up to a tenth
// of the spacing (fixed seed, the same shift at both faces) so that no five
// points lie on one sphere; rim columns move along the rim only. With
// rimRows 2 the rim face gets a row of nodes halfway up. Layer fractions for
// the block's layerCount are allocated into m.params (freed by the fixture's
// owner through FreeLayerFractions).
ThinPlate MakeThinPlate(EditModel& m, int nx, int ny, double spacing, double thickness, unsigned seed,
                        int rimRows = 1);
void FreeLayerFractions(EditModel& m);

// Pairs every inner bottom node farther than margin from the rim with the
// top node of its column (kind 2); returns the pairs in creation order.
std::vector<tetmesher::TetMesherNodePair*> PairColumns(EditModel& m, const ThinPlate& plate, double margin);

// Whether a live tetrahedron lying farther than margin from the rim has a
// node on each face.
bool TetraSpansPlate(const EditModel& m, const ThinPlate& plate, double margin);

// The closed box [0, nx h] x [0, ny h] x [0, nz h], every face split into
// squares of side h and each square into two triangles, outward oriented;
// points shared between faces are merged.
SurfaceArrays BoxSurface(int nx, int ny, int nz, double h);

}  // namespace meshertest
