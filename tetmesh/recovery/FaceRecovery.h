#pragma once
// Recovery of the surface triangles that are not faces of the mesh once all
// surface edges are: crossing edges are removed from the balls of a missing
// triangle's corners, regions around the crossings are refilled from a node
// of the triangle, and a triangle tiled by several mesh faces (a patch,
// because nodes were inserted on or in it) is replaced by those faces.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// The passes of stage 15 or 17 (at most 52). Returns 1.
int RecoverMissingFaces(TetMesherModel* model);
// Rebuilds the missing-triangle list; a triangle tiled by a patch counts as
// present. Returns the count.
int CollectMissingFaces(TetMesherModel* model);
// The mesh faces that tile the triangle, as a list of owned cavity-face
// records, or null. At stage 18 it may remove crossing edges and insert
// nodes on the way.
TetMesherCell* FindFacePatch(TetMesherModel* model, TetMesherTriangle* triangle);
// Frees a patch: its records and cells.
void FreeFacePatch(TetMesherCell* patch);
// Toggles the three edge keys of the record's nodes into the list.
TetMesherCell* ToggleTriangleEdgeKeys(const TetMesherCavityFace* face, TetMesherCell* keys);
// Replaces every triangle tiled by a patch with the patch's triangles and
// lists the triangles still missing (with extra points). Returns how many
// were replaced.
int ReplacePatchedFaces(TetMesherModel* model);
int RecoverFaceByEdgeRemoval(TetMesherModel* model, TetMesherTriangle* triangle);
int RecoverFaceByCavityFill(TetMesherModel* model, TetMesherTriangle* triangle, TetMesherCell* nodes);
int RecoverFaceByEdgeShells(TetMesherModel* model, TetMesherTriangle* triangle);
// The surface edge a-b crosses the triangle at x: when a-b belongs to a
// neighbouring triangle, moves nodes to open the fold. Non-zero when a node
// moved.
int ResolveSurfaceFold(TetMesherModel* model, TetMesherTriangle* triangle, TetMesherNode* a, TetMesherNode* b,
                       const double* x);
// The surface crosses itself at the triangle: the attempt fails for good.
void FailOnFaceCrossing(TetMesherModel* model, const TetMesherTriangle* triangle);
// The smallest node id of the triangle, compared as unsigned numbers.
int SmallestTriangleNodeId(const TetMesherTriangle* triangle);
// Prints the missing triangles (always) and records error kind 5.
void ListMissingFaces(TetMesherModel* model);

}  // namespace tetmesher
