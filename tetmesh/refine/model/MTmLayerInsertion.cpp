// Insertion of a layer's nodes into the mesh: each node goes in through a
// layer cavity around its position (or is merged into a node that already
// lies there), then the previous layer's nodes are connected to their next
// nodes and the tetras around finished nodes are locked.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Check.h"
#include "tetmesh/kernel/VectorOps.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmInteriorNodePass.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

using vec3::Dot;

constexpr int kLocked = 2;
constexpr int kSettled = 2;
constexpr double kLayerFlatness = 0.9659258;

double Dist(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(Dot(d, d));
}

bool Inserted(const MTmNode* n) { return n && !n->tetras.empty(); }

MTmNode* BaseOf(const MTmRay* ray) { return ray->nodes.empty() ? nullptr : ray->nodes[0]; }

bool Holds(const MTmTetra* t, const MTmNode* n) { return n && t->NodeIndex(n) >= 0; }

// The model's rays, reversed when asked.
std::vector<MTmRay*> RayOrder(const MTmModel* model, bool reversed) {
  std::vector<MTmRay*> order(model->rays.begin(), model->rays.end());
  if (reversed) std::reverse(order.begin(), order.end());
  return order;
}

// The tetra across the triangle from its owner.
MTmTetra* TetraBeyond(const MTmSurfaceTriangle* face) {
  const MTmTetra* t = face->owner;
  if (!t) return nullptr;
  for (int j = 0; j < 4; ++j) {
    const MTmNode* n = t->nodes[j];
    if (n != face->nodes[0] && n != face->nodes[1] && n != face->nodes[2]) return t->neighbours[j];
  }
  return nullptr;
}

double MeanEdgeLength(const MTmSurfaceTriangle* f) {
  return (Dist(f->nodes[1]->position, f->nodes[2]->position) + Dist(f->nodes[0]->position, f->nodes[1]->position) +
          Dist(f->nodes[2]->position, f->nodes[0]->position)) /
         3.0;
}

// Drops from the set the nodes that no longer share a tetra with p.
void KeepTetraNeighbours(const MTmNode* p, MTmNodeSet& set) {
  for (auto it = set.begin(); it != set.end();) {
    if (!p->SharesTetra(*it)) {
      it = set.erase(it);
    } else {
      ++it;
    }
  }
}

bool Unsettled(const MTmNode* n) { return n->kind == 2 || n->settled == 0; }

// The layer sweeps walk every ray and read, per ray, its node list and one
// node of the list (its ball, or its flags): a chain of loads, each
// somewhere else in memory. Some rays ahead of the walk these loads are
// started, a step of the chain at a time (hints only: nothing is read that
// the walk would not read, and nothing is written).
class RayLookahead {
 public:
  // slot: the entry of each ray's node list the walk reads (below 1: the
  // last one); flags: whether the walk reads that node's flags rather than
  // its ball.
  RayLookahead(const std::vector<MTmRay*>& rays, int slot, bool flags) : rays_(rays), slot_(slot), flags_(flags) {}

  // Called as the walk reaches ray i.
  void Ahead(std::size_t i) const {
    const std::size_t n = rays_.size();
    if (i + kRay < n) __builtin_prefetch(rays_[i + kRay]);
    if (i + kList < n) {
      const MTmRay* r = rays_[i + kList];
      if (!r->nodes.empty()) __builtin_prefetch(r->nodes.data() + Slot(r));
    }
    if (i + kNode < n) {
      const MTmRay* r = rays_[i + kNode];
      if (!r->nodes.empty()) {
        if (const MTmNode* x = r->nodes[Slot(r)]) {
          if (flags_) {
            __builtin_prefetch(&x->kind);
            __builtin_prefetch(&x->settled);
          } else {
            __builtin_prefetch(&x->tetras);
          }
        }
      }
    }
  }

 private:
  static constexpr std::size_t kRay = 16, kList = 10, kNode = 5;
  std::size_t Slot(const MTmRay* r) const {
    const std::size_t last = r->nodes.size() - 1;
    return slot_ < 1 ? last : std::min(static_cast<std::size_t>(slot_), last);
  }
  const std::vector<MTmRay*>& rays_;
  int slot_;
  bool flags_;
};

// The node of the layer a sweep reads of a ray: the layer's entry, or the
// last entry for a layer below 1; null when there is none.
MTmNode* LayerEntry(const MTmRay* ray, int layer) {
  return layer < 1 ? (ray->nodes.empty() ? nullptr : ray->nodes.back()) : ray->GetNode(layer);
}

// Per ray (in the given order), its node of the layer, in the mesh or not.
void ReadLayerEntries(const std::vector<MTmRay*>& rays, int layer, std::vector<MTmNode*>& entries) {
  entries.clear();
  entries.reserve(rays.size());
  const RayLookahead lookahead(rays, layer, false);
  for (std::size_t i = 0; i < rays.size(); ++i) {
    lookahead.Ahead(i);
    entries.push_back(LayerEntry(rays[i], layer));
  }
}

// Starts the loads of a node's ball some entries ahead of a walk over the
// entries (hints only).
void PrefetchEntryAhead(const std::vector<MTmNode*>& entries, std::size_t i) {
  constexpr std::size_t kAhead = 8;
  if (i + kAhead < entries.size()) {
    if (const MTmNode* x = entries[i + kAhead]) __builtin_prefetch(&x->tetras);
  }
}

// The entries that are in the mesh, the others null.
std::vector<const MTmNode*> InsertedEntries(const std::vector<MTmNode*>& entries) {
  std::vector<const MTmNode*> in;
  in.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    PrefetchEntryAhead(entries, i);
    const MTmNode* n = entries[i];
    in.push_back(Inserted(n) ? n : nullptr);
  }
  return in;
}

// Whether a ray has a node of the layer in the mesh after a sweep that it
// did not have before. A node going in takes out every node strictly inside
// its cavity, so two nodes of neighbouring rays that lie in each other's
// cavities take each other out in every sweep: such a sweep counts
// insertions but ends with the layer as it began, and so would every sweep
// after it.
bool GainedLayerNode(const std::vector<const MTmNode*>& before, const std::vector<const MTmNode*>& after) {
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (after[i] && after[i] != before[i]) return true;
  }
  return false;
}

// Appends the node's id and its ball as it stands: per tetra the sorted
// node ids and the lock state, tetras in that order. Two edge removals can
// undo each other (each re-meshes its shell from a node that brings back the
// edge the other removed); a connection sweep after which every node it
// connected has the ball it had after the sweep before did nothing the
// sweep before had not, and neither would the sweeps after it.
void AppendBallShape(const MTmNode* q, std::vector<int>& out) {
  static thread_local std::vector<std::array<int, 5>> ball;
  ball.clear();
  for (const MTmTetra* t : q->tetras) {
    std::array<int, 5> entry{t->nodes[0]->id, t->nodes[1]->id, t->nodes[2]->id, t->nodes[3]->id, t->lockState};
    std::sort(entry.begin(), entry.begin() + 4);
    ball.push_back(entry);
  }
  std::sort(ball.begin(), ball.end());
  out.push_back(q->id);
  out.push_back(static_cast<int>(ball.size()));
  for (const auto& entry : ball) out.insert(out.end(), entry.begin(), entry.end());
}

// Starts the loads of the tetra's first fields (id to neighbours), which
// may straddle two cache lines.
void PrefetchTetra(const MTmTetra* t) {
  __builtin_prefetch(t);
  __builtin_prefetch(reinterpret_cast<const char*>(t) + 64);
}

// Starts the loads of the tetra's neighbours and nodes.
void PrefetchTetraLinks(const MTmTetra* t) {
  for (const MTmTetra* u : t->neighbours) __builtin_prefetch(u);
  for (const MTmNode* x : t->nodes) __builtin_prefetch(x);
}

// A 64-bit hash fed word by word into four running values in turn, each
// step a bijection of its running value, and the four folded the same way at
// the end: states that differ in one word always hash apart. Four values, so
// that a step does not wait for the multiplication of the step before.
class StateHash {
 public:
  void Mix(std::uint64_t v) {
    std::uint64_t& h = lanes_[turn_ & 3u];
    h = (h ^ v) * kPrime;
    ++turn_;
  }
  void MixDouble(double x) {
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    Mix(b);
  }
  void MixPointer(const void* x) { Mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(x))); }
  void MixPosition(const MTmNode* x) {
    for (int k = 0; k < 3; ++k) MixDouble(x->position[k]);
  }
  // What the layer steps read of a node: its place, course and step, its
  // next node and its rays with their flags and bases. The states hashed are
  // compared only while one layer goes in, and a ray's kind, base and first
  // entry do not change then: the ray's address stands for them.
  void MixNode(const MTmNode* x) {
    Mix(static_cast<std::uint64_t>(x->id));
    MixPosition(x);
    for (int k = 0; k < 3; ++k) MixDouble(x->direction[k]);
    MixDouble(x->spacing);
    Mix(static_cast<std::uint64_t>(x->layerIndex));
    MixPointer(x->nextNode);
    Mix(Inserted(x->nextNode) ? 1 : 0);
    Mix(x->rays.size());
    for (const MTmRay* r : x->rays) {
      MixPointer(r);
      Mix(r->active ? 1 : 0);
    }
  }
  // What a connection reads of a node in the ball it works in: its place,
  // course and layer, and its rays with their bases (the adjacency tests go
  // by them; as in MixNode, the ray's address stands for its bases).
  void MixBallNode(const MTmNode* x) {
    Mix(static_cast<std::uint64_t>(x->id));
    MixPosition(x);
    for (int k = 0; k < 3; ++k) MixDouble(x->direction[k]);
    Mix(static_cast<std::uint64_t>(x->layerIndex));
    Mix(x->rays.size());
    for (const MTmRay* r : x->rays) MixPointer(r);
  }
  // What the layer steps read of a tetra: its id, kind, lock and layer
  // stamp, its nodes' ids and its neighbours' ids, with the neighbours' kinds
  // when asked. Nodes met here for the first time (visit mark 0) get the
  // mark and join the list; the caller clears the marks.
  void MixTetra(const MTmTetra* t, bool neighbourKinds, std::vector<MTmNode*>& nodes) {
    Mix(static_cast<std::uint64_t>(t->id));
    Mix(static_cast<std::uint64_t>(static_cast<int>(t->kind)));
    Mix(static_cast<std::uint64_t>(t->lockState));
    Mix(static_cast<std::uint64_t>(t->layerStamp));
    for (MTmNode* x : t->nodes) {
      Mix(static_cast<std::uint64_t>(x->id));
      if (x->visitMark == 0) {
        x->visitMark = 1;
        nodes.push_back(x);
      }
    }
    for (const MTmTetra* u : t->neighbours) {
      Mix(u ? static_cast<std::uint64_t>(u->id) : ~0ull);
      if (neighbourKinds) Mix(u ? static_cast<std::uint64_t>(static_cast<int>(u->kind)) : ~0ull);
    }
  }
  // MixTetra over the listed tetras in order, the loads of the entries some
  // steps ahead started first (hints only); the marks of the nodes met are
  // cleared at the end.
  void MixTetraList(const std::vector<const MTmTetra*>& list, std::size_t ahead, bool neighbourKinds,
                    std::vector<MTmNode*>& nodes) {
    for (std::size_t i = 0; i < list.size() && i < 2 * ahead; ++i) PrefetchTetra(list[i]);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i + 2 * ahead < list.size()) PrefetchTetra(list[i + 2 * ahead]);
      if (i + ahead < list.size()) PrefetchTetraLinks(list[i + ahead]);
      MixTetra(list[i], neighbourKinds, nodes);
    }
    for (MTmNode* x : nodes) x->visitMark = 0;
  }
  // A node of a ray's list or none: its id and place.
  void MixListed(const MTmNode* x) {
    if (!x) {
      Mix(~0ull);
      return;
    }
    Mix(static_cast<std::uint64_t>(x->id));
    MixPosition(x);
  }
  // The running values, to go on from later with Resume.
  void Save(std::uint64_t lanes[4], unsigned& turn) const {
    for (int k = 0; k < 4; ++k) lanes[k] = lanes_[k];
    turn = turn_;
  }
  void Resume(const std::uint64_t lanes[4], unsigned turn) {
    for (int k = 0; k < 4; ++k) lanes_[k] = lanes[k];
    turn_ = turn;
  }
  std::uint64_t Value() const {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const std::uint64_t lane : lanes_) h = (h ^ lane) * kPrime;
    return h;
  }

 private:
  static constexpr std::uint64_t kPrime = 0x100000001B3ull;
  std::uint64_t lanes_[4] = {0xCBF29CE484222325ull, 0x84222325CBF29CE4ull, 0x9CE484222325CBF2ull,
                             0x2325CBF29CE48422ull};
  unsigned turn_ = 0;
};

}  // namespace

MTmNode* MTmInteriorNodePass::PreviousInsertedNode(const MTmRay* ray, const MTmNode* node) {
  MTmNode* base = BaseOf(ray);
  if (node->layerIndex < 2) return base;
  for (int k = ray->layersBuilt - 1; k >= 1; --k) {
    if (k >= node->layerIndex) continue;
    MTmNode* n = ray->GetNode(k);
    if (Inserted(n)) return n;
  }
  return base;
}

MTmNode* MTmCavity::FindBlockingNode(const MTmNode* n) const {
  const double r = n->spacing;
  const double* u = n->direction;
  for (MTmNode* w : nodes) {
    if (w == n || w->mark == kInteriorMark) continue;
    double d[3] = {w->position[0] - n->position[0], w->position[1] - n->position[1], w->position[2] - n->position[2]};
    const double along = Dot(d, u);
    const double length = std::sqrt(Dot(d, d));
    if (length > 2.0 * r || length == 0.0 || along / length < 0.866) continue;
    double f[3];
    for (int k = 0; k < 3; ++k) f[k] = n->position[k] + along * u[k];
    if (Dist(f, n->position) < r && Dist(w->position, f) < 0.4 * r) return w;
  }
  return nullptr;
}

bool MTmNode::HasNeighbourAhead(const MTmNode* m) const {
  const double r = spacing;
  double d[3] = {m->position[0] - position[0], m->position[1] - position[1], m->position[2] - position[2]};
  Normalize(d);
  // Whether any node of the ball's unstamped tetras stands ahead: the
  // answer does not depend on the order the nodes are tried in, and a node
  // met in several tetras is tried again at no harm.
  for (const MTmTetra* t : tetras) {
    if (t->layerStamp > 0) continue;
    for (const MTmNode* w : t->nodes) {
      if (w == this) continue;
      double wn[3] = {w->position[0] - position[0], w->position[1] - position[1], w->position[2] - position[2]};
      const double length = std::sqrt(Dot(wn, wn));
      if (length > 2.0 * r || length == 0.0 || Dot(wn, direction) / length < 0.866) continue;
      const double along = Dot(wn, d);
      double f[3];
      for (int k = 0; k < 3; ++k) f[k] = position[k] + along * d[k];
      if (Dist(f, position) < r && Dist(f, w->position) < 0.5 * r) return true;
    }
  }
  return false;
}

MTmInteriorNodePass::LayerRays& MTmInteriorNodePass::RaysOfLayer(int layer, bool reversed) {
  LayerRays& rays = layerRays_;
  if (keepLayerRays_ && rays.valid && rays.layer == layer && rays.reversed == reversed) {
#if TOVRANE_DEBUG_CHECKS
    // The kept entries must be the rays' own, and so must the kept
    // previous nodes.
    TOVRANE_DEBUG_CHECK(rays.order == RayOrder(model, reversed), "kept layer rays");
    for (std::size_t i = 0; i < rays.order.size(); ++i) {
      TOVRANE_DEBUG_CHECK(rays.entries[i] == LayerEntry(rays.order[i], layer), "kept layer entries");
    }
    for (const auto& [ray, q] : rays.pending) {
      TOVRANE_DEBUG_CHECK(q == ray->GetNode(layer - 1), "kept previous layer nodes");
    }
#endif
    return rays;
  }
  rays.order = RayOrder(model, reversed);
  ReadLayerEntries(rays.order, layer, rays.entries);
  rays.pending.clear();
  rays.pendingRead = false;
  rays.layer = layer;
  rays.reversed = reversed;
  rays.valid = true;
  return rays;
}

bool MTmInteriorNodePass::InsertLayer(int layer) {
  failedAttempts_.clear();
  failedConnections_.clear();
  memoActive_ = skipRepeatedFailures;
  // Over the insertion rounds, a ray's node of the layer changes only when
  // a sweep tries it (the sweep reads it again then), and its previous node
  // not at all (a merge replaces the node tried, and a ray never holds a
  // node twice): the rays' entries are read once for all the rounds.
  layerRays_.valid = false;
  keepLayerRays_ = true;
  int sum = 0;
  for (int sweep = 0; sweep < 2; ++sweep) {
    int b = InsertLayerNodesOfKind(1, layer);
    if (layer > 1 && b > 0) LockPartnerTetras(layer);
    b += InsertLayerNodesOfKind(3, layer);
    if (b > 0) LockBisectorTetras(layer);
    sum += b;
    if (b == 0) break;
  }
  for (int type = 0; type <= 5; ++type) sum += InsertLayerRounds(layer, type);
  keepLayerRays_ = false;
  layerRays_.valid = false;
  memoActive_ = false;
  failedAttempts_.clear();
  failedConnections_.clear();
  const int moved = model->InsertLayerByShift(layer);

  // Rays whose next nodes went in beside a neighbour not yet connected: the
  // tetras between them are opened again for the connection.
  for (MTmNode* p : std::vector<MTmNode*>(BoundaryNodes().begin(), BoundaryNodes().end())) {
    MTmNode* s = p->nextNode;
    if (!Inserted(s) || !Unsettled(p)) continue;
    for (MTmNode* q : std::vector<MTmNode*>(p->neighbours.begin(), p->neighbours.end())) {
      MTmNode* r = q->nextNode;
      if (q->settled != 0 || !Inserted(r)) continue;
      p->UnlockTetras(r);
      q->UnlockTetras(s);
      s->UnlockTetras(r);
    }
  }

  const bool reversed = layer % 2 == 1;
  for (MTmRay* ray : RayOrder(model, reversed)) {
    if (!ray->active || ray->layersBuilt < layer) continue;
    MTmNode* p = ray->GetNode(layer - 1);
    MTmNode* o = ray->GetNode(layer);
    if (!p || !Unsettled(p) || !Inserted(o)) continue;
    MTmNodeSet set;
    const MTmNode* base = BaseOf(ray);
    if (p->CollectLayerNeighbours(ray, set) > 0) {
      for (int attempt = 0; attempt < 5 && !set.empty(); ++attempt) {
        if (RemoveLayerEdges(p, set)) KeepTetraNeighbours(p, set);
        if (!set.empty() && model->InsertLayerNodes(p, ray, set)) KeepTetraNeighbours(p, set);
        if (set.size() != 1) continue;
        MTmNode* t = *set.begin();
        if (!(Dist(t->position, p->position) > 1.2 * p->spacing)) continue;
        MTmCavity shell;
        double x[3];
        if (shell.CollectEdgeShell(p, t, true)) {
          if (MTmModel::ComputeLayerNodePosition(p, ray, t, p->spacing, x, true)) {
            MTmNode* d = model->AddNode(x);
            d->layerIndex = p->layerIndex + 1;
            d->localSize = 0.5 * (p->localSize + t->localSize);
            d->spacing = p->spacing;
            for (int k = 0; k < 3; ++k) d->direction[k] = p->direction[k];
            double worst = 0.0;
            if (shell.EvaluateStarAt(d, std::max(2.0 * shell.worstQuality, 30.0), kLayerFlatness, true, worst)) {
              model->RemoveCavityTetras(shell);
              model->RetetrahedralizeCavity(shell, d, true);
              d->FreeTetras();
              set.clear();
            } else {
              model->EraseNode(d);
              delete d;
              shell.Unmark();
            }
          } else {
            shell.Unmark();
          }
        }
        shell.Clear();
      }
      if (!set.empty()) continue;
      p->LockBallTetras(layer == 1);
      p->settled = kSettled;
    } else if (base && base->nodeClass != 3 && p->TouchesSeveralPatches(ray)) {
      p->LockLayerTetras(p->nextNode, ray, true);
    } else {
      p->LockBallTetras(layer == 1);
      p->settled = kSettled;
    }
  }

  for (MTmRay* ray : RayOrder(model, false)) {
    if (!ray->active || ray->layersBuilt < layer) continue;
    MTmNode* p = ray->GetNode(layer - 1);
    if (Inserted(p)) p->LockLayerTetras(p->nextNode, ray, true);
  }
  return sum + moved > 0;
}

int MTmInteriorNodePass::InsertLayerNodesOfKind(int kind, int layer) {
  model->ResetTetraKinds();
  int total = 0;
  // The ray order and the layer's nodes after a sweep are those the next
  // sweep begins with: nothing runs between two sweeps. A sweep changes the
  // entries of a ray only when it tries that ray's node (a merge into a node
  // already there), so the entries, read again after each try, stay the
  // rays' own: a ray whose node is in the mesh or that has none is passed
  // over without reading the ray. A ray stays inactive once made so, and its
  // kind and layers do not change here: a ray passed over for those is
  // passed over in every later sweep (passed).
  LayerRays& rays = RaysOfLayer(layer, layer % 2 == 1);
  const std::vector<MTmRay*>& order = rays.order;
  std::vector<MTmNode*>& entries = rays.entries;
  std::vector<const MTmNode*> before = InsertedEntries(entries);
  std::vector<char> passed(order.size(), 0);
  for (int sweep = 0; sweep < 10; ++sweep) {
    int count = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      PrefetchEntryAhead(entries, i);
      if (passed[i] || !entries[i] || Inserted(entries[i])) continue;
      MTmRay* ray = order[i];
      if (!ray->active || ray->layersBuilt < layer || ray->kind != kind) {
        passed[i] = 1;
        continue;
      }
      MTmNode* n = ray->GetNode(layer);
      if (!n || Inserted(n)) continue;
      MTmNode* p = PreviousInsertedNode(ray, n);
      if (!Inserted(p)) continue;
      if (p->layerIndex > 0 && p->HasNeighbourAhead(n)) {
        ray->active = false;
      } else if (layer != 1 && kind != 1) {
        if (TryInsertLayerNode(n, p, ray, 0.4 * n->spacing, true)) ++count;
        entries[i] = LayerEntry(ray, layer);
      } else if (model->InsertNode(2, n, p, n->direction, n->spacing, -1.0, kind == 1)) {
        ++count;
      }
    }
    total += count;
    if (count == 0) break;
    std::vector<const MTmNode*> after = InsertedEntries(entries);
    if (!GainedLayerNode(before, after)) break;
    before.swap(after);
  }
  return total;
}

int MTmInteriorNodePass::InsertLayerRounds(int layer, int type) {
  const bool reversed = layer % 2 == 1;
  int sum = 0;
  for (int sweep = 0; sweep < 5; ++sweep) {
    const int c = InsertLayerNodes(layer, type, reversed);
    if (c == 0) break;
    ConnectLayer(layer, reversed);
    sum += c;
  }
  return sum;
}

int MTmInteriorNodePass::InsertLayerNodes(int layer, int type, bool reversed) {
  model->ResetTetraKinds();
  int total = 0;
  // As in InsertLayerNodesOfKind: the rays' entries are kept over the sweeps
  // and read again after each try, and a ray passed over for its flags, its
  // layers or its base's class stays passed over.
  LayerRays& rays = RaysOfLayer(layer, reversed);
  const std::vector<MTmRay*>& order = rays.order;
  std::vector<MTmNode*>& entries = rays.entries;
  std::vector<const MTmNode*> before = InsertedEntries(entries);
  std::vector<char> passed(order.size(), 0);
  for (int sweep = 0; sweep < 10; ++sweep) {
    int count = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      PrefetchEntryAhead(entries, i);
      if (passed[i] || !entries[i] || Inserted(entries[i])) continue;
      MTmRay* ray = order[i];
      MTmNode* base = BaseOf(ray);
      if (!ray->active || (layer >= 1 && ray->layersBuilt < layer) || (type == 1 && ray->lateInsertion) ||
          (type == 0 && base && base->nodeClass != 4) || (type == 2 && base && base->nodeClass == 4)) {
        passed[i] = 1;
        continue;
      }
      MTmNode* n = LayerEntry(ray, layer);
      if (!n || Inserted(n)) continue;
      MTmNode* p = PreviousInsertedNode(ray, n);
      if (!p) continue;
      const double tolerance = (layer <= 10 ? 0.1 : 0.5) * n->spacing;
      const bool inserted = TryInsertLayerNode(n, p, ray, tolerance, type != 4);
      entries[i] = LayerEntry(ray, layer);
      if (inserted) {
        p->LockLayerTetras(n, ray, false);
        ++count;
        continue;
      }
      if (!base || base->nodeClass != 3) continue;
      const double g = base->depth;
      const double h = base->localSize;
      if (!(g > 0.0 && h > 0.0 && g > 2.0 * h && layer < halfLayerCount)) continue;
      // A node deep in the wall ahead of the stuck ray.
      double x[3];
      for (int k = 0; k < 3; ++k) x[k] = p->position[k] + g * p->direction[k];
      MTmNode* extra = model->AddNode(x);
      if (model->InsertNode(1, extra, p, p->direction, 2.0 * n->spacing, std::min(g / 2.0, 2.0 * h), true))
        extra->nodeClass = 7;
    }
    total += count;
    if (count == 0) break;
    std::vector<const MTmNode*> after = InsertedEntries(entries);
    if (!GainedLayerNode(before, after)) break;
    before.swap(after);
  }
  return total;
}

int MTmInteriorNodePass::ConnectLayer(int layer, bool reversed) {
  int total = 0;
  std::vector<int> previous;
  // The rays that may connect, with their previous nodes. The sweeps change
  // no ray's flags, layers or entries, and a node once settled stays so
  // while they run: a ray whose node settled is dropped after the sweep.
  // Over a layer's insertion rounds a ray's flags and the node's settling
  // change only one way too, and its layers and previous node not at all:
  // the rays a connection before dropped stay dropped.
  LayerRays& rays = RaysOfLayer(layer, reversed);
  std::vector<std::pair<MTmRay*, MTmNode*>>& pending = rays.pending;
  if (!rays.pendingRead) {
    const std::vector<MTmRay*>& order = rays.order;
    const RayLookahead lookahead(order, layer - 1, true);
    pending.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
      lookahead.Ahead(i);
      MTmRay* ray = order[i];
      if (!ray->active || (layer >= 1 && ray->layersBuilt < layer)) continue;
      MTmNode* q = ray->GetNode(layer >= 1 ? layer - 1 : ray->layersBuilt - 1);
      if (q && Unsettled(q)) pending.emplace_back(ray, q);
    }
    rays.pendingRead = true;
  } else {
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [](const std::pair<MTmRay*, MTmNode*>& entry) {
                                   return !entry.first->active || !Unsettled(entry.second);
                                 }),
                  pending.end());
  }
  for (int sweep = 0; sweep < 10; ++sweep) {
    int count = 0;
    std::vector<int> connected;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // The nodes lie anywhere in memory: the loads of their flags and next
      // nodes are started some entries ahead (hints only).
      if (i + 8 < pending.size()) {
        const MTmNode* ahead = pending[i + 8].second;
        __builtin_prefetch(&ahead->tetras);
        __builtin_prefetch(&ahead->nextNode);
        __builtin_prefetch(&ahead->settled);
      }
      if (i + 4 < pending.size()) {
        const MTmNode* ahead = pending[i + 4].second;
        if (ahead->nextNode) __builtin_prefetch(&ahead->nextNode->tetras);
        ahead->tetras.Prefetch();
      }
      MTmRay* ray = pending[i].first;
      MTmNode* q = pending[i].second;
      if (!Unsettled(q) || !Inserted(q->nextNode)) continue;
      // The ball's part of the state as the check below found it.
      BallPart checkedBall;
      if (memoActive_) {
        // A try that failed before on the state the mesh still has fails
        // again: only its marks on the neighbours are made again.
        const auto known = failedConnections_.find(q->id);
        if (known != failedConnections_.end()) {
          const FailedConnection& failed = known->second;
          // The neighbours are marked again when the check below holds:
          // their loads overlap with it.
          for (const MTmNode* b : failed.neighbours) __builtin_prefetch(&b->state, 1);
          if (failed.ray == ray && failed.state == RehashConnectionState(failed.ball, q, ray, checkedBall)) {
            for (MTmNode* b : failed.neighbours) b->state = 1;
            if (inLayerLoop_) markedNodes_.insert(markedNodes_.end(), failed.neighbours.begin(), failed.neighbours.end());
            ++connectionRepeatsSkipped;
            continue;
          }
          failedConnections_.erase(known);
        }
      }
      MTmNodeSet set;
      const bool first = layer == 1;
      const MTmNode* base = BaseOf(ray);
      // The collection walks the ball's tetras one by one, each somewhere
      // else in memory: their loads are started together first (hints only).
      for (const MTmTetra* t : q->tetras) __builtin_prefetch(t);
      if (q->CollectLayerNeighbours(ray, set) == 0) {
        if (!base || base->nodeClass == 3) {
          q->LockBallTetras(first);
          q->settled = kSettled;
        } else if (q->TouchesSeveralPatches(ray)) {
          q->LockLayerTetras(q->nextNode, ray, false);
        } else {
          q->LockBallTetras(first);
          q->settled = kSettled;
        }
      } else if (RemoveLayerEdges(q, set)) {
        q->LockLayerTetras(q->nextNode, ray, false);
        AppendBallShape(q, connected);
        ++connectionEdgeRemovals;
        ++count;
      } else if (memoActive_) {
        // Nothing changed but the neighbours' marks.
        FailedConnection& failed = failedConnections_[q->id];
        failed.ray = ray;
        failed.neighbours.assign(set.begin(), set.end());
        // A check just before hashed the ball, and the failed try changed
        // nothing: its ball's part is taken when it still stands.
        failed.state = checkedBall.known ? RehashConnectionState(checkedBall, q, ray, failed.ball)
                                         : HashConnectionState(q, ray, &failed.ball);
      }
    }
    total += count;
    if (count == 0 || connected == previous) break;
    previous.swap(connected);
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [](const std::pair<MTmRay*, MTmNode*>& entry) { return !Unsettled(entry.second); }),
                  pending.end());
  }
  return total;
}

bool MTmInteriorNodePass::TryInsertLayerNode(MTmNode* n, MTmNode* p, MTmRay* ray, double tolerance, bool grow) {
  if (tolerance < 0.0) return false;
  const MTmNode* base = BaseOf(ray);
  const double limit = base && base->nodeClass == 4 ? 200.0 : 30.0;
  if (memoActive_ && RepeatsFailedAttempt(n, p, tolerance, limit, grow)) {
    ++layerCavityRepeatsSkipped;
    return false;
  }
  // The previous node's ball and its locks before the attempt: the cavity
  // unlocks the tetras of that ball its node's segment crosses.
  std::vector<std::pair<const MTmTetra*, int>>& ballBefore = attemptBall_;
  std::vector<MTmTetra*>& seen = attemptSeen_;
  ballBefore.clear();
  seen.clear();
  if (memoActive_) {
    // The node's record goes; its lists are kept for the next record.
    const auto old = failedAttempts_.find(n->id);
    if (old != failedAttempts_.end()) {
      spareAttempt_ = std::move(old->second);
      failedAttempts_.erase(old);
    }
    for (const MTmTetra* t : p->tetras) ballBefore.emplace_back(t, t->lockState);
    cavityTetrasSeen_ = &seen;
    attemptUnlocked_ = false;
  }
  std::unique_ptr<MTmCavity> cavity = PrepareLayerNodeCavity(n, p, ray, limit, tolerance, grow);
  cavityTetrasSeen_ = nullptr;
  if (!cavity) return false;
  // However the attempt ends, the cavity is emptied then, and kept for the
  // next attempt with the room its lists have grown.
  struct KeepForNext {
    std::unique_ptr<MTmCavity>& cavity;
    std::unique_ptr<MTmCavity>& spare;
    ~KeepForNext() {
      cavity->Clear();
      spare = std::move(cavity);
    }
  } keep{cavity, spareCavity_};
  cavity->takenLog = nullptr;
  // The node blocking the previous node, looked for once: nothing below
  // changes the cavity or the marks it reads before the answer is used.
  bool blockingKnown = false;
  MTmNode* blockingP = nullptr;
  auto blocksP = [&]() {
    if (!blockingKnown) {
      blockingP = cavity->FindBlockingNode(p);
      blockingKnown = true;
    }
    return blockingP != nullptr;
  };
  if (memoActive_ && !cavity->accepted && !cavity->chosenNode && ray->active && !attemptUnlocked_ && !blocksP()) {
    // A failure that left the mesh as it found it: recorded with what it
    // read, unless the previous node's ball lost a lock.
    bool unchanged = p->tetras.size() == ballBefore.size();
    std::size_t i = 0;
    for (const MTmTetra* t : p->tetras) {
      if (!unchanged) break;
      unchanged = ballBefore[i].first == t && ballBefore[i].second == t->lockState;
      ++i;
    }
    MTmTetra* seed = unchanged ? model->FindTetraForPoint(n->position, p) : nullptr;
    if (seed) {
      for (MTmTetra* t : p->tetras) seen.push_back(t);
      std::sort(seen.begin(), seen.end());
      seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
      // Made in the lists of a record dropped before, whose room suffices
      // most of the time; every field is set anew.
      FailedAttempt attempt = std::move(spareAttempt_);
      attempt.read.clear();
      attempt.nodes.clear();
      attempt.tetraNodes.clear();
      attempt.state = 0;
      attempt.tetrasKnown = false;
      attempt.previous = p;
      attempt.tolerance = tolerance;
      attempt.limit = limit;
      attempt.grow = grow;
      attempt.seed = seed;
      attempt.seedId = seed->id;
      attempt.read.reserve(seen.size());
      for (MTmTetra* t : seen) attempt.read.push_back({t, t->id, t->nodes[0]});
      cavity->Unmark();
      if (checkBallProofs) {
        for (const TetraRef& ref : attempt.read) layerAttemptProofFailures += StillHeld(ref) ? 0 : 1;
      }
      if (HashAttemptState(attempt.read, n, p, attempt.state, &attempt)) failedAttempts_[n->id] = std::move(attempt);
      return false;
    }
  }
  bool result = false;
  if (blocksP()) {
    ray->active = false;
  } else if (MTmNode* m = cavity->chosenNode) {
    if (!ray->Contains(m)) {
      ray->ReplaceNode(n, m);
      result = true;
    }
  } else if (cavity->accepted) {
    if (cavity->FindBlockingNode(n)) {
      // Something stands right ahead: the node goes in as the ray's tip.
      ray->active = false;
      n->nodeClass = 1;
    }
    model->RemoveCavityTetras(*cavity);
    model->RetetrahedralizeCavity(*cavity, n, false);
    n->FreeTetras();
    return true;
  }
  cavity->Unmark();
  return result;
}

namespace {

// The most nodes an attempt's record lists per tetra by their places.
constexpr std::size_t kMaxTetraNodeIndex = 0xFFFF;

// The end of an attempt's state: the node itself and the ids of the
// previous node's ball.
void MixAttemptEnd(const MTmNode* n, const MTmNode* p, StateHash& state) {
  state.MixNode(n);
  state.Mix(p->tetras.size());
  for (const MTmTetra* t : p->tetras) state.Mix(static_cast<std::uint64_t>(t->id));
}

}  // namespace

bool MTmInteriorNodePass::StillHeld(const TetraRef& ref) {
  // Alive: still in the ball of the node it held when recorded, with its
  // id. The ball's entries are compared by address, so that no other tetra
  // of the ball is visited; the id is read once the entry is found.
  const auto at = std::find(ref.holder->tetras.begin(), ref.holder->tetras.end(), ref.tetra);
  return at != ref.holder->tetras.end() && ref.tetra->id == ref.id;
}

bool MTmInteriorNodePass::HashAttemptState(const std::vector<TetraRef>& read, const MTmNode* n, const MTmNode* p,
                                           std::uint64_t& hash, FailedAttempt* record) const {
  StateHash state;
  // The tetras are mixed once each, at their first meeting: most neighbours
  // of a read tetra are read tetras themselves or neighbours of another one.
  // What is skipped was mixed before in full, so the sequence still tells
  // the state apart. The tetras met sit in an address set, at most five per
  // read tetra, in a table of eight slots per read tetra or more.
  static thread_local MTmAddressSet<MTmTetra> met;
  // The tetras in the order first met, then the nodes of those tetras, each
  // once, in the order first met.
  static thread_local std::vector<const MTmTetra*> order;
  static thread_local std::vector<MTmNode*> nodes;
  met.Reset(8 * read.size());
  order.clear();
  nodes.clear();
  auto meet = [&](const MTmTetra* t) {
    if (met.Insert(t)) order.push_back(t);
  };
  // The read tetras lie anywhere in memory, and so do their neighbours and
  // the neighbours' neighbours whose ids are mixed: each walk below starts
  // the loads of the entries some steps ahead (hints only). A read tetra is
  // not read through before its ball shows it alive: it may have been
  // deleted since the attempt was recorded. When the attempt is being
  // recorded, its read tetras are those its failure has just left in place.
  constexpr std::size_t kAhead = 6;
  const bool checkAlive = record == nullptr;
  bool alive = true;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (i + 2 * kAhead < read.size()) {
      PrefetchTetra(read[i + 2 * kAhead].tetra);
      if (checkAlive) __builtin_prefetch(read[i + 2 * kAhead].holder);
    }
    if (checkAlive && i + kAhead < read.size()) read[i + kAhead].holder->tetras.Prefetch();
    const TetraRef& ref = read[i];
    if (checkAlive && !StillHeld(ref)) {
      alive = false;
      break;
    }
    // The neighbours of a tetra in the mesh are in the mesh.
    meet(ref.tetra);
    for (const MTmTetra* u : ref.tetra->neighbours) {
      if (u) meet(u);
    }
  }
  if (!alive) return false;
  state.MixTetraList(order, kAhead, false, nodes);
  if (record) {
    // The tetras' part stands as long as no kind reads other than 1 and no
    // node of the tetras met has a new version: every tetra met holds one
    // of them, and a change of its ball, lock, links or nodes, or of a
    // tetra beside it, raises their versions.
    record->tetrasKnown = model->tetraKindClock.marked == 0;
    record->nodes.clear();
    if (record->tetrasKnown) {
      state.Save(record->tetraLanes, record->tetraTurn);
      record->nodes.reserve(nodes.size());
      for (MTmNode* x : nodes) record->nodes.emplace_back(x, x->Version());
      // Per read tetra, then per tetra met, the places of its nodes in that
      // list: a change of a tetra raises the versions of all its nodes, so
      // one node of it whose version stands shows it unchanged.
      record->tetraNodes.clear();
      if (nodes.size() <= kMaxTetraNodeIndex) {
        for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i]->visitMark = static_cast<int>(i) + 1;
        record->tetraNodes.reserve(4 * (read.size() + order.size()));
        auto place = [&](const MTmTetra* t) {
          for (const MTmNode* x : t->nodes) record->tetraNodes.push_back(static_cast<std::uint16_t>(x->visitMark - 1));
        };
        for (const TetraRef& ref : read) place(ref.tetra);
        for (const MTmTetra* t : order) place(t);
        for (MTmNode* x : nodes) x->visitMark = 0;
      }
    }
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i + kAhead < nodes.size()) {
      const MTmNode* ahead = nodes[i + kAhead];
      if (!ahead->rays.empty()) __builtin_prefetch(ahead->rays.front());
      if (ahead->nextNode) __builtin_prefetch(ahead->nextNode);
    }
    state.MixNode(nodes[i]);
  }
  MixAttemptEnd(n, p, state);
  hash = state.Value();
  return true;
}

bool MTmInteriorNodePass::RehashAttemptState(const FailedAttempt& a, const MTmNode* n, const MTmNode* p,
                                             std::uint64_t& hash) {
  if (!a.tetrasKnown || model->tetraKindClock.marked != 0) return HashAttemptState(a.read, n, p, hash, nullptr);
  // The tetras' part stands when every tetra met has a node whose version
  // has not moved: a change of a tetra (its lock, links or nodes, or its
  // removal) raises the versions of all its nodes, while a node's version
  // also moves for changes elsewhere in its ball. The versions are read
  // first; the nodes are mixed after, from lines loaded by then.
  constexpr std::size_t kAhead = 6;
  const auto& nodes = a.nodes;
  static thread_local std::vector<std::uint8_t> moved;
  moved.resize(nodes.size());
  bool anyMoved = false;
  for (std::size_t i = 0; i < nodes.size() && i < kAhead; ++i) __builtin_prefetch(nodes[i].first);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i + kAhead < nodes.size()) __builtin_prefetch(nodes[i + kAhead].first);
    const bool m = nodes[i].first->Version() != nodes[i].second;
    moved[i] = m;
    anyMoved |= m;
  }
  if (anyMoved) {
    if (a.tetraNodes.empty()) return HashAttemptState(a.read, n, p, hash, nullptr);
    auto allMoved = [&](const std::uint16_t* at) { return moved[at[0]] & moved[at[1]] & moved[at[2]] & moved[at[3]]; };
    // A read tetra all of whose nodes moved may be gone, which ends the
    // check; the others stand.
    bool standing = true;
    const std::uint16_t* at = a.tetraNodes.data();
    for (const TetraRef& ref : a.read) {
      if (allMoved(at)) {
        if (!StillHeld(ref)) return false;
        standing = false;
      }
      at += 4;
    }
    const std::uint16_t* end = a.tetraNodes.data() + a.tetraNodes.size();
    for (; standing && at != end; at += 4) standing = !allMoved(at);
    if (!standing) return HashAttemptState(a.read, n, p, hash, nullptr);
  }
  StateHash state;
  state.Resume(a.tetraLanes, a.tetraTurn);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i + kAhead < nodes.size()) {
      const MTmNode* ahead = nodes[i + kAhead].first;
      if (!ahead->rays.empty()) __builtin_prefetch(ahead->rays.front());
      if (ahead->nextNode) __builtin_prefetch(ahead->nextNode);
    }
    state.MixNode(nodes[i].first);
  }
  MixAttemptEnd(n, p, state);
  hash = state.Value();
  ++layerAttemptsTaken;
  if (checkBallProofs) {
    std::uint64_t full = 0;
    if (!HashAttemptState(a.read, n, p, full, nullptr) || full != hash) ++layerAttemptProofFailures;
  }
  return true;
}

namespace {

// What a connection of q reads of its ball, mixed into the state: the ball's
// tetras, their nodes and the tetras beside them (a shell's boundary is read
// off the neighbours' kinds). The nodes met, q among them, are left in the
// list. These lie anywhere in memory: the walks start the loads of the
// entries some steps ahead (hints only).
void MixConnectionBall(const MTmNode* q, StateHash& state, std::vector<MTmNode*>& nodes) {
  static thread_local std::vector<const MTmTetra*> ball;
  ball.assign(q->tetras.begin(), q->tetras.end());
  nodes.clear();
  constexpr std::size_t kAhead = 4;
  state.Mix(ball.size());
  state.MixTetraList(ball, kAhead, true, nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i + kAhead < nodes.size()) __builtin_prefetch(nodes[i + kAhead]->rays.data());
    state.MixBallNode(nodes[i]);
  }
}

// The rest of what the connection reads: q itself, the ray's step, course
// and next node, and the nodes of the rays at the corners of its base's
// triangles on this layer and the next. The corners' rays and their nodes
// lie anywhere in memory, each behind the one before: they are read first,
// a step of the chain for every corner at a time, so that the loads of the
// corners overlap, and mixed afterwards in the order of the corners.
std::uint64_t MixConnectionRest(const MTmNode* q, const MTmRay* ray, StateHash& state) {
  const int layer = q->layerIndex;
  const MTmNode* base = ray && !ray->nodes.empty() ? ray->nodes[0] : nullptr;
  std::size_t sideCount = 0;
  std::vector<const MTmNode*> own;
  const MTmNode* const* sides = base ? q->StandInTriangleSides(base, sideCount, own) : nullptr;
  const std::size_t corners = 2 * sideCount;
  static thread_local std::vector<const MTmRay*> cornerRays;
  static thread_local std::vector<const MTmNode*> listed;
  cornerRays.resize(corners);
  listed.resize(2 * corners);
  for (std::size_t i = 0; i < corners; ++i) {
    const MTmNode* corner = sides[i];
    cornerRays[i] = corner->rays.empty() ? nullptr : corner->rays[0];
  }
  for (std::size_t i = 0; i < corners; ++i) {
    const MTmRay* r = cornerRays[i];
    const MTmNode* here = r ? r->GetNode(layer) : nullptr;
    const MTmNode* ahead = r ? r->GetNode(layer + 1) : nullptr;
    if (here) __builtin_prefetch(here);
    if (ahead) __builtin_prefetch(ahead);
    listed[2 * i] = here;
    listed[2 * i + 1] = ahead;
  }

  state.MixNode(q);
  state.MixDouble(q->localSize);
  state.MixPointer(ray);
  if (!ray || ray->nodes.empty()) return state.Value();
  state.MixDouble(ray->spacing);
  for (int k = 0; k < 3; ++k) state.MixDouble(ray->direction[k]);
  const MTmNode* next = ray->GetNode(layer + 1);
  state.MixListed(next);
  if (next) state.Mix(static_cast<std::uint64_t>(next->nodeClass));
  if (!base) return state.Value();
  state.Mix(sideCount);
  for (std::size_t i = 0; i < corners; ++i) {
    state.MixPointer(sides[i]);
    const MTmRay* r = cornerRays[i];
    if (!r) {
      state.Mix(~0ull);
      continue;
    }
    state.MixPointer(r);
    state.MixListed(listed[2 * i]);
    state.MixListed(listed[2 * i + 1]);
  }
  return state.Value();
}

}  // namespace

std::uint64_t MTmInteriorNodePass::HashConnectionState(const MTmNode* q, const MTmRay* ray, BallPart* ball) const {
  StateHash state;
  static thread_local std::vector<MTmNode*> nodes;
  MixConnectionBall(q, state, nodes);
  if (ball) {
    // The ball's part of the state stands as long as no kind reads other
    // than 1 and q's version does not move: what a later check can take
    // without reading the ball again.
    ball->known = model->tetraKindClock.marked == 0;
    ball->version = q->Version();
    state.Save(ball->lanes, ball->turn);
  }
  return MixConnectionRest(q, ray, state);
}

bool MTmInteriorNodePass::BallUnchanged(const BallPart& ball, const MTmNode* q) const {
  // The ball's part reads the tetras of q's ball (their kinds, locks, layer
  // stamps, nodes and links), the kinds and ids of the tetras beside them
  // and the nodes of the ball (their places and rays). A tetra entering or
  // leaving the ball, a change of a lock, a link or the node order of one of
  // its tetras, and a move or a ray list change of a node of the ball raise
  // q's version; the layer stamps do not change while a layer goes in; a
  // tetra beside the ball that is not the same tetra changed a link. Kinds
  // all read 1, now as then.
  return ball.known && model->tetraKindClock.marked == 0 && q->Version() == ball.version;
}

std::uint64_t MTmInteriorNodePass::RehashConnectionState(const BallPart& recorded, const MTmNode* q,
                                                         const MTmRay* ray, BallPart& ball) {
  if (BallUnchanged(recorded, q)) {
    ball = recorded;
    StateHash state;
    state.Resume(ball.lanes, ball.turn);
    const std::uint64_t value = MixConnectionRest(q, ray, state);
    ++connectionBallsTaken;
    if (checkBallProofs && value != HashConnectionState(q, ray, nullptr)) ++connectionBallProofFailures;
    return value;
  }
  return HashConnectionState(q, ray, &ball);
}

bool MTmInteriorNodePass::RepeatsFailedAttempt(const MTmNode* n, const MTmNode* p, double tolerance, double limit,
                                               bool grow) {
  const auto it = failedAttempts_.find(n->id);
  if (it == failedAttempts_.end()) return false;
  const FailedAttempt& a = it->second;
  if (a.previous != p || a.tolerance != tolerance || a.limit != limit || a.grow != grow) return false;
  // The walk to the node's position is taken again: it may pass tetras the
  // attempt did not record.
  const MTmTetra* seed = model->FindTetraForPoint(n->position, p);
  if (seed != a.seed || !seed || seed->id != a.seedId || seed->lockState == kLocked) return false;
  std::uint64_t now = 0;
  return RehashAttemptState(a, n, p, now) && now == a.state;
}

std::unique_ptr<MTmCavity> MTmInteriorNodePass::PrepareLayerNodeCavity(MTmNode* n, MTmNode* p, MTmRay* ray,
                                                                       double limit, double tolerance, bool grow) {
  MTmTetra* seed = model->FindTetraForPoint(n->position, p);
  if (!seed || seed->lockState == kLocked) {
    ray->active = false;
    return nullptr;
  }
  const int layer = n->layerIndex;
  const double e = n->spacing;
  if (e < 0.0) return nullptr;
  ++layerCavityRuns;
  std::unique_ptr<MTmCavity> cavity = std::move(spareCavity_);
  if (cavity) {
    // Emptied when it was put aside; the fields Clear leaves are reset here.
    cavity->accepted = false;
    cavity->scoreA = -1.0;
    cavity->scoreB = -1.0;
    cavity->takenLog = nullptr;
  } else {
    cavity = std::make_unique<MTmCavity>();
  }
  model->GrowLayerCavity(seed, n, p, nullptr, true, *cavity);
  if (cavityTetrasSeen_) {
    cavityTetrasSeen_->insert(cavityTetrasSeen_->end(), cavity->tetras.begin(), cavity->tetras.end());
    cavity->takenLog = cavityTetrasSeen_;
  }
  cavity->ComputeBoundary();
  cavity->MarkInteriorNodes();
  double s = 0.0;
  MTmNode* q = cavity->NearestInteriorNode(n, layer, s);
  if (q) {
    if ((s < tolerance && q->AreRayBasesAdjacent(n, true)) || s < 0.1 * e) {
      cavity->chosenNode = q;
      return cavity;
    }
  } else {
    MTmNode* any = cavity->NearestNode(n, s);
    if (any && any->layerIndex > 0 && s < tolerance) {
      cavity->chosenNode = any;
      return cavity;
    }
  }
  if (layer == halfLayerCount) {
    double hit = 0.0;
    const MTmSurfaceTriangle* face = cavity->RayHit(n, hit);
    if (face && hit < 0.5 * e && MeanEdgeLength(face) < 1.5 * e) {
      ray->active = false;
      cavity->accepted = false;
      return cavity;
    }
  }
  const int sweeps = grow ? 30 : 20;
  bool growing = grow;
  for (int sweep = 0; sweep < sweeps && !cavity->tetras.empty(); ++sweep) {
    double worst = 0.0;
    // A boundary face that passed an earlier sweep is still there and passes
    // again for the same point: its cached quality is taken. Faces that
    // failed or are new to the boundary are tested.
    if (cavity->EvaluateStarAt(n, limit, kLayerFlatness, false, worst)) {
      // A cavity that takes a flat tetra can pass the floating-point star
      // test and still overlap the mesh beside it.
      cavity->accepted = !(q && q->layerIndex > 0 && q->tetras.size() == cavity->tetras.size()) &&
                         JoinsWithoutOverlap(*cavity, n->position, nullptr);
      return cavity;
    }
    if (grow && layer < halfLayerCount) {
      for (const MTmSurfaceTriangle* face : cavity->faces) {
        if (face->status != MTmCavity::kFailed) continue;
        if (face->nodes[0] != p && face->nodes[1] != p && face->nodes[2] != p) continue;
        MTmTetra* behind = TetraBeyond(face);
        if (behind && behind->kind == 1 && behind->lockState == kLocked && behind->layerStamp < 0) {
          behind->SetLock(0);
          attemptUnlocked_ = true;
        }
      }
    }
    if (growing) {
      if (cavity->GrowAcrossFailedFaces(true)) {
        ++layerCavityGrowthRounds;
        continue;
      }
      growing = false;
    }
    if (!cavity->ShrinkAtFailedFaces()) break;
  }
  cavity->accepted = false;
  return cavity;
}

void MTmInteriorNodePass::LockBisectorTetras(int layer) {
  for (MTmNode* s : std::vector<MTmNode*>(BoundaryNodes().begin(), BoundaryNodes().end())) {
    if (s->nodeClass != 5 || s->rays.size() != 3) continue;
    MTmRay* b = nullptr;
    for (MTmRay* r : s->rays) {
      if (r->patch == 0) {
        b = r;
        break;
      }
    }
    if (!b || b->kind != 1) continue;
    const MTmNode* c = b->GetNode(layer - 1);
    const MTmNode* d = c ? c->nextNode : nullptr;
    for (MTmRay* r : std::vector<MTmRay*>(s->rays)) {
      MTmNode* x = r->GetNode(layer - 1);
      if (!x || !Inserted(x->nextNode)) continue;
      const MTmNode* y = x->nextNode;
      const double reach = 1.2 * x->spacing;
      for (MTmTetra* t : std::vector<MTmTetra*>(x->tetras.begin(), x->tetras.end())) {
        if (t->lockState != 0) continue;
        bool all = true;
        for (const MTmNode* w : t->nodes) {
          if (w == s || w == y || w == c || w == d || w->rays.empty()) continue;
          const MTmNode* o = BaseOf(w->rays.front());
          if (o == s) continue;
          if (o && o->featureEdgeCount > 0 && s->featureEdgeCount > 0 && o->FindEdgeTo(s)) continue;
          const double wx[3] = {w->position[0] - x->position[0], w->position[1] - x->position[1],
                                w->position[2] - x->position[2]};
          const double along = Dot(wx, x->direction);
          const double across = std::sqrt(std::max(0.0, Dot(wx, wx) - along * along));
          if (std::fabs(along) <= reach && across <= reach) continue;
          all = false;
          break;
        }
        if (all) t->SetLock(kLocked);
      }
    }
  }
}

void MTmInteriorNodePass::LockPartnerTetras(int layer) {
  for (MTmRay* r : RayOrder(model, false)) {
    if (!r->active || r->kind != 1 || !r->reaimed || r->layersBuilt < layer) continue;
    MTmNode* n = r->GetNode(layer);
    if (!Inserted(n)) continue;
    MTmNode* s = BaseOf(r);
    MTmNode* t = s ? s->partner : nullptr;
    MTmRay* p = t ? FindBisectorRay(t) : nullptr;
    if (!p || p->active) continue;
    const int m = r->meetingLayer;
    const MTmNode* a = r->GetNode(layer - 1);
    const MTmNode* c = layer == m ? p->GetNode(layer - 1) : nullptr;
    for (MTmTetra* tetra : std::vector<MTmTetra*>(n->tetras.begin(), n->tetras.end())) {
      if (tetra->lockState != 0 || !Holds(tetra, a)) continue;
      if (Holds(tetra, c)) {
        tetra->SetLock(kLocked);
        continue;
      }
      const MTmNode* g = nullptr;
      for (const MTmNode* x : tetra->nodes) {
        if (x == n || x == a || x->layerIndex != layer - 1 || x->rays.empty()) continue;
        const MTmRay* first = x->rays.front();
        const MTmNode* xb = BaseOf(first);
        if (first->kind == 3 && (xb == s || (m < layer && xb == t))) {
          g = x;
          break;
        }
      }
      if (!g) continue;
      for (const MTmNode* o : tetra->nodes) {
        if (o == n || o == a || o == g || o->rays.empty()) continue;
        if (o->layerIndex != layer - 1 && o->layerIndex != layer) continue;
        const MTmNode* w = BaseOf(o->rays.front());
        if (!w) continue;
        if (w->FindEdgeTo(s) || (m < layer && t && w->FindEdgeTo(t))) {
          tetra->SetLock(kLocked);
          break;
        }
      }
    }
  }
}
