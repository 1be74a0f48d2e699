/*
 * Searches refiner nodes by distance on top of the generic bin grid. Both finders run through
 * Closest, which takes the candidates of CollectNodes, drops those its predicate rejects and keeps
 * the nearest by squared distance. Items enter through AddLocatable, and the destructor deletes
 * those that were new to the grid when added.
 */
#include "tetmesh/refine/model/MTmNodeLocator.h"

#include <cmath>

#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmNodeLocatable.h"

namespace {

// The starting value of the best squared distance.
constexpr double kFarSquared = 1e200;

}  // namespace

MTmNodeLocator::~MTmNodeLocator() {
  for (MTmNodeLocatable* item : owned) delete item;
  owned.clear();
}

void MTmNodeLocator::AddLocatable(MTmNodeLocatable* item) {
  if (!item) return;
  // Asked before Insert, since afterwards the answer would be yes for a new item too; listing an
  // item twice would delete it twice.
  const bool fresh = !Contains(item);
  Insert(item);
  if (fresh) owned.push_back(item);
}

bool MTmNodeLocator::Build() {
  if (items.empty()) return false;
  return MGenericLocator::Build();
}

int MTmNodeLocator::CollectNodes(const MTmNode* p, double r, std::vector<MTmNode*>& out) const {
  for (MGenericLocatable* item : Query(p->position, r)) {
    const auto* locatable = dynamic_cast<const MTmNodeLocatable*>(item);
    if (locatable && locatable->node) out.push_back(locatable->node);
  }
  return static_cast<int>(out.size());
}

template <class Acceptable>
MTmNode* MTmNodeLocator::Closest(const MTmNode* p, double r, Acceptable acceptable, double& distance) const {
  std::vector<MTmNode*> candidates;
  CollectNodes(p, r, candidates);
  MTmNode* best = nullptr;
  double bestSquared = kFarSquared;
  for (MTmNode* node : candidates) {
    if (!acceptable(node)) continue;
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) d2 += (node->position[a] - p->position[a]) * (node->position[a] - p->position[a]);
    // Strictly closer wins; an equally close node wins with a lower id.
    if (d2 < bestSquared || (d2 == bestSquared && best && node->id < best->id)) {
      best = node;
      bestSquared = d2;
    }
  }
  // With no candidate accepted this is the root of 1e200, which is 1e100, the header's kNotFound.
  distance = std::sqrt(bestSquared);
  return best;
}

MTmNode* MTmNodeLocator::FindClosest(const MTmNode* p, double r, const MTmNode* excluded, double& distance) const {
  return Closest(p, r, [excluded](const MTmNode* node) { return !excluded || node != excluded; }, distance);
}

MTmNode* MTmNodeLocator::FindClosestOpposed(const MTmNode* p, double maxCosine, double r, double& distance) const {
  const double* d = p->direction;
  return Closest(
      p, r,
      [p, d, maxCosine](const MTmNode* node) {
        if (node == p) return false;
        const double* e = node->direction;
        // For unit directions and a maxCosine of -0.5, only nodes pointing at least 120 degrees
        // away pass.
        return d[0] * e[0] + d[1] * e[1] + d[2] * e[2] <= maxCosine;
      },
      distance);
}
