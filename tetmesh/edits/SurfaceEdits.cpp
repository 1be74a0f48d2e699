/*
 * Edits the surface triangulation locally, by splitting, flipping or merging triangles around a
 * few nodes. The edits that replace triangles build the new triangles and edge records first, then
 * free the old triangles, and only then link neighbours, because linking is given just two end
 * nodes and has to find the triangles from them. The edits that keep old triangles move a corner
 * of them and link again, without registering or retiring edge records. Throughout, neighbour slot
 * k of a triangle lies across the edge opposite its node k. The edge-key and extra-point helpers
 * work on lists of their own, apart from the triangulation.
 */
#include "tetmesh/edits/SurfaceEdits.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tetmesh/records/BinGrid.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SpareCells.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

// Radians in one degree. Limits are written in degrees and multiplied by this before they are
// compared with VectorAngle results; 165 degrees becomes about 2.88.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The first argument is the corner being measured; the order of a and b does not matter.
double AngleAt(const double* n, const double* a, const double* b) {
  const double u[3] = {a[0] - n[0], a[1] - n[1], a[2] - n[2]};
  const double v[3] = {b[0] - n[0], b[1] - n[1], b[2] - n[2]};
  return VectorAngle(u, v);
}

// Unit normal from the cross product (a - p) x (b - p), so swapping a and b reverses it. With p =
// (0,0,0), a = (1,0,0) and b = (0,1,0) it is (0,0,1).
void PlaneNormal(const double* p, const double* a, const double* b, double* out) {
  const double u[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]};
  const double v[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
  NormalizeVector(out);
}

// Edge keys have no direction: 3-7 equals 7-3.
bool SameKey(const TetMesherEdgeKey* x, const TetMesherEdgeKey* y) {
  return (x->a == y->a && x->b == y->b) || (x->a == y->b && x->b == y->a);
}

// New triangles, all or none, each on its nodes' lists.
bool CreateTriangles(TetMesherSurface* s, const std::vector<std::vector<TetMesherNode*>>& nodes,
                     std::vector<TetMesherTriangle*>* out, std::size_t extraCells = 0,
                     SpareCells* keep = nullptr) {
  out->clear();
  SpareCells local;
  // A caller that passes keep goes on drawing from the same reserve after this returns.
  SpareCells* spares = keep != nullptr ? keep : &local;
  // Three list cells for each triangle, one per corner node, plus extraCells for the caller; four
  // triangles need 12. They are reserved before the first triangle exists, so that putting
  // triangles on their nodes' lists cannot run out of memory half way.
  if (!spares->Reserve(s->model->pool, 3 * nodes.size() + extraCells)) return false;
  for (const auto& n : nodes) {
    TetMesherTriangle* t = CreateSurfaceTriangle(s, n[0], n[1], n[2]);
    if (t == nullptr) {
      // The triangles made so far are already on the surface, so they are taken down with
      // FreeSurfaceTriangle and not just released.
      for (TetMesherTriangle* made : *out) FreeSurfaceTriangle(s, made);
      out->clear();
      return false;
    }
    spares->EnsureTriangle(t);
    out->push_back(t);
  }
  return true;
}

// New edge records (x, n) for every x, all or none.
bool CreateEdgeRecords(const std::vector<TetMesherNode*>& from, TetMesherNode* n,
                       std::vector<TetMesherSurfaceEdge*>* out) {
  out->clear();
  for (TetMesherNode* x : from) {
    TetMesherSurfaceEdge* e = NewSurfaceEdge(x, n);
    if (e == nullptr) {
      // These records have not joined the surface's edge list yet, so releasing them is enough.
      for (TetMesherSurfaceEdge* made : *out) TetMesherPool::Release(made);
      out->clear();
      return false;
    }
    out->push_back(e);
  }
  return true;
}

// Pushes the record at the head of the edge list, links its triangles across
// it and stores them in the record.
void RegisterEdge(TetMesherSurface* s, TetMesherSurfaceEdge* e) {
  // The triangles on both sides must exist before this runs, since linking and filling the record
  // both start from the edge's two end nodes.
  e->prev = nullptr;
  e->next = s->edges;
  if (s->edges != nullptr) s->edges->prev = e;
  s->edges = e;
  ++s->edgeCount;
  LinkTrianglesAcrossEdge(e->a, e->b);
  FindEdgeTriangles(e);
}

// For an edge that outlives the edit while a triangle beside it was replaced. Its neighbour slots
// and its record have to be brought round to the new triangle.
void RelinkWithRecord(TetMesherSurface* s, TetMesherNode* x, TetMesherNode* y) {
  TetMesherSurfaceEdge* r = FindSurfaceEdge(s, x, y);
  LinkTrianglesAcrossEdge(x, y);
  FindEdgeTriangles(r);
}

// Moves the record from the doubly linked edge list to the retired list, which is chained through
// next alone. The list head moves on when the record was first. The memory is not given back here.
void RetireEdge(TetMesherSurface* s, TetMesherSurfaceEdge* e) {
  if (e->prev != nullptr) e->prev->next = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  if (s->edges == e) s->edges = e->next;
  --s->edgeCount;
  e->prev = nullptr;
  e->next = s->retiredEdges;
  s->retiredEdges = e;
}

// Clears the triangle's neighbour slots and the slots that point back to it.
void DetachLinks(TetMesherTriangle* t) {
  for (TetMesherTriangle*& nb : t->neighbours) {
    if (nb == nullptr) continue;
    // Both directions are cleared: once a corner of t moves, a neighbour still pointing at t would
    // claim a shared edge that no longer exists.
    for (TetMesherTriangle*& back : nb->neighbours)
      if (back == t) back = nullptr;
    nb = nullptr;
  }
}

// Compares addresses and never reads e, so the question may be asked about a record that has
// already left the list. The cost grows with the number of edges.
bool OnEdgeList(const TetMesherSurface* s, const TetMesherSurfaceEdge* e) {
  for (const TetMesherSurfaceEdge* x = s->edges; x != nullptr; x = x->next)
    if (x == e) return true;
  return false;
}

// The split of the edge a-b of the triangles t1 and t2 at n; the record, when
// given, is retired.
int SplitEdgeOfTriangles(TetMesherSurface* s, TetMesherTriangle* t1, TetMesherTriangle* t2, TetMesherNode* a,
                         TetMesherNode* b, TetMesherNode* n, TetMesherSurfaceEdge* record) {
  // Both sides of the edge must have a triangle, and not the same one; an edge on an open border
  // is refused.
  if (t1 == nullptr || t2 == nullptr || t1 == t2) return 0;
  TetMesherNode* c1 = ThirdNode(t1, a, b);
  TetMesherNode* c2 = ThirdNode(t2, a, b);
  if (c1 == nullptr || c2 == nullptr) return 0;
  // Copied now because t1 is freed before its normal is compared.
  const double kept[3] = {t1->normal[0], t1->normal[1], t1->normal[2]};
  std::vector<TetMesherTriangle*> tris;
  std::vector<TetMesherSurfaceEdge*> records;
  if (!CreateEdgeRecords({a, c2, b, c1}, n, &records)) return 0;
  // The quad around the edge runs a, c2, b, c1, and each new triangle joins one side of it to n.
  // This winding agrees with t1 when t1 runs from a to b, and is the reverse of it when t1 runs
  // from b to a.
  if (!CreateTriangles(s, {{c1, a, n}, {a, c2, n}, {c2, b, n}, {b, c1, n}}, &tris)) {
    for (TetMesherSurfaceEdge* e : records) TetMesherPool::Release(e);
    return 0;
  }
  // The old triangles go before any linking, or an outer edge such as a-c1 would find the old and
  // the new triangle on the same side.
  FreeSurfaceTriangle(s, t1);
  FreeSurfaceTriangle(s, t2);
  if (record != nullptr) RetireEdge(s, record);
  // A normal almost opposite to the old one means that t1 ran from b to a, so all four triangles
  // are turned over together. The two neighbour slots change places with the two nodes so that
  // slot k stays opposite node k, and the stored normals are negated to match.
  if (VectorAngle(tris[0]->normal, kept) > 165.0 * kDegree) {
    for (TetMesherTriangle* t : tris) {
      std::swap(t->nodes[0], t->nodes[1]);
      std::swap(t->neighbours[0], t->neighbours[1]);
      for (double& x : t->normal) x = -x;
    }
  }
  // The four edges that meet at n receive the fresh records; the four outer edges each lost a
  // triangle and are linked again afterwards.
  for (TetMesherSurfaceEdge* e : records) RegisterEdge(s, e);
  RelinkWithRecord(s, c1, a);
  RelinkWithRecord(s, a, c2);
  RelinkWithRecord(s, c2, b);
  RelinkWithRecord(s, b, c1);
  return 1;
}

}  // namespace

// Tries n at m's position and tests each triangle of n as it would then be. The first failed test
// refuses the collapse, and nothing in the mesh is changed either way.
int NodeCollapseAllowed(TetMesherNode* n, TetMesherNode* m, int loose, double* worst) {
  const int stage = n->model != nullptr ? n->model->stage : 0;
  const bool shapeCheck = stage == 1 || stage == 23 || stage == 53;
  const double oldWorst = shapeCheck ? NodeWorstTriangleShape(n) : 0.0;
  const double normalLimit = (loose != 0 ? 30.0 : 5.0) * kDegree;
  double minAngle = 1.0 * kDegree;
  double newWorst = 0.0;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    // A triangle that holds both n and m disappears in the collapse, so its shape does not count.
    if (TriangleNodeIndex(t, m) >= 0) continue;
    const int i = TriangleNodeIndex(t, n);
    const TetMesherNode* B = t->nodes[(i + 1) % 3];
    const TetMesherNode* E = t->nodes[(i + 2) % 3];
    if (shapeCheck) {
      double smallest = 0.0, largest = 0.0;
      TriangleAngleRange(t, &smallest, &largest);
      // The limit only ever falls, in list order: a triangle with an old angle of 0.4 degrees
      // lowers it to 0.4 for itself and for the triangles after it.
      minAngle = std::min(minAngle, smallest);
    }
    double before[3], after[3];
    PlaneNormal(n->xyz, B->xyz, E->xyz, before);
    PlaneNormal(m->xyz, B->xyz, E->xyz, after);
    // Both normals take B and E in the same order, so a triangle that folds over gives an angle
    // near 180 degrees and is refused.
    if (VectorAngle(before, after) > normalLimit) return 0;
    if (shapeCheck) {
      const double r = TriangleShapeRatio(m->xyz, B->xyz, E->xyz);
      // Refused only when both bounds are exceeded: with an old worst of 70, a new ratio of 60
      // passes and one of 75 does not.
      if (r > oldWorst && r > 50.0) return 0;
      newWorst = std::max(newWorst, r);
    }
    if (AngleAt(m->xyz, B->xyz, E->xyz) < minAngle || AngleAt(B->xyz, E->xyz, m->xyz) < minAngle ||
        AngleAt(E->xyz, m->xyz, B->xyz) < minAngle)
      return 0;
  }
  if (shapeCheck) *worst = newWorst;
  return 1;
}

// Places points by the centroid. Corners (0,0,0), (3,0,0) and (0,3,0) give (1,1,0); if that place
// is taken, the points are (0.5,0.5,0), (2,0.5,0) and (0.5,2,0).
TetMesherPoint* AddFaceExtraPoints(TetMesherModel* model, TetMesherNode* t0, TetMesherNode* t1,
                                   TetMesherNode* t2) {
  TetMesherNode* const corners[3] = {t0, t1, t2};
  double c[3] = {0, 0, 0};
  for (const TetMesherNode* n : corners)
    for (int i = 0; i < 3; ++i) c[i] += n->xyz[i] / 3.0;
  const double h = model->surface->mergeDistance;
  bool crowded = false;
  // The walk stops at the first point closer than h; a point at exactly h does not count as
  // crowding.
  for (const TetMesherCell* cell = model->extraPoints; cell != nullptr && !crowded; cell = cell->next) {
    const TetMesherPoint* p = static_cast<const TetMesherPoint*>(cell->item);
    const double d[3] = {p->xyz[0] - c[0], p->xyz[1] - c[1], p->xyz[2] - c[2]};
    crowded = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) < h;
  }
  std::vector<std::vector<double>> points;
  if (!crowded) {
    points.push_back({c[0], c[1], c[2]});
  } else {
    // These midpoints are added without a distance test of their own.
    for (const TetMesherNode* n : corners)
      if (n != nullptr)
        points.push_back({0.5 * (c[0] + n->xyz[0]), 0.5 * (c[1] + n->xyz[1]), 0.5 * (c[2] + n->xyz[2])});
  }
  // Points and their cells both come from the heap pool, not from the model's pool.
  TetMesherPool& heap = TetMesherPool::Heap();
  TetMesherPoint* last = nullptr;
  for (const auto& xyz : points) {
    TetMesherPoint* p = PoolNew<TetMesherPoint>(&heap);
    if (p == nullptr) return last;
    for (int i = 0; i < 3; ++i) p->xyz[i] = xyz[i];
    TetMesherCell* before = model->extraPoints;
    model->extraPoints = PushCell(&heap, p, model->extraPoints);
    // An unchanged head means that no cell was added, so the point is on no list and has to be
    // released here. Points pushed earlier in the loop stay, and the latest of them is returned.
    if (model->extraPoints == before) {
      TetMesherPool::Release(p);
      return last;
    }
    last = p;
  }
  return last;
}

// --- Record helpers ------------------------------------------------------------------------

TetMesherCavityFace* NewCavityFace(TetMesherNode* a, TetMesherNode* b, TetMesherNode* c) {
  // The pool is reached through a, so a must belong to a model; b and c are only stored.
  TetMesherCavityFace* f = PoolNew<TetMesherCavityFace>(a->model->pool);
  if (f == nullptr) return nullptr;
  f->nodes[0] = a;
  f->nodes[1] = b;
  f->nodes[2] = c;
  return f;
}

// Removing 3-4 from the list 1-2, 3-4, 2-1, 5-6 leaves 1-2, 5-6: the first of two equal keys
// stays. The old list is used up, so the caller must go on with the returned one, which is null
// when no key is left.
TetMesherCell* RemoveEdgeKey(const TetMesherEdgeKey* key, TetMesherCell* list) {
  std::vector<TetMesherEdgeKey*> kept;
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    TetMesherEdgeKey* k = static_cast<TetMesherEdgeKey*>(c->item);
    if (SameKey(k, key)) continue;
    bool duplicate = false;
    for (const TetMesherEdgeKey* x : kept) duplicate = duplicate || SameKey(x, k);
    if (!duplicate) kept.push_back(k);
  }
  // The pool is worked out from the list, so this has to come before the cells are freed.
  TetMesherPool* pool = PoolForList(list, nullptr);
  FreeCells(list);
  TetMesherCell* out = nullptr;
  // PushCell adds at the head, so pushing from the back keeps the original order.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) out = PushCell(pool, *it, out);
  return out;
}

// Toggling the edges of a patch of triangles leaves its outline, because an edge shared by two
// triangles cancels. Triangles 1-2-3 and 1-3-4 leave 1-2, 2-3, 3-4 and 4-1. The list takes over
// the given key, so the caller must not use it after a match.
TetMesherCell* ToggleEdgeKey(TetMesherEdgeKey* key, TetMesherCell* list) {
  for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
    if (!SameKey(static_cast<const TetMesherEdgeKey*>(c->item), key)) continue;
    TetMesherCell* out = RemoveEdgeKey(key, list);
    // Released only now, because RemoveEdgeKey still compares against it.
    TetMesherPool::Release(key);
    return out;
  }
  return PushCell(PoolForList(list, key), key, list);
}

// --- Surface triangulation ------------------------------------------------------------------

int SplitSurfaceTriangle(TetMesherSurface* s, TetMesherTriangle* T, TetMesherNode* n) {
  TetMesherNode* t0 = T->nodes[0];
  TetMesherNode* t1 = T->nodes[1];
  TetMesherNode* t2 = T->nodes[2];
  if (t0 == nullptr || t1 == nullptr || t2 == nullptr || n == nullptr) return 0;
  std::vector<TetMesherSurfaceEdge*> records;
  std::vector<TetMesherTriangle*> tris;
  if (!CreateEdgeRecords({t0, t1, t2}, n, &records)) return 0;
  // Each new triangle takes one side of T in T's own direction and closes it with n, which keeps
  // T's winding.
  if (!CreateTriangles(s, {{t0, t1, n}, {t1, t2, n}, {t2, t0, n}}, &tris)) {
    for (TetMesherSurfaceEdge* e : records) TetMesherPool::Release(e);
    return 0;
  }
  FreeSurfaceTriangle(s, T);
  for (TetMesherSurfaceEdge* e : records) RegisterEdge(s, e);
  // The sides of T survive with their records, but the triangle on the inner side of each is a new
  // one.
  RelinkWithRecord(s, t0, t1);
  RelinkWithRecord(s, t1, t2);
  RelinkWithRecord(s, t2, t0);
  return 1;
}

// T and Q, the triangle across the edge, stay and give up corner sn for the new node m; two new
// triangles fill the halves on the sn side. T changes from (p, sn, r) to (p, m, r), beside the new
// (p, sn, m).
TetMesherNode* SplitSurfaceEdgeAtMidpoint(TetMesherSurface* s, TetMesherTriangle* T, int k) {
  TetMesherNode* p = T->nodes[k];
  TetMesherNode* r = T->nodes[(k + 2) % 3];
  TetMesherNode* sn = T->nodes[(k + 1) % 3];
  TetMesherTriangle* Q = T->neighbours[k];
  TetMesherNode* q = Q != nullptr ? ThirdNode(Q, r, sn) : nullptr;
  if (q == nullptr) return nullptr;
  TetMesherModel* model = s->model;
  const double mid[3] = {0.5 * (r->xyz[0] + sn->xyz[0]), 0.5 * (r->xyz[1] + sn->xyz[1]),
                         0.5 * (r->xyz[2] + sn->xyz[2])};
  TetMesherNode* m = TetMesherCreateNode(model, mid, model->lastNodeId + 1);
  if (m == nullptr) return nullptr;
  std::vector<TetMesherTriangle*> tris;
  SpareCells spares;
  // The two extra cells are for T and Q, which join m's triangle list below.
  if (!CreateTriangles(s, {{p, sn, m}, {sn, q, m}}, &tris, 2, &spares)) {
    TetMesherFreeNode(model, m);
    return nullptr;
  }
  // The id counts as used only once nothing can fail any more; a refused split leaves it for the
  // next node.
  ++model->lastNodeId;
  for (TetMesherTriangle* t : {T, Q}) {
    DetachLinks(t);
    ReplaceTriangleNode(t, sn, m);
    spares.Ensure(&m->triangles, t);
  }
  // All eight edges of the two old triangles and their halves are linked, since detaching T and Q
  // also cut their links to the triangles outside.
  for (TetMesherNode* x : {p, q}) {
    LinkTrianglesAcrossEdge(x, r);
    LinkTrianglesAcrossEdge(x, sn);
    LinkTrianglesAcrossEdge(x, m);
  }
  LinkTrianglesAcrossEdge(r, m);
  LinkTrianglesAcrossEdge(sn, m);
  return m;
}

int EdgeSplitShape(const TetMesherNode* a, const TetMesherNode* b, const double* x, double* value) {
  const TetMesherTriangle* T = FindTriangleWithNodes(a, b);
  const TetMesherTriangle* U = T != nullptr ? NeighbourTriangleAcross(T, a, b) : nullptr;
  const TetMesherNode* c = ThirdNode(T, a, b);
  const TetMesherNode* d = ThirdNode(U, a, b);
  if (c == nullptr || d == nullptr) return 0;
  // Only the angles at the opposite nodes are tested: the split divides the corner at c or d in
  // two, and x must not lie too close to either side.
  for (const TetMesherNode* o : {c, d})
    if (AngleAt(o->xyz, a->xyz, x) < kDegree || AngleAt(o->xyz, b->xyz, x) < kDegree) return 0;
  *value = std::max({0.0, TriangleShapeRatio(c->xyz, a->xyz, x), TriangleShapeRatio(c->xyz, b->xyz, x),
                     TriangleShapeRatio(d->xyz, a->xyz, x), TriangleShapeRatio(d->xyz, b->xyz, x)});
  return 1;
}

int SplitSurfaceEdgeRecord(TetMesherSurface* s, TetMesherSurfaceEdge* e, TetMesherNode* n) {
  // A record that was already retired is refused here before its triangles are read.
  if (!OnEdgeList(s, e)) return 0;
  return SplitEdgeOfTriangles(s, e->triangle1, e->triangle2, e->a, e->b, n, e);
}

// Finds the two triangles from the end nodes and passes no record, so none is retired.
int SplitSurfaceEdge(TetMesherSurface* s, TetMesherNode* a, TetMesherNode* b, TetMesherNode* n) {
  TetMesherTriangle* t1 = FindTriangleWithNodes(a, b);
  TetMesherTriangle* t2 = t1 != nullptr ? NeighbourTriangleAcross(t1, a, b) : nullptr;
  return SplitEdgeOfTriangles(s, t1, t2, a, b, n, nullptr);
}

int FlipSurfaceEdge(TetMesherSurface* s, TetMesherNode* a, TetMesherNode* b) {
  TetMesherTriangle* t1 = FindTriangleWithNodes(a, b);
  TetMesherTriangle* t2 = t1 != nullptr ? NeighbourTriangleAcross(t1, a, b) : nullptr;
  if (t1 == nullptr || t2 == nullptr || t1 == t2) return 0;
  TetMesherNode* c1 = ThirdNode(t1, a, b);
  TetMesherNode* c2 = ThirdNode(t2, a, b);
  if (c1 == nullptr || c2 == nullptr) return 0;
  // The new triangles keep the orientation of the old ones: name the ends
  // in the order in which the first triangle runs along the edge.
  if (t1->nodes[(TriangleNodeIndex(t1, a) + 1) % 3] != b) std::swap(a, b);
  std::vector<TetMesherSurfaceEdge*> records;
  std::vector<TetMesherTriangle*> tris;
  if (!CreateEdgeRecords({c1}, c2, &records)) return 0;
  // With t1 running a, b, c1, the quad is a, c2, b, c1, and both new triangles follow that
  // direction along the new diagonal c1-c2.
  if (!CreateTriangles(s, {{c2, c1, a}, {c1, c2, b}}, &tris)) {
    TetMesherPool::Release(records[0]);
    return 0;
  }
  FreeSurfaceTriangle(s, t1);
  FreeSurfaceTriangle(s, t2);
  RegisterEdge(s, records[0]);
  RelinkWithRecord(s, a, c1);
  RelinkWithRecord(s, a, c2);
  RelinkWithRecord(s, b, c1);
  RelinkWithRecord(s, b, c2);
  return 1;
}

// The diagonal s-p becomes r-q: T changes from (r, p, s) to (r, p, q), and Q takes r in place of
// p. Edge records are not touched, and 0 is returned before any change.
int FlipTriangleEdge(TetMesherTriangle* T, int k) {
  TetMesherTriangle* Q = T->neighbours[k];
  if (Q == nullptr) return 0;
  TetMesherNode* r = T->nodes[k];
  TetMesherNode* s = T->nodes[(k + 2) % 3];
  TetMesherNode* p = T->nodes[(k + 1) % 3];
  TetMesherNode* q = ThirdNode(Q, s, p);
  if (q == nullptr) return 0;
  SpareCells spares;
  // One cell puts T on q's list and one puts Q on r's list; reserving them first keeps the flip
  // from failing half way.
  if (!spares.Reserve(r->model->pool, 2)) return 0;
  DetachLinks(T);
  DetachLinks(Q);
  ReplaceTriangleNode(T, s, q);
  ReplaceTriangleNode(Q, p, r);
  spares.Ensure(&q->triangles, T);
  spares.Ensure(&r->triangles, Q);
  LinkTrianglesAcrossEdge(r, q);
  LinkTrianglesAcrossEdge(s, r);
  LinkTrianglesAcrossEdge(s, q);
  LinkTrianglesAcrossEdge(p, r);
  LinkTrianglesAcrossEdge(p, q);
  return 1;
}

int CollapseSurfaceEdge(TetMesherSurface* s, TetMesherNode* a, TetMesherNode* b, int loose, double distance) {
  double unused = 0.0;
  if (a->triangles == nullptr || a->kind == kNodeBoxCorner || a->sizeLock == 2 ||
      NodeCollapseAllowed(a, b, loose, &unused) == 0)
    return 0;
  // A corner node never moves, and a feature node may only slide along its feature to a neighbour
  // on it.
  if (a->surfaceClass == kClassCorner) return 0;
  if (a->surfaceClass == kClassFeature && !ListContains(a->featureNeighbours, b)) return 0;
  TetMesherCell* around = CollectNodeNeighbours(a);
  bool allowed = true;
  for (const TetMesherCell* c = around; c != nullptr && allowed; c = c->next) {
    const TetMesherNode* q = static_cast<const TetMesherNode*>(c->item);
    if (q == b) continue;
    // A neighbour without a triangle in common with b gains a new edge to b, whose length is
    // limited by distance; zero or less switches the limit off. With a distance of 2, a new edge
    // of 2.5 is refused.
    if (NodesShareTriangle(q, b) == 0) {
      const double d[3] = {q->xyz[0] - b->xyz[0], q->xyz[1] - b->xyz[1], q->xyz[2] - b->xyz[2]};
      allowed = !(distance > 0.0 && std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) > distance);
    } else {
      // A node next to both a and b must form a surface triangle with them. Otherwise the collapse
      // would lay two different edges to b on top of each other and pinch the surface.
      allowed = IsSurfaceTriangle(q, b, a) != 0;
    }
  }
  FreeCells(around);
  if (!allowed) return 0;
  TetMesherTriangle* t1 = FindTriangleWithNodes(a, b);
  TetMesherTriangle* t2 = t1 != nullptr ? NeighbourTriangleAcross(t1, a, b) : nullptr;
  if (t1 == nullptr || t2 == nullptr || t1 == t2) return 0;
  TetMesherNode* c1 = ThirdNode(t1, a, b);
  TetMesherNode* c2 = ThirdNode(t2, a, b);
  if (c1 == nullptr || c2 == nullptr) return 0;
  SpareCells spares;
  // Counted while t1 and t2 are still on a's list, so the reserve covers every triangle that moves
  // to b.
  if (!spares.Reserve(s->model->pool, static_cast<std::size_t>(ListLength(a->triangles)))) return 0;
  FreeSurfaceTriangle(s, t1);
  FreeSurfaceTriangle(s, t2);
  // Replacing a by b takes the triangle off a's list, which is what ends this loop. Node a stays
  // in the model with no triangles.
  while (a->triangles != nullptr) {
    TetMesherTriangle* t = static_cast<TetMesherTriangle*>(a->triangles->item);
    ReplaceTriangleNode(t, a, b);
    spares.Ensure(&b->triangles, t);
  }
  // With t1 and t2 gone, the triangles that lay beyond them now meet along b-c1 and b-c2.
  LinkTrianglesAcrossEdge(b, c1);
  LinkTrianglesAcrossEdge(b, c2);
  return 1;
}

}  // namespace tetmesher
