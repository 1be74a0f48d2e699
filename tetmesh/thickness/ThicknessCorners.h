#pragma once
// Special nodes where a thin wall does not look like two parallel sheets and
// its columns alone would leave gaps or bad tetrahedra: the narrow rim face
// that closes a wall (brim), the knife edge where the two faces of a wall
// meet (terminal: a pair whose members share a surface triangle), the
// T-shaped corner where a rib meets a wall, and a centre layer that is a
// thick block rather than a sheet (large core). Each pass that inserts nodes
// updates the model's aspect statistics when it made any.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Pairs (kind 1) facing nodes of the two feature lines along a rim face next
// to existing pairs. Returns the number of pairs made.
int FindBrimPairs(TetMesherModel* model);
// Layer nodes between unpaired smooth nodes of a rim face and the nearest
// column centre. Returns the number of nodes made.
int CreateBrimNodes(TetMesherModel* model);
// The centre node that the layers next to a kind-1 pair close towards, or null.
TetMesherNode* FindTerminalTarget(TetMesherModel* model, TetMesherNodePair* pair);
// Closes the layers of the columns next to every kind-1 pair towards its edge.
void CreateTerminalNodes(TetMesherModel* model);
// Midpoint nodes at centre nodes whose column ends on two feature lines and
// touches two columns that end on different end nodes of it.
void CreateTShapeCornerNodes(TetMesherModel* model);
// Marks groups of four centre nodes that span a thick centre block: the two
// nodes of its long edge become partners (no pair record) and the four share
// a core number in depth. Returns the number of cores.
int FindLargeCores(TetMesherModel* model);
// The first two same-layer neighbours of n with n's depth; 1 when two exist.
int CoreNeighbours(TetMesherNode* n, TetMesherNode** x, TetMesherNode** y);
// Fills every core once with midpoint nodes. Returns the number filled.
int InsertCoreNodes(TetMesherModel* model);

}  // namespace tetmesher
