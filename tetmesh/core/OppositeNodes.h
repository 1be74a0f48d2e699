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

}  // namespace tetmesher
