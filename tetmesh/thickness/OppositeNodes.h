#pragma once
// Tests on the surface shape around two nodes that the through-thickness
// work uses to decide whether they lie opposite each other across a thin
// wall (facing triangles, parallel feature lines, a clear line of sight
// between them), and the searches that propose an opposite node: along the
// surface, by a ray along the inward normal, by a walk along the inward
// bisector of a convex feature edge. Nothing here changes the mesh.
//
// Several tests collect surface neighbours (which uses TetMesherNode::visited),
// so none of them may run while a caller holds a collection in progress.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {
struct TetMesherRegion;
}

namespace tetmesher {

// 1 when the triangles t1 and t2 on the edge a-p fold towards each other:
// each one's normal lies within 45 degrees of the other's in-plane altitude
// direction (d1, d2 written). 0 when t2 is missing or a third node is.
int ReentrantEdgeFaces(const TetMesherNode* a, const TetMesherNode* p, const TetMesherTriangle* t1,
                       const TetMesherTriangle* t2, double* d1, double* d2);
// Whether the feature node (class 6) lies on a re-entrant edge towards its
// first feature neighbour.
int OnReentrantEdge(const TetMesherNode* n);
// 1 when a triangle of a and one of b have normals more than 165 degrees
// apart (facing across a wall); 0 when a has no triangle.
int HaveFacingTriangles(const TetMesherNode* a, const TetMesherNode* b);
// For a and b with the same featureCount of 2 or 3: 1 when every feature
// direction of a has one of b within 15 degrees (same sense); 0 otherwise.
// A node a without feature neighbours passes.
int ParallelFeatureLines(const TetMesherNode* a, const TetMesherNode* b);
// For t with three feature neighbours and e with two: the first feature
// neighbour of t whose direction is parallel, in either sense within 15
// degrees, to a feature direction of e; null otherwise.
TetMesherNode* ParallelFeatureBranch(const TetMesherNode* t, const TetMesherNode* e);
// The surface neighbour of n nearest to c when it is at most 0.95 of n's
// distance from c; null otherwise.
TetMesherNode* CloserSurfaceNeighbour(TetMesherNode* n, const TetMesherNode* c);
// 0 when a feature neighbour of n other than c is below 0.99 of n's distance
// from c; else 1.
int NoNearerFeatureNeighbour(const TetMesherNode* n, const TetMesherNode* c);

// --- Facing and direction tests (1 or 0) -----------------------------------
// Among a's triangles that turn their back on b (normal at least 135 degrees
// from the direction a to b), one faces a triangle of b within 15 degrees.
int HasOppositeTriangle(const TetMesherNode* a, const TetMesherNode* b);
// The direction n to c is more than 150 degrees from n's mean normal.
int BehindSurface(const TetMesherNode* n, const TetMesherNode* c);
// 0 when the direction n to c is within 30 degrees of a feature direction of n.
int ClearOfFeatureLines(const TetMesherNode* n, const TetMesherNode* c);
// The first feature neighbour of b (two or three of them) whose direction
// is within 15 degrees of the direction n to a; null otherwise.
TetMesherNode* FeatureNeighbourInDirection(const TetMesherNode* n, const TetMesherNode* a,
                                           const TetMesherNode* b);
// Two feature nodes on parallel lines whose edge faces run alike.
int MatchingFeatureFaces(const TetMesherNode* a, const TetMesherNode* b);
// c lies outside the narrower wedge of the two triangles at the edge a-p.
int OutsideEdgeWedge(const TetMesherNode* a, const TetMesherNode* p, const TetMesherNode* c);
// c lies within 30 degrees of one of the two triangles at the edge a-p.
int AlongEdgeFace(const TetMesherNode* a, const TetMesherNode* p, const TetMesherNode* c);
// 1 when the line n to c leaves the surface at n at a clear angle (none of
// n's surface edges within 30 degrees, nor a projection into a corner of a
// triangle of n); angle = the smallest angle met (90 degrees when c lies
// along a normal). 0 leaves angle unwritten when a surface edge is too near.
int ClearanceAngle(TetMesherNode* n, const TetMesherNode* c, double* angle);
// 0 when the clearance angle is found and above 30 degrees; else 1.
int LacksClearance(TetMesherNode* n, const TetMesherNode* c);
// The smaller clearance angle of the two directions, or 0 when either fails.
double MutualClearance(TetMesherNode* a, TetMesherNode* b);
// b is a node of a tetrahedron of a, of the triangle across from a, or of a
// tetrahedron at another node of a triangle of a.
int WithinTwoSteps(const TetMesherNode* a, const TetMesherNode* b);
// Whether the surface classes of a and b and their shapes allow a pair.
int ClassesCompatible(TetMesherNode* a, TetMesherNode* b);
// Whether n may still be matched in the model's current matching mode.
int AvailableForMatching(const TetMesherNode* n);
// Some surface neighbour of c is a partner of n.
int PairedWithNeighbourOf(const TetMesherNode* n, TetMesherNode* c);

// --- Proximity along the surface -------------------------------------------
// The first feature neighbour of n, not c, without pairs and below 0.8 of
// n's distance from c; null otherwise.
TetMesherNode* NearerUnpairedFeatureNeighbour(const TetMesherNode* n, const TetMesherNode* c);
// The same without the condition on pairs.
TetMesherNode* NearerFeatureNeighbour(const TetMesherNode* n, const TetMesherNode* c);
// Walks n's feature line towards c while each step gets below 0.8 of the
// distance; the node reached (n when no step is possible).
TetMesherNode* WalkFeatureLineTowards(TetMesherNode* n, const TetMesherNode* c);
// Neither node has a surface neighbour strictly nearer to the other.
int MutuallyNearest(TetMesherNode* a, TetMesherNode* b);
// The nearest unpaired class-6 surface neighbour of n off its feature line
// whose feature line runs parallel to n's; null otherwise.
TetMesherNode* NearestParallelFeatureNode(TetMesherNode* n);
// For a node with one partner p along a surface edge: the parallel feature
// node among its neighbours that lies farthest round from the edge's normal
// (more than 90 degrees); null otherwise.
TetMesherNode* AcrossTerminalNode(TetMesherNode* n);
// The node of the list that lies farthest on the side of the plane (a, s, b)
// given by its normal, seen across the line a-b; null when none is on it.
TetMesherNode* MostAlignedNode(const TetMesherCell* list, const TetMesherNode* s, const TetMesherNode* b,
                               const TetMesherNode* a);

// --- Searches through the volume -------------------------------------------
// The first boundary face of the region hit by the ray p + t v (faces more
// than 89 degrees from v skipped; their normals are stored), as a new cavity
// face that the caller frees; x = the hit point. Null when none is hit.
TetMesherCavityFace* RayHitsRegionFace(const double* p, const double* v, TetMesherRegion* region, double* x);
// The node nearest to a of the surface triangle around b that the inward ray
// from a hits (up to five candidates b, each the neighbour of the last
// nearest to a); null otherwise.
TetMesherNode* OppositeNodeByRay(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b);
// A surface node across the convex feature edge at n, found by walking the
// tetrahedra along the inward bisector of the edge; null for a re-entrant
// edge or when the walk finds none.
TetMesherNode* OppositeNodeByBisector(TetMesherNode* n);
// The node near the ray from n along v, within twice n's mean neighbour
// distance, on a surface that faces back at n; null otherwise.
TetMesherNode* OppositeNodeAlongRay(TetMesherModel* model, TetMesherNode* n, const double* v);

}  // namespace tetmesher
