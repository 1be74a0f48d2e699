/*
 * Decides whether two surface nodes can stand opposite each other across a thin wall, and searches
 * for such a node when none is given. The tests compare unit directions and triangle normals with
 * fixed angles, and ClassesCompatible chooses by the two surface classes which of them settles a
 * pair. The searches either step between neighbouring nodes, always towards a target, or follow a
 * ray from face to face through regions of tetrahedra. Nodes handed back belong to the mesh, while
 * the neighbour lists, regions and cavity faces made on the way are temporary and are released
 * here, except the face RayHitsRegionFace returns.
 */
#include "tetmesh/thickness/OppositeNodes.h"

#include <algorithm>
#include <cmath>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kFortyFiveDegrees = M_PI / 4.0;
constexpr double kFifteenDegrees = M_PI / 12.0;
// Outward normals on the two sides of an even wall are 180 degrees apart; taking off the 15 degree
// tolerance leaves 165.
constexpr double kFacingAngle = M_PI - kFifteenDegrees;
constexpr double kDegree = M_PI / 180.0;
constexpr double kThirtyDegrees = M_PI / 6.0;

const TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<const TetMesherNode*>(c->item); }

// The unit direction from a to b (zero for coincident nodes).
void Direction(const TetMesherNode* a, const TetMesherNode* b, double u[3]) {
  Sub(b->xyz, a->xyz, u);
  const double l = Length(u);
  // Coincident nodes keep the zero vector. AngleOf then sees a cosine of 0 and gives 90 degrees,
  // so such a direction passes neither a "nearly parallel" nor a "nearly opposite" test.
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) u[i] /= l;
}

// The angle of two unit vectors from their cosine, clamped.
double AngleOf(const double* u, const double* v) {
  const double c = Dot(u, v);
  // Rounding can push the cosine of two unit vectors just past 1 or -1, where acos gives NaN and
  // every later comparison would be false.
  if (c >= 1.0) return 0.0;
  if (c <= -1.0) return M_PI;
  return std::acos(c);
}

// Works from the present node positions instead of the normal stored in the triangle, so the tests
// built on it follow nodes that have moved. The ray and bisector searches below read the stored
// t->normal instead.
void RecomputedNormal(const TetMesherTriangle* t, double n[3]) {
  UnitTriangleNormal(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, n);
}

}  // namespace

int ReentrantEdgeFaces(const TetMesherNode* a, const TetMesherNode* p, const TetMesherTriangle* t1,
                       const TetMesherTriangle* t2, double* d1, double* d2) {
  // A 0 from these two checks leaves d1 and d2 unwritten, while a 0 from the final angle test
  // comes with both filled in.
  if (t1 == nullptr || t2 == nullptr) return 0;
  const TetMesherNode* c1 = ThirdNode(t1, a, p);
  const TetMesherNode* c2 = ThirdNode(t2, a, p);
  if (c1 == nullptr || c2 == nullptr) return 0;
  AltitudeDirection(t1, c1, d1);
  AltitudeDirection(t2, c2, d2);
  double n1[3], n2[3];
  RecomputedNormal(t1, n1);
  RecomputedNormal(t2, n2);
  // In an inner right-angled corner the floor's normal runs along the wall and the wall's normal
  // along the floor, so both angles are 0 and the test passes. Two coplanar triangles give 90
  // degrees each, and an outer box edge 180, so both fail.
  return VectorAngle(n1, d2) < kFortyFiveDegrees && VectorAngle(n2, d1) < kFortyFiveDegrees ? 1 : 0;
}

int OnReentrantEdge(const TetMesherNode* n) {
  if (n->featureNeighbours == nullptr || n->surfaceClass != 6) return 0;
  const TetMesherNode* p = static_cast<const TetMesherNode*>(n->featureNeighbours->item);
  const TetMesherTriangle* found[2] = {nullptr, nullptr};
  int count = 0;
  // Any triangle of n that also holds p lies on the edge n-p. The scan ends at the second one; an
  // edge with a single triangle gives 0.
  for (const TetMesherCell* c = n->triangles; c != nullptr && count < 2; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    if (TriangleNodeIndex(t, p) >= 0) found[count++] = t;
  }
  if (count < 2) return 0;
  double d1[3], d2[3];
  return ReentrantEdgeFaces(n, p, found[0], found[1], d1, d2);
}

int HaveFacingTriangles(const TetMesherNode* a, const TetMesherNode* b) {
  // Tries each triangle of a against each of b and stops at the first facing pair. Where b lies
  // relative to a plays no part; HasOppositeTriangle adds that condition.
  for (const TetMesherCell* c = a->triangles; c != nullptr; c = c->next) {
    double na[3];
    RecomputedNormal(static_cast<const TetMesherTriangle*>(c->item), na);
    for (const TetMesherCell* d = b->triangles; d != nullptr; d = d->next) {
      double nb[3];
      RecomputedNormal(static_cast<const TetMesherTriangle*>(d->item), nb);
      if (AngleOf(na, nb) > kFacingAngle) return 1;
    }
  }
  return 0;
}

int ParallelFeatureLines(const TetMesherNode* a, const TetMesherNode* b) {
  if (a->featureCount != b->featureCount || (a->featureCount != 2 && a->featureCount != 3)) return 0;
  // The match is not one to one: two directions of a may be satisfied by the same direction of b,
  // and directions of b that match nothing are not noticed. Swapping a and b can therefore change
  // the answer.
  for (const TetMesherCell* c = a->featureNeighbours; c != nullptr; c = c->next) {
    double u[3];
    Direction(a, NodeOf(c), u);
    bool found = false;
    for (const TetMesherCell* d = b->featureNeighbours; d != nullptr && !found; d = d->next) {
      double v[3];
      Direction(b, NodeOf(d), v);
      found = AngleOf(u, v) <= kFifteenDegrees;
    }
    if (!found) return 0;
  }
  return 1;
}

TetMesherNode* ParallelFeatureBranch(const TetMesherNode* t, const TetMesherNode* e) {
  if (t->featureCount != 3 || e->featureCount != 2) return nullptr;
  for (const TetMesherCell* c = e->featureNeighbours; c != nullptr; c = c->next) {
    double v[3];
    Direction(e, NodeOf(c), v);
    for (const TetMesherCell* d = t->featureNeighbours; d != nullptr; d = d->next) {
      double w[3];
      Direction(t, NodeOf(d), w);
      const double angle = AngleOf(v, w);
      // A branch leaves t one way only, while e's line runs off both ways, so opposite senses
      // count as parallel too: 10 degrees passes, and so does 172, being above 165.
      if (angle <= kFifteenDegrees || angle >= kFacingAngle) return static_cast<TetMesherNode*>(d->item);
    }
  }
  return nullptr;
}

TetMesherNode* CloserSurfaceNeighbour(TetMesherNode* n, const TetMesherNode* c) {
  TetMesherCell* list = CollectNodeNeighbours(n);
  TetMesherNode* best = nullptr;
  double bound = 1e37;
  for (const TetMesherCell* cell = list; cell != nullptr; cell = cell->next) {
    const double d = Distance(NodeOf(cell)->xyz, c->xyz);
    if (d < bound) {
      bound = d;
      best = static_cast<TetMesherNode*>(cell->item);
    }
  }
  FreeCells(list);
  // The margin keeps near ties from counting as closer: with n at distance 10 from c, a neighbour
  // at 9.4 is returned but one at 9.6 is not.
  if (best != nullptr && bound <= 0.95 * Distance(n->xyz, c->xyz)) return best;
  return nullptr;
}

int NoNearerFeatureNeighbour(const TetMesherNode* n, const TetMesherNode* c) {
  const double own = Distance(n->xyz, c->xyz);
  for (const TetMesherCell* cell = n->featureNeighbours; cell != nullptr; cell = cell->next) {
    const TetMesherNode* r = NodeOf(cell);
    // c has to be left out, because its distance to itself is 0 and it would fail the test
    // whenever it is a feature neighbour of n.
    if (r != c && Distance(r->xyz, c->xyz) < 0.99 * own) return 0;
  }
  return 1;
}

namespace {

TetMesherNode* MutableNodeOf(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }
const TetMesherTriangle* TriangleOf(const TetMesherCell* c) {
  return static_cast<const TetMesherTriangle*>(c->item);
}

// The in-plane directions of the two triangles at the edge a-p, and the unit
// direction from the foot of c on the line a-p to c; false when a is not a
// node on a feature line or the edge lacks a triangle.
bool EdgeWedge(const TetMesherNode* a, const TetMesherNode* p, const TetMesherNode* c, double d1[3],
               double d2[3], double u[3]) {
  if (a->featureCount != 2 || EdgeFaceDirections(a, p, d1, d2) == 0) return false;
  double f[3];
  // Measuring from the foot removes the part of the direction that runs along the edge. What is
  // left is perpendicular to a-p, as the face directions are, so the three angles can be added and
  // compared by the callers.
  FootOnLine(c, a, p, f);
  Sub(c->xyz, f, u);
  const double l = Length(u);
  // When c lies on the line a-p, u stays zero and the function still returns true.
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) u[i] /= l;
  return true;
}

// The junction test of a feature node f (two feature neighbours) against a
// corner k (three): the corner's branch parallel to f's line carries faces
// that run alike with those of f's first feature edge.
int JunctionCompatible(const TetMesherNode* f, const TetMesherNode* k) {
  if (f->featureCount != 2 || k->featureCount != 3 || f->featureNeighbours == nullptr) return 0;
  const TetMesherNode* r = ParallelFeatureBranch(k, f);
  if (r == nullptr) return 0;
  double f1[3], f2[3], g1[3], g2[3];
  if (EdgeFaceDirections(k, r, f1, f2) == 0) return 0;
  if (EdgeFaceDirections(f, NodeOf(f->featureNeighbours), g1, g2) == 0) return 0;
  // The two triangles at an edge come in no agreed order, so each face of the corner's branch is
  // compared with both faces of f's edge. Both corner faces need a match, though they may share
  // the same one.
  const bool first = VectorAngle(f1, g1) < kFifteenDegrees || VectorAngle(f1, g2) < kFifteenDegrees;
  const bool second = VectorAngle(f2, g1) < kFifteenDegrees || VectorAngle(f2, g2) < kFifteenDegrees;
  return first && second ? 1 : 0;
}

bool HasPartnerOfClass(const TetMesherNode* n, int surfaceClass) {
  for (const TetMesherCell* c = n->partners; c != nullptr; c = c->next)
    if (NodeOf(c)->surfaceClass == surfaceClass) return true;
  return false;
}

}  // namespace

int HasOppositeTriangle(const TetMesherNode* a, const TetMesherNode* b) {
  double u[3];
  Direction(a, b, u);
  for (const TetMesherCell* c = a->triangles; c != nullptr; c = c->next) {
    double na[3];
    RecomputedNormal(TriangleOf(c), na);
    // Only triangles of a facing away from b go on to the inner loop. If a and b coincide, u is
    // zero, the angle is 90 degrees, every triangle is skipped and the result is 0.
    if (AngleOf(na, u) < 3.0 * kFortyFiveDegrees) continue;
    for (const TetMesherCell* d = b->triangles; d != nullptr; d = d->next) {
      double nb[3];
      RecomputedNormal(TriangleOf(d), nb);
      if (AngleOf(na, nb) > kFacingAngle) return 1;
    }
  }
  return 0;
}

int BehindSurface(const TetMesherNode* n, const TetMesherNode* c) {
  double u[3], m[3];
  Direction(n, c, u);
  MeanSurfaceNormal(n, m);
  // A direction straight into the material is 180 degrees from the mean normal, so the limit of
  // 150 leaves a cone of 30 degrees around the inward normal.
  return VectorAngle(u, m) > 5.0 * kThirtyDegrees ? 1 : 0;
}

int ClearOfFeatureLines(const TetMesherNode* n, const TetMesherNode* c) {
  double u[3];
  Direction(n, c, u);
  for (const TetMesherCell* f = n->featureNeighbours; f != nullptr; f = f->next) {
    double w[3];
    Direction(n, NodeOf(f), w);
    if (AngleOf(u, w) < kThirtyDegrees) return 0;
  }
  return 1;
}

TetMesherNode* FeatureNeighbourInDirection(const TetMesherNode* n, const TetMesherNode* a,
                                           const TetMesherNode* b) {
  if (b->featureCount != 2 && b->featureCount != 3) return nullptr;
  double u[3];
  Direction(n, a, u);
  for (const TetMesherCell* c = b->featureNeighbours; c != nullptr; c = c->next) {
    double w[3];
    Direction(b, NodeOf(c), w);
    if (AngleOf(u, w) < kFifteenDegrees) return MutableNodeOf(c);
  }
  return nullptr;
}

int MatchingFeatureFaces(const TetMesherNode* a, const TetMesherNode* b) {
  if (a->featureCount != 2 || b->featureCount != 2 || ParallelFeatureLines(a, b) == 0) return 0;
  for (const TetMesherCell* m = a->featureNeighbours; m != nullptr; m = m->next) {
    double d[2][3];
    // An edge without both face directions is passed over and does not fail the pair. One alike
    // pair of faces over all edge combinations is enough, which is looser than JunctionCompatible,
    // where both faces must match.
    if (EdgeFaceDirections(a, NodeOf(m), d[0], d[1]) == 0) continue;
    for (const TetMesherCell* k = b->featureNeighbours; k != nullptr; k = k->next) {
      double e[2][3];
      if (EdgeFaceDirections(b, NodeOf(k), e[0], e[1]) == 0) continue;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
          if (VectorAngle(d[i], e[j]) < kFifteenDegrees) return 1;
    }
  }
  return 0;
}

int OutsideEdgeWedge(const TetMesherNode* a, const TetMesherNode* p, const TetMesherNode* c) {
  double d1[3], d2[3], u[3];
  if (!EdgeWedge(a, p, c, d1, d2, u)) return 0;
  // Inside the wedge the two partial angles add up to the whole: in a 90 degree wedge, 30 + 60 =
  // 90, and 91 < 90 is false. A direction 120 degrees from d1 and 30 from d2 gives 91 < 150, so c
  // is outside. The extra degree absorbs rounding.
  return VectorAngle(d1, d2) + kDegree < VectorAngle(d1, u) + VectorAngle(d2, u) ? 1 : 0;
}

int AlongEdgeFace(const TetMesherNode* a, const TetMesherNode* p, const TetMesherNode* c) {
  double d1[3], d2[3], u[3];
  // Here 0 also means that the wedge could not be formed, for instance because a does not have
  // exactly two feature neighbours, so it does not prove that c is away from the faces.
  if (!EdgeWedge(a, p, c, d1, d2, u)) return 0;
  return VectorAngle(d1, u) < kThirtyDegrees || VectorAngle(d2, u) < kThirtyDegrees ? 1 : 0;
}

int ClearanceAngle(TetMesherNode* n, const TetMesherNode* c, double* angle) {
  double u[3];
  Direction(n, c, u);
  double kept = M_PI;
  TetMesherCell* neighbours = CollectNodeNeighbours(n);
  // The first pass measures the line against n's surface edges, the second against the interiors
  // of its triangles. One edge below 30 degrees ends the test, and the list has to be freed on
  // that path as well.
  for (const TetMesherCell* q = neighbours; q != nullptr; q = q->next) {
    double w[3];
    Direction(n, NodeOf(q), w);
    const double a = AngleOf(u, w);
    if (a < kThirtyDegrees) {
      FreeCells(neighbours);
      return 0;
    }
    kept = std::min(kept, a);
  }
  FreeCells(neighbours);
  for (const TetMesherCell* cell = n->triangles; cell != nullptr; cell = cell->next) {
    const TetMesherTriangle* t = TriangleOf(cell);
    const int k = TriangleNodeIndex(t, n);
    const TetMesherNode* r = t->nodes[(k + 2) % 3];
    const TetMesherNode* s = t->nodes[(k + 1) % 3];
    if (r == nullptr || s == nullptr) return 0;
    double m[3];
    RecomputedNormal(t, m);
    const double d = AngleOf(m, u);
    // When the line runs almost along the triangle's normal, c projects close to n and the
    // direction of that projection is unreliable, so 90 degrees is taken in its place.
    if (d <= 3.0 * kDegree || d >= 177.0 * kDegree) {
      kept = std::min(kept, M_PI / 2.0);
      continue;
    }
    double projection[3];
    ProjectOntoTrianglePlane(c->xyz, t->nodes[0], t->nodes[1], t->nodes[2], projection);
    // A projection outside this corner means the line does not pass over the triangle near n, so
    // the triangle adds no angle of its own; its edges were already measured in the first pass.
    if (PointInCorner(projection, n, r, s) == 0) continue;
    double w[3];
    Sub(projection, n->xyz, w);
    const double f = VectorAngle(u, w);
    if (f < kThirtyDegrees) {
      *angle = kept;
      return 0;
    }
    kept = std::min(kept, f);
  }
  *angle = kept;
  return 1;
}

int LacksClearance(TetMesherNode* n, const TetMesherNode* c) {
  double angle = 0.0;
  // The comparison is strict, so a line at exactly 30 degrees, which ClearanceAngle itself
  // accepts, counts as lacking clearance.
  return ClearanceAngle(n, c, &angle) == 1 && angle > kThirtyDegrees ? 0 : 1;
}

double MutualClearance(TetMesherNode* a, TetMesherNode* b) {
  double x = M_PI, y = M_PI;
  // Each successful angle is at least 30 degrees, so a result of 0 can only mean failure. The
  // second direction is measured only if the first succeeds.
  if (ClearanceAngle(a, b, &x) == 1 && ClearanceAngle(b, a, &y) == 1) return std::min(x, y);
  return 0.0;
}

int WithinTwoSteps(const TetMesherNode* a, const TetMesherNode* b) {
  if (NodesShareTetra(a, b)) return 1;
  for (const TetMesherCell* c = a->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = TriangleOf(c);
    const int k = TriangleNodeIndex(t, a);
    // The neighbour stored at a's own index lies across the edge opposite a, so b can be its far
    // node without sharing a triangle with a.
    const TetMesherTriangle* across = t->neighbours[k];
    if (across != nullptr && TriangleNodeIndex(across, b) >= 0) return 1;
    if (NodesShareTetra(t->nodes[(k + 1) % 3], b) || NodesShareTetra(t->nodes[(k + 2) % 3], b)) return 1;
  }
  return 0;
}

int ClassesCompatible(TetMesherNode* a, TetMesherNode* b) {
  const int ca = a->surfaceClass, cb = b->surfaceClass;
  if (ca == kClassSmooth && (cb == kClassSmooth || cb == kClassFeature)) return HaveFacingTriangles(a, b);
  if (ca == kClassSmooth && cb == kClassCorner)
    return b->pairCount <= 2 && CloserSurfaceNeighbour(b, a) == nullptr ? HaveFacingTriangles(a, b) : 0;
  if (ca == kClassCorner && cb == kClassCorner) return ParallelFeatureLines(a, b);
  if (ca == kClassCorner && cb == kClassSmooth)
    return a->pairCount <= 2 && CloserSurfaceNeighbour(a, b) == nullptr ? HaveFacingTriangles(a, b) : 0;
  if (ca == kClassFeature && cb == kClassFeature) return MatchingFeatureFaces(a, b);
  if (ca == kClassFeature && cb == kClassSmooth) return HaveFacingTriangles(a, b);
  if (ca == kClassFeature && cb == kClassCorner) return JunctionCompatible(a, b);
  // JunctionCompatible expects the feature node first and the corner second, hence the swapped
  // arguments. Class combinations not listed here are refused.
  if (ca == kClassCorner && cb == kClassFeature) return JunctionCompatible(b, a);
  return 0;
}

int AvailableForMatching(const TetMesherNode* n) {
  if (n->surfaceClass == kClassSmooth) return n->pairCount == 0 ? 1 : 0;
  if (n->surfaceClass != kClassCorner && n->surfaceClass != kClassFeature) return 1;
  // A node without a model gets mode 0, which imposes no partner limit. Mode 4 refuses a corner or
  // feature node that already has a feature partner, mode 3 one that already has a corner partner.
  const int mode = n->model != nullptr ? n->model->matchingMode : 0;
  if (mode == 4 && HasPartnerOfClass(n, kClassFeature)) return 0;
  if (mode == 3 && HasPartnerOfClass(n, kClassCorner)) return 0;
  return 1;
}

int PairedWithNeighbourOf(const TetMesherNode* n, TetMesherNode* c) {
  if (n->partners == nullptr) return 0;
  TetMesherCell* list = CollectNodeNeighbours(c);
  int found = 0;
  // Stops at the first shared node; the list is freed after the loop either way, so the early stop
  // leaks nothing.
  for (const TetMesherCell* q = list; q != nullptr && found == 0; q = q->next)
    found = ListContains(n->partners, q->item) ? 1 : 0;
  FreeCells(list);
  return found;
}

TetMesherNode* NearerUnpairedFeatureNeighbour(const TetMesherNode* n, const TetMesherNode* c) {
  const double own = Distance(n->xyz, c->xyz);
  for (const TetMesherCell* f = n->featureNeighbours; f != nullptr; f = f->next) {
    const TetMesherNode* r = NodeOf(f);
    // Returns the first neighbour that qualifies, not the nearest. With n at 10 from c, one at 7.9
    // is accepted and one at 8.1 is not.
    if (r != c && r->pairCount == 0 && Distance(r->xyz, c->xyz) < 0.8 * own) return MutableNodeOf(f);
  }
  return nullptr;
}

TetMesherNode* NearerFeatureNeighbour(const TetMesherNode* n, const TetMesherNode* c) {
  const double own = Distance(n->xyz, c->xyz);
  for (const TetMesherCell* f = n->featureNeighbours; f != nullptr; f = f->next) {
    const TetMesherNode* r = NodeOf(f);
    if (r != c && Distance(r->xyz, c->xyz) < 0.8 * own) return MutableNodeOf(f);
  }
  return nullptr;
}

TetMesherNode* WalkFeatureLineTowards(TetMesherNode* n, const TetMesherNode* c) {
  // Every step gets below 0.8 of the distance to c, so the walk ends.
  while (n->featureCount == 2) {
    TetMesherNode* p = NearerFeatureNeighbour(n, c);
    if (p == nullptr) break;
    n = p;
  }
  return n;
}

int MutuallyNearest(TetMesherNode* a, TetMesherNode* b) {
  const double d = Distance(a->xyz, b->xyz);
  const TetMesherNode* x = NearestSurfaceNeighbour(a, b->xyz);
  // Only a strictly nearer neighbour breaks the pair; ties are accepted, and so is the node itself
  // coming back as its own nearest.
  if (x != nullptr && Distance(x->xyz, b->xyz) < d) return 0;
  const TetMesherNode* y = NearestSurfaceNeighbour(b, a->xyz);
  if (y != nullptr && Distance(y->xyz, a->xyz) < d) return 0;
  return 1;
}

TetMesherNode* NearestParallelFeatureNode(TetMesherNode* n) {
  TetMesherCell* list = CollectUnmatchedNeighbours(n);
  TetMesherNode* best = nullptr;
  double bound = 1e37;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    TetMesherNode* p = MutableNodeOf(c);
    // Neighbours along n's own line tend to run parallel to it as well and lie close by, so they
    // must be removed before the parallel test or they could win the distance comparison.
    if (ListContains(n->featureNeighbours, p) || p->surfaceClass != kClassFeature) continue;
    if (ParallelFeatureLines(n, p) == 0) continue;
    const double d = Distance(n->xyz, p->xyz);
    if (d < bound) {
      bound = d;
      best = p;
    }
  }
  FreeCells(list);
  return best;
}

TetMesherNode* AcrossTerminalNode(TetMesherNode* n) {
  if (n->pairCount != 1 || n->partners == nullptr) return nullptr;
  const TetMesherNode* p = NodeOf(n->partners);
  double m[3];
  if (SurfaceEdgeNormal(n, p, m) == 0) return nullptr;
  TetMesherCell* list = CollectNodeNeighbours(n);
  TetMesherNode* best = nullptr;
  // The starting bound is also the threshold: a candidate at 80 degrees never qualifies, one at
  // 100 does, and a later one at 120 replaces it.
  double bound = M_PI / 2.0;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    TetMesherNode* q = MutableNodeOf(c);
    // Neighbours along the line of n or of its partner p are dropped, since they continue the
    // existing pair's edges instead of lying across from them.
    if (q == p || ListContains(n->featureNeighbours, q) || ListContains(p->featureNeighbours, q)) continue;
    if (q->surfaceClass != kClassFeature || ParallelFeatureLines(n, q) == 0) continue;
    double u[3];
    Direction(n, q, u);
    const double a = VectorAngle(m, u);
    if (a > bound) {
      bound = a;
      best = q;
    }
  }
  FreeCells(list);
  return best;
}

TetMesherNode* MostAlignedNode(const TetMesherCell* list, const TetMesherNode* s, const TetMesherNode* b,
                               const TetMesherNode* a) {
  double g[3];
  // g is the reference that each node's plane through a-b is compared with. A node in the half
  // plane of s yields the same normal and scores 1, one at right angles to it scores 0, and one on
  // the far side is negative.
  UnitTriangleNormal(a->xyz, s->xyz, b->xyz, g);
  double ba[3];
  Sub(b->xyz, a->xyz, ba);
  TetMesherNode* best = nullptr;
  double bound = 0.0;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    double pa[3], h[3];
    Sub(NodeOf(c)->xyz, a->xyz, pa);
    Cross(pa, ba, h);
    const double l = Length(h);
    // A node on the line a-b, including a and b themselves, spans no plane with it and is skipped
    // before the division.
    if (!(l > 0.0)) continue;
    for (double& x : h) x /= l;
    // Both vectors have unit length, so the score depends only on the angle around the line and
    // not on how far away the node is. Starting the bound at 0 limits the result to nodes within
    // 90 degrees of s's side.
    const double value = Dot(g, h);
    if (value > bound) {
      bound = value;
      best = MutableNodeOf(c);
    }
  }
  return best;
}

TetMesherCavityFace* RayHitsRegionFace(const double* p, const double* v, TetMesherRegion* region, double* x) {
  for (const TetMesherCell* c = region->faces; c != nullptr; c = c->next) {
    TetMesherCavityFace* f = static_cast<TetMesherCavityFace*>(c->item);
    TriangleNormal(f->nodes[0]->xyz, f->nodes[1]->xyz, f->nodes[2]->xyz, f->normal);
    const double a = VectorAngle(v, f->normal);
    // The cosine is the divisor below, so faces nearly parallel to the ray are dropped before it
    // approaches zero. The same limit removes faces whose normal points against v.
    if (a > 89.0 * kDegree) continue;
    double w[3];
    Sub(p, f->nodes[0]->xyz, w);
    // Distance to the plane divided by the cosine gives the distance along a unit v: a plane 1
    // away, met at 60 degrees, is reached at t = 2.
    const double t = std::fabs(Dot(w, f->normal)) / std::cos(a);
    // x is overwritten for each face tried, even one then rejected, so it is meaningful only when
    // a face is returned.
    for (int i = 0; i < 3; ++i) x[i] = p[i] + t * v[i];
    if (!IsPointInTriangle(x, f->nodes[0]->xyz, f->nodes[1]->xyz, f->nodes[2]->xyz)) continue;
    // The hit is returned as a separate face so that the caller can free the region and go on
    // using it. A failed allocation looks the same as a miss.
    TetMesherCavityFace* hit = NewCavityFace(f->nodes[0], f->nodes[1], f->nodes[2]);
    if (hit == nullptr) return nullptr;
    hit->inside = f->inside;
    hit->outside = f->outside;
    return hit;
  }
  return nullptr;
}

TetMesherNode* OppositeNodeByRay(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  if (b->triangles == nullptr) return nullptr;
  double v[3] = {0.0, 0.0, 0.0};
  if (a->surfaceClass == kClassSmooth) {
    MeanSurfaceNormal(a, v);
  } else if (a->surfaceClass == kClassFeature) {
    if (FeatureEdgeNormal(a, v) == 0) return nullptr;
  }
  // The surface normal points outwards, so its negative sends the ray into the wall.
  for (double& x : v) x = -x;
  const double tol = model->surface != nullptr ? model->surface->tolerance : 0.0;
  for (int candidate = 1;; ++candidate) {
    for (const TetMesherCell* c = b->triangles; c != nullptr; c = c->next) {
      const TetMesherTriangle* t = TriangleOf(c);
      // On the far side of the wall the outward normal runs along the inward ray. This drops
      // triangles on a's own side before the intersection is computed.
      if (!(VectorAngle(t->normal, v) < kFortyFiveDegrees)) continue;
      double s = 0.0, w = 0.0, along = 0.0;
      if (!IntersectRayTriangle(a->xyz, v, t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, &s, &w,
                                &along, tol))
        continue;
      if (!(along > 0.0)) continue;
      TetMesherNode* best = t->nodes[0];
      for (int k = 1; k < 3; ++k)
        if (Distance(t->nodes[k]->xyz, a->xyz) < Distance(best->xyz, a->xyz)) best = t->nodes[k];
      return best;
    }
    // The limit is checked after the scan, so the fifth candidate is still tested but no sixth is
    // fetched.
    if (candidate == 5) return nullptr;
    TetMesherNode* next = NearestSurfaceNeighbour(b, a->xyz);
    // Getting b itself back means no neighbour is nearer to a, and further rounds would only scan
    // the same triangles again.
    if (next == b) return nullptr;
    b = next;
  }
}

TetMesherNode* OppositeNodeByBisector(TetMesherNode* n) {
  if (n->surfaceClass != kClassFeature || n->featureNeighbours == nullptr) return nullptr;
  const TetMesherNode* p = NodeOf(n->featureNeighbours);
  const TetMesherTriangle* t1 = FindTriangleWithNodes(n, p);
  const TetMesherTriangle* t2 = NeighbourTriangleAcross(t1, n, p);
  if (t1 == nullptr || t2 == nullptr) return nullptr;
  const TetMesherNode* c1 = ThirdNode(t1, n, p);
  const TetMesherNode* c2 = ThirdNode(t2, n, p);
  if (c1 == nullptr || c2 == nullptr) return nullptr;
  double d1[3], d2[3], m[3];
  AltitudeDirection(t1, c1, d1);
  AltitudeDirection(t2, c2, d2);
  Bisector(t1->normal, t2->normal, m);
  // On an outer box edge the bisector is 135 degrees from each face direction, 270 in all, and the
  // search goes on. In an inner right-angled corner it is 45 from each, 90 in all, and the search
  // stops.
  if (VectorAngle(m, d1) + VectorAngle(m, d2) < M_PI) return nullptr;  // re-entrant edge
  for (double& x : m) x = -x;

  TetMesherNode* w = n;
  TetMesherNode* d = n;
  for (int step = 1;; ++step) {
    TetMesherCell* list = CollectTetraNeighbours(w);
    // Starting from d = w marks the case that no neighbour lies ahead, which the check after the
    // loop uses to end the walk.
    d = w;
    double bound = M_PI;
    for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
      TetMesherNode* q = MutableNodeOf(c);
      double fromW[3], fromN[3];
      Direction(w, q, fromW);
      if (VectorAngle(fromW, m) > M_PI / 2.0) continue;
      Direction(n, q, fromN);
      // The half-space test is taken from w so that each step moves forward, but the alignment is
      // measured from n, which steers the walk back to the bisector instead of letting sideways
      // drift build up.
      const double a = VectorAngle(fromN, m);
      if (a < bound) {
        bound = a;
        d = q;
      }
    }
    FreeCells(list);
    // The walk has crossed the wall once it reaches a surface node that shares no triangle with n.
    // Surface nodes next to n are walked past.
    if (d->triangles != nullptr && d != n && NodesShareTriangle(n, d) == 0) break;
    if (step == 22 || d == w) break;
    w = d;
  }
  if (d->triangles == nullptr) return nullptr;
  // Slides along the far surface to nodes ever nearer to n, for at most seven steps.
  for (int round = 0; round < 7; ++round) {
    TetMesherNode* nearer = NearestSurfaceNeighbour(d, n->xyz);
    if (nearer == d) break;
    d = nearer;
  }
  // The slide can come round the edge to n's own neighbours, and the walk can also end there, so
  // adjacency is checked again.
  if (d == n || NodesShareTriangle(n, d) != 0) return nullptr;
  return d;
}

TetMesherNode* OppositeNodeAlongRay(TetMesherModel* model, TetMesherNode* n, const double* v) {
  double x[3];
  TetMesherRegion* ball = NodeBallRegion(n);
  if (ball == nullptr) return nullptr;
  TetMesherCavityFace* face = RayHitsRegionFace(n->xyz, v, ball, x);
  FreeRegionShallow(ball);
  const double mean = MeanNeighbourDistance(n);
  // With a mean distance of 1.5 the search reaches 3.0. Without a usable mean the bound is
  // negative, so no node can be near enough and the search ends in null.
  const double bound = mean > 0.0 ? 2.0 * mean : -2.0;
  for (int count = 1; face != nullptr; ++count) {
    TetMesherNode* candidate = nullptr;
    double nearest = bound;
    for (TetMesherNode* q : face->nodes) {
      if (q == n) continue;
      const double d = Distance(q->xyz, n->xyz);
      if (d < nearest) {
        nearest = d;
        candidate = q;
      }
    }
    if (candidate != nullptr && NodesShareTriangle(n, candidate) == 0) {
      for (const TetMesherCell* c = candidate->triangles; c != nullptr; c = c->next)
        if (VectorAngle(TriangleOf(c)->normal, v) < kFortyFiveDegrees) {
          TetMesherPool::Release(face);
          return candidate;
        }
    }
    if (count == 20) break;
    // The next region is built from the nodes of the face just hit, so the face may be released
    // only after this call.
    TetMesherRegion* region = RegionOfFaceNodes(model, face);
    TetMesherPool::Release(face);
    face = nullptr;
    if (region == nullptr) return nullptr;
    // RayHitsRegionFace writes x while still reading its start point for later faces, so the start
    // needs its own copy; passing x for both would shift the ray after a rejected face.
    double start[3] = {x[0], x[1], x[2]};
    face = RayHitsRegionFace(start, v, region, x);
    FreeRegion(region);
    // Past the bound the loop ends with the new face still held, as it does at the limit of 20
    // faces; the release after the loop covers both.
    if (face != nullptr && Distance(x, n->xyz) > bound) break;
  }
  TetMesherPool::Release(face);
  return nullptr;
}

}  // namespace tetmesher
