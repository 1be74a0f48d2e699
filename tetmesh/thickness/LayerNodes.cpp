#include "tetmesh/thickness/LayerNodes.h"

#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/ConstrainedInsertion.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/VectorOps.h"

namespace tetmesher {

namespace {

constexpr int kCandidate = 15;
constexpr int kSizeFixed = 2;

TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }

void SetSizeUnlessFixed(TetMesherNode* n, double s) {
  if (n->sizeLock != kSizeFixed) n->size = s;
}

TetMesherNode* NewNode(TetMesherModel* model, const double* p) {
  return TetMesherCreateNode(model, p, model->lastNodeId + 1);
}

// done 1 on pairs whose members share a surface triangle, else 0.
void ResetDone(TetMesherModel* model) {
  for (TetMesherNodePair* p = model->pairs; p != nullptr; p = p->next) p->done = p->kind == kPairSameTriangle ? 1 : 0;
}

// The node of the ring of region that it accepts with the smallest worst
// ratio below bound, among those the filter lets through; null when none.
template <class Filter>
TetMesherNode* BestRingNode(TetMesherRegion* region, double bound, Filter filter) {
  TetMesherNode* best = nullptr;
  for (const TetMesherCell* c = region->nodes; c != nullptr; c = c->next) {
    TetMesherNode* s = NodeOf(c);
    if (!filter(s)) continue;
    if (RegionAcceptsNode(region, s) && region->worstRatio < bound) {
      bound = region->worstRatio;
      best = s;
    }
  }
  return best;
}

// Refills the shell of p-q from the best ring node the filter allows; 1 when
// a fill was made.
template <class Filter>
int RefillEdge(TetMesherModel* model, TetMesherNode* p, TetMesherNode* q, double bound, bool keyed,
               Filter filter) {
  TetMesherRegion* region = EdgeShellRegion(p, q, 0);
  if (region == nullptr) return 0;
  TetMesherEdgeKey key{p, q};
  if (keyed) region->edge = &key;
  TetMesherNode* s = BestRingNode(region, bound, filter);
  region->edge = nullptr;
  const int filled = s != nullptr ? FillRegionFromNode(model, region, s) : 0;
  FreeRegionShallow(region);
  return filled;
}

bool IsSurfaceNode(const TetMesherNode* n) { return n->triangles != nullptr; }

// Surface-to-surface edges inside the wall, refilled from a layer node.
int SweepSurfaceEdges(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (p->layer != 0) continue;
    TetMesherCell* around = CollectTetraNeighbours(p);
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      TetMesherNode* q = NodeOf(c);
      if (q->layer != 0 || NodesShareTriangle(p, q)) continue;
      const int filled = RefillEdge(model, p, q, 200.0, false, [p, q](const TetMesherNode* s) {
        return s != p && s != q && s->layer > 0;
      });
      if (filled != 0) {
        ++count;
        break;
      }
    }
    FreeCells(around);
  }
  return count;
}

bool PairedSurfaceEnd(const TetMesherNode* q) {
  if (q->pairCount >= 2) return true;
  return q->pairCount == 1 && (q->firstPair == nullptr || q->firstPair->kind == kPairSameTriangle);
}

// Edges between paired surface nodes, refilled from a node of either column.
int SweepPairedSurfaceEdges(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (!IsSurfaceNode(p) || p->pairCount == 0) continue;
    TetMesherCell* around = CollectSurfaceNeighboursOffTriangles(p);
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      TetMesherNode* q = NodeOf(c);
      if (!PairedSurfaceEnd(q)) continue;
      const int filled = RefillEdge(model, p, q, 50.0, true, [p, q](const TetMesherNode* s) {
        return s != p && s != q && s->layer != 0 && s->firstPair != nullptr &&
               (s->firstPair == p->firstPair || s->firstPair == q->firstPair);
      });
      if (filled == 1) {
        ++count;
        break;
      }
    }
    FreeCells(around);
  }
  return count;
}

// Edges from the centre layer straight to the surface, refilled from an
// off-centre node.
int SweepCentreEdges(TetMesherModel* model) {
  const int H = model->middleLayer;
  int count = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (p->layer != H) continue;
    TetMesherCell* around = CollectTetraNeighbours(p);
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      TetMesherNode* q = NodeOf(c);
      if (q->layer != 0) continue;
      const int filled = RefillEdge(model, p, q, 200.0, false, [p, q, H](const TetMesherNode* s) {
        return s != p && s != q && s->layer > 0 && s->layer < H;
      });
      if (filled == 1) {
        ++count;
        break;
      }
    }
    FreeCells(around);
  }
  return count;
}

}  // namespace

int CreateLayerNodes(TetMesherModel* model, TetMesherNodePair* pair) {
  const double* fractions = model->params->layerFractions;
  if (fractions == nullptr) return 0;
  TetMesherNode* A = pair->nodeA;
  TetMesherNode* B = pair->nodeB;
  const int H = model->middleLayer;
  const int n = pair->kind == kPairInterior ? H : model->params->layerCount;
  const double s = Distance(A->xyz, B->xyz) / n;
  SetSizeUnlessFixed(A, s);
  SetSizeUnlessFixed(B, s);
  int made = 0;
  for (int e = 1; e < n; ++e) {
    if (e == H) continue;
    const int k = e < H ? e : 2 * H - e;
    const double f = fractions[k - 1];
    const TetMesherNode* from = e < H ? A : B;
    const TetMesherNode* to = e < H ? B : A;
    double p[3];
    for (int i = 0; i < 3; ++i) p[i] = (1.0 - f) * from->xyz[i] + f * to->xyz[i];
    TetMesherNode* q = NewNode(model, p);
    if (q == nullptr) break;
    q->firstPair = pair;
    q->size = s;
    q->kind = kCandidate;
    q->layer = k;
    q->depth = e;
    q->sizeLock = 1;
    ++made;
  }
  return made;
}

int InsertCentreNodes(TetMesherModel* model) {
  const int L = model->params->layerCount;
  int count = 0;
  for (TetMesherNodePair* P = model->pairs; P != nullptr; P = P->next) {
    if (P->kind == kPairSameTriangle || P->centre != nullptr) continue;
    TetMesherNode* A = P->nodeA;
    TetMesherNode* B = P->nodeB;
    const double s = Distance(A->xyz, B->xyz) / L;
    SetSizeUnlessFixed(A, s);
    SetSizeUnlessFixed(B, s);
    double m[3];
    for (int i = 0; i < 3; ++i) m[i] = 0.5 * (A->xyz[i] + B->xyz[i]);
    TetMesherNode* M = NewNode(model, m);
    if (M == nullptr) break;
    M->size = s;
    M->kind = kCandidate;
    M->layer = model->middleLayer;
    M->sizeLock = 1;
    M->firstPair = P;
    if (InsertNodeOnPairEdge(model, A, B, B, M) == 1) {
      P->done = 1;
      P->centre = M;
      M->opposite = A;
      M->kind = kNodeMesh;
      ++count;
    }
  }
  return count;
}

int AddCentrePoints(TetMesherModel* model) {
  ResetDone(model);
  int total = 0;
  for (int added = InsertCentreNodes(model); added > 0; added = InsertCentreNodes(model)) total += added;
  if (total > 0 && model->matchingMode != 2) {
    TetMesherMessage(model->params, "Center points added: %d\n", total);
    RemoveCrossLayerEdges(model, 1);
    RemoveCrossLayerEdges(model, 2);
    while (ReconnectLayerTetras(model) > 0) {
    }
  }
  return total;
}

int AddOffCentrePoints(TetMesherModel* model, int mode) {
  ResetDone(model);
  const int H = model->middleLayer;
  if (model->pairs != nullptr) {
    int made = 0;
    for (TetMesherNodePair* P = model->pairs; P != nullptr; P = P->next) {
      bool selected;
      if (mode == 1) selected = P->kind != kPairSameTriangle && P->kind != kPairInterior;
      else if (mode == 2) selected = P->kind == kPairInterior;
      else selected = P->kind != kPairSameTriangle;
      if (selected) made += CreateLayerNodes(model, P);
    }
    if (made > 0) TetMesherMessage(model->params, "Created offcenter nodes: %d.\n", made);
  }
  for (int j = H - 1; j >= 1; --j) {
    model->currentLayer = j;
    int count = 0;
    for (int swept = 1; swept > 0;) {
      swept = 0;
      ++model->stampCounter;
      for (TetMesherNode* Q = model->nodes; Q != nullptr; Q = Q->next) {
        if (Q->kind != kCandidate || Q->layer != j || Q->firstPair == nullptr) continue;
        TetMesherNodePair* P = Q->firstPair;
        const int e = Q->depth;
        if (e == H) continue;
        TetMesherNode* N = e < H ? P->nodeA : P->nodeB;
        TetMesherNode* F = e < H ? P->nodeB : P->nodeA;
        TetMesherNode* R = NextChainNode(P, N);
        if (R == nullptr || InsertNodeOnPairEdge(model, N, F, R, Q) != 1) continue;
        Q->kind = kNodeMesh;
        P->layerNodes = PushCell(model->pool, Q, P->layerNodes);
        Q->opposite = N;
        ++swept;
      }
      count += swept;
    }
    if (count > 0) TetMesherMessage(model->params, "Offcenter points added: %d.\n", count);
    if (mode == 1) {
      while (ReconnectToOwnLayer(model) > 0) {
      }
      while (ReconnectLayerTetras(model) > 0) {
      }
    }
  }
  UpdateAspectStatistics(model);
  return 1;
}

int RemoveCrossLayerEdges(TetMesherModel* model, int mode) {
  int total = 0;
  for (;;) {
    int count = 0;
    switch (mode) {
      case 1: count = SweepSurfaceEdges(model); break;
      case 2: count = SweepPairedSurfaceEdges(model); break;
      case 3: count = ReconnectToOwnLayer(model); break;
      case 4: count = ReconnectLayerTetras(model); break;
      case 5: count = SweepCentreEdges(model); break;
      default: break;
    }
    if (count <= 0) break;
    total += count;
  }
  return total;
}

int ReconnectToOwnLayer(TetMesherModel* model) {
  const int c = model->currentLayer;
  if (c == model->middleLayer) return 0;
  int count = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (!IsSurfaceNode(p) || p->pairCount == 0) continue;
    if (p->pairCount == 1 && p->firstPair != nullptr && p->firstPair->kind == kPairSameTriangle) continue;
    TetMesherCell* inner = CollectInteriorNeighbours(p);
    for (const TetMesherCell* cell = inner; cell != nullptr; cell = cell->next) {
      TetMesherNode* r = NodeOf(cell);
      TetMesherNodePair* Pr = r->firstPair;
      if (r->layer <= c || Pr == nullptr || PairContainsNode(Pr, p)) continue;
      TetMesherRegion* region = EdgeShellRegion(p, r, 1);
      if (region == nullptr) continue;
      TetMesherNode* best = nullptr;
      double bound = 200.0;
      for (const TetMesherCell* l = Pr->layerNodes; l != nullptr; l = l->next) {
        TetMesherNode* s = NodeOf(l);
        if (s == r || s->layer > c || !NodesShareTetra(s, p) || !NodesShareTetra(s, r)) continue;
        if (RegionAcceptsNode(region, s) && region->worstRatio < bound) {
          bound = region->worstRatio;
          best = s;
        }
      }
      const int filled = best != nullptr ? FillRegionFromNode(model, region, best) : 0;
      FreeRegionShallow(region);
      if (filled == 1) {
        ++count;
        break;
      }
    }
    FreeCells(inner);
  }
  return count;
}

int ReconnectLayerTetras(TetMesherModel* model) {
  const int c = model->currentLayer;
  // The sweep looks at the tetrahedra that exist when it starts; the fills
  // delete some of them and add new ones, which the next sweep examines.
  std::vector<TetMesherTetra*> tetras;
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) tetras.push_back(t);
  int status = 0;
  for (TetMesherTetra* T : tetras) {
    if (T->state != kTetraNormal || T->nodes[0] == nullptr || T->visited == 1 || !(T->aspectRatio > 50.0))
      continue;
    T->visited = 1;
    TetMesherNode* on[2] = {nullptr, nullptr};
    TetMesherNode* off[2] = {nullptr, nullptr};
    int onCount = 0, offCount = 0;
    for (TetMesherNode* n : T->nodes) {
      if (n->layer == c) {
        if (onCount < 2) on[onCount] = n;
        ++onCount;
      } else {
        if (offCount < 2) off[offCount] = n;
        ++offCount;
      }
    }
    status = onCount;
    if (onCount != 2) continue;
    TetMesherNode* X = on[0];
    TetMesherNode* Y = on[1];
    TetMesherNode* U = off[0];
    TetMesherNode* V = off[1];
    if (X->firstPair == nullptr || Y->firstPair == nullptr) continue;
    if (!(NodesLinkedByPair(X, U) && NodesLinkedByPair(Y, V))) {
      if (!(NodesLinkedByPair(X, V) && NodesLinkedByPair(Y, U))) continue;
      TetMesherNode* w = U;
      U = V;
      V = w;
    }
    if (!NodesShareTetra(X, V) || NodesShareTriangle(X, V)) continue;
    TetMesherEdgeKey key{X, V};
    TetMesherRegion* region = EdgeShellRegion(X, V, 1);
    if (region == nullptr) continue;
    region->edge = &key;
    int filled = 0;
    if (RegionAcceptsNode(region, Y) && region->worstRatio < 50.0) filled = FillRegionFromNode(model, region, Y);
    else if (RegionAcceptsNode(region, U) && region->worstRatio < 50.0) filled = FillRegionFromNode(model, region, U);
    region->edge = nullptr;
    FreeRegionShallow(region);
    if (filled == 1) status = 3;
  }
  return status;
}

}  // namespace tetmesher
