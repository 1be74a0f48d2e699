// The last passes of the node matching: the front of the smooth pairing is
// pushed onto feature and corner nodes, mirrored re-entrant edges across a
// change of cross section are matched, the two feature lines at the foot of
// a wall standing on a base are paired and walked along, a hill of the
// smooth surface is matched to the feature line opposite, smooth nodes take
// their neighbours' partners, and feature lines nobody matched are walked
// from a seed. Every pass only adds pairs.
#include <cmath>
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

// The first feature neighbour of n other than skip.
TetMesherNode* FeatureNeighbourOtherThan(const TetMesherNode* n, const TetMesherNode* skip) {
  // On a node with two feature neighbours this is the way onward from skip. With three or more the
  // list order decides. Null means the line ends at n.
  for (const TetMesherCell* c = n->featureNeighbours; c != nullptr; c = c->next)
    if (NodeOf(c) != skip) return NodeOf(c);
  return nullptr;
}

// Walks the whole node list, so the line walk takes the number once as its step limit and not at
// each step.
int SurfaceNodeCount(const TetMesherModel* model) {
  int count = 0;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->kind == kNodeSurface) ++count;
  return count;
}

}  // namespace

// Works from pairs of age 0 only, so a member's corner and feature neighbours are tried while the
// smooth pair beside them belongs to the front. The member lists of both sides are needed; with
// one of them empty the pair gives nothing.
int ExtendFrontPairs(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    if (pair->age != 0 || pair->kind != kPairSmooth) continue;
    TetMesherNode* s = pair->nodeA;
    TetMesherNode* r = pair->nodeB;
    TetMesherCell* ls = CollectCornerOrFeatureNeighbours(s);
    TetMesherCell* lr = CollectCornerOrFeatureNeighbours(r);
    if (ls != nullptr && lr != nullptr) {
      for (const TetMesherCell* c = ls; c != nullptr; c = c->next) {
        TetMesherNode* p = NodeOf(c);
        if (AvailableForMatching(p) == 0) continue;
        // The candidate comes from r's neighbours, chosen for p with r and s as the reference
        // pair. It may be null, or a node that p already has or shares a triangle with, so the
        // tests that follow come before any pair is made.
        TetMesherNode* p2 = MostAlignedNode(lr, p, r, s);
        if (p2 == nullptr || AvailableForMatching(p2) == 0 || p == p2 || NodesShareTriangle(p, p2) != 0)
          continue;
        if (IsPartner(p, p2)) continue;  // corners and feature nodes stay free in mode 5
        if (NearerFeatureNeighbour(p2, p) != nullptr) continue;
        // Only corner with corner or feature with feature passes here. A corner facing a feature
        // node is left to other passes.
        if ((p->surfaceClass != kClassCorner && !IsFeature(p)) || p2->surfaceClass != p->surfaceClass)
          continue;
        if (!NodesShareTetra(p, p2) || NearerFeatureNeighbour(p, p2) != nullptr) continue;
        if (CreateNodePair(model, p, p2) != nullptr) ++count;
      }
    }
    // The rejections above skip only to the next list cell, so both lists are released here on
    // every path through the pair.
    FreeCells(ls);
    FreeCells(lr);
  }
  return count;
}

// Takes smooth pairs of whatever age and looks at the feature edges beside both members. A new
// pair needs re-entrant edges on both sides, faces that mirror each other, a joining direction
// close to that of the smooth pair, and parallel feature lines.
int MatchCrossSections(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    if (pair->kind != kPairSmooth) continue;
    TetMesherNode* q = pair->nodeA;
    TetMesherNode* r = pair->nodeB;
    double d[3];
    UnitDirection(r, q, d);
    TetMesherCell* lq = CollectCornerOrFeatureNeighbours(q);
    TetMesherCell* lr = CollectCornerOrFeatureNeighbours(r);
    for (const TetMesherCell* c = lq; c != nullptr; c = c->next) {
      TetMesherNode* s = NodeOf(c);
      TetMesherNode* p2 = MostAlignedNode(lr, s, r, q);
      if (p2 == nullptr || p2 == s || s->featureNeighbours == nullptr || p2->featureNeighbours == nullptr)
        continue;
      if (NodesShareTriangle(s, p2) != 0 || IsPartner(s, p2)) continue;
      if (NearerFeatureNeighbour(p2, s) != nullptr || NearerFeatureNeighbour(s, p2) != nullptr) continue;
      // Only the first feature edge of s is examined. Its counterpart e2 is then looked up at p2
      // in the direction from s to e, so the two edges compared run along the same course.
      TetMesherNode* e = FirstFeatureNeighbour(s);
      TetMesherTriangle* ts[2];
      double c1[3], c2[3];
      if (TrianglesOnEdge(s, e, ts) < 2 || ReentrantEdgeFaces(s, e, ts[0], ts[1], c1, c2) == 0) continue;
      TetMesherNode* e2 = FeatureNeighbourInDirection(s, e, p2);
      if (e2 == nullptr) continue;
      TetMesherTriangle* tp[2];
      double g1[3], g2[3];
      if (TrianglesOnEdge(p2, e2, tp) < 2 || ReentrantEdgeFaces(p2, e2, tp[0], tp[1], g1, g2) == 0) continue;
      // Mirror images: one face of each edge runs the same way, the other
      // two run opposite. The two triangles of a node come in the order of
      // its triangle list, so both labellings of each side are tried.
      const double* cs[2] = {c1, c2};
      const double* gs[2] = {g1, g2};
      bool mirrored = false;
      // Kept in kFifteen, the limits are under 15 degrees for one face pair and over 165 for the
      // other. With c1 at 5 degrees from g2 and c2 at 170 from g1, i = 0 and j = 1 succeeds; with
      // 5 and 150 that labelling fails.
      for (int i = 0; i < 2 && !mirrored; ++i)
        for (int j = 0; j < 2 && !mirrored; ++j)
          mirrored =
              VectorAngle(cs[i], gs[j]) < kFifteen && VectorAngle(cs[1 - i], gs[1 - j]) > M_PI - kFifteen;
      if (!mirrored) continue;
      double u[3];
      UnitDirection(p2, s, u);
      const double m = VectorAngle(d, u);
      // The sense of the direction does not count. An angle of 172 degrees passes because it is 8
      // from a half turn, just as 8 degrees would; 90 degrees is rejected.
      if (!(m <= kFifteen || std::fabs(M_PI - m) <= kFifteen) || ParallelFeatureLines(p2, s) == 0) continue;
      if (CreateNodePair(model, s, p2) != nullptr) ++count;
    }
    FreeCells(lq);
    FreeCells(lr);
  }
  if (count > 0) TetMesherMessage(model->params, "Extended matching at cross sections: %d\n", count);
  return count;
}

// Spreads a fresh pair x-y one ring outward over smooth nodes. The candidate q for p is sought
// among y's unmatched neighbours only, and BehindSurface has to hold from both sides, since one
// surface facing the other does not imply the reverse.
int PairUnmatchedNeighbours(TetMesherModel* model, TetMesherNode* x, TetMesherNode* y) {
  TetMesherCell* lx = CollectUnmatchedNeighbours(x);
  TetMesherCell* ly = CollectUnmatchedNeighbours(y);
  int count = 0;
  if (lx != nullptr && ly != nullptr) {
    for (const TetMesherCell* c = lx; c != nullptr; c = c->next) {
      TetMesherNode* p = NodeOf(c);
      if (!IsSmooth(p)) continue;
      TetMesherNode* q = MostAlignedNode(ly, p, y, x);
      if (q == nullptr || !IsSmooth(q) || BehindSurface(p, q) == 0 || BehindSurface(q, p) == 0) continue;
      if (CreateNodePair(model, p, q) != nullptr) ++count;
    }
  }
  FreeCells(lx);
  FreeCells(ly);
  return count;
}

// Moves along both lines in step: r and s are the nodes just left on x's and y's side, q is the
// next node on x's side, and p2 is its counterpart found in the direction r to q. New pairs are
// widened at once through PairUnmatchedNeighbours.
int WalkFeatureLinePairs(TetMesherModel* model, TetMesherNode* x, TetMesherNode* y) {
  if (!IsFeature(x) || !IsFeature(y)) return 0;
  const int limit = SurfaceNodeCount(model);
  int sum = 0;
  // Starts afresh from x and y for each feature neighbour of x, so a line is followed both ways
  // from the starting pair.
  for (const TetMesherCell* start = x->featureNeighbours; start != nullptr; start = start->next) {
    TetMesherNode* q = NodeOf(start);
    if (!IsFeature(q)) continue;
    TetMesherNode* r = x;
    TetMesherNode* s = y;
    for (int steps = 0; q != x && q != y && steps < limit; ++steps) {
      TetMesherNode* p2 = FeatureNeighbourInDirection(r, q, s);
      if (p2 == nullptr || !IsFeature(p2)) break;
      if (NodesShareTriangle(q, p2) != 0) break;  // abandoned: the lines meet here
      if (p2 == x || p2 == y) break;
      // A failure here only leaves q and p2 unpaired; the walk still goes on. Breaks are kept for
      // lines that end, meet or come back to the start, so one unsuitable place does not cut off
      // the nodes behind it.
      if (NoNearerFeatureNeighbour(q, p2) != 0 && !IsPartner(q, p2) && AlongEdgeFace(r, q, p2) == 0 &&
          AlongEdgeFace(s, p2, q) == 0 && !FeatureNeighbourPairedWith(p2, q) &&
          !FeatureNeighbourPairedWith(q, p2) && ClearOfFeatureLines(q, p2) != 0 &&
          CreateNodePair(model, q, p2) != nullptr)
        sum += 1 + PairUnmatchedNeighbours(model, q, p2);
      TetMesherNode* p = FeatureNeighbourOtherThan(q, r);
      if (p == nullptr || !IsFeature(p) || p == p2) break;
      // The three assignments need this order: r must take the old q before q moves on. After them
      // r and s are again the last nodes on their own lines.
      r = q;
      q = p;
      s = p2;
    }
  }
  return sum;
}

// Looks for two neighbouring smooth nodes p and p2, each with one pair, whose partners q and p3
// are feature nodes. Those partners then lie side by side on the two feature lines, and pairing
// them joins the lines across the wall.
int MatchFromTBase(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (!IsSmooth(p) || p->pairCount != 1 || p->partners == nullptr) continue;
    TetMesherNode* q = NodeOf(p->partners);
    if (q->pairCount != 1 || !IsFeature(q) || q->featureNeighbours == nullptr) continue;
    if (OutsideEdgeWedge(q, FirstFeatureNeighbour(q), p) == 0) continue;
    TetMesherCell* around = CollectNodeNeighbours(p);
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      TetMesherNode* p2 = NodeOf(c);
      if (!IsSmooth(p2) || p2->pairCount != 1 || p2->partners == nullptr) continue;
      TetMesherNode* p3 = NodeOf(p2->partners);
      if (!IsFeature(p3) || p3->pairCount > 1) continue;
      if (AlongFirstEdgeFace(p3, q) || AlongFirstEdgeFace(q, p3)) continue;
      if (NodesShareTriangle(q, p3) != 0 || ListContains(q->featureNeighbours, p3)) continue;
      if (NoNearerFeatureNeighbour(q, p3) == 0 || ClearOfFeatureLines(q, p3) == 0) continue;
      if (CreateNodePair(model, q, p3) != nullptr)
        count += 1 + WalkFeatureLinePairs(model, q, p3) + PairUnmatchedNeighbours(model, q, p3);
      // Reached once a neighbour has passed all the tests, even if no pair came of it. Neighbours
      // rejected earlier do not stop the search.
      break;
    }
    FreeCells(around);
  }
  if (count > 0) TetMesherMessage(model->params, "Extended matching from T base: %d\n", count);
  return count;
}

// Starts from a feature node r with exactly two partners, the smooth q and a feature node s. From
// q it descends over the smooth surface to the node locally nearest to s and pairs that with s.
int MatchOverHills(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    if (pair->kind != kPairSmoothFeature) continue;
    TetMesherNode* q = pair->nodeA;
    TetMesherNode* r = pair->nodeB;
    if (IsFeature(q) && IsSmooth(r)) std::swap(q, r);
    if (!IsSmooth(q) || !IsFeature(r) || r->pairCount != 2) continue;
    TetMesherNode* s = nullptr;
    for (const TetMesherCell* c = r->partners; c != nullptr && s == nullptr; c = c->next)
      if (NodeOf(c) != q) s = NodeOf(c);
    if (s == nullptr || s->pairCount != 1 || !IsFeature(s)) continue;
    // Down the smooth surface towards s; each step gets strictly nearer.
    TetMesherNode* at = q;
    // The bound starts at the distance of the current node, so no node is visited twice and the
    // walk must end. From distance 5 with smooth neighbours at 4 and 3 it moves to the one at 3,
    // then stops if no smooth neighbour is below 3.
    for (;;) {
      TetMesherCell* around = CollectNodeNeighbours(at);
      TetMesherNode* best = nullptr;
      double bound = Distance(at->xyz, s->xyz);
      for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
        if (!IsSmooth(NodeOf(c))) continue;
        const double d = Distance(NodeOf(c)->xyz, s->xyz);
        if (d < bound) {
          bound = d;
          best = NodeOf(c);
        }
      }
      FreeCells(around);
      if (best == nullptr) break;
      at = best;
    }
    if (at->pairCount != 0 || BehindSurface(at, s) == 0 || s->featureNeighbours == nullptr) continue;
    if (OutsideEdgeWedge(s, FirstFeatureNeighbour(s), at) == 0) continue;
    if (CreateNodePair(model, s, at) != nullptr) ++count;
  }
  if (count > 0) TetMesherMessage(model->params, "Extended matching over hills: %d\n", count);
  return count;
}

// The tests are directional: x is the possible partner and k the node seeking one. A corner never
// qualifies as x, and a feature node does so only when k lies outside the wedge of its first
// feature edge.
bool CanFaceAcross(TetMesherNode* x, TetMesherNode* k) {
  const bool shaped = IsSmooth(x) || (IsFeature(x) && x->featureNeighbours != nullptr && k != nullptr &&
                                      OutsideEdgeWedge(x, FirstFeatureNeighbour(x), k) != 0);
  if (!shaped || k == nullptr) return false;
  return NodesShareTetra(x, k) && HaveFacingTriangles(k, x) != 0;
}

// An unpaired smooth node h borrows from its neighbours' partners, nearest first. Pairs made here
// count at once, so nodes later in the list can borrow from h, and the result depends on node
// order.
int MatchByNeighbours(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNode* h = model->nodes; h != nullptr; h = h->next) {
    if (!IsSmooth(h) || h->pairCount != 0) continue;
    TetMesherCell* around = CollectNodeNeighbours(h);
    TetMesherNode* p = nullptr;
    double bound = 1e37;
    for (const TetMesherCell* c = around; c != nullptr; c = c->next)
      for (const TetMesherCell* d = NodeOf(c)->partners; d != nullptr; d = d->next) {
        TetMesherNode* candidate = NodeOf(d);
        const double dist = Distance(candidate->xyz, h->xyz);
        // The distance is compared first so that the facing test runs only for a candidate that
        // would replace the current best.
        if (dist < bound && CanFaceAcross(candidate, h)) {
          bound = dist;
          p = candidate;
        }
      }
    FreeCells(around);
    bool made = false;
    if (p != nullptr) {
      // A surface neighbour k of p that is closer to h is tried before p itself. It has to pass
      // the facing test anew, since only p has passed it so far.
      TetMesherNode* k = CloserSurfaceNeighbour(p, h);
      if (k != nullptr && CanFaceAcross(k, h)) made = CreateNodePair(model, h, k) != nullptr;
      // A p whose sole pair joins two nodes of the same triangle is bound along an edge and not
      // through a wall, so it is not taken as the partner here.
      const bool boundAlongEdge =
          p->pairCount == 1 && p->firstPair != nullptr && p->firstPair->kind == kPairSameTriangle;
      if (!made && !boundAlongEdge) made = CreateNodePair(model, h, p) != nullptr;
    }
    if (!made) {
      // The last resort is the stored opposite node, taken only when both nodes name each other
      // and both are smooth.
      TetMesherNode* o = h->opposite;
      if (o != nullptr && IsSmooth(o) && o->opposite == h) made = CreateNodePair(model, h, o) != nullptr;
    }
    if (made) ++count;
  }
  if (count > 0) TetMesherMessage(model->params, "Extended node pairs by matched neighbors: %d\n", count);
  return count;
}

TetMesherNodePair* FindUnmatchedEdgeSeed(TetMesherModel* model) {
  for (TetMesherNode* p = model->nodeCursor; p != nullptr; p = p->next) {
    if (p->pairCount != 0 || !IsFeature(p)) continue;
    for (const TetMesherCell* c = p->featureNeighbours; c != nullptr; c = c->next) {
      TetMesherNode* q = NodeOf(c);
      if (!IsFeature(q)) continue;
      TetMesherTriangle* t[2];
      // Needs a triangle on both sides of the edge, and refuses those with a shapeRatio above 50,
      // before their normals are used for directions.
      if (TrianglesOnEdge(p, q, t) < 2 || t[0]->shapeRatio > 50.0 || t[1]->shapeRatio > 50.0) continue;
      double d1[3], d2[3];
      if (ReentrantEdgeFaces(p, q, t[0], t[1], d1, d2) == 0) continue;
      for (TetMesherTriangle* tri : t) {
        TetMesherNode* w = ThirdNode(tri, p, q);
        if (w == nullptr || w->partners == nullptr) continue;
        double normal[3];
        UnitTriangleNormal(tri->nodes[0]->xyz, tri->nodes[1]->xyz, tri->nodes[2]->xyz, normal);
        // Crosses the wall through w, the third node of the triangle, which is already paired.
        // From its partner a, one step in the direction w to p then reaches a2, the node across
        // from p.
        TetMesherNode* a = MostOppositePartner(w, normal, kFifteen);
        if (a == nullptr || !IsSmooth(a)) continue;
        double u[3];
        UnitDirection(w, p, u);
        TetMesherNode* a2 = NeighbourClosestToDirection(a, u);
        if (a2 == nullptr || a2->partners != nullptr || LacksClearance(a2, p) != 0) continue;
        // Moved before returning, so the next call resumes behind p. Changing the pairs does not
        // rewind the scan.
        model->nodeCursor = p->next;
        return CreateNodePair(model, p, a2);
      }
    }
  }
  return nullptr;
}

// Alternates between finding a seed and walking from it along the feature lines of r, with s
// following on the smooth side. The result counts the pairs made on the walks; the seeds are not
// included.
int MatchUnmatchedEdges(TetMesherModel* model) {
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->passMark != 3) n->passMark = 0;
  model->nodeCursor = model->nodes;
  int made = 0;
  // Counts steps over all seeds together and is not reset. Once it reaches 100, a walk still
  // handles its first node and then stops.
  int j = 0;
  for (int seeds = 0; seeds < 100; ++seeds) {
    TetMesherNodePair* seed = FindUnmatchedEdgeSeed(model);
    if (seed == nullptr) break;
    TetMesherNode* r = seed->nodeA;
    TetMesherNode* s0 = seed->nodeB;
    for (const TetMesherCell* c = r->featureNeighbours; c != nullptr; c = c->next) {
      TetMesherNode* p3 = r;
      TetMesherNode* p2 = NodeOf(c);
      TetMesherNode* s = s0;
      ++j;
      for (;;) {
        double v[3];
        UnitDirection(p3, p2, v);
        // The smooth side follows by direction: s moves to the neighbour that best matches the
        // step p3 to p2. A null ends the walk in this direction.
        s = NeighbourClosestToDirection(s, v);
        if (s == nullptr) break;
        // A node that is already paired with s, or with a neighbour of s, is passed over without a
        // new pair, and the walk continues beyond it.
        if (!IsPartner(p2, s) && PairedWithNeighbourOf(p2, s) == 0) {
          if (p2 == s || NodesShareTriangle(p2, s) != 0) break;
          double angle = 0.0;
          if (ClearanceAngle(s, p2, &angle) != 1 || !(angle > 30.0 * kDegree)) break;
          if (CreateNodePair(model, p2, s) != nullptr) ++made;
        }
        TetMesherNode* p4 = FeatureNeighbourOtherThan(p2, p3);
        if (p4 == nullptr || !IsFeature(p4)) break;
        ++j;
        if (p4 == r || j >= 100) break;
        p3 = p2;
        p2 = p4;
      }
    }
  }
  if (made > 0)
    TetMesherMessage(model->params, "Extended node pairs on unmatched edges by matched neighbors: %d\n",
                     made);
  return made;
}

}  // namespace tetmesher
