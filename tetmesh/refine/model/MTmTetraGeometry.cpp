#include "tetmesh/refine/model/MTmTetraGeometry.h"

#include "MeshCommon/predicates/InSphere.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"

bool TetraFaceNodes(const MTmTetra* tetra, int i, MTmNode* out[3]) {
  if (!tetra || i < 0 || i > 3) return false;
  for (int j = 0; j < 3; ++j) out[j] = tetra->nodes[MTmTetra::kFaceNodes[i][j]];
  return true;
}

bool IsInCircumsphere(const MTmNode* node, const MTmTetra* tetra) {
  return InSphere(tetra->nodes[0]->position, tetra->nodes[1]->position, tetra->nodes[2]->position,
                  tetra->nodes[3]->position, node->position) > 0.0;
}
