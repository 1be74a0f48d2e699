/*
 * Supplies a node's pooled storage, the upkeep of its link lists and a line-plane intersection. A
 * ray added through AddRay goes into the node's ray list, which counts the change and keeps its
 * cached front kind in step; only then does NoteEdit run. The lists hold plain pointers and free
 * nothing.
 */
#include "tetmesh/refine/model/MTmNode.h"

#include <algorithm>

#include "tetmesh/refine/model/MTmRecordPool.h"
#include "tetmesh/refine/model/MTmReleaser.h"

void* MTmNode::operator new(std::size_t size) { return MTmTakeRecord<MTmNode>(size); }

void MTmNode::operator delete(void* block, std::size_t size) { MTmGiveRecord<MTmNode>(block, size); }

std::size_t MTmNode::PooledCount() {
  MTmWaitForRelease();
  return MTmPoolOf<MTmNode>().Taken();
}

MTmNode::MTmNode(int id_, const double* p) : position{p[0], p[1], p[2]}, id(id_) {}

MTmNode::~MTmNode() { partner = nullptr; }

bool MTmNode::AddFace(MTmFace* face) {
  if (!face) return false;
  if (std::find(faces.begin(), faces.end(), face) == faces.end()) faces.push_back(face);
  return true;
}

bool MTmNodeRays::Add(MTmRay* ray) {
  if (std::find(list_.begin(), list_.end(), ray) != list_.end()) return false;
  list_.push_back(ray);
  ++changes_;
  // Appending changes the front only when the list was empty, so later additions leave the cached
  // kind alone.
  if (list_.size() == 1) ReadFrontKind();
  return true;
}

bool MTmNodeRays::Remove(const MTmRay* ray) {
  const auto it = std::find(list_.begin(), list_.end(), ray);
  if (it == list_.end()) return false;
  // Must be read before the erase, which invalidates the iterator.
  const bool front = it == list_.begin();
  list_.erase(it);
  ++changes_;
  if (front) ReadFrontKind();
  return true;
}

void MTmNodeRays::NoteKindOf(const MTmRay* ray) {
  if (!list_.empty() && list_.front() == ray) ReadFrontKind();
}

void MTmNode::AddRay(MTmRay* ray) {
  // A ray already listed changes nothing, so no edit is noted.
  if (ray && rays.Add(ray)) NoteEdit();
}

void MTmNode::AddFeatureEdge(MTmEdge* edge) {
  if (edge) featureEdges.push_back(edge);
}

bool MTmNode::IntersectRayWithPlane(const double* d, const MTmNode* q, const double* n, double* point) const {
  const double offset = (q->position[0] - position[0]) * n[0] + (q->position[1] - position[1]) * n[1] +
                        (q->position[2] - position[2]) * n[2];
  // Tested before the parallel case, so a direction lying within the plane still succeeds here.
  if (offset == 0.0) {
    std::copy(position, position + 3, point);
    return true;
  }
  const double along = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  if (along == 0.0) return false;
  // With offset 6 and along 2, t is 3; a negative t gives a point behind the node.
  const double t = offset / along;
  for (int i = 0; i < 3; ++i) point[i] = position[i] + t * d[i];
  return true;
}
