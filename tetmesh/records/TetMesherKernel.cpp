#include "tetmesh/records/TetMesherKernel.h"

#include <cmath>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kAspectCap = 1000000.0;
// sqrt(3/2): the height of a regular tetrahedron times it gives its edge.
constexpr double kAspectNorm = 1.2247449;

}  // namespace

namespace {

[[gnu::always_inline]] inline double SignedVolume(const double* a, const double* b, const double* c,
                                                  const double* d) {
  double ad[3], bd[3], cd[3], x[3];
  Sub(a, d, ad);
  Sub(b, d, bd);
  Sub(c, d, cd);
  Cross(bd, cd, x);
  return Dot(ad, x) * 0.16666666666666666;
}

#ifdef __SSE2__
// Two lanes of three-vectors, one coordinate to a register.
struct Lanes {
  __m128d x, y, z;
};

// p in the low lane and q in the high one.
Lanes Pair(const double* p, const double* q) {
  return {_mm_set_pd(q[0], p[0]), _mm_set_pd(q[1], p[1]), _mm_set_pd(q[2], p[2])};
}

Lanes Minus(const Lanes& p, const Lanes& q) {
  return {_mm_sub_pd(p.x, q.x), _mm_sub_pd(p.y, q.y), _mm_sub_pd(p.z, q.z)};
}

// Dot(v, v) in each lane, summed in Dot's order.
__m128d SquaredLength(const Lanes& v) {
  return _mm_add_pd(_mm_add_pd(_mm_mul_pd(v.x, v.x), _mm_mul_pd(v.y, v.y)), _mm_mul_pd(v.z, v.z));
}

// Cross(u, v) in each lane, with Cross's products and differences.
Lanes CrossLanes(const Lanes& u, const Lanes& v) {
  return {_mm_sub_pd(_mm_mul_pd(u.y, v.z), _mm_mul_pd(u.z, v.y)),
          _mm_sub_pd(_mm_mul_pd(u.z, v.x), _mm_mul_pd(u.x, v.z)),
          _mm_sub_pd(_mm_mul_pd(u.x, v.y), _mm_mul_pd(u.y, v.x))};
}

void Store(__m128d v, double* out) { _mm_storeu_pd(out, v); }
#endif

// The squared doubled areas of the faces (b, c, d), (a, c, d), (a, b, d),
// (a, b, c) and the squared lengths of the edges ab, ac, ad, bc, bd, cd, each
// as Sub, Cross and Dot give it: with SSE2 two at a time, every lane doing
// the operations of the scalar code in its order.
[[gnu::always_inline]] inline void FaceAndEdgeSquares(const double* a, const double* b, const double* c,
                                                      const double* d, double faces[4], double edges[6]) {
#ifdef __SSE2__
  // Faces (b, c, d) and (a, c, d): (c - first) x (d - first).
  const Lanes first01 = Pair(b, a), c2 = Pair(c, c), d2 = Pair(d, d);
  Store(SquaredLength(CrossLanes(Minus(c2, first01), Minus(d2, first01))), faces);
  // Faces (a, b, d) and (a, b, c): (b - a) x (third - a).
  const Lanes a2 = Pair(a, a);
  Store(SquaredLength(CrossLanes(Minus(Pair(b, b), a2), Minus(Pair(d, c), a2))), faces + 2);
  Store(SquaredLength(Minus(a2, Pair(b, c))), edges);
  Store(SquaredLength(Minus(Pair(a, b), Pair(d, c))), edges + 2);
  Store(SquaredLength(Minus(Pair(b, c), d2)), edges + 4);
#else
  const double* f[4][3] = {{b, c, d}, {a, c, d}, {a, b, d}, {a, b, c}};
  for (int i = 0; i < 4; ++i) {
    double u[3], v[3], n[3];
    Sub(f[i][1], f[i][0], u);
    Sub(f[i][2], f[i][0], v);
    Cross(u, v, n);
    faces[i] = Dot(n, n);
  }
  const double* points[4] = {a, b, c, d};
  int k = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      double e[3];
      Sub(points[i], points[j], e);
      edges[k++] = Dot(e, e);
    }
#endif
}

}  // namespace

double TetraSignedVolume(const double* a, const double* b, const double* c, const double* d) {
  return SignedVolume(a, b, c, d);
}

namespace {

// The ratio of both entry points below, inlined into each.
[[gnu::always_inline]] inline double AspectRatioAndVolume(const double* a, const double* b, const double* c,
                                                          const double* d, double* signedVolume) {
  *signedVolume = 0.0;
  if (a == nullptr || b == nullptr || c == nullptr || d == nullptr) return 0.0;
  *signedVolume = SignedVolume(a, b, c, d);
  const double volume = std::fabs(*signedVolume);
  if (volume == 0.0) return kAspectCap;
  // The smallest height 3 V / area belongs to the largest face, and the
  // longest edge has the largest squared length: division by a positive
  // number, the square root and halving are monotonic in correct rounding,
  // so one root and one division per measure give the values that taking
  // each face and edge on its own would. Comparisons that a NaN fails skip
  // it, as the library minimum and maximum do.
  double faces[4], edges[6];
  FaceAndEdgeSquares(a, b, c, d, faces, edges);
  double largest = 0.0;
  for (double s : faces)
    if (s > largest) largest = s;
  const double h = 3.0 * volume / (0.5 * std::sqrt(largest));
  const double hmin = h < kAspectCap ? h : kAspectCap;
  if (!(hmin > 0.0)) return kAspectCap;
  double longest2 = 0.0;
  for (double s : edges)
    if (s > longest2) longest2 = s;
  const double r = std::sqrt(longest2) / (hmin * kAspectNorm);
  return r < kAspectCap ? r : kAspectCap;
}

}  // namespace

double TetraAspectRatio(const double* a, const double* b, const double* c, const double* d) {
  double signedVolume = 0.0;
  return AspectRatioAndVolume(a, b, c, d, &signedVolume);
}

double TetraAspectRatioAndVolume(const double* a, const double* b, const double* c, const double* d,
                                 double* signedVolume) {
  return AspectRatioAndVolume(a, b, c, d, signedVolume);
}

double SolidAngle(const double* a, const double* b, const double* c, const double* apex) {
  double u[3], v[3], w[3];
  Sub(a, apex, u);
  Sub(b, apex, v);
  Sub(c, apex, w);
  const double alpha = std::acos(Dot(u, v) / (Length(u) * Length(v)));
  const double beta = std::acos(Dot(v, w) / (Length(v) * Length(w)));
  const double gamma = std::acos(Dot(u, w) / (Length(u) * Length(w)));
  const double s = (alpha + beta + gamma) / 2.0;
  return 4.0 * std::atan(std::sqrt(std::tan(s / 2.0) * std::tan((s - alpha) / 2.0) * std::tan((s - beta) / 2.0) *
                                   std::tan((s - gamma) / 2.0)));
}

double PointDistance(const double* a, const double* b, double* u) {
  Sub(b, a, u);
  const double d = Length(u);
  if (d > 0.0) {
    u[0] /= d;
    u[1] /= d;
    u[2] /= d;
  } else {
    u[0] = u[1] = u[2] = 0.0;
  }
  return d;
}

bool PointAtTriangleVertex(const double* p, const double* a, const double* b, const double* c, int* index,
                           double tol) {
  const double* v[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    if (Distance(v[i], p) < tol) {
      *index = i;
      return true;
    }
  }
  return false;
}

bool PointOnTriangleEdge(const double* p, const double* a, const double* b, const double* c, int pair[2],
                         double tol, double angleTol) {
  const double* v[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    double angle = 0.0;
    if (IsPointOnEdge(p, v[i], v[j], &angle, tol, angleTol) && IsWideCorner(p, v[i], v[j])) {
      pair[0] = i;
      pair[1] = j;
      return true;
    }
  }
  return false;
}

bool SameSideOfEdge(const double* a, const double* b, const double* c, const double* d) {
  double n1[3], n2[3];
  TriangleNormal(a, c, b, n1);
  TriangleNormal(a, d, b, n2);
  return Dot(n1, n2) >= 0.0;
}

bool SegmentsCross(const double* a, const double* b, const double* c, const double* d) {
  return !SameSideOfEdge(a, b, c, d) && !SameSideOfEdge(c, d, a, b);
}

bool IsCoplanar(const double* a, const double* b, const double* c, const double* d, double tol,
                double angleTol) {
  double angle = 0.0;
  if (IsPointOnEdge(c, a, b, &angle, tol, angleTol)) return true;
  if (IsPointOnEdge(d, a, b, &angle, tol, angleTol)) return true;
  double n[3], w[3];
  TriangleNormal(a, b, c, n);
  Sub(d, a, w);
  return std::fabs(Dot(w, n)) <= tol;
}

int ClassifyPointTriangle(const double* p, const double* a, const double* b, const double* c, int pair[2],
                          double tol, double angleTol) {
  if (PointOnTriangleEdge(p, a, b, c, pair, tol, angleTol)) return kPointOnEdge;
  if (IsCoplanar(a, b, c, p, tol, angleTol)) return IsPointInTriangle(p, a, b, c) ? kPointInside : kPointOutside;
  double n[3], w[3];
  TriangleNormal(a, b, c, n);
  Sub(p, a, w);
  return Dot(w, n) > 0.0 ? kPointAbove : kPointBelow;
}

double IntersectLinePlane(const double* p, const double* q, const double* a, const double* b, const double* c,
                          double* x) {
  double n[3], pa[3], pq[3];
  TriangleNormal(a, b, c, n);
  Sub(p, a, pa);
  Sub(p, q, pq);
  const double t = Dot(pa, n) / Dot(pq, n);
  x[0] = p[0] - pq[0] * t;
  x[1] = p[1] - pq[1] * t;
  x[2] = p[2] - pq[2] * t;
  return t;
}

int IntersectSegments(const double* p, const double* a, const double* b, const double* c, double* x, double tol,
                      double angleTol) {
  if (Distance(p, b) < tol || Distance(p, c) < tol) {
    Copy(p, x);
    return 3;
  }
  if (Distance(a, b) < tol || Distance(a, c) < tol) {
    Copy(a, x);
    return 3;
  }
  if (!IsCoplanar(p, a, b, c, tol, angleTol)) return 0;
  if (!SegmentsCross(p, a, b, c)) return 1;
  IntersectLines(p, a, b, c, x, tol);
  if (Distance(p, x) < tol || Distance(a, x) < tol) return 3;
  return 2;
}

namespace {

// One end of a segment classified against a triangle: class, and the vertex
// (class 2) or the edge (class 1) it touches.
struct EndClass {
  int cls = 0;
  int vertex = -1;
  int edge[2] = {-1, -1};
};

EndClass ClassifyEnd(const double* p, const double* a, const double* b, const double* c, double tol,
                     double angleTol) {
  EndClass e;
  if (PointAtTriangleVertex(p, a, b, c, &e.vertex, tol)) {
    e.cls = kPointAtVertex;
    return e;
  }
  e.cls = ClassifyPointTriangle(p, a, b, c, e.edge, tol, angleTol);
  return e;
}

bool VertexOnEdge(int vertex, const int edge[2]) { return vertex == edge[0] || vertex == edge[1]; }

void SetPair(int pair[2], const int edge[2]) {
  pair[0] = edge[0];
  pair[1] = edge[1];
}

// Both ends in the plane and outside the triangle.
int InPlaneRule(const double* a, const double* b, const double* c, const double* p, const double* q, double tol,
                double angleTol) {
  const double* v[3] = {a, b, c};
  int onSegment = 0;
  for (const double* vertex : v) {
    double angle = 0.0;
    if (IsPointOnEdge(vertex, p, q, &angle, tol, angleTol) && IsWideCorner(vertex, p, q)) ++onSegment;
  }
  if (onSegment == 2) return 6;
  if (onSegment == 1) return 5;
  int crossings = 0;
  for (int i = 0; i < 3; ++i)
    if (SegmentsCross(v[i], v[(i + 1) % 3], p, q)) ++crossings;
  if (crossings == 2) return 3;
  if (crossings == 1 || crossings == 3) return 8;
  return 0;
}

// One end above the plane, the other below.
int CrossingRule(const double* a, const double* b, const double* c, const double* p, const double* q, double* x,
                 int pair[2], double tol, double angleTol) {
  IntersectLinePlane(p, q, a, b, c, x);
  if (PointAtTriangleVertex(x, a, b, c, &pair[0], tol)) return 5;
  if (PointOnTriangleEdge(x, a, b, c, pair, tol, angleTol)) return 2;
  return IsPointInTriangle(x, a, b, c) ? 1 : 0;
}

// Whether p and q both lie farther than tol from the plane of a, b, c, on
// the same side of it, and c farther than tol from the line a-b. Then
// neither end is within tol of a vertex or of the line of an edge (both lie
// in the plane, so a point is at least as far from them as from the plane),
// the triangle is not flat and neither end is in its plane: both ends are
// classified above or both below. The slack, a billionth of the lengths
// involved and a trillionth of the largest coordinate, covers the
// rounding of those distances as the classification computes them, far
// above the rounding itself.
bool BothEndsClearOnOneSide(const double* a, const double* b, const double* c, const double* p, const double* q,
                            double tol) {
  double n[3];
  const double twiceArea = TriangleNormal(a, b, c, n);
  const double ab = Distance(a, b);
  if (!(twiceArea > 0.0) || !(ab > 0.0)) return false;
  double w[3];
  Sub(p, a, w);
  const double dp = Dot(w, n);
  const double pa = Length(w);
  Sub(q, a, w);
  const double dq = Dot(w, n);
  double size = 0.0;
  for (const double* point : {a, b, c, p, q})
    for (int i = 0; i < 3; ++i) size = std::fmax(size, std::fabs(point[i]));
  const double slack = 1e-9 * (ab + Distance(a, c) + pa + Length(w)) + 1e-12 * size;
  const double clear = tol + slack;
  if (!(twiceArea / ab > clear)) return false;
  return (dp > clear && dq > clear) || (dp < -clear && dq < -clear);
}

}  // namespace

int IntersectSegmentTriangle(const double* a, const double* b, const double* c, const double* p, const double* q,
                             double* x, int pair[2], double tol, double angleTol) {
  pair[0] = pair[1] = -1;
  // Most triangles a cavity growth tests lie clear of the segment: the full
  // classification below would find both ends above or both below and give
  // 0.
  if (BothEndsClearOnOneSide(a, b, c, p, q, tol)) return 0;
  const EndClass ep = ClassifyEnd(p, a, b, c, tol, angleTol);
  const EndClass eq = ClassifyEnd(q, a, b, c, tol, angleTol);
  switch (ep.cls) {
    case kPointInside:
      switch (eq.cls) {
        case kPointOnEdge:
          Copy(q, x);
          SetPair(pair, eq.edge);
          return 2;
        case kPointOutside:
          return 2;
        case kPointAbove:
        case kPointBelow:
          Copy(p, x);
          return 1;
        default:
          return 0;
      }
    case kPointOnEdge:
      switch (eq.cls) {
        case kPointInside:
          return 0;
        case kPointOnEdge:
          return 3;
        case kPointAtVertex:
          if (VertexOnEdge(eq.vertex, ep.edge)) return 0;
          Copy(p, x);
          SetPair(pair, ep.edge);
          return 4;
        default:  // outside in the plane, above or below
          Copy(p, x);
          SetPair(pair, ep.edge);
          return 2;
      }
    case kPointAtVertex:
      switch (eq.cls) {
        case kPointOnEdge:
          if (VertexOnEdge(ep.vertex, eq.edge)) return 0;
          Copy(q, x);
          SetPair(pair, eq.edge);
          return 4;
        case kPointAtVertex:
          return 6;
        case kPointAbove:
        case kPointBelow:
          pair[0] = ep.vertex;
          return 5;
        default:
          return 0;
      }
    case kPointOutside:
      switch (eq.cls) {
        case kPointInside:
          return 2;
        case kPointOnEdge:
          Copy(q, x);
          SetPair(pair, eq.edge);
          return 2;
        case kPointAtVertex:
          pair[0] = eq.vertex;
          return 5;
        case kPointOutside:
          return InPlaneRule(a, b, c, p, q, tol, angleTol);
        default:
          return 0;
      }
    default: {  // above or below
      switch (eq.cls) {
        case kPointInside:
          Copy(q, x);
          return 1;
        case kPointOnEdge:
          Copy(q, x);
          SetPair(pair, eq.edge);
          return 2;
        case kPointAtVertex:
          pair[0] = eq.vertex;
          return 5;
        case kPointAbove:
        case kPointBelow:
          if (eq.cls == ep.cls) return 0;
          return CrossingRule(a, b, c, p, q, x, pair, tol, angleTol);
        default:
          return 0;
      }
    }
  }
}

bool IntersectRayTriangle(const double* o, const double* r, const double* a, const double* b, const double* c,
                          double* u, double* v, double* t, double tol) {
  double e1[3], e2[3], P[3], T[3], Q[3];
  Sub(b, a, e1);
  Sub(c, a, e2);
  Cross(r, e2, P);
  const double det = Dot(e1, P);
  Sub(o, a, T);
  const double U = Dot(T, P);
  Cross(T, e1, Q);
  const double W = Dot(r, Q);
  if (det > tol) {
    *u = U;
    if (U < 0.0 || U > det) return false;
    *v = W;
    if (W < 0.0 || U + W > det) return false;
  } else if (det < -tol) {
    *u = U;
    if (U > 0.0 || U < det) return false;
    *v = W;
    if (W > 0.0 || U + W < det) return false;
  } else {
    return false;
  }
  const double inv = 1.0 / det;
  *u = U * inv;
  *v = W * inv;
  *t = Dot(e2, Q) * inv;
  return true;
}

}  // namespace tetmesher
