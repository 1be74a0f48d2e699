#pragma once
// Cells set aside before an edit changes the mesh. The primitives that
// register surface triangles push the node cells themselves and leave a
// list as it was when a cell cannot be allocated (a tetrahedron's cells are
// part of its record and need no spares); an edit that
// has reserved spares first puts a spare in where such a push failed, so
// that no allocation after the point of no return can leave a node's list
// out of step with the mesh.
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

class SpareCells {
 public:
  SpareCells() = default;
  SpareCells(const SpareCells&) = delete;
  SpareCells& operator=(const SpareCells&) = delete;
  ~SpareCells() {
    for (TetMesherCell* c : mCells) TetMesherPool::Release(c);
  }

  // n more cells from the pool; false (keeping none of the n) when one fails.
  bool Reserve(TetMesherPool* pool, std::size_t n) {
    const std::size_t before = mCells.size();
    for (std::size_t i = 0; i < n; ++i) {
      TetMesherCell* c = PoolNew<TetMesherCell>(pool);
      if (c == nullptr) {
        while (mCells.size() > before) {
          TetMesherPool::Release(mCells.back());
          mCells.pop_back();
        }
        return false;
      }
      mCells.push_back(c);
    }
    return true;
  }

  // Makes sure item is on the list, taking a spare when it is missing.
  void Ensure(TetMesherCell** list, void* item) {
    if (ListContains(*list, item) || mCells.empty()) return;
    TetMesherCell* c = mCells.back();
    mCells.pop_back();
    c->item = item;
    c->next = *list;
    *list = c;
  }
  // Ensure for the three nodes of a surface triangle.
  void EnsureTriangle(TetMesherTriangle* t) {
    for (TetMesherNode* n : t->nodes) Ensure(&n->triangles, t);
  }

 private:
  std::vector<TetMesherCell*> mCells;
};

}  // namespace tetmesher
