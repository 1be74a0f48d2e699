#pragma once
// The refinement half of the through-thickness work: the regions the node
// pairing did not reach (every tetrahedron when the pairing is off) get
// nodes under the surface, internal points, resolved surface-to-surface and
// long internal edges, splits of high-aspect tetrahedra and the removal of
// flat ones.
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Stage 26: the passes in their order. Returns 1.
int RefineThicknessLayers(TetMesherModel* model);
// inMatchedRegion 0 on every tetrahedron outside the paired region (all of
// them when the thickness refinement is off). Returns their number.
int MarkUnmatchedRegions(TetMesherModel* model);
// Grows the unmatched regions across faces whose three nodes are paired,
// lie in three different columns and not all in one layer.
void ExtendUnmatchedRegions(TetMesherModel* model);

}  // namespace tetmesher
