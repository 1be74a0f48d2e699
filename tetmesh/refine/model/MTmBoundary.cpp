/*
 * Keeps the surface triangles of a pass and links each one with its three nodes, so that a lookup
 * searches one node's set instead of the whole list. Clear undoes the links through the node
 * pointers, so the nodes must outlive this index or its last Clear.
 */
#include "tetmesh/refine/model/MTmBoundary.h"

#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"

MTmBoundary::~MTmBoundary() { Clear(); }

MTmSurfaceTriangle* MTmBoundary::AddTriangle(MTmNode* a, MTmNode* b, MTmNode* c) {
  auto* triangle = new MTmSurfaceTriangle(++triangleCounter, a, b, c);
  for (MTmNode* node : triangle->nodes) node->triangles.insert(triangle);
  triangles.push_back(triangle);
  return triangle;
}

MTmSurfaceTriangle* MTmBoundary::FindTriangle(const MTmNode* a, const MTmNode* b, const MTmNode* c) const {
  if (!a || !b || !c) return nullptr;
  for (MTmSurfaceTriangle* triangle : a->triangles) {
    // The corners match in whatever order they are stored, so orientation plays no part.
    bool holdsB = false, holdsC = false;
    for (const MTmNode* node : triangle->nodes) {
      holdsB = holdsB || node == b;
      holdsC = holdsC || node == c;
    }
    if (holdsB && holdsC) return triangle;
  }
  return nullptr;
}

void MTmBoundary::CollectNodes() {
  for (MTmSurfaceTriangle* triangle : triangles) {
    for (MTmNode* node : triangle->nodes) {
      if (node->state != 1) continue;
      nodes.insert(node);
      // The new state makes later triangles sharing this node pass it over.
      node->state = 5;
    }
  }
}

void MTmBoundary::Clear() {
  for (MTmSurfaceTriangle* triangle : triangles) {
    for (MTmNode* node : triangle->nodes) {
      if (node) node->triangles.erase(triangle);
    }
    delete triangle;
  }
  triangles.clear();
  nodes.clear();
  triangleCounter = 0;
}
