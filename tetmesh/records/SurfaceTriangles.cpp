/*
 * Creates, recycles and unlinks the triangles of a surface and answers questions about their
 * nodes, edges and angles. A live triangle sits in the surface's doubly linked list and in the
 * triangle list of each of its nodes, and its neighbours point back at it; freeing undoes all
 * three before the record moves to the surface's free list, from which creation draws first. Shape
 * ratio and normal are stored values, computed from the node positions at creation and again when
 * a node is replaced.
 */
#include "tetmesh/records/SurfaceTriangles.h"

#include <cmath>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;

void RemoveFromSurfaceList(TetMesherSurface* surface, TetMesherTriangle* t) {
  // A triangle with no predecessor is the head only if the surface says so; the test keeps an
  // unlisted triangle from overwriting the head.
  if (t->prev != nullptr) t->prev->next = t->next;
  else if (surface->triangles == t) surface->triangles = t->next;
  if (t->next != nullptr) t->next->prev = t->prev;
  t->next = t->prev = nullptr;
}

void ReleaseTriangleChain(TetMesherTriangle* t) {
  while (t != nullptr) {
    TetMesherTriangle* next = t->next;
    TetMesherPool::Release(t);
    t = next;
  }
}

}  // namespace

TetMesherTriangle* CreateSurfaceTriangle(TetMesherSurface* surface, TetMesherNode* a, TetMesherNode* b,
                                         TetMesherNode* c) {
  // Recycled records come first, and the pool is asked only when there are none. A failed
  // allocation returns before the surface or any node has changed.
  TetMesherTriangle* t = surface->freeTriangles;
  if (t != nullptr) {
    surface->freeTriangles = t->next;
  } else {
    t = PoolNew<TetMesherTriangle>(surface->model->pool);
    if (t == nullptr) return nullptr;
  }
  // A recycled record gets a fresh number too, so an id is not reused when its triangle is freed.
  t->id = ++surface->triangleIdCounter;
  t->nodes[0] = a;
  t->nodes[1] = b;
  t->nodes[2] = c;
  t->mark = t->done = t->refineMark = t->spare = 0;
  t->shapeRatio = TriangleShapeRatio(a->xyz, b->xyz, c->xyz);
  UpdateTriangleNormal(t);
  t->prev = nullptr;
  t->next = surface->triangles;
  if (surface->triangles != nullptr) surface->triangles->prev = t;
  surface->triangles = t;
  // The new triangle starts without neighbours; linking it to the triangles across its edges is
  // left to the caller.
  for (int i = 0; i < 3; ++i) {
    t->neighbours[i] = nullptr;
    t->nodes[i]->triangles = PushCell(surface->model->pool, t, t->nodes[i]->triangles);
  }
  ++surface->triangleCount;
  return t;
}

// Cuts the references that neighbours and nodes hold to the triangle. Its own neighbour and node
// pointers stay, and so does its place in the surface list.
int UnlinkSurfaceTriangle(TetMesherTriangle* triangle) {
  for (TetMesherTriangle*& nb : triangle->neighbours) {
    if (nb == nullptr) continue;
    for (TetMesherTriangle*& back : nb->neighbours) {
      if (back == triangle) {
        back = nullptr;
        break;
      }
    }
  }
  for (TetMesherNode* n : triangle->nodes)
    if (n != nullptr) n->triangles = RemoveFirstCell(n->triangles, triangle);
  return 1;
}

int FreeSurfaceTriangle(TetMesherSurface* surface, TetMesherTriangle* triangle) {
  UnlinkSurfaceTriangle(triangle);
  // Must come before the next line, which reuses next for the free list; the surface list would
  // otherwise lose its tail.
  RemoveFromSurfaceList(surface, triangle);
  triangle->next = surface->freeTriangles;
  surface->freeTriangles = triangle;
  --surface->triangleCount;
  return 1;
}

void FreeNodeTriangles(TetMesherSurface* surface, TetMesherNode* node) {
  // Freeing takes the triangle's cell off this node's list, which is what ends the loop. It relies
  // on each listed triangle having the node among its corners.
  while (node->triangles != nullptr)
    FreeSurfaceTriangle(surface, static_cast<TetMesherTriangle*>(node->triangles->item));
}

void ReleaseSurfaceEdges(TetMesherSurface* surface) {
  for (TetMesherSurfaceEdge* e = surface->edges; e != nullptr;) {
    TetMesherSurfaceEdge* next = e->next;
    TetMesherPool::Release(e);
    e = next;
  }
  surface->edges = nullptr;
  surface->edgeCount = 0;
}

void FreeSurfaceTriangles(TetMesherSurface* surface) {
  if (surface == nullptr) return;
  // All triangles are unlinked before the first is released, because unlinking writes into
  // neighbours that must still exist. Those on the free list were unlinked when they were freed.
  for (TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next) UnlinkSurfaceTriangle(t);
  ReleaseTriangleChain(surface->triangles);
  ReleaseTriangleChain(surface->freeTriangles);
  surface->triangles = nullptr;
  surface->freeTriangles = nullptr;
  ReleaseSurfaceEdges(surface);
  for (TetMesherSurfaceEdge* e = surface->retiredEdges; e != nullptr;) {
    TetMesherSurfaceEdge* next = e->next;
    TetMesherPool::Release(e);
    e = next;
  }
  surface->retiredEdges = nullptr;
}

void RestoreNodeTriangles(TetMesherSurface* surface, TetMesherNode* node) {
  for (TetMesherCell* c = node->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    for (int j = 0; j < 4; ++j) {
      // A face without a neighbouring tetrahedron lies on the boundary and should carry a surface
      // triangle. Faces opposite the node are covered as well.
      if (t->neighbours[j] != nullptr) continue;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(t, j, f);
      bool present = false;
      // Searching the list of one face node is enough, since a triangle is registered with all
      // three of its nodes.
      for (TetMesherCell* tc = f[0]->triangles; tc != nullptr && !present; tc = tc->next) {
        const TetMesherTriangle* tri = static_cast<const TetMesherTriangle*>(tc->item);
        present = TriangleNodeIndex(tri, f[1]) >= 0 && TriangleNodeIndex(tri, f[2]) >= 0;
      }
      if (!present) CreateSurfaceTriangle(surface, f[0], f[1], f[2]);
    }
  }
}

// Neighbour links are left as they were, so the caller must see to them if the edges now border
// other triangles. Nothing happens when oldNode is not a corner.
void ReplaceTriangleNode(TetMesherTriangle* triangle, TetMesherNode* oldNode, TetMesherNode* newNode) {
  const int k = TriangleNodeIndex(triangle, oldNode);
  if (k < 0) return;
  oldNode->triangles = RemoveFirstCell(oldNode->triangles, triangle);
  triangle->nodes[k] = newNode;
  newNode->triangles = PushCell(newNode->model->pool, triangle, newNode->triangles);
  triangle->shapeRatio =
      TriangleShapeRatio(triangle->nodes[0]->xyz, triangle->nodes[1]->xyz, triangle->nodes[2]->xyz);
  UpdateTriangleNormal(triangle);
}

void UpdateTriangleNormal(TetMesherTriangle* triangle) {
  TriangleNormal(triangle->nodes[0]->xyz, triangle->nodes[1]->xyz, triangle->nodes[2]->xyz, triangle->normal);
}

int TriangleNodeIndex(const TetMesherTriangle* triangle, const TetMesherNode* node) {
  for (int i = 0; i < 3; ++i)
    if (triangle->nodes[i] == node) return i;
  return -1;
}

TetMesherNode* ThirdNode(const TetMesherTriangle* triangle, const TetMesherNode* a, const TetMesherNode* b) {
  if (triangle == nullptr) return nullptr;
  const int k = TriangleNodeIndex(triangle, a);
  if (k < 0) return nullptr;
  // For nodes (p, q, r) with a = q and b = p, the node after q is r, which is returned; with b = r
  // the step goes on to p. b is not checked: if it is not a corner, the node after a comes back.
  TetMesherNode* next = triangle->nodes[(k + 1) % 3];
  if (next != b) return next;
  return triangle->nodes[(k + 2) % 3];
}

TetMesherTriangle* FindTriangleWithEdge(const TetMesherNode* n, const TetMesherNode* a, const TetMesherNode* b) {
  for (TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(c->item);
    if (TriangleNodeIndex(t, a) >= 0 && TriangleNodeIndex(t, b) >= 0) return t;
  }
  return nullptr;
}

int NodesShareTriangle(const TetMesherNode* a, const TetMesherNode* b) {
  if (a == b) return 0;
  for (TetMesherCell* c = a->triangles; c != nullptr; c = c->next)
    if (TriangleNodeIndex(static_cast<const TetMesherTriangle*>(c->item), b) >= 0) return 1;
  return 0;
}

TetMesherSurfaceEdge* FindSurfaceEdge(const TetMesherSurface* surface, const TetMesherNode* a,
                                      const TetMesherNode* b) {
  // The shared triangle test spares most unrelated pairs the walk over the whole edge list. It
  // also means an edge record is not found once its ends share no triangle.
  if (a == b || !NodesShareTriangle(a, b)) return nullptr;
  for (TetMesherSurfaceEdge* e = surface->edges; e != nullptr; e = e->next)
    if ((e->a == a && e->b == b) || (e->a == b && e->b == a)) return e;
  return nullptr;
}

// The edge is neither put on a surface's list nor counted; that is up to the caller.
TetMesherSurfaceEdge* NewSurfaceEdge(TetMesherNode* a, TetMesherNode* b) {
  TetMesherSurfaceEdge* e = PoolNew<TetMesherSurfaceEdge>(a->model->pool);
  if (e == nullptr) return nullptr;
  e->a = a;
  e->b = b;
  return e;
}

// k must be 0 to 2. The modulo wraps to the other two corners: for k = 2 they are nodes 0 and 1.
double TriangleAngle(const TetMesherTriangle* triangle, int k) {
  const double* p = triangle->nodes[k]->xyz;
  double u[3], v[3];
  Sub(triangle->nodes[(k + 1) % 3]->xyz, p, u);
  Sub(triangle->nodes[(k + 2) % 3]->xyz, p, v);
  return VectorAngle(u, v);
}

double TriangleAngleRange(const TetMesherTriangle* triangle, double* smallest, double* largest) {
  // fmin and fmax return their other operand for a NaN, and the comparisons in the loop are false
  // for one, so an undefined angle is passed over. If all three were NaN, smallest would be pi and
  // largest 0.
  const double first = TriangleAngle(triangle, 0);
  *smallest = std::fmin(first, kPi);
  *largest = std::fmax(first, 0.0);
  for (int k = 1; k < 3; ++k) {
    const double angle = TriangleAngle(triangle, k);
    if (angle < *smallest) *smallest = angle;
    if (angle > *largest) *largest = angle;
  }
  return *smallest;
}

int CountCornerOrFeatureNodes(const TetMesherTriangle* triangle) {
  int count = 0;
  for (const TetMesherNode* n : triangle->nodes)
    if (n->surfaceClass == kClassCorner || n->surfaceClass == kClassFeature) ++count;
  return count;
}

}  // namespace tetmesher
