/*
 * Edits two kinds of list: plain chains of pool cells, and a node's tetra list, whose cells
 * normally lie inside the tetrahedron records and also carry a back link and their node. The plain
 * helpers take a head and return the new one, which the caller must store, while the tetra
 * functions update node->tetras themselves. Plain cells can turn up on a tetra list too, so
 * AsTetraCell tells the kinds apart by address before a back link is written or a cell is given
 * back.
 */
#include "tetmesh/records/CellLists.h"

#include <cstdint>

namespace tetmesher {

TetMesherCell* PushCell(TetMesherPool* pool, void* item, TetMesherCell* head) {
  TetMesherCell* cell = PoolNew<TetMesherCell>(pool);
  if (cell == nullptr) return head;
  cell->item = item;
  cell->next = head;
  return cell;
}

void FreeCells(TetMesherCell* head) {
  while (head != nullptr) {
    TetMesherCell* next = head->next;
    TetMesherPool::Release(head);
    head = next;
  }
}

TetMesherCell* RemoveFirstCell(TetMesherCell* head, const void* item) {
  TetMesherCell* prev = nullptr;
  for (TetMesherCell* c = head; c != nullptr; prev = c, c = c->next) {
    if (c->item != item) continue;
    TetMesherCell* next = c->next;
    TetMesherPool::Release(c);
    if (prev == nullptr) return next;
    prev->next = next;
    return head;
  }
  return head;
}

namespace {

// The cell as a back-linked tetra cell, or null when it is a plain cell that
// a general list helper put on a node's tetra list. Every cell of such a
// list holds a tetrahedron, and only the cells inside its record lie there.
TetMesherTetraCell* AsTetraCell(TetMesherCell* cell) {
  if (cell == nullptr) return nullptr;
  const std::uintptr_t first =
      reinterpret_cast<std::uintptr_t>(static_cast<TetMesherTetra*>(cell->item)->cells);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(cell);
  if (at < first || at - first >= sizeof(TetMesherTetra::cells)) return nullptr;
  return static_cast<TetMesherTetraCell*>(cell);
}

}  // namespace

// The item must be set beforehand, since AsTetraCell finds the record through it. A cell still on
// another list would lose its links here.
void PushTetraCell(TetMesherNode* node, TetMesherTetraCell* cell) {
  cell->node = node;
  cell->prev = nullptr;
  cell->next = node->tetras;
  if (TetMesherTetraCell* head = AsTetraCell(node->tetras)) head->prev = cell;
  node->tetras = cell;
}

TetMesherTetraCell* TetraCellOf(TetMesherTetra* tetra, const TetMesherNode* node) {
  for (TetMesherTetraCell& cell : tetra->cells)
    if (cell.node == node) return &cell;
  return nullptr;
}

// Clearing node is what marks a record's cell as free for TetraCellOf with a null node. Read next
// before the call, as a plain cell is released.
void DropTetraCell(TetMesherCell* cell) {
  if (TetMesherTetraCell* own = AsTetraCell(cell)) {
    own->node = nullptr;
    own->prev = nullptr;
  } else {
    TetMesherPool::Release(cell);
  }
}

void RemoveTetraCell(TetMesherNode* node, TetMesherTetra* tetra) {
  TetMesherTetraCell* cell = TetraCellOf(tetra, node);
  // A back link is trusted only if the forward link agrees. If a plain cell P was pushed ahead of
  // A, A's prev is still null but the head is P, so A is found by the scan instead.
  const bool linked = cell != nullptr && (cell->prev != nullptr ? cell->prev->next == cell : node->tetras == cell);
  TetMesherCell* prev = nullptr;
  TetMesherCell* found = nullptr;
  if (linked) {
    prev = cell->prev;
    found = cell;
  } else {
    // Not linked through the tetra's cell (the list was edited by other
    // means): scan for the first cell of tetra, trusting only the forward
    // links.
    for (TetMesherCell* c = node->tetras; c != nullptr; prev = c, c = c->next)
      if (c->item == tetra) {
        found = c;
        break;
      }
    if (found == nullptr) return;
  }
  TetMesherCell* next = found->next;
  if (prev != nullptr) prev->next = next;
  else node->tetras = next;
  // When prev is a plain cell the back link becomes null, and a later removal of after falls back
  // to the scan.
  if (TetMesherTetraCell* after = AsTetraCell(next)) after->prev = AsTetraCell(prev);
  DropTetraCell(found);
}

void ReleaseTetraList(TetMesherNode* node) {
  for (TetMesherCell* c = node->tetras; c != nullptr;) {
    TetMesherCell* next = c->next;
    DropTetraCell(c);
    c = next;
  }
  node->tetras = nullptr;
}

bool ListContains(const TetMesherCell* head, const void* item) {
  for (const TetMesherCell* c = head; c != nullptr; c = c->next)
    if (c->item == item) return true;
  return false;
}

int ListLength(const TetMesherCell* head) {
  int n = 0;
  for (const TetMesherCell* c = head; c != nullptr; c = c->next) ++n;
  return n;
}

TetMesherPool* PoolForList(const TetMesherCell* head, const void* item) {
  if (head != nullptr) return TetMesherPool::OwnerOf(head);
  if (item != nullptr) return TetMesherPool::OwnerOf(item);
  return &TetMesherPool::Heap();
}

TetMesherCell* ListPushUniqueItem(void* item, TetMesherCell* head) {
  if (item == nullptr || ListContains(head, item)) return head;
  return PushCell(PoolForList(head, item), item, head);
}

// Pushing at the head reverses the order: 1, 2, 3 without 2 becomes 3, 1. Every duplicate of item
// goes too.
TetMesherCell* ListCopyExcept(TetMesherCell* head, const void* item) {
  TetMesherCell* copy = nullptr;
  if (head != nullptr) {
    TetMesherPool* pool = TetMesherPool::OwnerOf(head);
    for (TetMesherCell* c = head; c != nullptr; c = c->next)
      if (c->item != nullptr && c->item != item) copy = PushCell(pool, c->item, copy);
  }
  FreeCells(head);
  return copy;
}

TetMesherCell* ListReplaceItem(TetMesherCell* head, const void* item, void* replacement) {
  // The pool is chosen first because ListCopyExcept frees the cells of head.
  TetMesherPool* pool = PoolForList(head, replacement);
  TetMesherCell* list = ListCopyExcept(head, item);
  // The replacement goes in front even when item was not on the list.
  if (replacement != nullptr) list = PushCell(pool, replacement, list);
  return list;
}

}  // namespace tetmesher
