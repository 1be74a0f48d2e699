#include "tetmesh/refine/model/MTmRay.h"

#include <algorithm>

#include "tetmesh/refine/model/MTmNode.h"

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
    nodes.push_back(node);
  }
  if (node) node->AddRay(this);
}

void MTmRay::ReplaceNode(MTmNode* oldNode, MTmNode* newNode) {
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i] != oldNode) continue;
    nodes[i] = newNode;
    if (oldNode) {
      auto& list = oldNode->rays;
      auto it = std::find(list.begin(), list.end(), this);
      if (it != list.end()) list.erase(it);
    }
    if (newNode) newNode->AddRay(this);
    return;
  }
}

MTmNode* MTmRay::GetNode(int index) const {
  if (index < 0 || index >= static_cast<int>(nodes.size())) return nullptr;
  return nodes[index];
}

bool MTmRay::Contains(const MTmNode* node) const {
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}
