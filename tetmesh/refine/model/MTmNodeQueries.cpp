// The node operations that read other records: its ball, the faces and
// feature edges at it.
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"

void MTmNode::RemoveTetra(MTmTetra* tetra) {
  if (tetra) tetras.erase(tetra);
}

int MTmNode::CollectFaceNeighbours(MTmNodeSet& out) const {
  for (const MTmFace* face : faces) {
    if (!face) continue;
    for (MTmNode* node : face->nodes) {
      if (node && node != this) out.insert(node);
    }
  }
  return static_cast<int>(out.size());
}

MTmEdge* MTmNode::FindEdgeTo(const MTmNode* node) const {
  if (!node) return nullptr;
  for (const MTmFace* face : faces) {
    if (!face) continue;
    for (MTmEdge* edge : face->edges) {
      if (edge && ((edge->a == this && edge->b == node) || (edge->a == node && edge->b == this))) return edge;
    }
  }
  return nullptr;
}

bool MTmNode::IsInnerEdge(const MTmNode* other) const {
  if (layerIndex >= 1 || (other && other->layerIndex >= 1)) return true;
  for (const MTmTetra* tetra : tetras) {
    if (tetra->NodeIndex(other) < 0) continue;
    for (int j = 0; j < 4; ++j) {
      // Face j holds both nodes when node j is neither of them.
      if (tetra->nodes[j] == this || tetra->nodes[j] == other) continue;
      if (!tetra->neighbours[j]) return false;
    }
  }
  return true;
}

MTmTetra* MTmNode::FindWorstTetra(double& value, int& faceA, int& faceB) const {
  MTmTetra* worst = nullptr;
  value = 0.0;
  faceA = faceB = -1;
  for (MTmTetra* tetra : tetras) {
    double dot = 0.0;
    int pair[4];
    tetra->LargestDihedral(dot, pair);
    if (dot > value) {
      value = dot;
      worst = tetra;
      faceA = pair[2];
      faceB = pair[3];
    }
  }
  return worst;
}
