#include "tetmesh/insertion/ConstrainedInsertion.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tetmesh/records/BinGrid.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"

namespace tetmesher {

namespace {

// Puts every tetrahedron of the list into the cavity and frees the cells;
// false for an empty list.
bool SeedFromList(TetMesherModel* model, TetMesherCell* list) {
  if (list == nullptr) return false;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next)
    AddTetraToCavity(model, static_cast<TetMesherTetra*>(c->item));
  FreeCells(list);
  return true;
}

// Seeds the cavity with the tetrahedra around the segment s-t: the live
// tetrahedra of the edge s-t, else the tetrahedron s leaves through towards
// t, else (when bothWays) the one t leaves through towards s. False when
// there is none.
bool SeedOnSegment(TetMesherModel* model, TetMesherNode* s, TetMesherNode* t, bool bothWays) {
  ClearCavity(model);
  if (SeedFromList(model, EdgeShellTetras(s, t))) return true;
  if (SeedFromList(model, FindTetraTowards(s, t))) return true;
  return bothWays && SeedFromList(model, FindTetraTowards(t, s));
}

// Gives every cavity tetrahedron its state back and empties the cavity.
void AbandonCavity(TetMesherModel* model) {
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t->state == kTetraInCavity) t->state = t->savedState;
  }
  ClearCavity(model);
}

// Fills the current cavity from the node and empties the cavity lists; the
// node joins the bins on success.
int FillAndClear(TetMesherModel* model, TetMesherNode* node) {
  const int filled = FillCavity(model, node);
  ClearCavity(model);
  if (filled != 0 && model->bins != nullptr) AddNodeToBins(model->bins, node);
  return filled;
}

// A new node numbered after the model's last one.
TetMesherNode* NewNode(TetMesherModel* model, const double* xyz) {
  return TetMesherCreateNode(model, xyz, model->lastNodeId + 1);
}

using GrowthRule = void (*)(TetMesherModel*, TetMesherNode*, TetMesherNode*, TetMesherNode*);

// The midpoint insertion of SplitLayerEdge and SplitDepthEdge.
TetMesherNode* SplitEdgeWithin(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, GrowthRule grow) {
  if (a->layer != b->layer) return nullptr;
  ClearCavity(model);
  if (!SeedFromList(model, EdgeShellTetras(a, b)) && !SeedFromList(model, FindTetraTowards(a, b))) return nullptr;
  double mid[3];
  for (int i = 0; i < 3; ++i) mid[i] = 0.5 * b->xyz[i] + 0.5 * a->xyz[i];
  TetMesherNode* node = NewNode(model, mid);
  if (node == nullptr) {
    AbandonCavity(model);
    return nullptr;
  }
  grow(model, a, b, node);
  if (FillAndClear(model, node) == 0) return nullptr;
  node->kind = kNodeMesh;
  node->layer = a->layer;
  return node;
}

// The footprint of a failed InsertNodeOnPairEdge: the tetrahedra of a, b and
// c, and those of the cavity list (states given back) and across its faces.
// Each goes in once: a fresh stamp marks those listed (stamps only tell the
// tetrahedra met in one walk from the rest, and a fresh one is above all
// stamps given before).
void RecordFootprint(TetMesherModel* model, const TetMesherNode* a, const TetMesherNode* b,
                     const TetMesherNode* c, InsertionFootprint* footprint) {
  std::vector<InsertionFootprint::Entry>& list = footprint->tetras;
  list.clear();
  const std::uint32_t mark = static_cast<std::uint32_t>(++model->stampCounter);
  const auto add = [&list, mark](TetMesherTetra* t) {
    if (t->stamp == mark) return;
    t->stamp = mark;
    list.push_back({t, t->id, t->state});
  };
  for (const TetMesherNode* n : {a, b, c})
    for (const TetMesherCell* cell = n->tetras; cell != nullptr; cell = cell->next)
      add(static_cast<TetMesherTetra*>(cell->item));
  for (const TetMesherCell* cell = model->cavityTetras; cell != nullptr; cell = cell->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(cell->item);
    add(t);
    for (TetMesherTetra* w : t->neighbours)
      if (w != nullptr) add(w);
  }
}

}  // namespace

bool InsertionFootprint::Holds() const {
  for (const Entry& e : tetras)
    if (e.tetra->id != e.id || e.tetra->state != e.state) return false;
  return true;
}

TetMesherCell* FindTetraTowards(TetMesherNode* node, const TetMesherNode* target) {
  for (const TetMesherCell* c = node->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t->state == kTetraDeleted || t->state == kTetraUnlinked) continue;
    int k = -1;
    for (int i = 0; i < 4; ++i)
      if (t->nodes[i] == node) k = i;
    if (k < 0) continue;
    TetMesherNode* f[3];
    TetMesherTetraFaceNodes(t, k, f);
    if (SegmentCrossesFace(node, target, f)) return PushCell(node->model->pool, t, nullptr);
  }
  return nullptr;
}

int InsertNodeOnPairEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherNode* c,
                         TetMesherNode* node, InsertionFootprint* footprint) {
  if (!SeedOnSegment(model, a, c, true)) {
    if (footprint != nullptr) RecordFootprint(model, a, b, c, footprint);
    return 0;
  }
  if (b == c) GrowCavityForCentreNode(model, a, b, node);
  else GrowCavityForLayerNode(model, a, b, c, node);
  if (footprint == nullptr) return FillAndClear(model, node);
  // As FillAndClear, the cavity list read before it is emptied.
  const int filled = FillCavity(model, node);
  if (filled == 0) RecordFootprint(model, a, b, c, footprint);
  ClearCavity(model);
  if (filled != 0 && model->bins != nullptr) AddNodeToBins(model->bins, node);
  return filled;
}

TetMesherNode* SplitLayerEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  TetMesherNode* node = SplitEdgeWithin(model, a, b, GrowCavityAcrossLayers);
  if (node != nullptr) node->sizeLock = 1;
  return node;
}

TetMesherNode* SplitDepthEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  TetMesherNode* node = SplitEdgeWithin(model, a, b, GrowCavityAcrossDepths);
  if (node != nullptr) node->depth = a->depth;
  return node;
}

TetMesherNode* InsertNodeBetweenPoints(TetMesherModel* model, const double* p, const double* q, double size,
                                       double t) {
  double xyz[3];
  for (int i = 0; i < 3; ++i) xyz[i] = t * q[i] + (1.0 - t) * p[i];
  TetMesherNode* node = NewNode(model, xyz);
  if (node == nullptr) return nullptr;
  node->kind = kNodeRecovery;
  if (InsertNodeDelaunay(model, node) == 0) return nullptr;
  node->size = size;
  node->kind = kNodeMesh;
  node->layer = 1;
  return node;
}

TetMesherNode* InsertNodeOnMissingEdge(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b,
                                       const double* point) {
  ClearCavity(model);
  if (!SeedFromList(model, FindTetraTowards(a, b))) return nullptr;
  GrowCavityBySegment(model, a, b, point);
  TetMesherNode* node = NewNode(model, point);
  if (node == nullptr) {
    AbandonCavity(model);
    return nullptr;
  }
  node->kind = kNodeRecovery;
  if (FillAndClear(model, node) == 0) return nullptr;
  node->kind = kNodeSurface;
  return node;
}

int InsertBestRingNode(TetMesherModel* model, TetMesherTetra* tetra, const int edge[2]) {
  TetMesherNode* u = tetra->nodes[edge[0]];
  TetMesherNode* v = tetra->nodes[edge[1]];
  if (u != v) {
    for (const TetMesherCell* c = u->triangles; c != nullptr; c = c->next) {
      const TetMesherTriangle* tri = static_cast<const TetMesherTriangle*>(c->item);
      if (tri->nodes[0] == v || tri->nodes[1] == v || tri->nodes[2] == v) return 0;  // a boundary edge
    }
  }
  TetMesherCell* ring = CollectEdgeRingNodes(u, v);
  if (ring == nullptr) return 0;
  double best = tetra->aspectRatio;
  TetMesherNode* bestNode = nullptr;
  for (const TetMesherCell* rc = ring; rc != nullptr; rc = rc->next) {
    TetMesherNode* c = static_cast<TetMesherNode*>(rc->item);
    TetMesherNode* d = NearerNode(u->xyz, v, c);
    if (TetraHasNode(tetra, c)) continue;
    for (int n = 10; n >= 1; --n) {
      const double s = 0.05 * n;
      double xyz[3];
      for (int i = 0; i < 3; ++i) xyz[i] = s * c->xyz[i] + (1.0 - s) * d->xyz[i];
      TetMesherNode* w = NewNode(model, xyz);
      if (w == nullptr) break;
      w->tetraHint = tetra;
      w->kind = kNodeTrial;
      ++model->stampCounter;
      GrowCavity(model, w, tetra);
      BuildCavityFaces(model);
      bool failed = CheckCavity(model, w) != 1;
      double worst = 0.0;
      for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr && !failed; f = f->next) {
        double ratio = -1.0;
        if (CheckInsertionFace(w->xyz, f->nodes, &ratio) == 0) {
          failed = true;
          break;
        }
        if (ratio < 0.0) ratio = TetraAspectRatio(f->nodes[0]->xyz, f->nodes[1]->xyz, f->nodes[2]->xyz, w->xyz);
        worst = std::max(worst, ratio);
      }
      AbandonCavity(model);
      if (!failed && best * 0.99 > worst) {
        best = worst;
        bestNode = w;
      }
    }
  }
  FreeCells(ring);
  int result = 0;
  if (bestNode != nullptr && tetra->aspectRatio * 0.8 > best) {
    result = InsertNodeDelaunay(model, bestNode);
    if (result != 0) bestNode->kind = kNodeMesh;
  }
  ClearCavity(model);
  return result;
}

}  // namespace tetmesher
