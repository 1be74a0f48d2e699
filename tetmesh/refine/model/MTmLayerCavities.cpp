// Cavities of layer nodes and the repairs after each layer: a layer node's
// cavity may not reach across the previous layer, through faces of the layer
// surface or into locked tetras; edges that jump a layer are removed, nodes
// are added between rays that drifted apart, finished tetras are locked, and
// first-layer nodes go in by shifting their base's ball.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "MeshCommon/predicates/InSphere.h"
#include "platform/Check.h"
#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/kernel/VectorOps.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

using vec3::Dot;

constexpr int kLocked = 2;
constexpr int kShifted = 3;
constexpr int kBisector = 1;
constexpr int kTip = 1;
constexpr int kSmooth = 3;
// cos(15 degrees): the flatness limit of layer stars.
constexpr double kLayerFlatness = 0.9659258;
constexpr double kWideCorner = 2.356194490192345;

void Sub(const double* a, const double* b, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

double Dist(const double* a, const double* b) {
  double d[3];
  Sub(a, b, d);
  return std::sqrt(Dot(d, d));
}

// Only the sign is read: nearly cospherical points take the cheaper exact
// sign (the same answer as the full predicate's).
bool InCircumsphere(const MTmTetra* t, const double* x) {
  return InSphereSign(t->nodes[0]->position, t->nodes[1]->position, t->nodes[2]->position, t->nodes[3]->position, x) >
         0.0;
}

bool Holds(const MTmTetra* t, const MTmNode* n) { return t->NodeIndex(n) >= 0; }

MTmRay* FirstRay(const MTmNode* n) { return n->rays.empty() ? nullptr : n->rays.front(); }

MTmNode* RayBase(const MTmRay* r) { return r->nodes.empty() ? nullptr : r->nodes[0]; }

double PlaneDistance(const MTmTetra* t, int k, const double* x) {
  double w[3];
  Sub(x, t->nodes[(k + 1) % 4]->position, w);
  return std::fabs(Dot(w, t->faceNormals[k]));
}

// Unit normal of the triangle (a, b, c).
void UnitNormal(const double* a, const double* b, const double* c, double* n) { TriangleNormal(a, b, c, n); }

// Scratch flags in the nodes' visit marks while one walk over a ball runs:
// the node lies in a locked tetra of the ball, the node was weighed.
constexpr int kInLockedTetra = 1;
constexpr int kWeighed = 2;

// Sets the flag on the node; a node flagged for the first time joins the
// list of nodes whose marks go back to 0 after the walk.
void Flag(MTmNode* x, int flag, std::vector<MTmNode*>& touched) {
  if (x->visitMark == 0) touched.push_back(x);
  x->visitMark |= flag;
}

// Flags the nodes of the tetra as lying in a locked tetra.
void FlagLockedNodes(const MTmTetra* t, std::vector<MTmNode*>& touched) {
  for (MTmNode* x : t->nodes) Flag(x, kInLockedTetra, touched);
}

// Flags the nodes of the locked tetras of the node's ball: a node has the
// flag exactly when MTmNode::SharesLockedTetra holds for it.
void FlagLockedBallNodes(const MTmNode* node, std::vector<MTmNode*>& touched) {
  for (const MTmTetra* t : node->tetras) {
    if (t->lockState == kLocked) FlagLockedNodes(t, touched);
  }
}

// Starts the loads of the fields the layer cavities read of a node: its
// place, layer, ball, rays, next node, spacing and direction (the first
// three cache lines it may span).
void PrefetchNode(const MTmNode* m) {
  const char* at = reinterpret_cast<const char*>(m);
  __builtin_prefetch(at);
  __builtin_prefetch(at + 64);
  __builtin_prefetch(at + 128);
}

void ClearFlags(std::vector<MTmNode*>& touched) {
  for (MTmNode* x : touched) x->visitMark = 0;
  touched.clear();
}

}  // namespace

// Whether the segment from a to b passes through the triangle, its corners
// and edges taken with a tolerance of 0.001 of the segment's length.
bool SegmentCrossesTriangle(const MTmNode* a, const MTmNode* b, const MTmNode* t0, const MTmNode* t1,
                            const MTmNode* t2) {
  double u[3];
  Sub(b->position, a->position, u);
  const double length = Normalize(u);
  const double tol = 0.001 * length;
  double n[3];
  if (UnitNormal(t0->position, t1->position, t2->position, n), Dot(n, n) == 0.0) return false;
  const double denom = Dot(u, n);
  if (denom == 0.0) return false;
  double w[3];
  Sub(t0->position, a->position, w);
  const double s = Dot(w, n) / denom;
  double x[3];
  for (int k = 0; k < 3; ++k) x[k] = a->position[k] + s * u[k];
  if (Dist(x, a->position) > length || Dist(x, b->position) > length) return false;
  const double* t[3] = {t0->position, t1->position, t2->position};
  for (const double* c : t) {
    if (Dist(x, c) < tol) return true;
  }
  for (int k = 0; k < 3; ++k) {
    const double* p = t[(k + 1) % 3];
    const double* q = t[(k + 2) % 3];
    double foot[3];
    const double off = ProjectPointToLine(x, p, q, foot, 0.0);
    if (off < tol && IsWithinEdgeSpan(foot, p, q)) return true;
  }
  double m[3];
  UnitNormal(t[0], t[1], x, m);
  if (Dot(m, n) < 0.0) return false;
  UnitNormal(t[1], t[2], x, m);
  if (Dot(m, n) < 0.0) return false;
  UnitNormal(t[2], t[0], x, m);
  return Dot(m, n) >= 0.0;
}

bool MTmTetra::IsBarrierFace(int k, const MTmNode* p, int layer) const {
  const MTmNode* q = nodes[(k + 1) % 4];
  const MTmNode* r = nodes[(k + 2) % 4];
  const MTmNode* s = nodes[(k + 3) % 4];
  if (q->layerIndex == layer && r->layerIndex == layer && s->layerIndex == layer) {
    const double* normal = faceNormals[k];
    double w[3];
    Sub(p->position, q->position, w);
    return Dot(normal, p->direction) < 0.0 && Dot(w, normal) > 0.001 * p->spacing;
  }
  const int high = std::max({q->layerIndex, r->layerIndex, s->layerIndex});
  const int low = std::min({q->layerIndex, r->layerIndex, s->layerIndex});
  if (high - low != 1) return false;
  if (q->rays.size() != 1 || r->rays.size() != 1 || s->rays.size() != 1) return false;
  const MTmRay* rq = q->rays[0];
  const MTmRay* rr = r->rays[0];
  const MTmRay* rs = s->rays[0];
  // Only two nodes on one ray can make a barrier: the rays, records of
  // their own, are read for their state only then.
  if (rq != rr && rq != rs && rr != rs) return false;
  if (!rq->active || !rr->active || !rs->active) return false;
  return (rq == rr && q->AreRayBasesAdjacent(s, true)) || (rq == rs && q->AreRayBasesAdjacent(r, true)) ||
         (rr == rs && q->AreRayBasesAdjacent(s, true));
}

namespace {

// Starts the loads of a record's first 96 bytes: three loads cover them
// whatever the alignment.
inline void FetchHead(const void* record) {
  const char* at = static_cast<const char*>(record);
  __builtin_prefetch(at);
  __builtin_prefetch(at + 48);
  __builtin_prefetch(at + 95);
}

// The growth of one layer cavity for node p towards v (see
// GrowLayerCavityWith): the seeds from v's ball, then the walk over the
// tetras taken, first in, first out.
//
// The queue keeps every tetra pushed, which joins the cavity's id-sorted set
// at once at the end: every tetra is pushed once (a tetra pushed gets its
// cavity kind, and only tetras of kind 1 are pushed). What the walk reaches
// does not depend on the order, and a tetra is weighed long after it was
// pushed, so that the loads started at its push have arrived.
class LayerCavityGrowth {
 public:
  LayerCavityGrowth(MTmNode* p, MTmNode* v, MTmNode* w, bool boundaryLayer, std::vector<MTmTetra*>& queue,
                    std::vector<std::pair<const MTmNode*, bool>>& adjacent)
      : p_(p), v_(v), w_(w), layer_(p->layerIndex), boundaryLayer_(boundaryLayer), queue_(queue),
        adjacent_(adjacent) {}

  // The seed and the tetras of v's ball (a copy of it) that the segment
  // p-v crosses or that are free (with w given: that hold w), those behind p
  // left out with normalTest; with w, also the tetras of v's next node that
  // hold w.
  void SeedFromBall(MTmTetra* seed, const std::vector<MTmTetra*>& ball, bool normalTest) {
    Enqueue(seed);
    for (MTmTetra* b : ball) {
      const int k = b->NodeIndex(v_);
      const MTmNode* f[3] = {b->nodes[(k + 1) % 4], b->nodes[(k + 2) % 4], b->nodes[(k + 3) % 4]};
      if (normalTest && !boundaryLayer_ && FacesAwayFromP(f)) continue;
      if (SegmentCrossesTriangle(p_, v_, f[0], f[1], f[2])) {
        b->SetLock(0);
        Push(b);
      } else if (b->layerStamp <= 0 && b->lockState != kLocked && (!w_ || Holds(b, w_))) {
        Push(b);
      }
    }
    if (w_ && w_ != v_ && v_->nextNode) {
      for (MTmTetra* t : v_->nextNode->tetras) {
        if (Holds(t, w_)) Push(t);
      }
    }
  }

  // Weighs the neighbours of every tetra in the queue, taking those that
  // pass, until the queue is through.
  void Walk() {
    const MTmRay* pRay = FirstRay(p_);
    const MTmNode* pBase = pRay ? RayBase(pRay) : nullptr;
    // A node of a bisector ray stops the growth of a smooth node's cavity.
    bisectorsStop_ = pRay && pBase && pBase->featureEdgeCount == 0;
    // The neighbours of the tetra this many places ahead in the queue have
    // the loads of their kinds, locks, stamps, nodes and links started
    // (their first 96 bytes), as is the rest of that tetra.
    constexpr std::size_t kAhead = 2;
    for (std::size_t i = 0; i < kAhead && i < queue_.size(); ++i) PrefetchAhead(queue_[i]);
    std::size_t head = 0;
    while (head < queue_.size()) {
      if (head + kAhead < queue_.size()) PrefetchAhead(queue_[head + kAhead]);
      MTmTetra* d = queue_[head++];
      MTmTetra* weighed[4];
      const MTmNode* beyond[4];
      const int count = WeighNeighbours(d, weighed, beyond);
      for (int i = 0; i < count; ++i) {
        MTmTetra* n = weighed[i];
        // Taken already across another face of d.
        if (n->kind != 1) continue;
        if (Takes(n, beyond[i])) Take(n);
      }
    }
  }

 private:
  // A tetra pushed is weighed later: the loads of its node and neighbour
  // slots, which the weighing reads first, are started now.
  void Enqueue(MTmTetra* t) {
    t->kind = 4;
    const char* at = reinterpret_cast<const char*>(t->nodes);
    __builtin_prefetch(at);
    __builtin_prefetch(at + 63);
    queue_.push_back(t);
  }

  void Push(MTmTetra* t) {
    if (t->kind != 1) return;
    Enqueue(t);
  }

  // No node of the face f lies ahead of p along its direction, and one
  // lies more than 45 degrees behind.
  bool FacesAwayFromP(const MTmNode* const f[3]) const {
    bool positive = false, behind = false;
    for (int i = 0; i < 3; ++i) {
      const MTmNode* n = f[i];
      double d[3];
      Sub(n->position, p_->position, d);
      Normalize(d);
      const double c = Dot(p_->direction, d);
      positive = positive || c > 0.0;
      behind = behind || c < -0.707;
    }
    return !positive && behind;
  }

  // The answers of the ray-base adjacency test to v per node met: the test
  // reads nothing the growth changes, and a node is met from many of its
  // tetras.
  bool BasesAdjacent(const MTmNode* m) {
    for (const auto& known : adjacent_)
      if (known.first == m) return known.second;
    const bool answer = m->AreRayBasesAdjacent(v_, !boundaryLayer_);
    adjacent_.emplace_back(m, answer);
    return answer;
  }

  void PrefetchAhead(const MTmTetra* t) const {
    for (const MTmTetra* n : t->neighbours)
      if (n) FetchHead(n);
    FetchHead(t->faceNormals);
  }

  // The neighbours of d still in the running and the nodes beyond them
  // (weighed[i] holds beyond[i] opposite d); returns their count. The
  // neighbours are weighed in stages, each over all of them: the tests on
  // the tetras, then on the position of the node beyond d; the tests that
  // decide a take follow in Takes. The nodes lie elsewhere in memory; the
  // first stage starts their loads for every neighbour still in the
  // running, so that they overlap. The stages read nothing that a take
  // changes but the kinds, checked again before a take.
  int WeighNeighbours(const MTmTetra* d, MTmTetra* weighed[4], const MTmNode* beyond[4]) const {
    int count = 0;
    for (int k = 0; k < 4; ++k) {
      MTmTetra* n = d->neighbours[k];
      if (!n || n->kind != 1 || n->lockState == kLocked || n->layerStamp > 0) continue;
      if (!boundaryLayer_ && p_->spacing > 0.0 && PlaneDistance(d, k, p_->position) > p_->spacing) continue;
      if (d->IsBarrierFace(k, p_, layer_)) continue;
      const int back = n->NeighbourIndex(d);
      if (back < 0) continue;
      const MTmNode* m = n->nodes[back];
      PrefetchNode(m);
      weighed[count] = n;
      beyond[count] = m;
      ++count;
    }
    if (!boundaryLayer_) {
      int kept = 0;
      for (int i = 0; i < count; ++i) {
        const MTmNode* m = beyond[i];
        double pm[3];
        Sub(m->position, p_->position, pm);
        Normalize(pm);
        if (Dot(pm, p_->direction) < -0.5) continue;
        weighed[kept] = weighed[i];
        beyond[kept] = m;
        ++kept;
      }
      count = kept;
    }
    return count;
  }

  // Whether the neighbour n with node m beyond d is taken (its kind still 1).
  bool Takes(const MTmTetra* n, const MTmNode* m) {
    bool taken = m->layerIndex >= layer_ - 1 && (boundaryLayer_ || Dot(m->direction, v_->direction) > 0.0) &&
                 BasesAdjacent(m);
    if (!taken) {
      // The next node, another record, is read only for a node of the
      // layer before.
      const auto open = [m] { return !m->nextNode || m->nextNode->tetras.empty(); };
      taken = (m->layerIndex == layer_ || (m->layerIndex == layer_ - 1 && open())) && InCircumsphere(n, p_->position);
    }
    return taken && !StoppedByBisector(m);
  }

  // A node of a bisector ray stops the growth whatever the tests say. The
  // kind of its first ray is kept in its ray list, next to what the tests
  // read, so that neither the list nor the ray is loaded.
  bool StoppedByBisector(const MTmNode* m) const {
    if (boundaryLayer_ || !bisectorsStop_) return false;
#if TOVRANE_DEBUG_CHECKS
    const MTmRay* mRay = FirstRay(m);
    TOVRANE_DEBUG_CHECK(m->rays.FrontKind() == (mRay ? mRay->kind : MTmNodeRays::kNoFront),
                        "the kept front kind is the first ray's");
#endif
    return m->rays.FrontKind() == kBisector;
  }

  // A neighbour taken gets its cavity kind at once, so that the tetras
  // popped before it do not push it again. Its links were read just now:
  // the loads of its neighbours' first 96 bytes, which its weighing reads,
  // are started here, long before it leaves the queue.
  void Take(MTmTetra* n) {
    Enqueue(n);
    for (const MTmTetra* u : n->neighbours)
      if (u) FetchHead(u);
  }

  MTmNode* const p_;
  MTmNode* const v_;
  MTmNode* const w_;
  const int layer_;
  const bool boundaryLayer_;
  bool bisectorsStop_ = false;
  std::vector<MTmTetra*>& queue_;
  std::vector<std::pair<const MTmNode*, bool>>& adjacent_;
};

}  // namespace

int MTmModel::GrowLayerCavityWith(MTmTetra* seed, MTmNode* p, MTmNode* v, MTmNode* w, bool normalTest,
                                  bool boundaryLayer, MTmCavity& cavity) const {
  // Scratch kept between calls: the walk queue, a copy of v's ball, and the
  // answers of the ray-base adjacency test per node met.
  static thread_local std::vector<MTmTetra*> queue;
  static thread_local std::vector<MTmTetra*> ball;
  static thread_local std::vector<std::pair<const MTmNode*, bool>> adjacent;
  queue.clear();
  adjacent.clear();
  ball.assign(v->tetras.begin(), v->tetras.end());
  LayerCavityGrowth growth(p, v, w, boundaryLayer, queue, adjacent);
  growth.SeedFromBall(seed, ball, normalTest);
  growth.Walk();
  const int pops = static_cast<int>(queue.size());
  cavity.tetras.InsertBatch(queue);
  return pops;
}

int MTmModel::GrowLayerCavity(MTmTetra* seed, MTmNode* p, MTmNode* v, MTmNode* w, bool normalTest,
                              MTmCavity& cavity) const {
  return GrowLayerCavityWith(seed, p, v, w, normalTest, false, cavity);
}

int MTmModel::GrowBoundaryLayerCavity(MTmTetra* seed, MTmNode* p, MTmNode* v, MTmNode* w,
                                      MTmCavity& cavity) const {
  return GrowLayerCavityWith(seed, p, v, w, false, true, cavity);
}

std::unique_ptr<MTmCavity> MTmModel::PrepareLayerCavity(MTmNode* p, MTmNode* v, MTmNode* w) const {
  MTmTetra* seed = FindTetraForPoint(p->position, v);
  if (!seed) return nullptr;
  auto cavity = std::make_unique<MTmCavity>();
  GrowLayerCavity(seed, p, v, w, false, *cavity);
  cavity->ComputeBoundary();
  bool valid = false;
  for (int sweep = 0; sweep < 10 && !cavity->tetras.empty(); ++sweep) {
    double worst = 0.0;
    if (cavity->EvaluateStarAt(p, 30.0, kLayerFlatness, true, worst)) {
      valid = true;
      break;
    }
    if (!cavity->GrowAcrossFailedFaces(false)) break;
  }
  // A cavity that takes a flat tetra can pass the floating-point star test
  // and still overlap the mesh beside it.
  cavity->accepted = valid && JoinsWithoutOverlap(*cavity, p->position, nullptr);
  cavity->MarkInteriorNodes();
  double distance = 0.0;
  const MTmNode* nearest = cavity->NearestInteriorNode(p, -1, distance);
  if (nearest && nearest->tetras.size() == cavity->tetras.size()) cavity->accepted = false;
  return cavity;
}

bool MTmNode::SharesLockedTetra(const MTmNode* b) const {
  for (const MTmTetra* t : tetras) {
    if (t->lockState == kLocked && Holds(t, b)) return true;
  }
  return false;
}

bool MTmNode::IsBehindRayNeighbour(const MTmRay* ray, const MTmNode* b, const double* db) const {
  if (!ray || ray->nodes.empty()) return false;
  const int layer = layerIndex;
  const double s = ray->spacing;
  const MTmNode* base = ray->nodes[0];
  const MTmNode* n = ray->GetNode(layer + 1);
  if (!base || !n) return false;
  if (n->nodeClass != kTip && Dot(ray->direction, db) < 0.0) return false;
  // The other two corners of each triangle at the base: from the list the
  // layer loop keeps per base, else from the triangles.
  std::size_t sideCount = 0;
  std::vector<const MTmNode*> own;
  const MTmNode* const* sides = base->TriangleSides(sideCount, own);
  for (std::size_t side = 0; side < sideCount; ++side) {
    const MTmNode* const* t = sides + 2 * side;
    if (t[0]->rays.empty() || t[1]->rays.empty()) continue;
    const MTmNode* a1 = t[0]->rays[0]->GetNode(layer);
    const MTmNode* a2 = t[1]->rays[0]->GetNode(layer);
    const MTmNode* b1 = t[0]->rays[0]->GetNode(layer + 1);
    const MTmNode* b2 = t[1]->rays[0]->GetNode(layer + 1);
    if (!a1 || !a2 || !b1 || !b2) continue;
    double normal[3];
    UnitNormal(position, a1->position, a2->position, normal);
    const double denom = Dot(ray->direction, normal);
    if (std::fabs(denom) < 1e-300) continue;
    double ab[3];
    Sub(position, b->position, ab);
    const double step = Dot(ab, normal) / denom;
    double h[3];
    for (int k = 0; k < 3; ++k) h[k] = b->position[k] + step * ray->direction[k];
    auto alongEdge = [&](const MTmNode* e) {
      double foot[3];
      if (ProjectPointToLine(h, position, e->position, foot, 0.0) > 0.01 * s) return false;
      double ea[3], ha[3];
      Sub(e->position, position, ea);
      Sub(h, position, ha);
      Normalize(ea);
      Normalize(ha);
      return Dot(ea, ha) > 0.0;
    };
    bool sector = alongEdge(a1) || alongEdge(a2);
    if (!sector) {
      double m1[3], m2[3];
      UnitNormal(position, a1->position, h, m1);
      UnitNormal(position, h, a2->position, m2);
      sector = Dot(m1, normal) > 0.0 && Dot(m1, m2) > 0.0;
    }
    if (!sector) continue;
    double ba[3];
    Sub(b->position, position, ba);
    if (!(Dot(ba, normal) > 0.1 * s)) return false;
    double upper[3];
    UnitNormal(position, b2->position, b1->position, upper);
    double bn[3];
    Sub(b->position, n->position, bn);
    if (!(Dot(bn, upper) > 0.1 * s)) return false;
    return Dist(h, position) <= 1.5 * localSize;
  }
  return false;
}

int MTmNode::CollectLayerNeighbours(const MTmRay* ray, MTmNodeSet& out) const {
  out.clear();
  // A node is met in several tetras of the ball; the tests read nothing the
  // collection changes, so each node is weighed once.
  // The weighed nodes and the nodes of the ball's locked tetras are flagged
  // in their visit marks: SharesLockedTetra read off the flag (the
  // collection locks nothing).
  static thread_local std::vector<MTmNode*> touched;
  touched.clear();
  bool lockedFlagged = false;
  for (const MTmTetra* t : tetras) {
    if (t->lockState != 0 || t->layerStamp >= 0) continue;
    for (MTmNode* b : t->nodes) {
      if (b == this || b == nextNode) continue;
      if (b->visitMark & kWeighed) continue;
      Flag(b, kWeighed, touched);
      if (!lockedFlagged) {
        FlagLockedBallNodes(this, touched);
        lockedFlagged = true;
      }
      if (b->visitMark & kInLockedTetra) continue;
      if (Dot(direction, b->direction) > 0.0 && AreRayBasesAdjacent(b, true)) continue;
      if (IsBehindRayNeighbour(ray, b, b->direction)) continue;
      out.insert(b);
    }
  }
  ClearFlags(touched);
  return static_cast<int>(out.size());
}

bool MTmNode::TouchesSeveralPatches(const MTmRay* ray) const {
  for (const MTmTetra* t : tetras) {
    if (t->lockState != 0 || t->layerStamp >= 0) continue;
    int seen = -1;
    for (const MTmNode* b : t->nodes) {
      if (b == this) continue;
      const MTmRay* first = FirstRay(b);
      if (!first || first == ray) continue;
      const MTmNode* c = b->layerIndex == 0 ? b : RayBase(first);
      if (!c || c->nodeClass != kSmooth) continue;
      if (seen < 0) {
        seen = c->patch;
      } else if (c->patch != seen) {
        return true;
      }
    }
  }
  return false;
}

bool MTmModel::RemoveLayerEdges(MTmNode* a, const MTmNodeSet& set) {
  for (MTmNode* n : set) n->state = 1;
  const int next = a->layerIndex + 1;
  bool removed = false;
  for (int sweep = 0; sweep < 10; ++sweep) {
    bool any = false;
    for (MTmNode* b : std::vector<MTmNode*>(set.begin(), set.end())) {
      if (b->state != 1) continue;
      MTmCavity shell;
      if (!shell.CollectEdgeShell(a, b, true)) continue;
      const double limit = std::max(2.0 * shell.worstQuality, 200.0);
      MTmNode* best = nullptr;
      double bestQuality = 0.0;
      for (MTmNode* m : std::vector<MTmNode*>(shell.nodes.begin(), shell.nodes.end())) {
        if (m->layerIndex != next || !a->AreRayBasesAdjacent(m, false)) continue;
        double h = 0.0;
        if (!shell.StarQuality(m, h) || !(h < limit)) continue;
        if (!best || h < bestQuality) {
          best = m;
          bestQuality = h;
        }
      }
      if (best) {
        RemoveCavityTetras(shell);
        RetetrahedralizeCavity(shell, best, true);
        b->state = 5;
        any = removed = true;
      } else {
        shell.Unmark();
      }
      shell.Clear();
    }
    if (!any) break;
  }
  return removed;
}

bool MTmModel::InsertLayerNodes(MTmNode* a, const MTmRay* ray, const MTmNodeSet& set) {
  for (MTmNode* n : set) n->state = 1;
  const double d = a->spacing;
  bool inserted = false;
  for (int sweep = 0; sweep < 10; ++sweep) {
    bool any = false;
    for (MTmNode* b : std::vector<MTmNode*>(set.begin(), set.end())) {
      if (b->state != 1 || !a->SharesTetra(b) || Dist(a->position, b->position) < 1.2 * d) continue;
      double x[3];
      if (!ComputeLayerNodePosition(a, ray, b, d, x, false)) continue;
      MTmNode* node = AddNode(x);
      node->layerIndex = a->layerIndex + 1;
      node->spacing = d;
      node->localSize = 0.5 * (a->localSize + b->localSize);
      for (int k = 0; k < 3; ++k) node->direction[k] = a->direction[k];
      std::unique_ptr<MTmCavity> cavity = PrepareLayerCavity(node, a, b);
      if (!cavity) continue;
      if (cavity->accepted) {
        RemoveCavityTetras(*cavity);
        RetetrahedralizeCavity(*cavity, node, false);
        node->FreeTetras();
        any = inserted = true;
      } else {
        cavity->Unmark();
      }
    }
    if (!any) break;
  }
  return inserted;
}

bool MTmModel::ComputeLayerNodePosition(const MTmNode* a, const MTmRay* ray, const MTmNode* b, double d, double* x,
                                        bool flag) {
  const MTmNode* base = ray ? RayBase(ray) : nullptr;
  if (!base) return false;
  double u[3];
  Sub(b->position, a->position, u);
  const double e = 0.5 * Normalize(u);
  const double tol = 0.01 * d;
  double t[3];
  for (int k = 0; k < 3; ++k) t[k] = a->position[k] + std::min(d, e) * u[k];
  const MTmFace* kept = nullptr;
  int baseSlot = -1;
  double keptPoint[3] = {0, 0, 0};
  double nearest = 0.0;
  for (const MTmFace* face : base->faces) {
    int slot = -1;
    for (int k = 0; k < 3; ++k) {
      if (face->nodes[k] == base) slot = k;
    }
    if (slot < 0) continue;
    const MTmNode* f1 = face->nodes[(slot + 1) % 3];
    const MTmNode* f2 = face->nodes[(slot + 2) % 3];
    double w[3];
    Sub(t, base->position, w);
    const double h = Dot(w, face->normal);
    double o[3];
    for (int k = 0; k < 3; ++k) o[k] = t[k] - h * face->normal[k];
    auto reaches = [&](const MTmNode* f) {
      if (Dist(o, f->position) < tol) return true;
      double angle = 0.0;
      return IsPointOnEdge(o, base->position, f->position, &angle, tol, 0.001) &&
             std::acos(std::max(-1.0, std::min(1.0, CosAngleAt(o, base->position, f->position)))) > kWideCorner;
    };
    if (!reaches(f1) && !reaches(f2)) {
      double m1[3], m2[3];
      UnitNormal(o, base->position, f1->position, m1);
      UnitNormal(o, base->position, f2->position, m2);
      if (!(Dot(m1, m2) < 0.0 && Dot(m1, face->normal) > 0.0)) continue;
    }
    const double gap = Dist(o, t);
    if (!kept || gap < nearest) {
      kept = face;
      baseSlot = slot;
      nearest = gap;
      for (int k = 0; k < 3; ++k) keptPoint[k] = o[k];
    }
  }
  if (!kept) return false;
  if (Dot(a->direction, b->direction) < 0.0) {
    const double c = Dot(u, kept->normal);
    if (!(c > 0.1)) return false;
    const double step = std::min(d / c, e);
    for (int k = 0; k < 3; ++k) x[k] = a->position[k] + step * u[k];
    return true;
  }
  const MTmNode* g1 = kept->nodes[(baseSlot + 1) % 3];
  const MTmNode* g2 = kept->nodes[(baseSlot + 2) % 3];
  double foot[3];
  ProjectPointToLine(base->position, g1->position, g2->position, foot, 0.0);
  double toFoot[3], toPoint[3];
  Sub(foot, base->position, toFoot);
  Sub(keptPoint, base->position, toPoint);
  Normalize(toFoot);
  if (Normalize(toPoint) == 0.0 || !(Dot(toFoot, toPoint) > 0.0)) return false;
  double y[3];
  IntersectLines(g1->position, g2->position, keptPoint, base->position, y, 1e-12);
  const double span = Dist(g2->position, g1->position);
  if (span == 0.0) return false;
  const double w = std::min(Dist(y, g1->position) / span, 1.0);
  double dir[3];
  for (int k = 0; k < 3; ++k) dir[k] = (1.0 - w) * g1->direction[k] + w * g2->direction[k];
  Normalize(dir);
  const double spacing = (1.0 - w) * g1->spacing + w * g2->spacing;
  if (!flag) {
    for (int k = 0; k < 3; ++k) x[k] = y[k] + (a->layerIndex + 1) * spacing * dir[k];
    return true;
  }
  double ya[3];
  Sub(y, a->position, ya);
  const double length = Normalize(ya);
  const double c = Dot(u, ya);
  if (!(c > 0.0)) return false;
  const double step = std::min(length / c, e);
  for (int k = 0; k < 3; ++k) x[k] = a->position[k] + step * u[k];
  return true;
}

void MTmNode::LockLayerTetras(const MTmNode* u, const MTmRay* ray, bool flag) {
  if (!ray || !RayBase(ray)) return;
  const int layer = layerIndex;
  // The ball's tetras share their edges and nodes: the answers of the tests
  // that read no lock state are kept per edge and per node. Only
  // SharesLockedTetra sees the locks this walk sets, so it is asked afresh.
  // The edge answers sit in a small open-addressed table, emptied for each
  // walk by the walk's number; a walk that would fill it past three
  // quarters asks the rest afresh.
  struct EdgeAnswer {
    const MTmNode* a;
    const MTmNode* b;
    unsigned walk;
    bool answer;
  };
  constexpr std::size_t kEdgeSlots = 1024;
  static thread_local std::vector<EdgeAnswer> edgeAnswers(kEdgeSlots, EdgeAnswer{nullptr, nullptr, 0, false});
  static thread_local unsigned walk = 0;
  if (++walk == 0) {
    for (EdgeAnswer& e : edgeAnswers) e.walk = 0;
    walk = 1;
  }
  std::size_t edgesKept = 0;
  static thread_local std::vector<std::pair<const MTmNode*, bool>> nodeAnswers;
  nodeAnswers.clear();
  auto adjacentBases = [&edgesKept](const MTmNode* a, const MTmNode* b) {
    // Without the face test the question is symmetric in a and b.
    if (b < a) std::swap(a, b);
    const auto bits = [](const MTmNode* x) { return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(x)); };
    std::size_t slot = ((bits(a) >> 4) * 0x9E3779B97F4A7C15ull ^ (bits(b) >> 4)) & (kEdgeSlots - 1);
    while (edgeAnswers[slot].walk == walk) {
      if (edgeAnswers[slot].a == a && edgeAnswers[slot].b == b) return edgeAnswers[slot].answer;
      slot = (slot + 1) & (kEdgeSlots - 1);
    }
    const bool answer = a->AreRayBasesAdjacent(b, true);
    if (4 * (edgesKept + 1) <= 3 * kEdgeSlots) {
      edgeAnswers[slot] = EdgeAnswer{a, b, walk, answer};
      ++edgesKept;
    }
    return answer;
  };
  // The dearer tests of a node of the next layer.
  auto ruledOut = [&](const MTmNode* c) {
    for (const auto& known : nodeAnswers)
      if (known.first == c) return known.second;
    const bool answer = IsBehindRayNeighbour(ray, c, c->direction) || AreRayBasesAdjacent(c, false) ||
                        (flag && IsAcrossTriangleEdgeByRays(c));
    nodeAnswers.emplace_back(c, answer);
    return answer;
  };
  // SharesLockedTetra read off a flag in the visit marks of the nodes of
  // the ball's locked tetras, set at the first question; the walk only
  // locks, and each tetra it locks after that flags its nodes (one locked
  // before is found locked in the ball).
  static thread_local std::vector<MTmNode*> touched;
  touched.clear();
  bool lockedFlagged = false;
  auto sharesLocked = [this, &lockedFlagged](const MTmNode* c) {
    if (!lockedFlagged) {
      FlagLockedBallNodes(this, touched);
      lockedFlagged = true;
    }
    return (c->visitMark & kInLockedTetra) != 0;
  };
  // The walk changes locks only, never the ball: it walks the ball itself.
  for (MTmTetra* t : tetras) {
    if (t->lockState != 0) continue;
    bool skip = false;
    bool allSurface = true;
    for (const MTmNode* n : t->nodes) {
      if (n->layerIndex < layer || (n->layerIndex == 0 && n->depth < 0.0)) skip = true;
      if (n->triangles.empty()) allSurface = false;
    }
    if (skip || allSurface) continue;
    for (int i = 0; i < 4 && !skip; ++i)
      for (int j = i + 1; j < 4 && !skip; ++j)
        if (!adjacentBases(t->nodes[i], t->nodes[j])) skip = true;
    if (skip) continue;
    bool candidate = false;
    for (const MTmNode* c : t->nodes) {
      if (c == this || c == u) continue;
      // A node is still to be joined when it is of the next layer, in no
      // locked tetra of the ball, and passes the dearer tests; they are
      // asked in order of cost (the answer does not depend on the order).
      if (c->layerIndex != layer + 1 || sharesLocked(c) || ruledOut(c)) continue;
      candidate = true;
      break;
    }
    if (!candidate) {
      t->SetLock(kLocked);
      if (lockedFlagged) FlagLockedNodes(t, touched);
    }
  }
  ClearFlags(touched);
}

void MTmNode::LockBallTetras(bool flag) {
  for (MTmTetra* t : tetras) {
    if (flag) {
      bool allSurface = true;
      bool shallow = false;
      for (const MTmNode* n : t->nodes) {
        if (n->layerIndex != 0) allSurface = false;
        if (n->layerIndex == 0 && n->depth < 0.0) shallow = true;
      }
      if (allSurface || shallow) continue;
    }
    t->SetLock(kLocked);
  }
}

bool MTmCavity::CollectFreeBall(MTmNode* v) {
  if (v->tetras.empty()) return false;
  for (MTmTetra* t : v->tetras) {
    if (t->layerStamp >= 1) continue;
    t->kind = 4;
    tetras.insert(t);
  }
  if (tetras.empty()) return false;
  ComputeBoundary();
  return true;
}

bool MTmCavity::AcceptsPoint(const double* x, double qualityLimit, double minCosine) const {
  for (const MTmSurfaceTriangle* face : faces) {
    double w[3];
    Sub(x, face->nodes[0]->position, w);
    if (!(Dot(w, face->normal) > 1e-12)) return false;
    double q = 0.0;
    if (!face->QualityWithApex(x, q)) return false;
    if (face->kind == 6) {
      if (q > qualityLimit && !face->IsWithinCones(x, minCosine)) return false;
    } else if (q > 1000.0) {
      return false;
    }
  }
  return true;
}

int MTmModel::InsertLayerByShift(int layer) {
  std::vector<MTmRay*> order(rays.begin(), rays.end());
  if (layer % 2 == 1) std::reverse(order.begin(), order.end());
  int total = 0;
  for (int sweep = 0; sweep < 5; ++sweep) {
    int count = 0;
    for (MTmRay* ray : order) {
      MTmNode* base = RayBase(ray);
      if (!ray->active || (layer > 0 && ray->layersBuilt < layer) || !base || base->featureEdgeCount != 0 ||
          layer >= static_cast<int>(ray->nodes.size()))
        continue;
      MTmNode* v = ray->GetNode(layer);
      if (!v || !v->tetras.empty()) continue;
      MTmCavity cavity;
      if (!cavity.CollectFreeBall(base)) {
        cavity.Unmark();
        continue;
      }
      for (MTmSurfaceTriangle* face : cavity.faces) face->kind = 1;
      cavity.MarkFacesAtNode(base);
      // The floating-point star test cannot tell a ball whose tetrahedra
      // are nearly flat from one that the shift would fold: the exact test
      // decides, as for the other insertions of layer nodes.
      if (cavity.AcceptsPoint(v->position, 5.0, -0.5) && JoinsWithoutOverlap(cavity, v->position, nullptr)) {
        std::vector<MTmTetra*> made;
        for (MTmSurfaceTriangle* face : cavity.faces) {
          if (face->kind == 6 || !face->owner) continue;
          face->owner->ReplaceNode(base, v);
        }
        for (MTmSurfaceTriangle* face : cavity.faces) {
          if (face->kind != 6) continue;
          made.push_back(AddTetra(face->nodes[0], face->nodes[1], face->nodes[2], v, layer, kShifted));
        }
        for (MTmTetra* t : made) t->LinkNeighbours(false);
        ++count;
      }
      cavity.Unmark();
      cavity.Clear();
    }
    total += count;
    if (count == 0) break;
  }
  return total;
}
