// The quality pass: strips, repairs, relocation, lifting and nudging of layer
// nodes, the cavity repairs of flat tetrahedra and the optional layer grading.
// Every sweep walks the model's sets in id order and uses one cavity, which
// it unmarks or consumes after each item.
#include "tetmesh/refine/model/MTmQualityPass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Check.h"
#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraGeometry.h"
#include "tetmesh/refine/model/MTmTetraWalk.h"
#include "tetmesh/kernel/VectorOps.h"

namespace {

using vec3::Dot;
using vec3::Distance;

// Flatness limits (dot products of unit face normals) and their angles.
constexpr double kOneDegree = 0.9998477;
constexpr double kThreeDegrees = 0.9986295;
// cos(2 degrees): the widest angle between two boundary faces whose shared
// edge a pass may flip (by stripping the sliver under them or by exchanging
// their diagonal); a wider flip would move the surface off the input.
constexpr double kSurfaceFlipCosine = 0.99939;
constexpr double kFifteenDegrees = 0.9659258;
constexpr double kThirtyDegrees = 0.866;
constexpr double kSecondPair = 0.7;

constexpr double kStripQuality = 30.0;
constexpr double kSoundQuality = 30.0;
constexpr double kRayQuality = 100.0;
constexpr double kImprovement = 0.95;
constexpr int kRounds = 5;
constexpr int kTries = 5;
constexpr double kReach = 2.5;
constexpr double kRayStep = 0.2;
constexpr double kNudgeImprovement = 0.98;
constexpr double kNudgeStep = 0.01;
constexpr int kRelaxRounds = 10;
constexpr double kFar = 1e200;
// The lower of IsBad's two quality limits is max(2 mean, 15).
constexpr double kNeverBad = 15.0;

void MoveTo(MTmNode* n, const double* p) {
  for (int i = 0; i < 3; ++i) n->position[i] = p[i];
}

// Starts fetching the quality and face normals of every tetra of the node's
// ball: the records lie far apart in memory, and a walk over the ball that
// reads them one by one waits for each in turn.
void FetchBallGeometry(const MTmNode* p) {
  for (const MTmTetra* t : p->tetras) {
    __builtin_prefetch(&t->quality);
    __builtin_prefetch(&t->faceNormals[0][0]);
    __builtin_prefetch(&t->faceNormals[1][2]);
    __builtin_prefetch(&t->faceNormals[3][2]);
  }
}

double Flattest(const MTmTetra* t) {
  double dot = -1.0;
  int pair[4];
  t->LargestDihedral(dot, pair);
  return dot;
}

// The flags kept per tetra id by the flat-edge sweeps: known, and whether
// the flatness reaches 15, respectively 30 degrees (not below the limit).
constexpr unsigned char kFlatnessKnown = 1;
constexpr unsigned char kReachesFifteen = 2;
constexpr unsigned char kReachesThirty = 4;
// And whether it exceeds 15 degrees (DihedralMeasure above the limit).
constexpr unsigned char kExceedsFifteen = 8;

// Whether the tetra's flatness is not below the limit c, from the store when c
// is one of its two limits.
bool ReachesLimit(const MTmTetra* t, double c, std::vector<unsigned char>* store) {
  const bool kept = c == kFifteenDegrees || c == kThirtyDegrees;
  if (!store || !kept || t->id < 0 || static_cast<std::size_t>(t->id) >= store->size()) return !(Flattest(t) < c);
  unsigned char& flags = (*store)[static_cast<std::size_t>(t->id)];
  if (!(flags & kFlatnessKnown)) {
    const double f = Flattest(t);
    flags = kFlatnessKnown;
    if (!(f < kFifteenDegrees)) flags |= kReachesFifteen;
    if (!(f < kThirtyDegrees)) flags |= kReachesThirty;
    if (f > kFifteenDegrees) flags |= kExceedsFifteen;
  }
  return (flags & (c == kFifteenDegrees ? kReachesFifteen : kReachesThirty)) != 0;
}

// For a sweep over the nodes that compares each node's flattest tetra
// (MTmNode::FindWorstTetra) with the limit c and leaves the others alone,
// while it only deletes tetras and makes new ones (no tetra changes its
// nodes or shape). Taken at the sweep's start, it marks the nodes of every
// tetra that reaches c, in one walk over the tetras instead of one walk per
// node over its ball. A node that is not marked and whose ball holds no tetra
// made since then cannot reach c: its ball's newest tetra (the last in id
// order) tells.
// With a flatness store (by tetra id, for sweeps where no node moves), a
// tetra's flatness is computed once, and the marks of the two kept limits
// carry over from sweep to sweep: only the tetras made since the last sweep
// are looked at. Marks of tetras deleted since stay; they only cost their
// nodes the full test.
// Calls fn on every listed tetra of an id above the given one: the list runs
// in ascending id order, so from its end down.
template <class Fn>
void ForEachTetraMadeAfter(const MTmModel& model, int id, Fn&& fn) {
  for (auto it = model.tetras.rbegin(); it != model.tetras.rend(); ++it) {
    const MTmTetra* t = *it;
    if (t->id <= id) break;
    fn(t);
  }
}

// Sizes the flatness store to the tetra ids made so far and the kept marks
// to the node ids.
void PrepareFlatness(const MTmModel& model, std::vector<unsigned char>& store) {
  if (model.tetraCounter >= 0 && store.size() < static_cast<std::size_t>(model.tetraCounter) + 1) {
    // The sweeps make tetras (new ids) a little at a time: room for them
    // from the start, so that the store is not moved as it grows.
    const std::size_t slots = static_cast<std::size_t>(model.tetraCounter) + 1;
    if (store.capacity() < slots) store.reserve(slots + slots / 8);
    store.resize(slots, 0);
  }
}
void PrepareFlatness(const MTmModel& model, std::vector<unsigned char>& store, MTmQualityPass::FlatnessMarks& kept) {
  PrepareFlatness(model, store);
  const std::size_t nodeSlots = static_cast<std::size_t>(std::max(model.nodeCounter, 0)) + 1;
  if (kept.fifteen.size() < nodeSlots) kept.fifteen.resize(nodeSlots, 0);
  if (kept.thirty.size() < nodeSlots) kept.thirty.resize(nodeSlots, 0);
}

void MarkNode(std::vector<char>& marks, const MTmNode* n) {
  const std::size_t id = static_cast<std::size_t>(n->id);
  if (n->id >= 0 && id < marks.size()) marks[id] = 1;
}

// Keeps the tetra's flags in the store and marks its nodes for each kept
// limit it reaches.
void NoteFlatness(const MTmTetra* t, std::vector<unsigned char>& store, MTmQualityPass::FlatnessMarks& kept) {
  const bool fifteen = ReachesLimit(t, kFifteenDegrees, &store);
  const bool thirty = ReachesLimit(t, kThirtyDegrees, &store);
  for (const MTmNode* n : t->nodes) {
    if (fifteen) MarkNode(kept.fifteen, n);
    if (thirty) MarkNode(kept.thirty, n);
  }
}

class FlatBallFilter {
 public:
  FlatBallFilter(const MTmModel& model, double c, std::vector<unsigned char>* store,
                 MTmQualityPass::FlatnessMarks* kept)
      : lastTetraId_(model.tetraCounter) {
    if (store && kept && (c == kFifteenDegrees || c == kThirtyDegrees)) {
      PrepareFlatness(model, *store, *kept);
      auto look = [&](const MTmTetra* t) { NoteFlatness(t, *store, *kept); };
      if (kept->scannedId < 0) {
        // The first sweep looks at every tetra: one walk in order, fetching
        // ahead (the marks and flags do not depend on the order). Few
        // tetras reach a limit, so their nodes are not fetched ahead.
        ForEachTetraFetchingAhead<false>(model.tetras, look);
      } else {
        // The list runs in ascending id order: from its end down to the last
        // tetra looked at before.
        for (auto it = model.tetras.rbegin(); it != model.tetras.rend(); ++it) {
          const MTmTetra* t = *it;
          if (t->id <= kept->scannedId) break;
          look(t);
        }
      }
      kept->scannedId = std::max(kept->scannedId, model.tetraCounter);
      marked_ = c == kFifteenDegrees ? &kept->fifteen : &kept->thirty;
      return;
    }
    if (store) PrepareFlatness(model, *store);
    own_.assign(static_cast<std::size_t>(std::max(model.nodeCounter, 0)) + 1, 0);
    ForEachTetraFetchingAhead<false>(model.tetras, [&](const MTmTetra* t) {
      if (!ReachesLimit(t, c, store)) return;
      for (const MTmNode* n : t->nodes) MarkNode(own_, n);
    });
    marked_ = &own_;
  }
  bool MayReach(const MTmNode* p) const {
    const std::size_t id = static_cast<std::size_t>(p->id);
    if (p->id < 0 || id >= marked_->size() || (*marked_)[id]) return true;
    return !p->tetras.empty() && p->tetras.back()->id > lastTetraId_;
  }

 private:
  std::vector<char> own_;
  const std::vector<char>* marked_ = nullptr;
  int lastTetraId_;
};

// For rounds over the tetras in id order that act on the bad ones (IsBad,
// with the mean quality fixed) by moving nodes and make or delete no tetra:
// a tetra that was not bad when a round looked at it, and that no move has
// changed since, is not bad when the next round comes to it. So a round
// looks at the tetras that were bad in the last one and those a move changed
// (the tetras of the moved node's ball), the first round at all of them
// that can be bad: IsBad's limits are never below kNeverBad, so a tetra of no
// larger quality is passed over from the start.
class BadTetraRounds {
 public:
  // A tetra is found by its slot in the model's list (no tetra is made or
  // deleted while the rounds run, so the slots stay), not by its id: ids run
  // up to the number of tetras ever made, many times the live ones.
  explicit BadTetraRounds(const MTmModel& model) : BadTetraRounds(model, [](MTmTetra*) {}) {}
  // The same, calling alsoEach on every tetra of the walk that lists them.
  // With a kept order (the list's order and places of an earlier set of
  // rounds, the list unchanged since), the walk goes along it instead of
  // listing the tetras again; the order is handed back to it at the end.
  template <class Fn>
  BadTetraRounds(const MTmModel& model, Fn&& alsoEach, MTmQualityPass::TetraOrder* kept = nullptr) : kept_(kept) {
    look_.reserve(model.tetras.size());
    if (kept && !kept->tetras.empty() && kept->tetras.size() == model.tetras.size() &&
        kept->placeBySlot.size() == model.tetras.SlotCount()) {
      order_.swap(kept->tetras);
      slotOf_.swap(kept->placeBySlot);
      constexpr std::size_t kAhead = 16;
      for (std::size_t i = 0; i < order_.size() && i < kAhead; ++i) FetchTetraRecord(order_[i]);
      for (std::size_t i = 0; i < order_.size(); ++i) {
        if (i + kAhead < order_.size()) FetchTetraRecord(order_[i + kAhead]);
        MTmTetra* t = order_[i];
#if TOVRANE_DEBUG_CHECKS
        TOVRANE_DEBUG_CHECK(model.tetras.contains(t) && slotOf_[t->listSlot] == static_cast<int>(i),
                            "the sweep order holds the model's tetrahedra");
#endif
        alsoEach(t);
        look_.push_back(t->quality > kNeverBad ? 1 : 0);
      }
    } else {
      order_.reserve(model.tetras.size());
      slotOf_.assign(model.tetras.SlotCount(), -1);
      ForEachTetraFetchingAhead<false>(model.tetras, [this, &alsoEach](MTmTetra* t) {
        alsoEach(t);
        const std::size_t slot = t->listSlot;
        if (slot < slotOf_.size()) slotOf_[slot] = static_cast<int>(order_.size());
        order_.push_back(t);
        look_.push_back(t->quality > kNeverBad ? 1 : 0);
      });
    }
    next_.assign(order_.size(), 0);
  }
  ~BadTetraRounds() {
    if (!kept_) return;
    kept_->tetras.swap(order_);
    kept_->placeBySlot.swap(slotOf_);
  }
  BadTetraRounds(const BadTetraRounds&) = delete;
  BadTetraRounds& operator=(const BadTetraRounds&) = delete;
  std::size_t Size() const { return order_.size(); }
  MTmTetra* At(std::size_t i) const { return order_[i]; }
  bool Look(std::size_t i) const { return look_[i] != 0; }
  // Starts fetching the record a round will look at some steps after i (a
  // round meets the records far apart in memory).
  void FetchAhead(std::size_t i) const {
    constexpr std::size_t kAhead = 16;
    if (i + kAhead < order_.size() && look_[i + kAhead]) FetchTetraRecord(order_[i + kAhead]);
  }
  // The tetra at i was bad when looked at.
  void WasBad(std::size_t i) { next_[i] = 1; }
  // The node moved while the round was at i.
  void Moved(const MTmNode* n, std::size_t i) {
    for (const MTmTetra* u : n->tetras) {
      const int j = u->listSlot < slotOf_.size() ? slotOf_[u->listSlot] : -1;
      if (j < 0 || order_[static_cast<std::size_t>(j)] != u) {
        everything_ = true;
        continue;
      }
      next_[static_cast<std::size_t>(j)] = 1;
      if (static_cast<std::size_t>(j) > i) look_[static_cast<std::size_t>(j)] = 1;
    }
  }
  void EndRound() {
    look_.swap(next_);
    if (everything_) std::fill(look_.begin(), look_.end(), 1);
    std::fill(next_.begin(), next_.end(), 0);
  }

 private:
  std::vector<MTmTetra*> order_;
  std::vector<int> slotOf_;
  std::vector<char> look_;
  std::vector<char> next_;
  bool everything_ = false;
  MTmQualityPass::TetraOrder* kept_ = nullptr;
};

// The node's first ray, when it has one.
const MTmRay* FirstRay(const MTmNode* n) { return n->rays.empty() ? nullptr : n->rays.front(); }

bool FirstRayAlongFeature(const MTmNode* n) {
  const MTmRay* ray = FirstRay(n);
  return ray && (ray->kind == 4 || ray->kind == 5);
}

// A node whose only ray was re-aimed along a feature edge keeps its place.
bool OnlyReaimedRay(const MTmNode* n) {
  return n->rays.size() == 1 && n->rays.front() && n->rays.front()->kind == 4 && n->rays.front()->reaimed;
}

int LowestLayer(const MTmTetra* t) {
  int lowest = 100;
  for (const MTmNode* n : t->nodes) lowest = std::min(lowest, n->layerIndex);
  return lowest;
}

// The two slots other than a and b, ascending.
void OtherSlots(int a, int b, int& l, int& m) {
  l = m = -1;
  for (int s = 0; s < 4; ++s) {
    if (s == a || s == b) continue;
    if (l < 0) {
      l = s;
    } else {
      m = s;
    }
  }
}

bool HoldsBoth(const MTmSurfaceTriangle* f, const MTmNode* a, const MTmNode* b) {
  bool hasA = false, hasB = false;
  for (const MTmNode* n : f->nodes) {
    hasA = hasA || n == a;
    hasB = hasB || n == b;
  }
  return hasA && hasB;
}

MTmNode* ThirdNode(const MTmSurfaceTriangle* f, const MTmNode* a, const MTmNode* b) {
  for (MTmNode* n : f->nodes)
    if (n != a && n != b) return n;
  return nullptr;
}

int SlotOf(const MTmSurfaceTriangle* f, const MTmNode* n) {
  for (int s = 0; s < 3; ++s)
    if (f->nodes[s] == n) return s;
  return -1;
}

}  // namespace

MTmQualityPass::MTmQualityPass(MTmModel* m) : model(m) {
  if (model && model->parameters) {
    size = model->parameters->Size;
    halfLayers = (model->parameters->Layers + 1) / 2;
  }
  longEdge = 1.4 * size;
}

MTmQualityPass::~MTmQualityPass() {
  if (boundary && model && model->boundary == boundary) model->boundary = nullptr;
  delete boundary;
}

bool MTmQualityPass::IsBad(const MTmTetra* t) const {
  const double hi = std::max(4.0 * model->meanQuality, 30.0);
  const double lo = std::max(2.0 * model->meanQuality, 15.0);
  return t->quality > hi || (t->quality > lo && Flattest(t) > kThirtyDegrees);
}

void MTmQualityPass::Run() {
  const MTmParameters* parameters = model->parameters;
  if (parameters && parameters->SkipQualityPass) return;
  boundary = new MTmBoundary();
  model->boundary = boundary;
  // New nodes are not binned while the pass runs. The locator belongs to the
  // pass that built it (the interior node pass deletes its own), so it is
  // only detached here.
  model->nodeLocator = nullptr;
  // One walk makes the surface-triangle index (MTmModel::CollectSurfaceTriangles:
  // the same triangles in the same order), gathers the quality figures and
  // stamps the tetras that carry no layer stamp yet. Most carry theirs
  // already, and few have a boundary face: their nodes are not fetched ahead.
  static const int kInward[4][3] = {{1, 2, 3}, {2, 0, 3}, {3, 0, 1}, {0, 2, 1}};
  MTmModel::QualityTally tally;
  ForEachTetraFetchingAhead<false>(model->tetras, [this, &tally](MTmTetra* t) {
    for (int k = 0; k < 4; ++k) {
      if (t->neighbours[k]) continue;
      const int* s = kInward[k];
      boundary->AddTriangle(t->nodes[s[0]], t->nodes[s[1]], t->nodes[s[2]]);
    }
    tally.Add(t->quality);
    if (t->layerStamp > 0) return;
    int layer = -1;
    for (const MTmNode* n : t->nodes) layer = std::max(layer, n->layerIndex);
    t->layerStamp = layer;
  });
  model->StoreQualityStats(tally);
  model->ResetNodeStates();
  RepairSweeps();
  model->CompactTetras();
  SettleAndRelocate();
  model->CompactTetras();
  LiftLowestNodes();
  // The lifting and the nudging move nodes only: the second walks the
  // tetras in the order the first listed.
  keepTetraOrder = true;
  LiftNodesOffFaces();
  NudgeNodesInPlane();
  keepTetraOrder = false;
  tetraOrder = {};
  if (parameters && parameters->LayerGradingRatio > 0.0) {
    GradeLayers();
    LiftLayerNodes();
  }
  if (parameters && parameters->ShiftSurface) model->ShiftSurfaceNodes();
  model->ClearNodeTriangles();
  model->boundary = nullptr;
  boundary->Clear();
  delete boundary;
  boundary = nullptr;
  RelaxFlaggedNodes();
}

namespace {

// StripFlatBoundaryTetras, calling kept on every tetra that stays, in list
// order. The records lie far apart in memory: those some steps ahead are
// fetched while the current one is looked at (only the current tetra is
// deleted, so the ones ahead stay).
template <class Fn>
int StripFlatTetras(MTmModel& model, double c, Fn&& kept) {
  static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  constexpr int kAhead = 16;
  int count = 0;
  auto far = model.tetras.begin();
  for (int i = 0; i < kAhead && far != model.tetras.end(); ++i, ++far) FetchTetraRecord(*far);
  for (auto it = model.tetras.begin(); it != model.tetras.end();) {
    if (far != model.tetras.end()) {
      FetchTetraRecord(*far);
      ++far;
    }
    MTmTetra* t = *it;
    ++it;
    bool flat = false;
    if (t->quality > kStripQuality) {
      for (const auto& pair : kPairs) {
        if (t->neighbours[pair[0]] || t->neighbours[pair[1]]) continue;
        if (Dot(t->faceNormals[pair[0]], t->faceNormals[pair[1]]) > c) {
          flat = true;
          break;
        }
      }
    }
    if (!flat) {
      kept(t);
      continue;
    }
    model.EraseTetra(t);
    delete t;
    ++count;
  }
  return count;
}

}  // namespace

int MTmQualityPass::RepairSweeps() {
  // Up to and through the sliver splits no node moves: the flatness of a
  // tetra is kept. The strip's walk notes it for every tetra that stays,
  // which the first flat-edge sweep would otherwise do in a walk of its own.
  flatnessById.clear();
  flatMarks = {};
  worstOfBall.clear();
  worstOfBallSlot.clear();
  PrepareFlatness(*model, flatnessById, flatMarks);
  // The same walk marks the nodes the top-layer flips and the node repairs
  // start from (their quality limits, as they will take them: the mean
  // quality stays until then).
  const std::size_t nodeSlots = static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1;
  startMarks.flip.assign(nodeSlots, 0);
  startMarks.repair.assign(nodeSlots, 0);
  startMarks.flipQuality = std::max(3.0 * model->meanQuality, 15.0);
  startMarks.repairQuality = std::min(2.0 * model->meanQuality, 15.0);
  StripFlatTetras(*model, kOneDegree, [this](const MTmTetra* t) {
    NoteFlatness(t, flatnessById, flatMarks);
    const bool flip = !(t->quality < startMarks.flipQuality);
    const std::size_t id = static_cast<std::size_t>(t->id);
    const bool exceeds = t->id >= 0 && id < flatnessById.size() && (flatnessById[id] & kFlatnessKnown)
                             ? (flatnessById[id] & kExceedsFifteen) != 0
                             : t->DihedralMeasure() > kFifteenDegrees;
    const bool repair = t->quality > startMarks.repairQuality || exceeds;
    if (flip)
      for (const MTmNode* n : t->nodes) MarkNode(startMarks.flip, n);
    if (repair)
      for (const MTmNode* n : t->nodes) MarkNode(startMarks.repair, n);
  });
  flatMarks.scannedId = model->tetraCounter;
  startMarks.lastTetraId = model->tetraCounter;
  keepFlatness = true;
  RemeshFlatEdgeShells(1, kFifteenDegrees);
  RemeshFlatEdgeShells(2, kFifteenDegrees);
  int repaired = 0;
  repaired += RemeshFlatEdgeShells(1, kThirtyDegrees);
  repaired += RemeshFlatEdgeShells(2, kThirtyDegrees);
  repaired += FlipLayerTopPairs();
  repaired += InsertIntoFlatEdgeShells(1, kFifteenDegrees);
  repaired += InsertIntoFlatEdgeShells(2, kFifteenDegrees);
  repaired += SplitCrossingSliverEdges(kFifteenDegrees);
  keepFlatness = false;
  std::vector<unsigned char>().swap(flatnessById);
  startMarks.flip = {};
  flatMarks = {};
  std::vector<WorstOfBall>().swap(worstOfBall);
  std::vector<int>().swap(worstOfBallSlot);
  repaired += RepairNodeTetras(kFifteenDegrees);
  startMarks = {};
  model->CompactTetras();
  if (repaired > 0) RelocateNodes(1);
  StripFlatBoundaryTetras(kSurfaceFlipCosine);
  model->SplitSurfaceTetras();
  return model->SplitSurfaceNodeEdges();
}

int MTmQualityPass::StripFlatBoundaryTetras(double c) {
  return StripFlatTetras(*model, c, [](const MTmTetra*) {});
}

int MTmQualityPass::SettleAndRelocate() {
  model->ResetNodeStates();
  model->ResetTetraKinds();
  // Every node of a tetra is settled first. A node's ball holds exactly the
  // listed tetras that have the node, so these are the nodes with a ball:
  // one walk over the nodes instead of four scattered writes per tetra.
  for (MTmNode* n : model->nodes) {
    if (!n->tetras.empty()) n->settled = 2;
  }
#if TOVRANE_DEBUG_CHECKS
  for (const MTmNode* n : model->nodes)
    for (const MTmTetra* t : n->tetras)
      TOVRANE_DEBUG_CHECK(model->tetras.contains(t) && t->NodeIndex(n) >= 0, "node and tetrahedron links");
  for (const MTmTetra* t : model->tetras)
    for (const MTmNode* n : t->nodes)
      TOVRANE_DEBUG_CHECK(n->settled == 2, "every node of a tetrahedron settled");
#endif
  ForEachTetraFetchingAhead<false>(model->tetras, [](MTmTetra* t) {
    if (t->quality < kSoundQuality) return;
    const double flatness = Flattest(t);
    if (!(flatness > kFifteenDegrees)) return;
    for (MTmNode* n : t->nodes) {
      if (FirstRayAlongFeature(n)) continue;
      if (!n->rays.empty() && (flatness < kThreeDegrees || t->quality < kRayQuality)) continue;
      n->settled = 0;
    }
  });
  int count = 0;
  for (int round = 0; round < kRounds; ++round) {
    count = RelocateNodes(2);
    if (count == 0) break;
  }
  return count;
}

int MTmQualityPass::RelocateNodes(int mode) {
  const double reach = kReach * size;
  const double bad = std::max(3.0 * model->meanQuality, 15.0);
  MTmCavity cavity;
  int count = 0;
  for (MTmNode* n : model->nodes) {
    if (n->layerIndex <= 0 || !(n->kind == 2 || n->settled != 2)) continue;
    const double worst = n->WorstTetraQuality();
    if (worst < kRayQuality && FirstRayAlongFeature(n)) continue;
    if (mode == 1 && !(worst >= bad && (n->rays.empty() || worst >= kRayQuality))) continue;
    if (!cavity.CollectNodeBall(n, mode == 1)) {
      cavity.Clear();
      continue;
    }
    const double limit = kImprovement * cavity.worstQuality;
    double g[3] = {n->position[0], n->position[1], n->position[2]};
    cavity.Centroid(g);
    double p[3];
    for (int i = 0; i < 3; ++i) p[i] = n->rays.empty() ? g[i] : n->position[i] + kRayStep * (g[i] - n->position[i]);
    for (int attempt = 0; attempt < kTries; ++attempt) {
      bool accepted = !cavity.faces.empty() && cavity.CheckStar(p, limit);
      if (accepted) {
        for (const MTmNode* w : cavity.nodes) {
          const double d = Distance(p, w->position);
          if (d > reach && d > Distance(n->position, w->position)) {
            accepted = false;
            break;
          }
        }
      }
      if (accepted) {
        MoveTo(n, p);
        n->UpdateTetras();
        n->FreeTetras();
        ++count;
        break;
      }
      for (int i = 0; i < 3; ++i) p[i] = n->position[i] + 0.5 * (p[i] - n->position[i]);
    }
    cavity.Unmark();
    cavity.Clear();
  }
  return count;
}

void MTmQualityPass::LiftLowestNodes() {
  model->ResetNodeStates();
  model->ResetTetraKinds();
  // Moves make or delete no tetra: the list stays as the walk found it.
  ForEachTetraFetchingAhead<false>(model->tetras, [this](MTmTetra* t) {
    if (!IsBad(t)) return;
    const double s = 2.0 * t->MinNodeSize();
    if (s < 0.0) return;
    int slot = -1;
    double foot[3];
    const double h = t->ShortestHeight(slot, foot);
    if (slot < 0 || !(s > h)) return;
    MTmNode* n = t->nodes[slot];
    if (n->layerIndex < 1 || OnlyReaimedRay(n)) return;
    double d[3] = {n->position[0] - foot[0], n->position[1] - foot[1], n->position[2] - foot[2]};
    const double length = Normalize(d);
    if (length > 0.0) model->MoveNodeAlong(n, d, length);
  });
}

void MTmQualityPass::LiftNodesOffFaces() {
  model->ResetNodeStates();
  model->ResetTetraKinds();
  // The walk that lists the tetras clears their locks and gathers the
  // quality figures the rounds read.
  MTmModel::QualityTally tally;
  BadTetraRounds rounds(
      *model,
      [&tally](MTmTetra* t) {
        t->lockState = 0;
        tally.Add(t->quality);
      },
      keepTetraOrder ? &tetraOrder : nullptr);
  model->StoreQualityStats(tally);
  for (int round = 0; round < kRounds; ++round) {
    int moved = 0;
    for (std::size_t i = 0; i < rounds.Size(); ++i) {
      rounds.FetchAhead(i);
      if (!rounds.Look(i)) continue;
      MTmTetra* t = rounds.At(i);
      if (!IsBad(t)) continue;
      rounds.WasBad(i);
      const double s = 2.0 * t->MinNodeSize();
      if (s < 0.0) continue;
      for (int k = 0; k < 4; ++k) {
        MTmNode* n = t->nodes[k];
        if (n->layerIndex == 0 || OnlyReaimedRay(n)) continue;
        const double* o = t->nodes[(k + 1) % 4]->position;
        const double d[3] = {o[0] - n->position[0], o[1] - n->position[1], o[2] - n->position[2]};
        const double h = std::fabs(Dot(d, t->faceNormals[k]));
        if (!(s > h)) continue;
        const double up[3] = {-t->faceNormals[k][0], -t->faceNormals[k][1], -t->faceNormals[k][2]};
        if (model->MoveNodeAlong(n, up, h)) {
          ++moved;
          rounds.Moved(n, i);
        }
      }
    }
    if (moved == 0) break;
    rounds.EndRound();
  }
}

void MTmQualityPass::NudgeNodesInPlane() {
  model->ResetNodeStates();
  model->ResetTetraKinds();
  MTmCavity cavity;
  // The quality figures are gathered on the walk that lists the tetras.
  MTmModel::QualityTally tally;
  BadTetraRounds rounds(*model, [&tally](MTmTetra* t) { tally.Add(t->quality); },
                        keepTetraOrder ? &tetraOrder : nullptr);
  model->StoreQualityStats(tally);
  for (int round = 0; round < kRounds; ++round) {
    int moved = 0;
    for (std::size_t i = 0; i < rounds.Size(); ++i) {
      rounds.FetchAhead(i);
      if (!rounds.Look(i)) continue;
      MTmTetra* t = rounds.At(i);
      if (!IsBad(t)) continue;
      rounds.WasBad(i);
      const double m = t->MinNodeSize();
      for (int k = 0; k < 4; ++k) {
        MTmNode* n = t->nodes[k];
        if (n->layerIndex == 0 || OnlyReaimedRay(n)) continue;
        const double nk[3] = {t->faceNormals[k][0], t->faceNormals[k][1], t->faceNormals[k][2]};
        MTmNode* others[3];
        if (k % 2 == 0) {
          others[0] = t->nodes[(k + 1) % 4];
          others[1] = t->nodes[(k + 3) % 4];
          others[2] = t->nodes[(k + 2) % 4];
        } else {
          others[0] = t->nodes[(k + 1) % 4];
          others[1] = t->nodes[(k + 2) % 4];
          others[2] = t->nodes[(k + 3) % 4];
        }
        if (!cavity.CollectNodeBall(n, false)) {
          cavity.Clear();
          continue;
        }
        double best = cavity.worstQuality;
        const double limit = kNudgeImprovement * best;
        bool found = false;
        double candidate[3];
        for (const MTmNode* h : others) {
          double v[3] = {h->position[0] - n->position[0], h->position[1] - n->position[1],
                         h->position[2] - n->position[2]};
          const double along = Dot(v, nk);
          for (int i = 0; i < 3; ++i) v[i] -= along * nk[i];
          const double length = std::sqrt(Dot(v, v));
          double step = kNudgeStep * length;
          if (m > 0.0) step = std::min(step, 0.5 * m);
          double p[3] = {n->position[0], n->position[1], n->position[2]};
          if (length > 0.0)
            for (int i = 0; i < 3; ++i) p[i] += step * v[i] / length;
          double worst = 0.0;
          if (cavity.EvaluateStar(p, limit, kThirtyDegrees, worst) && worst < best) {
            found = true;
            best = worst;
            for (int i = 0; i < 3; ++i) candidate[i] = p[i];
          }
        }
        if (found) {
          MoveTo(n, candidate);
          n->UpdateTetras();
          ++moved;
          rounds.Moved(n, i);
        }
        cavity.Unmark();
        cavity.Clear();
      }
    }
    if (moved == 0) break;
    rounds.EndRound();
  }
}

void MTmQualityPass::RelaxFlaggedNodes() {
  model->ResetNodeStates();
  // A node is flagged once: flagging sets its state to 4.
  std::vector<MTmNode*> flagged;
  auto flag = [&flagged](MTmNode* n) {
    if (n->faces.empty() && n->state == 1) {
      flagged.push_back(n);
      n->state = 4;
    }
  };
  // Flagging moves nothing, so one walk over the tetras gathers what the
  // node tests below read: the nodes at an end of an edge longer than twice
  // the face size (only they need their neighbours), and per node the sum
  // and the largest of its tetras' volumes, added in id order as its ball
  // lists them. The same walk gathers the mean quality, which sets the
  // quality limit of the flags: it keeps the tetras above a floor that the
  // limit hardly ever falls under (the quality of a tetra is at least 1),
  // and their nodes are flagged once the limit is known.
  constexpr double kLimitFloor = 3.0;
  struct Candidate {
    MTmTetra* tetra;
    double quality;
  };
  std::vector<Candidate> aboveFloor;
  MTmModel::QualityTally tally;
  const std::size_t nodeSlots = static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1;
  std::vector<char> longEnds(nodeSlots, 0);
  std::vector<double> volumeSum(nodeSlots, 0.0);
  std::vector<double> volumeLargest(nodeSlots, 0.0);
  const double threshold = LongEdgeThreshold(2.0 * model->faceSize);
  ForEachTetraFetchingAhead(model->tetras, [&](MTmTetra* t) {
    const double quality = t->quality;
    tally.Add(quality);
    if (t->DihedralMeasure() > kFifteenDegrees) {
      for (MTmNode* n : t->nodes) flag(n);
    } else if (quality > kLimitFloor) {
      aboveFloor.push_back({t, quality});
    }
    MarkLongEdgeEnds(t, threshold, longEnds);
    for (const MTmNode* n : t->nodes) {
      const std::size_t id = static_cast<std::size_t>(n->id);
      if (n->id < 0 || id >= nodeSlots) continue;
      volumeSum[id] += t->volume;
      volumeLargest[id] = std::max(volumeLargest[id], t->volume);
    }
  });
  model->StoreQualityStats(tally);
  const double limit = std::min(4.0 * model->meanQuality, 30.0);
  if (limit >= kLimitFloor) {
    for (const Candidate& c : aboveFloor)
      if (c.quality > limit)
        for (MTmNode* n : c.tetra->nodes) flag(n);
  } else {
    ForEachTetraFetchingAhead<false>(model->tetras, [&](MTmTetra* t) {
      if (t->quality > limit)
        for (MTmNode* n : t->nodes) flag(n);
    });
  }
  std::vector<Candidate>().swap(aboveFloor);
  std::vector<MTmNode*> around;
  for (MTmNode* c : model->nodes) {
    if (c->state != 1 || c->tetras.empty()) continue;
    const std::size_t id = static_cast<std::size_t>(c->id);
    const bool indexed = c->id >= 0 && id < nodeSlots;
    if (!indexed || longEnds[id]) {
      c->CollectTetraNeighbours(around);
      for (MTmNode* g : around) {
        if (g->state == 1 && Distance(g->position, c->position) > 2.0 * model->faceSize) {
          flag(c);
          flag(g);
        }
      }
    }
    if (c->state == 1 && c->faces.empty()) {
      double sum = 0.0, largest = 0.0;
      if (indexed) {
        sum = volumeSum[id];
        largest = volumeLargest[id];
      } else {
        for (const MTmTetra* t : c->tetras) {
          sum += t->volume;
          largest = std::max(largest, t->volume);
        }
      }
      if (largest > 4.0 * sum / static_cast<double>(c->tetras.size())) flag(c);
    }
  }
  // In id order; the ids sit beside the nodes while they are sorted, so that
  // the comparisons read no node record.
  std::vector<std::pair<int, MTmNode*>> byId;
  byId.reserve(flagged.size());
  for (MTmNode* n : flagged) byId.emplace_back(n->id, n);
  std::sort(byId.begin(), byId.end(),
            [](const std::pair<int, MTmNode*>& a, const std::pair<int, MTmNode*>& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < byId.size(); ++i) flagged[i] = byId[i].second;
  std::vector<std::pair<int, MTmNode*>>().swap(byId);
  if (!flagged.empty()) RelaxRounds(flagged);
  model->UpdateQualityStats();
}

// The rounds only move nodes: no tetra is made or deleted. A node's round
// step (its ball's worst quality, the relocation into the ball) reads the
// positions of the ball's nodes and what is computed from them, and the kinds
// of the tetras around the ball, which every step leaves free. So when no
// node of its ball has moved since its last step, the step would give the
// same answer and change nothing: that answer is counted again without the
// work. Should a tetra still carry a cavity kind from elsewhere, a step could
// change what a later one sees; then every step runs.
void MTmQualityPass::RelaxRounds(const std::vector<MTmNode*>& flagged) {
  // The model counts its tetras whose kind reads other than 1.
  bool reuse = model->tetraKindClock.marked == 0;
  // Per flagged node whether a node of its ball (itself included) has moved
  // since its last step began. Balls do not change here, and a node lies in
  // the ball of every node of its own ball: a move marks the flagged nodes of
  // the mover's ball.
  std::vector<int> flaggedAt(static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1, -1);
  for (std::size_t i = 0; i < flagged.size(); ++i) {
    const std::size_t id = static_cast<std::size_t>(flagged[i]->id);
    if (flagged[i]->id >= 0 && id < flaggedAt.size()) {
      flaggedAt[id] = static_cast<int>(i);
    } else {
      reuse = false;
    }
  }
  std::vector<char> stirred(flagged.size(), 0);
  // Whether the node has stepped once, and that step's answer.
  std::vector<char> asked(flagged.size(), 0);
  std::vector<char> answer(flagged.size(), 0);
  auto markMove = [&](const MTmNode* n) {
    for (const MTmTetra* t : n->tetras)
      for (const MTmNode* m : t->nodes) {
        const std::size_t id = static_cast<std::size_t>(m->id);
        if (m->id < 0 || id >= flaggedAt.size()) {
          reuse = false;
        } else if (flaggedAt[id] >= 0) {
          stirred[static_cast<std::size_t>(flaggedAt[id])] = 1;
        }
      }
  };
  // The index of the next node after i whose step runs, as far as is known
  // now (a move may yet stir one on the way).
  auto nextToStep = [&](std::size_t i) {
    std::size_t j = i + 1;
    while (j < flagged.size() && reuse && asked[j] && !stirred[j]) ++j;
    return j;
  };
  for (int round = 0; round < kRelaxRounds; ++round) {
    int moved = 0;
    for (std::size_t i = 0; i < flagged.size(); ++i) {
      // A node that has stepped had a ball, and balls do not change here:
      // its record is read only when it steps again.
      if (reuse && asked[i] && !stirred[i]) {
        if (answer[i]) ++moved;
        continue;
      }
      MTmNode* n = flagged[i];
      if (n->tetras.empty()) continue;
      // The balls lie far apart in memory: while this node steps, the
      // records of the next one's ball are fetched, and the record of the
      // node after that, whose ball is fetched at the next step.
      const std::size_t next = nextToStep(i);
      if (next < flagged.size()) {
        for (const MTmTetra* t : flagged[next]->tetras) FetchTetraRecord(t);
        const std::size_t after = nextToStep(next);
        if (after < flagged.size()) __builtin_prefetch(&flagged[after]->tetras);
      }
      asked[i] = 1;
      stirred[i] = 0;
      bool result = false, placed = false;
      const MTmRay* ray = FirstRay(n);
      if (n->WorstTetraQuality() > kRayQuality || !ray || (ray->kind != 4 && ray->kind != 5)) {
        result = n->RelocateInBall(&placed);
      }
      answer[i] = result ? 1 : 0;
      if (result) ++moved;
      if (placed) markMove(n);
    }
    if (moved == 0) break;
  }
}

MTmTetra* MTmQualityPass::FlattestOfBall(MTmNode* p, double& value, int& faceA, int& faceB) {
  return FlattestOfBallReaching(p, WorstOfBall::kAnyFlatness, value, faceA, faceB);
}

MTmTetra* MTmQualityPass::FlattestOfBallReaching(MTmNode* p, double c, double& value, int& faceA, int& faceB) {
  const std::size_t id = static_cast<std::size_t>(p->id);
  if (!keepFlatness || p->id < 0 || p->tetras.empty()) {
    FetchBallGeometry(p);
    MTmTetra* t = p->FindWorstTetra(value, faceA, faceB);
    return t && !(value < c) ? t : nullptr;
  }
  if (worstOfBallSlot.size() <= id)
    worstOfBallSlot.resize(std::max(id + 1, static_cast<std::size_t>(model->nodeCounter) + 1), -1);
  int& slot = worstOfBallSlot[id];
  if (slot < 0) {
    slot = static_cast<int>(worstOfBall.size());
    worstOfBall.emplace_back();
  }
  WorstOfBall& kept = worstOfBall[static_cast<std::size_t>(slot)];
  const std::size_t size = p->tetras.size();
  const int newestId = p->tetras.back()->id;
  if (kept.newestId < 0 || kept.size != size || kept.newestId != newestId || kept.reach > c) {
    if (c >= kThirtyDegrees) {
      // The flattest tetra reaches c only if it reaches the lower kept
      // limit, and every tetra that does not lies below every one that
      // does: the flattest among those that do, taken in the ball's order
      // with FindWorstTetra's comparison, is FindWorstTetra's whenever that
      // one reaches the limit. Few tetras do; their flags are kept by id.
      for (const MTmTetra* t : p->tetras) __builtin_prefetch(t);
      kept.tetra = nullptr;
      kept.value = 0.0;
      kept.faceA = kept.faceB = -1;
      for (MTmTetra* t : p->tetras) {
        if (!ReachesLimit(t, kThirtyDegrees, &flatnessById)) continue;
        double dot = 0.0;
        int pair[4];
        t->LargestDihedral(dot, pair);
        if (dot > kept.value) {
          kept.value = dot;
          kept.tetra = t;
          kept.faceA = pair[2];
          kept.faceB = pair[3];
        }
      }
      kept.reach = kThirtyDegrees;
    } else {
      FetchBallGeometry(p);
      kept.tetra = p->FindWorstTetra(kept.value, kept.faceA, kept.faceB);
      kept.reach = WorstOfBall::kAnyFlatness;
    }
    kept.size = size;
    kept.newestId = newestId;
  }
#if TOVRANE_DEBUG_CHECKS
  {
    double v = 0.0;
    int fa = -1, fb = -1;
    MTmTetra* w = p->FindWorstTetra(v, fa, fb);
    if (w && !(v < c)) {
      TOVRANE_DEBUG_CHECK(w == kept.tetra && v == kept.value && fa == kept.faceA && fb == kept.faceB,
                          "the kept flattest tetrahedron of the ball");
    } else {
      TOVRANE_DEBUG_CHECK(!kept.tetra || kept.value < c, "the kept flattest tetrahedron of the ball");
    }
  }
#endif
  if (!kept.tetra || kept.value < c) return nullptr;
  value = kept.value;
  faceA = kept.faceA;
  faceB = kept.faceB;
  return kept.tetra;
}

// Cavity repairs.

int MTmQualityPass::RemeshFlatEdgeShells(int mode, double c) {
  model->ResetTetraKinds();
  MTmCavity cavity;
  int count = 0;
  const FlatBallFilter filter(*model, c, keepFlatness ? &flatnessById : nullptr, keepFlatness ? &flatMarks : nullptr);
  for (MTmNode* p : model->nodes) {
    if (p->layerIndex <= 0 || p->tetras.empty() || !filter.MayReach(p)) continue;
    double f = 0.0;
    int a = -1, b = -1;
    MTmTetra* t = FlattestOfBallReaching(p, c, f, a, b);
    if (!t || t->kind != 1 || f < c) continue;
    MTmNode* g = nullptr;
    MTmNode* e = nullptr;
    if (mode == 1) {
      g = t->nodes[a];
      e = t->nodes[b];
    } else if (mode == 2) {
      int l = -1, m = -1;
      OtherSlots(a, b, l, m);
      if (!(Dot(t->faceNormals[l], t->faceNormals[m]) > c)) return count;
      g = t->nodes[l];
      e = t->nodes[m];
    } else {
      return count;
    }
    g->UnlockTetras(e);
    if (!cavity.CollectEdgeShell(g, e, true)) {
      cavity.Clear();
      continue;
    }
    if (g->SharesTriangle(e)) {
      // Exchange the boundary diagonal when the two faces at the edge are
      // coplanar within 2 degrees.
      std::vector<MTmSurfaceTriangle*> atEdge;
      for (MTmSurfaceTriangle* face : cavity.faces)
        if (HoldsBoth(face, g, e)) atEdge.push_back(face);
      if (atEdge.size() == 2 && Dot(atEdge[0]->normal, atEdge[1]->normal) > kSurfaceFlipCosine) {
        MTmSurfaceTriangle* u = atEdge[0];
        MTmSurfaceTriangle* w = atEdge[1];
        MTmNode* v = ThirdNode(u, g, e);
        MTmNode* z = ThirdNode(w, g, e);
        if (v && z && v->FindTriangleWith(g, e) && z->FindTriangleWith(g, e)) {
          const int su = SlotOf(u, e);
          const int sw = SlotOf(w, g);
          if (u->CanReplaceNode(su, z) && w->CanReplaceNode(sw, v)) {
            u->SetNode(su, z);
            w->SetNode(sw, v);
          }
        }
      }
    }
    for (int attempt = 0; attempt < kTries; ++attempt) {
      const double h = cavity.worstQuality;
      MTmNode* centre = nullptr;
      double best = 0.0;
      for (MTmNode* s : cavity.nodes) {
        if (t->NodeIndex(s) >= 0) continue;
        double q = 0.0;
        if (!cavity.StarQuality(s, q) || !(q < kImprovement * h) || !cavity.CheckDihedrals(s, f)) continue;
        if (!centre || q < best) {
          centre = s;
          best = q;
        }
      }
      if (centre) {
        model->RemoveCavityTetras(cavity);
        model->RetetrahedralizeCavity(cavity, centre, true);
        ++count;
        break;
      }
      if (attempt == kTries - 1 || !cavity.GrowAcrossFailedFaces(false) || cavity.HasInteriorNode()) {
        cavity.Unmark();
        break;
      }
    }
    cavity.Clear();
  }
  return count;
}

namespace {

// What one repair of RepairNodeTetras did: nothing, a repair that ends the
// node's turn, or a node moved off a bad tetra (the node's other bad tetras
// are still tried).
enum class TetraRepair { kNone, kRepaired, kNodeMoved };

// Marks the nodes of x's ball: their tetras have changed shape.
void MarkBall(std::vector<char>& mayRepair, const MTmNode* x) {
  for (const MTmTetra* t : x->tetras)
    for (const MTmNode* n : t->nodes) MarkNode(mayRepair, n);
}

// A bad tetra o of node p (p its slot k, L its layer index when its turn
// began) as the repairs see it: the smallest node size s and D = 0.2 s, its
// shortest height E (p's, else no repair) with p's foot F1 on the opposite
// face, that face's nodes, the face node N nearest to p at distance O, and
// o's quality before any repair.
struct BadTetra {
  MTmTetra* o;
  int k, L;
  double s, D, E, O, quality;
  double F1[3];
  MTmNode* face[3];
  MTmNode* N;
};

// The edge of p's opposite face nearest to p: its slots, p's distance S to
// it and p's foot F2 on it.
struct OppositeEdge {
  int edge[2];
  double S = 0.0;
  double F2[3];
};

// Fills g for the bad tetra o of p; false when p is not o's node with the
// shortest height or the sizes are not positive.
bool MeasureBadTetra(MTmNode* p, MTmTetra* o, int k, int L, BadTetra& g) {
  g.o = o;
  g.k = k;
  g.L = L;
  g.s = o->MinNodeSize();
  g.D = 0.2 * g.s;
  int slot = -1;
  g.E = o->ShortestHeight(slot, g.F1);
  if (!(g.E > 0.0) || slot != k || !(g.D > 0.0)) return false;
  TetraFaceNodes(o, k, g.face);
  g.N = nullptr;
  g.O = kFar;
  for (MTmNode* x : g.face) {
    const double d = Distance(x->position, p->position);
    if (d < g.O) {
      g.O = d;
      g.N = x;
    }
  }
  g.quality = o->quality;
  return true;
}

// A sliver: split one of its two flat edge pairs, the flatter ones first
// only when it is flat beyond c.
bool RefineSliver(MTmModel* model, MTmTetra* o, const int slots[4], double f, double c) {
  const int g = slots[0], h = slots[1], q = slots[2], r = slots[3];
  return model->RefineTetraEdge(o, g, h, q, r, false) || model->RefineTetraEdge(o, q, r, g, h, false) ||
         (f > c && (model->RefineTetraEdge(o, g, h, q, r, true) || model->RefineTetraEdge(o, q, r, g, h, true)));
}

// i: collapse p into its nearest face node, or merge it there.
TetraRepair CollapseIntoNearestNode(MTmModel* model, MTmNode* p, const BadTetra& g, double c,
                                    std::vector<char>& mayRepair) {
  if (!(g.D > g.E && g.N && g.D > g.O && p->IsInnerEdge(g.N))) return TetraRepair::kNone;
  if (model->CollapseEdge(p, g.N, c, -1.0)) return TetraRepair::kRepaired;
  double worst = 0.0;
  if (g.L > 0 && model->CanCollapseNode(p, g.N, c, worst) && worst < kImprovement * g.quality) {
    model->MergeNodeInto(p, g.N);
    MarkBall(mayRepair, g.N);
    return TetraRepair::kRepaired;
  }
  return TetraRepair::kNone;
}

// ii: split the nearest edge of the opposite face, or push p off it (or its
// nearest face node away when p lies on the surface), or merge p into that
// node.
TetraRepair RepairAtOppositeEdge(MTmModel* model, MTmNode* p, const BadTetra& g, const OppositeEdge& e, double c,
                                 std::vector<char>& mayRepair) {
  const int L = g.L;
  const double* F2 = e.F2;
  MTmNode* P = g.o->nodes[e.edge[0]];
  MTmNode* R = g.o->nodes[e.edge[1]];
  if (!(0.5 * g.O > e.S && (e.S < g.D || CosAngleAt(p->position, P->position, R->position) < c)))
    return TetraRepair::kNone;
  if (P->IsInnerEdge(R) && model->CanMoveEdgeToPoint(P, R, F2, kImprovement * P->WorstTetraQuality(R))) {
    MTmNode* added = model->AddNode(F2);
    added->layerIndex = std::max(L, 1);
    added->nodeClass = 2;
    model->SplitEdge(P, R, added);
    MarkBall(mayRepair, added);
    added->FreeTetras();
    return TetraRepair::kRepaired;
  }
  double v[3] = {p->position[0] - F2[0], p->position[1] - F2[1], p->position[2] - F2[2]};
  const double d = Normalize(v);
  bool moved = false;
  if (d > 0.0) {
    if (L > 0) {
      moved = model->MoveNodeAlong(p, v, d);
      if (moved) MarkBall(mayRepair, p);
    } else if (g.N && g.N->layerIndex > 0) {
      const double back[3] = {-v[0], -v[1], -v[2]};
      moved = model->MoveNodeAlong(g.N, back, d);
      if (moved) MarkBall(mayRepair, g.N);
    }
  }
  if (moved) return TetraRepair::kNodeMoved;
  double worst = 0.0;
  if (L > 0 && 0.4 * g.s > g.E && g.N && model->CanCollapseNode(p, g.N, c, worst) &&
      worst < kImprovement * g.quality) {
    model->MergeNodeInto(p, g.N);
    MarkBall(mayRepair, g.N);
    return TetraRepair::kRepaired;
  }
  return TetraRepair::kNone;
}

// iii: split the opposite face and the neighbour beyond it at p's foot,
// moved up along the face normal in steps of 0.1 E until the star of the
// pair is good enough.
bool SplitOppositeFace(MTmModel* model, const BadTetra& g, const OppositeEdge& e, MTmCavity& cavity) {
  if (!(g.O > g.D && e.S > g.D)) return false;
  MTmTetra* V = g.o->neighbours[g.k];
  if (!V) return false;
  const double* a = g.face[0]->position;
  const double* b = g.face[1]->position;
  const double* cc = g.face[2]->position;
  if (!IsPointInTriangle(g.F1, a, b, cc)) return false;
  if (!(TriangleShapeRatio(g.F1, a, b) < 10.0 && TriangleShapeRatio(g.F1, b, cc) < 10.0 &&
        TriangleShapeRatio(g.F1, cc, a) < 10.0))
    return false;
  cavity.CollectTetraPair(g.o, V);
  const double limit = 0.99 * g.quality;
  const double n[3] = {g.o->faceNormals[g.k][0], g.o->faceNormals[g.k][1], g.o->faceNormals[g.k][2]};
  double P0[3] = {g.F1[0], g.F1[1], g.F1[2]};
  bool split = false;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (cavity.CheckStar(P0, limit)) {
      MTmNode* added = model->AddNode(P0);
      added->layerIndex = std::max(g.L, 1);
      added->nodeClass = 2;
      model->RemoveCavityTetras(cavity);
      model->RetetrahedralizeCavity(cavity, added, true);
      split = true;
      break;
    }
    for (int i = 0; i < 3; ++i) P0[i] += 0.1 * g.E * n[i];
  }
  if (!split) cavity.Unmark();
  cavity.Clear();
  return split;
}

// The repairs of one bad tetra o of node p, in order: a sliver's edge
// split; else i, ii and iii above until one applies.
TetraRepair RepairBadTetra(MTmModel* model, MTmNode* p, int L, MTmTetra* o, double c, MTmCavity& cavity,
                           std::vector<char>& mayRepair) {
  const int k = o->NodeIndex(p);
  if (k < 0) return TetraRepair::kNone;
  int slots[4];
  double f = 0.0;
  if (o->IsSliver(slots, f)) return RefineSliver(model, o, slots, f, c) ? TetraRepair::kRepaired : TetraRepair::kNone;
  BadTetra g;
  if (!MeasureBadTetra(p, o, k, L, g)) return TetraRepair::kNone;
  const TetraRepair collapsed = CollapseIntoNearestNode(model, p, g, c, mayRepair);
  if (collapsed != TetraRepair::kNone) return collapsed;
  OppositeEdge e;
  o->NearestOppositeEdge(k, e.edge, e.S, e.F2);
  const TetraRepair atEdge = RepairAtOppositeEdge(model, p, g, e, c, mayRepair);
  if (atEdge != TetraRepair::kNone) return atEdge;
  return SplitOppositeFace(model, g, e, cavity) ? TetraRepair::kRepaired : TetraRepair::kNone;
}

}  // namespace

int MTmQualityPass::RepairNodeTetras(double c) {
  model->ResetTetraKinds();
  MTmCavity cavity;
  int count = 0;
  // A node acts only on the tetras of its ball whose quality exceeds its
  // limit (never below min(2 mean, 15); the mean stays for the sweep) or
  // whose flatness exceeds c. The nodes of such tetras are marked in one walk
  // first. Afterwards a tetra changes shape only when a repair remakes it (a
  // new id: the ball's newest tetra tells) or moves or swaps one of its nodes
  // (a push, a merge, an edge split): those repairs mark the nodes of the
  // changed balls. Any other node has nothing to repair.
  // The marks of the repair sweeps' start serve when taken with these limits.
  const double lowestLimit = std::min(2.0 * model->meanQuality, 15.0);
  const int lastTetraId = model->tetraCounter;
  std::vector<char> mayRepair;
  auto mark = [&mayRepair](const MTmNode* n) { MarkNode(mayRepair, n); };
  if (!startMarks.repair.empty() && startMarks.repairQuality == lowestLimit && c == kFifteenDegrees) {
    mayRepair.swap(startMarks.repair);
    mayRepair.resize(static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1, 0);
    // The tetras made since are marked here, as the walk would have.
    ForEachTetraMadeAfter(*model, startMarks.lastTetraId, [&](const MTmTetra* t) {
      if (t->quality > lowestLimit || t->DihedralMeasure() > c)
        for (const MTmNode* n : t->nodes) mark(n);
    });
  } else {
    mayRepair.assign(static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1, 0);
    ForEachTetraFetchingAhead<false>(model->tetras, [&](const MTmTetra* t) {
      if (t->quality > lowestLimit || t->DihedralMeasure() > c)
        for (const MTmNode* n : t->nodes) mark(n);
    });
  }
  auto mayHaveBad = [&](const MTmNode* p) {
    const std::size_t id = static_cast<std::size_t>(p->id);
    if (p->id < 0 || id >= mayRepair.size() || mayRepair[id]) return true;
    return !p->tetras.empty() && p->tetras.back()->id > lastTetraId;
  };
  std::vector<MTmTetra*> bad;
  for (MTmNode* p : model->nodes) {
    if (!mayHaveBad(p)) {
#if TOVRANE_DEBUG_CHECKS
      // A node passed over has no tetra the test below would pick.
      for (const MTmTetra* t : p->tetras)
        TOVRANE_DEBUG_CHECK(!(t->quality > lowestLimit || t->DihedralMeasure() > c), "a node passed over has a bad tetrahedron");
#endif
      continue;
    }
    const int L = p->layerIndex;
    double e = 2.0 * model->meanQuality;
    if (!FirstRayAlongFeature(p)) e = std::min(e, 15.0);
    bad.clear();
    FetchBallGeometry(p);
    for (MTmTetra* t : p->tetras)
      if (t->quality > e || t->DihedralMeasure() > c) bad.push_back(t);
    // The node's bad tetras in turn until a repair ends its turn.
    for (MTmTetra* o : bad) {
      const TetraRepair done = RepairBadTetra(model, p, L, o, c, cavity, mayRepair);
      if (done != TetraRepair::kNone) ++count;
      if (done == TetraRepair::kRepaired) break;
    }
  }
  return count;
}

int MTmQualityPass::InsertIntoFlatEdgeShells(int mode, double c) {
  model->ResetTetraKinds();
  MTmCavity cavity;
  int count = 0;
  const FlatBallFilter filter(*model, c, keepFlatness ? &flatnessById : nullptr, keepFlatness ? &flatMarks : nullptr);
  for (MTmNode* p : model->nodes) {
    if (p->layerIndex <= 0 || p->tetras.empty() || !filter.MayReach(p)) continue;
    double f = 0.0;
    int a = -1, b = -1;
    MTmTetra* t = FlattestOfBallReaching(p, c, f, a, b);
    if (!t || t->kind != 1 || f < c) continue;
    int layer = LowestLayer(t);
    if (layer <= 0) ++layer;
    int l = -1, m = -1;
    OtherSlots(a, b, l, m);
    MTmNode* x = nullptr;
    MTmNode* y = nullptr;
    double u[3], M[3];
    int n1 = 0, n2 = 0, e1 = 0, e2 = 0;
    if (mode == 1) {
      n1 = a, n2 = b, e1 = l, e2 = m;
    } else if (mode == 2) {
      n1 = l, n2 = m, e1 = a, e2 = b;
    } else {
      return count;
    }
    x = t->nodes[n1];
    y = t->nodes[n2];
    for (int i = 0; i < 3; ++i) {
      u[i] = -(t->faceNormals[n1][i] + t->faceNormals[n2][i]);
      M[i] = 0.5 * (t->nodes[e1]->position[i] + t->nodes[e2]->position[i]);
    }
    Normalize(u);
    if (!x || !y || x->SharesTriangle(y)) continue;
    double D = p->spacing;
    if (D < 0.0) D = p->GetRaySpacing();
    if (!(D > 0.0)) D = 0.1 * size;
    if (!cavity.CollectEdgeShell(x, y, false)) {
      cavity.Clear();
      continue;
    }
    bool inserted = false;
    for (int attempt = 0; attempt < kTries && !inserted; ++attempt) {
      const double limit = kImprovement * cavity.worstQuality;
      double P[3];
      for (int i = 0; i < 3; ++i) P[i] = M[i] + D * u[i];
      for (int position = 0; position < kTries; ++position) {
        if (cavity.MarkFailingFaces(P, limit, f)) {
          MTmNode* added = model->AddNode(P);
          added->layerIndex = layer;
          model->RemoveCavityTetras(cavity);
          model->RetetrahedralizeCavity(cavity, added, true);
          ++count;
          inserted = true;
          break;
        }
        for (int i = 0; i < 3; ++i) P[i] = M[i] + 0.8 * (P[i] - M[i]);
      }
      if (inserted || !cavity.GrowAcrossFailedFaces(false) || cavity.HasInteriorNode()) break;
    }
    if (!inserted) cavity.Unmark();
    cavity.Clear();
  }
  return count;
}

int MTmQualityPass::SplitCrossingSliverEdges(double c) {
  model->ResetTetraKinds();
  const double minimumEdge = 0.1 * size;
  const double clearance = 0.1 * longEdge;
  int count = 0;
  // A node goes on only when its flattest tetra reaches c (the sliver's
  // flatness is that tetra's); the sweep adds nodes and remakes tetras but
  // moves no node, so the filter tells the nodes that cannot.
  const FlatBallFilter filter(*model, c, keepFlatness ? &flatnessById : nullptr, keepFlatness ? &flatMarks : nullptr);
  for (MTmNode* p : model->nodes) {
    if (p->layerIndex <= 0 || p->tetras.empty() || !filter.MayReach(p)) continue;
    // The sliver's flatness is its largest face-normal product, the same
    // value the flattest tetra is picked by: when that is below c the node
    // has nothing to split, so only a flattest tetra that reaches c is asked
    // for.
    double value = 0.0;
    int fa = -1, fb = -1;
    MTmTetra* t = FlattestOfBallReaching(p, c, value, fa, fb);
    if (!t) continue;
    int slots[4];
    double f = 0.0;
    if (!t->IsSliver(slots, f) || f < c) continue;
    const double Q = t->quality;
    MTmNode* d = t->nodes[slots[0]];
    MTmNode* e = t->nodes[slots[1]];
    MTmNode* l = t->nodes[slots[2]];
    MTmNode* m = t->nodes[slots[3]];
    if (!(Distance(d->position, e->position) > minimumEdge) || !(Distance(l->position, m->position) > minimumEdge))
      continue;
    // A sliver edge on the surface is not split: its new node would be a
    // boundary node that is not an input point, and the boundary must stay
    // the input surface.
    const bool sd = d->SharesTriangle(e);
    const bool sl = l->SharesTriangle(m);
    if (sd || sl) continue;
    double X[3], Y[3], Z[3];
    ClosestPointsOfLines(d->position, e->position, l->position, m->position, X, Y, Z, 0.001 * longEdge);
    if (Distance(X, d->position) < clearance || Distance(X, e->position) < clearance ||
        Distance(Y, l->position) < clearance || Distance(Y, m->position) < clearance)
      continue;
    std::unique_ptr<MTmCavity> A1 = MTmCavity::CollectEdgeShellExcept(d, e, t);
    std::unique_ptr<MTmCavity> A2 = MTmCavity::CollectEdgeShellExcept(l, m, t);
    if (!A1 && !A2) continue;
    int n = LowestLayer(t);
    if (n < 1) ++n;
    const double limit = kImprovement * Q;
    auto removeAll = [&]() {
      if (A1) model->RemoveCavityTetras(*A1);
      if (A2) model->RemoveCavityTetras(*A2);
      model->EraseTetra(t);
      delete t;
    };
    if (A1 && A2 && A1->CheckStar(Z, limit) && A2->CheckStar(Z, limit)) {
      MTmNode* added = model->AddNode(Z);
      added->layerIndex = n;
      removeAll();
      model->RetetrahedralizeCavity(*A1, added, true);
      model->RetetrahedralizeCavity(*A2, added, true);
      ++count;
      continue;
    }
    bool fits = (!A1 || A1->CheckStar(X, limit)) && (!A2 || A2->CheckStar(Y, limit));
    if (fits) {
      const MTmNode* pairs[4][2] = {{d, l}, {e, m}, {e, l}, {d, m}};
      for (const auto& pr : pairs) {
        double volume = 0.0;
        if (!(TetraQualityAndVolume(X, Y, pr[0]->position, pr[1]->position, &volume) < limit)) fits = false;
      }
    }
    if (!fits) {
      if (A1) A1->Unmark();
      if (A2) A2->Unmark();
      continue;
    }
    MTmNode* nx = model->AddNode(X);
    nx->layerIndex = n;
    MTmNode* ny = model->AddNode(Y);
    ny->layerIndex = n;
    removeAll();
    if (A1) model->RetetrahedralizeCavity(*A1, nx, true);
    if (A2) model->RetetrahedralizeCavity(*A2, ny, true);
    model->AddTetraLinked(nx, d, l, ny, 0);
    model->AddTetraLinked(nx, d, m, ny, 0);
    model->AddTetraLinked(nx, e, l, ny, 0);
    model->AddTetraLinked(nx, e, m, ny, 0);
    ++count;
  }
  return count;
}

int MTmQualityPass::FlipLayerTopPairs() {
  model->ResetTetraKinds();
  const int top = halfLayers;
  const double bad = std::max(3.0 * model->meanQuality, 15.0);
  MTmCavity cavity;
  int count = 0;
  // Only a node whose worst tetra is bad goes on. The sweep makes and deletes
  // tetras but moves no node, so a tetra's quality stays: the nodes of the
  // bad tetras are marked in one walk over the tetras, and a node neither
  // marked nor holding a tetra made since has nothing to flip.
  // The marks of the repair sweeps' start serve when taken with this limit.
  const int lastTetraId = model->tetraCounter;
  std::vector<char> marked;
  if (!startMarks.flip.empty() && startMarks.flipQuality == bad) {
    marked.swap(startMarks.flip);
    marked.resize(static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1, 0);
    // The tetras made since are marked here, as the walk would have.
    ForEachTetraMadeAfter(*model, startMarks.lastTetraId, [&](const MTmTetra* x) {
      if (x->quality < bad) return;
      for (const MTmNode* n : x->nodes) MarkNode(marked, n);
    });
  } else {
    marked.assign(static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1, 0);
    ForEachTetraFetchingAhead<false>(model->tetras, [&](const MTmTetra* x) {
      if (x->quality < bad) return;
      for (const MTmNode* n : x->nodes) MarkNode(marked, n);
    });
  }
  auto mayFlip = [&](const MTmNode* p) {
    const std::size_t id = static_cast<std::size_t>(p->id);
    if (p->id < 0 || id >= marked.size() || marked[id]) return true;
    return p->tetras.back()->id > lastTetraId;
  };
  for (MTmNode* p : model->nodes) {
    if (p->layerIndex < top - 1 || p->tetras.empty() || !mayFlip(p)) continue;
    MTmTetra* t = nullptr;
    double worst = 0.0;
    for (MTmTetra* x : p->tetras) {
      if (x->quality > worst) {
        worst = x->quality;
        t = x;
      }
    }
    if (!t || t->quality < bad || t->lockState == 2 || t->kind != 1) continue;
    const int k = t->NodeIndex(p);
    bool notTop = false, notBelowTop = false;
    double smallest = 1.0;
    for (int s = 0; s < 4; ++s) {
      if (s == k) continue;
      notTop = notTop || t->nodes[s]->layerIndex != top;
      notBelowTop = notBelowTop || t->nodes[s]->layerIndex != top - 1;
      smallest = std::min(smallest, Dot(t->faceNormals[k], t->faceNormals[s]));
    }
    if (!notTop || !notBelowTop || !(smallest < -kThirtyDegrees)) continue;
    MTmTetra* o = t->neighbours[k];
    if (!o || o->layerStamp < top) continue;
    const int across = o->NeighbourIndex(t);
    if (across < 0) continue;
    MTmNode* s = o->nodes[across];
    cavity.CollectTetraPair(t, o);
    const double limit = kImprovement * cavity.worstQuality;
    const double f = Flattest(t);
    auto acceptable = [&](MTmNode* centre) {
      double q = 0.0;
      return cavity.StarQuality(centre, q) && q < limit && cavity.CheckDihedrals(centre, f);
    };
    if (acceptable(p) || acceptable(s)) {
      model->RemoveCavityTetras(cavity);
      model->RetetrahedralizeCavity(cavity, p, true);
      ++count;
    } else {
      cavity.Unmark();
    }
    cavity.Clear();
  }
  return count;
}

// Tetra helpers of the repairs.

bool MTmTetra::IsSliver(int slots[4], double& dot) const {
  static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  int g = -1, h = -1;
  double best = kThirtyDegrees;
  for (const auto& pair : kPairs) {
    const double value = Dot(faceNormals[pair[0]], faceNormals[pair[1]]);
    if (value > best) {
      best = value;
      g = pair[0];
      h = pair[1];
    }
  }
  if (g < 0) return false;
  dot = best;
  int q = -1, r = -1;
  OtherSlots(g, h, q, r);
  if (!(Dot(faceNormals[q], faceNormals[r]) > kSecondPair)) return false;
  slots[0] = g;
  slots[1] = h;
  slots[2] = q;
  slots[3] = r;
  return true;
}

double MTmTetra::ShortestHeight(int& slot, double* foot) const {
  double best = kFar;
  slot = -1;
  for (int k = 0; k < 4; ++k) {
    const double* p = nodes[k]->position;
    const double* o = nodes[(k + 1) % 4]->position;
    const double* n = faceNormals[k];
    const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
    const double along = Dot(d, n);
    const double f[3] = {p[0] - along * n[0], p[1] - along * n[1], p[2] - along * n[2]};
    const double h = Distance(p, f);
    if (h < best) {
      best = h;
      slot = k;
      for (int i = 0; i < 3; ++i) foot[i] = f[i];
    }
  }
  return best;
}

void MTmTetra::NearestOppositeEdge(int k, int edge[2], double& distance, double* foot) const {
  const int* f = kFaceNodes[k];
  const int ends[3][2] = {{f[1], f[2]}, {f[2], f[0]}, {f[0], f[1]}};
  const double* p = nodes[k]->position;
  distance = kFar;
  edge[0] = edge[1] = -1;
  for (const auto& e : ends) {
    const double* a = nodes[e[0]]->position;
    const double* b = nodes[e[1]]->position;
    double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    Normalize(u);
    const double d[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double along = Dot(d, u);
    const double q[3] = {a[0] + along * u[0], a[1] + along * u[1], a[2] + along * u[2]};
    const double h = Distance(p, q);
    if (h < distance) {
      distance = h;
      edge[0] = e[0];
      edge[1] = e[1];
      for (int i = 0; i < 3; ++i) foot[i] = q[i];
    }
  }
}

// Layer grading.

void MTmQualityPass::GradeLayers() {
  const double r = model->parameters ? model->parameters->LayerGradingRatio : 1.0;
  for (MTmNode* n : model->nodes) n->settled = 0;
  model->ResetNodeStates();
  model->ResetTetraKinds();
  for (MTmRay* ray : model->rays) {
    const int b = ray->layersBuilt;
    int n = b;
    if (b >= 2) {
      for (int i = 1; i < b; ++i) {
        const MTmNode* node = ray->GetNode(i);
        if (node && node->tetras.empty()) {
          n = i;
          for (int c = 0; c < 3; ++c) ray->target[c] = node->position[c];
          break;
        }
      }
    }
    double total = 0.0, power = 1.0;
    for (int i = 0; i < n; ++i, power *= r) total += power;
    if (n <= 1) total = 1.0;
    ray->gradedFractions.assign(static_cast<size_t>(std::max(b, 0)), 1.0);
    double sum = 0.0;
    power = 1.0;
    for (int i = 0; i < n && i < b; ++i, power *= r) {
      sum += power;
      ray->gradedFractions[i] = sum / total;
    }
    ray->active = true;
  }
  int top = 0;
  for (const MTmRay* ray : model->rays)
    if (ray->active) top = std::max(top, ray->layersBuilt);
  int calls = 0;
  for (int j = 1; j <= top; ++j) {
    int moved = 0;
    do {
      moved = MoveLayerNodes(j);
      ++calls;
    } while (moved > 0 && calls < 10);
  }
}

int MTmQualityPass::MoveLayerNodes(int j) {
  MTmCavity cavity;
  int count = 0;
  if (j < 0) return 0;
  for (MTmRay* ray : model->rays) {
    if (!ray->active || ray->layersBuilt < j) continue;
    MTmNode* q = ray->GetNode(j);
    if (!q || q->nodeClass == 1 || (q->settled == 2 && q->kind != 2) || q->tetras.empty() || j == 0 ||
        j >= ray->layersBuilt)
      continue;
    if (static_cast<int>(ray->gradedFractions.size()) < j) continue;
    const double f = ray->gradedFractions[j - 1];
    if (f < 0.0) continue;
    double P[3];
    for (int i = 0; i < 3; ++i) P[i] = ray->start[i] + f * (ray->target[i] - ray->start[i]);
    if (!cavity.CollectNodeBall(q, false)) {
      cavity.Clear();
      continue;
    }
    const double limit = std::max(1.2 * cavity.worstQuality, 30.0);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (cavity.CheckStar(P, limit)) {
        MoveTo(q, P);
        q->UpdateTetras();
        q->FreeTetras();
        if (attempt == 0) q->settled = 2;
        ++count;
        break;
      }
      for (int i = 0; i < 3; ++i) P[i] = q->position[i] + 0.5 * (P[i] - q->position[i]);
    }
    cavity.Unmark();
    cavity.Clear();
  }
  return count;
}

void MTmQualityPass::LiftLayerNodes() {
  model->ResetNodeStates();
  model->ResetTetraKinds();
  model->UpdateQualityStats();
  for (MTmTetra* t : model->tetras) t->lockState = 0;
  for (int round = 0; round < kRounds; ++round) {
    int moved = 0;
    for (MTmTetra* t : model->tetras) {
      if (!IsBad(t)) continue;
      double heights[4];
      const double e2 = 2.0 * t->NodeHeights(heights);
      for (int k = 0; k < 4; ++k) {
        MTmNode* n = t->nodes[k];
        double g = heights[k];
        if (n->layerIndex == 0 || !(g > 0.0 && g < e2)) continue;
        if (n->settled == 2 && n->kind != 2) g *= 0.2;
        const double up[3] = {-t->faceNormals[k][0], -t->faceNormals[k][1], -t->faceNormals[k][2]};
        if (model->MoveNodeAlong(n, up, g)) ++moved;
      }
    }
    if (moved == 0) break;
  }
}
