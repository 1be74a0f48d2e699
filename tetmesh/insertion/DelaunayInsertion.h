#pragma once
// Library tovrane_tetmesh_insertion (tetmesh/insertion/): node insertion.
// Main entry InsertNodeDelaunay (this header); insertion along a segment
// (ConstrainedInsertion.h), regions of tetrahedra refilled as a star
// (RegionOps.h, NodeStarRebuild.h), flips (TetraFlips.h) and the rebuild of
// the whole mesh (MeshRebuild.h).
//
// Delaunay insertion of one existing node into the tetrahedral mesh
// (Bowyer-Watson): a start tetrahedron whose circumsphere holds the node, the
// cavity of face-connected tetrahedra whose circumspheres hold it, a check
// that the node sees every cavity face with acceptable tetrahedra (growing or
// shrinking the cavity a few times when it does not), and the star of new
// tetrahedra from the cavity faces to the node. The exact InSphere decides
// every circumsphere test. The stage of the model selects the stage rules.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Kind of a node that a fill has just put into the mesh.
constexpr int kNodeJustInserted = 17;

// Where the start tetrahedra of the insertions came from, counted over the
// process (for measurements; the counts change no result).
struct InsertionStartCounts {
  long hint, bins, walk, scan, none;
};
InsertionStartCounts& InsertionStartCounters();

// While a run of insertions has no other reader of the mesh, two costs of
// the insertion can go: nothing but the insertion refers to the tetrahedra
// it deletes, so their records go back to the pool for the next
// insertion's tetrahedra, and nothing reads the aspect ratio of a new
// tetrahedron, so it waits at -1 and EndBulkInsertion computes it for the
// tetrahedra that remain (the same values, once instead of for every
// tetrahedron made and deleted again). Nor does any node move, so the
// search for a start tetrahedron reads the bins' nodes from a copy of their
// coordinates.
void BeginBulkInsertion(TetMesherModel* model);
void EndBulkInsertion(TetMesherModel* model);

// 1 when the node is in the mesh. The cavity lists are empty on return and
// every tetrahedron that was not replaced has its state back. With a
// positive ratioCeiling the insertion is refused when a tetrahedron of the
// node's star would have an aspect ratio above it.
int InsertNodeDelaunay(TetMesherModel* model, TetMesherNode* node, double ratioCeiling = 0.0);
// A directed walk from the newest tetrahedron towards the node; the first
// whose circumsphere holds it, or null.
TetMesherTetra* LocateConflictTetra(TetMesherModel* model, const TetMesherNode* node);
// The cavity from start, in model->cavityTetras (states 8). Returns 1.
int GrowCavity(TetMesherModel* model, const TetMesherNode* node, TetMesherTetra* start);
// 1 when the cavity (faces built) may be filled; repairs it when needed.
int CheckCavity(TetMesherModel* model, TetMesherNode* node);
// Replaces the cavity by the node's star (1) or restores its states (0),
// also when a positive ratioCeiling is exceeded by a tetrahedron of the star.
// model->cavityTetras stays for the caller to clear.
int FillCavity(TetMesherModel* model, TetMesherNode* node, double ratioCeiling = 0.0);
// 1 when p lies on an edge of the tetrahedron between its ends; the edge's
// node indices in edge.
int IsPointOnTetraEdge(const double* p, const TetMesherTetra* tetra, int edge[2]);
// 1 when p lies on a face (index in face).
int IsPointOnTetraFace(const double* p, const TetMesherTetra* tetra, int* face);
// 1 when every face of the tetrahedron accepts p (CheckInsertionFace).
int AllFacesAcceptPoint(const double* p, const TetMesherTetra* tetra);
// From the node of tetra nearest to node, the first tetrahedron holding node,
// walking to ever nearer neighbour nodes (at most 100); null if none.
TetMesherTetra* SearchTetraFromNearestNode(const TetMesherNode* node, const TetMesherTetra* tetra);

}  // namespace tetmesher
