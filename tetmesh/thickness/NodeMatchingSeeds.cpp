// Pairs made straight from the surface geometry: the seed pair of each
// seeding step, terminal pairs across the narrow end faces of walls and
// their extension along the feature lines, the class-by-class matching of
// the matching modes 3 to 5, and the matching of feature nodes by the
// directions of their two faces.
#include <cmath>
#include <initializer_list>
#include <utility>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/thickness/NodeMatching.h"
#include "tetmesh/thickness/NodeMatchingHelpers.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

using namespace matching;

namespace {

// The nearest node of the list that has the class of n and passes the pair
// test with n, below bound (updated).
TetMesherNode* NearestOfClass(TetMesherNode* n, const TetMesherCell* list, double* bound,
                              TetMesherNode* best) {
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    TetMesherNode* q = NodeOf(c);
    if (q->surfaceClass != n->surfaceClass || ClassesCompatible(n, q) == 0) continue;
    const double d = Distance(q->xyz, n->xyz);
    // The strict test keeps the first of equally near nodes. Since bound and best are passed in
    // and handed back, one search can run over several lists; a list with nothing nearer returns
    // the incoming best unchanged.
    if (d < *bound) {
      *bound = d;
      best = q;
    }
  }
  return best;
}

// A null from CreateNodePair is handed on, so callers count only pairs that were really made. Age
// 1 is set at once instead of being left to a later ageing pass.
TetMesherNodePair* MakeTerminalPair(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  TetMesherNodePair* pair = CreateNodePair(model, a, b);
  if (pair != nullptr) {
    pair->kind = kPairSameTriangle;
    pair->age = 1;
  }
  return pair;
}

// Whether n has a tetrahedron with a surface node at layer 0 that is not
// beside it on the surface: the wall at n is a single element thick.
bool ReachesAcrossInOneStep(const TetMesherNode* n) {
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    for (const TetMesherNode* x : t->nodes) {
      if (x == nullptr || x == n || x->layer != 0) continue;
      // When n itself is off layer 0, one layer 0 node in a shared tetrahedron is enough. When n
      // is on layer 0, that node must also share no triangle with n, or plain neighbours on the
      // same face would count as the far side.
      if (n->layer != 0 || NodesShareTriangle(n, x) == 0) return true;
    }
  }
  return false;
}

// Step 3 of the class-by-class matching for a found candidate s.
bool CandidateAccepted(TetMesherNode* n, TetMesherNode* s, int mode) {
  // Modes 3 and 4 pair equal classes only. Mode 5 starts from a smooth n, so it takes a corner at
  // once and puts a feature node through the further tests below.
  if (mode != 5) return s->surfaceClass == n->surfaceClass && CloserSurfaceNeighbour(s, n) == nullptr;
  if (s->surfaceClass != kClassFeature) return s->surfaceClass == kClassCorner;
  if (PairedWithNeighbourOf(s, n) != 0) return false;
  if (CloserSurfaceNeighbour(s, n) != nullptr || CloserSurfaceNeighbour(n, s) != nullptr) return false;
  if (BehindSurface(n, s) == 0) return false;
  const TetMesherNode* f = FirstFeatureNeighbour(s);
  // Without a feature neighbour there is no edge to test against, and s is accepted.
  return !(f != nullptr && AlongEdgeFace(s, f, n) != 0);
}

// Step 4 of the class-by-class matching: the partner for n when no
// candidate qualified (modes 3 and 4 only); null when n stays unmatched.
TetMesherNode* FallbackPartner(TetMesherNode* n, int mode) {
  // Tries three sources in turn: nodes reached through the surface neighbours of n, then the
  // stored opposite node, then the bisector. The first source is skipped where the wall is one
  // element thick.
  if (!ReachesAcrossInOneStep(n)) {
    TetMesherNode* s = NearestCompatibleNode(n);
    if (s == nullptr) {
      TetMesherCell* neighbours = CollectNodeNeighbours(n);
      double bound = 1e37;
      for (const TetMesherCell* c = neighbours; c != nullptr; c = c->next) {
        if (NodeOf(c)->surfaceClass != kClassSmooth) continue;
        TetMesherCell* candidates = CollectSurfaceNeighboursOffTriangles(NodeOf(c));
        // The shared bound makes s the nearest node over the lists of all smooth neighbours, not
        // just the nearest of the last list.
        s = NearestOfClass(n, candidates, &bound, s);
        FreeCells(candidates);
      }
      FreeCells(neighbours);
    }
    // A node that fails here does not end the search; control goes on to the stored opposite node.
    if (s != nullptr && CloserSurfaceNeighbour(s, n) == nullptr) return s;
  }
  TetMesherNode* s = n->opposite;
  // A stored opposite node settles the matter: it is either returned or n stays unmatched. The
  // bisector is tried only for nodes without one.
  if (s != nullptr) {
    if (s->surfaceClass == n->surfaceClass) return s;
    if (n->surfaceClass == kClassFeature && s->surfaceClass == kClassCorner && LacksClearance(s, n) == 0 &&
        LacksClearance(n, s) == 0 && NearestSurfaceNeighbour(s, n->xyz) == s)
      return s;
    return nullptr;
  }
  // Mode 3 ends here, as does a mode 4 node that already has a partner.
  if (mode != 4 || n->partners != nullptr) return nullptr;
  s = OppositeNodeByBisector(n);
  if (s == nullptr || s->surfaceClass != kClassFeature) return nullptr;
  const TetMesherNode* f = FirstFeatureNeighbour(s);
  if (f == nullptr || OutsideEdgeWedge(s, f, n) == 0 || ParallelFeatureLines(s, n) == 0) return nullptr;
  if (LacksClearance(s, n) != 0 || LacksClearance(n, s) != 0 || CloserSurfaceNeighbour(s, n) != nullptr)
    return nullptr;
  return s;
}

// Selects the nodes that look for a partner, while NodeFitsMatchMode selects those that may be
// found. The two agree in modes 3 and 4 but differ in mode 5, where smooth nodes look for corners
// and feature nodes.
bool SuitsMode(const TetMesherNode* n, int mode) {
  switch (mode) {
    case 3:
      return n->surfaceClass == kClassCorner;
    case 4:
      return n->surfaceClass == kClassFeature;
    case 5:
      return n->surfaceClass == kClassSmooth;
    default:
      return false;
  }
}

}  // namespace

// Makes at most one pair per call, the closest smooth pair that qualifies. A return of 0 can also
// mean that the best pair was refused, not only that no candidate was found.
int FindSeedPair(TetMesherModel* model) {
  TetMesherNode* bestN = nullptr;
  TetMesherNode* bestO = nullptr;
  double bound = 1e37;
  // The walk does not wrap round, so nodes ahead of the cursor are not considered.
  TetMesherNode* start = model->nodeCursor != nullptr ? model->nodeCursor : model->nodes;
  for (TetMesherNode* n = start; n != nullptr; n = n->next) {
    if (n->pairCount != 0 || n->passMark == 1 || n->surfaceClass != kClassSmooth) continue;
    TetMesherNode* o = n->opposite;
    if (o == nullptr || o->surfaceClass != kClassSmooth || o->partners != nullptr ||
        ClassesCompatible(n, o) == 0) {
      // The mark makes later calls skip this node for as long as it stays set.
      n->passMark = 1;
      continue;
    }
    // A candidate needs a tetrahedron in common with its opposite, or a neighbour of either node
    // that already has a partner to back it up.
    if (!NodesShareTetra(n, o) && !NeighbourHasPartner(n) && !NeighbourHasPartner(o)) {
      n->passMark = 1;
      continue;
    }
    const double d = Distance(n->xyz, o->xyz);
    if (d < bound) {
      bound = d;
      bestN = n;
      bestO = o;
    }
  }
  if (bestN == nullptr) return 0;
  const double a = MeanNeighbourDistance(bestN);
  const double b = MeanNeighbourDistance(bestO);
  // Mean spacings more than a factor of ten apart are refused: 0.5 against 6 fails because 6 > 5.
  // Marking both nodes keeps the next call from choosing the same pair again.
  if (a > 10.0 * b || b > 10.0 * a) {
    bestN->passMark = 1;
    bestO->passMark = 1;
    return 0;
  }
  return CreateNodePair(model, bestN, bestO) != nullptr ? 1 : 0;
}

int FindTerminalEdgePairs(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (p->pairCount != 0 || p->surfaceClass != kClassFeature) continue;
    TetMesherNode* q = NearestParallelFeatureNode(p);
    if (q == nullptr || q == p || q->surfaceClass != kClassFeature) continue;
    // The choice must be mutual: q has to find p as its own nearest parallel feature node. If q
    // lies nearer to a third node, p gets no pair here.
    if (NoNearerFeatureNeighbour(q, p) == 0 || NearestParallelFeatureNode(q) != p) continue;
    if (NoNearerFeatureNeighbour(p, q) == 0 || HasOppositeTriangle(p, q) == 0) continue;
    if (MakeTerminalPair(model, p, q) != nullptr) ++count;
  }
  if (count > 0) TetMesherMessage(model->params, "Found terminal node pairs on edges: %d\n", count);
  return count;
}

// Steps from a pair q, r to the next nodes s and t along their two feature lines. Pairs made here
// are not extended until another call, so the count tells whether a further call has new pairs to
// work from.
int ExtendTerminalPairs(TetMesherModel* model) {
  int count = 0;
  // New pairs go to the head of the list, so the walk sees only older ones.
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    TetMesherNode* q = pair->nodeA;
    TetMesherNode* r = pair->nodeB;
    // For a mixed pair the walk starts from the feature node, whose line gives the direction to
    // follow.
    if (q->surfaceClass == kClassCorner && r->surfaceClass == kClassFeature) std::swap(q, r);
    for (const TetMesherCell* c = q->featureNeighbours; c != nullptr; c = c->next) {
      TetMesherNode* s = NodeOf(c);
      // A feature node that already has a partner is left alone, but a corner may take several.
      if (s->surfaceClass == kClassFeature && s->partners != nullptr) continue;
      // t is the step from r that corresponds to the step from q to s. Where the two lines meet,
      // both steps reach the same node and t == s ends the extension.
      TetMesherNode* t = FeatureNeighbourInDirection(q, s, r);
      if (t == nullptr || t == s || HasOppositeTriangle(s, t) == 0) continue;
      if (ListContains(s->partners, t) || NodesShareTriangle(s, t) == 0) continue;
      TetMesherNode* a = s;
      TetMesherNode* b = t;
      // If one line reaches a corner s while r is already a corner, s is paired back with r
      // instead of with the feature node t beyond it. The next branch does the same with the sides
      // exchanged.
      if (s->surfaceClass == kClassCorner && r->surfaceClass == kClassCorner &&
          t->surfaceClass == kClassFeature && s != r && NearerFeatureNeighbour(r, s) == nullptr &&
          s->partners == nullptr) {
        b = r;
      } else if (q->surfaceClass == kClassCorner && t->surfaceClass == kClassCorner && q != t &&
                 NearerFeatureNeighbour(q, t) == nullptr && t->partners == nullptr) {
        a = q;
      } else if (s->surfaceClass == kClassCorner && t->surfaceClass == kClassCorner) {
        // Two corners are dropped only if all three tests speak against them: the lines are not
        // parallel and each corner has a nearer feature neighbour.
        if (ParallelFeatureLines(s, t) == 0 && NearerFeatureNeighbour(s, t) != nullptr &&
            NearerFeatureNeighbour(t, s) != nullptr)
          continue;
      } else if (NearerUnpairedFeatureNeighbour(t, s) != nullptr) {
        continue;
      }
      if (MakeTerminalPair(model, a, b) != nullptr) ++count;
    }
  }
  return count;
}

// The mode is read from the model of the candidate, so model->matchingMode must be set before
// matching starts. A candidate without a model fits no mode.
int NodeFitsMatchMode(const TetMesherNode* candidate, const TetMesherNode*) {
  const int mode = candidate->model != nullptr ? candidate->model->matchingMode : 0;
  const int c = candidate->surfaceClass;
  if (mode == 3) return c == kClassCorner ? 1 : 0;
  if (mode == 4) return c == kClassFeature ? 1 : 0;
  if (mode == 5) return c == kClassCorner || c == kClassFeature ? 1 : 0;
  return 0;
}

// Looks among the partners of the smooth neighbours of n, so it finds something only after some of
// those neighbours have been paired. The neighbour list is freed here; the partner lists belong to
// the nodes and are not.
TetMesherNode* NearestCompatibleNode(TetMesherNode* n) {
  TetMesherCell* neighbours = CollectNodeNeighbours(n);
  TetMesherNode* best = nullptr;
  double bound = 1e37;
  for (const TetMesherCell* c = neighbours; c != nullptr; c = c->next)
    if (NodeOf(c)->surfaceClass == kClassSmooth) best = NearestOfClass(n, NodeOf(c)->partners, &bound, best);
  FreeCells(neighbours);
  return best;
}

bool SimilarLocalSize(TetMesherNode* a, TetMesherNode* b) {
  const double x = MeanNeighbourDistance(a);
  const double y = MeanNeighbourDistance(b);
  // A ratio of exactly ten still passes. With 0.2 against 1.5 the result is true, as 1.5 is below
  // 2; with 0.2 against 2.5 it is false. Zero against a positive size fails.
  return !(x > 10.0 * y || y > 10.0 * x);
}

int MatchNodesByKind(TetMesherModel* model) {
  const int mode = model->matchingMode;
  int count = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->kind != kNodeSurface || !SuitsMode(n, mode) || AvailableForMatching(n) == 0) continue;
    TetMesherCell* candidates = CollectSurfaceNeighboursOffTriangles(n);
    TetMesherNode* s = nullptr;
    double bound = 1e37;
    for (const TetMesherCell* c = candidates; c != nullptr; c = c->next) {
      TetMesherNode* q = NodeOf(c);
      if (NodeFitsMatchMode(q, n) == 0) continue;
      // In mode 5 a corner or feature node may be found even if it is no longer available, so
      // several smooth nodes can share it.
      if (mode != 5 && AvailableForMatching(q) == 0) continue;
      if (ClassesCompatible(n, q) == 0) continue;
      const double d = Distance(q->xyz, n->xyz);
      if (d < bound) {
        bound = d;
        s = q;
      }
    }
    // Only the list cells are released; s points to a node of the mesh and stays valid.
    FreeCells(candidates);
    if (s != nullptr) {
      // A rejected candidate leaves n unmatched in this pass. The fallback is for nodes that had
      // no candidate at all, and mode 5 has none.
      if (!CandidateAccepted(n, s, mode)) continue;
    } else {
      if (mode == 5) continue;
      s = FallbackPartner(n, mode);
      if (s == nullptr) continue;
    }
    if (s != n && ListContains(n->partners, s)) continue;
    if (mode == 4 && ClearOfFeatureLines(n, s) == 0) continue;
    if (!SimilarLocalSize(n, s)) continue;
    if (CreateNodePair(model, n, s) != nullptr) ++count;
  }
  return count;
}

int MatchNodesInMode(TetMesherModel* model, int mode) {
  // Must come first, because MatchNodesByKind and NodeFitsMatchMode both read the mode from the
  // model. It stays set after the return.
  model->matchingMode = mode;
  // Without a new pair, ageing and propagation are both skipped.
  if (MatchNodesByKind(model) == 0) return 0;
  AgeNodePairs(model);
  PropagateMatching(model);
  return 1;
}

// Treats the two faces at the feature edge from n to r separately, so one node can gain a partner
// behind each face.
int MatchEdgesByDirection(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->triangles == nullptr || n->featureNeighbours == nullptr || n->surfaceClass != kClassFeature)
      continue;
    TetMesherNode* r = FirstFeatureNeighbour(n);
    TetMesherTriangle* t[2];
    if (TrianglesOnEdge(n, r, t) < 2) continue;
    const TetMesherNode* p1 = ThirdNode(t[0], n, r);
    const TetMesherNode* p2 = ThirdNode(t[1], n, r);
    if (p1 == nullptr || p2 == nullptr) continue;
    double d1[3], d2[3], n1[3], n2[3];
    AltitudeDirection(t[0], p1, d1);
    AltitudeDirection(t[1], p2, d2);
    UnitTriangleNormal(t[0]->nodes[0]->xyz, t[0]->nodes[1]->xyz, t[0]->nodes[2]->xyz, n1);
    UnitTriangleNormal(t[1]->nodes[0]->xyz, t[1]->nodes[1]->xyz, t[1]->nodes[2]->xyz, n2);
    // Each normal must lie within 45 degrees of the altitude direction of the other face. For two
    // faces in one plane that angle is 90 degrees, so flat edges are skipped, and so are edges
    // folded far from a right angle.
    if (!(VectorAngle(n1, d2) < 45.0 * kDegree && VectorAngle(n2, d1) < 45.0 * kDegree)) continue;
    for (const double* normal : {n1, n2}) {
      const double b[3] = {-normal[0], -normal[1], -normal[2]};
      TetMesherNode* e = MostOppositePartner(n, normal, 60.0 * kDegree);
      if (e != nullptr) {
        double u[3];
        UnitDirection(n, e, u);
        // A partner within 15 degrees of the reversed normal already serves this face, so no
        // second one is sought.
        if (VectorAngle(b, u) < 15.0 * kDegree) continue;
      }
      TetMesherNode* f = OppositeNodeAlongRay(model, n, b);
      if (f == nullptr || f == n || ListContains(n->partners, f)) continue;
      // An existing partner that is nearer than the node found along the ray is kept as the only
      // one on this side.
      if (e != nullptr && NearerNode(n->xyz, e, f) == e) continue;
      TetMesherNodePair* made = nullptr;
      if (f->surfaceClass == kClassFeature) {
        if (ParallelFeatureLines(n, f) == 0) continue;
        TetMesherNode* h = FeatureNeighbourInDirection(n, r, f);
        if (h == nullptr) continue;
        TetMesherTriangle* g[2];
        if (TrianglesOnEdge(f, h, g) < 2) continue;
        double g1[3], g2[3];
        if (ReentrantEdgeFaces(f, h, g[0], g[1], g1, g2) == 0) continue;
        // Mirrored means that one face of each edge runs the same way while the others point
        // apart. With d1 and g1 both (1,0,0), d2 (0,0,1) and g2 (0,0,-1), the angles are 0 and 180
        // degrees and the test holds. The second line covers the faces of f listed in the other
        // order.
        const bool mirrored =
            (VectorAngle(d1, g1) < 15.0 * kDegree && VectorAngle(d2, g2) > 90.0 * kDegree) ||
            (VectorAngle(d1, g2) < 15.0 * kDegree && VectorAngle(d2, g1) > 90.0 * kDegree);
        // Edges that are not mirrored can still pair if f is itself the node returned as nearest
        // to n.
        if (mirrored || NearestSurfaceNeighbour(f, n->xyz) == f) {
          made = CreateNodePair(model, n, f);
          if (made != nullptr) made->kind = kPairFeatures;
        }
      } else if (f->surfaceClass == kClassSmooth) {
        TetMesherNode* g = NearestSurfaceNeighbour(f, n->xyz);
        if (g != nullptr && g != n && !ListContains(g->partners, n)) {
          // A corner, or a feature node off a reentrant edge, does not replace f; the node hit by
          // the ray is then kept.
          if (g->triangles == nullptr || g->surfaceClass == kClassSmooth ||
              (g->surfaceClass == kClassFeature && OnReentrantEdge(g) != 0))
            f = g;
        }
        double u[3];
        // Computed only now because f may have been replaced just above.
        UnitDirection(n, f, u);
        // Rejects partners lying sideways, between 75 and 105 degrees from the reversed normal: at
        // 80 degrees the difference is 10, which is below 15.
        if (std::fabs(VectorAngle(b, u) - M_PI / 2.0) < 15.0 * kDegree) continue;
        made = CreateNodePair(model, n, f);
        if (made != nullptr) made->kind = kPairSmoothFeature;
      }
      // A corner f matches neither branch, so made is still null and nothing is counted.
      if (made != nullptr) ++count;
    }
  }
  if (count > 0) TetMesherMessage(model->params, "Matched edges by direction: %d\n", count);
  return count;
}

}  // namespace tetmesher
