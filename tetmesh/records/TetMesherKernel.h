#pragma once
// Geometry kernel of the mesher core: the signed volume and aspect ratio of a
// tetrahedron (the quality measure of the whole mesher), the solid angle, a
// distance with direction, and the tolerant point, segment and triangle tests
// on which the boundary recovery decides whether a surface edge or face is
// present in the mesh. Pure functions on points of three doubles; tol is a
// length tolerance, angleTol an angle tolerance in radians. Triangle vertex
// indices 0, 1, 2 name a, b, c; an edge is the pair of its vertex indices.

namespace tetmesher {

// ((a - d) . ((b - d) x (c - d))) / 6: positive when the normal
// (b - a) x (c - a) points away from d.
double TetraSignedVolume(const double* a, const double* b, const double* c, const double* d);
// Longest edge / (shortest height x 1.2247449), capped at 1000000; 1000000
// for zero volume, 0 when a pointer is null.
double TetraAspectRatio(const double* a, const double* b, const double* c, const double* d);
// TetraAspectRatio, also giving TetraSignedVolume(a, b, c, d) (0 when a
// pointer is null), which the ratio computes on its way: a caller that then
// orients the tetrahedron need not compute it again.
double TetraAspectRatioAndVolume(const double* a, const double* b, const double* c, const double* d,
                                 double* signedVolume);
// Solid angle at apex subtended by a, b, c (L'Huilier).
double SolidAngle(const double* a, const double* b, const double* c, const double* apex);
// |b - a|; u = (b - a) / |b - a|, or zero when the distance is not positive.
double PointDistance(const double* a, const double* b, double* u);
// Whether p lies within tol of a vertex (a, then b, then c); index written
// only on success.
bool PointAtTriangleVertex(const double* p, const double* a, const double* b, const double* c, int* index,
                           double tol);
// Whether p lies on an edge between its ends; pair = the first such edge.
bool PointOnTriangleEdge(const double* p, const double* a, const double* b, const double* c, int pair[2],
                         double tol, double angleTol);
// Whether c and d lie on the same side of the line a-b (a point on the line
// counts as the same side).
bool SameSideOfEdge(const double* a, const double* b, const double* c, const double* d);
// Whether the segments a-b and c-d cross; touching is not crossing.
bool SegmentsCross(const double* a, const double* b, const double* c, const double* d);
// Whether c or d lies on the edge a-b, or d lies within tol of the plane of
// a, b, c.
bool IsCoplanar(const double* a, const double* b, const double* c, const double* d, double tol,
                double angleTol);

// Classes of a point against a triangle.
enum : int {
  kPointInside = 0,    // in the plane, inside
  kPointOnEdge = 1,    // on an edge (pair written)
  kPointAtVertex = 2,  // at a vertex (IntersectSegmentTriangle only)
  kPointOutside = 3,   // in the plane, outside
  kPointAbove = 4,
  kPointBelow = 5,
};
int ClassifyPointTriangle(const double* p, const double* a, const double* b, const double* c, int pair[2],
                          double tol, double angleTol);
// x = the point of line p-q in the plane of a, b, c; returns the line
// parameter (of no use to callers).
double IntersectLinePlane(const double* p, const double* q, const double* a, const double* b, const double* c,
                          double* x);
// Segment p-a against segment b-c: 0 not coplanar, 1 coplanar without
// crossing, 2 crossing inside both (x the crossing), 3 meeting at or near an
// end of p-a (x that end or the crossing).
int IntersectSegments(const double* p, const double* a, const double* b, const double* c, double* x, double tol,
                      double angleTol);
// Segment p-q against triangle a, b, c: 0 no contact; 1 through the interior
// at x; 2 meets an edge (pair, x) or lies partly in the plane; 3 crosses the
// triangle in its plane or joins two edges; 4 from a vertex to the opposite
// edge; 5 through or touching a vertex (pair[0] when known); 6 joins two
// vertices; 8 in the plane with an odd number of edge crossings.
int IntersectSegmentTriangle(const double* a, const double* b, const double* c, const double* p, const double* q,
                             double* x, int pair[2], double tol, double angleTol);
// Ray o + t r against triangle a, b, c without back-face culling; t may be
// negative. On failure u and v may hold unscaled values and t is untouched.
bool IntersectRayTriangle(const double* o, const double* r, const double* a, const double* b, const double* c,
                          double* u, double* v, double* t, double tol);

}  // namespace tetmesher
