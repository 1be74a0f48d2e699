#include "tetmesh/thickness/LayerNodes.h"

#include <algorithm>
#include <unordered_map>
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

// Frees a node made for a try that failed, and gives its id back when it was
// the last one given: no node without tetrahedra stays behind, and the ids
// of the nodes made later are those they would have had without the try.
void DiscardNode(TetMesherModel* model, TetMesherNode* n) {
  const int id = n->id;
  TetMesherFreeNode(model, n);
  if (id == model->lastNodeId) model->lastNodeId = id - 1;
}

// A try that failed: what it read of the mesh and the node it was inserted
// towards (null while no try has failed).
struct FailedTry {
  InsertionFootprint footprint;
  const TetMesherNode* towards = nullptr;
};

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

// The nodes that a run of edge sweeps (RemoveCrossLayerEdges of one mode)
// examined without a refill, each with the number of tetrahedra of its star
// and the highest id among them then. The sweeps change the mesh only by
// refills, which delete tetrahedra and make new ones with higher ids, so a
// star with the same count and highest id is the same star, in the same
// order. What a node's examination reads lies in its star (the edges from
// the node, their shells and rings) or is not changed by the sweeps (layers,
// pairs, the surface): a node whose star is as it was would refill nothing
// again and is passed over.
class QuietNodes {
 public:
  explicit QuietNodes(const TetMesherModel* model)
      : stars_(static_cast<std::size_t>(std::max(model->lastNodeId, 0)) + 1) {}

  bool StillQuiet(const TetMesherNode* n) const {
    const Star* s = Slot(n);
    return s != nullptr && s->node == n && StarOf(n) == *s;
  }
  void Remember(const TetMesherNode* n) {
    if (Star* s = Slot(n)) *s = StarOf(n);
  }

 private:
  struct Star {
    const TetMesherNode* node = nullptr;
    int count = 0;
    int highest = 0;
    bool operator==(const Star& o) const { return node == o.node && count == o.count && highest == o.highest; }
  };
  static Star StarOf(const TetMesherNode* n) {
    Star s;
    s.node = n;
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
      ++s.count;
      s.highest = std::max(s.highest, static_cast<const TetMesherTetra*>(c->item)->id);
    }
    return s;
  }
  const Star* Slot(const TetMesherNode* n) const {
    return n->id >= 0 && static_cast<std::size_t>(n->id) < stars_.size() ? &stars_[n->id] : nullptr;
  }
  Star* Slot(const TetMesherNode* n) {
    return n->id >= 0 && static_cast<std::size_t>(n->id) < stars_.size() ? &stars_[n->id] : nullptr;
  }

  std::vector<Star> stars_;
};

// Surface-to-surface edges inside the wall, refilled from a layer node.
int SweepSurfaceEdges(TetMesherModel* model, QuietNodes& quiet) {
  int count = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (p->layer != 0 || quiet.StillQuiet(p)) continue;
    bool filledAny = false;
    TetMesherCell* around = CollectTetraNeighbours(p);
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      TetMesherNode* q = NodeOf(c);
      if (q->layer != 0 || NodesShareTriangle(p, q)) continue;
      const int filled = RefillEdge(model, p, q, 200.0, false, [p, q](const TetMesherNode* s) {
        return s != p && s != q && s->layer > 0;
      });
      if (filled != 0) {
        ++count;
        filledAny = true;
        break;
      }
    }
    FreeCells(around);
    if (!filledAny) quiet.Remember(p);
  }
  return count;
}

bool PairedSurfaceEnd(const TetMesherNode* q) {
  if (q->pairCount >= 2) return true;
  return q->pairCount == 1 && (q->firstPair == nullptr || q->firstPair->kind == kPairSameTriangle);
}

// Edges between paired surface nodes, refilled from a node of either column.
int SweepPairedSurfaceEdges(TetMesherModel* model, QuietNodes& quiet) {
  int count = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (!IsSurfaceNode(p) || p->pairCount == 0 || quiet.StillQuiet(p)) continue;
    bool filledAny = false;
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
        filledAny = true;
        break;
      }
    }
    FreeCells(around);
    if (!filledAny) quiet.Remember(p);
  }
  return count;
}

// Edges from the centre layer straight to the surface, refilled from an
// off-centre node.
int SweepCentreEdges(TetMesherModel* model, QuietNodes& quiet) {
  const int H = model->middleLayer;
  int count = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (p->layer != H || quiet.StillQuiet(p)) continue;
    bool filledAny = false;
    TetMesherCell* around = CollectTetraNeighbours(p);
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      TetMesherNode* q = NodeOf(c);
      if (q->layer != 0) continue;
      const int filled = RefillEdge(model, p, q, 200.0, false, [p, q, H](const TetMesherNode* s) {
        return s != p && s != q && s->layer > 0 && s->layer < H;
      });
      if (filled == 1) {
        ++count;
        filledAny = true;
        break;
      }
    }
    FreeCells(around);
    if (!filledAny) quiet.Remember(p);
  }
  return count;
}

// The failed tries of one run of sweeps, by the pair (centre nodes) or the
// candidate node (off-centre nodes) tried. Within the run only these
// insertions change the mesh, so a try whose footprint still holds would
// fail again and is not made.
struct FailedLayerTries {
  std::unordered_map<const void*, FailedTry> byKey;
};

}  // namespace

LayerNodeTryCounts& LayerNodeTryCounters() {
  static LayerNodeTryCounts counts{};
  return counts;
}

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

namespace {

// InsertCentreNodes; with failed, a pair whose last try failed is tried
// again only when its footprint no longer holds.
int InsertCentreNodes(TetMesherModel* model, FailedLayerTries* failed) {
  const int L = model->params->layerCount;
  LayerNodeTryCounts& counts = LayerNodeTryCounters();
  int count = 0;
  for (TetMesherNodePair* P = model->pairs; P != nullptr; P = P->next) {
    if (P->kind == kPairSameTriangle || P->centre != nullptr) continue;
    TetMesherNode* A = P->nodeA;
    TetMesherNode* B = P->nodeB;
    const double s = Distance(A->xyz, B->xyz) / L;
    SetSizeUnlessFixed(A, s);
    SetSizeUnlessFixed(B, s);
    FailedTry* last = nullptr;
    if (failed != nullptr) {
      last = &failed->byKey[P];
      if (last->towards == B && last->footprint.Holds()) {
        ++counts.centreSkips;
        continue;
      }
    }
    double m[3];
    for (int i = 0; i < 3; ++i) m[i] = 0.5 * (A->xyz[i] + B->xyz[i]);
    TetMesherNode* M = NewNode(model, m);
    if (M == nullptr) break;
    M->size = s;
    M->kind = kCandidate;
    M->layer = model->middleLayer;
    M->sizeLock = 1;
    M->firstPair = P;
    ++counts.centreTries;
    if (InsertNodeOnPairEdge(model, A, B, B, M, last != nullptr ? &last->footprint : nullptr) == 1) {
      P->done = 1;
      P->centre = M;
      M->opposite = A;
      M->kind = kNodeMesh;
      ++count;
      if (failed != nullptr) failed->byKey.erase(P);
    } else {
      DiscardNode(model, M);
      if (last != nullptr) last->towards = B;
    }
  }
  return count;
}

}  // namespace

int InsertCentreNodes(TetMesherModel* model) { return InsertCentreNodes(model, nullptr); }

int AddCentrePoints(TetMesherModel* model) {
  ResetDone(model);
  int total = 0;
  FailedLayerTries failed;
  for (int added = InsertCentreNodes(model, &failed); added > 0; added = InsertCentreNodes(model, &failed))
    total += added;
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
  LayerNodeTryCounts& counts = LayerNodeTryCounters();
  for (int j = H - 1; j >= 1; --j) {
    model->currentLayer = j;
    // The candidates of the layer in node-list order. The sweeps make no
    // node and change the kind of none but the one they insert, so each
    // sweep walks the candidates still waiting, in the order a walk of the
    // node list would meet them.
    std::vector<TetMesherNode*> waiting;
    for (TetMesherNode* Q = model->nodes; Q != nullptr; Q = Q->next)
      if (Q->kind == kCandidate && Q->layer == j && Q->firstPair != nullptr && Q->depth != H) waiting.push_back(Q);
    FailedLayerTries failed;
    int count = 0;
    for (int swept = 1; swept > 0;) {
      swept = 0;
      ++model->stampCounter;
      std::size_t kept = 0;
      for (TetMesherNode* Q : waiting) {
        TetMesherNodePair* P = Q->firstPair;
        const int e = Q->depth;
        TetMesherNode* N = e < H ? P->nodeA : P->nodeB;
        TetMesherNode* F = e < H ? P->nodeB : P->nodeA;
        TetMesherNode* R = NextChainNode(P, N);
        bool inserted = false;
        if (R != nullptr) {
          FailedTry& last = failed.byKey[Q];
          if (last.towards == R && last.footprint.Holds()) {
            ++counts.layerSkips;
          } else {
            ++counts.layerTries;
            inserted = InsertNodeOnPairEdge(model, N, F, R, Q, &last.footprint) == 1;
            last.towards = inserted ? nullptr : R;
          }
        }
        if (!inserted) {
          waiting[kept++] = Q;
          continue;
        }
        failed.byKey.erase(Q);
        Q->kind = kNodeMesh;
        P->layerNodes = PushCell(model->pool, Q, P->layerNodes);
        Q->opposite = N;
        ++swept;
      }
      waiting.resize(kept);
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
  QuietNodes quiet(model);
  for (;;) {
    int count = 0;
    switch (mode) {
      case 1: count = SweepSurfaceEdges(model, quiet); break;
      case 2: count = SweepPairedSurfaceEdges(model, quiet); break;
      case 3: count = ReconnectToOwnLayer(model); break;
      case 4: count = ReconnectLayerTetras(model); break;
      case 5: count = SweepCentreEdges(model, quiet); break;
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
