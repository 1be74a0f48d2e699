// Feature edges of the boundary surface: detection from the dihedral angles
// between boundary faces, and the pruning that leaves clean feature lines.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// Above this a boundary edge is a fold, not a feature (179 degrees).
constexpr double kFoldAngle = 3.12413936106985;
constexpr double kStrongAngle = 45.0 * kDegree;
constexpr double kWeakAngle = 30.0 * kDegree;
constexpr double kContinuesAngle = 30.0 * kDegree;
constexpr double kBranchAngle = 45.0 * kDegree;
// Two strong edges this close in direction are one fold line doubled back.
constexpr double kSameDirectionCosine = 0.9999995;
constexpr double kFoldBackAngle = 3.0 * kDegree;
constexpr double kSharpVAngle = 45.0 * kDegree;
constexpr double kJoinAngle = 3.0 * kDegree;
constexpr double kNeedleAngle = 3.0 * kDegree;
// 120 degrees.
constexpr double kObtuseAngle = 2.0943951023931953;
constexpr double kAlignedDot = 0.9999999;
constexpr double kAlignedAngle = 3.0 * kDegree;
constexpr double kAlignedFeatureAngle = 30.0 * kDegree;
// cos(15 degrees).
constexpr double kParallelCosine = 0.9659258;

MTmNode* OtherEnd(const MTmEdge* e, const MTmNode* r) { return e->a == r ? e->b : e->a; }

// An edge between faces that are missing or meet at less than 45 degrees.
bool IsWeak(const MTmEdge* e) {
  // The face angle is 0 above the flat cosine and pi below its negative, so
  // it decides as the detection did.
  return !e->faceA || !e->faceB || e->faceA->AngleTo(e->faceB) < kStrongAngle;
}

bool LacksFaceOrIsShallow(const MTmEdge* e) {
  return !e->faceA || !e->faceB || e->faceA->AngleTo(e->faceB) < kSharpVAngle;
}

void UnitDirection(const MTmNode* from, const MTmNode* to, double* u) {
  for (int i = 0; i < 3; ++i) u[i] = to->position[i] - from->position[i];
  Normalize(u);
}

}  // namespace

bool MTmNode::HasAlignedFeatureNeighbour(const MTmNode* c) const {
  double u[3];
  UnitDirection(this, c, u);
  MTmNodeSet around;
  CollectFaceNeighbours(around);
  for (const MTmNode* q : around) {
    if (q == c) continue;
    double w[3];
    UnitDirection(this, q, w);
    const double dot = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
    const double angle = std::acos(std::max(-1.0, std::min(1.0, dot)));
    if (dot > kAlignedDot || angle < kAlignedAngle) {
      if (SharesFace(q, c) || FaceAngleAcross(q) > kAlignedFeatureAngle) return true;
    }
  }
  return false;
}

bool MTmNode::SharesParallelFeature(const MTmNode* c) const {
  MTmEdgeSet edges;
  CollectEdges(edges);
  double u[3];
  UnitDirection(this, c, u);
  for (const MTmEdge* e : edges) {
    const MTmNode* w = OtherEnd(e, this);
    if (w == c) continue;
    double v[3];
    UnitDirection(this, w, v);
    if (u[0] * v[0] + u[1] * v[1] + u[2] * v[2] > kParallelCosine) return true;
  }
  return false;
}

void MTmModel::RemoveEdge(MTmEdge* edge) {
  EraseEdge(edge);
  delete edge;
}

namespace {

// The other nodes of the node's faces in ascending id order, each once (of
// nodes of equal id the first met): what MTmNode::CollectFaceNeighbours puts
// in its set, gathered in a vector and sorted instead of built as a tree.
void FaceNeighboursById(const MTmNode* r, std::vector<MTmNode*>& out) {
  out.clear();
  for (const MTmFace* f : r->faces) {
    if (!f) continue;
    for (MTmNode* n : f->nodes) {
      if (n && n != r) out.push_back(n);
    }
  }
  std::stable_sort(out.begin(), out.end(), MTmIdLess());
  out.erase(std::unique(out.begin(), out.end(), [](const MTmNode* a, const MTmNode* b) { return a->id == b->id; }),
            out.end());
}

}  // namespace

bool MTmModel::BuildNodeFeatureEdges(MTmNode* r) {
  std::vector<MTmNode*> around;
  FaceNeighboursById(r, around);
  if (around.empty()) return false;
  std::vector<MTmNode*> strong, weak;
  for (MTmNode* p : around) {
    const double x = r->FaceAngleAcross(p);
    if (x > kFoldAngle) continue;
    if (x > kStrongAngle) {
      strong.push_back(p);
    } else if (x >= kWeakAngle) {
      weak.push_back(p);
    }
  }
  auto promote = [&](MTmNode* w) {
    std::vector<MTmNode*>::iterator it = strong.begin();
    while (it != strong.end() && (*it)->id < w->id) ++it;
    strong.insert(it, w);
  };
  if (!weak.empty()) {
    if (strong.empty() && weak.size() >= 2) {
      MTmNode* w1 = weak[0];
      MTmNode* w2 = weak[1];
      if (kPi - r->AngleAt(w1, w2) < kContinuesAngle) {
        promote(w1);
        promote(w2);
      }
    } else if (strong.size() == 1) {
      MTmNode* s = strong.front();
      for (MTmNode* w : weak) {
        if (w->featureEdgeCount > 0 && std::fabs(kPi - r->AngleAt(s, w)) < kBranchAngle) promote(w);
      }
      if (strong.size() == 1 && weak.size() == 1 && kPi - r->AngleAt(s, weak.front()) < kContinuesAngle) {
        promote(weak.front());
      }
    }
  }
  if (strong.size() == 2 && CosAngleAt(r->position, strong[0]->position, strong[1]->position) > kSameDirectionCosine) {
    return true;
  }
  for (MTmNode* s : strong) AddEdge(r, s);
  return true;
}

bool MTmModel::BuildFeatureEdges() {
  for (MTmNode* r : nodes) BuildNodeFeatureEdges(r);

  bool removed = true;
  while (removed) {
    removed = false;
    for (MTmNode* r : nodes) {
      const int n = r->featureEdgeCount;
      if (n <= 0) continue;
      MTmEdgeSet edgeSet;
      r->CollectEdges(edgeSet);
      const std::vector<MTmEdge*> e(edgeSet.begin(), edgeSet.end());
      if ((n == 1 || n == 2) && e.size() == 1) {
        MTmEdge* g = e[0];
        MTmNode* o = OtherEnd(g, r);
        if (o->featureEdgeCount == 1 || IsWeak(g)) {
          RemoveEdge(g);
          removed = true;
          continue;
        }
        if (o->featureEdgeCount != 2) continue;
        // r ends a line: join it to a junction nearby that continues it.
        MTmNodeSet around;
        r->CollectFaceNeighbours(around);
        MTmNode* best = nullptr;
        double bestAngle = kJoinAngle;
        for (MTmNode* w : around) {
          const bool joined = r->featureEdgeCount > 0 && w->featureEdgeCount > 0 && r->FindEdgeTo(w);
          if (joined) continue;
          const double x = r->FaceAngleAcross(w);
          if (x > bestAngle) {
            bestAngle = x;
            best = w;
          }
        }
        if (best && best->featureEdgeCount >= 2 && best->FindEdgeAlong(r, o)) AddEdge(r, best);
      } else if ((n == 1 || n == 2) && e.size() == 2) {
        const double k = r->AngleAt(OtherEnd(e[0], r), OtherEnd(e[1], r));
        const bool remove = k < kFoldBackAngle ||
                            (k < kSharpVAngle && LacksFaceOrIsShallow(e[0]) && LacksFaceOrIsShallow(e[1]));
        if (remove) {
          RemoveEdge(e[0]);
          RemoveEdge(e[1]);
          removed = true;
        }
      } else if (n >= 3) {
        for (MTmEdge* edge : e) {
          MTmNode* h = OtherEnd(edge, r);
          if (!IsWeak(edge) || h->featureEdgeCount < 3) continue;
          bool remove = h->SharesParallelFeature(r) && r->SharesParallelFeature(h);
          if (!remove && h->featureEdgeCount == 3) {
            const MTmNode* t = MTmNode::FindFeatureStepToward(r, h, true);
            remove = t && !(t->featureEdgeCount > 0 && r->featureEdgeCount > 0 && t->FindEdgeTo(r));
          }
          if (remove) {
            RemoveEdge(edge);
            removed = true;
            break;
          }
        }
      }
    }
  }

  // Needle faces: a face with a corner of at most 3 degrees at a feature
  // node whose two edges there are both feature edges, and an obtuse corner:
  // its long edge goes when a feature neighbour continues it.
  for (MTmNode* e : nodes) {
    if (e->featureEdgeCount < 2) continue;
    const std::vector<MTmFace*> faces = e->faces;
    for (MTmFace* face : faces) {
      int held = 0;
      for (const MTmEdge* edge : face->edges) held += edge ? 1 : 0;
      const int k = face->NodeIndex(e);
      if (held < 2 || k < 0 || face->angles[k] > kNeedleAngle) continue;
      const int c1 = (k + 1) % 3;
      const int c2 = (k + 2) % 3;
      if (!face->edges[c1] || !face->edges[c2]) continue;
      int obtuse = -1;
      for (int c : {0, 1, 2}) {
        if (c != k && obtuse < 0 && face->angles[c] > kObtuseAngle) obtuse = c;
      }
      if (obtuse < 0) continue;
      MTmNode* v = face->nodes[3 - k - obtuse];
      if (v->HasAlignedFeatureNeighbour(e)) RemoveEdge(face->edges[obtuse]);
    }
  }
  return true;
}
