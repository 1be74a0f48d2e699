/*
 * Builds small tetra models for the tests, either from unit cubes or from plain arrays, and
 * derives the boundary data that a bare mesh lacks. The builders add all nodes and tetrahedra
 * first and link neighbours last. The boundary functions depend on those links or on the built
 * mesh: one makes simple face records from the free faces, while DescribeBoundary replaces faces
 * and edges and fills in node classes, patches, normals and bounds in a fixed order.
 */
#include "tests/tetmesh/refine/model/ModelFixtures.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>

#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmTetra.h"

// Each cube becomes six tetrahedra around its diagonal from the lowest to the highest corner.
// Since the cubes are all split alike, the triangles on a face shared by two cubes coincide. The
// lattice lasts for one call, so cubes that are to share nodes must be passed together.
void AddCubes(MTmModel& model, const std::vector<std::array<int, 3>>& corners) {
  std::map<std::array<int, 3>, MTmNode*> lattice;
  auto node = [&](std::array<int, 3> p) {
    auto it = lattice.find(p);
    if (it != lattice.end()) return it->second;
    const double position[3] = {double(p[0]), double(p[1]), double(p[2])};
    return lattice[p] = model.AddNode(position);
  };
  // The six monotone paths from (0,0,0) to (1,1,1) along the cube's edges.
  static const int kAxisOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& corner : corners) {
    for (const auto& order : kAxisOrders) {
      std::array<int, 3> p = corner;
      MTmNode* path[4];
      path[0] = node(p);
      for (int step = 0; step < 3; ++step) {
        // From corner (2,0,0) the order {1, 0, 2} visits (2,0,0), (2,1,0), (3,1,0) and (3,1,1).
        // Half of the orders are mirror images of the others, so AddTetra receives both
        // orientations.
        ++p[order[step]];
        path[step + 1] = node(p);
      }
      model.AddTetra(path[0], path[1], path[2], path[3], -1, 0);
    }
  }
  // Linking waits until all tetrahedra exist, because a neighbour may belong to a cube added
  // later.
  for (MTmTetra* tetra : model.tetras) tetra->LinkNeighbours(false);
}

// Takes three coordinates per node and four zero-based node indices per tetra. Equal coordinates
// still give separate nodes.
void ReadTetraArrays(MTmModel& model, const std::vector<double>& coordinates, const std::vector<int>& connectivity) {
  std::vector<MTmNode*> nodes;
  // An incomplete triple at the end is dropped: 7 values give 2 nodes. Adding to i instead of
  // subtracting from the size keeps the test correct for an empty array.
  for (std::size_t i = 0; i + 2 < coordinates.size(); i += 3) {
    MTmNode* node = model.AddNode(&coordinates[i]);
    node->kind = 6;
    nodes.push_back(node);
  }
  const int count = static_cast<int>(nodes.size());
  for (std::size_t i = 0; i + 3 < connectivity.size(); i += 4) {
    const int* ids = &connectivity[i];
    bool present = true;
    // A tetra with an index outside 0 to count - 1 is left out and reading continues with the next
    // four.
    for (int j = 0; j < 4; ++j) present = present && ids[j] >= 0 && ids[j] < count;
    if (present) model.AddTetra(nodes[ids[0]], nodes[ids[1]], nodes[ids[2]], nodes[ids[3]], -1, 0);
  }
  for (MTmTetra* tetra : model.tetras) tetra->LinkNeighbours(false);
}

// Needs linked neighbours, since a null link is what marks a free face. It appends to the list, so
// a second call would duplicate the records.
void AddBoundaryFaceRecords(MTmModel& model) {
  // Face k's nodes with the normal into the tetra, hence into the part.
  static const int kInward[4][3] = {{1, 2, 3}, {2, 0, 3}, {3, 0, 1}, {0, 2, 1}};
  for (MTmTetra* tetra : model.tetras) {
    for (int k = 0; k < 4; ++k) {
      if (tetra->neighbours[k]) continue;
      const int* s = kInward[k];
      model.faces.push_back(
          new MTmFace(++model.faceCounter, tetra->nodes[s[0]], tetra->nodes[s[1]], tetra->nodes[s[2]]));
    }
  }
}

// Can be called again on the same model: old edges, faces and the nodes' lists of them are
// discarded before the new ones are built.
void DescribeBoundary(MTmModel& model, const std::function<void(MTmModel&)>& afterClasses, bool patchSizes) {
  model.ClearEdges();
  for (MTmNode* n : model.nodes) {
    n->faces.clear();
    // A model described before lists edges that ClearEdges deleted.
    n->featureEdges.clear();
  }
  for (MTmFace* f : model.faces) delete f;
  model.faces.clear();
  model.faceCounter = 0;
  model.BuildFaces();
  model.faceSize = 0.0;
  for (const MTmFace* f : model.faces) model.faceSize = std::max(model.faceSize, f->MeanEdgeLength());
  model.BuildFeatureEdges();
  for (MTmNode* n : model.nodes) {
    // The class depends on the number of feature edges at the node: none gives 3, one gives 0, two
    // give 4, 5 or 6 by convexity, and three or more give 8.
    const int count = n->featureEdgeCount;
    if (count == 0) {
      n->nodeClass = 3;
    } else if (count == 1) {
      n->nodeClass = 0;
    } else if (count == 2) {
      n->nodeClass = n->IsConvexFeatureNode() ? 4 : n->IsConcaveFeatureNode() ? 5 : 6;
    } else {
      n->nodeClass = 8;
    }
  }
  // Runs after the classes are set and before the patches are numbered, so a test can change
  // classes in between. An empty function is skipped.
  if (afterClasses) afterClasses(model);
  model.NumberPatches();
  model.BuildPatches();
  for (MTmNode* n : model.nodes) {
    // Nodes without boundary faces, such as interior ones, get a zero normal.
    if (n->faces.empty()) {
      n->surfaceNormal[0] = n->surfaceNormal[1] = n->surfaceNormal[2] = 0.0;
    } else {
      n->ComputeNormal(0, n->surfaceNormal);
    }
  }
  if (patchSizes) {
    model.ComputePatchSizes();
  } else {
    for (MTmPatch* p : model.patches) p->area = 0.0;
  }
  if (!model.nodes.empty()) {
    const double* p = (*model.nodes.begin())->position;
    // Bounds hold minimum and maximum per axis in turn. Starting from a real node makes them right
    // for all-negative coordinates too; for Box(2, 2, 1) they become 0, 2, 0, 2, 0, 1. A model
    // without nodes keeps its old bounds.
    for (int i = 0; i < 3; ++i) model.bounds[2 * i] = model.bounds[2 * i + 1] = p[i];
    for (const MTmNode* n : model.nodes)
      for (int i = 0; i < 3; ++i) {
        model.bounds[2 * i] = std::min(model.bounds[2 * i], n->position[i]);
        model.bounds[2 * i + 1] = std::max(model.bounds[2 * i + 1], n->position[i]);
      }
  }
  // There is no third value here: an edge that is not concave is stored as convex.
  for (MTmEdge* e : model.edges) e->convexity = e->IsConcave() ? MTmEdge::kConcave : MTmEdge::kConvex;
  model.BuildNodeEdgeLists();
  model.MatchFeatureNodes();
  model.FlipFlatEdges();
}

// Layers are numbered last, on the fully described boundary.
void DescribeBoundaryAndLayers(MTmModel& model) {
  DescribeBoundary(model, {}, true);
  model.NumberLayers();
}

// Box(2, 2, 1) gives 4 cubes, which AddCubes turns into 18 nodes and 24 tetrahedra. A count of
// zero or less gives an empty list.
Cubes Box(int nx, int ny, int nz) {
  Cubes cubes;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) cubes.push_back({i, j, k});
  return cubes;
}

// Repeats a four-cube L profile in the xz plane at y = 0, 1 and 2, which makes 12 cubes.
Cubes LShape() {
  Cubes l;
  for (int y = 0; y < 3; ++y)
    for (std::array<int, 3> c : Cubes{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 0}}) l.push_back({c[0], y, c[2]});
  return l;
}
