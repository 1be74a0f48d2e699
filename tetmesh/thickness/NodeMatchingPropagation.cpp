// Propagation of the node matching: from existing pairs to the neighbours
// of their members, rule by rule for the current matching mode. A few rules
// change the mesh to make a match possible: a feature edge is split at its
// midpoint for a node facing it, or the tetrahedra around a surface edge
// are refilled so that a matched pair becomes a mesh edge.
#include <cmath>
#include <initializer_list>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/thickness/NodeMatching.h"
#include "tetmesh/thickness/NodeMatchingHelpers.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/edits/TetraSplits.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

using namespace matching;

namespace {

// The angle between the directions a to b and c to d.
double DirectionAngle(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c,
                      const TetMesherNode* d) {
  // Lengths drop out because both vectors are normalised. Sense matters: parallel segments running
  // opposite ways give about 180 degrees, so a test against kFifteen accepts only those running
  // the same way.
  double u[3], v[3];
  UnitDirection(a, b, u);
  UnitDirection(c, d, v);
  return VectorAngle(u, v);
}

// False has two meanings, inside the wedge or no feature neighbour at all, so callers cannot take
// it as proof that c lies inside.
bool OutsideFirstEdgeWedge(const TetMesherNode* n, const TetMesherNode* c) {
  const TetMesherNode* f = FirstFeatureNeighbour(n);
  return f != nullptr && OutsideEdgeWedge(n, f, c) != 0;
}

// A new pair a-b; none when the two are partners already (a rule's
// fallback may name a pair that an earlier rule made).
TetMesherNodePair* Make(TetMesherNode* a, TetMesherNode* b) {
  // The null for an existing pair also keeps the sweep counts honest: the repeating loops end on a
  // zero count, and counting old pairs again would keep them running.
  if (IsPartner(a, b)) return nullptr;
  return CreateNodePair(a->model, a, b);
}

// Runs the rule, then the ageing step, while a sweep makes something.
int RepeatWithAgeing(TetMesherModel* model, int (*rule)(TetMesherModel*)) {
  // Ageing also follows the last, empty sweep. A pair made in sweep 1 with age 2 becomes 0, sweep
  // 2 makes nothing, and the second ageing turns it into 1, so the next rule does not find it in
  // the front.
  int sum = 0;
  for (;;) {
    const int count = rule(model);
    AgeNodePairs(model);
    if (count <= 0) break;
    sum += count;
  }
  return sum;
}

// The smooth member of a mixed pair (nodeA unless only nodeB is smooth) and
// the other member.
void SplitMixedPair(const TetMesherNodePair* pair, TetMesherNode** smooth, TetMesherNode** other) {
  if (!IsSmooth(pair->nodeA) && IsSmooth(pair->nodeB)) {
    *smooth = pair->nodeB;
    *other = pair->nodeA;
  } else {
    *smooth = pair->nodeA;
    *other = pair->nodeB;
  }
}

}  // namespace

// Picks the rules by mode. Mode 3 first works outward from corner pairs and then runs the same
// four rules as mode 4; mode 2 runs the smooth sweep alone and mode 5 the rule for smooth edges.
// Other modes do nothing and return 0.
int PropagateMatching(TetMesherModel* model) {
  int sum = 0;
  const int mode = model->matchingMode;
  if (mode == 3) {
    ResetPairDoneFlags(model);
    // Repeats while a sweep reports pairs. Edges split in the sweep's last step are not in that
    // number, so a sweep that does nothing but split also ends the loop.
    for (int count = SplitEdgesForMatching(model); count > 0; count = SplitEdgesForMatching(model))
      sum += count;
    sum += MatchSmoothAreaToCorners(model);
    // The two steps above do not go through RepeatWithAgeing, so their pairs are aged here by
    // hand.
    AgeNodePairs(model);
  }
  if (mode == 3 || mode == 4) {
    for (int (*rule)(TetMesherModel*) :
         {ExtendEdgeNodePairs, ExtendMatchingBySwapping, ExtendMixedPairs, SmoothPairSweep}) {
      // Reset once per rule and not per sweep: a pair that a rule marks as exhausted stays skipped
      // through its own repeats but is open again for the next rule.
      ResetPairDoneFlags(model);
      sum += RepeatWithAgeing(model, rule);
    }
  } else if (mode == 2) {
    ResetPairDoneFlags(model);
    sum += RepeatWithAgeing(model, SmoothPairSweep);
  } else if (mode == 5) {
    ResetPairDoneFlags(model);
    sum += RepeatWithAgeing(model, ExtendSmoothEdgePairs);
  }
  return sum;
}

int SmoothPairSweep(TetMesherModel* model) {
  int count = 0;
  // The pair in hand survives the sweep (a replaced pair always has a
  // member that is not in this one), and new pairs go to the head.
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    // visited is separate from done and is not touched by ResetPairDoneFlags, so a pair handled
    // here under one mode is not handled again under a later one.
    if (pair->visited != 0 || pair->kind != kPairSmooth) continue;
    TetMesherCell* la = CollectNodeNeighbours(pair->nodeA);
    TetMesherCell* lb = CollectNodeNeighbours(pair->nodeB);
    if (la != nullptr && lb != nullptr) {
      // Called both ways round because the search is one-sided: first A's neighbours look for
      // partners among B's, then B's among A's. The lists are not rebuilt between the calls, so
      // the partner tests inside have to catch nodes paired by the first.
      count += ExtendPairNeighbours(la, lb, pair->nodeA, pair->nodeB);
      count += ExtendPairNeighbours(lb, la, pair->nodeB, pair->nodeA);
    }
    FreeCells(la);
    FreeCells(lb);
    // Set even when a list was empty or nothing was paired, so the pair is not tried again.
    pair->visited = 1;
  }
  return count;
}

// Changes volume, surface records, pairs and feature lists in that order. A null before the split
// leaves the mesh as it was, but a null from CreateNodePair comes after the split, so null does
// not mean that the edge still exists.
TetMesherNodePair* SplitFeatureEdgeForPair(TetMesherModel* model, TetMesherSurfaceEdge* edge,
                                           TetMesherNode* f) {
  TetMesherNode* a = edge->a;
  TetMesherNode* b = edge->b;
  // An edge with a surface triangle on one side only is refused before a node is created.
  if (edge->triangle1 == nullptr || edge->triangle2 == nullptr) return nullptr;
  const double mid[3] = {0.5 * (a->xyz[0] + b->xyz[0]), 0.5 * (a->xyz[1] + b->xyz[1]),
                         0.5 * (a->xyz[2] + b->xyz[2])};
  // The node is created first because SplitEdge needs it, and its class and size are set before
  // the split sees it. An edge of length 4 gives it size 2, the length of both halves.
  TetMesherNode* m = TetMesherCreateNode(model, mid, model->lastNodeId + 1);
  if (m == nullptr) return nullptr;
  m->kind = kNodeSurface;
  m->surfaceClass = kClassFeature;
  m->featureCount = 2;
  m->layer = 0;
  m->size = 0.5 * Distance(a->xyz, b->xyz);
  if (SplitEdge(model, a, b, m) == 0) {
    // The node belongs to no tetrahedron after a failed split, so it is removed again.
    TetMesherDeleteNode(model, m);
    return nullptr;
  }
  // The record leaves the edge list for the retired list here.
  SplitSurfaceEdgeRecord(model->surface, edge, m);
  TetMesherNodePair* pair = CreateNodePair(model, f, m);
  // Tells SplitEdgesForMatching that feature lists have changed under its walk, so it leaves the
  // list at once.
  if (pair != nullptr) pair->split = 1;
  // Turns the line a-b into a-m-b: m gets both ends as neighbours, and an end that listed the
  // other now lists m in the same place. The lists need not be symmetric, so an end without such
  // an entry is left alone.
  for (TetMesherNode* end : {a, b}) {
    TetMesherNode* other = end == a ? b : a;
    m->featureNeighbours = ListPushUniqueItem(end, m->featureNeighbours);
    if (ListContains(end->featureNeighbours, other))
      end->featureNeighbours = ListReplaceItem(end->featureNeighbours, other, m);
  }
  return pair;
}

// Only finds out whether the split is worth while and where the edge record is; the changes are
// made by SplitFeatureEdgeForPair.
TetMesherNodePair* SplitFeatureEdgeIfCentred(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b,
                                             TetMesherNode* f) {
  double p[3];
  FootOnNodeLine(a, b, f, p);
  const double pa = Distance(p, a->xyz), pb = Distance(p, b->xyz), ab = Distance(a->xyz, b->xyz);
  // Keeps the foot more than a tenth of the length from both ends. On an edge of 10, a foot 2 from
  // a gives |2 - 8| = 6, below 8, and passes; 0.5 from a gives 9 and fails. A foot beyond an end
  // gives the full 10 and fails too.
  if (!(std::fabs(pa - pb) < 0.8 * ab)) return nullptr;
  TetMesherSurfaceEdge* edge = FindSurfaceEdge(model->surface, a, b);
  if (edge == nullptr) return nullptr;
  return SplitFeatureEdgeForPair(model, edge, f);
}

// Tries c1, then c2, then a split of the edge between them. Nothing happens unless c1 is a corner,
// which is why callers repeat the call with the two exchanged. One of two signs suffices for a
// corner: clear of feature lines, or no nearer feature neighbour.
TetMesherNodePair* PairFeatureNodeWithCorner(TetMesherNode* f, TetMesherNode* c1, TetMesherNode* c2) {
  if (!IsFeature(f) || !IsCorner(c1)) return nullptr;
  if (ClearOfFeatureLines(f, c1) != 0 || NearerFeatureNeighbour(f, c1) == nullptr) return Make(f, c1);
  if (!IsCorner(c2)) return nullptr;
  if (ClearOfFeatureLines(f, c2) != 0 || NearerFeatureNeighbour(f, c2) == nullptr) return Make(f, c2);
  return SplitFeatureEdgeIfCentred(f->model, c1, c2, f);
}

// s and t are the next nodes beside the pair q-r. If s-t runs within 15 degrees of q-r it is
// accepted without the clearance tests; otherwise it must be clear both ways. Failing that, a
// corner of the old pair may take the new node across from it, as q-t or s-r.
TetMesherNodePair* PairFeatureNodes(TetMesherNode* s, TetMesherNode* t, TetMesherNode* q, TetMesherNode* r) {
  if (DirectionAngle(s, t, q, r) < kFifteen ||
      (ClearOfFeatureLines(s, t) != 0 && ClearOfFeatureLines(t, s) != 0))
    return Make(s, t);
  if (IsCorner(q) && ClearOfFeatureLines(q, t) != 0 && ClearOfFeatureLines(t, q) != 0) return Make(q, t);
  if (IsCorner(r) && ClearOfFeatureLines(s, r) != 0 && ClearOfFeatureLines(r, s) != 0) return Make(s, r);
  return nullptr;
}

// Goes from a corner pair q-r one step along the feature lines: s is a neighbour of q, and t the
// neighbour of r in the same direction. Existing nodes are paired where possible, and an edge is
// split only when they cannot be.
int SplitEdgesForMatching(TetMesherModel* model) {
  int pairs = 0, splits = 0;
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    if (pair->kind != kPairCorners) continue;
    TetMesherNode* q = pair->nodeA;
    TetMesherNode* r = pair->nodeB;
    // Every split below ends the walk over q's list, which it may change.
    for (const TetMesherCell* c = q->featureNeighbours; c != nullptr; c = c->next) {
      TetMesherNode* s = NodeOf(c);
      TetMesherNode* t = FeatureNeighbourInDirection(q, s, r);
      // Without a counterpart on r's side the rest of q's neighbours are dropped as well for this
      // sweep.
      if (t == nullptr) break;
      if (IsPartner(s, t) || IsPartner(s, r) || IsPartner(q, t) || s == t || NodesShareTriangle(s, t) != 0)
        continue;
      TetMesherNodePair* made = nullptr;
      if (IsFeature(t) && IsCorner(s)) {
        made = PairFeatureNodeWithCorner(t, q, s);
        if (made == nullptr) made = PairFeatureNodeWithCorner(t, s, q);
      } else if (IsFeature(s)) {
        if (IsCorner(t)) {
          made = PairFeatureNodeWithCorner(s, r, t);
          if (made == nullptr) made = PairFeatureNodeWithCorner(s, t, r);
        } else if (IsFeature(t) && MatchingFeatureFaces(s, t) != 0) {
          made = PairFeatureNodes(s, t, q, r);
          if (made == nullptr) {
            // Two feature nodes that do not fit each other get a new node opposite one of them:
            // first on q-s to face t, then on r-t to face s. Only if neither split gives a pair
            // are s and t joined directly. The walk over the list ends whichever of these
            // happened.
            if (SplitFeatureEdgeIfCentred(model, q, s, t) == nullptr &&
                SplitFeatureEdgeIfCentred(model, r, t, s) == nullptr)
              Make(s, t);
            break;
          }
        }
      }
      if (made == nullptr && (IsSmooth(s) || IsSmooth(t))) made = PairSmoothWithFeatureNode(s, t);
      if (made != nullptr) {
        ++pairs;
        if (made->split != 0) break;
        continue;
      }
      TetMesherSurfaceEdge* edge = nullptr;
      TetMesherNode* facing = nullptr;
      // The last attempt splits the edge that ends in the corner, so that the feature node facing
      // it gets a partner. EndAnglesBelow175 guards the choice; if it fails no edge is set and the
      // next neighbour is tried.
      if (IsFeature(s) && IsCorner(t) && EndAnglesBelow175(s, r, t) != 0) {
        edge = FindSurfaceEdge(model->surface, r, t);
        facing = s;
      } else if (IsCorner(s) && IsFeature(t) && EndAnglesBelow175(t, q, s) != 0) {
        edge = FindSurfaceEdge(model->surface, q, s);
        facing = t;
      }
      if (edge == nullptr) continue;
      if (SplitFeatureEdgeForPair(model, edge, facing) != nullptr) ++splits;
      break;
    }
  }
  if (splits > 0) TetMesherMessage(model->params, "Split edges: %d\n", splits);
  return pairs;
}

// Gathers the unpaired smooth neighbours of one corner onto the single node other, so other can
// gain several partners.
int MatchCornerNeighbours(TetMesherModel* model, TetMesherNode* corner, TetMesherNode* other) {
  int count = 0;
  TetMesherCell* list = CollectUnmatchedNeighbours(corner);
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    TetMesherNode* x = NodeOf(c);
    if (!IsSmooth(x)) continue;
    double m[3], u[3];
    MeanSurfaceNormal(x, m);
    UnitDirection(x, other, u);
    // The mean normal at x has to point away from other to within 30 degrees. An angle of 170
    // degrees makes a pair, 140 does not.
    if (VectorAngle(m, u) > 150.0 * kDegree && CreateNodePair(model, x, other) != nullptr) ++count;
  }
  FreeCells(list);
  return count;
}

int MatchSmoothAreaToCorners(TetMesherModel* model) {
  int total = 0;
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    if (pair->kind != kPairCorners) continue;
    int made = MatchCornerNeighbours(model, pair->nodeA, pair->nodeB);
    // The second corner is tried only if the first side gave nothing, so in one pass the smooth
    // area collapses onto a corner from one side only.
    if (made == 0) made = MatchCornerNeighbours(model, pair->nodeB, pair->nodeA);
    total += made;
  }
  if (total > 0) TetMesherMessage(model->params, "From smooth area to corners: %d\n", total);
  return total;
}

TetMesherNode* NextFreeFeatureNeighbour(const TetMesherNode* n) {
  for (const TetMesherCell* c = n->featureNeighbours; c != nullptr; c = c->next)
    if (AvailableForMatching(NodeOf(c)) != 0) return NodeOf(c);
  return nullptr;
}

// Advances a pair by at most one step per sweep, from the first free neighbour found. New pairs
// are taken up in the next sweep, so RepeatWithAgeing carries the matching along the whole line.
int ExtendEdgeNodePairs(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    if ((pair->kind != kPairFeatures && pair->kind != kPairCornerFeature) || pair->done != 0) continue;
    TetMesherNode* s = pair->nodeA;
    TetMesherNode* r = pair->nodeB;
    TetMesherNode* p2 = NextFreeFeatureNeighbour(s);
    TetMesherNode* p3 = nullptr;
    if (p2 != nullptr) {
      p3 = FeatureNeighbourInDirection(s, p2, r);
      if (p3 == nullptr) continue;
      // p3 is already taken by a feature neighbour of s, so p2 has no node of its own there. A
      // midpoint on r-p3 is offered instead. Such a pair is not counted, and the sweep goes on
      // either way.
      if (!IsPartner(p2, p3) && p3->partners != nullptr && FeatureNeighbourPairedWith(s, p3)) {
        SplitFeatureEdgeIfCentred(model, r, p3, p2);
        continue;
      }
    } else {
      // With nothing free beside s the roles change: the step starts from r, and its counterpart
      // is sought at s. Only when both sides have nothing free is the pair marked done.
      p3 = NextFreeFeatureNeighbour(r);
      if (p3 == nullptr) {
        pair->done = 1;
        continue;
      }
      p2 = FeatureNeighbourInDirection(r, p3, s);
      if (p2 == nullptr) continue;
      if (!IsPartner(p2, p3) && p2->partners != nullptr && FeatureNeighbourPairedWith(r, p2)) {
        SplitFeatureEdgeIfCentred(model, s, p2, p3);
        continue;
      }
    }
    if (IsPartner(p2, p3) || IsPartner(p2, r) || IsPartner(s, p3) || p2 == p3 ||
        NodesShareTriangle(p2, p3) != 0)
      continue;
    // Nodes stored as opposites, or joined by a tetrahedron and nearest to each other, are
    // accepted without tests on feature faces.
    if (p2 == p3->opposite || p3 == p2->opposite ||
        (NodesShareTetra(p2, p3) && MutuallyNearest(p2, p3) != 0)) {
      if (Make(p2, p3) != nullptr) ++count;
      continue;
    }
    TetMesherNodePair* made = nullptr;
    if (IsFeature(p2) && IsFeature(p3) && MatchingFeatureFaces(p2, p3) != 0)
      made = PairFeatureNodes(p2, p3, s, r);
    else if (IsCorner(p2))
      made = PairFeatureNodeWithCorner(p3, p2, s);
    else if (IsCorner(p3))
      made = PairFeatureNodeWithCorner(p2, p3, r);
    if (made == nullptr) {
      // Evens out unequal spacing. With s and r at 0, p2 at 1, u at 2 and p3 at 3 along the line,
      // u is nearer to p3 than p2 is, so p2 joins r and the denser side catches up. If v is the
      // nearer one, p3 joins s; otherwise p2 and p3 are paired.
      TetMesherNode* u = FeatureNeighbourInDirection(r, p3, p2);
      TetMesherNode* v = FeatureNeighbourInDirection(s, p2, p3);
      if (u != nullptr && v != nullptr) {
        if (NearerNode(p3->xyz, p2, u) == u)
          made = Make(p2, r);
        else if (NearerNode(p2->xyz, p3, v) == v)
          made = Make(s, p3);
        else
          made = Make(p2, p3);
      }
    }
    if (made != nullptr) ++count;
  }
  return count;
}

int PairAlongFeatureLine(TetMesherNode* m, TetMesherNode* q, TetMesherNode* r) {
  (void)m;
  // Only nodes inside a line, with two feature neighbours, are handled; at ends and junctions the
  // way onward would not be clear.
  if (q->featureCount != 2 || r->featureCount != 2) return 0;
  TetMesherNode* p = r;
  // Each step gets below 0.8 of the distance to q, so the walk ends.
  while (p->featureCount == 2) {
    TetMesherNode* next = NearerUnpairedFeatureNeighbour(p, q);
    if (next == nullptr) break;
    p = next;
  }
  // A walk that never left r brings nothing new, since the caller has already found q-r
  // unsuitable. The node reached must be clear and share a tetrahedron with q.
  if (p == r || ClearOfFeatureLines(q, p) == 0 || !NodesShareTetra(q, p)) return 0;
  return Make(q, p) != nullptr ? 1 : 0;
}

// Finds a partner for the free node w near the triangle x, y, z. The feature line through z comes
// first, followed to its nearest place to w; if that yields nothing, the nearer end of the edge
// x-y is considered.
TetMesherNodePair* PairSmoothNodeAtEdge(TetMesherNode* x, TetMesherNode* y, TetMesherNode* z,
                                        TetMesherNode* w) {
  if (w->partners != nullptr) return nullptr;
  TetMesherNodePair* made = nullptr;
  if (IsFeature(z)) {
    TetMesherNode* z2 = WalkFeatureLineTowards(z, w);
    if (z2 == z) {
      if (CloserSurfaceNeighbour(w, z) == nullptr) made = Make(w, z);
    } else if (OutsideEdgeWedge(z2, z, w) != 0 && ClearOfFeatureLines(z2, w) != 0 &&
               BehindSurface(w, z2) != 0) {
      made = Make(w, z2);
    }
  }
  if (made != nullptr) return made;
  TetMesherNode* n = NearerNode(w->xyz, x, y);
  TetMesherNode* f = n == x ? y : x;
  // The edge end has to be closer to w than z is, and neither node may have a closer surface
  // neighbour on the other's side. Equal distances fail.
  if (Distance(n->xyz, w->xyz) < Distance(z->xyz, w->xyz) && OutsideEdgeWedge(n, f, w) != 0 &&
      CloserSurfaceNeighbour(n, w) == nullptr && CloserSurfaceNeighbour(w, n) == nullptr &&
      ClearOfFeatureLines(n, w) != 0)
    return Make(w, n);
  return nullptr;
}

// The order of the arguments does not matter. It needs a free smooth node and a feature node, so a
// corner as the other member gives null. The feature node slides along its line towards s first,
// and a node reached that way must pass stricter tests than one that did not move.
TetMesherNodePair* PairSmoothWithFeatureNode(TetMesherNode* x, TetMesherNode* y) {
  TetMesherNode* s = IsSmooth(x) ? x : (IsSmooth(y) ? y : nullptr);
  if (s == nullptr) return nullptr;
  TetMesherNode* f = s == x ? y : x;
  if (s->partners != nullptr || !IsFeature(f)) return nullptr;
  TetMesherNode* g = WalkFeatureLineTowards(f, s);
  if (g != f) {
    if (OutsideEdgeWedge(g, f, s) != 0 && ClearOfFeatureLines(g, s) != 0 && BehindSurface(s, g) != 0)
      return Make(s, g);
    return nullptr;
  }
  if (CloserSurfaceNeighbour(s, f) == nullptr) return Make(s, f);
  return nullptr;
}

// t lies on the edge m-b and u on the facing edge o-c; the third nodes q and r are what is to be
// paired. A 1 means settled and keeps the caller from swapping edges. A 0 may still have made a
// pair, through PairSmoothNodeAtEdge or PairAlongFeatureLine.
int MatchFacingTriangles(TetMesherTriangle* t, TetMesherTriangle* u, TetMesherNode* m, TetMesherNode* b,
                         TetMesherNode* o, TetMesherNode* c) {
  TetMesherNode* q = ThirdNode(t, m, b);
  TetMesherNode* r = ThirdNode(u, o, c);
  if (q == nullptr || r == nullptr || q == r) return 0;
  if (q->partners != nullptr) {
    if (IsPartner(q, r)) {
      t->done = 1;
      u->done = 1;
      return 1;
    }
    // q is already tied to an end of the facing edge, so t is finished, but u may still need a
    // partner for r and stays open.
    if (IsPartner(q, o) || IsPartner(q, c)) {
      t->done = 1;
      return 1;
    }
    if (IsSmooth(r) && PairSmoothNodeAtEdge(m, b, q, r) != nullptr) return 1;
  }
  // Within 15 degrees of the direction m to o, q and r are paired directly. For a greater tilt the
  // class of q decides: smooth nodes look around the facing edge, feature nodes must be clear or
  // search along their lines, and corners give up.
  if (!(DirectionAngle(q, r, m, o) < kFifteen)) {
    if (IsSmooth(q)) {
      PairSmoothNodeAtEdge(o, c, r, q);
      return 0;
    }
    if (!IsFeature(q)) return 0;
    if (ClearOfFeatureLines(q, r) == 0) {
      PairAlongFeatureLine(m, q, r);
      PairAlongFeatureLine(o, r, q);
      return 0;
    }
  }
  if (Make(q, r) == nullptr) return 0;
  t->done = 1;
  u->done = 1;
  return 1;
}

// Flips a surface edge so that a node with a partner on the other side becomes the third node at
// m-b. Nothing is altered until the region has been accepted and refilled.
int SwapToMatchTriangles(TetMesherModel* model, TetMesherTriangle* t, TetMesherTriangle* u, TetMesherNode* m,
                         TetMesherNode* b, TetMesherNode* o, TetMesherNode* c) {
  TetMesherNode* p = ThirdNode(t, m, b);
  TetMesherNode* q = ThirdNode(u, o, c);
  if (p == nullptr || q == nullptr || p == q || NodesShareTriangle(p, q) != 0) return 0;
  TetMesherNode* r = NearerNode(p->xyz, m, b);
  TetMesherNode* s = r == m ? b : m;
  // r is the end of m-b nearer to p and s the farther one, so the edge s-p lies opposite r in t,
  // and the neighbour stored at r's index is the triangle across it. Flipping s-p to r-p2 puts p2
  // beside m-b, provided p2 is already a partner of q.
  const int k = TriangleNodeIndex(t, r);
  const TetMesherTriangle* across = k >= 0 ? t->neighbours[k] : nullptr;
  if (across == nullptr) return 0;
  TetMesherNode* p2 = nullptr;
  for (TetMesherNode* x : across->nodes)
    if (TriangleNodeIndex(t, x) < 0) p2 = x;
  if (p2 == nullptr || !IsPartner(q, p2)) return 0;
  TetMesherRegion* region = EdgeShellRegion(s, p, 1);
  if (region == nullptr) return 0;
  int filled = 0;
  // All new tetrahedra have p2 as a node, so the shell around s-p must be visible from p2 as a
  // whole; otherwise some would be turned inside out.
  if (RegionStarShapedFrom(region, p2) != 0) filled = FillRegionFromNode(model, region, p2);
  FreeRegionShallow(region);
  if (filled == 0) return 0;
  // Follows only after the volume has been refilled, so a failed fill leaves the surface records
  // in step with the tetrahedra.
  FlipSurfaceEdge(model->surface, s, p);
  return 1;
}

int ExtendMatchingBySwapping(TetMesherModel* model) {
  int settled = 0, swaps = 0;
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    if (pair->kind != kPairFeatures) continue;
    TetMesherNode* m = nullptr;
    // Takes the first member that has exactly one pair and still has unmatched neighbours, nodeA
    // before nodeB. Without one the pair has nothing to extend.
    for (TetMesherNode* x : {pair->nodeA, pair->nodeB}) {
      if (m != nullptr || x->pairCount != 1) continue;
      TetMesherCell* free = CollectUnmatchedNeighbours(x);
      if (free != nullptr) m = x;
      FreeCells(free);
    }
    if (m == nullptr) continue;
    TetMesherNode* o = m == pair->nodeA ? pair->nodeB : pair->nodeA;
    for (const TetMesherCell* cell = m->featureNeighbours; cell != nullptr; cell = cell->next) {
      TetMesherNode* b = NodeOf(cell);
      TetMesherNode* c = FeatureNeighbourInDirection(m, b, o);
      if (c == nullptr || !IsPartner(m, c)) continue;
      if (NodesShareTriangle(m, b) == 0 || NodesShareTriangle(o, c) == 0) continue;
      TetMesherSurfaceEdge* mb = FindSurfaceEdge(model->surface, m, b);
      TetMesherSurfaceEdge* oc = FindSurfaceEdge(model->surface, o, c);
      if (mb == nullptr || oc == nullptr) continue;
      for (TetMesherTriangle* t : {mb->triangle1, mb->triangle2}) {
        if (t == nullptr || t->done != 0) continue;
        double nt[3];
        UnitTriangleNormal(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, nt);
        TetMesherTriangle* u = nullptr;
        for (TetMesherTriangle* x : {oc->triangle1, oc->triangle2}) {
          if (x == nullptr || u != nullptr) continue;
          double nx[3];
          UnitTriangleNormal(x->nodes[0]->xyz, x->nodes[1]->xyz, x->nodes[2]->xyz, nx);
          // Opposite faces of a wall have normals more than 165 degrees apart. The first triangle
          // at o-c that meets this is used.
          if (VectorAngle(nt, nx) > M_PI - kFifteen) u = x;
        }
        if (u == nullptr) continue;
        TetMesherNode* w = ThirdNode(t, m, b);
        TetMesherNode* h = ThirdNode(u, o, c);
        if (w != h && h != nullptr && w != nullptr && IsPartner(w, h)) {
          t->done = 1;
          u->done = 1;
          continue;
        }
        // Tried in order of cost to the mesh: pairing existing nodes, then swapping on either
        // side, then tying a smooth third node to the feature node across. The second swap call
        // exchanges the two triangles and their edges, so either surface may be the one that
        // changes.
        if (MatchFacingTriangles(t, u, m, b, o, c) != 0) {
          ++settled;
        } else if (SwapToMatchTriangles(model, t, u, m, b, o, c) != 0 ||
                   SwapToMatchTriangles(model, u, t, o, c, m, b) != 0) {
          ++swaps;
          break;  // the edge's triangles changed
        } else if (w != nullptr && IsSmooth(w)) {
          PairSmoothWithFeatureNode(w, o);
        } else if (h != nullptr && IsSmooth(h)) {
          PairSmoothWithFeatureNode(h, m);
        }
      }
    }
  }
  if (swaps > 0) TetMesherMessage(model->params, "  Extend matching by swapping: %d\n", swaps);
  return settled;
}

// q is the smooth member and r the feature node or corner. For each free smooth neighbour s of q
// it tries a node farther along r's line, then r itself once more, and at last a free neighbour of
// r.
int ExtendMixedPairs(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    if (pair->kind != kPairSmoothFeature && pair->kind != kPairSmoothCorner) continue;
    TetMesherNode* q;
    TetMesherNode* r;
    SplitMixedPair(pair, &q, &r);
    TetMesherCell* lq = CollectUnmatchedNeighbours(q);
    TetMesherCell* lr = CollectUnmatchedNeighbours(r);
    for (const TetMesherCell* c = lq; c != nullptr; c = c->next) {
      TetMesherNode* s = NodeOf(c);
      if (!IsSmooth(s)) continue;
      if (IsFeature(r)) {
        TetMesherNode* g = WalkFeatureLineTowards(r, s);
        if (g == nullptr || !IsFeature(g)) continue;
        // Moving along the line is preferred, as it gives s a partner other than r. If g is still
        // r, or a test fails, the steps below decide.
        if (g != r && CloserSurfaceNeighbour(s, g) == nullptr && AlongEdgeFace(r, g, s) == 0 &&
            BehindSurface(s, g) != 0) {
          if (Make(s, g) != nullptr) ++count;
          continue;
        }
      }
      if (lr == nullptr) continue;
      TetMesherNode* rf = FirstFeatureNeighbour(r);
      if (IsFeature(r) && rf != nullptr && OutsideEdgeWedge(r, rf, q) != 0 &&
          NearestSurfaceNeighbour(r, s->xyz) == r) {
        const double a = DirectionAngle(s, q, rf, r);
        // Lets r take a further smooth node when s lies across the line and not along it. The step
        // from s to q must be between 45 and 135 degrees to the line: 100 passes, 30 does not.
        if (std::fabs(a - M_PI / 2.0) < 45.0 * kDegree && LacksClearance(s, r) == 0 &&
            AlongEdgeFace(r, rf, s) == 0) {
          if (Make(s, r) != nullptr) ++count;
          continue;
        }
      }
      TetMesherNode* p2 = MostAlignedNode(lr, s, r, q);
      // The choice must be mutual: p2 is the best match for s, and s is the best match for p2
      // among q's free neighbours.
      if (p2 == nullptr || p2 == s || MostAlignedNode(lq, p2, q, r) != s || !IsSmooth(p2) ||
          LacksClearance(p2, s) != 0)
        continue;
      TetMesherCell* around = CollectUnmatchedNeighbours(s);
      TetMesherNode* nearest = NearestListNode(around, p2->xyz);
      FreeCells(around);
      // Another free neighbour of s that is clearly nearer to p2 should have it. With s at
      // distance 10, a neighbour at 7 makes s give way, one at 9 does not.
      if (nearest != nullptr && !(Distance(nearest->xyz, p2->xyz) > 0.8 * Distance(s->xyz, p2->xyz)))
        continue;
      if (DirectionAngle(p2, s, r, q) < kFifteen) {
        if (Make(s, p2) != nullptr) ++count;
      } else if (PairCandidateNodes(s, p2, q, r) != nullptr) {
        ++count;
      }
    }
    FreeCells(lq);
    FreeCells(lr);
  }
  return count;
}

// For a node p beside a it picks one node r beside b and then runs through tests from strict to
// loose. The order matters: sure matches must be made first, because later tests look at the
// partners they leave.
int ExtendPairNeighbours(TetMesherCell* la, TetMesherCell* lb, TetMesherNode* a, TetMesherNode* b) {
  int count = 0;
  double d[3];
  UnitDirection(b, a, d);
  for (const TetMesherCell* cell = la; cell != nullptr; cell = cell->next) {
    TetMesherNode* p = NodeOf(cell);
    if (IsSmooth(p)) {
      if (p->partners != nullptr) continue;
      TetMesherNode* o = p->opposite;
      // Stored opposites are tried before the candidates from lb. They need not be in lb at all,
      // so this can pair p outside b's neighbourhood.
      if (o != nullptr && IsSmooth(o) && o->partners == nullptr && MutuallyNearest(p, o) != 0 &&
          BehindSurface(p, o) != 0 && BehindSurface(o, p) != 0) {
        if (Make(p, o) != nullptr) ++count;
        continue;
      }
    }
    // Two proposals, by direction (q1) and by distance (q2). If they agree, similar steps can
    // stand in for the nearness test: 2 and 2.5 are within a factor of 1.5, 2 and 3 are not. If
    // they differ, q1 wins unless q2's clearance is more than 1.5 times as large.
    TetMesherNode* q1 = MostAlignedNode(lb, p, b, a);
    TetMesherNode* q2 = NearestListNode(lb, p->xyz);
    TetMesherNode* r = nullptr;
    bool proportioned = false;
    if (q1 != nullptr && q2 != nullptr) {
      if (q1 == q2) {
        r = q1;
        const double pa = Distance(p->xyz, a->xyz), rb = Distance(r->xyz, b->xyz);
        proportioned = pa > 0.0 && rb > 0.0 && pa < 1.5 * rb && rb < 1.5 * pa;
      } else {
        r = MutualClearance(p, q2) > 1.5 * MutualClearance(p, q1) ? q2 : q1;
      }
    } else {
      r = q1 != nullptr ? q1 : q2;
    }
    if (r == nullptr) continue;
    if (IsSmooth(p) && IsSmooth(r) && p->partners == nullptr &&
        (proportioned || MutuallyNearest(p, r) != 0)) {
      double angle = 0.0;
      if (ClearanceAngle(r, p, &angle) == 1 && angle > 30.0 * kDegree && LacksClearance(p, r) == 0) {
        if (Make(p, r) != nullptr) ++count;
        continue;
      }
    }
    if (IsSmooth(r) && r->pairCount == 1 && a->pairCount > 1 && r->firstPair != nullptr) {
      TetMesherNodePair* old = r->firstPair;
      // Moves r from a to the feature node p, which is nearer. a has more than one pair, so it
      // does not lose its last one, and the old pair is deleted before the new one is made. The
      // exchange is not counted, as the number of pairs does not grow.
      if (IsFeature(p) && p->partners == nullptr && old->centre == nullptr && PairContainsNode(old, a) != 0 &&
          NearerNode(r->xyz, a, p) == p) {
        DeleteNodePair(a->model, old);
        Make(p, r);
      }
      continue;
    }
    if (IsPartner(p, r)) continue;
    // Keeps a smooth node from being tied to a node whose neighbour it already has as a partner.
    // The check runs both ways because either node may be the smooth one.
    if (IsSmooth(p) && PairedWithNeighbourOf(r, p) != 0) continue;
    if (IsSmooth(r) && PairedWithNeighbourOf(p, r) != 0) continue;
    if (IsFeature(r) && AlongFirstEdgeFace(r, p)) continue;
    if (IsFeature(p) && AlongFirstEdgeFace(p, r)) continue;
    if (p->partners == nullptr && r->partners == nullptr &&
        (p->opposite == r || r->opposite == p || (NodesShareTetra(p, r) && MutuallyNearest(p, r) != 0))) {
      if (Make(p, r) != nullptr) ++count;
      continue;
    }
    if (IsSmooth(p) && IsFeature(r)) {
      // A smooth p facing a feature node skips the availability test, so these two can be tried
      // even if one of them is no longer free.
      if (PairedWithNeighbourOf(r, p) != 0) continue;
    } else if (AvailableForMatching(p) == 0 || AvailableForMatching(r) == 0) {
      continue;
    }
    if (p == r || NodesShareTriangle(p, r) != 0) continue;
    if (PairCandidateNodes(p, r, a, b) != nullptr) {
      ++count;
      continue;
    }
    // The last chance for two smooth nodes: clearance both ways, p being also the best match for
    // r, and a direction within 15 degrees of the pair a-b.
    if (IsSmooth(p) && IsSmooth(r) && LacksClearance(p, r) == 0 && LacksClearance(r, p) == 0 &&
        MostAlignedNode(la, r, a, b) == p && DirectionAngle(r, p, b, a) < kFifteen) {
      if (Make(p, r) != nullptr) ++count;
    }
  }
  return count;
}

// Decides by class whether x-y may follow the pair a-b, where x stands beside a and y beside b.
// Combinations with a corner end in null.
TetMesherNodePair* PairCandidateNodes(TetMesherNode* x, TetMesherNode* y, TetMesherNode* a,
                                      TetMesherNode* b) {
  double u[3], w[3];
  UnitDirection(x, y, u);
  UnitDirection(a, b, w);
  if (IsSmooth(x) && IsSmooth(y)) {
    if (x->partners != nullptr || y->partners != nullptr) return nullptr;
    double mx[3], my[3];
    MeanSurfaceNormal(x, mx);
    MeanSurfaceNormal(y, my);
    const double ax = VectorAngle(u, mx), ay = VectorAngle(u, my);
    // The connection must run within 45 degrees of the normal line at both ends, in either sense,
    // so 150 degrees passes and 60 fails. This refuses partners that lie sideways along the
    // surface.
    const bool steep =
        (ax < 45.0 * kDegree || ax > 135.0 * kDegree) && (ay < 45.0 * kDegree || ay > 135.0 * kDegree);
    if (!steep) return nullptr;
    if (BehindSurface(x, y) != 0 || BehindSurface(y, x) != 0 ||
        (CloserSurfaceNeighbour(x, y) == nullptr && CloserSurfaceNeighbour(y, x) == nullptr))
      return Make(x, y);
    return nullptr;
  }
  if ((IsFeature(x) && IsSmooth(y)) || (IsSmooth(x) && IsFeature(y)))
    return ClassesCompatible(x, y) != 0 ? PairAcrossFeatureNode(x, y, a, b) : nullptr;
  if (IsFeature(x) && IsFeature(y)) {
    const bool exy = OutsideFirstEdgeWedge(x, y), eyx = OutsideFirstEdgeWedge(y, x);
    const bool faces = MatchingFeatureFaces(x, y) != 0;
    // If both nodes lie outside the other's wedge, matching faces and no nearer feature neighbour
    // on either side are enough.
    if (exy && eyx && faces && NearerFeatureNeighbour(y, x) == nullptr &&
        NearerFeatureNeighbour(x, y) == nullptr)
      return Make(x, y);
    if (faces || VectorAngle(u, w) < kFifteen) {
      // With only one wedge satisfied, the nearness test is made on that side alone, but the faces
      // must match or the direction must be close to that of a-b.
      if ((eyx && !exy && NearerFeatureNeighbour(y, x) == nullptr) ||
          (exy && !eyx && NearerFeatureNeighbour(x, y) == nullptr))
        return Make(x, y);
    }
  }
  return nullptr;
}

// Works with the smooth node s, the feature node f, and k, the member of the known pair on f's
// side. It looks for a better placed node on either surface before settling for s-f.
TetMesherNodePair* PairAcrossFeatureNode(TetMesherNode* x, TetMesherNode* y, TetMesherNode* a,
                                         TetMesherNode* b) {
  TetMesherNode* s;
  TetMesherNode* f;
  TetMesherNode* k;
  if (IsSmooth(x) || IsFeature(y)) {
    s = x, f = y, k = b;
  } else if (IsSmooth(y) || IsFeature(x)) {
    s = y, f = x, k = a;
  } else {
    return nullptr;
  }
  if (AlongFirstEdgeFace(f, s)) return nullptr;
  TetMesherNode* g = NearerUnpairedFeatureNeighbour(f, s);
  if (g != nullptr && g != f) {
    // A free feature node nearer to s than f is preferred. If it cannot be used, control falls
    // through to the second search below and not to the branch that pairs s with f directly.
    if (ClearOfFeatureLines(g, s) != 0 && BehindSurface(s, g) != 0) {
      TetMesherNodePair* made = Make(s, g);
      if (made != nullptr) return made;
    }
  } else {
    TetMesherNode* n = NearestSurfaceNeighbour(s, f->xyz);
    TetMesherNodePair* made = nullptr;
    if (n == s)
      made = Make(s, f);
    else if (IsSmooth(n) && n->partners == nullptr && ClearOfFeatureLines(f, n) != 0 &&
             BehindSurface(n, f) != 0)
      made = Make(n, f);
    if (made != nullptr) return made;
  }
  TetMesherNode* n = NearestSurfaceNeighbour(s, f->xyz);
  // The neighbour of s nearest to f takes the pair if it does not lie along a face of f's edge. If
  // it is a feature node with f along its own face, s takes f instead.
  if (n != nullptr && !AlongFirstEdgeFace(f, n)) {
    if (IsSmooth(n)) return Make(n, f);
    if (IsFeature(n)) return AlongFirstEdgeFace(n, f) ? Make(s, f) : Make(n, f);
    return nullptr;
  }
  // Reached only when no usable neighbour was found around s. The old member k may then take s,
  // provided it is the nearest to s on its own surface.
  if (s->partners != nullptr) return nullptr;
  if (NearestSurfaceNeighbour(k, s->xyz) == k) return Make(k, s);
  return nullptr;
}

// Extends mixed pairs by casting from the free neighbours of the smooth member, so the partner
// found need not be a neighbour of r.
int ExtendSmoothEdgePairs(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNodePair* pair = model->pairs; pair != nullptr; pair = pair->next) {
    if (pair->kind != kPairSmoothFeature && pair->kind != kPairSmoothCorner) continue;
    TetMesherNode* p;
    TetMesherNode* r;
    SplitMixedPair(pair, &p, &r);
    TetMesherCell* list = CollectUnmatchedNeighbours(p);
    for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
      TetMesherNode* s = NodeOf(c);
      bool treatSmooth = IsSmooth(s);
      // A feature node counts as smooth when one of its feature edges has smooth, already paired
      // third nodes on both sides: the surface around it is matched, and the edge is all that
      // remains. A missing triangle ends the search.
      if (IsFeature(s)) {
        for (const TetMesherCell* e = s->featureNeighbours; e != nullptr && !treatSmooth; e = e->next) {
          const TetMesherTriangle* t = FindTriangleWithNodes(s, NodeOf(e));
          if (t == nullptr) break;
          const TetMesherTriangle* t2 = NeighbourTriangleAcross(t, s, NodeOf(e));
          if (t2 == nullptr) break;
          const TetMesherNode* w1 = ThirdNode(t, s, NodeOf(e));
          const TetMesherNode* w2 = ThirdNode(t2, s, NodeOf(e));
          treatSmooth = w1 != nullptr && w2 != nullptr && IsSmooth(w1) && IsSmooth(w2) &&
                        w1->partners != nullptr && w2->partners != nullptr;
        }
      }
      if (!treatSmooth) continue;
      TetMesherNode* g = OppositeNodeByRay(model, s, r);
      if (g == nullptr || g == s || NodesShareTriangle(g, s) != 0) continue;
      double angle = 0.0;
      // A hit by the ray is not enough. The clearance angle at s must exceed 30 degrees, and a
      // pair that exists already is not counted.
      if (ClearanceAngle(g, s, &angle) == 1 && angle > 30.0 * kDegree && Make(s, g) != nullptr) ++count;
    }
    FreeCells(list);
  }
  return count;
}

}  // namespace tetmesher
