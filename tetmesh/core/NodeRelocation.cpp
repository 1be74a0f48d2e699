/*
 * Moves one node and keeps the stored aspect ratios of its tetrahedra in step. MoveNodeAlong
 * builds a region from the node's ball, asks it about ever shorter moves and hands the first
 * accepted one to SetNodePosition; once made, the region is freed on both ways out.
 */
#include "tetmesh/core/NodeRelocation.h"

#include <algorithm>

#include "tetmesh/core/RegionOps.h"
#include "tetmesh/core/TetMesherKernel.h"

namespace tetmesher {

namespace {

constexpr int kMoveTries = 5;
constexpr double kShrink = 0.8;

}  // namespace

void SetNodePosition(TetMesherNode* node, const double* p) {
  node->kind = kNodeMoved;
  for (int k = 0; k < 3; ++k) node->xyz[k] = p[k];
  for (const TetMesherCell* c = node->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    t->aspectRatio = TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
  }
}

int MoveNodeAlong(TetMesherNode* node, const double* direction, double step, double bound) {
  TetMesherRegion* R = NodeBallRegion(node);
  if (R == nullptr) return 0;
  ComputeRegionFaceNormals(R);
  // Fixed before the tries, because R->worstRatio is read afresh after each RegionAcceptsPoint
  // call.
  const double limit = std::max(R->worstRatio, bound);
  double a = step;
  for (int i = 0; i < kMoveTries; ++i) {
    const double q[3] = {node->xyz[0] + a * direction[0], node->xyz[1] + a * direction[1],
                         node->xyz[2] + a * direction[2]};
    if (RegionAcceptsPoint(R, node, q) && R->worstRatio < limit) {
      if (node->sizeLock != 2) SetNodePosition(node, q);
      FreeRegionShallow(R);
      return 1;
    }
    // A step of 1 is tried as 1, 0.8, 0.64, 0.512 and 0.4096.
    a *= kShrink;
  }
  FreeRegionShallow(R);
  return 0;
}

}  // namespace tetmesher
