#pragma once
// Shape measures of a tetrahedron and the tests that tell why one is bad: a
// sliver (two pairs of opposite edges with nearly flat dihedral angles), a
// cap (a node almost on its opposite face), a needle or wedge (a node almost
// on an edge of its opposite face). Faces follow kTetraFaceNodes; angles are
// in radians. Apart from CrossingPointOfOppositeEdges, which creates an
// auxiliary node, nothing here changes a record.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// The sum of the six edge lengths / 6.
double TetraMeanEdgeLength(const TetMesherTetra* tetra);
// The longest edge (a later edge wins only when strictly longer) with its
// node indices; 0 with (i, j) unwritten when every node coincides.
double TetraLongestEdge(const TetMesherTetra* tetra, int* i, int* j);
// The smallest and largest dihedral angle; with mode 2 also the face pair of
// the largest.
void TetraDihedralRange(const TetMesherTetra* tetra, int* i, int* j, double* min, double* max, int mode);
// Faces without a neighbour from the front of order, the others from the
// back; returns how many have none.
int SortFacesByNeighbour(const TetMesherTetra* tetra, int order[4]);
// 1 when every dihedral angle along face c is within the surface's flat
// angle of pi (the opposite node lies nearly in its plane).
int IsCapOverFace(const TetMesherSurface* surface, const TetMesherTetra* tetra, int c);
// Where the node opposite face c lies over that face: 1 inside, 2 outside,
// 3 at a node (i written), 4 on an edge (i, j written).
int ClassifyApexOverFace(const TetMesherModel* model, const TetMesherTetra* tetra, int c, int* i, int* j);
// x = the crossing of the edge (i0, i1) with its opposite edge; 1 when it
// lies between both pairs of ends and away from every node. Leaves an
// auxiliary node without tetrahedra in the node list.
int CrossingPointOfOppositeEdges(TetMesherModel* model, const TetMesherTetra* tetra, int i0, int i1,
                                 double* x);
// 1 when the largest dihedral angle (faces a, b) exceeds 175 degrees and the
// one between the other two faces (f, e) exceeds 170 degrees.
int IsSliverTetra(const TetMesherTetra* tetra, int* a, int* b, int* f, int* e);
// 1 when node k lies on the edge (i, j) of its opposite face, between its
// ends (both end angles at most 5 degrees).
int FindNodeOnFaceEdge(const TetMesherTetra* tetra, int* k, int* i, int* j);
// 1 when the tetrahedron is a thin wedge at node: a dihedral angle below 3
// degrees at face c against face m, with the edge (r0, r1) more than 20
// times longer than the distance from node to nodes[m].
int IsWedgeAtNode(const TetMesherTetra* tetra, const TetMesherNode* node, int* c, int* m, int* r0, int* r1);
// 1 when node k sees its opposite face under nearly a half sphere and every
// dihedral angle at that face is at most 3 degrees.
int FindCapNode(const TetMesherTetra* tetra, int* k);

// The dihedral angle between faces i and j: pi minus the angle of their unit
// outward normals.
double TetraFaceDihedral(const TetMesherTetra* tetra, int i, int j);

}  // namespace tetmesher
