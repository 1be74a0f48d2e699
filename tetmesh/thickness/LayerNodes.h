#pragma once
// The through-thickness layers of a thin wall: once its surface nodes are
// paired across the wall, each pair gets a centre node at its midpoint and
// off-centre layer nodes at the layer fractions between its ends and the
// centre. Every node goes into the mesh on the edge of its own column, so
// that the column becomes a chain of short edges from one face of the wall
// to the other; after each batch the edges that cross the layers the wrong
// way are refilled from a better node of their ring.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// The off-centre candidates of a column (kind 15, not inserted yet): up to
// layerCount - 1 of them, the centre position skipped; a column whose far
// end is an interior node (kind 9) gets them on its surface side only.
// Returns the number made.
int CreateLayerNodes(TetMesherModel* model, TetMesherNodePair* pair);
// The insertions of centre and off-centre nodes tried, and those passed over
// because the mesh they read had not changed since they failed, counted over
// the process (for measurements and tests; the counts change no result).
struct LayerNodeTryCounts {
  long centreTries, centreSkips, layerTries, layerSkips;
};
LayerNodeTryCounts& LayerNodeTryCounters();

// One sweep: a centre node for every pair of kind other than 1 that has none.
// The node of a try that fails is freed again. Returns the number inserted.
int InsertCentreNodes(TetMesherModel* model);
// Centre nodes until a sweep adds none, then (outside matching mode 2) the
// removal of cross-layer edges. A pair whose try failed is tried again only
// once the mesh that try read has changed. Returns the total inserted.
int AddCentrePoints(TetMesherModel* model);
// Off-centre nodes of the pairs the mode selects (1: every kind but 1 and 9;
// 2: kind 9 only; else every kind but 1), inserted layer by layer from the
// centre outwards, sweep after sweep until one inserts none; a candidate
// whose try failed is tried again only once the mesh that try read, or the
// node of its column it goes towards, has changed. Returns 1.
int AddOffCentrePoints(TetMesherModel* model, int mode);
// Sweeps of the given mode (1 to 5) until one changes nothing; the total.
int RemoveCrossLayerEdges(TetMesherModel* model, int mode);
// Edges from paired surface nodes to layer nodes above the current layer,
// refilled from a layer node of the current layer or below. The count.
int ReconnectToOwnLayer(TetMesherModel* model);
// Bad tetrahedra with two nodes on the current layer, refilled along the
// diagonal between two columns. A status: positive while another sweep may
// find work.
int ReconnectLayerTetras(TetMesherModel* model);

}  // namespace tetmesher
