#pragma once
// Surface refinement around inlet nodes: surface nodes that must keep a
// small prescribed spacing (sizeLock 2, 0 < size < the block's inletSize).
// Each inlet node gets a first ring of new nodes at about its spacing and a
// second ring further out; the edges around the new nodes are swapped and
// the second ring smoothed. Nothing in the mesher marks inlet nodes: the
// caller does (RefineNearInlets itself is declared in RepairPasses.h).
#include "tetmesh/records/TetMesherRecords.h"
#include "tetmesh/repair/RepairPasses.h"

namespace tetmesher {

// Number of first-ring nodes inserted around the inlet node n.
int RefineAroundInletNode(TetMesherModel* model, TetMesherNode* n);
// The second ring around the first-ring node n.
void RefineInletNeighbourhood(TetMesherModel* model, TetMesherNode* n);
// The fraction of the edge n-p (from n) at which a ring node goes, or -1.
double InletSplitFraction(const TetMesherNode* n, const TetMesherNode* p, double minLen, double size);
// The point at distance d from corner i of t along the corner's bisector.
int BisectorPoint(const TetMesherTriangle* t, int i, double d, double* out);
// A new surface node at x projected into t or a triangle near it (a walk of
// at most five triangles), or on an edge crossed on the way; null when none
// is acceptable.
TetMesherNode* InsertNodeNearPoint(TetMesherModel* model, TetMesherTriangle* t, const double* x,
                                   double maxAngle, double maxShape, double minLen);
// 1 when moving n to x turns no triangle normal of n by more than maxAngle;
// worst = the largest new shape ratio.
int InletNodeMoveAllowed(const TetMesherNode* n, const double* x, double maxAngle, double* worst);

}  // namespace tetmesher
