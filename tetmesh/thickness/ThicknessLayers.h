#pragma once
// Library tovrane_tetmesh_thickness (tetmesh/thickness/): the layers
// through thin walls. Main entry BuildThicknessLayers (this header); the
// opposite-node tests (OppositeNodes.h), the matching of surface nodes
// across a wall (NodeMatching.h), the layer nodes of each column
// (LayerNodes.h), special corners (ThicknessCorners.h) and the surface the
// matching left out (MatchedSurface.h).
//
// The through-thickness layering of thin walls: every surface node gets the
// nearest facing node across the wall as its opposite, the surface nodes are
// paired across the wall, each pair becomes a column of centre and layer
// nodes, special nodes close brims, knife edges, T-corners and thick cores,
// and layer edges are swapped into place.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Stage 25: opposite nodes, MatchAndLayerNodes and the layer-edge swaps.
// 1 when the layering ran to its end, else 0.
int BuildThicknessLayers(TetMesherModel* model);
// Pairing and layer nodes. 0 (nothing changed) when layerCount is below 2,
// or when the seeding added no centre node and continueWithoutCentrePoints
// is 0; else 1.
int MatchAndLayerNodes(TetMesherModel* model);
// The three steps of MatchAndLayerNodes. Pairing: seed pairs with their
// centres, terminal pairs, class-by-class matching, propagation and
// completion, and the centre nodes of every pair; 0 on the early returns
// above, else 1.
int PairSurfaceNodes(TetMesherModel* model);
// Pairs smooth nodes beside the matched surface with the centre layer and
// inserts the off-centre layer nodes of every column.
void LayerPairedNodes(TetMesherModel* model);
// Diagonal columns, brims, terminals, T-corners, the centre-to-surface edges
// and large cores.
void AddSpecialLayerNodes(TetMesherModel* model);
// The nearest facing node across the wall becomes each surface node's
// opposite (surface nodes of kind 7). Returns the number of surface nodes
// without one; surfaceNodes = the number of surface nodes.
int FindOppositeNodes(TetMesherModel* model, int* surfaceNodes);
// One sweep of swaps that join each node to the next node of a neighbouring
// column one layer nearer the middle. Returns the number of swaps.
int SwapLayerEdges(TetMesherModel* model);

}  // namespace tetmesher
