/*
 * Improves the surface triangulation by flipping the edge shared by two triangles, without adding
 * or moving nodes. For each node the edges opposite it are considered: one test decides whether a
 * flip is worth trying, a second whether the result is acceptable, and only then is
 * FlipTriangleEdge called. Flat areas are judged by SurfaceSwapAllowed, which limits the angle
 * between the triangles, and creases by SharpEdgeSwapAllowed, which demands that the fold becomes
 * smaller. Since a flip changes the fans of nearby nodes, sweeps repeat until one makes no swap or
 * the bound is reached.
 */
#include "tetmesh/repair/SurfaceSwaps.h"

#include <algorithm>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;
// Bounds both the sweeps around one node and the passes over the model, so SwapBoundaryFaces
// sweeps a node at most 10 times 10, or 100, times.
constexpr int kSweeps = 10;

bool IsSmooth(const TetMesherNode* n) { return n->surfaceClass == kClassSmooth; }
bool IsCornerOrFeature(const TetMesherNode* n) {
  return n->surfaceClass == kClassCorner || n->surfaceClass == kClassFeature;
}

// Takes the normals from coordinates instead of stored values, so it also serves for triangles
// that would exist only after a flip.
double NormalAngle(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c,
                   const TetMesherNode* p, const TetMesherNode* q, const TetMesherNode* r) {
  double n1[3], n2[3];
  TriangleNormal(a->xyz, b->xyz, c->xyz, n1);
  TriangleNormal(p->xyz, q->xyz, r->xyz, n2);
  return VectorAngle(n1, n2);
}

double Shape(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c) {
  return TriangleShapeRatio(a->xyz, b->xyz, c->xyz);
}

// The two triangles of a flip: a, b, e form the first, and d is the far corner of t2 across the
// shared edge b-e. The flip replaces b-e by a-d.
struct SwapCorners {
  TetMesherNode* a;
  TetMesherNode* b;
  TetMesherNode* e;
  TetMesherNode* d;
  const TetMesherTriangle* t2;
};

// Fails for an index outside 0 to 2, for an edge without a neighbour and when no far corner is
// found. The structure may then be partly filled and must not be used.
bool Corners(const TetMesherTriangle* t, int i, SwapCorners* c) {
  if (t == nullptr || i < 0 || i > 2) return false;
  c->a = t->nodes[i];
  c->b = t->nodes[(i + 1) % 3];
  c->e = t->nodes[(i + 2) % 3];
  c->t2 = t->neighbours[i];
  if (c->t2 == nullptr) return false;
  c->d = ThirdNode(c->t2, c->b, c->e);
  return c->d != nullptr;
}

// The four angles at the ends of the new edge A-D.
void NewEdgeAngles(const SwapCorners& c, double out[4]) {
  out[0] = AngleAtNode(c.a, c.b, c.d);
  out[1] = AngleAtNode(c.a, c.e, c.d);
  out[2] = AngleAtNode(c.d, c.b, c.a);
  out[3] = AngleAtNode(c.d, c.e, c.a);
}

// Whether the swap of the triangle's edge opposite corner i should be tried
// in the ungraded sweep.
bool WorthSwapping(const TetMesherTriangle* t, int i, const TetMesherNode* n) {
  // The caller has to make sure that a triangle exists across the edge, because t2 is read without
  // a check. Above 120 degrees a flip is always tried, as it divides the blunt angle; at 15
  // degrees or less it is not.
  const double a = TriangleAngle(t, i);
  if (a > 120 * kDegree) return true;
  if (a <= 15 * kDegree) return false;
  const TetMesherTriangle* t2 = t->neighbours[i];
  // A triangle with all three nodes on creases or corners gains a connection to the smooth node n
  // through the flip. The last return covers the mirrored case, with d smooth and t lying between
  // such nodes.
  if (IsSmooth(n) && IsCornerOrFeature(t2->nodes[0]) && IsCornerOrFeature(t2->nodes[1]) &&
      IsCornerOrFeature(t2->nodes[2]))
    return true;
  const TetMesherNode* b = t->nodes[(i + 1) % 3];
  const TetMesherNode* e = t->nodes[(i + 2) % 3];
  const TetMesherNode* d = ThirdNode(t2, b, e);
  if (d == nullptr) return false;
  // Prefers the clearly shorter diagonal: an edge of 10 is worth replacing by one of 7, since 8
  // exceeds 7, but not by one of 9.
  if (0.8 * Distance(e->xyz, b->xyz) > Distance(d->xyz, n->xyz)) return true;
  return IsSmooth(d) && CountCornerOrFeatureNodes(t) == 3;
}

int TrySwap(TetMesherTriangle* t, int i, double limit) {
  return SurfaceSwapAllowed(t, i, limit) != 0 && FlipTriangleEdge(t, i) == 1 ? 1 : 0;
}

// One sweep of the node's fan; the next cell is taken before a swap rewrites
// the list.
int SweepAroundNode(TetMesherNode* n) {
  int count = 0;
  for (TetMesherCell* c = n->triangles; c != nullptr;) {
    TetMesherCell* next = c->next;
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(c->item);
    c = next;
    const int i = TriangleNodeIndex(t, n);
    if (i < 0 || t->neighbours[i] == nullptr) continue;
    // The limit of one degree confines these swaps to practically coplanar triangles, so the shape
    // of the surface is kept.
    if (WorthSwapping(t, i, n)) count += TrySwap(t, i, kDegree);
  }
  return count;
}

// Allows more bend the worse the triangles are. Opposite angles of 130 and 40 degrees permit 1
// degree between the normals, 155 and 40 permit 3, and 155 and 160 permit 15. A flip that would
// connect n to o is tried whatever the angles; o may be null.
int SweepAroundNodeGraded(TetMesherNode* n, const TetMesherNode* o) {
  int count = 0;
  for (TetMesherCell* c = n->triangles; c != nullptr;) {
    TetMesherCell* next = c->next;
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(c->item);
    c = next;
    SwapCorners k;
    const int i = TriangleNodeIndex(t, n);
    if (!Corners(t, i, &k)) continue;
    const double a = TriangleAngle(t, i);
    const double b = AngleAtNode(k.d, k.b, k.e);
    const double hi = std::max(a, b);
    const double lo = std::min(a, b);
    const bool towardsO = o != nullptr && k.d == o;
    if (!(hi > 120 * kDegree || towardsO)) continue;
    double limit = kDegree;
    if (hi > 150 * kDegree || towardsO) limit = lo > 150 * kDegree ? 15 * kDegree : 3 * kDegree;
    count += TrySwap(t, i, limit);
  }
  return count;
}

bool IsFeatureNeighbour(const TetMesherNode* of, const TetMesherNode* n) {
  return ListContains(of->featureNeighbours, n);
}

// Swaps the crease edge R-Q of a nearly straight crease through n to the edge
// from n to the node across it; 1 when swapped.
int SwapAlongStraightCrease(TetMesherNode* n) {
  if (n->featureCount != 2) return 0;
  TetMesherCell* first = n->featureNeighbours;
  TetMesherNode* r = static_cast<TetMesherNode*>(first->item);
  TetMesherNode* q = first->next != nullptr ? static_cast<TetMesherNode*>(first->next->item) : nullptr;
  if (q == nullptr || r == nullptr) return 0;
  // At least one of the two neighbours has to list n in return; otherwise the crease through n is
  // not confirmed from either side.
  if (!IsFeatureNeighbour(r, n) && !IsFeatureNeighbour(q, n)) return 0;
  double u[3], v[3];
  Sub(r->xyz, n->xyz, u);
  Sub(q->xyz, n->xyz, v);
  if (!(VectorAngle(u, v) > 120 * kDegree)) return 0;
  TetMesherTriangle* s = nullptr;
  for (TetMesherCell* c = n->triangles; c != nullptr && s == nullptr; c = c->next) {
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(c->item);
    if (TriangleNodeIndex(t, r) >= 0 && TriangleNodeIndex(t, q) >= 0) s = t;
  }
  if (s == nullptr) return 0;
  const int m = TriangleNodeIndex(s, n);
  SwapCorners k;
  if (!Corners(s, m, &k)) return 0;
  // If the far node is already a crease neighbour of r or q, another crease meets here and the
  // edge is kept.
  if (IsFeatureNeighbour(r, k.d) || IsFeatureNeighbour(q, k.d)) return 0;
  if (SharpEdgeSwapAllowed(s, m) == 0 || FlipTriangleEdge(s, m) != 1) return 0;
  // The flip has taken away the edge r-q, so the classes of the three nodes no longer match their
  // surroundings.
  ClearNodeClassification(n);
  ClearNodeClassification(r);
  ClearNodeClassification(q);
  return 1;
}

}  // namespace

int SurfaceSwapAllowed(const TetMesherTriangle* t, int i, double maxAngle) {
  SwapCorners c;
  if (!Corners(t, i, &c)) return 0;
  // If a and d already share a triangle, the edge a-d exists, and the flip would create it a
  // second time.
  if (NodesShareTriangle(c.a, c.d) != 0) return 0;
  // Between a crease or corner node and another node that is not smooth, the new edge must be at
  // least 5 percent shorter. For an old edge of 10, a new one of 9.6 is refused.
  if (IsCornerOrFeature(c.a) && !IsSmooth(c.d) &&
      Distance(c.d->xyz, c.a->xyz) > 0.95 * Distance(c.e->xyz, c.b->xyz))
    return 0;
  const TetMesherTriangle* t2 = c.t2;
  if (NormalAngle(t->nodes[0], t->nodes[1], t->nodes[2], t2->nodes[0], t2->nodes[1], t2->nodes[2]) > maxAngle)
    return 0;
  double nt[3], n1[3], n2[3];
  TriangleNormal(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, nt);
  TriangleNormal(c.a->xyz, c.b->xyz, c.d->xyz, n1);
  TriangleNormal(c.a->xyz, c.d->xyz, c.e->xyz, n2);
  // Both new triangles must face within 15 degrees of the old one. This also rejects a four-sided
  // outline with an inward corner, where one new triangle would be turned over.
  if (!(VectorAngle(nt, n1) < 15 * kDegree) || !(VectorAngle(nt, n2) < 15 * kDegree)) return 0;
  // A larger ratio counts as worse. Neither new triangle may exceed the worse of the two present
  // ones.
  const double worst = std::max(t2->shapeRatio, t->shapeRatio);
  if (Shape(c.d, c.b, c.a) > worst || Shape(c.d, c.e, c.a) > worst) return 0;
  double minT = 0.0, maxT = 0.0;
  TriangleAngleRange(t, &minT, &maxT);
  double angles[4];
  NewEdgeAngles(c, angles);
  // Refuses only if all four angles at the new edge are below the smallest angle of t; one better
  // angle is enough to go on.
  if (angles[0] < minT && angles[1] < minT && angles[2] < minT && angles[3] < minT) return 0;
  if (AngleAtNode(c.b, c.a, c.d) > maxT && AngleAtNode(c.e, c.a, c.d) > maxT) return 0;
  return 1;
}

// Sets no limit on the angle between the old triangles, since the edge may be a sharp crease.
// Instead the fold must shrink by at least a fifth: from 100 degrees to 80 or less.
int SharpEdgeSwapAllowed(const TetMesherTriangle* t, int i) {
  SwapCorners c;
  if (!Corners(t, i, &c)) return 0;
  if (Shape(c.d, c.b, c.a) > 50 || Shape(c.d, c.e, c.a) > 50) return 0;
  const TetMesherTriangle* t2 = c.t2;
  const double after = NormalAngle(c.a, c.b, c.d, c.a, c.d, c.e);
  const double before =
      NormalAngle(t->nodes[0], t->nodes[1], t->nodes[2], t2->nodes[0], t2->nodes[1], t2->nodes[2]);
  if (after > 0.8 * before) return 0;
  double angles[4];
  NewEdgeAngles(c, angles);
  const double five = 5 * kDegree;
  if (angles[0] < five && angles[1] < five && angles[2] < five && angles[3] < five) return 0;
  if (AngleAtNode(c.b, c.a, c.d) > 165 * kDegree && AngleAtNode(c.e, c.a, c.d) > 165 * kDegree) return 0;
  return 1;
}

// Each sweep starts again from the head of the node's triangle list, because flips add and remove
// triangles there.
int SwapEdgesAroundNode(TetMesherNode* n) {
  int total = 0;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    const int count = SweepAroundNode(n);
    total += count;
    if (count == 0) break;
  }
  return total;
}

int SwapEdgesAroundNodeGraded(TetMesherNode* n, TetMesherNode* o) {
  int total = 0;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    const int count = SweepAroundNodeGraded(n, o);
    total += count;
    if (count == 0) break;
  }
  return total;
}

int SwapBoundaryFaces(TetMesherModel* model) {
  int total = 0;
  for (int pass = 0; pass < kSweeps; ++pass) {
    int count = 0;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) count += SwapEdgesAroundNode(n);
    total += count;
    if (count == 0) break;
  }
  if (total > 0) TetMesherMessage(model->params, "Boundary faces swapped: %d\n", total);
  return total;
}

// Finds a triangle with at least 120 degrees at n whose other two nodes both list n, list each
// other and are not smooth. The caller uses it for nodes whose own feature list is empty, so the
// crease is seen only from the neighbours' side.
TetMesherTriangle* FindObtuseFeatureTriangle(TetMesherNode* n) {
  for (TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(c->item);
    const int i = TriangleNodeIndex(t, n);
    if (i < 0 || TriangleAngle(t, i) < 120 * kDegree) continue;
    const TetMesherNode* p = t->nodes[(i + 2) % 3];
    const TetMesherNode* q = t->nodes[(i + 1) % 3];
    if (IsFeatureNeighbour(p, n) && IsFeatureNeighbour(q, n) && !IsSmooth(p) && !IsSmooth(q) &&
        IsFeatureNeighbour(q, p) && IsFeatureNeighbour(p, q))
      return t;
  }
  return nullptr;
}

// Nodes without feature neighbours are handled through a blunt triangle between crease nodes, the
// others through a nearly straight crease. Both ways end in the same sharp-edge test before the
// flip.
int SwapSharpBoundaryFaces(TetMesherModel* model) {
  int total = 0;
  for (int pass = 0; pass < kSweeps; ++pass) {
    int count = 0;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (n->featureNeighbours == nullptr) {
        TetMesherTriangle* t = FindObtuseFeatureTriangle(n);
        if (t == nullptr) continue;
        const int i = TriangleNodeIndex(t, n);
        if (SharpEdgeSwapAllowed(t, i) != 0 && FlipTriangleEdge(t, i) == 1) ++count;
      } else {
        count += SwapAlongStraightCrease(n);
      }
    }
    total += count;
    if (count == 0) break;
  }
  if (total > 0) TetMesherMessage(model->params, "Boundary faces with sharp edges swapped: %d\n", total);
  return total;
}

}  // namespace tetmesher
