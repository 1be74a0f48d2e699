#pragma once
// The through-thickness layering of thin walls: every surface node gets the
// nearest facing node across the wall as its opposite, the surface nodes are
// paired across the wall, each pair becomes a column of centre and layer
// nodes, special nodes close brims, knife edges, T-corners and thick cores,
// and layer edges are swapped into place.
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// Stage 25: opposite nodes, MatchAndLayerNodes and the layer-edge swaps.
// 1 when the layering ran to its end, else 0.
int BuildThicknessLayers(TetMesherModel* model);
// Pairing and layer nodes. 0 (nothing changed) when layerCount is below 2,
// or when the seeding added no centre node and continueWithoutCentrePoints
// is 0; else 1.
int MatchAndLayerNodes(TetMesherModel* model);
// One sweep of swaps that join each node to the next node of a neighbouring
// column one layer nearer the middle. Returns the number of swaps.
int SwapLayerEdges(TetMesherModel* model);

}  // namespace tetmesher
