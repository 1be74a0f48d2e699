#pragma once
// The acceptance tests for joining a face to a point: CheckInsertionFace (the
// point must lie clearly behind the face and, in the stages that care, the new
// tetrahedron must stay under an aspect limit), its wrappers for one face of a
// tetrahedron and for the faces around an edge, the dihedral-angle bounds of
// the tetrahedron a face would make with a node, and the marks of the
// tetrahedra that the through-thickness refinement treats.
//
// A face is three nodes in outward order: its normal points away from the
// side on which the new apex must lie.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// 1 when the face accepts the point; aspect is 1e6 first and, on
// acceptance, the new tetrahedron's aspect ratio. The stage comes from the
// model of the face's first node. A caller that does not want the ratio
// passes null: it is then computed only where the stage tests it. With
// depth set, it receives the point's depth below the face's plane (what
// DepthBelowPlane gives), which every call computes first.
int CheckInsertionFace(const double* point, TetMesherNode* const face[3], double* aspect, double* depth = nullptr);
// What CheckInsertionFace reads of the model besides the face: a caller
// checking many faces of one model's nodes takes it once, instead of every
// check reading it through the first node (its model lies in another cache
// line of the node record than the coordinates).
struct InsertionFaceRule {
  double aspectLimit;
  double tolerance;  // the least depth of the point behind the face
  bool testsAspect;
};
InsertionFaceRule InsertionFaceRuleOf(const TetMesherModel* model);
// CheckInsertionFace for a face of the model whose rule is given. With
// volume set, wherever the ratio is computed it also receives the signed
// volume of the face's nodes and the point in that order (what
// TetraSignedVolume gives), else 0.
int CheckInsertionFace(const InsertionFaceRule& rule, const double* point, TetMesherNode* const face[3],
                       double* aspect, double* depth, double* volume = nullptr);
// Whether CheckInsertionFace tests the aspect ratio in the model's stage (and
// so computes it even for a caller that passes null).
bool InsertionFaceTestsAspect(const TetMesherModel* model);
// 1 when the face of tetra opposite nodes[k] accepts node with an aspect
// ratio of at most 0.8 x limit.
int FaceAcceptsPointWithin(const TetMesherTetra* tetra, int k, const TetMesherNode* node, double limit);
// 1 when, in every tetrahedron of the list, the faces opposite a and b accept
// point; worst = the worst resulting aspect ratio (as far as it got).
int WorstAspectAroundEdge(const TetMesherCell* tetras, const TetMesherNode* a, const TetMesherNode* b,
                          const double* point, double* worst);
// 1 when the tetrahedron of the face and node lies on the inner side, has an
// aspect ratio of at most limit and all six dihedral angles in [lo, hi].
int TetraAnglesWithin(TetMesherNode* const face[3], const TetMesherNode* node, double lo, double hi,
                      double limit);
// The same angle checks with the cavity face's stored normal; no side or
// aspect test.
int CavityFaceAnglesWithin(const TetMesherCavityFace* face, const TetMesherNode* node, double lo, double hi);
// Sets state 1 on the tetrahedra the stage's rule selects; returns how many.
int MarkTetrasForRefinement(TetMesherModel* model);

}  // namespace tetmesher
