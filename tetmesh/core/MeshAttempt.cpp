#include "tetmesh/core/MeshAttempt.h"

#include "tetmesh/core/TetMesherModel.h"

namespace tetmesher {

void RemoveOrphanNodes(TetMesherModel* model) {
  for (TetMesherNode* n = model->nodes; n != nullptr;) {
    TetMesherNode* next = n->next;
    if (n->tetras == nullptr && n->triangles == nullptr) TetMesherFreeNode(model, n);
    n = next;
  }
}

int IsSurfaceTriangle(const TetMesherNode* node, const TetMesherNode* a, const TetMesherNode* b) {
  for (const TetMesherCell* c = node->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    int hits = 0;
    for (const TetMesherNode* m : t->nodes) hits += (m == a) + (m == b);
    if (hits == 2 && a != b) return 1;
  }
  return 0;
}

}  // namespace tetmesher
