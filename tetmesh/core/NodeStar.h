#pragma once
// Replacing a small region around a bad tetrahedron by the star of one node:
// the region is the model's cavity, grown through the neighbours that the
// aspect-ratio control marked with state 4 wherever a face would make a bad
// tetrahedron with the node, and accepted on visibility, aspect ratio and
// (outside stages 24 and 53) dihedral angles rather than the insphere test.
// The cavity faces must carry their unit normals before a star is checked.
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// The state with which the aspect-ratio control marks the tetrahedra that a
// cavity may grow into.
constexpr int kTetraGrowable = 4;

// The area-weighted centroid of the cavity faces that have a live neighbour
// outside the cavity (hull faces left out). 1 with out written; 0 for an
// empty cavity or without such faces or area.
int CavityBoundaryCentroid(TetMesherModel* model, double out[3]);
// At most 21 sweeps: a state-4 neighbour across a cavity face joins when the
// face and node fail TetraAnglesWithin. Neighbours in other states never join.
void GrowCavityByFaceQuality(TetMesherModel* model, const TetMesherNode* node, double minAngle, double maxAngle,
                             double aspectLimit);
// 1 when the node sees every cavity face (faces holding it skipped when
// skipOwnFaces is 1) with a ratio at most aspectLimit and, outside stages 24
// and 53, dihedral angles within the bounds.
int CheckStarFromNode(TetMesherModel* model, const TetMesherNode* node, int skipOwnFaces, double minAngle,
                      double maxAngle, double aspectLimit);
// Replaces the cavity tetrahedra by the cavity faces joined to the node
// (faces holding it skipped when skipOwnFaces is 1), each with state 0 and
// the node's tag. Every record is allocated first: when that fails the
// cavity states are restored and the result is 0, else 1. The cavity lists
// stay for the caller to clear.
int FillCavityFromNode(TetMesherModel* model, TetMesherNode* node, int skipOwnFaces);
// Rebuilds the ball of the node together with T (and what the growth adds)
// as a new star around the node. 1 when it did; on refusal every state is
// restored. The cavity faces are freed; cavityTetras stays for the caller.
int ReconnectNodeStar(TetMesherModel* model, TetMesherNode* node, TetMesherTetra* T, double aspectLimit);

}  // namespace tetmesher
