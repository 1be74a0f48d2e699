#pragma once
// Small geometric helpers on nodes, points and surface triangles: angles at
// a node, feet of perpendiculars, projections onto planes, point tests
// against triangles with relative tolerances, distances to lines and planes,
// normals at surface nodes and edges, and nearest-node searches. Nothing here
// changes a record. A point is three doubles; a node is used through its
// coordinates, triangles and feature neighbours.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Angles and feet.
double AngleAtNode(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b);
double UnitVectorAngle(const double* u, const double* v);
// 1 when the angles at a and at b of the triangle (n, a, b) are both at most
// 175 degrees.
int EndAnglesBelow175(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b);
// The foot of n on the line a-b; returns |b - a|.
double FootOnLine(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b, double* f);
// The foot of p on the line a-b, snapped to a or b within the surface's
// length tolerance; behind a it lies on the far side of a from b.
void FootOnNodeLine(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* p, double* f);
// The unit direction from the foot of v on the opposite edge of t to v;
// returns the distance.
double AltitudeDirection(const TetMesherTriangle* t, const TetMesherNode* v, double* out);
// The in-plane directions from the edge a-b into its two triangles; 0 when
// the edge lacks one.
int EdgeFaceDirections(const TetMesherNode* a, const TetMesherNode* b, double* d1, double* d2);

// Projections, planes and lines.
void ProjectOntoTrianglePlane(const double* p, const TetMesherNode* a, const TetMesherNode* b,
                              const TetMesherNode* c, double* out);
double DistanceToPlane(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b,
                       const TetMesherNode* c);
// Positive when p lies on the side opposite to the normal of (a, b, c).
double DepthBelowPlane(const double* p, const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c);
double DistanceToLine(const double* p, const TetMesherNode* a, const TetMesherNode* b);
double UnitTriangleNormal(const double* a, const double* b, const double* c, double* out);
double MeanTriangleEdgeLength(const TetMesherNode* t0, const TetMesherNode* t1, const TetMesherNode* t2);

// Tests against a triangle.
// 1 when p lies on an edge of the triangle between its ends (tolerance 0.001
// of the mean edge length).
int PointOnTriangleSide(const double* p, const TetMesherNode* t0, const TetMesherNode* t1,
                        const TetMesherNode* t2);
// 1 when p lies inside the prism over the triangle; 0 on a side, or outside
// with edge = the first edge ((t1, t2), (t2, t0), (t0, t1) as 0, 1, 2) on
// whose outer side it lies.
int PointInsideTrianglePrism(const double* p, const TetMesherNode* t0, const TetMesherNode* t1,
                             const TetMesherNode* t2, int* edge);
int NodeOnTriangle(const TetMesherNode* n, const TetMesherTriangle* t, double tol, double angleTol);
// 1 when the direction from a to p lies in the triangle's corner at a (p
// near the plane and off the edge a-b).
int PointInCorner(const double* p, const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c);

// Normals at surface nodes and edges.
double Bisector(const double* u, const double* v, double* out);
int MeanSurfaceNormal(const TetMesherNode* n, double* out);
int SurfaceEdgeNormal(const TetMesherNode* a, const TetMesherNode* b, double* out);
int FeatureEdgeNormal(const TetMesherNode* n, double* out);

// Searches.
TetMesherNode* NearerNode(const double* p, TetMesherNode* a, TetMesherNode* b);
TetMesherNode* FartherNode(const TetMesherNode* n, TetMesherNode* a, TetMesherNode* b);
TetMesherNode* NearestListNode(const TetMesherCell* list, const double* p);
TetMesherNode* NearestSurfaceNeighbour(TetMesherNode* n, const double* p);

}  // namespace tetmesher
