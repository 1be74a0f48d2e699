/*
 * Keeps a ray's entries and the ray lists of its nodes in step. SetNode and ReplaceNode write an
 * entry and then the node's list, while SetKind passes a changed kind on to the front kind that
 * nodes cache.
 */
#include "tetmesh/refine/model/MTmRay.h"

#include <algorithm>
#include <cmath>

#include "tetmesh/refine/model/MTmNode.h"

// The base must not be null and both arrays must hold three values, as all are read here.
MTmRay::MTmRay(int id_, MTmNode* base_, const double* target_, const double* direction_)
    : id(id_),
      base(base_),
      start{base_->position[0], base_->position[1], base_->position[2]},
      target{target_[0], target_[1], target_[2]},
      direction{direction_[0], direction_[1], direction_[2]} {}

MTmRay::~MTmRay() { delete probeTip; }

void MTmRay::SetNode(int i, MTmNode* node) {
  if (i >= 0 && i < static_cast<int>(nodes.size())) {
    nodes[i] = node;
  } else {
    // The index is not kept: with 4 entries, SetNode(9, node) fills entry 4, and so does a
    // negative index.
    nodes.push_back(node);
  }
  if (node) node->AddRay(this);
}

void MTmRay::ReplaceNode(MTmNode* oldNode, MTmNode* newNode) {
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i] != oldNode) continue;
    nodes[i] = newNode;
    // The edit is noted only if the old node did list the ray.
    if (oldNode && oldNode->rays.Remove(this)) oldNode->NoteEdit();
    if (newNode) newNode->AddRay(this);
    return;
  }
}

// A node's ray list keeps its first ray's kind; it is read here, with the
// ray, since the node's own unit does not know the ray's record.
void MTmNodeRays::ReadFrontKind() {
  frontKind_ = list_.empty() || !list_.front() ? kNoFront : list_.front()->kind;
}

void MTmRay::SetKind(int newKind) {
  kind = newKind;
  for (MTmNode* node : nodes)
    if (node) node->rays.NoteKindOf(this);
}

bool MTmRay::Contains(const MTmNode* node) const {
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

MTmRay* MTmRay::LongestFaceSibling(const MTmRay* ray) {
  const MTmNode* base = ray->nodes.empty() ? ray->base : ray->nodes[0];
  if (!base || base->featureEdgeCount != 2 || base->rays.size() != 3) return nullptr;
  MTmRay* best = nullptr;
  // Below any real length, so a ray of length 0 can still be chosen.
  double longest = -1.0;
  for (MTmRay* r : base->rays) {
    if (!r->active || r->kind != 3) continue;
    // Measured from the stored start, not from the base's present position.
    const double d[3] = {r->target[0] - r->start[0], r->target[1] - r->start[1], r->target[2] - r->start[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length > longest) {
      longest = length;
      best = r;
    }
  }
  return best;
}
