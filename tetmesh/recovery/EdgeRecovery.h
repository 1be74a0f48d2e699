#pragma once
// Recovery of one missing surface edge from one of its ends: the chain of
// tetrahedra that the edge's segment pierces (a pipe) and the mesh edge it
// runs through (a shell), with the swaps, edge removals and node insertions
// that make the surface edge an edge of the mesh. The model's stage selects
// what may happen: 10 and 11 only swap, 12 swaps and then inserts, 13 only
// inserts. Every operation leaves the mesh valid; nodes it creates and
// cannot place stay without tetrahedra until RemoveOrphanNodes.
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

struct TetMesherPipe {
  int tetraCount;
  TetMesherCell* tetras;  // each tetrahedron once, newest first
  TetMesherSurfaceEdge* edge;
  TetMesherNode* start;
  TetMesherNode* target;
  // The face through which the trace leaves its last tetrahedron (inside =
  // that tetrahedron, outside = the next); null once the target is reached.
  TetMesherCavityFace* face;
  int blocked;  // the trace ended on a degenerate crossing or found no exit
  TetMesherModel* model;
};

struct TetMesherShellEntry {
  TetMesherSurfaceEdge* edge;
  double xyz[3];  // where the edge's segment crosses the shell's edge
  TetMesherShellEntry* next;
};

struct TetMesherShell {
  TetMesherShellEntry* entries;
  TetMesherEdgeKey* edge;    // the mesh edge the segment passes through
  TetMesherCell* edgeKeys;   // owned edge keys
  TetMesherCell* items;      // owned records, released with the shell
  TetMesherNode* start;
  TetMesherNode* target;
  TetMesherModel* model;
};

// --- Pipes ---------------------------------------------------------------------
// 1 when the tetrahedron was added, 0 when it is already on the pipe.
int AddTetraToPipe(TetMesherPipe* pipe, TetMesherTetra* tetra);
// Follows the segment through the mesh from the pipe's face (at most 41
// steps). Returns 1.
int TracePipe(TetMesherPipe* pipe);
int SwapAlongPipe(TetMesherPipe* pipe);
int SplitPipeAtBestCrossing(TetMesherPipe* pipe);
int InsertNodeOnPipeFace(TetMesherPipe* pipe);
int RecoverEdgeByPipe(TetMesherModel* model, TetMesherPipe* pipe);

// --- Shells --------------------------------------------------------------------
TetMesherShell* CreateShell(TetMesherModel* model);
void FreeShell(TetMesherShell* shell);
TetMesherEdgeKey* SetShellEdge(TetMesherShell* shell, TetMesherNode* a, TetMesherNode* b);
// 1 when x-y crosses a boundary edge of x's ball other than key.
int BallEdgeCrossed(TetMesherShell* shell, TetMesherNode* x, TetMesherNode* y, const TetMesherEdgeKey* key);
// 1 when x-y crosses a missing surface edge other than the shell's own.
int MissingEdgeCrossed(TetMesherShell* shell, TetMesherNode* x, TetMesherNode* y);
// The first boundary edge of the shell edge's tetrahedra that start-target
// crosses, as a new key owned by the caller; null when none.
TetMesherEdgeKey* FindCrossedShellEdge(TetMesherShell* shell);
// 0 when the crossed edge joins the apexes of the two surface triangles and
// both already reach the target, 2 when a surface triangle was split at an
// end of the crossed edge, 1 otherwise.
int CheckShellSurfaceEdge(TetMesherModel* model, TetMesherShell* shell);
int SwapShellEdge(TetMesherShell* shell);
int RecoverEdgeByShell(TetMesherModel* model, TetMesherShell* shell);

// Frees a pipe built by a caller: its cells, its face and the record.
void FreePipe(TetMesherPipe* pipe);
// Two segments cross inside both.
bool SegmentsCrossInside(const TetMesherModel* model, const double* p, const double* q, const double* a,
                         const double* b);

}  // namespace tetmesher
