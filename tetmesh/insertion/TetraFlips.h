#pragma once
// Two local operations on the tetrahedra: the three-to-two flip, which
// removes an interior edge surrounded by exactly three tetrahedra when the two
// replacing tetrahedra are clearly better, and the removal of the outer of two
// tetrahedra at a surface triangle, decided by the parity of ray crossings
// with the surface.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// 1 when the three tetrahedra around an edge of tetra were replaced by two.
int FlipThreeToTwo(TetMesherModel* model, TetMesherTetra* tetra);
// Tries the flip on every normal tetrahedron at or above model->aspectLimit.
// Returns 1.
int FlipThreeToTwoPass(TetMesherModel* model);
// The number of surface triangles crossed by the ray from origin along dir,
// or -1 when a hit lies within 1e-9 (barycentric) of a triangle's edge or
// vertex, or the ray runs within tolerance of a triangle's plane.
int CountRayCrossings(const TetMesherSurface* surface, const double* origin, const double* dir);
// Deletes the first tetrahedron lying outside the surface at a surface
// triangle that has tetrahedra on both sides: 1, else 0.
int RemoveOutsideTetraAtFace(TetMesherModel* model);

}  // namespace tetmesher
