/*
 * Answers adjacency questions by walking a node's triangle list or a triangle's neighbour slots,
 * without searching the whole surface.
 */
#include "tetmesh/records/SurfaceNeighbours.h"

#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/SurfaceTriangles.h"

namespace tetmesher {

namespace {

TetMesherCell* CollectNeighbours(TetMesherNode* node, bool unmatchedOnly) {
  // Marks are left set after a collection, so they are cleared on every node about to be met,
  // before the first one is tested.
  for (TetMesherCell* c = node->triangles; c != nullptr; c = c->next)
    for (TetMesherNode* m : static_cast<TetMesherTriangle*>(c->item)->nodes) m->visited = 0;
  TetMesherCell* list = nullptr;
  for (TetMesherCell* c = node->triangles; c != nullptr; c = c->next) {
    for (TetMesherNode* m : static_cast<TetMesherTriangle*>(c->item)->nodes) {
      if (m == node || m->visited != 0) continue;
      if (unmatchedOnly && m->partners != nullptr) continue;
      list = PushCell(node->model->pool, m, list);
      m->visited = 1;
    }
  }
  return list;
}

}  // namespace

TetMesherTriangle* FindTriangleWithNodes(const TetMesherNode* a, const TetMesherNode* b) {
  if (a == nullptr || b == nullptr) return nullptr;
  for (TetMesherCell* c = a->triangles; c != nullptr; c = c->next) {
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(c->item);
    if (TriangleNodeIndex(t, b) >= 0) return t;
  }
  return nullptr;
}

TetMesherTriangle* NeighbourTriangleAcross(const TetMesherTriangle* t, const TetMesherNode* a,
                                           const TetMesherNode* b) {
  // Equal nodes would break the index sum below: both at index 0 would give slot 3, past the end.
  if (t == nullptr || a == b) return nullptr;
  const int ia = TriangleNodeIndex(t, a);
  const int ib = TriangleNodeIndex(t, b);
  if (ia < 0 || ib < 0) return nullptr;
  // Slot k lies opposite node k, and the indices add up to 3: with a at 0 and b at 2, the
  // neighbour across is slot 1.
  return t->neighbours[3 - ia - ib];
}

TetMesherCell* CollectNodeNeighbours(TetMesherNode* node) { return CollectNeighbours(node, false); }

TetMesherCell* CollectUnmatchedNeighbours(TetMesherNode* node) { return CollectNeighbours(node, true); }

}  // namespace tetmesher
