#pragma once
// Moving single nodes by small steps to improve the tetrahedra around them:
// a move is kept only when the node's ball stays valid and its worst aspect
// ratio drops. A node whose sizeLock is 2 is never moved, but a move found
// for it still counts.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

struct TetMesherRegion;

// Kind 3, the position, every tetrahedron's ratio recomputed.
void SetNodePosition(TetMesherNode* n, const double* p);
// Tries node + step x direction, shrinking the step by 0.8 up to five times,
// and keeps the first position at which the ball stays valid with a worst
// ratio below max(its present worst, bound). A node whose sizeLock is 2
// reports success without moving. 1 on success, else 0.
int MoveNodeAlong(TetMesherNode* node, const double* direction, double step, double bound);
// The relocation pass (nothing when finalAspectPass is 0).
void RelocateNodes(TetMesherModel* model);
// Surface nodes that the repair made between feature lines standing at right
// angles go to the centroid of their surface neighbours.
void CentreSurfaceNodes(TetMesherModel* model);
// Spreads interior nodes that sit much nearer some neighbours than others.
int MoveInternalNodes(TetMesherModel* model);
struct TetraListCopy;
// The same with the tetra list read from a copy that is true for the
// present mesh (none when null or empty). The copy's list of tetrahedra is
// taken over: it is left empty.
int MoveInternalNodes(TetMesherModel* model, TetraListCopy* copy);
// Whether the spreading may take the AVX2 builds of its kernels where the
// processor has AVX2 (the default); false keeps it on the baseline builds,
// which give the same results, so that a test on an AVX2 machine can check
// those too.
void AllowWideSpreadingKernels(bool allow);
// Whether the spreading looks at independent balls on all threads at once
// (the default); false looks at them one by one in the sweep's order,
// which moves the nodes the same, so that a test can compare the two.
void AllowRelocationWaves(bool allow);
void RelocateInteriorNodes(TetMesherModel* model, double threshold);
void RelocateSurfaceNodes(TetMesherModel* model, double threshold);
// 1 when a better position was found for the node (worst ratio w).
int RelocateNode(TetMesherModel* model, TetMesherNode* n, double w);
int SearchTowardsRegionNodes(TetMesherModel* model, TetMesherRegion* region, TetMesherNode* n, double w, double* p);
int SearchTowardsNode(TetMesherRegion* region, TetMesherNode* n, const TetMesherNode* target, double limit,
                      double* p);
int SearchAlongDirection(TetMesherRegion* region, TetMesherNode* n, double w, const double* u, double* p);
// The node of the list farthest from x relative to its size (v written);
// null for an empty list or when a node has no size (v then unwritten).
TetMesherNode* MaxRelativeDistance(const double* x, const TetMesherCell* list, double* v);
int MoveNodeAwayFromFace(TetMesherNode* n, TetMesherNode* const face[3], double w);

}  // namespace tetmesher
