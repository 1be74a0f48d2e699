#include "tetmesh/insertion/DelaunayInsertion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "MeshCommon/predicates/InSphere.h"
#include "tetmesh/records/BinGrid.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr int kMaxSweeps = 200;
constexpr int kMaxRepairPasses = 20;
constexpr int kMaxNodeSteps = 100;
constexpr double kWideAngle = 2.356194490192345;  // 135 degrees

// Only the sign is read: InSphereSign gives InSphere's signs, and settles
// the cospherical sets of a layered mesh far faster.
bool Inside(const TetMesherTetra* t, const double* p) {
  return InSphereSign(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz, p) > 0.0;
}

// Stands for a missing neighbour where a neighbour's fields are read without
// a branch: a deleted record, which no test takes and which is never in a
// cavity.
const TetMesherTetra kAbsentTetra = [] {
  TetMesherTetra t{};
  t.state = kTetraDeleted;
  return t;
}();

// Starts the loads of what a cavity growth reads of a tetrahedron it tests:
// its state, stamp and nodes, the first line of its record.
void FetchTestedFields(const TetMesherTetra* t) { __builtin_prefetch(t); }

// Starts the loads of the neighbours of a tetrahedron that may join the
// cavity, the second line of its record.
void FetchJoinedFields(const TetMesherTetra* t) { __builtin_prefetch(t->neighbours); }

// Starts the loads of a node cell, first to last field.
void FetchCell(const TetMesherCell* cell) {
  if (cell == nullptr) return;
  const char* block = reinterpret_cast<const char*>(cell);
  __builtin_prefetch(block);
  __builtin_prefetch(block + sizeof(TetMesherTetraCell) - 1);
}

bool MatchedRegionStage(int stage) { return stage == 26 || stage == 53; }

// Stages in which a repair shrinks the cavity instead of growing it.
bool ShrinkingStage(int stage) {
  switch (stage) {
    case 5:
    case 8:
    case 14:
    case 25:
    case 26:
    case 27:
    case 32:
    case 33:
    case 44:
    case 53:
      return true;
    default:
      return false;
  }
}

void RestoreCavityStates(TetMesherModel* model) {
  for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t->state == kTetraInCavity) t->state = t->savedState;
  }
}

void FreeCavityFaces(TetMesherModel* model) {
  for (TetMesherCavityFace* f = model->cavityFaces; f != nullptr;) {
    TetMesherCavityFace* next = f->next;
    TetMesherPool::Release(f);
    f = next;
  }
  model->cavityFaces = nullptr;
}

void FreeCavityFacesAndNodes(TetMesherModel* model) {
  FreeCavityFaces(model);
  FreeCells(model->cavityNodes);
  model->cavityNodes = nullptr;
}

// Cavity face records kept between the fills of a bulk insertion: a
// cavity's faces are built into them, in the order and with the contents
// BuildCavityFaces gives, instead of into pool records that every fill gives
// back. They stay the store's: a fill detaches them from the model before it
// returns.
class CavityFaceStore {
 public:
  // The faces are written one after another and linked once all are
  // written, each to the one written before it: the list BuildCavityFaces
  // makes, which puts each face at its head. Only the list being replaced
  // points into the records, so they may move while the list is built.
  void Build(TetMesherModel* model) {
    std::size_t used = 0;
    for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
      TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
      if (t == nullptr || t->state != kTetraInCavity) continue;
      // Which faces lie on the cavity's boundary, read for all four before
      // any is written: whether a neighbour is in the cavity follows no
      // pattern, and a branch on each would often be mispredicted. (A
      // missing neighbour reads as a record that is not in the cavity.)
      unsigned open = 0;
      for (int k = 0; k < 4; ++k) {
        const TetMesherTetra* nb = t->neighbours[k];
        const TetMesherTetra* read = nb != nullptr ? nb : &kAbsentTetra;
        open |= static_cast<unsigned>(read->state != kTetraInCavity) << k;
      }
      for (; open != 0; open &= open - 1) {
        const int k = __builtin_ctz(open);
        TetMesherTetra* nb = t->neighbours[k];
        TetMesherNode* a = t->nodes[kTetraFaceNodes[k][0]];
        TetMesherNode* b = t->nodes[kTetraFaceNodes[k][1]];
        TetMesherNode* d = t->nodes[kTetraFaceNodes[k][2]];
        if (a == nullptr || b == nullptr || d == nullptr) continue;
        if (used == faces_.size()) faces_.resize(std::max<std::size_t>(256, 2 * faces_.size()));
        TetMesherCavityFace& f = faces_[used++];
        f = TetMesherCavityFace{};
        f.nodes[0] = a;
        f.nodes[1] = b;
        f.nodes[2] = d;
        f.outside = nb;
        f.inside = t;
      }
    }
    for (std::size_t i = 1; i < used; ++i) faces_[i].next = &faces_[i - 1];
    model->cavityFaces = used > 0 ? &faces_[used - 1] : nullptr;
  }
  void Clear() { std::vector<TetMesherCavityFace>().swap(faces_); }

 private:
  std::vector<TetMesherCavityFace> faces_;
};

CavityFaceStore& BulkFaces() {
  static CavityFaceStore store;
  return store;
}

// The faces of the cavity, into the store when there is one.
void BuildFaces(TetMesherModel* model, CavityFaceStore* store) {
  if (store != nullptr)
    store->Build(model);
  else
    BuildCavityFaces(model);
}

// Cells of the cavity list kept between the insertions of a bulk
// insertion: the growth and the repair of one insertion take their cells
// from here, one after another, instead of taking each from the pool and
// giving it back when the cavity is cleared. The cells stay the store's: an
// insertion detaches its list from the model before it clears the cavity.
class CavityCellStore {
 public:
  // Starts an insertion: the cells of the last one are taken again.
  void Reset() {
    next_ = end_ = nullptr;
    nextChunk_ = 0;
  }
  [[gnu::always_inline]] TetMesherCell* Push(void* item, TetMesherCell* head) {
    if (next_ == end_) NextChunk();
    TetMesherCell* cell = next_++;
    cell->item = item;
    cell->next = head;
    return cell;
  }
  void Clear() {
    chunks_.clear();
    Reset();
  }

 private:
  // Cells never move once made (the list links them by address), so the
  // store grows by chunks.
  static constexpr std::size_t kChunkCells = 1024;
  void NextChunk() {
    if (nextChunk_ == chunks_.size()) chunks_.push_back(std::make_unique<TetMesherCell[]>(kChunkCells));
    next_ = chunks_[nextChunk_++].get();
    end_ = next_ + kChunkCells;
  }

  std::vector<std::unique_ptr<TetMesherCell[]>> chunks_;
  std::size_t nextChunk_ = 0;
  TetMesherCell* next_ = nullptr;
  TetMesherCell* end_ = nullptr;
};

CavityCellStore& BulkCells() {
  static CavityCellStore store;
  return store;
}

// A cell for the cavity list, from the store when there is one.
[[gnu::always_inline]] inline TetMesherCell* PushCavityCell(TetMesherModel* model, CavityCellStore* cells,
                                                            TetMesherTetra* t, TetMesherCell* head) {
  return cells != nullptr ? cells->Push(t, head) : PushCell(model->pool, t, head);
}

bool CavityHolds(const TetMesherModel* model, const TetMesherTetra* t) {
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next)
    if (c->item == t) return true;
  return false;
}

// The node rule of stages 26 and 27, read node by node or tetrahedron by
// tetrahedron (as the cavity grows, or over its list): a tetrahedron with a node nearer
// than 0.4 of the node's size settles the refusal as soon as it joins the
// list, and the partner test needs only to remember whether some node so
// far passed it.
class NodeRuleWatch {
 public:
  explicit NodeRuleWatch(const TetMesherNode* node)
      : node_(node), close_(0.4 * node->size), below_(close_ * close_ * (1.0 - 1e-12)),
        above_(close_ * close_ * (1.0 + 1e-12)) {}
  // False when t has a node too near.
  bool Admit(const TetMesherTetra* t) {
    for (const TetMesherNode* m : t->nodes)
      if (m != nullptr && m != node_ && !AdmitNode(m)) return false;
    return true;
  }
  // False when m (another node) is too near.
  bool AdmitNode(const TetMesherNode* m) {
    if (TooNear(m)) return false;
    // Once a partner is found the test has its answer: m's opposite lies in
    // another cache line of its record and need not be read.
    if (!partner_ && (m == node_->opposite || m->opposite == node_->opposite)) partner_ = true;
    return true;
  }
  bool Partner() const { return partner_; }

 private:
  // Distance(m, node) < close, read from the squared distance where that is
  // clearly below or above the squared bound (the root is monotonic and
  // correctly rounded); only a near tie takes the root.
  bool TooNear(const TetMesherNode* m) const {
    if (!(close_ > 0.0)) return Distance(m->xyz, node_->xyz) < close_;
    double d[3];
    Sub(m->xyz, node_->xyz, d);
    const double s = Dot(d, d);
    if (s < below_) return true;
    if (s > above_) return false;
    return Distance(m->xyz, node_->xyz) < close_;
  }

  const TetMesherNode* node_;
  double close_;
  double below_;
  double above_;
  bool partner_ = false;
};

// Whether the node keeps 0.2 of its size from the plane of every cavity
// face (the plane rule of stages 26 and 27); depthOf(f) is the node's depth
// below the plane of face f.
template <class DepthOf>
bool ClearOfCavityFacePlanes(const TetMesherModel* model, const TetMesherNode* node, DepthOf depthOf) {
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next)
    if (std::fabs(depthOf(f)) < 0.2 * node->size) return false;
  return true;
}

// The rules of the stages that restrict where a node may go.
int StageRule(TetMesherModel* model, const TetMesherNode* node) {
  const int stage = model->stage;
  if (stage == 26 || stage == 27) {
    const bool clear = ClearOfCavityFacePlanes(model, node, [node](const TetMesherCavityFace* f) {
      return DepthBelowPlane(node->xyz, f->nodes[0], f->nodes[1], f->nodes[2]);
    });
    if (!clear) return 0;
    CollectCavityNodes(model);
    if (model->cavityNodes == nullptr) return 0;
    NodeRuleWatch watch(node);
    for (const TetMesherCell* c = model->cavityNodes; c != nullptr; c = c->next) {
      const TetMesherNode* m = static_cast<const TetMesherNode*>(c->item);
      if (m != node && !watch.AdmitNode(m)) return 0;
    }
    return watch.Partner() ? 1 : 0;
  }
  if (stage == 25) {
    const double r = 0.1 * node->size;
    if (r <= 0.0) return 1;
    CollectCavityNodes(model);
    for (const TetMesherCell* c = model->cavityNodes; c != nullptr; c = c->next) {
      const TetMesherNode* m = static_cast<const TetMesherNode*>(c->item);
      if (m != node && Distance(m->xyz, node->xyz) < r) return 0;
    }
    return 1;
  }
  if (stage == 8) {
    CollectCavityNodes(model);
    for (const TetMesherCell* c = model->cavityNodes; c != nullptr; c = c->next) {
      const TetMesherNode* m = static_cast<const TetMesherNode*>(c->item);
      if (m == node) continue;
      bool swallowed = true;
      for (const TetMesherCell* tc = m->tetras; tc != nullptr && swallowed; tc = tc->next)
        swallowed = static_cast<const TetMesherTetra*>(tc->item)->state == kTetraInCavity;
      if (m->tetras == nullptr || swallowed) return 0;
    }
    return 1;
  }
  return 1;
}

// Whether the cavity as grown already fails the node rule of stages 26 and
// 27: a node of its tetrahedra nearer than 0.4 of the node's size, or none
// that is the node's opposite node or shares it. In those stages a repair
// only drops tetrahedra from the cavity and never puts one on the cavity
// list, and the rule reads the nodes of every tetrahedron on that list, so
// it gives here the answer it would give after the face checks: such a
// cavity is refused whatever they find, and need not have its faces built
// and checked. (A node met twice changes neither test.)
bool FailsNodeRuleAsGrown(const TetMesherModel* model, const TetMesherNode* node) {
  if (model->stage != 26 && model->stage != 27) return false;
  NodeRuleWatch watch(node);
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next)
    if (!watch.Admit(static_cast<const TetMesherTetra*>(c->item))) return true;
  return !watch.Partner();
}

// GrowCavity, handing every tetrahedron that goes on the cavity list (the
// start first) to admit as it goes on; when admit returns false the growth
// stops there, every tetrahedron listed so far still on the list (those of
// the unfinished sweep not yet marked), and the result is false. With a
// cell store, the list's cells come from it.
template <class Admit>
bool GrowCavityWatching(TetMesherModel* model, const TetMesherNode* node, TetMesherTetra* start, Admit admit,
                        CavityCellStore* cells = nullptr) {
  ClearCavity(model);
  if (cells != nullptr) cells->Reset();
  model->cavityTetras = PushCavityCell(model, cells, start, nullptr);
  if (model->cavityTetras != nullptr && !admit(start)) return false;
  for (const TetMesherTetra* w : start->neighbours)
    if (w != nullptr) FetchTestedFields(w);
  const std::uint32_t stamp = static_cast<std::uint32_t>(model->stampCounter);
  const int stage = model->stage;
  for (int sweeps = 0; sweeps < kMaxSweeps;) {
    TetMesherCell* collected = nullptr;
    TetMesherCell* last = nullptr;
    bool admitted = true;
    for (TetMesherCell* c = model->cavityTetras; c != nullptr && admitted; c = c->next) {
      TetMesherTetra* u = static_cast<TetMesherTetra*>(c->item);
      if (u->state == kTetraInCavity) break;
      if (MatchedRegionStage(stage) && u->inMatchedRegion == 1) continue;
      u->savedState = u->state;
      u->state = kTetraInCavity;
      if (stage == 33 && model->tetraHint != nullptr && u == model->tetraHint) continue;
      // The circumsphere tests below read the coordinates of the nodes of
      // u's neighbours; the node across from u is often out of cache, so
      // the loads for all the neighbours to be tested start first.
      // The rest of a neighbour's hot fields is read as soon as it joins.
      // Which neighbours are to be tested is read for all four at once,
      // without a branch on each (half of them are in the cavity, in no
      // pattern). Testing one only stamps it, so the set holds for the
      // tests but for a neighbour met twice, which the stamp tells.
      unsigned tested = 0;
      for (int k = 0; k < 4; ++k) {
        const TetMesherTetra* v = u->neighbours[k];
        const TetMesherTetra* read = v != nullptr ? v : &kAbsentTetra;
        tested |= static_cast<unsigned>(read->state != kTetraDeleted && read->state != kTetraInCavity &&
                                        read->stamp < stamp)
                  << k;
      }
      for (unsigned left = tested; left != 0; left &= left - 1) {
        const TetMesherTetra* v = u->neighbours[__builtin_ctz(left)];
        for (const TetMesherNode* n : v->nodes) __builtin_prefetch(n->xyz);
        FetchJoinedFields(v);
      }
      for (; tested != 0; tested &= tested - 1) {
        TetMesherTetra* v = u->neighbours[__builtin_ctz(tested)];
        if (v->stamp >= stamp) continue;
        v->stamp = stamp;
        if (Inside(v, node->xyz) || (stage == 33 && v == model->tetraHint)) {
          collected = PushCavityCell(model, cells, v, collected);
          if (last == nullptr) last = collected;
          if (collected->item == v && !admit(v)) {
            admitted = false;
            break;
          }
          // The next sweep reads the state and stamp of v's neighbours;
          // after a long meshing the records lie scattered in memory, so
          // their loads are started now and overlap with this sweep's work.
          for (const TetMesherTetra* w : v->neighbours)
            if (w != nullptr) FetchTestedFields(w);
        }
      }
    }
    ++sweeps;
    if (collected == nullptr) break;
    last->next = model->cavityTetras;
    model->cavityTetras = collected;
    if (!admitted) return false;
  }
  return true;
}

// The cosine of the angle at p between a - p and b - p, as the angle tests
// take it: 0 for a zero side.
double AngleAtPoint(const double* p, const double* a, const double* b) {
  double u[3], v[3];
  Sub(a, p, u);
  Sub(b, p, v);
  const double d = Dot(u, v);
  if (d == 0.0) return std::acos(0.0);
  const double c = d / (Length(u) * Length(v));
  if (c >= 1.0) return 0.0;
  if (c <= -1.0) return std::acos(-1.0);
  return std::acos(c);
}

InsertionStartCounts gStartCounts{};

// A zeroed tetrahedron record, copied over a reused one.
const TetMesherTetra kFreshTetra{};

// Scratch list of the tetrahedra a fill deletes, kept between calls so that
// it is not allocated for every insertion (one meshing call runs at a time).
std::vector<TetMesherTetra*>& DeletedScratch() {
  static std::vector<TetMesherTetra*> scratch;
  return scratch;
}

// The bin search of a bulk insertion: it only adds nodes, so none moves.
BinNodeCoordinates& BulkBins() {
  static BinNodeCoordinates bins;
  return bins;
}

// The same for the records of the star's new tetrahedra and for the marks
// of its hull faces.
std::vector<TetMesherTetra*>& BlockScratch() {
  static std::vector<TetMesherTetra*> scratch;
  return scratch;
}

std::vector<char>& HullScratch() {
  static std::vector<char> scratch;
  return scratch;
}

// A face of a new tetrahedron without a neighbour yet: its nodes in address
// order, the tetrahedron and the face's slot.
struct OpenFace {
  TetMesherNode* key[3];
  TetMesherTetra* tetra;
  int slot;
};

void LinkOpenFaces(OpenFace& a, OpenFace& b) {
  a.tetra->neighbours[a.slot] = b.tetra;
  b.tetra->neighbours[b.slot] = a.tetra;
}

// Links the faces of equal nodes two by two in sorted order.
void PairOpenFacesBySorting(std::vector<OpenFace>& open) {
  std::sort(open.begin(), open.end(), [](const OpenFace& a, const OpenFace& b) {
    return std::lexicographical_compare(a.key, a.key + 3, b.key, b.key + 3, std::less<TetMesherNode*>());
  });
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (i + 1 < open.size() && std::equal(open[i].key, open[i].key + 3, open[i + 1].key)) {
      LinkOpenFaces(open[i], open[i + 1]);
      ++i;
    }
  }
}

// The same through a hash table when no face is open more than twice (then
// the pairs do not depend on any order): a face meets its twin in one probe
// sequence instead of a sort. Returns false, having linked nothing, when
// some face is open three times or more.
bool PairOpenFacesByHash(std::vector<OpenFace>& open) {
  static std::vector<int> table, twin;
  std::size_t size = 16;
  while (size < 2 * open.size()) size *= 2;
  table.assign(size, -1);
  twin.assign(open.size(), -1);
  for (std::size_t i = 0; i < open.size(); ++i) {
    const TetMesherNode* const* key = open[i].key;
    std::uintptr_t h = reinterpret_cast<std::uintptr_t>(key[0]) * 0x9e3779b97f4a7c15ull;
    h ^= reinterpret_cast<std::uintptr_t>(key[1]) * 0xc2b2ae3d27d4eb4full;
    h ^= reinterpret_cast<std::uintptr_t>(key[2]) * 0x165667b19e3779f9ull;
    for (std::size_t slot = (h >> 32) & (size - 1);; slot = (slot + 1) & (size - 1)) {
      const int j = table[slot];
      if (j < 0) {
        table[slot] = static_cast<int>(i);
        break;
      }
      if (!std::equal(key, key + 3, open[j].key)) continue;
      if (twin[j] >= 0) return false;
      twin[j] = static_cast<int>(i);
      twin[i] = j;
      break;
    }
  }
  for (std::size_t i = 0; i < open.size(); ++i)
    if (twin[i] > static_cast<int>(i)) LinkOpenFaces(open[i], open[twin[i]]);
  return true;
}

std::vector<OpenFace>& OpenScratch() {
  static std::vector<OpenFace> scratch;
  return scratch;
}

// Pairs the open faces of the star's tetrahedra that have the same nodes.
// A face's key is its nodes in a fixed order: a face through the apex
// (k < 3 where the apex stayed last) puts its other two in address order
// and the apex last, any other face all three in address order. Such keys
// are equal exactly when the faces have the same nodes (only a face
// through the apex has the apex among them), which is all the pairing
// reads.
void PairOpenFaces(const std::vector<TetMesherTetra*>& star, const TetMesherNode* apex) {
  std::vector<OpenFace>& open = OpenScratch();
  open.clear();
  for (TetMesherTetra* t : star) {
    const bool apexLast = t->nodes[3] == apex;
    for (int k = 0; k < 4; ++k) {
      if (t->neighbours[k] != nullptr) continue;
      OpenFace o{{}, t, k};
      if (apexLast && k < 3) {
        TetMesherNode* a = t->nodes[k == 0 ? 1 : 0];
        TetMesherNode* b = t->nodes[k == 2 ? 1 : 2];
        if (std::less<TetMesherNode*>()(b, a)) std::swap(a, b);
        o.key[0] = a;
        o.key[1] = b;
        o.key[2] = t->nodes[3];
      } else {
        TetMesherTetraFaceNodes(t, k, o.key);
        std::sort(o.key, o.key + 3);
      }
      open.push_back(o);
    }
  }
  if (!PairOpenFacesByHash(open)) PairOpenFacesBySorting(open);
}

// A face of a star tetrahedron through the apex, known by the cavity edge
// it stands on (its other two nodes in address order), and its twin.
struct ApexFace {
  TetMesherNode* a;
  TetMesherNode* b;
  TetMesherTetra* tetra;
  int slot;
  int twin;
};

std::vector<ApexFace>& ApexScratch() {
  static std::vector<ApexFace> scratch;
  return scratch;
}

// PairOpenFaces where every open face passes through the apex, the apex
// last in every tetrahedron: a face through the apex is told by the cavity
// edge it stands on, so the faces meet by a hash on the edge's two nodes
// and the three-node keys are never built. The pairs are those
// PairOpenFaces finds. Returns false, having linked nothing, where that
// does not hold or some edge carries three faces or more (then
// PairOpenFaces settles the order). *closed tells whether every face of the
// star has its neighbour afterwards.
bool PairApexFacesByEdge(const std::vector<TetMesherTetra*>& star, const TetMesherNode* apex, bool* closed) {
  std::vector<ApexFace>& faces = ApexScratch();
  faces.clear();
  for (TetMesherTetra* t : star) {
    if (t->nodes[3] != apex || t->neighbours[3] == nullptr) return false;
    for (int k = 0; k < 3; ++k) {
      if (t->neighbours[k] != nullptr) continue;
      TetMesherNode* a = t->nodes[k == 0 ? 1 : 0];
      TetMesherNode* b = t->nodes[k == 2 ? 1 : 2];
      if (std::less<TetMesherNode*>()(b, a)) std::swap(a, b);
      faces.push_back(ApexFace{a, b, t, k, -1});
    }
  }
  static std::vector<int> table;
  std::size_t size = 16;
  while (size < 2 * faces.size()) size *= 2;
  table.assign(size, -1);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    ApexFace& f = faces[i];
    std::uintptr_t h = reinterpret_cast<std::uintptr_t>(f.a) * 0x9e3779b97f4a7c15ull;
    h ^= reinterpret_cast<std::uintptr_t>(f.b) * 0xc2b2ae3d27d4eb4full;
    for (std::size_t slot = (h >> 32) & (size - 1);; slot = (slot + 1) & (size - 1)) {
      const int j = table[slot];
      if (j < 0) {
        table[slot] = static_cast<int>(i);
        break;
      }
      ApexFace& g = faces[static_cast<std::size_t>(j)];
      if (g.a != f.a || g.b != f.b) continue;
      if (g.twin >= 0) return false;
      g.twin = static_cast<int>(i);
      f.twin = j;
      break;
    }
  }
  *closed = true;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const ApexFace& f = faces[i];
    if (f.twin < 0) *closed = false;
    if (f.twin > static_cast<int>(i)) {
      const ApexFace& g = faces[static_cast<std::size_t>(f.twin)];
      f.tetra->neighbours[f.slot] = g.tetra;
      g.tetra->neighbours[g.slot] = f.tetra;
    }
  }
  return true;
}

// Links the star of new tetrahedra: faces through the node pair up among
// the new tetrahedra, each cavity face joins the tetrahedron outside it. The
// links are those LinkTetraNeighbours finds, without scanning the tetra lists
// of the face nodes (a box corner is in thousands of tetrahedra).
void LinkStar(TetMesherModel* model, const std::vector<TetMesherTetra*>& star, const TetMesherNode* apex) {
  // The cavity faces, in the order of the star: each new tetrahedron's face
  // opposite the apex is one, with the old outside tetrahedron beyond it.
  std::vector<char>& hull = HullScratch();
  hull.assign(star.size(), 0);
  std::size_t at = 0;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr && at < star.size();
       f = f->next, ++at) {
    TetMesherTetra* t = star[at];
    TetMesherTetra* out = f->outside;
    if (t->nodes[3] != apex) continue;
    if (out == nullptr) hull[at] = 1;
    if (out == nullptr || out->state == kTetraDeleted || out->state == kTetraUnlinked) continue;
    for (int j = 0; j < 4; ++j) {
      const TetMesherNode* m = out->nodes[j];
      if (m == f->nodes[0] || m == f->nodes[1] || m == f->nodes[2]) continue;
      if (out->neighbours[j] == nullptr) {
        out->neighbours[j] = t;
        t->neighbours[3] = out;
      }
      break;
    }
  }
  bool closed = false;
  if (!PairApexFacesByEdge(star, apex, &closed)) PairOpenFaces(star, apex);
  if (closed) return;
  // A face still open other than a hull face (an unusual cavity) goes
  // through the general linking.
  for (std::size_t i = 0; i < star.size(); ++i)
    for (int k = 0; k < 4; ++k)
      if (star[i]->neighbours[k] == nullptr && !(hull[i] && k == 3)) {
        LinkTetraNeighbours(star[i]);
        break;
      }
}

}  // namespace

InsertionStartCounts& InsertionStartCounters() { return gStartCounts; }

void BeginBulkInsertion(TetMesherModel* model) {
  model->bulkInsertion = 1;
  model->pendingRatios = 0;
  BulkBins().Reset();
}

void EndBulkInsertion(TetMesherModel* model) {
  model->bulkInsertion = 0;
  BulkBins().Reset();
  BulkFaces().Clear();
  BulkCells().Clear();
  if (model->pendingRatios == 0) return;
  model->pendingRatios = 0;
  WalkTetraList(model, true, [](TetMesherTetra* t) {
    if (t->aspectRatio < 0.0)
      t->aspectRatio =
          TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
  });
}

TetMesherTetra* LocateConflictTetra(TetMesherModel* model, const TetMesherNode* node) {
  TetMesherTetra* t = model->tetras;
  const std::uint32_t stamp = static_cast<std::uint32_t>(model->stampCounter);
  int steps = 0;
  while (t != nullptr) {
    t->stamp = stamp;
    if (Inside(t, node->xyz)) return t;
    double c[3] = {0, 0, 0};
    for (const TetMesherNode* n : t->nodes)
      for (int k = 0; k < 3; ++k) c[k] += 0.25 * n->xyz[k];
    double d[3];
    Sub(node->xyz, c, d);
    NormalizeVector(d);
    TetMesherTetra* best = nullptr;
    double bestS = 0.0;
    for (int k = 0; k < 4; ++k) {
      TetMesherTetra* nb = t->neighbours[k];
      if (nb == nullptr || nb->stamp >= stamp) continue;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(t, k, f);
      double n[3];
      TriangleNormal(f[0]->xyz, f[1]->xyz, f[2]->xyz, n);
      const double s = Dot(n, d);
      if (s > bestS) {
        bestS = s;
        best = nb;
      }
    }
    if (best == nullptr) return nullptr;
    if (++steps >= model->tetraCount) return nullptr;
    t = best;
  }
  return nullptr;
}

int GrowCavity(TetMesherModel* model, const TetMesherNode* node, TetMesherTetra* start) {
  GrowCavityWatching(model, node, start, [](const TetMesherTetra*) { return true; });
  return 1;
}

namespace {

// The aspect ratios of the star's tetrahedra, one per cavity face in list
// order, as the last face check of CheckCavityKeepingRatios computed them.
std::vector<double>& StarRatioScratch() {
  static std::vector<double> scratch;
  return scratch;
}

// Beside each of those ratios, the signed volume of the face's nodes and the
// node in that order, which the ratio computed on its way: the star's
// tetrahedra are oriented by it.
std::vector<double>& StarVolumeScratch() {
  static std::vector<double> scratch;
  return scratch;
}

// CheckCavity; with ratios set, the face checks also give the ratio of each
// face's tetrahedron with the node, and after a success ratios holds them
// for the final faces (the ratio ceiling then needs no second computation),
// and volumes, when set, their signed volumes.
// With nodeRulePassed, the caller knows that the node rule of stages 26 and
// 27 passes on the cavity list (FailsNodeRuleAsGrown gave false): a repair
// in those stages leaves the list as it is, so the stage rule reads only
// the faces' planes, from the depths the face checks found.
// With a store, the faces are built into it on every repair; with a cell
// store, the tetrahedra a repair adds go on the cavity list in its cells.
int CheckCavityKeepingRatios(TetMesherModel* model, TetMesherNode* node, std::vector<double>* ratios,
                             bool nodeRulePassed = false, CavityFaceStore* store = nullptr,
                             CavityCellStore* cells = nullptr, std::vector<double>* volumes = nullptr);

// FillCavity once the node rule of stages 26 and 27 is known to pass; cells
// is the store the cavity list was grown in, if any.
int FillCavityPastNodeRule(TetMesherModel* model, TetMesherNode* node, double ratioCeiling,
                           CavityCellStore* cells = nullptr);

}  // namespace

int CheckCavity(TetMesherModel* model, TetMesherNode* node) { return CheckCavityKeepingRatios(model, node, nullptr); }

namespace {

// The outcome of one face's check in a cavity check: whether the face takes
// the node and the ratio of its tetrahedron with the node, once computed.
struct FaceCheck {
  TetMesherNode* key[3];
  bool accepted;
  bool hasRatio;
  double ratio;
  double volume;  // signed, of the face's nodes and the node, beside the ratio
  double depth;   // of the node below the face's plane
};

// The faces checked so far in one cavity check, by their nodes in order. A
// face's check depends only on those and on the node, so a face that stays
// on the cavity's boundary through a repair pass is not checked again (on a
// coarse mesh a cavity has some eighty faces and often two or three passes).
// The records lie in the order they were made, and the hash table holds only
// their indices, sized for the cavity at hand: both stay within a few
// kilobytes, where a table of records sized for the largest cavity met so
// far would spread a check's probes over many cache lines.
// The first pass over a cavity's faces appends a record per face in list
// order without the table: about half the cavities of a layer insertion
// pass without a repair, and then the later reads of the same faces take
// the records by their place in the list. The table is built from the records at the first search. (A face
// met twice in the first pass gets two records of equal contents, as its
// check depends on its nodes alone; the table keeps the first.)
class FaceCheckMemo {
 public:
  // Starts a check of a cavity with the given number of faces.
  void Begin(std::size_t faces) {
    records_.clear();
    faces_ = faces;
    table_ = false;
  }

  // A fresh record for a face of the first pass. The pointer holds until
  // the next call.
  [[gnu::always_inline]] FaceCheck* Append(TetMesherNode* const nodes[3]) {
    FaceCheck& e = records_.emplace_back();
    std::copy(nodes, nodes + 3, e.key);
    e.accepted = e.hasRatio = false;
    return &e;
  }

  // The record appended i-th.
  FaceCheck& At(std::size_t i) { return records_[i]; }

  // The record of the face, fresh (*fresh set) when not met before. The
  // pointer holds until the next call.
  [[gnu::always_inline]] FaceCheck* Find(TetMesherNode* const nodes[3], bool* fresh) {
    if (!table_) BuildTable();
    if (2 * (records_.size() + 1) > slots_.size()) Grow();
    std::uint32_t* slot = Slot(nodes);
    *fresh = *slot == 0;
    if (!*fresh) return &records_[*slot - 1];
    FaceCheck& e = records_.emplace_back();
    std::copy(nodes, nodes + 3, e.key);
    e.accepted = e.hasRatio = false;
    *slot = static_cast<std::uint32_t>(records_.size());
    return &e;
  }

 private:
  [[gnu::always_inline]] std::uint32_t* Slot(TetMesherNode* const nodes[3]) {
    std::uintptr_t h = reinterpret_cast<std::uintptr_t>(nodes[0]) * 0x9e3779b97f4a7c15ull;
    h ^= reinterpret_cast<std::uintptr_t>(nodes[1]) * 0xc2b2ae3d27d4eb4full;
    h ^= reinterpret_cast<std::uintptr_t>(nodes[2]) * 0x165667b19e3779f9ull;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = (h >> 32) & mask;; slot = (slot + 1) & mask) {
      std::uint32_t& e = slots_[slot];
      if (e == 0) return &e;
      const TetMesherNode* const* key = records_[e - 1].key;
      if (key[0] == nodes[0] && key[1] == nodes[1] && key[2] == nodes[2]) return &e;
    }
  }

  void Grow() {
    slots_.assign(2 * slots_.size(), 0);
    for (std::size_t i = 0; i < records_.size(); ++i) *Slot(records_[i].key) = static_cast<std::uint32_t>(i + 1);
  }

  void BuildTable() {
    std::size_t size = 64;
    while (size < 4 * faces_ || size < 2 * (records_.size() + 1)) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < records_.size(); ++i) {
      std::uint32_t* slot = Slot(records_[i].key);
      if (*slot == 0) *slot = static_cast<std::uint32_t>(i + 1);
    }
    table_ = true;
  }

  std::vector<FaceCheck> records_;
  std::vector<std::uint32_t> slots_;
  std::size_t faces_ = 0;
  bool table_ = false;
};

FaceCheckMemo& FaceChecks() {
  static FaceCheckMemo memo;
  return memo;
}

// A face of a cavity tetrahedron that a repair pass has to check.
struct UncoveredFace {
  TetMesherNode* nodes[3];
  TetMesherTetra* inside;
};

std::vector<UncoveredFace>& UncoveredScratch() {
  static std::vector<UncoveredFace> scratch;
  return scratch;
}

std::vector<TetMesherTetra*>& DroppedScratch() {
  static std::vector<TetMesherTetra*> scratch;
  return scratch;
}

// The repair of the shrinking stages: every refused face takes its inside
// tetrahedron out of the cavity, pass after pass, until no face is refused
// (false after kMaxRepairPasses passes that changed it). Whether a face is
// refused depends on its nodes alone, and a face that stays on the boundary
// was accepted before, so a pass can only refuse a face that the previous
// pass uncovered: a remaining tetrahedron's face towards one just dropped.
// Those faces alone are checked, and the face list is built again once at
// the end (in the order a build gives), instead of after every pass.
// acceptsFirst serves the first pass over the face list, accepts the later
// ones; *rebuilt tells whether the face list was built again.
template <class AcceptsFirst, class Accepts>
bool ShrinkUntilAccepted(TetMesherModel* model, AcceptsFirst acceptsFirst, Accepts accepts, CavityFaceStore* store,
                         bool* rebuilt) {
  *rebuilt = false;
  std::vector<TetMesherTetra*>& dropped = DroppedScratch();
  std::vector<UncoveredFace>& uncovered = UncoveredScratch();
  dropped.clear();
  const auto drop = [&dropped](TetMesherTetra* t) {
    if (t->state != kTetraInCavity) return;
    t->state = t->savedState;
    dropped.push_back(t);
  };
  for (TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next)
    if (!acceptsFirst(f->nodes)) drop(f->inside);
  if (dropped.empty()) return true;
  for (int pass = 0; !dropped.empty(); ++pass) {
    if (pass == kMaxRepairPasses) return false;
    uncovered.clear();
    for (const TetMesherTetra* u : dropped)
      for (TetMesherTetra* w : u->neighbours) {
        if (w == nullptr || w->state != kTetraInCavity) continue;
        for (int k = 0; k < 4; ++k) {
          if (w->neighbours[k] != u) continue;
          UncoveredFace face;
          TetMesherTetraFaceNodes(w, k, face.nodes);
          face.inside = w;
          if (face.nodes[0] != nullptr && face.nodes[1] != nullptr && face.nodes[2] != nullptr)
            uncovered.push_back(face);
        }
      }
    dropped.clear();
    for (const UncoveredFace& face : uncovered)
      if (!accepts(face.nodes)) drop(face.inside);
  }
  BuildFaces(model, store);
  *rebuilt = true;
  return true;
}

int CheckCavityKeepingRatios(TetMesherModel* model, TetMesherNode* node, std::vector<double>* ratios,
                             bool nodeRulePassed, CavityFaceStore* store, CavityCellStore* cells,
                             std::vector<double>* volumes) {
  if (ratios != nullptr) ratios->clear();
  if (volumes != nullptr) volumes->clear();
  if (model->cavityFaces == nullptr) return 0;
  const bool shrink = ShrinkingStage(model->stage);
  // Where the face check computes the ratio anyway, it is kept; elsewhere it
  // waits until the cavity has passed (many cavities fail, and a repair pass
  // drops faces), and only the final faces get one.
  const bool ratioFromCheck = ratios != nullptr && InsertionFaceTestsAspect(model);
  FaceCheckMemo& memo = FaceChecks();
  std::size_t faces = 0;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) ++faces;
  memo.Begin(faces);
  // Every face is of this model's nodes: the model's side of the face check
  // is read once.
  const InsertionFaceRule rule = InsertionFaceRuleOf(model);
  const auto fill = [&rule, node, ratioFromCheck](FaceCheck* check, TetMesherNode* const nodes[3]) {
    if (ratioFromCheck) {
      double r = 0.0;
      check->accepted = CheckInsertionFace(rule, node->xyz, nodes, &r, &check->depth, &check->volume) != 0;
      check->hasRatio = check->accepted;
      check->ratio = r;
    } else {
      check->accepted = CheckInsertionFace(rule, node->xyz, nodes, nullptr, &check->depth) != 0;
    }
  };
  const auto acceptsFirst = [&memo, &fill](TetMesherNode* const nodes[3]) {
    FaceCheck* check = memo.Append(nodes);
    fill(check, nodes);
    return check->accepted;
  };
  const auto accepts = [&memo, &fill](TetMesherNode* const nodes[3]) {
    bool fresh = false;
    FaceCheck* check = memo.Find(nodes, &fresh);
    if (fresh) fill(check, nodes);
    return check->accepted;
  };
  // Whether the face list was built again after the first pass read it;
  // while it was not, the i-th face's record is the i-th appended.
  bool rebuilt = false;
  if (shrink && !ShrinkUntilAccepted(model, acceptsFirst, accepts, store, &rebuilt)) return 0;
  for (int pass = 0; !shrink; ++pass) {
    bool changed = false;
    std::vector<TetMesherTetra*> collected;
    for (TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) {
      if (pass == 0 ? acceptsFirst(f->nodes) : accepts(f->nodes)) continue;
      TetMesherTetra* out = f->outside;
      if (out == nullptr) {
        for (TetMesherTetra* t : collected) t->state = t->savedState;
        return 0;
      }
      if (out->state == kTetraInCavity) continue;
      out->savedState = out->state;
      out->state = kTetraInCavity;
      collected.push_back(out);
    }
    for (TetMesherTetra* t : collected) model->cavityTetras = PushCavityCell(model, cells, t, model->cavityTetras);
    if (!collected.empty()) changed = true;
    if (!changed) break;
    if (pass == kMaxRepairPasses) return 0;
    BuildFaces(model, store);
    rebuilt = true;
  }
  if (model->cavityFaces == nullptr) return 0;
  if (node->tetraHint != nullptr && !CavityHolds(model, node->tetraHint)) return 0;
  if (nodeRulePassed && (model->stage == 26 || model->stage == 27)) {
    // The plane test of the stage rule: every final face was checked, and
    // the check kept the node's depth below its plane.
    std::size_t at = 0;
    const bool clear = ClearOfCavityFacePlanes(model, node, [&memo, &at, rebuilt, node](const TetMesherCavityFace* f) {
      if (!rebuilt) return memo.At(at++).depth;
      bool fresh = false;
      const FaceCheck* check = memo.Find(f->nodes, &fresh);
      return fresh ? DepthBelowPlane(node->xyz, f->nodes[0], f->nodes[1], f->nodes[2]) : check->depth;
    });
    if (!clear) return 0;
  } else if (StageRule(model, node) != 1) {
    return 0;
  }
  // The ratio of every final face's tetrahedron with the node, a refused
  // face included (it can stay in a cavity that passes when its outside
  // tetrahedron is already in it).
  std::size_t at = 0;
  if (ratios != nullptr)
    for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next, ++at) {
      bool fresh = false;
      FaceCheck* check = rebuilt ? memo.Find(f->nodes, &fresh) : &memo.At(at);
      if (!check->hasRatio) {
        check->ratio = TetraAspectRatioAndVolume(f->nodes[0]->xyz, f->nodes[1]->xyz, f->nodes[2]->xyz, node->xyz,
                                                 &check->volume);
        check->hasRatio = true;
      }
      ratios->push_back(check->ratio);
      if (volumes != nullptr) volumes->push_back(check->volume);
    }
  return 1;
}

// Whether every tetrahedron of the node's star keeps a ratio at most
// ceiling; ratios are those of the cavity faces in list order.
bool StarWithin(const std::vector<double>& ratios, double ceiling) {
  for (double r : ratios)
    if (r > ceiling) return false;
  return true;
}

}  // namespace

int FillCavity(TetMesherModel* model, TetMesherNode* node, double ratioCeiling) {
  if (FailsNodeRuleAsGrown(model, node)) {
    RestoreCavityStates(model);
    FreeCavityFacesAndNodes(model);
    return 0;
  }
  return FillCavityPastNodeRule(model, node, ratioCeiling);
}

namespace {

int FillCavityPastNodeRule(TetMesherModel* model, TetMesherNode* node, double ratioCeiling, CavityCellStore* cells) {
  // A bulk insertion builds the faces into its store (pool faces a caller
  // left on the model go back first).
  CavityFaceStore* store = nullptr;
  if (model->bulkInsertion != 0) {
    FreeCavityFaces(model);
    store = &BulkFaces();
  }
  BuildFaces(model, store);
  int result = 0;
  const bool ceiling = ratioCeiling > 0.0;
  std::vector<double>& ratios = StarRatioScratch();
  std::vector<double>& volumes = StarVolumeScratch();
  if (CheckCavityKeepingRatios(model, node, ceiling ? &ratios : nullptr, true, store, cells,
                               ceiling ? &volumes : nullptr) == 1 &&
      (!ceiling || StarWithin(ratios, ratioCeiling))) {
    // In a bulk insertion the records of the tetrahedra the fill deletes
    // (the model's hint tetrahedron aside) serve for the star's, unless a
    // face's outside tetrahedron is one of them (the linking reads that one
    // as deleted). The blocks beyond them come first: a failed allocation
    // leaves the cavity as it was.
    std::size_t faces = 0, reused = 0;
    bool reuse = model->bulkInsertion != 0;
    for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next, ++faces)
      if (f->outside != nullptr && f->outside->state == kTetraInCavity) reuse = false;
    if (reuse)
      for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
        const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
        if (t != nullptr && t->state == kTetraInCavity && t != model->tetraHint) ++reused;
      }
    reused = std::min(reused, faces);
    std::vector<TetMesherTetra*>& blocks = BlockScratch();
    blocks.clear();
    bool ok = true;
    for (std::size_t i = reused; i < faces; ++i) {
      TetMesherTetra* block = TetMesherNewTetra(model);
      if (block == nullptr) {
        ok = false;
        break;
      }
      blocks.push_back(block);
    }
    if (ok) {
      // As DeleteCavityTetras, keeping the deleted records when they are to
      // go back to the pool once the star is linked.
      std::vector<TetMesherTetra*>& gone = DeletedScratch();
      gone.clear();
      // Deleting a tetrahedron edits its neighbours on the tetra list and
      // its four node cells, records scattered in memory: their loads are
      // started for the whole cavity first, so that they overlap.
      for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
        const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
        if (t == nullptr || t->state != kTetraInCavity) continue;
        // The list links the unlinking rewrites: next in the record before,
        // prev in the one after (different lines of the record).
        if (t->prev != nullptr) __builtin_prefetch(&t->prev->next, 1);
        if (t->next != nullptr) __builtin_prefetch(&t->next->prev, 1);
        for (const TetMesherTetraCell& cell : t->cells) FetchCell(&cell);
      }
      // Removing a node cell also relinks the cells before and after it.
      for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
        const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
        if (t == nullptr || t->state != kTetraInCavity) continue;
        for (const TetMesherTetraCell& cell : t->cells)
          if (cell.node != nullptr) {
            FetchCell(cell.prev);
            FetchCell(cell.next);
          }
      }
      for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
        TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
        if (t == nullptr || t->state != kTetraInCavity) continue;
        TetMesherDeleteCavityTetra(model, t);
        // The model's hint tetrahedron may still be compared by address
        // after the insertion: its record stays deleted, never reused.
        if (model->bulkInsertion != 0 && t != model->tetraHint) gone.push_back(t);
      }
      // The deleted records taken for the star start as a fresh block does,
      // zeroed (by a copy of a zeroed record: that compiles to plain vector
      // stores, where zeroing in place starts a slow string store).
      for (std::size_t i = 0; i < reused; ++i) std::memcpy(gone[i], &kFreshTetra, sizeof(TetMesherTetra));
      blocks.insert(blocks.begin(), gone.begin(), gone.begin() + static_cast<std::ptrdiff_t>(reused));
      // Each new tetrahedron goes at the head of its face nodes' tetra
      // lists, which links the old head cell back: those cells are fetched
      // a few faces ahead.
      constexpr int kFacesAhead = 4;
      const TetMesherCavityFace* ahead = model->cavityFaces;
      for (int k = 0; k < kFacesAhead && ahead != nullptr; ++k, ahead = ahead->next)
        for (const TetMesherNode* m : ahead->nodes) FetchCell(m->tetras);
      std::size_t i = 0;
      for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next, ++i) {
        if (ahead != nullptr) {
          for (const TetMesherNode* m : ahead->nodes) FetchCell(m->tetras);
          ahead = ahead->next;
        }
        TetMesherNode* nodes[4] = {f->nodes[0], f->nodes[1], f->nodes[2], node};
        // With a ceiling the face checks gave each face's signed volume.
        TetMesherTetra* t = TetMesherAddTetra(model, nodes, 1, blocks[i], ceiling ? &volumes[i] : nullptr);
        // In a bulk insertion the ratio would wait for EndBulkInsertion,
        // which computes it from the nodes in their stored order (no node
        // moves meanwhile). Where the orientation kept the face's order,
        // that is the ratio the face check has just computed; where it
        // swapped two nodes (rarely), it is computed now. Either way no
        // tetrahedron of the fill is left for EndBulkInsertion.
        if (ceiling && t->aspectRatio < 0.0) {
          t->aspectRatio = t->nodes[0] == nodes[0] ? ratios[i]
                                                   : TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz,
                                                                      t->nodes[2]->xyz, t->nodes[3]->xyz);
          --model->pendingRatios;
        }
      }
      LinkStar(model, blocks, node);
      for (std::size_t i = reused; i < gone.size(); ++i) TetMesherPool::Release(gone[i]);
      gone.clear();
      node->kind = kNodeJustInserted;
      result = 1;
    } else {
      for (TetMesherTetra* t : blocks) TetMesherPool::Release(t);
      RestoreCavityStates(model);
    }
  } else {
    RestoreCavityStates(model);
  }
  if (store != nullptr) model->cavityFaces = nullptr;
  FreeCavityFacesAndNodes(model);
  return result;
}

}  // namespace

int InsertNodeDelaunay(TetMesherModel* model, TetMesherNode* node, double ratioCeiling) {
  // A bulk insertion keeps its cavity list in a store of its own.
  CavityCellStore* cells = model->bulkInsertion != 0 ? &BulkCells() : nullptr;
  const std::uint32_t stamp = static_cast<std::uint32_t>(++model->stampCounter);
  TetMesherTetra* start = nullptr;
  long* source = &gStartCounts.none;
  if (node->tetraHint != nullptr && node->tetraHint->state != kTetraDeleted) {
    start = node->tetraHint;
    start->stamp = stamp;
    source = &gStartCounts.hint;
  }
  if (start == nullptr && model->bins != nullptr) {
    const TetMesherNode* near =
        model->bulkInsertion != 0 ? BulkBins().Nearest(model->bins, node) : FindNearestBinNode(model->bins, node);
    if (near != nullptr)
      for (const TetMesherCell* c = near->tetras; c != nullptr; c = c->next) {
        TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
        if (Inside(t, node->xyz)) {
          start = t;
          start->stamp = stamp;
          source = &gStartCounts.bins;
          break;
        }
      }
  }
  if (start == nullptr) {
    start = LocateConflictTetra(model, node);
    if (start != nullptr) source = &gStartCounts.walk;
  }
  if (start == nullptr)
    for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
      if (t->state == kTetraDeleted) continue;
      t->stamp = stamp;
      if (Inside(t, node->xyz)) {
        start = t;
        source = &gStartCounts.scan;
        break;
      }
    }
  ++*source;
  int result = 0;
  if (start != nullptr) {
    if (model->stage == 53) {
      int edge[2], face = 0;
      if (start->inMatchedRegion != 0 ||
          (!IsPointOnTetraEdge(node->xyz, start, edge) && !IsPointOnTetraFace(node->xyz, start, &face) &&
           !AllFacesAcceptPoint(node->xyz, start))) {
        TetMesherTetra* other = SearchTetraFromNearestNode(node, start);
        if (other != nullptr) start = other;
      }
    }
    if (MatchedRegionStage(model->stage) && start->inMatchedRegion != 0) return 0;
    // In the stages with a node rule the rule is read as the cavity grows:
    // a cavity that takes a node too near is refused without growing on.
    bool passes = true;
    if (model->stage == 26 || model->stage == 27) {
      NodeRuleWatch watch(node);
      passes = GrowCavityWatching(
                   model, node, start, [&watch](const TetMesherTetra* t) { return watch.Admit(t); }, cells) &&
               watch.Partner();
      if (!passes) RestoreCavityStates(model);
    } else {
      GrowCavityWatching(model, node, start, [](const TetMesherTetra*) { return true; }, cells);
    }
    if (passes && FillCavityPastNodeRule(model, node, ratioCeiling, cells) == 1) {
      AddNodeToBins(model->bins, node);
      result = 1;
    }
  }
  // The store's cells never go back to the pool.
  if (cells != nullptr) model->cavityTetras = nullptr;
  ClearCavity(model);
  return result;
}

int IsPointOnTetraEdge(const double* p, const TetMesherTetra* tetra, int edge[2]) {
  static const int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto& e : kEdges) {
    const double* a = tetra->nodes[e[0]]->xyz;
    const double* b = tetra->nodes[e[1]]->xyz;
    double angle = 0.0;
    if (!IsPointOnEdge(p, a, b, &angle, 0.001 * Distance(a, b), 0.001)) continue;
    if (AngleAtPoint(p, b, a) > kWideAngle) {
      edge[0] = e[0];
      edge[1] = e[1];
      return 1;
    }
  }
  return 0;
}

int IsPointOnTetraFace(const double* p, const TetMesherTetra* tetra, int* face) {
  for (int k = 0; k < 4; ++k) {
    TetMesherNode* f[3];
    TetMesherTetraFaceNodes(tetra, k, f);
    const double* a = f[0]->xyz;
    const double* b = f[1]->xyz;
    const double* c = f[2]->xyz;
    const double tol = 0.001 * (Distance(a, b) + Distance(b, c) + Distance(c, a)) / 3.0;
    if (IsCoplanar(a, b, c, p, tol, 0.001) && IsPointInTriangle(p, a, b, c)) {
      *face = k;
      return 1;
    }
  }
  return 0;
}

int AllFacesAcceptPoint(const double* p, const TetMesherTetra* tetra) {
  for (int k = 0; k < 4; ++k) {
    TetMesherNode* f[3];
    TetMesherTetraFaceNodes(tetra, k, f);
    double aspect = 0.0;
    if (!CheckInsertionFace(p, f, &aspect)) return 0;
  }
  return 1;
}

TetMesherTetra* SearchTetraFromNearestNode(const TetMesherNode* node, const TetMesherTetra* tetra) {
  TetMesherNode* v = tetra->nodes[0];
  for (int k = 1; k < 4; ++k)
    if (Distance(tetra->nodes[k]->xyz, node->xyz) < Distance(v->xyz, node->xyz)) v = tetra->nodes[k];
  for (int i = 0;;) {
    for (const TetMesherCell* c = v->tetras; c != nullptr; c = c->next) {
      TetMesherTetra* u = static_cast<TetMesherTetra*>(c->item);
      int edge[2], face = 0;
      if (IsPointOnTetraEdge(node->xyz, u, edge) || IsPointOnTetraFace(node->xyz, u, &face) ||
          AllFacesAcceptPoint(node->xyz, u))
        return u;
    }
    double bound = Distance(v->xyz, node->xyz);
    TetMesherNode* nearer = nullptr;
    TetMesherCell* around = CollectTetraNeighbours(v);
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      TetMesherNode* m = static_cast<TetMesherNode*>(c->item);
      const double d = Distance(m->xyz, node->xyz);
      if (d < bound) {
        bound = d;
        nearer = m;
      }
    }
    FreeCells(around);
    if (nearer == nullptr) return nullptr;
    if (++i >= kMaxNodeSteps) return nullptr;
    v = nearer;
  }
}

}  // namespace tetmesher
