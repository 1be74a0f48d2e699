// The model's local edits: re-meshing a cavity from one node, collapsing and
// splitting edges, splitting a tetra, and moving a node when its ball accepts
// the new position.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tetmesh/kernel/VectorOps.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraGeometry.h"

namespace {

using vec3::Dot;
using vec3::Distance;

// Collapse quality limits: a demanded improvement, or a tolerated worsening.
constexpr double kCollapseImprovement = 0.8;
constexpr double kCollapseTolerance = 1.05;
// Node moves must keep the ball below this share of its worst quality.
constexpr double kMoveImprovement = 0.95;
constexpr int kMoveTries = 5;
constexpr double kMoveShrink = 0.8;
// Relative distance a moved edge end must keep from the opposite face's plane.
constexpr double kEdgeMoveTolerance = 0.001;
constexpr double kFrontTolerance = 1e-12;

void MoveTo(MTmNode* n, const double* p) {
  for (int i = 0; i < 3; ++i) n->position[i] = p[i];
  n->NoteEdit();
}

// The slot of the node pair (low, high) in an open-addressed table of
// mask + 1 slots whose entries hold the pair in low and high: its own slot,
// or the empty one where it goes. The hash comes from the addresses alone,
// so that no node is read.
template <class Entry>
std::size_t NodePairSlot(const std::vector<Entry>& table, std::size_t mask, const MTmNode* low,
                         const MTmNode* high) {
  auto bits = [](const MTmNode* x) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(x)); };
  const std::uint64_t mixed = ((bits(low) >> 4) * 0x9E3779B97F4A7C15ull + (bits(high) >> 4)) * 0xC2B2AE3D27D4EB4Full;
  std::size_t h = static_cast<std::size_t>(mixed >> 32) & mask;
  while (table[h].low && (table[h].low != low || table[h].high != high)) h = (h + 1) & mask;
  return h;
}

// LinkNeighbours(false) for each tetra of v's ball in id order, with the
// same links as a result. Every tetra holding a face at v lies in v's ball,
// and the first holder other than t is one of the face's first two holders
// in id order: those two are kept per face at v in a small hash table keyed
// by the face's other two nodes, instead of scanning a ball per face. The
// face opposite v is scanned as before.
void LinkBallNeighbours(MTmNode* v) {
  struct FaceAtNode {
    const MTmNode* low = nullptr;
    const MTmNode* high = nullptr;
    MTmTetra* holders[2] = {nullptr, nullptr};
  };
  static thread_local std::vector<FaceAtNode> table;
  std::size_t size = 16;
  while (size < 6 * v->tetras.size()) size *= 2;
  table.assign(size, FaceAtNode());
  const std::size_t mask = size - 1;
  // The face's two nodes other than v, the one of lower address first: the
  // key and its hash come from the addresses alone, so that no node is read.
  auto key = [v](const MTmTetra* t, int k, const MTmNode*& low, const MTmNode*& high) {
    const MTmNode* pair[2] = {nullptr, nullptr};
    int n = 0;
    for (int j = 1; j < 4; ++j) {
      const MTmNode* node = t->nodes[(k + j) % 4];
      if (node != v && n < 2) pair[n++] = node;
    }
    const bool ordered = std::less<const MTmNode*>()(pair[0], pair[1]);
    low = ordered ? pair[0] : pair[1];
    high = ordered ? pair[1] : pair[0];
  };
  // The slot of each face at v, per ball tetra and face, found in the first
  // walk and read again in the second.
  static thread_local std::vector<std::size_t> faceSlots;
  faceSlots.resize(4 * v->tetras.size());
  // The ball's tetras lie apart in memory and most of them are old ones not
  // in the cache: the loads of their node slots are started a few tetras
  // ahead of the walk.
  constexpr int kAhead = 8;
  auto prefetchNodes = [](const MTmTetra* t) {
    __builtin_prefetch(&t->nodes[0]);
    __builtin_prefetch(&t->nodes[3]);
  };
  auto ahead = v->tetras.begin();
  const auto end = v->tetras.end();
  for (int i = 0; i < kAhead && ahead != end; ++i, ++ahead) prefetchNodes(*ahead);
  std::size_t index = 0;
  for (MTmTetra* t : v->tetras) {
    if (ahead != end) {
      prefetchNodes(*ahead);
      ++ahead;
    }
    for (int k = 0; k < 4; ++k, ++index) {
      if (t->nodes[k] == v) continue;
      const MTmNode *low, *high;
      key(t, k, low, high);
      const std::size_t h = NodePairSlot(table, mask, low, high);
      faceSlots[index] = h;
      FaceAtNode& f = table[h];
      f.low = low;
      f.high = high;
      if (!f.holders[0]) {
        f.holders[0] = t;
      } else if (!f.holders[1]) {
        f.holders[1] = t;
      }
    }
  }
  index = 0;
  for (MTmTetra* t : v->tetras) {
    for (int k = 0; k < 4; ++k, ++index) {
      if (t->neighbours[k]) continue;
      MTmTetra* found = nullptr;
      if (t->nodes[k] == v) {
        found = t->FindFaceHolder(k);
      } else {
        const FaceAtNode& f = table[faceSlots[index]];
        found = f.holders[0] != t ? f.holders[0] : f.holders[1];
      }
      if (found) t->LinkFaceTo(k, found);
    }
  }
}

// The links LinkBallNeighbours gives when v's ball is made of the new
// tetras alone, listed in id order, each the node v in slot 3 joined to a
// triangle that does not hold v. A face at v of such a tetra is v with an
// edge of its triangle, so its holders are the new tetras whose triangles
// share that edge: they are found in a table of the triangles' edges, keyed
// by the edge's nodes as they stand in the tetras just made (in the cache),
// instead of keying every face of the ball walk by its two nodes other than
// v. The face opposite v is linked as before. False, with nothing linked,
// when a face at v has more than two holders.
bool LinkNewTetras(const std::vector<MTmTetra*>& made) {
  struct Edge {
    const MTmNode* low = nullptr;
    const MTmNode* high = nullptr;
    MTmTetra* first = nullptr;
    // The first holder's face slot, and how many tetras hold the edge.
    int firstSlot = 0;
    int holders = 0;
  };
  struct Pair {
    MTmTetra* t;
    MTmTetra* u;
    int k;
    int j;
  };
  static thread_local std::vector<Edge> table;
  static thread_local std::vector<Pair> pairs;
  // Each edge of a closed boundary is shared by two triangles: about 1.5
  // edges per tetra, well below half the table.
  std::size_t size = 16;
  while (size < 4 * made.size()) size *= 2;
  table.assign(size, Edge());
  // Room for a pair per edge met, and the one written past the last.
  if (pairs.size() < 3 * made.size() + 1) pairs.resize(3 * made.size() + 1);
  std::size_t pairCount = 0;
  const std::size_t mask = size - 1;
  bool moreThanTwo = false;
  for (MTmTetra* t : made) {
    for (int k = 0; k < 3; ++k) {
      const MTmNode* a = t->nodes[k == 0 ? 1 : 0];
      const MTmNode* b = t->nodes[k == 2 ? 1 : 2];
      const bool ordered = std::less<const MTmNode*>()(a, b);
      const MTmNode* low = ordered ? a : b;
      const MTmNode* high = ordered ? b : a;
      Edge& e = table[NodePairSlot(table, mask, low, high)];
      // Whether an edge is met for the first or the second time follows no
      // pattern: the entry and the pair are written either way, without a
      // branch, and the pair is kept only at the second holder.
      const bool fresh = e.holders == 0;
      e.low = low;
      e.high = high;
      e.first = fresh ? t : e.first;
      e.firstSlot = fresh ? k : e.firstSlot;
      pairs[pairCount] = {e.first, t, e.firstSlot, k};
      pairCount += e.holders == 1 ? 1 : 0;
      moreThanTwo |= e.holders > 1;
      ++e.holders;
    }
  }
  // A face held three times or more is left to the ball walk, whose links
  // then depend on its order.
  if (moreThanTwo) return false;
  // Every face at v has at most two holders, each other's neighbour: the
  // links the ball walk would make are these pairs, in the slots noted (the
  // slot of the node off the shared face). The new tetras' slots at v are
  // all empty until now, and the walk's links across the faces opposite v
  // touch none of them. The nodes of both tetras have had their balls
  // changed by the tetras' insertion, with no look at a version since: the
  // links need no version raise of their own.
  for (std::size_t i = 0; i < pairCount; ++i) {
    const Pair& p = pairs[i];
    p.t->neighbours[p.k] = p.u;
    p.u->neighbours[p.j] = p.t;
  }
  for (MTmTetra* t : made) {
    if (!t->neighbours[3]) {
      MTmTetra* const found = t->FindFaceHolder(3);
      if (found) t->LinkFaceTo(3, found);
    }
  }
  return true;
}

}  // namespace

void MTmModel::RemoveCavityTetras(MTmCavity& cavity) {
  // The cavity's tetras by address, for the two membership questions per
  // triangle below, instead of a search of the sorted set each. Most
  // questions are about tetras outside, which probe up to an empty slot:
  // the table is kept at most a quarter full.
  static thread_local MTmAddressSet<MTmTetra> cavityTetras;
  cavityTetras.Reset(4 * cavity.tetras.size());
  for (const MTmTetra* t : cavity.tetras) cavityTetras.Insert(t);
  const auto inCavity = [](const MTmTetra* t) { return cavityTetras.Contains(t); };
  // Each node of the cavity's tetras leaves them all in one pass over its
  // ball. The tetras are grouped per node in id order (the cavity's walk
  // order, which is the balls' order too), so that the pass finds them by
  // address alone, one after the other, and reads none of the ball's
  // other tetras.
  static thread_local MTmAddressIndex<MTmNode> nodeIndex;
  static thread_local std::vector<MTmNode*> ballNodes;
  static thread_local std::vector<std::size_t> groupAt;
  static thread_local std::vector<std::size_t> slotGroup;
  static thread_local std::vector<MTmTetra*> grouped;
  nodeIndex.Reset(8 * cavity.tetras.size());
  ballNodes.clear();
  groupAt.clear();
  slotGroup.clear();
  for (MTmTetra* t : cavity.tetras) {
    for (MTmNode* n : t->nodes) {
      if (!n) continue;
      const std::size_t g = nodeIndex.IndexOf(n);
      if (g == ballNodes.size()) {
        // The node's record lies elsewhere: its ball's entries are read
        // below, after the triangles' pass. The ball's fields may straddle
        // two cache lines (records are not line-aligned): both are fetched.
        __builtin_prefetch(&n->tetras, 1);
        __builtin_prefetch(reinterpret_cast<const char*>(&n->tetras + 1) - 1, 1);
        ballNodes.push_back(n);
        groupAt.push_back(0);
      }
      ++groupAt[g];
      slotGroup.push_back(g);
    }
  }
  // The tetra beyond each boundary triangle, read while the owners still
  // stand; a tetra of the cavity itself is no outside one. Its links and
  // nodes are read again when its link back is cleared below: their loads
  // start here.
  for (MTmSurfaceTriangle* face : cavity.faces) {
    face->outside = nullptr;
    const MTmTetra* owner = face->owner;
    if (!owner || !inCavity(owner)) continue;
    for (int j = 0; j < 4; ++j) {
      const MTmNode* n = owner->nodes[j];
      if (n == face->nodes[0] || n == face->nodes[1] || n == face->nodes[2]) continue;
      MTmTetra* beyond = owner->neighbours[j];
      if (beyond && !inCavity(beyond)) {
        face->outside = beyond;
        __builtin_prefetch(&beyond->nodes[0], 1);
        __builtin_prefetch(&beyond->neighbours[3], 1);
      }
      break;
    }
  }
  // From the group sizes to their starts; the fill below moves each start
  // to its group's end.
  std::size_t total = 0;
  for (std::size_t& at : groupAt) {
    const std::size_t size = at;
    at = total;
    total += size;
  }
  grouped.resize(total);
  std::size_t slot = 0;
  for (MTmTetra* t : cavity.tetras) {
    for (MTmNode* n : t->nodes) {
      if (n) grouped[groupAt[slotGroup[slot++]]++] = t;
    }
  }
  // The balls' entries are fetched a few nodes ahead of their passes. A
  // ball made of the cavity's tetras alone (a node inside the cavity) is
  // emptied without a pass.
  constexpr std::size_t kBallsAhead = 4;
  for (std::size_t g = 0; g < kBallsAhead && g < ballNodes.size(); ++g) ballNodes[g]->tetras.Prefetch();
  std::size_t begin = 0;
  for (std::size_t g = 0; g < ballNodes.size(); ++g) {
    if (g + kBallsAhead < ballNodes.size()) ballNodes[g + kBallsAhead]->tetras.Prefetch();
    MTmBallSet& ball = ballNodes[g]->tetras;
    const std::size_t count = groupAt[g] - begin;
    if (count == ball.size()) {
      ball.clear();
    } else {
      ball.EraseInOrder(grouped.data() + begin, count);
    }
    begin = groupAt[g];
  }
  // The links between two tetras of the cavity go with them; those to the
  // tetras outside are cleared here, on the outside tetra too, as the
  // destructor would (raising the versions of its nodes' balls). The nodes
  // of the cavity's tetras have had their balls changed above, so the links
  // inside need no version raise of their own. The model list's slots are
  // fetched a few tetras ahead.
  static thread_local std::vector<MTmNode*> offFace;
  offFace.clear();
  constexpr int kTetrasAhead = 4;
  auto ahead = cavity.tetras.begin();
  const auto last = cavity.tetras.end();
  for (int i = 0; i < kTetrasAhead && ahead != last; ++i, ++ahead) tetras.PrefetchSlot(*ahead);
  for (MTmTetra* t : cavity.tetras) {
    if (ahead != last) {
      tetras.PrefetchSlot(*ahead);
      ++ahead;
    }
    for (MTmTetra*& u : t->neighbours) {
      MTmTetra* const other = u;
      if (!other) continue;
      u = nullptr;
      if (inCavity(other)) continue;
      for (int j = 0; j < 4; ++j) {
        if (other->neighbours[j] == t) {
          other->neighbours[j] = nullptr;
          // The destructor raises the versions of all four of the outside
          // tetra's nodes. The three on the shared face are t's, which had t
          // erased from their balls above (raising their versions), and no
          // version is read before the edit ends: raising the node off the
          // shared face alone leaves the same nodes with a moved version.
          // Its record lies elsewhere: it is raised after the tetras go.
          MTmNode* const node = other->nodes[j];
          __builtin_prefetch(&node->tetras, 1);
          offFace.push_back(node);
        }
      }
    }
    EraseTetra(t);
    // With its node slots and links emptied the destructor has nothing
    // left to do in the mesh.
    for (MTmNode*& n : t->nodes) n = nullptr;
    delete t;
  }
  for (MTmNode* node : offFace) node->tetras.NoteChange();
  cavity.tetras.clear();
}

bool MTmModel::RetetrahedralizeCavity(MTmCavity& cavity, MTmNode* v, bool skipFacesAtNode) {
  auto joined = [&](const MTmSurfaceTriangle* face) {
    return face->kind != 3 &&
           !(skipFacesAtNode && (face->nodes[0] == v || face->nodes[1] == v || face->nodes[2] == v));
  };
  // Every new tetra enters v's ball: its room is made once, instead of the
  // ball of a new node growing by doubling (a block at 16 tetras, another at
  // 32) while the tetras go in.
  std::size_t added = 0;
  for (const MTmSurfaceTriangle* face : cavity.faces) added += joined(face) ? 1 : 0;
  // The room holds half as many again: the edits that follow around the
  // node shift its ball's size up and down, and a ball filled to the brim
  // would take a block twice its size at the first tetra more.
  v->tetras.reserve(v->tetras.size() + added + added / 2);
  // When v's ball holds none but the new tetras, and no triangle holds v,
  // their links come from the triangles' edges (LinkNewTetras); otherwise
  // from the walk of the whole ball.
  const bool ballWasEmpty = v->tetras.empty();
  bool triangleAtNode = false;
  static thread_local std::vector<MTmTetra*> made;
  made.clear();
  for (const MTmSurfaceTriangle* face : cavity.faces) {
    if (!joined(face)) continue;
    // The star test at v computed most of the new tetras' quality and
    // volume already, for these nodes in this order.
    MTmTetra* t = cavity.HasStarShape(face, v)
                      ? AddTetraWithShape(face->nodes[0], face->nodes[1], face->nodes[2], v, face->cachedQuality,
                                          face->cachedVolume, -1, 0)
                      : AddTetra(face->nodes[0], face->nodes[1], face->nodes[2], v, -1, 0);
    // The face opposite v is the triangle: in a mesh where a face has at most
    // two holders, the tetra noted beyond it is the one a search would find.
    MTmTetra* beyond = face->outside;
    if (beyond && face->nodes[0] != v && face->nodes[1] != v && face->nodes[2] != v &&
        beyond->NodeIndex(face->nodes[0]) >= 0 && beyond->NodeIndex(face->nodes[1]) >= 0 &&
        beyond->NodeIndex(face->nodes[2]) >= 0)
      t->LinkFaceTo(3, beyond);
    made.push_back(t);
    if (face->nodes[0] == v || face->nodes[1] == v || face->nodes[2] == v) triangleAtNode = true;
  }
  if (!(ballWasEmpty && !triangleAtNode && v->tetras.size() == made.size() && LinkNewTetras(made)))
    LinkBallNeighbours(v);
  return true;
}

bool MTmModel::CollapseEdge(MTmNode* a, MTmNode* b, double x, double f) {
  if (!a || !b || a->layerIndex == 0 || b->layerIndex == 0) return false;
  MTmCavity cavity;
  for (MTmNode* end : {a, b}) {
    for (MTmTetra* t : end->tetras) {
      t->kind = 4;
      cavity.tetras.insert(t);
    }
  }
  if (!cavity.tetras.empty()) cavity.ComputeBoundary();
  const double limit = x > 0.0 ? std::max(x, kCollapseTolerance * cavity.worstQuality)
                               : kCollapseImprovement * cavity.worstQuality;
  bool chosen = false;
  double best = 0.0;
  double target[3] = {0.0, 0.0, 0.0};
  for (int k = 1; k <= 3; ++k) {
    double p[3];
    for (int i = 0; i < 3; ++i) p[i] = a->position[i] + (b->position[i] - a->position[i]) * (k / 4.0);
    double worst = 0.0;
    if (!cavity.EvaluateStar(p, limit, f, worst)) continue;
    if (!chosen || worst < best) {
      chosen = true;
      best = worst;
      for (int i = 0; i < 3; ++i) target[i] = p[i];
    }
  }
  if (!chosen) {
    cavity.Unmark();
    return false;
  }
  RemoveCavityTetras(cavity);
  MoveTo(b, target);
  RetetrahedralizeCavity(cavity, b, true);
  return true;
}

bool MTmModel::CanCollapseNode(MTmNode* a, MTmNode* b, double f, double& worst) const {
  if (a->layerIndex == 0 || (a->settled == 2 && a->kind != 2)) return false;
  std::vector<std::unique_ptr<MTmSurfaceTriangle>> faces;
  MTmNodeSet around;
  for (MTmTetra* t : a->tetras) {
    const int slot = t->NodeIndex(a);
    faces.emplace_back(t->MakeSurfaceTriangle(slot, static_cast<int>(faces.size())));
    for (MTmNode* n : faces.back()->nodes) around.insert(n);
  }
  if (faces.empty()) return false;
  if (b->layerIndex == 0) {
    for (const MTmNode* n : around) {
      if (n != b && n->layerIndex < 1 && !MTmNode::SharesFace(n, b)) return false;
    }
  }
  double worstSoFar = 0.0;
  for (const auto& face : faces) {
    if (face->nodes[0] == b || face->nodes[1] == b || face->nodes[2] == b) continue;
    double q = 0.0;
    if (!face->QualityWithApex(b->position, q)) return false;
    if (f > 0.0 && face->ApexDihedralMeasure(b->position) > f) return false;
    worstSoFar = std::max(worstSoFar, q);
  }
  worst = worstSoFar;
  return true;
}

bool MTmModel::CanMoveEdgeToPoint(MTmNode* a, MTmNode* b, const double* p, double limit) const {
  const double tolerance = kEdgeMoveTolerance * Distance(a->position, b->position);
  for (const MTmTetra* t : a->tetras) {
    if (t->NodeIndex(b) < 0) continue;
    for (const MTmNode* s : {a, b}) {
      const int slot = t->NodeIndex(s);
      const double* f[3];
      for (int i = 0; i < 3; ++i) f[i] = t->nodes[MTmTetra::kFaceNodes[slot][i]]->position;
      double volume = 0.0;
      if (limit > 0.0 && TetraQualityAndVolume(f[0], f[1], f[2], p, &volume) > limit) return false;
      // The outward normal of the face: s lies behind it.
      const double* n = t->faceNormals[slot];
      const double hp = (p[0] - f[0][0]) * n[0] + (p[1] - f[0][1]) * n[1] + (p[2] - f[0][2]) * n[2];
      const double hs = (s->position[0] - f[0][0]) * n[0] + (s->position[1] - f[0][1]) * n[1] +
                        (s->position[2] - f[0][2]) * n[2];
      if (std::fabs(hp) < tolerance) return false;
      if ((hp < 0.0) != (hs < 0.0)) return false;
    }
  }
  return true;
}

bool MTmModel::SplitEdge(MTmNode* a, MTmNode* b, MTmNode* c) {
  if (!b || !c) return true;
  std::vector<MTmTetra*> shell;
  for (MTmTetra* t : a->tetras) {
    if (t->NodeIndex(b) >= 0) shell.push_back(t);
  }
  for (MTmTetra* t : shell) {
    if (t->NodeIndex(c) >= 0) continue;
    MTmNode* half[4];
    for (int i = 0; i < 4; ++i) half[i] = t->nodes[i] == a ? c : t->nodes[i];
    t->ReplaceNode(b, c);
    MTmTetra* other = AddTetra(half[0], half[1], half[2], half[3], -1, 0);
    other->LinkNeighbours(true);
  }
  return true;
}

bool MTmModel::SplitTetraAtNode(MTmTetra* t, int i, MTmNode* p) {
  if (!p || t->NodeIndex(p) >= 0) return false;
  MTmNode* face[3];
  if (!TetraFaceNodes(t, i, face)) return false;
  MTmNode* v = t->nodes[i];
  AddTetra(v, p, face[1], face[2], -1, 0);
  AddTetra(v, p, face[2], face[0], -1, 0);
  const int slot = t->NodeIndex(face[2]);
  t->nodes[slot] = p;
  face[2]->RemoveTetra(t);
  p->tetras.insert(t);
  t->UpdateGeometry();
  return true;
}

bool MTmModel::SmoothNode(MTmNode* n) {
  MTmCavity cavity;
  if (!cavity.CollectNodeBall(n, true)) return false;
  const double limit = kMoveImprovement * cavity.worstQuality;
  double target[3] = {n->position[0], n->position[1], n->position[2]};
  cavity.Centroid(target);
  bool moved = false;
  for (int attempt = 0; attempt < kMoveTries && !moved; ++attempt) {
    if (cavity.CheckStar(target, limit)) {
      MoveTo(n, target);
      n->UpdateTetras();
      moved = true;
    } else {
      for (int i = 0; i < 3; ++i) target[i] = 0.5 * (target[i] + n->position[i]);
    }
  }
  cavity.Unmark();
  return moved;
}

bool MTmModel::MoveNodeAlong(MTmNode* n, const double* d, double s) {
  MTmCavity cavity;
  if (!cavity.CollectNodeBall(n, false)) return false;
  const double limit = kMoveImprovement * cavity.worstQuality;
  const double* origin = n->position;
  // Tries the steps origin + step, 0.8 step, ... until the ball accepts one.
  auto tryAlong = [&](double* step) {
    for (int attempt = 0; attempt < kMoveTries; ++attempt) {
      const double t[3] = {origin[0] + step[0], origin[1] + step[1], origin[2] + step[2]};
      if (cavity.CheckStar(t, limit)) {
        MoveTo(n, t);
        return true;
      }
      for (int i = 0; i < 3; ++i) step[i] *= kMoveShrink;
    }
    return false;
  };
  double step[3] = {s * d[0], s * d[1], s * d[2]};
  bool moved = tryAlong(step);
  if (!moved) {
    const MTmNode* farthest = nullptr;
    double far = 0.0;
    for (const MTmNode* w : cavity.nodes) {
      const double dist = Distance(w->position, origin);
      if (dist > far) {
        far = dist;
        farthest = w;
      }
    }
    if (farthest) {
      for (int i = 0; i < 3; ++i) step[i] = s * (farthest->position[i] - origin[i]) / far;
      moved = tryAlong(step);
    }
  }
  if (moved) n->UpdateTetras();
  cavity.Unmark();
  return moved;
}
