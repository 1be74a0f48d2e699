#pragma once
// Primitive operations on the surface triangles of the model: creation and
// release (with a free list of records for reuse), each node's list of
// incident triangles, node replacement, node and edge queries and corner
// angles.
//
// Every live triangle is on the surface's list and has exactly one cell in
// each of its nodes' triangle lists; a released one is on freeTriangles only.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// A new live triangle (a, b, c) with the next id, its shape ratio and unit
// normal; takes a released record when there is one.
TetMesherTriangle* CreateSurfaceTriangle(TetMesherSurface* surface, TetMesherNode* a, TetMesherNode* b,
                                         TetMesherNode* c);
// Removes the triangle from its neighbours' slots and its nodes' lists.
int UnlinkSurfaceTriangle(TetMesherTriangle* triangle);
// Unlinks it, takes it off the list onto freeTriangles; triangleCount - 1.
int FreeSurfaceTriangle(TetMesherSurface* surface, TetMesherTriangle* triangle);
void FreeNodeTriangles(TetMesherSurface* surface, TetMesherNode* node);
// Unlinks every triangle and frees every triangle record (list and free
// list) and every surface edge record, the retired ones included;
// triangleCount is the caller's.
void FreeSurfaceTriangles(TetMesherSurface* surface);
// Frees the records of the live surface edges (not the retired ones); the
// edge list is left empty with edgeCount 0.
void ReleaseSurfaceEdges(TetMesherSurface* surface);
// Creates the hull faces of the node's tetrahedra that have no triangle yet.
void RestoreNodeTriangles(TetMesherSurface* surface, TetMesherNode* node);
void ReplaceTriangleNode(TetMesherTriangle* triangle, TetMesherNode* oldNode, TetMesherNode* newNode);
void UpdateTriangleNormal(TetMesherTriangle* triangle);
// 0, 1 or 2; -1 when the node is not in the triangle.
int TriangleNodeIndex(const TetMesherTriangle* triangle, const TetMesherNode* node);
// The node after a in the triangle's cyclic order unless it is b, else the
// one after that; null for a null triangle or when a is not in it.
TetMesherNode* ThirdNode(const TetMesherTriangle* triangle, const TetMesherNode* a, const TetMesherNode* b);
TetMesherTriangle* FindTriangleWithEdge(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b);
int NodesShareTriangle(const TetMesherNode* a, const TetMesherNode* b);
TetMesherSurfaceEdge* FindSurfaceEdge(const TetMesherSurface* surface, const TetMesherNode* a,
                                      const TetMesherNode* b);
// A new zeroed edge record {a, b}, linked nowhere.
TetMesherSurfaceEdge* NewSurfaceEdge(TetMesherNode* a, TetMesherNode* b);
double TriangleAngle(const TetMesherTriangle* triangle, int k);
double TriangleAngleRange(const TetMesherTriangle* triangle, double* smallest, double* largest);
int CountCornerOrFeatureNodes(const TetMesherTriangle* triangle);

}  // namespace tetmesher
