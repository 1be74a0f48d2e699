#pragma once
// The input model of the mesher: the triangle surface turned into nodes and
// linked surface triangles, its orientation, and the surface that a
// tetrahedral mesh presents to the outside.
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// A model with one node (kind 7, id = point index) per point of xyz
// (coordCount doubles) and one surface triangle per index triple whose three
// points exist, linked to its neighbours; lastNodeId = coordCount and
// inputNodeCount = the number of points. Copies the block's callbacks into
// the process-wide slots first. Null when the model cannot be created.
TetMesherModel* TetMesherBuildModel(int coordCount, const double* xyz, int indexCount, const int* triangles,
                                    TetMesherParams* params);
// Whether the node is one of the points the model was built from (its id
// below the model's inputNodeCount). Such a node is never merged away or
// moved by the quality passes: the output must hold every input point.
bool IsInputNode(const TetMesherNode* node);
// Links every surface triangle to its edge neighbours; where more than two
// triangles share an edge the first two found are linked. Returns 1.
int LinkSurfaceTriangles(TetMesherSurface* surface);
// The index of the third node (the neighbour slot of the edge a-b) when a
// and b are two nodes of the triangle, else -1.
int TriangleEdgeSlot(const TetMesherTriangle* triangle, const TetMesherNode* a, const TetMesherNode* b);
// Links the first triangle of a that contains b with the first other
// triangle of b that contains a; 0 when there are not two.
int LinkTrianglesAcrossEdge(TetMesherNode* a, TetMesherNode* b);
// Stores the area-weighted centroid of the triangles in surface->centroid
// (the origin for a surface without area); returns the total area.
double ComputeSurfaceCentroid(TetMesherSurface* surface);
// Fills the two triangles of a surface edge from a's triangle list; 0 for a
// null edge.
int FindEdgeTriangles(TetMesherSurfaceEdge* edge);
// Adds an outward triangle for every tetrahedron face without a neighbour;
// every node becomes kind 9, then the nodes of the new triangles kind 7 and
// layer 0. 0 when a face lacks a node.
int RebuildSurfaceFromTetras(TetMesherModel* model);

// The sum over the triangles of TetraSignedVolume(n0, n1, n2, centroid):
// positive for outward normals around the centroid.
double SurfaceOrientationSum(const TetMesherSurface* surface);
// Reverses every triangle (nodes 0 and 1, neighbour slots 0 and 1); the
// stored normals stay.
void ReverseSurface(TetMesherSurface* surface);
// Reverses the surface and renews every normal when the orientation sum is
// negative (centroid computed before); 1 when it did.
int OrientSurfaceOutward(TetMesherSurface* surface);

}  // namespace tetmesher
