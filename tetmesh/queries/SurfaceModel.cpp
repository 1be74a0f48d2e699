/*
 * Turns raw point and index arrays into a model with linked triangles, and derives the boundary
 * surface again from a tetrahedral mesh. Both paths create triangles first and then call
 * LinkSurfaceTriangles, which finds edge partners through the triangle lists of the nodes.
 * Throughout, neighbour slot i lies across the edge opposite node i, and reversing a triangle must
 * keep that pairing. Orientation is judged against surface->centroid, so ComputeSurfaceCentroid
 * has to run before OrientSurfaceOutward.
 */
#include "tetmesh/queries/SurfaceModel.h"

#include <utility>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraListWalk.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr const char* kBoundaryReport = "Number of boundary nodes / tris: %d / %d\n";

// The first triangle of the node's list other than skip with a slot for a-b.
TetMesherTriangle* FirstTriangleWithEdge(const TetMesherNode* node, const TetMesherTriangle* skip,
                                         const TetMesherNode* a, const TetMesherNode* b) {
  for (TetMesherCell* c = node->triangles; c != nullptr; c = c->next) {
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(c->item);
    if (t != skip && TriangleEdgeSlot(t, a, b) != -1) return t;
  }
  return nullptr;
}

// Both triangles must contain a and b: a slot of -1 would write outside the neighbour array. The
// callers ensure this by taking p and q from FirstTriangleWithEdge.
void LinkPair(TetMesherTriangle* p, TetMesherTriangle* q, const TetMesherNode* a, const TetMesherNode* b) {
  p->neighbours[TriangleEdgeSlot(p, a, b)] = q;
  q->neighbours[TriangleEdgeSlot(q, a, b)] = p;
}

}  // namespace

// The model keeps the params pointer itself, so the block must not be null and must outlive the
// model. Building another model replaces the callbacks in the global slots for both.
TetMesherModel* TetMesherBuildModel(int coordCount, const double* xyz, int indexCount, const int* triangles,
                                    TetMesherParams* params) {
  TetMesherModel* model = TetMesherCreateModel();
  if (model == nullptr) return nullptr;
  model->params = params;
  model->stats = nullptr;
  TetMesherSlots& slots = TetMesherGlobalSlots();
  slots.message = params->messageCallback;
  slots.recoveryReport = params->recoveryReportCallback;
  slots.progress = params->progressCallback;
  slots.spare = nullptr;
  slots.newline = nullptr;

  // Only whole points: a trailing partial triple names no point.
  std::vector<TetMesherNode*> byIndex;
  for (int off = 0; off + 3 <= coordCount; off += 3) {
    TetMesherNode* node = TetMesherCreateNode(model, xyz + off, off / 3);
    if (node != nullptr) node->kind = kNodeSurface;
    // Pushed even when null, so that positions in byIndex keep matching the point numbers used by
    // the triangles.
    byIndex.push_back(node);
  }
  // Above every input id, so ids counted up from here never look like input nodes. Three points
  // give coordCount 9 and ids 0 to 2; the next id is 10, while inputNodeCount is 3.
  model->lastNodeId = coordCount;
  const int pointCount = static_cast<int>(byIndex.size());
  model->inputNodeCount = pointCount;
  // An index outside the points gives null, and its triangle is then left out without a report.
  auto lookup = [&](int index) { return index >= 0 && index < pointCount ? byIndex[index] : nullptr; };
  for (int i = 0; i + 3 <= indexCount; i += 3) {
    TetMesherNode* a = lookup(triangles[i]);
    TetMesherNode* b = lookup(triangles[i + 1]);
    TetMesherNode* c = lookup(triangles[i + 2]);
    if (a != nullptr && b != nullptr && c != nullptr) CreateSurfaceTriangle(model->surface, a, b, c);
  }
  LinkSurfaceTriangles(model->surface);
  return model;
}

bool IsInputNode(const TetMesherNode* node) {
  return node->model != nullptr && node->id >= 0 && node->id < node->model->inputNodeCount;
}

int TriangleEdgeSlot(const TetMesherTriangle* triangle, const TetMesherNode* a, const TetMesherNode* b) {
  const int ia = TriangleNodeIndex(triangle, a);
  const int ib = TriangleNodeIndex(triangle, b);
  // Equal indices mean a and b are the same node, which spans no edge.
  if (ia < 0 || ib < 0 || ia == ib) return -1;
  // The three indices add up to 3: with a at 0 and b at 2 the slot is 1, opposite node 1.
  return 3 - ia - ib;
}

int LinkSurfaceTriangles(TetMesherSurface* surface) {
  // All links are cleared in a pass of their own, since linking writes to both triangles of a
  // pair; clearing along the way would wipe links already made to later triangles.
  for (TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next) {
    t->neighbours[0] = t->neighbours[1] = t->neighbours[2] = nullptr;
    t->mark = 0;
  }
  // Entry k is the edge opposite node k.
  static const int kEdges[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  for (TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next) {
    for (const auto& e : kEdges) {
      const TetMesherNode* s = t->nodes[e[0]];
      const TetMesherNode* r = t->nodes[e[1]];
      TetMesherTriangle* p = FirstTriangleWithEdge(s, nullptr, s, r);
      if (p == nullptr) continue;
      TetMesherTriangle* q = FirstTriangleWithEdge(r, p, s, r);
      // A shared edge is met once from each of its triangles, and the second visit repeats the
      // link harmlessly. A border edge finds no q, so its slot stays null.
      if (q != nullptr) LinkPair(p, q, s, r);
    }
  }
  return 1;
}

// Touches only the slots of the pair it finds. When it returns 0, or when other triangles pointed
// to either one, the old links remain.
int LinkTrianglesAcrossEdge(TetMesherNode* a, TetMesherNode* b) {
  TetMesherTriangle* p = FirstTriangleWithEdge(a, nullptr, a, b);
  if (p == nullptr) return 0;
  TetMesherTriangle* q = FirstTriangleWithEdge(b, p, a, b);
  if (q == nullptr) return 0;
  LinkPair(p, q, a, b);
  return 1;
}

double ComputeSurfaceCentroid(TetMesherSurface* surface) {
  double sum[3] = {0, 0, 0};
  double total = 0.0;
  for (const TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next) {
    const double* p0 = t->nodes[0]->xyz;
    const double* p1 = t->nodes[1]->xyz;
    const double* p2 = t->nodes[2]->xyz;
    const double area = TriangleArea(p0, p1, p2);
    // Each triangle's midpoint counts by its area: areas 1 and 3 with midpoints at x = 0 and x = 4
    // give (0 + 12) / 4 = 3.
    for (int i = 0; i < 3; ++i) sum[i] += area * (p0[i] + p1[i] + p2[i]) / 3.0;
    total += area;
  }
  for (int i = 0; i < 3; ++i) surface->centroid[i] = total > 0.0 ? sum[i] / total : 0.0;
  return total;
}

// Returns 1 even if one or no triangle was found, so callers must test triangle1 and triangle2. A
// third triangle at the edge is ignored.
int FindEdgeTriangles(TetMesherSurfaceEdge* edge) {
  if (edge == nullptr) return 0;
  edge->triangle1 = edge->triangle2 = nullptr;
  for (TetMesherCell* c = edge->a->triangles; c != nullptr; c = c->next) {
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(c->item);
    if (TriangleNodeIndex(t, edge->b) < 0) continue;
    if (edge->triangle1 == nullptr) {
      edge->triangle1 = t;
    } else {
      edge->triangle2 = t;
      break;
    }
  }
  return 1;
}

// The tetrahedra must be linked beforehand, because each null neighbour is taken as an outer face.
// Nothing here removes triangles already on the surface, and triangleCount covers only the new
// ones.
int RebuildSurfaceFromTetras(TetMesherModel* model) {
  TetMesherSurface* surface = model->surface;
  // All nodes start as interior, so that after the walk just those on an outer face carry the
  // surface kind.
  WalkNodeList(model, [](TetMesherNode* n) { n->kind = kNodeMesh; });
  int count = 0;
  bool whole = true;
  // After a long run of edits the tetrahedra lie scattered in memory: the
  // walk fetches the records ahead.
  WalkTetraList(model, false, TetraLines::kBoth, [&](TetMesherTetra* t) {
    for (int k = 0; k < 4 && whole; ++k) {
      if (t->neighbours[k] != nullptr) continue;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(t, k, f);
      if (f[0] == nullptr || f[1] == nullptr || f[2] == nullptr) {
        // Ends the work for the remaining tetrahedra too, as the face loop tests the flag. The
        // kinds already changed and triangles already made stay when 0 is returned.
        whole = false;
        break;
      }
      TetMesherTriangle* created = CreateSurfaceTriangle(surface, f[0], f[1], f[2]);
      if (created == nullptr) continue;
      // The rebuilt surface is the one the through-thickness passes select
      // by kind 7 and layer 0.
      for (TetMesherNode* n : f) {
        n->kind = kNodeSurface;
        n->layer = 0;
      }
      ++count;
    }
  });
  if (!whole) return 0;
  surface->triangleCount = count;
  surface->linked = 1;
  LinkSurfaceTriangles(surface);
  const TetMesherParams* params = model->params;
  if (params != nullptr && params->reportBoundary != 0) {
    int boundaryNodes = 0;
    for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      if (n->triangles != nullptr) ++boundaryNodes;
    TetMesherMessageAlways(params, kBoundaryReport, boundaryNodes, surface->triangleCount);
  }
  return 1;
}

// For a closed surface the sum does not depend on the reference point; for an open one the
// centroid decides the sign.
double SurfaceOrientationSum(const TetMesherSurface* surface) {
  double sum = 0.0;
  for (const TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next)
    sum += TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, surface->centroid);
  return sum;
}

void ReverseSurface(TetMesherSurface* surface) {
  for (TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next) {
    std::swap(t->nodes[0], t->nodes[1]);
    // Slots 0 and 1 swap along with their opposite nodes. Slot 2 stays, since the edge between
    // nodes 0 and 1 is still the same.
    std::swap(t->neighbours[0], t->neighbours[1]);
  }
}

int OrientSurfaceOutward(TetMesherSurface* surface) {
  // A sum of exactly 0 or NaN also leaves the surface as it is.
  if (!(SurfaceOrientationSum(surface) < 0.0)) return 0;
  ReverseSurface(surface);
  // ReverseSurface leaves the stored normals alone, so they would point inward without this pass.
  for (TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next) UpdateTriangleNormal(t);
  return 1;
}

}  // namespace tetmesher
