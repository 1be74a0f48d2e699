#pragma once
// The cell lists that every pass of the mesher builds on: chains of
// TetMesherCell pushed at the head, whose cells come from the pool of the
// records they belong to.
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetMesherRecords.h"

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

// Links cell, one of the cells in its tetrahedron's record (item set), at
// the head of node's tetra list.
void PushTetraCell(TetMesherNode* node, TetMesherTetraCell* cell);
// The cell of tetra that is linked into node's tetra list; null when none is.
// For a null node, a cell of tetra that is on no list.
TetMesherTetraCell* TetraCellOf(TetMesherTetra* tetra, const TetMesherNode* node);
// Removes tetra from node's tetra list, keeping the order of the others:
// through the tetra's own cell at node (constant time) when that is on the
// list, else the first cell that holds tetra.
void RemoveTetraCell(TetMesherNode* node, TetMesherTetra* tetra);
// Empties node's tetra list: the cells in tetra records are marked as on no
// list, plain cells (put there by the general list helpers) go back to the
// pool. The general helpers that free cells must not be used on these lists.
void ReleaseTetraList(TetMesherNode* node);
// Takes one cell of a tetra list off the books as ReleaseTetraList does;
// the caller has unlinked it.
void DropTetraCell(TetMesherCell* cell);

// Pushes a cell for item unless item is null or already on the list.
TetMesherCell* ListPushUniqueItem(void* item, TetMesherCell* head);
// A new list of every non-null item other than item, in reversed order; the
// old cells are freed.
TetMesherCell* ListCopyExcept(TetMesherCell* head, const void* item);
// ListCopyExcept, then pushes replacement when it is not null.
TetMesherCell* ListReplaceItem(TetMesherCell* head, const void* item, void* replacement);
}  // namespace tetmesher
