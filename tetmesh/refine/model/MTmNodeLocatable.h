#pragma once
// A refiner node as a locator item: the node's position when the item was
// made (a node moved later keeps its old place in the locator) and the node.
#include "tetmesh/refine/model/MGenericLocatable.h"

class MTmNode;

class MTmNodeLocatable : public MGenericLocatable {
 public:
  explicit MTmNodeLocatable(MTmNode* node);
  // The stored position as both corners.
  void GetBounds(double* minimum, double* maximum) const override;

  double position[3];
  MTmNode* node;
};
