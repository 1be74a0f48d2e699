/*
 * Adds pairs and interior nodes where the plain columns of a thin wall do not meet well, by local
 * insertions and edge splits on the shared model. Rim pairing gives its pairs the kind
 * kPairSameTriangle, the kind that the terminal step looks for, so it has to run first. The brim,
 * terminal and T-corner steps start from the centres of existing columns, which must be in place
 * by then. Large cores are handled in two halves: one records partners and a common number in
 * depth, the other reads both to place midpoint nodes, so depth must not be reused between them.
 */
#include "tetmesh/thickness/ThicknessCorners.h"

#include <cmath>
#include <initializer_list>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/ConstrainedInsertion.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// Kind of a node that is created but not yet inserted; CreateTerminalNodes changes it to kNodeMesh
// once the Delaunay insertion has succeeded.
constexpr int kCandidate = 15;

TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }

// Takes the head of the list without comparing neighbours. An empty list gives null, which makes
// FindBrimPairs skip the candidate.
TetMesherNode* FirstFeatureNeighbour(const TetMesherNode* n) {
  return n->featureNeighbours != nullptr ? NodeOf(n->featureNeighbours) : nullptr;
}

void Midpoint(const double* a, const double* b, double* m) {
  for (int i = 0; i < 3; ++i) m[i] = 0.5 * (a[i] + b[i]);
}

// The argument order sets the sign: from (0,0,0) to (0,3,4) gives (0, 0.6, 0.8).
void UnitDirection(const double* from, const double* to, double* u) {
  Sub(to, from, u);
  NormalizeVector(u);
}

// A node between two points (see InsertNodeBetweenPoints) given the layer
// and sizeLock of the layer nodes; null when it was not inserted.
TetMesherNode* InsertLayerNodeBetween(TetMesherModel* model, const double* p, const double* q, double size, double t,
                                      int layer) {
  TetMesherNode* n = InsertNodeBetweenPoints(model, p, q, size, t);
  // A failed insertion is passed on as null, so that callers can leave it out of their counts or
  // take another way.
  if (n != nullptr) {
    n->layer = layer;
    n->sizeLock = 1;
  }
  return n;
}

// The two half-layer nodes between the ends a, b of an edge and a node n2
// one step inside; counts what was made.
void InsertEndNodes(TetMesherModel* model, const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* n2,
                    double size, TetMesherNode** n1a, TetMesherNode** n1b, int* made) {
  *n1a = InsertLayerNodeBetween(model, a->xyz, n2->xyz, size, 0.5, 1);
  *n1b = InsertLayerNodeBetween(model, b->xyz, n2->xyz, size, 0.5, 1);
  // Either insertion can fail on its own, so made grows by 0, 1 or 2 and the caller must test both
  // pointers.
  if (*n1a != nullptr) ++*made;
  if (*n1b != nullptr) ++*made;
}

// The end node of pair other than e; null when e is not one of its ends.
TetMesherNode* OtherEnd(const TetMesherNodePair* pair, const TetMesherNode* e) {
  if (pair->nodeA == e) return pair->nodeB;
  if (pair->nodeB == e) return pair->nodeA;
  return nullptr;
}

// Clears the marks for a new walk over the nodes; a mark of 3 is kept, as in PairSurfaceNodes.
void ResetPassMarks(TetMesherModel* model) {
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->passMark != 3) n->passMark = 0;
}

// The middle node between s and r on the centre layer (see
// CreateTShapeCornerNodes): an existing same-layer neighbour of s lying on
// the segment s-r, or null.
TetMesherNode* NodeBetween(TetMesherNode* s, TetMesherNode* r, const TetMesherCell* sameLayer) {
  // The tolerance scales with the segment: with s and r 20 apart it is 0.02.
  const double tol = 0.001 * Distance(s->xyz, r->xyz);
  for (const TetMesherCell* c = sameLayer; c != nullptr; c = c->next) {
    TetMesherNode* t = NodeOf(c);
    // Reaching r in the list ends the search, since s and r are then direct neighbours in the
    // layer. Nodes listed after r are not looked at.
    if (t == r) return nullptr;
    if (!NodesShareTetra(t, r)) continue;
    double angle = 0.0;
    if (IsPointOnEdge(t->xyz, s->xyz, r->xyz, &angle, tol, 0.001) && IsWideCorner(t->xyz, s->xyz, r->xyz)) return t;
  }
  return nullptr;
}

}  // namespace

// Tries to carry an existing pair one step sideways. An unmatched feature node s near A is matched
// with the node near B that lines up best, and both must pass the facing, parallel and distance
// tests, with the edge-face test made from either side.
int FindBrimPairs(TetMesherModel* model) {
  int total = 0;
  for (TetMesherNodePair* P = model->pairs; P != nullptr;) {
    // Pairs made below get this kind, so they do not seed further pairs although they join the
    // list being walked.
    if (P->kind == kPairSameTriangle) {
      P = P->next;
      continue;
    }
    TetMesherNode* A = P->nodeA;
    TetMesherNode* B = P->nodeB;
    TetMesherCell* nearA = CollectUnmatchedNeighbours(A);
    TetMesherCell* nearB = CollectUnmatchedNeighbours(B);
    int made = 0;
    for (const TetMesherCell* c = nearA; c != nullptr; c = c->next) {
      TetMesherNode* s = NodeOf(c);
      // Both neighbour lists were collected before this loop, so partners is read again here and
      // for t: a node paired a moment ago may still be listed.
      if (s->surfaceClass != kClassFeature || s->partners != nullptr) continue;
      TetMesherNode* t = MostAlignedNode(nearB, s, B, A);
      if (t == nullptr || t->partners != nullptr || t == s || t->surfaceClass != kClassFeature) continue;
      TetMesherNode* fs = FirstFeatureNeighbour(s);
      TetMesherNode* ft = FirstFeatureNeighbour(t);
      // The feature neighbours give the edge-face tests below their second point, so both are
      // needed.
      if (fs == nullptr || ft == nullptr) continue;
      if (NoNearerFeatureNeighbour(s, t) == 0 || HaveFacingTriangles(s, t) == 0 || ParallelFeatureLines(s, t) == 0 ||
          AlongEdgeFace(s, fs, t) == 0 || AlongEdgeFace(t, ft, s) == 0 || WithinTwoSteps(s, t) == 0)
        continue;
      TetMesherNodePair* brim = CreateNodePair(model, s, t);
      if (brim == nullptr) continue;
      brim->kind = kPairSameTriangle;
      ++made;
    }
    FreeCells(nearA);
    FreeCells(nearB);
    total += made;
    // New pairs change which neighbours are unmatched: look at every pair again.
    P = made > 0 ? model->pairs : P->next;
  }
  if (total > 0) TetMesherMessage(model->params, "Found node pairs near brims: %d.\n", total);
  return total;
}

// Takes for h the closest column centre M among the first pairs of its interior neighbours, and
// checks distance, position and angle. It then inserts a layer-2 node between h and M and two
// layer-1 nodes between that node and the column's ends, so one h adds up to three to the count.
int CreateBrimNodes(TetMesherModel* model) {
  int made = 0;
  for (TetMesherNode* h = model->nodes; h != nullptr; h = h->next) {
    if (h->surfaceClass != kClassSmooth || h->partners != nullptr) continue;
    TetMesherCell* inner = CollectInteriorNeighbours(h);
    TetMesherNodePair* Q = nullptr;
    TetMesherNode* M = nullptr;
    double bound = 1e37;
    for (const TetMesherCell* c = inner; c != nullptr; c = c->next) {
      TetMesherNodePair* R = NodeOf(c)->firstPair;
      // Several neighbours can belong to the column that is best so far; comparing with M avoids
      // measuring it again.
      if (R == nullptr || R->centre == nullptr || R->centre == M) continue;
      const double d = Distance(R->centre->xyz, h->xyz);
      if (d < bound) {
        bound = d;
        Q = R;
        M = R->centre;
      }
    }
    FreeCells(inner);
    if (Q == nullptr) continue;
    const TetMesherNode* A = Q->nodeA;
    const TetMesherNode* B = Q->nodeB;
    // Keeps h out when it lies too close to the column: with A and B 2.0 apart, h must be at least
    // 1.0 from M.
    if (Distance(M->xyz, h->xyz) < 0.5 * Distance(A->xyz, B->xyz)) continue;
    if (NearestSurfaceNeighbour(h, M->xyz) != h) continue;
    double ab[3], mh[3];
    UnitDirection(A->xyz, B->xyz, ab);
    UnitDirection(M->xyz, h->xyz, mh);
    // The way from M to h must be nearly square to the column, strictly between 75 and 105
    // degrees. The negated form also rejects an angle that is not a number.
    if (!(std::fabs(VectorAngle(ab, mh) - 90.0 * kDegree) < 15.0 * kDegree)) continue;
    const double s = h->size;
    TetMesherNode* n2 = InsertLayerNodeBetween(model, h->xyz, M->xyz, s, 0.4, 2);
    if (n2 == nullptr) continue;
    ++made;
    TetMesherNode *n1a, *n1b;
    InsertEndNodes(model, A, B, n2, s, &n1a, &n1b, &made);
  }
  if (made > 0) {
    TetMesherMessage(model->params, "Created internal nodes near brims: %d.\n", made);
    UpdateAspectStatistics(model);
  }
  return made;
}

// A centre qualifies when an interior neighbour of A has it as the centre of its first pair and a
// layer node of that pair shares a tetrahedron with B, so the column touches both ends. Among
// these the choice goes by direction from the surface edge normal, or by distance to the midpoint
// when no normal can be had.
TetMesherNode* FindTerminalTarget(TetMesherModel* model, TetMesherNodePair* pair) {
  if (pair->kind != kPairSameTriangle) return nullptr;
  TetMesherNode* A = pair->nodeA;
  TetMesherNode* B = pair->nodeB;
  double m[3];
  Midpoint(A->xyz, B->xyz, m);
  TetMesherCell* candidates = nullptr;
  TetMesherCell* inner = CollectInteriorNeighbours(A);
  for (const TetMesherCell* c = inner; c != nullptr; c = c->next) {
    const TetMesherNodePair* R = NodeOf(c)->firstPair;
    if (R == nullptr || R->centre == nullptr) continue;
    bool touchesB = false;
    for (const TetMesherCell* l = R->layerNodes; l != nullptr && !touchesB; l = l->next)
      touchesB = NodesShareTetra(NodeOf(l), B);
    // Several neighbours of A can lie in one column, so a centre already listed is not added
    // again.
    if (touchesB && !ListContains(candidates, R->centre)) candidates = PushCell(model->pool, R->centre, candidates);
  }
  FreeCells(inner);
  // The list was built newest first; walk it in the order the centres were found.
  TetMesherCell* ordered = nullptr;
  for (const TetMesherCell* c = candidates; c != nullptr; c = c->next) ordered = PushCell(model->pool, c->item, ordered);
  FreeCells(candidates);
  double g[3];
  // The order of the tests matters: the surface is checked for null before linked is read, and g
  // is filled by the last call, so it may be used only when byNormal is true.
  const bool byNormal = model->surface != nullptr && model->surface->linked != 0 && SurfaceEdgeNormal(A, B, g) != 0;
  TetMesherNode* best = nullptr;
  // The value compared is an angle in radians or a length, hence the two starting bounds.
  double bound = byNormal ? kPi : 1e37;
  for (const TetMesherCell* c = ordered; c != nullptr; c = c->next) {
    const TetMesherNodePair* own = NodeOf(c)->firstPair;
    if (own == nullptr || own->centre == nullptr) continue;
    TetMesherNode* K = own->centre;
    double value;
    if (byNormal) {
      double u[3];
      UnitDirection(K->xyz, m, u);
      value = VectorAngle(g, u);
    } else {
      value = Distance(K->xyz, m);
    }
    // The strict comparison lets the first centre found win a tie, which is why the order was
    // restored: distances 1.2, 0.8, 0.8 select the second centre.
    if (value < bound) {
      bound = value;
      best = K;
    }
  }
  FreeCells(ordered);
  return best;
}

// Looks up a target centre S for the pair, or tries to make one, then inserts a layer-2 node
// between S and the pair's midpoint and layer-1 nodes between that node and A and B.
void CreateTerminalNodes(TetMesherModel* model) {
  const int H = model->middleLayer;
  for (TetMesherNodePair* p = model->pairs; p != nullptr; p = p->next) p->done = 0;
  // Holds the size of the latest target and is kept across pairs and passes; a centre made below
  // takes it, so the result depends on the order of the pairs.
  double v = 0.0;
  int total = 0;
  // Nodes inserted in one pass change the neighbours that FindTerminalTarget reads, so the pairs
  // are tried again, for at most three passes or until one adds nothing.
  for (int pass = 0; pass < 3; ++pass) {
    int made = 0;
    for (TetMesherNodePair* P = model->pairs; P != nullptr; P = P->next) {
      if (P->kind != kPairSameTriangle) continue;
      TetMesherNode* A = P->nodeA;
      TetMesherNode* B = P->nodeB;
      double m[3];
      Midpoint(A->xyz, B->xyz, m);
      TetMesherNode* S = FindTerminalTarget(model, P);
      // The done flag limits the making of a new centre to a pair's first visit; later passes just
      // search.
      if (S == nullptr && P->done == 0) {
        TetMesherNode* a = AcrossTerminalNode(A);
        TetMesherNode* b = AcrossTerminalNode(B);
        // The nodes across must be partners of each other, belong to no second pair and form a
        // same-triangle pair themselves, so that the new centre sits between two matching edges.
        if (a != nullptr && b != nullptr && a != b && ListContains(a->partners, b) && a->pairCount == 1 &&
            b->pairCount == 1 && a->firstPair != nullptr && a->firstPair->kind == kPairSameTriangle &&
            b->firstPair != nullptr && b->firstPair->kind == kPairSameTriangle) {
          double ab[3], x[3];
          Midpoint(a->xyz, b->xyz, ab);
          // x is the mean of the four end nodes: with m at height 0 and ab at height 4 it lies at
          // height 2.
          Midpoint(m, ab, x);
          TetMesherNode* node = TetMesherCreateNode(model, x, model->lastNodeId + 1);
          if (node != nullptr) {
            node->kind = kCandidate;
            if (InsertNodeDelaunay(model, node) != 0) {
              node->layer = H;
              node->size = v;
              node->kind = kNodeMesh;
              node->sizeLock = 1;
              S = node;
              ++made;
            }
          }
        }
      }
      P->done = 1;
      if (S == nullptr) continue;
      v = S->size;
      TetMesherNode* n2 = InsertLayerNodeBetween(model, S->xyz, m, v, 0.4, 2);
      if (n2 != nullptr) {
        ++made;
        TetMesherNode *n1a, *n1b;
        InsertEndNodes(model, A, B, n2, v, &n1a, &n1b, &made);
        // A node between the two layer-1 nodes is added only if they do not already share a
        // tetrahedron.
        if (n1a != nullptr && n1b != nullptr && !NodesShareTetra(n1a, n1b) &&
            InsertLayerNodeBetween(model, n1a->xyz, n1b->xyz, v, 0.5, 1) != nullptr)
          ++made;
      } else {
        // Fallback when the layer-2 node could not be inserted: nodes between S and the ends,
        // without setting layer or sizeLock here.
        if (InsertNodeBetweenPoints(model, S->xyz, A->xyz, v, 0.5) != nullptr) ++made;
        if (InsertNodeBetweenPoints(model, S->xyz, B->xyz, v, 0.5) != nullptr) ++made;
      }
    }
    total += made;
    if (made == 0) break;
  }
  if (total > 0) {
    TetMesherMessage(model->params, "Created internal nodes near terminals: %d.\n", total);
    UpdateAspectStatistics(model);
  }
}

// For a centre p whose column Q ends on two feature lines, finds the two neighbouring columns s
// and r that share an end node with Q, then splits the edges among p, s and r. Splits can fail, so
// later ones depend on which nodes came back.
void CreateTShapeCornerNodes(TetMesherModel* model) {
  const int H = model->middleLayer;
  int corners = 0;
  for (TetMesherNode* p = model->nodes; p != nullptr; p = p->next) {
    if (p->layer != H || p->firstPair == nullptr || p->firstPair->kind != kPairFeatures) continue;
    TetMesherNodePair* Q = p->firstPair;
    TetMesherCell* around = CollectSameLayerNeighbours(p);
    TetMesherNode* s = nullptr;
    TetMesherNode* r = nullptr;
    int touching = 0;
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      TetMesherNode* n = NodeOf(c);
      if (SharedPairEndNode(Q, n->firstPair) == nullptr) continue;
      if (s == nullptr) s = n;
      r = n;
      ++touching;
    }
    FreeCells(around);
    // With exactly two touching columns, s is the first and r the last one found; other counts are
    // left alone.
    if (touching != 2) continue;
    TetMesherNodePair* Ps = s->firstPair;
    TetMesherNodePair* Pr = r->firstPair;
    TetMesherNode* e1 = SharedPairEndNode(Q, Ps);
    TetMesherNode* e2 = SharedPairEndNode(Q, Pr);
    // The two columns must meet Q at different ends; sharing one end node is not this corner.
    if (e1 == nullptr || e2 == nullptr || e1 == e2) continue;

    TetMesherNode* c = nullptr;
    TetMesherNode* m = nullptr;
    TetMesherCell* nearS = CollectSameLayerNeighbours(s);
    if (NodesShareTetra(s, r) || nearS == nullptr) {
      c = SplitLayerEdge(model, s, r);
    } else {
      m = NodeBetween(s, r, nearS);
      // s and r are split directly when they are joined or nothing lies between them. Otherwise m
      // holds the existing middle node and c stays null, so at most one of c and m is set.
      if (m == nullptr) c = SplitLayerEdge(model, s, r);
    }
    FreeCells(nearS);
    TetMesherNode* d1 = SplitLayerEdge(model, p, s);
    TetMesherNode* d2 = SplitLayerEdge(model, p, r);
    if (c != nullptr) {
      SplitLayerEdge(model, p, c);
      TetMesherNode* l = OtherEnd(Ps, e1);
      TetMesherNode* u = OtherEnd(Pr, e2);
      if (l != nullptr && u != nullptr && l->surfaceClass == kClassSmooth && u->surfaceClass == kClassSmooth &&
          l != u && NodesShareTriangle(l, u) == 0) {
        // l and u are the far ends of the side columns, and v and w the nodes next to them in
        // their chains. Both must lie below the centre layer for the block between them to be
        // filled.
        TetMesherNode* v = NextChainNode(Ps, l);
        TetMesherNode* w = NextChainNode(Pr, u);
        if (v != nullptr && w != nullptr && v->layer < H && w->layer < H) {
          TetMesherNode* K = SplitLayerEdge(model, v, w);
          if (K != nullptr) {
            SplitLayerEdge(model, v, K);
            SplitLayerEdge(model, w, K);
            SplitLayerEdge(model, c, s);
            SplitLayerEdge(model, c, r);
          }
        }
      }
    } else if (d1 != nullptr && d2 != nullptr) {
      // Without c, the midpoints of p-s and p-r are the nodes left to join across the corner.
      SplitLayerEdge(model, d1, d2);
    }
    // Tested again after the splits above, because they may have changed which tetrahedra p and m
    // share.
    if (!NodesShareTetra(s, r) && m != nullptr && m->layer == H && NodesShareTetra(p, m)) {
      SplitLayerEdge(model, p, m);
      SplitLayerEdge(model, s, m);
      SplitLayerEdge(model, r, m);
    }
    ++corners;
  }
  if (corners > 0) {
    TetMesherMessage(model->params, "Created internal nodes at T-shape corners: %d.\n", corners);
    UpdateAspectStatistics(model);
  }
}

// Expects depth to be 0 or less on entry, because a positive depth means the node already belongs
// to a core; AddSpecialLayerNodes sets it to -1. For N it picks the nearest r that passes the
// tests, with corner nodes p and q towards the two ends of N's column.
int FindLargeCores(TetMesherModel* model) {
  const int H = model->middleLayer;
  int k = 0;
  for (TetMesherNode* N = model->nodes; N != nullptr; N = N->next) {
    if (N->layer != H || N->depth > 0 || N->firstPair == nullptr || N->size < 0.0) continue;
    const TetMesherNodePair* P = N->firstPair;
    TetMesherCell* around = CollectSameLayerNeighbours(N);
    TetMesherNode *bestR = nullptr, *bestP = nullptr, *bestQ = nullptr;
    double bound = 1e37;
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      TetMesherNode* r = NodeOf(c);
      if (r->firstPair == nullptr || r->size < 0.0 || r->depth > 0) continue;
      const double d = Distance(N->xyz, r->xyz);
      // Only long edges count: with a node size of 2, r must be at least 5 away.
      if (d < 2.5 * N->size) continue;
      TetMesherCell* shell = EdgeShellTetras(N, r);
      // Each tetrahedron around the edge N-r must lie wholly in the centre layer, otherwise the
      // edge does not run inside a thick block.
      bool inLayer = true;
      for (const TetMesherCell* t = shell; t != nullptr && inLayer; t = t->next)
        for (const TetMesherNode* x : static_cast<const TetMesherTetra*>(t->item)->nodes)
          if (x->layer != N->layer) inLayer = false;
      FreeCells(shell);
      if (!inLayer) continue;
      TetMesherNode* p = ClosestCornerNode(N, r, P->nodeA, around);
      TetMesherNode* q = ClosestCornerNode(N, r, P->nodeB, around);
      if (p == nullptr || q == nullptr) continue;
      const double e = AngleAtNode(N, r, P->nodeA);
      if (AngleAtNode(N, p, P->nodeA) > e || AngleAtNode(N, q, P->nodeB) > e) continue;
      if (d < bound) {
        bound = d;
        bestR = r;
        bestP = p;
        bestQ = q;
      }
    }
    FreeCells(around);
    if (bestR == nullptr) continue;
    // The partner goes to the front of both lists, where InsertCoreNodes reads it. firstPair is
    // left as it was, so the column of either node is still found through it.
    N->partners = PushCell(model->pool, bestR, N->partners);
    bestR->partners = PushCell(model->pool, N, bestR->partners);
    ++N->pairCount;
    ++bestR->pairCount;
    ++k;
    N->depth = bestR->depth = bestP->depth = bestQ->depth = k;
  }
  if (k > 0) TetMesherMessage(model->params, "Found large cores: %d.\n", k);
  return k;
}

// Stops at the second match, so list order decides when there are more. With fewer than two, x and
// y are not written, which lets InsertCoreNodes try the other end.
int CoreNeighbours(TetMesherNode* n, TetMesherNode** x, TetMesherNode** y) {
  TetMesherCell* around = CollectSameLayerNeighbours(n);
  TetMesherNode* found[2] = {nullptr, nullptr};
  int count = 0;
  for (const TetMesherCell* c = around; c != nullptr && count < 2; c = c->next)
    if (NodeOf(c)->depth == n->depth) found[count++] = NodeOf(c);
  FreeCells(around);
  if (count < 2) return 0;
  *x = found[0];
  *y = found[1];
  return 1;
}

// Splits the long edge q-r at c, then the four edges from q and r to x and y, then joins the four
// corners to c: up to 1 + 4 + 4 = 9 nodes for a core.
int InsertCoreNodes(TetMesherModel* model) {
  const int H = model->middleLayer;
  ResetPassMarks(model);
  int cores = 0;
  for (TetMesherNode* q = model->nodes; q != nullptr; q = q->next) {
    if (q->layer != H || q->passMark == 1 || q->partners == nullptr) continue;
    TetMesherNode* r = NodeOf(q->partners);
    if (r->layer != H) continue;
    // Marked before the split, so the core is not taken up again from r, even when the split
    // fails.
    r->passMark = 1;
    TetMesherNode* c = SplitDepthEdge(model, q, r);
    if (c == nullptr) continue;
    ++cores;
    TetMesherNode *x = nullptr, *y = nullptr;
    // r is asked only when q has fewer than two core neighbours. If both fail, the core keeps just
    // its middle node and is still counted.
    if (CoreNeighbours(q, &x, &y) == 0 && CoreNeighbours(r, &x, &y) == 0) continue;
    for (TetMesherNode* a : {q, r}) {
      SplitDepthEdge(model, a, x);
      SplitDepthEdge(model, a, y);
    }
    for (TetMesherNode* a : {q, r, x, y}) SplitDepthEdge(model, a, c);
  }
  if (cores > 0) {
    TetMesherMessage(model->params, "Inserted nodes in large cores: %d.\n", cores);
    UpdateAspectStatistics(model);
  }
  return cores;
}

}  // namespace tetmesher
