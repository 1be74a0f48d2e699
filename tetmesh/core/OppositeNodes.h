#pragma once
// Tests on the surface shape around a node that the through-thickness work
// uses to tell a re-entrant (concave) feature edge from a convex one.
#include "tetmesh/core/TetMesherRecords.h"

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

}  // namespace tetmesher
