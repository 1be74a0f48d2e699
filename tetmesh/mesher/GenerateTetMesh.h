#pragma once
// Library tovrane_tetmesh_mesher (tetmesh/mesher/), the top of the mesher
// core (namespace tetmesher; records and blocks prefixed TetMesher). Main
// entry GenerateTetMesh (this header), which runs the passes of the
// libraries below: repair, the meshing attempt with boundary recovery, the
// thickness layers and the quality passes.
//
// The single entry of the mesher core: a closed triangle surface and a
// parameter block in, the nodes and tetrahedra of a mesh of the enclosed
// volume out.
#include <vector>

#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Meshes the surface (coordCount doubles, indexCount indices, three per
// point and triangle) in up to five attempts and appends the output: x, y, z
// of every live node in node-list order, then four node numbers per
// tetrahedron. True when a mesh was written; the outputs are untouched
// otherwise. Only one call may run at a time (process-wide callback slots).
[[nodiscard]] bool GenerateTetMesh(int coordCount, const double* xyz, int indexCount, const int* triangles,
                     TetMesherParams* params, std::vector<double>& coordinates, std::vector<int>& indices);

// The error kind of the last GenerateTetMesh call that gave false (4: the
// surface crosses itself, 5: an edge or triangle could not be recovered, 0:
// none recorded); 0 after a call that succeeded.
int TetMesherLastErrorKind();
// The cumulative through-thickness layer fractions of the block: with
// half = (layerCount + 1) / 2 and g = layerGrowthRatio, entry k is
// (1 + g + ... + g^k) / (2 (1 + g + ... + g^(half-1))), the last one 0.5.
// A new array of half doubles (std::malloc; the caller frees it).
double* TetMesherLayerFractions(const TetMesherParams* params);

}  // namespace tetmesher
