#pragma once
// Swaps of surface edges: the edge shared by two triangles is replaced by the
// edge joining their opposite corners. Two acceptance tests (ordinary edges
// and edges on a crease), the local sweeps around one node, and the two
// whole-surface passes (declared with the other passes in RepairPasses.h).
//
// For a triangle T and corner i: A = T.nodes[i], B = T.nodes[i + 1],
// E = T.nodes[i + 2], T2 the triangle across B-E and D its third node; after
// the swap the triangles are (A, B, D) and (A, D, E).
#include "tetmesh/records/TetMesherRecords.h"
#include "tetmesh/repair/RepairPasses.h"

namespace tetmesher {

// 1 when the edge opposite corner i may be swapped with the normals of the
// old pair at most maxAngle (radians) apart; changes nothing.
int SurfaceSwapAllowed(const TetMesherTriangle* t, int i, double maxAngle);
// 1 when the edge opposite corner i, lying on a crease, may be swapped: the
// new pair is at least 20 percent flatter and not badly shaped.
int SharpEdgeSwapAllowed(const TetMesherTriangle* t, int i);
// Swaps the long edges opposite the node (at most 10 sweeps of its fan).
int SwapEdgesAroundNode(TetMesherNode* n);
// The same with limits graded by the two opposite angles; an edge whose
// opposite node is o is always tried.
int SwapEdgesAroundNodeGraded(TetMesherNode* n, TetMesherNode* o);
// A sliver of n whose obtuse corner is n and whose long edge lies on a crease
// through n, or null.
TetMesherTriangle* FindObtuseFeatureTriangle(TetMesherNode* n);

}  // namespace tetmesher
