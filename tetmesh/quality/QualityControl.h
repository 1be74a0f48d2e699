#pragma once
// Library tovrane_tetmesh_quality (tetmesh/quality/): what runs after the
// meshing attempt to improve the mesh. Main entries ControlAspectRatio and
// ControlAspectRatioWithRebuild (this header); flat tetrahedra
// (FlatTetras.h), internal points (InternalPoints.h) and the refinement of
// the regions the matching did not reach (ThicknessRefinement.h).
//
// The passes that improve the worst tetrahedra of the mesh, measured by the
// aspect ratio (1 for the regular tetrahedron, growing without bound as one
// flattens): each node's worst tetrahedron above the model's aspectLimit is
// replaced, with the tetrahedra around it, by a new star — around a new node
// in the shell of its worst edge, around one of its own interior nodes, or
// around an interior node of the ring of that edge.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// For every node in list order whose worst tetrahedron (largest positive
// ratio, state 3 left out) exceeds aspectLimit, ImproveBadTetra on it. The
// number of successes; 0 at once when aspectLimit exceeds the stored worst
// ratio. The model's statistics are not refreshed.
int ImproveAspectPass(TetMesherModel* model, int mode);
// Mode 1: a new node in the shell of the edge opposite the edge with t's
// largest dihedral angle; mode 2: the star of one of t's interior nodes;
// mode 3: the star of an interior ring node of that edge. Every new
// tetrahedron stays within 0.9 of the worst ratio around t's nodes. The
// tetrahedra of t's four nodes end in state 0. 1 when the mesh changed.
int ImproveBadTetra(TetMesherModel* model, TetMesherTetra* t, int mode);
// Replaces the shell of edge s-q by a star around a new node at the
// centroid of its boundary (grown through state-4 neighbours where needed),
// or else around one of the cavity's interior nodes other than t's. A new
// node that ends up unused stays in the list without tetrahedra. 1 when the
// cavity was refilled.
int InsertNodeInEdgeCavity(TetMesherModel* model, TetMesherTetra* t, TetMesherNode* s, TetMesherNode* q, double c);
// Moves interior nodes whose worst tetrahedron exceeds aspectLimit away from
// the face opposite them, in at most 5 iterations. Nodes moved.
int MoveNodesByFace(TetMesherModel* model);
// When verbose: a header, then "[ids]: ratio" for every tetrahedron at or
// above aspectLimit, two to a line, and a final line break.
void ReportHighAspectTetras(TetMesherModel* model);
// The first quality driver: flips, flat tetrahedra, sizes, the surface, the
// through-thickness work, the threshold passes at 1000, 200, 100 and 50,
// relocation, merges of interior nodes and the report of the tetrahedra
// still above 1000.
// Returns 1.
int ControlAspectRatio(TetMesherModel* model);
// The second driver: the rebuild of the mesh, inlets, long interior edges,
// the threshold passes at 200, 100 and 50, and relocation. 1, or 0 when the
// rebuilt mesh could not be allocated.
int ControlAspectRatioWithRebuild(TetMesherModel* model);

}  // namespace tetmesher
