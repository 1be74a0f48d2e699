/*
 * Copies a node's coordinates into a zero-volume box for the locator grid; the node must not be
 * null.
 */
#include "tetmesh/refine/model/MTmNodeLocatable.h"

#include "tetmesh/refine/model/MTmNode.h"

MTmNodeLocatable::MTmNodeLocatable(MTmNode* node_)
    : position{node_->position[0], node_->position[1], node_->position[2]}, node(node_) {}

void MTmNodeLocatable::GetBounds(double* minimum, double* maximum) const {
  for (int i = 0; i < 3; ++i) minimum[i] = maximum[i] = position[i];
}
