/*
 * Computes angles, perpendicular feet, projections, containment tests, normals and nearest nodes
 * from coordinates. Results go to caller-supplied arrays or the return value, and no state is kept
 * between calls. Angles are in radians. Most plane work rests on TriangleNormal giving a unit
 * vector, and the foot of a perpendicular is found from an angle or from Pythagoras. Functions
 * that need both triangles of an edge return 0 without writing their outputs when one is absent.
 */
#include "tetmesh/queries/GeometricMeasures.h"

#include <cmath>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRightAngle = kPi / 2;
constexpr double k175Degrees = 175.0 * kPi / 180.0;
constexpr double kWideAngle = 3 * kPi / 4;  // 135 degrees
constexpr double kRelativeTolerance = 0.001;
constexpr double kCornerTolerance = 0.001;

// The unit direction from p to q; zero when they coincide.
void UnitDirection(const double* p, const double* q, double* u) {
  Sub(q, p, u);
  NormalizeVector(u);
}

double AngleOfPoints(const double* at, const double* a, const double* b) {
  double u[3], v[3];
  Sub(a, at, u);
  Sub(b, at, v);
  return VectorAngle(u, v);
}

}  // namespace

double AngleAtNode(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b) {
  return AngleOfPoints(n->xyz, a->xyz, b->xyz);
}

// Both inputs must have unit length. Rounding can push the dot product slightly past 1 or -1,
// where acos would return NaN, so those cases are answered directly.
double UnitVectorAngle(const double* u, const double* v) {
  const double c = Dot(u, v);
  if (c >= 1.0) return 0.0;
  if (c <= -1.0) return kPi;
  return std::acos(c);
}

// The angle at n is not tested. With n almost on the line beyond a, the angle at a nears 180
// degrees and the result is 0; with n between a and b both end angles are small and the result is
// 1.
int EndAnglesBelow175(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b) {
  return AngleOfPoints(a->xyz, n->xyz, b->xyz) <= k175Degrees && AngleOfPoints(b->xyz, n->xyz, a->xyz) <= k175Degrees
             ? 1
             : 0;
}

// The signed distance along the line is cos(angle) times |n - a|. For a = (0,0,0), b = (4,0,0), n
// = (1,1,0) the angle is 45 degrees and the length 1.414, so the foot is (1,0,0). When a and b
// coincide the direction stays zero and 0 is returned.
double FootOnLine(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b, double* f) {
  double na[3], ba[3], u[3];
  Sub(n->xyz, a->xyz, na);
  Sub(b->xyz, a->xyz, ba);
  const double t = VectorAngle(na, ba);
  const double lineLength = Length(ba);
  Copy(ba, u);
  if (lineLength > 0.0)
    for (double& x : u) x /= lineLength;
  const double along = std::cos(t) * Length(na);
  for (int i = 0; i < 3; ++i) f[i] = a->xyz[i] + along * u[i];
  return lineLength;
}

// Takes only the distance d from the projection; the projected point q is not used. The offset
// from a is then sqrt(g*g - d*d), with the sign taken from the angle at a. For a = (0,0,0), b =
// (4,0,0), p = (-3,4,0): d = 4, g = 5, h = 3, the angle exceeds 90 degrees, and the foot is
// (-3,0,0).
void FootOnNodeLine(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* p, double* f) {
  double q[3];
  const double tol = p->model != nullptr && p->model->surface != nullptr ? p->model->surface->tolerance : 0.0;
  const double d = ProjectPointToLine(p->xyz, a->xyz, b->xyz, q, tol);
  const double g = Distance(a->xyz, p->xyz);
  // Rounding or snapping can leave g no larger than d; the foot is then a itself and no negative
  // root is taken.
  const double h = g > d ? std::sqrt(g * g - d * d) : 0.0;
  double pa[3], ba[3], u[3];
  Sub(p->xyz, a->xyz, pa);
  Sub(b->xyz, a->xyz, ba);
  const double s = VectorAngle(pa, ba) > kRightAngle ? -1.0 : 1.0;
  UnitDirection(a->xyz, b->xyz, u);
  for (int i = 0; i < 3; ++i) f[i] = a->xyz[i] + s * h * u[i];
}

double AltitudeDirection(const TetMesherTriangle* t, const TetMesherNode* v, double* out) {
  const int k = TriangleNodeIndex(t, v);
  // Picks the two corners other than v: for k = 0 nodes 1 and 2, for k = 2 nodes 0 and 1.
  const TetMesherNode* first = t->nodes[(k + 4) % 3];
  const TetMesherNode* second = t->nodes[(k + 5) % 3];
  double f[3];
  FootOnNodeLine(first, second, v, f);
  UnitDirection(f, v->xyz, out);
  return Distance(v->xyz, f);
}

int EdgeFaceDirections(const TetMesherNode* a, const TetMesherNode* b, double* d1, double* d2) {
  const TetMesherTriangle* t1 = FindTriangleWithNodes(a, b);
  const TetMesherTriangle* t2 = NeighbourTriangleAcross(t1, a, b);
  if (t1 == nullptr || t2 == nullptr) return 0;
  // Corner indices add up to 3, so subtracting the two on the edge leaves the third: 0 and 2 give
  // 1.
  AltitudeDirection(t1, t1->nodes[3 - TriangleNodeIndex(t1, a) - TriangleNodeIndex(t1, b)], d1);
  AltitudeDirection(t2, t2->nodes[3 - TriangleNodeIndex(t2, a) - TriangleNodeIndex(t2, b)], d2);
  return 1;
}

void ProjectOntoTrianglePlane(const double* p, const TetMesherNode* a, const TetMesherNode* b,
                              const TetMesherNode* c, double* out) {
  double m[3], w[3];
  TriangleNormal(a->xyz, b->xyz, c->xyz, m);
  Sub(p, a->xyz, w);
  // The offset is computed before out is written, so out may be the same array as p.
  const double d = Dot(w, m);
  for (int i = 0; i < 3; ++i) out[i] = p[i] - d * m[i];
}

double DistanceToPlane(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b,
                       const TetMesherNode* c) {
  return std::fabs(DepthBelowPlane(n->xyz, a, b, c));
}

// A point 2 units along the normal gives -2, and one 2 units against it gives 2.
double DepthBelowPlane(const double* p, const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c) {
  double m[3], w[3];
  TriangleNormal(a->xyz, b->xyz, c->xyz, m);
  Sub(p, a->xyz, w);
  return -Dot(w, m);
}

// Measures to the infinite line. A point behind a works too, since an angle and its supplement
// have the same sine.
double DistanceToLine(const double* p, const TetMesherNode* a, const TetMesherNode* b) {
  double pa[3], ba[3];
  Sub(p, a->xyz, pa);
  Sub(b->xyz, a->xyz, ba);
  return std::sin(VectorAngle(pa, ba)) * Length(pa);
}

double UnitTriangleNormal(const double* a, const double* b, const double* c, double* out) {
  return TriangleNormal(a, b, c, out);
}

double MeanTriangleEdgeLength(const TetMesherNode* t0, const TetMesherNode* t1, const TetMesherNode* t2) {
  return (Distance(t2->xyz, t1->xyz) + Distance(t0->xyz, t2->xyz) + Distance(t1->xyz, t0->xyz)) / 3.0;
}

// Edges of 3, 4 and 5 have a mean of 4 and so a tolerance of 0.004. The angle at p separates
// points between the ends, where it nears 180 degrees, from points on the extension, where it
// nears 0.
int PointOnTriangleSide(const double* p, const TetMesherNode* t0, const TetMesherNode* t1,
                        const TetMesherNode* t2) {
  const double e = kRelativeTolerance * MeanTriangleEdgeLength(t0, t1, t2);
  const TetMesherNode* edges[3][2] = {{t1, t2}, {t2, t0}, {t0, t1}};
  for (const auto& edge : edges) {
    double angle = 0.0;
    if (IsPointOnEdge(p, edge[0]->xyz, edge[1]->xyz, &angle, e, kRelativeTolerance) &&
        AngleOfPoints(p, edge[0]->xyz, edge[1]->xyz) > kWideAngle)
      return 1;
  }
  return 0;
}

int PointInsideTrianglePrism(const double* p, const TetMesherNode* t0, const TetMesherNode* t1,
                             const TetMesherNode* t2, int* edge) {
  if (PointOnTriangleSide(p, t0, t1, t2)) return 0;
  double m[3];
  TriangleNormal(t0->xyz, t1->xyz, t2->xyz, m);
  const TetMesherNode* t[3] = {t0, t1, t2};
  // Visits the edges (t1, t2), (t2, t0), (t0, t1). The cross product of the vectors from p to the
  // edge's ends has a component along m whose sign tells the side, and the height of p over the
  // plane does not affect it.
  for (int i = 1; i <= 3; ++i) {
    double u[3], v[3], w[3];
    Sub(t[i % 3]->xyz, p, u);
    Sub(t[(i + 1) % 3]->xyz, p, v);
    Cross(u, v, w);
    NormalizeVector(w);
    // The first failing edge is reported, even if p is outside two of them. The other returns
    // leave edge unwritten.
    if (Dot(m, w) < 0.0) {
      *edge = i - 1;
      return 0;
    }
  }
  return 1;
}

// A corner of t does not count as lying on it, and a null triangle gives 0.
int NodeOnTriangle(const TetMesherNode* n, const TetMesherTriangle* t, double tol, double angleTol) {
  if (t == nullptr || TriangleNodeIndex(t, n) >= 0) return 0;
  const double* a = t->nodes[0]->xyz;
  const double* b = t->nodes[1]->xyz;
  const double* c = t->nodes[2]->xyz;
  return IsCoplanar(a, b, c, n->xyz, tol, angleTol) && IsPointInTriangle(n->xyz, a, b, c) ? 1 : 0;
}

int PointInCorner(const double* p, const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c) {
  const double e = kCornerTolerance * Distance(b->xyz, a->xyz);
  double q[3];
  ProjectOntoTrianglePlane(p, a, b, c, q);
  double angle = 0.0;
  if (IsPointOnEdge(q, a->xyz, b->xyz, &angle, e, kCornerTolerance)) return 0;
  double ba[3], ca[3], pa[3];
  Sub(b->xyz, a->xyz, ba);
  Sub(c->xyz, a->xyz, ca);
  Sub(p, a->xyz, pa);
  // The angles from p to both sides add up to the corner's angle only when p lies between them. In
  // a 60 degree corner, 20 + 40 passes and 70 + 10 fails. The angles use p itself, not q, so
  // height off the plane also breaks the sum. Distance from a is not limited, so points beyond the
  // edge b-c can pass.
  return std::fabs(VectorAngle(ba, ca) - VectorAngle(ba, pa) - VectorAngle(ca, pa)) < kCornerTolerance ? 1 : 0;
}

// For unit inputs the returned length is 2 cos(half the angle between them): 1.414 for
// perpendicular vectors, 0 for opposite ones, where out is zero. Inputs of unequal length would
// tilt the result towards the longer.
double Bisector(const double* u, const double* v, double* out) {
  double s[3] = {u[0] + v[0], u[1] + v[1], u[2] + v[2]};
  const double length = Length(s);
  for (int i = 0; i < 3; ++i) out[i] = length > 0.0 ? s[i] / length : s[i];
  return length;
}

// Each triangle adds a unit normal, so large and small ones weigh the same. The return is 1 even
// for a node without triangles.
int MeanSurfaceNormal(const TetMesherNode* n, double* out) {
  out[0] = out[1] = out[2] = 0.0;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    double m[3];
    TriangleNormal(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, m);
    for (int i = 0; i < 3; ++i) out[i] += m[i];
  }
  NormalizeVector(out);
  return 1;
}

int SurfaceEdgeNormal(const TetMesherNode* a, const TetMesherNode* b, double* out) {
  const TetMesherTriangle* t1 = FindTriangleWithNodes(a, b);
  const TetMesherTriangle* t2 = NeighbourTriangleAcross(t1, a, b);
  if (t1 == nullptr || t2 == nullptr) return 0;
  // Reads the normals stored on the triangles, so they must be current; MeanSurfaceNormal
  // recomputes them from coordinates instead.
  Bisector(t1->normal, t2->normal, out);
  return 1;
}

int FeatureEdgeNormal(const TetMesherNode* n, double* out) {
  if (n->featureNeighbours == nullptr || n->featureNeighbours->item == nullptr) return 0;
  // Only the first feature neighbour in the list decides the edge.
  return SurfaceEdgeNormal(n, static_cast<const TetMesherNode*>(n->featureNeighbours->item), out);
}

// Equal distances give b, here and in FartherNode.
TetMesherNode* NearerNode(const double* p, TetMesherNode* a, TetMesherNode* b) {
  return Distance(a->xyz, p) < Distance(b->xyz, p) ? a : b;
}

TetMesherNode* FartherNode(const TetMesherNode* n, TetMesherNode* a, TetMesherNode* b) {
  return Distance(a->xyz, n->xyz) > Distance(b->xyz, n->xyz) ? a : b;
}

// An empty list gives null, and among equally near nodes the earliest in the list wins.
TetMesherNode* NearestListNode(const TetMesherCell* list, const double* p) {
  TetMesherNode* best = nullptr;
  double bound = 1e37;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    TetMesherNode* n = static_cast<TetMesherNode*>(c->item);
    const double d = Distance(n->xyz, p);
    if (d < bound) {
      bound = d;
      best = n;
    }
  }
  return best;
}

// The search starts from n itself, so n is returned unless a neighbour is strictly nearer.
TetMesherNode* NearestSurfaceNeighbour(TetMesherNode* n, const double* p) {
  TetMesherNode* best = n;
  double bound = Distance(n->xyz, p);
  TetMesherCell* neighbours = CollectNodeNeighbours(n);
  for (const TetMesherCell* c = neighbours; c != nullptr; c = c->next) {
    TetMesherNode* m = static_cast<TetMesherNode*>(c->item);
    const double d = Distance(m->xyz, p);
    if (d < bound) {
      bound = d;
      best = m;
    }
  }
  // The collected list belongs to this function; best points to a node, not to one of its cells.
  FreeCells(neighbours);
  return best;
}

}  // namespace tetmesher
