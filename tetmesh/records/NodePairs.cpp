/*
 * Joins two end nodes into a column record and answers questions about which nodes belong to it. A
 * pair is recorded in several places at once: the model's doubly linked list, the partner lists
 * and pair counts of the ends, and their firstPair pointers, so creation and deletion have to
 * update these together. The queries then pick their evidence by layer: nodes at layer 0 are
 * matched against the ends or the partner lists, nodes above it against the centre and layerNodes.
 * Creation leaves centre and layerNodes for other code to fill.
 */
#include "tetmesh/records/NodePairs.h"

#include <cmath>
#include <initializer_list>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sorting the two classes first makes the result independent of argument order, so each mixed pair
// needs one test. Those tests match only while the class constants rise in the order smooth,
// corner, feature.
int KindOfClasses(int a, int b) {
  if (a > b) {
    const int x = a;
    a = b;
    b = x;
  }
  if (a == kClassSmooth && b == kClassSmooth) return kPairSmooth;
  if (a == kClassCorner && b == kClassCorner) return kPairCorners;
  if (a == kClassFeature && b == kClassFeature) return kPairFeatures;
  if (a == kClassSmooth && b == kClassFeature) return kPairSmoothFeature;
  if (a == kClassSmooth && b == kClassCorner) return kPairSmoothCorner;
  if (a == kClassCorner && b == kClassFeature) return kPairCornerFeature;
  return kPairOther;
}

bool IsEnd(const TetMesherNodePair* p, const TetMesherNode* x) { return p->nodeA == x || p->nodeB == x; }

bool InColumnBody(const TetMesherNodePair* p, const TetMesherNode* x) {
  return p->centre == x || ListContains(p->layerNodes, x);
}

// Whether x is a node of one of the node's tetrahedra.
bool SharesTetra(const TetMesherNode* node, const TetMesherNode* x) {
  for (const TetMesherCell* c = node->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    for (const TetMesherNode* n : t->nodes)
      if (n == x) return true;
  }
  return false;
}

// Consumes the list: its cells are freed, so the caller must store the result in its place.
// Pushing at the head reverses the order, hence the second pass that restores it; this matters
// because the head partner is the one deletion falls back on.
TetMesherCell* Without(TetMesherCell* list, const TetMesherNode* x) {
  TetMesherPool* pool = PoolForList(list, nullptr);
  TetMesherCell* out = nullptr;
  TetMesherCell* reversed = nullptr;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next)
    if (c->item != x) reversed = PushCell(pool, c->item, reversed);
  for (const TetMesherCell* c = reversed; c != nullptr; c = c->next) out = PushCell(pool, c->item, out);
  FreeCells(reversed);
  FreeCells(list);
  return out;
}

}  // namespace

TetMesherNodePair* CreateNodePair(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  if (a == b) return nullptr;
  TetMesherNodePair* p = PoolNew<TetMesherNodePair>(model->pool);
  if (p == nullptr) return nullptr;
  p->age = 2;
  p->nodeA = a;
  p->nodeB = b;
  if (b->triangles == nullptr) {
    p->kind = kPairInterior;
  } else {
    // A shared triangle takes precedence over the surface classes: two smooth nodes of one
    // triangle give kPairSameTriangle, not kPairSmooth.
    bool sameTriangle = false;
    for (const TetMesherCell* c = a->triangles; c != nullptr && !sameTriangle; c = c->next)
      sameTriangle = TriangleNodeIndex(static_cast<const TetMesherTriangle*>(c->item), b) >= 0;
    p->kind = sameTriangle ? kPairSameTriangle : KindOfClasses(a->surfaceClass, b->surfaceClass);
  }
  p->prev = nullptr;
  p->next = model->pairs;
  if (model->pairs != nullptr) model->pairs->prev = p;
  model->pairs = p;
  p->id = ++model->pairCount;
  // The ends are treated differently: a keeps the first pair it already has, while a surface b is
  // switched to the new one.
  if (a->firstPair == nullptr) a->firstPair = p;
  if (p->kind == kPairInterior) return p;
  b->firstPair = p;
  a->partners = PushCell(model->pool, b, a->partners);
  b->partners = PushCell(model->pool, a, b->partners);
  ++a->pairCount;
  ++b->pairCount;
  return p;
}

void DeleteNodePair(TetMesherModel* model, TetMesherNodePair* p) {
  TetMesherNode* A = p->nodeA;
  TetMesherNode* B = p->nodeB;
  // The partner lists must be trimmed before the firstPair fallback below reads their heads;
  // otherwise A could fall back on B, whose firstPair may be the pair about to be freed.
  A->partners = Without(A->partners, B);
  B->partners = Without(B->partners, A);
  --A->pairCount;
  --B->pairCount;
  for (TetMesherNode* n : {A, B}) {
    if (n->firstPair != p) continue;
    n->firstPair =
        n->partners != nullptr ? static_cast<const TetMesherNode*>(n->partners->item)->firstPair : nullptr;
  }
  // Only the cells of the layer list go; the layer nodes and the centre node stay in the mesh.
  FreeCells(p->layerNodes);
  if (p->prev != nullptr) p->prev->next = p->next;
  if (p->next != nullptr) p->next->prev = p->prev;
  if (model->pairs == p) model->pairs = p->next;
  --model->pairCount;
  TetMesherPool::Release(p);
}

// With layer nodes, the first in list order that shares a tetrahedron with x is taken, and the
// centre when none does or x is null. A column without layer nodes or centre leads from one end
// straight to the other.
TetMesherNode* NextChainNode(const TetMesherNodePair* p, const TetMesherNode* x) {
  if (p->layerNodes != nullptr) {
    if (x != nullptr)
      for (const TetMesherCell* c = p->layerNodes; c != nullptr; c = c->next)
        if (SharesTetra(x, static_cast<const TetMesherNode*>(c->item)))
          return static_cast<TetMesherNode*>(c->item);
    return p->centre;
  }
  if (p->centre != nullptr) return p->centre;
  if (x == p->nodeA) return p->nodeB;
  if (x == p->nodeB) return p->nodeA;
  return nullptr;
}

int PairContainsNode(const TetMesherNodePair* p, const TetMesherNode* x) {
  if (p == nullptr) return 0;
  if (x->layer == 0) return IsEnd(p, x) ? 1 : 0;
  if (x->layer > 0) return InColumnBody(p, x) ? 1 : 0;
  return 0;
}

// Two end nodes are compared through the partner list, because an end can have several pairs. A
// node above layer 0 is judged by its firstPair alone.
int NodesLinkedByPair(const TetMesherNode* x, const TetMesherNode* y) {
  if (x->firstPair == nullptr || y->firstPair == nullptr) return 0;
  if (x->layer == 0 && y->layer == 0) return ListContains(x->partners, y) ? 1 : 0;
  if (x->layer == 0 && y->layer > 0) return IsEnd(y->firstPair, x) ? 1 : 0;
  if (x->layer > 0 && y->layer == 0) return IsEnd(x->firstPair, y) ? 1 : 0;
  if (x->layer > 0 && y->layer > 0) return InColumnBody(x->firstPair, y) ? 1 : 0;
  return 0;
}

TetMesherNode* NextNodeTowardsMiddle(const TetMesherNode* x) {
  const TetMesherNodePair* p = x->firstPair;
  const int H = x->model->middleLayer;
  if (p == nullptr || x->layer == H) return nullptr;
  // The centre is not on layerNodes, so the last step is answered directly. With H = 3, a node at
  // layer 2 gets the centre, while one at layer 0 searches for a layer 1 node.
  if (x->layer == H - 1) return p->centre;
  for (const TetMesherCell* c = p->layerNodes; c != nullptr; c = c->next) {
    TetMesherNode* l = static_cast<TetMesherNode*>(c->item);
    // Layer nodes from both sides of the centre can have the same layer number; the shared
    // tetrahedron ties the choice to x's own side.
    if (l->layer == x->layer + 1 && SharesTetra(x, l)) return l;
  }
  return nullptr;
}

TetMesherNode* SharedPairEndNode(const TetMesherNodePair* p, const TetMesherNodePair* q) {
  if (p == nullptr || q == nullptr) return nullptr;
  // nodeA is tried first, so it is returned when both ends qualify.
  for (TetMesherNode* n : {p->nodeA, p->nodeB}) {
    if (n->layer == 0 && IsEnd(q, n)) return n;
    if (n->layer > 0 && InColumnBody(q, n)) return n;
  }
  return nullptr;
}

TetMesherNode* MostOppositePartner(const TetMesherNode* n, const double* d, double bound) {
  TetMesherNode* best = nullptr;
  for (const TetMesherCell* c = n->partners; c != nullptr; c = c->next) {
    TetMesherNode* q = static_cast<TetMesherNode*>(c->item);
    double u[3] = {q->xyz[0] - n->xyz[0], q->xyz[1] - n->xyz[1], q->xyz[2] - n->xyz[2]};
    NormalizeVector(u);
    // Zero means exactly opposite. Each hit tightens bound: from 0.5, a partner at angle 3.0 gives
    // about 0.14 and is taken, and a later one at 2.9 gives about 0.24 and is refused. On a tie
    // the earlier partner stays.
    const double e = kPi - VectorAngle(u, d);
    if (e < bound) {
      bound = e;
      best = q;
    }
  }
  return best;
}

void RemoveUninsertedNodes(TetMesherModel* model) {
  // A deletion changes the kind of no other node: the nodes to delete are
  // found first by a walk that fetches ahead (it must not take nodes out of
  // the list), then deleted in list order.
  std::vector<TetMesherNode*> uninserted;
  WalkNodeList(model, [&uninserted](TetMesherNode* n) {
    if (n->kind == kNodeRecovery) uninserted.push_back(n);
  });
  for (TetMesherNode* n : uninserted) TetMesherDeleteNode(model, n);
}

}  // namespace tetmesher
