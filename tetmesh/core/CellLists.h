#pragma once
// The cell lists that every pass of the mesher builds on: chains of
// TetMesherCell pushed at the head, whose cells come from the pool of the
// records they belong to.
#include "tetmesh/core/TetMesherPool.h"
#include "tetmesh/core/TetMesherRecords.h"

namespace tetmesher {

// Allocates a zero-filled record of type T from the pool; null on failure.
template <class T>
T* PoolNew(TetMesherPool* pool) {
  return static_cast<T*>(pool->Allocate(sizeof(T)));
}

// Pushes a cell for item at the head; a failed allocation leaves the list as
// it was.
TetMesherCell* PushCell(TetMesherPool* pool, void* item, TetMesherCell* head);
// Frees the cells of a list (not the items).
void FreeCells(TetMesherCell* head);
// Removes the first cell that holds item, keeping the order of the others.
TetMesherCell* RemoveFirstCell(TetMesherCell* head, const void* item);
bool ListContains(const TetMesherCell* head, const void* item);
int ListLength(const TetMesherCell* head);
// The pool from which new cells of a list come: the pool of its cells, else
// of the item, else the heap pool.
TetMesherPool* PoolForList(const TetMesherCell* head, const void* item);

// Pushes a back-linked cell for tetra at the head of node's tetra list and
// returns it; null (the list unchanged) when the allocation fails.
TetMesherTetraCell* PushTetraCell(TetMesherPool* pool, TetMesherNode* node, TetMesherTetra* tetra);
// Removes tetra from node's tetra list, keeping the order of the others:
// through cell when it is the tetra's cell in that list (constant time),
// else the first cell that holds tetra.
void RemoveTetraCell(TetMesherNode* node, TetMesherTetra* tetra, TetMesherTetraCell* cell);

// Pushes a cell for item unless item is null or already on the list.
TetMesherCell* ListPushUniqueItem(void* item, TetMesherCell* head);
// A new list of every non-null item other than item, in reversed order; the
// old cells are freed.
TetMesherCell* ListCopyExcept(TetMesherCell* head, const void* item);
// ListCopyExcept, then pushes replacement when it is not null.
TetMesherCell* ListReplaceItem(TetMesherCell* head, const void* item, void* replacement);
}  // namespace tetmesher
