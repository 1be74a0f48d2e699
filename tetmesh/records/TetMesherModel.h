#pragma once
// The model of one meshing attempt: its creation and release, its nodes and
// their layer links, and the clean-ups that the release runs.
#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Pushes b on a's layer links and a on b's (no test for duplicates).
void LinkLayerNodes(TetMesherNode* a, TetMesherNode* b);

// --- Model and nodes ------------------------------------------------------
// A new model with its surface record: stage 3, layers -1, errorNodeId -1,
// bounds and quality measures -1e38, edge lengths -1; null when allocation
// fails. Also makes sure the predicate constants are computed.
TetMesherModel* TetMesherCreateModel();
// Releases the model and every record it holds; returns 1.
int TetMesherFreeModel(TetMesherModel* model);

// A new node at the head of the node list (coordinates zero when xyz is
// null); kind 15 while the stage lies in 10..19, else 0. Null on allocation
// failure.
TetMesherNode* TetMesherCreateNode(TetMesherModel* model, const double* xyz, int id);
// Unlinks the node and frees its tetra cells: kind 4, the record stays.
void TetMesherDeleteNode(TetMesherModel* model, TetMesherNode* node);
// Takes the node out of the node list and frees its triangle, partner,
// feature-neighbour and layer-link cells (removing it from its layer partners'
// lists): kind 5. Returns 0.
int TetMesherUnlinkNode(TetMesherModel* model, TetMesherNode* node);
// Unlinks the node from the list where it is still linked, frees its tetra,
// partner and feature-neighbour cells and the record; nodeCount - 1.
void TetMesherFreeNode(TetMesherModel* model, TetMesherNode* node);

// Frees the bin arrays, the three arrays and the record; null is ignored.
void FreeBinGrid(TetMesherBinGrid* grid);
// Frees the layer-link cells of every node of the list.
void ClearNodeWorkLists(TetMesherModel* model);
// Frees every node pair with its layer-node cells; pairCount 0 and every
// node's firstPair cleared (partners and node pair counts stay).
void ClearNodePairs(TetMesherModel* model);

}  // namespace tetmesher
