#pragma once
// Rebuilding a small region of the mesh (the model's cavity) as the star of
// one node, for the aspect-ratio control: the centroid of the region's
// boundary, its growth through faces that would give bad tetrahedra, the
// acceptance test of a star and the filling from a node. A star is accepted
// on visibility, aspect ratio and dihedral angles, not on the insphere test.
//
// skipOwnFaces = 1: the node lies on the cavity boundary, and the faces that
// contain it take no part in the test or the star.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// State of a tetrahedron that the cavity growth around a node may take in.
constexpr int kTetraGrowable = 4;

// The area-weighted centroid of the cavity's boundary faces that have a
// neighbour outside the cavity (hull faces do not count); 0 when there is
// none or no area.
int CavityBoundaryCentroid(TetMesherModel* model, double* out);
// Adds to the cavity, in at most 21 sweeps, the state-4 neighbours whose
// shared face would give an unacceptable tetrahedron with the node.
void GrowCavityByFaceQuality(TetMesherModel* model, const TetMesherNode* node, double minAngle,
                             double maxAngle, double aspectLimit);
// 1 when the node sees every cavity face from inside with an aspect ratio at
// most aspectLimit and (outside stages 24 and 53) dihedral angles within the
// bounds. The faces need their normals.
int CheckStarFromNode(TetMesherModel* model, const TetMesherNode* node, int skipOwnFaces, double minAngle,
                      double maxAngle, double aspectLimit);
// Replaces the cavity's tetrahedra by the star of the node; 1, or 0 with the
// cavity's states restored when the new tetrahedra cannot be allocated.
int FillCavityFromNode(TetMesherModel* model, TetMesherNode* node, int skipOwnFaces);
// Rebuilds the ball of an internal node together with tetra (and the bad
// neighbours that the growth takes in) as a new star around the node; 1, or
// 0 with every state restored.
int ReconnectNodeStar(TetMesherModel* model, TetMesherNode* node, TetMesherTetra* tetra, double aspectLimit);

}  // namespace tetmesher
