#include "tetmesh/refine/model/MTmNodeLocator.h"

#include "tetmesh/refine/model/MTmNodeLocatable.h"
#include "tetmesh/refine/model/RefinerNotBuilt.h"

MTmNodeLocator::~MTmNodeLocator() {
  for (MTmNodeLocatable* item : owned) delete item;
}

void MTmNodeLocator::AddLocatable(MTmNodeLocatable* item) {
  if (item) owned.push_back(item);
  refiner::ThrowNotBuilt("MTmNodeLocator::AddLocatable");
}

bool MTmNodeLocator::Build() { refiner::ThrowNotBuilt("MTmNodeLocator::Build"); }

MTmNode* MTmNodeLocator::FindClosest(const MTmNode*, double, const MTmNode*, double&) const {
  refiner::ThrowNotBuilt("MTmNodeLocator::FindClosest");
}

MTmNode* MTmNodeLocator::FindClosestOpposed(const MTmNode*, double, double, double&) const {
  refiner::ThrowNotBuilt("MTmNodeLocator::FindClosestOpposed");
}
