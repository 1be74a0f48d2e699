#include "tetmesh/refine/model/MTmCavity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/kernel/VectorOps.h"
#include "platform/Error.h"

namespace {

using vec3::Dot;

// The node list the boundary and node collections gather into, kept between
// calls (emptied here) so that a cavity's growth takes no new block for it.
std::vector<MTmNode*>& NodeScratch() {
  static thread_local std::vector<MTmNode*> scratch;
  scratch.clear();
  return scratch;
}

// A point must lie this far beyond a triangle's plane to count as inside.
constexpr double kInsideTolerance = 1e-12;
// Above this quality a tetra of a node star always fails.
constexpr double kQualityCap = 1000.0;
// Only triangles whose normal makes more than 120 degrees with a ray face it.
constexpr double kFacingCosine = -0.5;
// Relative edge tolerance and angle limit of a ray hit on a triangle edge.
constexpr double kEdgeHitTolerance = 0.001;
// Triangle kinds of the star tests.
constexpr int kExcludedFace = 3;
constexpr int kSkippedAtNode = 5;
constexpr int kFaceAtNode = 6;
// Tetra kinds.
constexpr int kFreeTetra = 1;
constexpr int kCavityTetra = 4;
constexpr int kMovingTetra = 6;

// Signed distance of p beyond the triangle's plane along its normal.
double Height(const MTmSurfaceTriangle* face, const double* p) {
  const double* o = face->nodes[0]->position;
  const double w[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
  return Dot(w, face->normal);
}

bool IsInside(const MTmSurfaceTriangle* face, const double* p) { return Height(face, p) > kInsideTolerance; }

double ApexQuality(const MTmSurfaceTriangle* face, const double* p) {
  double volume = 0.0;
  return TetraQualityAndVolume(face->nodes[0]->position, face->nodes[1]->position, face->nodes[2]->position, p,
                               &volume);
}

// ApexQuality, with the signed volume of the tetra.
double ApexQualityAndVolume(const MTmSurfaceTriangle* face, const double* p, double& volume) {
  return TetraQualityAndVolume(face->nodes[0]->position, face->nodes[1]->position, face->nodes[2]->position, p,
                               &volume);
}

bool SamePoint(const double* a, const double* b) { return std::memcmp(a, b, 3 * sizeof(double)) == 0; }

bool Holds(const MTmSurfaceTriangle* face, const MTmNode* node) {
  return face->nodes[0] == node || face->nodes[1] == node || face->nodes[2] == node;
}

// The tetra across the triangle from its owner: the neighbour opposite the
// owner's first node that the triangle does not hold.
MTmTetra* TetraBeyond(const MTmSurfaceTriangle* face) {
  const MTmTetra* t = face->owner;
  if (!t) return nullptr;
  for (int j = 0; j < 4; ++j) {
    if (!Holds(face, t->nodes[j])) return t->neighbours[j];
  }
  return nullptr;
}

// Starts the loads of the tetra's neighbours, whose kinds the boundary
// upkeep reads: most of them lie outside the cavity and are not in the cache.
void PrefetchNeighbours(const MTmTetra* t) {
  for (const MTmTetra* u : t->neighbours) __builtin_prefetch(u);
}

// Tetras whose neighbours are fetched ahead of a walk over a cavity's tetras.
constexpr int kNeighboursAhead = 4;

// Calls visit for each tetra of the set in order, the neighbours of the
// tetra kNeighboursAhead places ahead fetched first.
template <class Set, class Visit>
void WalkFetchingNeighbours(const Set& tetras, Visit visit) {
  auto ahead = tetras.begin();
  const auto end = tetras.end();
  for (int i = 0; i < kNeighboursAhead && ahead != end; ++i, ++ahead) PrefetchNeighbours(*ahead);
  for (MTmTetra* t : tetras) {
    if (ahead != end) {
      PrefetchNeighbours(*ahead);
      ++ahead;
    }
    visit(t);
  }
}

}  // namespace

MTmCavity::~MTmCavity() { Clear(); }

bool MTmCavity::CollectNodeBall(MTmNode* node, bool lockTest) {
  if (node->tetras.empty()) return false;
  if (lockTest) {
    for (const MTmTetra* t : node->tetras) {
      if (t->lockState != 0) return false;
    }
  }
  for (MTmTetra* t : node->tetras) {
    t->kind = kCavityTetra;
    tetras.insert(t);
  }
  if (tetras.empty()) return false;
  ComputeBoundary();
  return true;
}

bool MTmCavity::CollectEdgeShell(MTmNode* a, MTmNode* b, bool lockTest) {
  std::vector<MTmTetra*> shell;
  for (MTmTetra* t : a->tetras) {
    if (t->NodeIndex(b) >= 0) shell.push_back(t);
  }
  if (lockTest) {
    for (const MTmTetra* t : shell) {
      if (t->lockState != 0) return false;
    }
  }
  if (shell.empty()) return false;
  for (MTmTetra* t : shell) {
    t->kind = kCavityTetra;
    tetras.insert(t);
  }
  ComputeBoundary();
  return true;
}

std::unique_ptr<MTmCavity> MTmCavity::CollectEdgeShellExcept(MTmNode* a, MTmNode* b, MTmTetra* except) {
  auto cavity = std::make_unique<MTmCavity>();
  for (MTmTetra* t : a->tetras) {
    if (t == except || t->NodeIndex(b) < 0) continue;
    t->kind = kCavityTetra;
    cavity->tetras.insert(t);
  }
  if (cavity->tetras.empty()) return nullptr;
  cavity->ComputeBoundary();
  for (MTmSurfaceTriangle* face : cavity->faces) {
    if (Holds(face, a) && Holds(face, b)) face->kind = kExcludedFace;
  }
  return cavity;
}

void MTmCavity::CollectTetraPair(MTmTetra* t, MTmTetra* u) {
  for (MTmTetra* s : {t, u}) {
    s->kind = kCavityTetra;
    tetras.insert(s);
  }
  ComputeBoundary();
}

void MTmCavity::Clear() {
  for (MTmSurfaceTriangle* face : faces) {
    face->ClearOwner();
    delete face;
  }
  faces.clear();
  faceCounter = 0;
  worstQuality = 0.0;
  chosenNode = nullptr;
  starNode_ = nullptr;
  tetras.clear();
  nodes.clear();
}

void MTmCavity::AddFace(MTmSurfaceTriangle* face) {
  if (faces.size() >= faces.max_size()) throw tovrane::LengthError("list<T> too long");
  faces.push_back(face);
  ++faceCounter;
}

void MTmCavity::EraseTetra(MTmTetra* tetra) { tetras.erase(tetra); }

void MTmCavity::Unmark() {
  for (MTmTetra* t : tetras) t->kind = kFreeTetra;
}

void MTmCavity::AddBoundaryFace(MTmTetra* tetra, int k) { AddFace(tetra->MakeSurfaceTriangle(k, faceCounter)); }

template <class Predicate>
void MTmCavity::EraseFacesIf(Predicate drop) {
  auto kept = faces.begin();
  for (MTmSurfaceTriangle* face : faces) {
    if (drop(face)) {
      face->ClearOwner();
      delete face;
    } else {
      *kept++ = face;
    }
  }
  faces.erase(kept, faces.end());
}

void MTmCavity::ComputeBoundary() {
  worstQuality = 0.0;
  std::vector<MTmNode*>& found = NodeScratch();
  found.reserve(4 * tetras.size());
  WalkFetchingNeighbours(tetras, [&](MTmTetra* t) {
    worstQuality = std::max(worstQuality, t->quality);
    for (int k = 0; k < 4; ++k) {
      MTmNode* node = t->nodes[k];
      if (node->visitMark == 0) {
        node->visitMark = 1;
        found.push_back(node);
      }
      const MTmTetra* neighbour = t->neighbours[k];
      if (!neighbour || neighbour->kind != kCavityTetra) AddBoundaryFace(t, k);
    }
  });
  for (MTmNode* node : found) node->visitMark = 0;
  nodes.InsertBatch(found);
}

void MTmCavity::KeepFoundNodes(std::vector<MTmNode*>& found) {
  // After a shrink the nodes found are mostly those held already, less a
  // few. When every one of them is held, the held ones not found leave the
  // id-sorted set one by one; otherwise the set is rebuilt with a sort.
  static thread_local std::vector<MTmNode*> gone;
  gone.clear();
  for (MTmNode* node : nodes) {
    if (node->visitMark == 0) gone.push_back(node);
  }
  for (MTmNode* node : found) node->visitMark = 0;
  constexpr std::size_t kFewGone = 8;
  if (nodes.size() - gone.size() == found.size() && gone.size() <= kFewGone) {
    for (const MTmNode* node : gone) nodes.erase(node);
    return;
  }
  nodes.clear();
  nodes.InsertBatch(found);
}

bool MTmCavity::EvaluateStar(const double* p, double qualityLimit, double flatnessLimit, double& worst) const {
  if (faces.empty()) return false;
  double worstSoFar = 0.0;
  for (const MTmSurfaceTriangle* face : faces) {
    if (!IsInside(face, p)) return false;
    const double q = ApexQuality(face, p);
    if (q >= qualityLimit) return false;
    worstSoFar = std::max(worstSoFar, q);
    if (flatnessLimit > 0.0 && face->ApexDihedralMeasure(p) > flatnessLimit) return false;
  }
  worst = worstSoFar;
  return true;
}

bool MTmCavity::CheckStar(const double* p, double qualityLimit) const {
  if (faces.empty()) return false;
  for (const MTmSurfaceTriangle* face : faces) {
    if (face->kind == kExcludedFace) continue;
    if (!IsInside(face, p)) return false;
    if (ApexQuality(face, p) > qualityLimit) return false;
  }
  return true;
}

bool MTmCavity::MarkFailingFaces(const double* p, double qualityLimit, double flatnessLimit) {
  if (faces.empty()) return false;
  bool allPassed = true;
  for (MTmSurfaceTriangle* face : faces) {
    if (face->kind == kExcludedFace) continue;
    const bool fails = !IsInside(face, p) || ApexQuality(face, p) > qualityLimit ||
                       (flatnessLimit > 0.0 && face->ApexDihedralMeasure(p) > flatnessLimit);
    if (fails) {
      face->status = kFailed;
      allPassed = false;
    }
  }
  return allPassed;
}

bool MTmCavity::EvaluateStarAt(const MTmNode* p, double qualityLimit, double flatnessLimit, bool recompute,
                               double& worst) {
  if (faces.empty()) return false;
  // The volumes cached so far belong to another point: they go. (A cached
  // quality stays, as the test without recompute takes it.)
  if (p != starNode_ || !SamePoint(p->position, starPoint_)) {
    for (MTmSurfaceTriangle* face : faces) face->cachedVolume = std::numeric_limits<double>::quiet_NaN();
    starNode_ = p;
    std::memcpy(starPoint_, p->position, sizeof starPoint_);
  }
  double worstSoFar = 0.0;
  int failures = 0;
  for (MTmSurfaceTriangle* face : faces) {
    if (face->kind == kSkippedAtNode || Holds(face, p) || face->kind == kExcludedFace) continue;
    double q = 0.0;
    double volume = std::numeric_limits<double>::quiet_NaN();
    bool passes = false;
    if (!recompute && face->cachedQuality > 0.0) {
      q = face->cachedQuality;
      volume = face->cachedVolume;
      passes = true;
    } else if (IsInside(face, p->position) && (q = ApexQualityAndVolume(face, p->position, volume)) <= kQualityCap) {
      if (q <= qualityLimit) {
        passes = true;
      } else if (flatnessLimit > 0.0) {
        passes = face->ApexDihedralMeasure(p->position) <= flatnessLimit;
      }
    }
    // The volume is kept only beside the quality computed with it.
    face->cachedVolume = passes ? volume : std::numeric_limits<double>::quiet_NaN();
    if (passes) {
      face->cachedQuality = q;
      worstSoFar = std::max(worstSoFar, q);
    } else {
      face->status = kFailed;
      ++failures;
    }
  }
  worst = worstSoFar;
  return failures == 0;
}

bool MTmCavity::HasStarShape(const MTmSurfaceTriangle* face, const MTmNode* node) const {
  return node == starNode_ && !std::isnan(face->cachedVolume) && SamePoint(node->position, starPoint_);
}

bool MTmCavity::StarQuality(const MTmNode* p, double& worst) {
  if (faces.empty()) return false;
  double worstSoFar = 0.0;
  for (MTmSurfaceTriangle* face : faces) {
    if (face->kind == kExcludedFace || Holds(face, p)) continue;
    if (!IsInside(face, p->position)) {
      face->status = kFailed;
      return false;
    }
    worstSoFar = std::max(worstSoFar, ApexQuality(face, p->position));
  }
  worst = worstSoFar;
  return true;
}

bool MTmCavity::CheckDihedrals(const MTmNode* p, double flatnessLimit) const {
  if (faces.empty()) return false;
  if (flatnessLimit <= 0.0) return true;
  for (const MTmSurfaceTriangle* face : faces) {
    if (face->kind == kExcludedFace || Holds(face, p)) continue;
    if (face->ApexDihedralMeasure(p->position) > flatnessLimit) return false;
  }
  return true;
}

bool MTmCavity::GrowAcrossFailedFaces(bool onlyUnlayered) {
  static thread_local std::vector<MTmTetra*> taken;
  // The nodes of the triangle each tetra is taken across, three per tetra:
  // they are nodes of the cavity already.
  static thread_local std::vector<MTmNode*> across;
  taken.clear();
  across.clear();
  EraseFacesIf([&](const MTmSurfaceTriangle* face) {
    if (face->status != kFailed || !face->owner) return false;
    MTmTetra* beyond = TetraBeyond(face);
    const bool take = beyond && beyond->kind == kFreeTetra && beyond->lockState == 0 &&
                      (!onlyUnlayered || beyond->layerStamp < 0);
    if (!take) return false;
    beyond->kind = kMovingTetra;
    // Its neighbours are read when its faces join the boundary.
    PrefetchNeighbours(beyond);
    taken.push_back(beyond);
    across.insert(across.end(), face->nodes, face->nodes + 3);
    return true;
  });
  if (taken.empty()) return false;
  // A few of them go into the id-sorted set one by one (a short shift each);
  // more in one merge for all of them (the merge reorders its batch; the
  // faces are made in the order taken).
  constexpr std::size_t kFewTaken = 4;
  if (taken.size() <= kFewTaken) {
    for (MTmTetra* t : taken) tetras.insert(t);
  } else {
    static thread_local std::vector<MTmTetra*> batch;
    batch.assign(taken.begin(), taken.end());
    tetras.InsertBatch(batch);
  }
  if (takenLog) takenLog->insert(takenLog->end(), taken.begin(), taken.end());
  AddTetras(taken, across.data());
  return true;
}

void MTmCavity::AddTetras(const std::vector<MTmTetra*>& added) { AddTetras(added, nullptr); }

void MTmCavity::AddTetras(const std::vector<MTmTetra*>& added, MTmNode* const* known) {
  // Only the listed tetras are moving (the cavity sets kind 6 on no other
  // tetra, and gives every one it sets its kind back before it returns): a
  // short list is matched by address, so the tetras beyond the other
  // triangles are not read.
  constexpr std::size_t kShortList = 8;
  const bool shortList = added.size() <= kShortList;
  // The face normals of the listed tetras, which their boundary triangles
  // copy below, lie in the tetras' last cache lines, apart from the links
  // and nodes: their loads start here too, before the pass over the
  // triangles.
  for (const MTmTetra* s : added) {
    PrefetchNeighbours(s);
    __builtin_prefetch(&s->faceNormals[0][0]);
    __builtin_prefetch(&s->faceNormals[2][0]);
    __builtin_prefetch(&s->faceNormals[3][2]);
  }
  auto moving = [&](const MTmTetra* beyond) {
    if (!beyond) return false;
    if (!shortList) return beyond->kind == kMovingTetra;
    for (const MTmTetra* s : added) {
      if (s == beyond) return beyond->kind == kMovingTetra;
    }
    return false;
  };
  // The triangles that go are those of the cavity's tetras facing a listed
  // one: at most one per face of a listed tetra whose neighbour is in the
  // cavity, owned by that neighbour. With known, the caller took each
  // listed tetra across one such triangle and dropped it already; most
  // tetras taken in touch the cavity there alone, and then no triangle is
  // left to look for. Otherwise a few owners are matched by address, so
  // that only the triangles of those owners are looked at further. (The
  // neighbours' kinds are read for the new triangles below anyway.)
  constexpr std::size_t kFewOwners = 16;
  const MTmTetra* owners[kFewOwners];
  std::size_t facing = 0;
  for (const MTmTetra* s : added) {
    for (const MTmTetra* neighbour : s->neighbours) {
      if (!neighbour || neighbour->kind != kCavityTetra) continue;
      if (facing < kFewOwners) owners[facing] = neighbour;
      ++facing;
    }
  }
  const std::size_t droppedAlready = known ? added.size() : 0;
  if (facing > droppedAlready && facing <= kFewOwners) {
    EraseFacesIf([&](const MTmSurfaceTriangle* face) {
      const MTmTetra* owner = face->owner;
      bool listed = false;
      for (std::size_t i = 0; i < facing; ++i) listed |= owners[i] == owner;
      return listed && moving(TetraBeyond(face));
    });
  } else if (facing > droppedAlready) {
    // The tetra beyond a triangle is the owner's neighbour across it, which
    // holds the triangle's three nodes: a triangle with a node outside every
    // listed tetra faces none of them, and is passed over without a look at
    // its owner or the tetra beyond. The listed tetras' nodes carry a flag of
    // their own in the visit marks meanwhile.
    constexpr int kAddedNode = 1 << 20;
    for (const MTmTetra* s : added) {
      for (MTmNode* node : s->nodes) node->visitMark |= kAddedNode;
    }
    EraseFacesIf([&](const MTmSurfaceTriangle* face) {
      for (const MTmNode* node : face->nodes) {
        if (!(node->visitMark & kAddedNode)) return false;
      }
      return moving(TetraBeyond(face));
    });
    for (const MTmTetra* s : added) {
      for (MTmNode* node : s->nodes) node->visitMark &= ~kAddedNode;
    }
  }
  for (MTmTetra* s : added) {
    for (int k = 0; k < 4; ++k) {
      const MTmTetra* neighbour = s->neighbours[k];
      if (!neighbour || neighbour->kind == kFreeTetra) AddBoundaryFace(s, k);
    }
  }
  // A tetra taken in shares most of its nodes with the cavity: only those
  // not held yet (found by address) go into the merge, which is skipped
  // when there are none. The nodes of a known triangle are held: they are
  // not looked for.
  std::vector<MTmNode*>& batch = NodeScratch();
  batch.reserve(4 * added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    MTmTetra* s = added[i];
    s->kind = kCavityTetra;
    worstQuality = std::max(worstQuality, s->quality);
    const MTmNode* const* held = known ? known + 3 * i : nullptr;
    for (MTmNode* node : s->nodes) {
      if (held && (node == held[0] || node == held[1] || node == held[2])) continue;
      if (!nodes.contains(node) && std::find(batch.begin(), batch.end(), node) == batch.end()) batch.push_back(node);
    }
  }
  if (!batch.empty()) nodes.InsertBatch(batch);
}

bool MTmCavity::ShrinkAtFailedFaces() {
  static thread_local std::vector<MTmTetra*> released;
  released.clear();
  for (MTmSurfaceTriangle* face : faces) {
    MTmTetra* t = face->owner;
    if (face->status != kFailed || !t || t->kind == kFreeTetra) continue;
    t->kind = kMovingTetra;
    released.push_back(t);
  }
  if (released.empty()) return false;
  // The released tetras leave the id-sorted set: a few of them one by one
  // (the set stays sorted, no new sort), many in one pass.
  constexpr std::size_t kFewReleased = 8;
  if (released.size() <= kFewReleased) {
    for (const MTmTetra* t : released) tetras.erase(t);
  } else {
    static thread_local std::vector<MTmTetra*> kept;
    kept.clear();
    kept.reserve(tetras.size());
    for (MTmTetra* t : tetras) {
      if (t->kind != kMovingTetra) kept.push_back(t);
    }
    tetras.clear();
    tetras.InsertBatch(kept);
  }
  EraseFacesIf([](const MTmSurfaceTriangle* face) {
    const MTmTetra* owner = face->owner;
    return !owner || owner->kind == kMovingTetra;
  });
  // One walk over the tetras kept: the triangles they gain toward the
  // released ones, their worst quality and their nodes (flagged in the
  // visit marks as they are found).
  worstQuality = 0.0;
  std::vector<MTmNode*>& found = NodeScratch();
  found.reserve(4 * tetras.size());
  WalkFetchingNeighbours(tetras, [&](MTmTetra* r) {
    for (int k = 0; k < 4; ++k) {
      const MTmTetra* neighbour = r->neighbours[k];
      if (neighbour && neighbour->kind == kMovingTetra) AddBoundaryFace(r, k);
    }
    worstQuality = std::max(worstQuality, r->quality);
    for (MTmNode* node : r->nodes) {
      if (node->visitMark != 0) continue;
      node->visitMark = 1;
      found.push_back(node);
    }
  });
  for (MTmTetra* t : released) t->kind = kFreeTetra;
  KeepFoundNodes(found);
  return true;
}

void MTmCavity::MarkFacesAtNode(const MTmNode* node) {
  for (MTmSurfaceTriangle* face : faces) {
    if (Holds(face, node)) face->kind = kFaceAtNode;
  }
}

void MTmCavity::MarkInteriorNodes() {
  for (MTmNode* node : nodes) node->mark = kInteriorMark;
  for (MTmSurfaceTriangle* face : faces) {
    for (MTmNode* node : face->nodes) node->mark = kBoundaryMark;
  }
}

bool MTmCavity::HasInteriorNode() {
  MarkInteriorNodes();
  for (const MTmNode* node : nodes) {
    if (node->mark == kInteriorMark) return true;
  }
  return false;
}

bool MTmCavity::IsInteriorNode(const MTmNode* node) const {
  return nodes.count(const_cast<MTmNode*>(node)) != 0 && node->mark == kInteriorMark;
}

namespace {

double SquaredDistance(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return Dot(d, d);
}

}  // namespace

MTmNode* MTmCavity::NearestInteriorNode(const MTmNode* p, int layer, double& distance) const {
  double best = 1e200;
  MTmNode* nearest = nullptr;
  for (MTmNode* node : nodes) {
    if (node->mark != kInteriorMark || (layer >= 0 && node->layerIndex != layer)) continue;
    const double d = SquaredDistance(node->position, p->position);
    if (d < best) {
      best = d;
      nearest = node;
    }
  }
  distance = std::sqrt(best);
  return nearest;
}

MTmNode* MTmCavity::NearestNode(const MTmNode* p, double& distance) const {
  double best = 1e200;
  MTmNode* nearest = nullptr;
  for (MTmNode* node : nodes) {
    const double d = SquaredDistance(node->position, p->position);
    if (d < best) {
      best = d;
      nearest = node;
    }
  }
  distance = std::sqrt(best);
  return nearest;
}

void MTmCavity::Centroid(double* point) const {
  if (nodes.empty()) return;
  double sum[3] = {0.0, 0.0, 0.0};
  for (const MTmNode* node : nodes) {
    for (int i = 0; i < 3; ++i) sum[i] += node->position[i];
  }
  for (int i = 0; i < 3; ++i) point[i] = sum[i] / static_cast<double>(nodes.size());
}

double MTmCavity::WorstDihedral() const {
  double worst = 0.0;
  for (const MTmTetra* t : tetras) {
    double dot = -1.0;
    int pair[4];
    t->LargestDihedral(dot, pair);
    worst = std::max(worst, dot);
  }
  return worst;
}

MTmSurfaceTriangle* MTmCavity::RayHit(const MTmNode* p, double& distance) const {
  const double* d = p->direction;
  for (MTmSurfaceTriangle* face : faces) {
    const double* n = face->normal;
    if (Dot(n, d) >= kFacingCosine) continue;
    const double* corner[3] = {face->nodes[0]->position, face->nodes[1]->position, face->nodes[2]->position};
    const double* o = corner[0];
    const double* q = p->position;
    const double w[3] = {o[0] - q[0], o[1] - q[1], o[2] - q[2]};
    const double t = Dot(w, n);
    const double v[3] = {t * n[0], t * n[1], t * n[2]};
    const double length = std::sqrt(Dot(v, v));
    double hit[3] = {p->position[0], p->position[1], p->position[2]};
    if (length > 0.0) {
      const double c = Dot(v, d) / length;
      if (c == 0.0) continue;
      for (int i = 0; i < 3; ++i) hit[i] = p->position[i] + d[i] * (length / c);
    }
    bool answer = false;
    static const int kEdges[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (const auto& e : kEdges) {
      const double* a = corner[e[0]];
      const double* b = corner[e[1]];
      const double edgeLength = std::sqrt(SquaredDistance(a, b));
      double angle = 0.0;
      if (IsPointOnEdge(hit, a, b, &angle, kEdgeHitTolerance * edgeLength, kEdgeHitTolerance) &&
          IsWideCorner(hit, a, b)) {
        answer = true;
        break;
      }
    }
    if (!answer) {
      answer = true;
      for (int i = 0; i < 3 && answer; ++i) {
        const double* a = corner[i];
        const double* b = corner[(i + 1) % 3];
        const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double ah[3] = {hit[0] - a[0], hit[1] - a[1], hit[2] - a[2]};
        double cross[3] = {ab[1] * ah[2] - ab[2] * ah[1], ab[2] * ah[0] - ab[0] * ah[2], ab[0] * ah[1] - ab[1] * ah[0]};
        Normalize(cross);
        if (Dot(cross, n) < 0.0) answer = false;
      }
    }
    if (answer) {
      distance = std::sqrt(SquaredDistance(hit, p->position));
      return face;
    }
  }
  return nullptr;
}
