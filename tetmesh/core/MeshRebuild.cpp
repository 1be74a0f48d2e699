/*
 * Rebuilds the tetrahedra from a compact copy and shortens overlong edges between inner nodes.
 * RebuildTetraMesh reduces the mesh to node numbers, releases the old records and enters each
 * tetrahedron anew. SwapLongInternalEdges first has SplitLongInternalEdges halve long edges whose
 * ends have equal depth, then gives those with different depths to SwapLongEdge. Both edge passes
 * look at just the farthest neighbour of each node, and the split goes through the model's shared
 * cavity, which it clears before and after use.
 */
#include "tetmesh/core/MeshRebuild.h"

#include <array>
#include <cmath>
#include <vector>

#include "tetmesh/core/CellLists.h"
#include "tetmesh/core/DelaunayInsertion.h"
#include "tetmesh/core/MeshStatistics.h"
#include "tetmesh/core/NodeQueries.h"
#include "tetmesh/core/RegionOps.h"
#include "tetmesh/core/SurfaceModel.h"
#include "tetmesh/core/SurfaceTriangles.h"
#include "tetmesh/core/TetMesherModel.h"
#include "tetmesh/core/TetMesherParams.h"
#include "tetmesh/core/TetMesherPool.h"
#include "tetmesh/core/TetraPrimitives.h"

namespace tetmesher {

namespace {

double Distance(const double* a, const double* b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Whether a tetrahedron of x that holds p is kept apart (state 3).
bool EdgeInSpecialTetra(const TetMesherNode* x, const TetMesherNode* p) {
  for (const TetMesherCell* c = x->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    if (t->state == kTetraSpecial && TetraHasNode(t, p)) return true;
  }
  return false;
}

// The size must be positive because IsLongEdge scales its limit by it: with size 0 any edge of
// nonzero length would exceed that end's limit.
bool Treatable(const TetMesherNode* x) { return x->depth > 0 && x->surfaceClass != 11 && x->size > 0.0; }

}  // namespace

int RebuildTetraMesh(TetMesherModel* model) {
  ComputeSurfaceCentroid(model->surface);
  // The compact copy: every node under its running number, every tetrahedron
  // as four numbers. Positions are not touched at all: rounding them would
  // move input points and could turn a nearly flat tetrahedron inside out.
  std::vector<TetMesherNode*> nodes;
  // A negative count would turn into a huge size in the cast, so it reserves nothing.
  nodes.reserve(static_cast<std::size_t>(model->nodeCount > 0 ? model->nodeCount : 0));
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    n->number = static_cast<int>(nodes.size());
    nodes.push_back(n);
  }
  std::vector<std::array<int, 4>> quads;
  quads.reserve(static_cast<std::size_t>(model->tetraCount > 0 ? model->tetraCount : 0));
  // Must run before the release below, as it reads the old records. Only the four node numbers are
  // kept; tags, states and other data of a tetrahedron are not carried over.
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    quads.push_back({t->nodes[0]->number, t->nodes[1]->number, t->nodes[2]->number, t->nodes[3]->number});

  // Release every list-based record of the old mesh.
  ClearCavity(model);
  for (TetMesherNode* n : nodes) {
    n->firstPair = nullptr;
    FreeCells(n->partners);
    FreeCells(n->featureNeighbours);
    FreeCells(n->layerLinks);
    FreeCells(n->tetras);
    n->partners = n->featureNeighbours = n->layerLinks = n->tetras = nullptr;
    // Would otherwise point to a tetrahedron that is released further down.
    n->tetraHint = nullptr;
  }
  ClearNodePairs(model);
  FreeSurfaceTriangles(model->surface);
  model->surface->triangleCount = 0;
  FreeBinGrid(model->bins);
  model->bins = nullptr;
  for (TetMesherTetra* t = model->tetras; t != nullptr;) {
    TetMesherTetra* next = t->next;
    TetMesherPool::Release(t);
    t = next;
  }
  model->tetras = nullptr;
  model->tetraHint = nullptr;
  model->tetraCount = 0;

  TetMesherReportProgress(model->params, 60.0);
  model->stage = 42;

  for (const std::array<int, 4>& q : quads) {
    TetMesherNode* const four[4] = {nodes[q[0]], nodes[q[1]], nodes[q[2]], nodes[q[3]]};
    TetMesherTetra* block = TetMesherNewTetra(model);
    // The old tetrahedra are already gone here, so a result of 0 leaves a partly rebuilt mesh.
    if (block == nullptr) return 0;
    // The nodes go in in their stored order, which keeps the orientation of the tetrahedron.
    TetMesherTetra* t = TetMesherAddTetra(model, four, 0, block);
    t->inMatchedRegion = 1;
    // A node cell that could not be allocated leaves the tetrahedron
    // unregistered at that node.
    for (int k = 0; k < 4; ++k)
      if (t->nodeCells[k] == nullptr) return 0;
  }
  TetMesherReportProgress(model->params, 70.0);
  return 1;
}

// Both ends must find the edge too long. With limit 1.5 and sizes 1 and 2, a length of 2.5 passes
// the first test (1.5) but fails the second (3), so the edge is kept.
bool IsLongEdge(const TetMesherNode* x, const TetMesherNode* p, double limit) {
  const double d = Distance(x->xyz, p->xyz);
  return d > limit * x->size && d > limit * p->size;
}

int SplitLongInternalEdges(TetMesherModel* model) {
  const double limit = model->params->edgeRatioLimit;
  int count = 0;
  for (TetMesherNode* x = model->nodes; x != nullptr; x = x->next) {
    if (!Treatable(x)) continue;
    double distance = 0.0;
    TetMesherNode* p = FarthestNeighbour(x, &distance);
    if (p == nullptr || p->surfaceClass == 11) continue;
    // Edges between different depths are left for the swap pass.
    if (EdgeInSpecialTetra(x, p) || !IsLongEdge(x, p, limit) || p->depth != x->depth) continue;
    // The shell of the edge is the cavity: the midpoint sees every face of it.
    TetMesherCell* shell = EdgeShellTetras(x, p);
    if (shell == nullptr) continue;
    ClearCavity(model);
    for (const TetMesherCell* c = shell; c != nullptr; c = c->next)
      AddTetraToCavity(model, static_cast<TetMesherTetra*>(c->item));
    FreeCells(shell);
    const double mid[3] = {(x->xyz[0] + p->xyz[0]) * 0.5, (x->xyz[1] + p->xyz[1]) * 0.5,
                           (x->xyz[2] + p->xyz[2]) * 0.5};
    TetMesherNode* m = TetMesherCreateNode(model, mid, model->lastNodeId + 1);
    if (m == nullptr) {
      for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
        TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
        // The shell stays in the mesh when no midpoint node could be made, so its tetrahedra get
        // their former states back before the cavity is emptied.
        if (t->state == kTetraInCavity) t->state = t->savedState;
      }
      ClearCavity(model);
      continue;
    }
    const int filled = FillCavity(model, m);
    ClearCavity(model);
    if (filled != 1) continue;  // m stays without tetrahedra until the orphan removal
    m->kind = kNodeMesh;
    m->depth = x->depth;
    // Ends of size 1 and 3 give the midpoint size 2, which later length tests then use.
    m->size = (x->size + p->size) * 0.5;
    m->tag = x->tag;
    for (const TetMesherCell* c = m->tetras; c != nullptr; c = c->next)
      static_cast<TetMesherTetra*>(c->item)->tag = x->tag;
    ++count;
  }
  if (count > 0) {
    TetMesherMessage(model->params, "Split internal long edges: %d\n", count);
    UpdateAspectStatistics(model);
  }
  return count;
}

// Replaces the tetrahedra around the edge x-p by ones that all meet at another shell node, which
// removes the edge. The chosen node is the one whose longest new connection is shortest.
int SwapLongEdge(TetMesherModel* model, TetMesherNode* x, TetMesherNode* p) {
  TetMesherRegion* shell = EdgeShellRegion(x, p, 0);
  if (shell == nullptr) return 0;
  const double a = Distance(x->xyz, p->xyz);
  TetMesherNode* winner = nullptr;
  double best = 1e37;
  for (const TetMesherCell* c = shell->nodes; c != nullptr; c = c->next) {
    TetMesherNode* r = static_cast<TetMesherNode*>(c->item);
    // A candidate needs a depth unlike both ends: for depths 1 and 2 it may have 0 or 3.
    if (r == x || r == p || r->depth == x->depth || r->depth == p->depth) continue;
    if (RegionAcceptsNode(shell, r) != 1 || !(shell->worstRatio < 200.0)) continue;
    double e = 0.0;
    for (const TetMesherCell* o = shell->nodes; o != nullptr; o = o->next) {
      const TetMesherNode* s = static_cast<const TetMesherNode*>(o->item);
      // x and p are left out because r is already joined to them by the shell. If every other node
      // shares r's depth, e stays 0.
      if (s == x || s == p || s == r || s->depth == r->depth) continue;
      e = std::fmax(e, Distance(r->xyz, s->xyz));
    }
    if (e < best) {
      best = e;
      winner = r;
    }
  }
  int result = 0;
  // The swap must gain at least a fifth: an edge of length 10 goes only if the longest new
  // connection is below 8.
  if (winner != nullptr && best < 0.8 * a) {
    result = FillRegionFromNode(model, shell, winner);
    // Covers every tetrahedron at the winner, including those that were there before.
    for (const TetMesherCell* c = winner->tetras; c != nullptr; c = c->next)
      static_cast<TetMesherTetra*>(c->item)->tag = winner->tag;
  }
  FreeRegionShallow(shell);
  return result;
}

// Splitting runs first, so the swap pass measures the farthest neighbours in the already refined
// mesh. The result adds up both kinds of change, and 0 means that no edge was altered.
int SwapLongInternalEdges(TetMesherModel* model) {
  const int split = SplitLongInternalEdges(model);
  const double limit = model->params->edgeRatioLimit;
  int swapped = 0;
  for (TetMesherNode* x = model->nodes; x != nullptr; x = x->next) {
    if (!Treatable(x)) continue;
    double distance = 0.0;
    TetMesherNode* p = FarthestNeighbour(x, &distance);
    if (p == nullptr || p->depth == x->depth || p->surfaceClass == 11 || EdgeInSpecialTetra(x, p) ||
        !(p->size > 0.0) || !IsLongEdge(x, p, limit))
      continue;
    swapped += SwapLongEdge(model, x, p);
  }
  if (swapped > 0) {
    TetMesherMessage(model->params, "Swapped internal long edges: %d\n", swapped);
    UpdateAspectStatistics(model);
  }
  return split + swapped;
}

}  // namespace tetmesher
