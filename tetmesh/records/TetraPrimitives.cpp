/*
 * Registers, links, edits and deletes tetrahedra, and keeps the work lists of the cavity. A live
 * tetrahedron is reached three ways: through the model's doubly linked list, the cell lists of its
 * four nodes and the neighbour slots of the tetrahedra beside it, so an edit has to keep all three
 * in step. Neighbours are found through the nodes' cell lists, so a record without its cells there
 * cannot be found. For a cavity, AddTetraToCavity marks the members by state, BuildCavityFaces
 * reads those marks, normals and nodes are derived next, and ClearCavity frees the lists.
 */
#include "tetmesh/records/TetraPrimitives.h"

#include <utility>

#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

// Row k never holds k itself, which is why nodes[k], neighbours[k] and face k can share one index.
// With nodes (0,0,0), (1,0,0), (0,1,0), (0,0,-1), row 3 gives (1,0,0) x (0,1,0) = (0,0,1), away
// from node 3.
const int kTetraFaceNodes[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};

namespace {

bool HasNode(const TetMesherTetra* t, const TetMesherNode* n) {
  return t->nodes[0] == n || t->nodes[1] == n || t->nodes[2] == n || t->nodes[3] == n;
}

double SignedVolume(const TetMesherTetra* t) {
  return TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
}

double AspectRatio(const TetMesherTetra* t) {
  return TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
}

// Exchanging two nodes flips the sign of the volume. Their neighbours are exchanged too, since
// neighbours[k] must stay opposite nodes[k]; the cells are not, so a caller that wants cells[k] to
// match nodes[k] has to orient first. A zero volume leaves the order alone.
void OrientPositively(TetMesherTetra* t, const double* knownVolume = nullptr) {
  if ((knownVolume != nullptr ? *knownVolume : SignedVolume(t)) < 0.0) {
    std::swap(t->nodes[0], t->nodes[1]);
    std::swap(t->neighbours[0], t->neighbours[1]);
  }
}

// Clears every neighbour link of the tetrahedron and the first back link of
// each neighbour (with keepInCavity, of each neighbour not in a cavity).
void ClearNeighbourLinks(TetMesherTetra* t, bool keepInCavity = false) {
  for (TetMesherTetra*& nb : t->neighbours) {
    if (nb == nullptr) continue;
    if (keepInCavity && nb->state == kTetraInCavity) {
      nb = nullptr;
      continue;
    }
    for (TetMesherTetra*& back : nb->neighbours) {
      if (back == t) {
        back = nullptr;
        break;
      }
    }
    nb = nullptr;
  }
}

// A record that is on no list has null links and is not the head, so taking it off again changes
// nothing.
void RemoveFromTetraList(TetMesherModel* model, TetMesherTetra* t) {
  if (t->prev != nullptr) t->prev->next = t->next;
  else if (model->tetras == t) model->tetras = t->next;
  if (t->next != nullptr) t->next->prev = t->prev;
  t->next = t->prev = nullptr;
}

}  // namespace

TetMesherTetra* TetMesherNewTetra(TetMesherModel* model) { return PoolNew<TetMesherTetra>(model->pool); }

TetMesherTetra* TetMesherAddTetra(TetMesherModel* model, TetMesherNode* const nodes[4], unsigned char skipLinking,
                                  TetMesherTetra* block, const double* signedVolume) {
  TetMesherTetra* t = block;
  t->prev = nullptr;
  t->next = model->tetras;
  if (model->tetras != nullptr) model->tetras->prev = t;
  model->tetras = t;
  // Deletion does not lower lastTetraId, so ids may have gaps and are not bounded by tetraCount.
  t->id = ++model->lastTetraId;
  for (int i = 0; i < 4; ++i) {
    t->nodes[i] = nodes[i];
    t->neighbours[i] = nullptr;
  }
  // Turned first, so that cells[k] goes into the list of nodes[k]; each node
  // gets its cell at the head of its list either way.
  OrientPositively(t, signedVolume);
  for (int i = 0; i < 4; ++i) {
    t->cells[i].item = t;
    PushTetraCell(t->nodes[i], &t->cells[i]);
  }
  if (skipLinking == 0) LinkTetraNeighbours(t);
  t->state = t->savedState = t->visited = t->tag = 0;
  t->stamp = 0;
  // During bulk insertion the ratio is put off: -1.0 stands in its place and pendingRatios counts
  // the records still owed one.
  if (model->bulkInsertion != 0) {
    t->aspectRatio = -1.0;
    ++model->pendingRatios;
  } else {
    t->aspectRatio = AspectRatio(t);
  }
  t->inMatchedRegion = model->stage == 25 ? 1 : 0;
  ++model->tetraCount;
  model->changed = 1;
  return t;
}

int LinkTetraNeighbours(TetMesherTetra* tetra) {
  for (int k = 0; k < 4; ++k) {
    TetMesherNode* a = tetra->nodes[kTetraFaceNodes[k][0]];
    TetMesherNode* b = tetra->nodes[kTetraFaceNodes[k][1]];
    TetMesherNode* c = tetra->nodes[kTetraFaceNodes[k][2]];
    TetMesherTetra* current = tetra->neighbours[k];
    // A link is kept only if that neighbour still holds all three nodes of the face; otherwise it
    // is looked up afresh.
    if (current != nullptr && HasNode(current, a) && HasNode(current, b) && HasNode(current, c)) continue;
    // Searching the list of one node is enough, because a tetrahedron sharing the face must be on
    // the list of each of its nodes.
    for (TetMesherCell* cell = a->tetras; cell != nullptr; cell = cell->next) {
      TetMesherTetra* other = static_cast<TetMesherTetra*>(cell->item);
      if (other == tetra || other->state == kTetraDeleted || other->state == kTetraUnlinked) continue;
      if (!HasNode(other, b) || !HasNode(other, c)) continue;
      tetra->neighbours[k] = other;
      // The back link belongs in the slot of the node off the shared face. For tetra (p,q,r,s) and
      // other (q,r,s,w), face 0 is q, s, r; w sits in slot 3, so other->neighbours[3] becomes
      // tetra.
      for (int m = 0; m < 4; ++m) {
        TetMesherNode* n = other->nodes[m];
        if (n != a && n != b && n != c) {
          other->neighbours[m] = tetra;
          break;
        }
      }
      break;
    }
  }
  return 1;
}

namespace {

// Each node's cell is removed while the slot still names the node, and only then is the slot
// cleared. The list links and the cells are gone afterwards, so a loop over the tetra list or a
// node's list must read its next step before calling this.
[[gnu::always_inline]] inline void Unlink(TetMesherModel* model, TetMesherTetra* tetra, bool keepInCavity) {
  ClearNeighbourLinks(tetra, keepInCavity);
  for (int k = 0; k < 4; ++k) {
    if (tetra->nodes[k] != nullptr) RemoveTetraCell(tetra->nodes[k], tetra);
    tetra->nodes[k] = nullptr;
  }
  tetra->state = kTetraUnlinked;
  RemoveFromTetraList(model, tetra);
}

}  // namespace

// tetraCount keeps its value here, unlike in the two delete functions.
int TetMesherUnlinkTetra(TetMesherModel* model, TetMesherTetra* tetra) {
  Unlink(model, tetra, false);
  return 0;
}

void TetMesherDeleteTetra(TetMesherModel* model, TetMesherTetra* tetra) {
  Unlink(model, tetra, false);
  tetra->state = kTetraDeleted;
  tetra->stamp = 0;
  --model->tetraCount;
}

// If A goes first, its cavity neighbour B keeps a link to A until B's turn, when A's slots are
// already null and the search for a back link finds nothing. A member left undeleted would go on
// pointing at a deleted record.
void TetMesherDeleteCavityTetra(TetMesherModel* model, TetMesherTetra* tetra) {
  Unlink(model, tetra, true);
  tetra->state = kTetraDeleted;
  tetra->stamp = 0;
  --model->tetraCount;
}

int DeleteCavityTetras(TetMesherModel* model, TetMesherCell* list) {
  if (list == nullptr) return 0;
  for (TetMesherCell* c = list; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    // The state test also makes a tetrahedron listed twice harmless, as its first deletion moves
    // it out of state 8.
    if (t != nullptr && t->state == kTetraInCavity) TetMesherDeleteTetra(model, t);
  }
  return 1;
}

int ReplaceTetraNode(TetMesherModel* model, TetMesherTetra* tetra, TetMesherNode* oldNode,
                     TetMesherNode* newNode) {
  int slot = -1;
  for (int i = 0; i < 4; ++i)
    if (tetra->nodes[i] == oldNode) {
      slot = i;
      break;
    }
  if (slot < 0) return 0;
  // Nothing has been changed before this point, so a return of 0 leaves the mesh as it was. All
  // four links are dropped, even the one across the face without oldNode, and LinkTetraNeighbours
  // finds them again.
  ClearNeighbourLinks(tetra);
  RemoveTetraCell(oldNode, tetra);
  tetra->nodes[slot] = newNode;
  // The cell that left oldNode's list (or, were it not on one, another free
  // cell of the record) goes to the head of newNode's list.
  if (!ListContains(newNode->tetras, tetra)) {
    TetMesherTetraCell* cell = TetraCellOf(tetra, nullptr);
    if (cell != nullptr) {
      cell->item = tetra;
      PushTetraCell(newNode, cell);
    }
  }
  OrientPositively(tetra);
  LinkTetraNeighbours(tetra);
  tetra->state = tetra->savedState = 0;
  tetra->visited = 0;
  tetra->stamp = 0;
  // Computed at once, even during bulk insertion, so pendingRatios is not touched.
  tetra->aspectRatio = AspectRatio(tetra);
  model->changed = 1;
  ++model->replacedTetraNodes;
  return 1;
}

void TetMesherTetraFaceNodes(const TetMesherTetra* tetra, int k, TetMesherNode* out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = tetra->nodes[kTetraFaceNodes[k][i]];
}

// The index is written for each node off the face as it is met, so it means something only when
// the result is not null. With two nodes off the face it holds the later slot and the result is
// null.
TetMesherNode* NodeOffFace(const TetMesherTetra* tetra, const TetMesherCavityFace* face, int* index) {
  int found = 0;
  TetMesherNode* node = nullptr;
  for (int i = 0; i < 4; ++i) {
    TetMesherNode* n = tetra->nodes[i];
    if (n == face->nodes[0] || n == face->nodes[1] || n == face->nodes[2]) continue;
    *index = i;
    node = n;
    ++found;
  }
  return found == 1 ? node : nullptr;
}

// Passing a null neighbour gives the node opposite the first open face.
TetMesherNode* NodeFacingNeighbour(const TetMesherTetra* tetra, const TetMesherTetra* neighbour) {
  for (int k = 0; k < 4; ++k)
    if (tetra->neighbours[k] == neighbour) return tetra->nodes[k];
  return nullptr;
}

void ClearCavity(TetMesherModel* model) {
  FreeCells(model->cavityTetras);
  FreeCells(model->cavityNodes);
  for (TetMesherCavityFace* f = model->cavityFaces; f != nullptr;) {
    TetMesherCavityFace* next = f->next;
    TetMesherPool::Release(f);
    f = next;
  }
  model->cavityTetras = model->cavityNodes = nullptr;
  model->cavityFaces = nullptr;
}

void AddTetraToCavity(TetMesherModel* model, TetMesherTetra* tetra) {
  // Adding a member again would save state 8 over its real one, and the caller could no longer
  // restore it.
  if (tetra == nullptr || tetra->state == kTetraInCavity) return;
  model->cavityTetras = PushCell(model->pool, tetra, model->cavityTetras);
  tetra->savedState = tetra->state;
  tetra->state = kTetraInCavity;
}

// The record comes from the pool that owns the tetrahedron, so no model is needed. It is put on no
// list: the caller has to release it.
TetMesherCavityFace* MakeCavityFace(TetMesherTetra* tetra, int k) {
  TetMesherNode* nodes[3];
  TetMesherTetraFaceNodes(tetra, k, nodes);
  if (nodes[0] == nullptr || nodes[1] == nullptr || nodes[2] == nullptr) return nullptr;
  TetMesherCavityFace* face = PoolNew<TetMesherCavityFace>(TetMesherPool::OwnerOf(tetra));
  if (face == nullptr) return nullptr;
  for (int i = 0; i < 3; ++i) face->nodes[i] = nodes[i];
  face->outside = tetra->neighbours[k];
  face->inside = tetra;
  return face;
}

int BuildCavityFaces(TetMesherModel* model) {
  // The records of the faces built before serve again (a cavity check that
  // repairs the cavity builds its faces several times); those left over go
  // back to the pool.
  TetMesherCavityFace* used = model->cavityFaces;
  BuildCavityFaceList(model, [&used](const TetMesherTetra* t) {
    if (used == nullptr) return PoolNew<TetMesherCavityFace>(TetMesherPool::OwnerOf(t));
    TetMesherCavityFace* face = used;
    // The step to the next record comes before this one is handed out, because BuildCavityFaceList
    // clears it and its next link.
    used = used->next;
    return face;
  });
  while (used != nullptr) {
    TetMesherCavityFace* next = used->next;
    TetMesherPool::Release(used);
    used = next;
  }
  return 1;
}

// Needs the faces built first, and again after each rebuild, which resets the normals. They point
// out of the cavity as long as its tetrahedra are positively oriented.
void ComputeCavityFaceNormals(TetMesherModel* model) {
  for (TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) {
    const double* a = f->nodes[0]->xyz;
    const double* b = f->nodes[1]->xyz;
    const double* c = f->nodes[2]->xyz;
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    f->normal[0] = u[1] * v[2] - u[2] * v[1];
    f->normal[1] = u[2] * v[0] - u[0] * v[2];
    f->normal[2] = u[0] * v[1] - u[1] * v[0];
    NormalizeVector(f->normal);
  }
}

int CollectCavityNodes(TetMesherModel* model) {
  FreeCells(model->cavityNodes);
  model->cavityNodes = nullptr;
  // The marks are cleared in a pass of their own: in a single loop a later tetrahedron would clear
  // the mark of a shared node and list it twice. Two tetrahedra with a common face have 8 slots
  // but give 5 nodes.
  for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    for (TetMesherNode* n : t->nodes)
      if (n != nullptr) n->visited = 0;
  }
  for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    for (TetMesherNode* n : t->nodes) {
      if (n == nullptr || n->visited != 0) continue;
      model->cavityNodes = PushCell(model->pool, n, model->cavityNodes);
      n->visited = 1;
    }
  }
  return 1;
}

TetMesherCell* ListPushUnique(void* item, TetMesherCell* list) {
  if (ListContains(list, item)) return list;
  return PushCell(PoolForList(list, item), item, list);
}

// The list a, b, c without b comes back as c, a. The old head is freed, so the caller must go on
// with the result.
TetMesherCell* ListCopyWithout(TetMesherCell* list, const void* item) {
  TetMesherCell* copy = nullptr;
  if (list != nullptr) {
    TetMesherPool* pool = TetMesherPool::OwnerOf(list);
    for (TetMesherCell* c = list; c != nullptr; c = c->next)
      if (c->item != item) copy = PushCell(pool, c->item, copy);
  }
  FreeCells(list);
  return copy;
}

// An item must not be on the list twice, or it would be released twice.
void FreeItemList(TetMesherCell* list) {
  while (list != nullptr) {
    TetMesherCell* next = list->next;
    TetMesherPool::Release(list->item);
    TetMesherPool::Release(list);
    list = next;
  }
}

void ReleaseStatsArrays(TetMesherStats* stats) {
  if (stats == nullptr) return;
  // Release throws nothing (it only links the block into its pool's free list
  // or frees it), so each array is released in turn.
  TetMesherPool::Release(stats->reportIds);
  stats->reportIds = nullptr;
  TetMesherPool::Release(stats->reportValues);
  stats->reportValues = nullptr;
  TetMesherPool::Release(stats->reportExtra);
  stats->reportExtra = nullptr;
}

}  // namespace tetmesher
