#pragma once
// The surface-triangle index of one pass: the triangles it made, owned here,
// each entered in its nodes' triangle sets.
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"

class MTmBoundary {
 public:
  MTmBoundary() = default;
  // Clear.
  ~MTmBoundary();
  MTmBoundary(const MTmBoundary&) = delete;
  MTmBoundary& operator=(const MTmBoundary&) = delete;

  // A new triangle (id from the counter) entered in the three nodes' triangle
  // sets and appended to the list.
  MTmSurfaceTriangle* AddTriangle(MTmNode* a, MTmNode* b, MTmNode* c);
  // The first triangle of a's triangle set (id order) that also holds b and
  // c; null when there is none or an argument is null.
  MTmSurfaceTriangle* FindTriangle(const MTmNode* a, const MTmNode* b, const MTmNode* c) const;
  // Enters every node of state 1 of the triangles into the node set and sets
  // its state to 5.
  void CollectNodes();
  // Deletes every triangle (taking it out of its nodes' triangle sets first,
  // so no set keeps a deleted record), empties the list and the node set and
  // resets the counter.
  void Clear();

  int triangleCounter = 0;
  MTmNodeSet nodes;
  std::vector<MTmSurfaceTriangle*> triangles;
};
