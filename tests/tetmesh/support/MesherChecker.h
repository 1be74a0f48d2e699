#pragma once
// Test support for the mesher core: a checker of the model's invariants that
// returns every violation by name, a digest of the live mesh for checking that
// a refused operation left it unchanged, and a full dump for comparing runs.
#include <string>
#include <vector>

#include "tetmesh/records/TetMesherRecords.h"

namespace meshertest {

// Each violation is one line starting with its name:
//   "inverted tetra"     a live tetrahedron whose signed volume is not positive
//   "one-way link"       a neighbour that does not point back
//   "face mismatch"      a neighbour that does not share exactly the face's nodes
//   "dead neighbour"     a neighbour that is not on the tetra list
//   "node tetra list"    a node whose tetra cells differ from the live tetrahedra using it
//   "node triangle list" the same for surface triangles
//   "node count", "tetra count", "triangle count"  list lengths against the counters
//   "tetra state"        a tetrahedron in state 6, 7 or 8 on the tetra list
//   "triangle link"      a triangle neighbour that does not point back or share the edge
std::vector<std::string> CheckModel(const tetmesher::TetMesherModel* model);

// Live tetrahedra (ids, states, nodes, neighbours), triangles (ids, nodes,
// neighbours) and the nodes they use (ids, coordinates, kinds), in list order.
std::string ModelDigest(const tetmesher::TetMesherModel* model);

// Every node of the list (id, coordinates, kind, class, feature count, feature
// neighbours) and every triangle (id, nodes, neighbours, normal) in list order.
std::string ModelDump(const tetmesher::TetMesherModel* model);

}  // namespace meshertest
