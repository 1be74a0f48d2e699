/*
 * Ties a feature edge to the boundary faces that meet on it and tells ridges from valleys. Linking
 * searches one end node's face list and enters the edge in the faces' slots; destruction clears
 * those slots and lowers the node counts. The convexity queries take a decided code first and
 * otherwise measure the linked faces, so they depend on the faces' stored normals.
 */
#include "tetmesh/refine/model/MTmEdge.h"

#include <vector>

#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmNode.h"

MTmEdge::MTmEdge(int id_, MTmNode* a_, MTmNode* b_) : id(id_), a(a_), b(b_) {}

MTmEdge::~MTmEdge() {
  if (!a || !b) return;
  for (MTmFace* face : {faceA, faceB}) {
    if (!face) continue;
    for (MTmEdge*& slot : face->edges) {
      if (slot == this) slot = nullptr;
    }
  }
  --a->featureEdgeCount;
  --b->featureEdgeCount;
}

bool MTmEdge::LinkFaces() {
  if (!a || !b || a == b) return false;
  faceA = faceB = nullptr;
  const std::vector<MTmFace*> candidates = a->faces;
  for (MTmFace* face : candidates) {
    if (!face || face->NodeIndex(b) < 0) continue;
    // The slot index is valid because a face in a's list holds a, and b was just found in it.
    face->edges[face->EdgeIndex(a, b)] = this;
    if (!faceA) {
      faceA = face;
    } else {
      faceB = face;
      break;
    }
  }
  return true;
}

// Needs both faces linked. With a at the origin, the first normal (0, 0, 1) and c at height 0.5,
// side is 0.5: convex, not concave.
bool MTmEdge::SideOfSecondFace(double& side) const {
  for (const MTmNode* c : faceB->nodes) {
    if (c == a || c == b) continue;
    if (!c) return false;
    const double* n = faceA->normal;
    side = (c->position[0] - a->position[0]) * n[0] + (c->position[1] - a->position[1]) * n[1] +
           (c->position[2] - a->position[2]) * n[2];
    return true;
  }
  return false;
}

bool MTmEdge::IsConvex() const {
  if (convexity == kConvex) return true;
  if (convexity == kConcave) return false;
  if (!faceA || !faceB) return true;
  double side = 0.0;
  return SideOfSecondFace(side) && side >= 0.0;
}

bool MTmEdge::IsConcave() const {
  if (convexity == kConcave) return true;
  if (convexity == kConvex) return false;
  if (!faceA || !faceB) return true;
  double side = 0.0;
  return SideOfSecondFace(side) && side <= 0.0;
}
