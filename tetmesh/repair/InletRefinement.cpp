/*
 * Grades the surface mesh around nodes of size lock 2 whose size lies below params->inletSize.
 * RefineNearInlets drives the work: it gathers those nodes, has RefineAroundInletNode build the
 * first ring and RefineInletNeighbourhood the second, then shifts flat nodes of layer 2 to better
 * places. The stages hand over through the nodes' layer (0 for an inlet, 1 and 2 for the rings)
 * and the triangles' refineMark, where a value other than 0 keeps a triangle from being filled.
 * Their order therefore matters, as does clearing the marks between the rings.
 */
#include "tetmesh/repair/InletRefinement.h"

#include <cmath>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/edits/MeshEdits.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/repair/SurfaceSwaps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;
constexpr int kRingIterations = 10;
constexpr int kWalkTriangles = 5;
constexpr int kInletLock = 2;
constexpr int kKindRingOnEdge = 16;
constexpr int kRingDone = 2;
constexpr int kRingKept = 3;

TetMesherTriangle* Triangle(const TetMesherCell* c) { return static_cast<TetMesherTriangle*>(c->item); }
TetMesherNode* Node(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }

double AngleAtPoint(const double* n, const double* a, const double* b) {
  double u[3], v[3];
  Sub(a, n, u);
  Sub(b, n, v);
  return VectorAngle(u, v);
}

void PointOnEdge(const TetMesherNode* n, const TetMesherNode* p, double g, double* out) {
  for (int d = 0; d < 3; ++d) out[d] = n->xyz[d] + g * (p->xyz[d] - n->xyz[d]);
}

void Midpoint(const double* a, const double* b, double* out) {
  for (int d = 0; d < 3; ++d) out[d] = 0.5 * (a[d] + b[d]);
}

void MarkTriangles(const TetMesherNode* n, int mark) {
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) Triangle(c)->refineMark = mark;
}

// A first-ring node just made on an edge at n.
void SetRingNode(TetMesherNode* m, TetMesherNode* n, double newSize, int surfaceClass) {
  m->size = newSize;
  m->surfaceClass = surfaceClass;
  m->kind = kKindRingOnEdge;
  m->layer = 1;
  m->depth = 0;
  SwapEdgesAroundNodeGraded(m, n);
}

// Splits the edge a-b at x when the split keeps the shapes below maxShape.
TetMesherNode* SplitEdgeIfShaped(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, const double* x,
                                 double maxShape) {
  double worst = 0.0;
  if (EdgeSplitShape(a, b, x, &worst) == 0 || !(worst < maxShape)) return nullptr;
  return InsertNodeOnEdge(model, a, b, x);
}

// The first node that the filling of n's ring places in one of its open
// triangles, or null when no triangle yields one.
TetMesherNode* FillRingOnce(TetMesherModel* model, TetMesherNode* n, double size, double minLen) {
  const TetMesherSurface* surface = model->surface;
  for (TetMesherCell* c = n->triangles; c != nullptr;) {
    TetMesherTriangle* t = Triangle(c);
    c = c->next;
    if (t->refineMark != 0) continue;
    const int i = TriangleNodeIndex(t, n);
    TetMesherNode* s = t->nodes[(i + 1) % 3];
    TetMesherNode* r = t->nodes[(i + 2) % 3];
    if (Distance(r->xyz, s->xyz) < minLen) continue;
    if (AngleAtNode(n, s, r) < 80 * kDegree) {
      t->refineMark = kRingDone;
      continue;
    }
    const TetMesherTriangle* t2 = t->neighbours[i];
    if (t2 == nullptr) continue;
    double f[3];
    FootOnLine(n, s, r, f);
    double unusedAngle = 0.0;
    // The foot of the perpendicular from n has to fall between s and r. There it sees the two ends
    // at 180 degrees, while beyond either end the angle drops to 0, so the 135-degree test
    // separates the cases.
    if (!IsPointOnEdge(f, s->xyz, r->xyz, &unusedAngle, surface->mergeDistance, surface->flatAngle) ||
        !(AngleAtPoint(f, s->xyz, r->xyz) > 135 * kDegree))
      continue;
    double mid[3];
    Midpoint(s->xyz, r->xyz, mid);
    TetMesherNode* m = nullptr;
    // Across a fold of more than 15 degrees a point off the edge would leave the fold's line, so
    // the new node goes on the edge itself; on flatter ground it goes into the surface along the
    // corner's bisector.
    if (VectorAngle(t->normal, t2->normal) > 15 * kDegree) {
      if (Distance(f, n->xyz) < surface->mergeDistance) {
        // n already lies on the edge: put it there, without a new node.
        double worst = 0.0;
        if (EdgeSplitShape(s, r, n->xyz, &worst) != 0 && worst < 50)
          SplitSurfaceEdge(model->surface, s, r, n);
        continue;
      }
      double x[3];
      // Halfway between foot and midpoint: with s at 0, r at 10 and the foot at 2, the midpoint is
      // 5 and the node goes to 3.5.
      Midpoint(f, mid, x);
      m = SplitEdgeIfShaped(model, s, r, x, 50);
    } else {
      double x[3];
      BisectorPoint(t, i, size, x);
      m = InsertNodeNearPoint(model, t, x, 179 * kDegree, 50, minLen);
      if (m == nullptr && Distance(mid, n->xyz) > 0.5 * size) m = SplitEdgeIfShaped(model, s, r, mid, 50);
    }
    if (m != nullptr) return m;
  }
  return nullptr;
}

// Splits the edge a-b of the walk at its midpoint when the shapes allow.
TetMesherNode* SplitCrossedEdge(TetMesherModel* model, TetMesherNode* q, TetMesherNode* r, double maxShape) {
  double mid[3];
  Midpoint(q->xyz, r->xyz, mid);
  return SplitEdgeIfShaped(model, q, r, mid, maxShape);
}

}  // namespace

// For an ordinary neighbour the piece beyond the new node stays at least minLen long: with size 1
// and minLen 0.2, length 3 gives 1/3 and length 1.1 gives -1. Between two inlet nodes both ends
// want a ring node: length 3 gives 1/3, which leaves room for the other end's node, while length 2
// gives 0.5, one node for both.
double InletSplitFraction(const TetMesherNode* n, const TetMesherNode* p, double minLen, double size) {
  const double c = Distance(p->xyz, n->xyz);
  if (c < minLen) return -1.0;
  if (p->sizeLock == kInletLock) return c > 2 * size + minLen ? size / c : 0.5;
  return c >= minLen + size ? size / c : -1.0;
}

// Adds the unit vectors along the two sides, so the direction halves the corner angle whatever the
// side lengths. For sides along x and y and d = 2 the offset is (1.414, 1.414, 0). The sides must
// not point in opposite directions, as their sum then has no direction.
int BisectorPoint(const TetMesherTriangle* t, int i, double d, double* out) {
  const TetMesherNode* c = t->nodes[i];
  double u[3], w[3], h[3];
  Sub(t->nodes[(i + 1) % 3]->xyz, c->xyz, u);
  Sub(t->nodes[(i + 2) % 3]->xyz, c->xyz, w);
  NormalizeVector(u);
  NormalizeVector(w);
  for (int k = 0; k < 3; ++k) h[k] = 0.5 * (u[k] + w[k]);
  NormalizeVector(h);
  for (int k = 0; k < 3; ++k) out[k] = c->xyz[k] + d * h[k];
  return 1;
}

// Projects x onto the plane of the current triangle and, when the projection falls outside,
// crosses the side reported by the test into the neighbour. Once inside a triangle, the search
// ends there, with or without a node. A walk that stops outside splits the longest edge crossed so
// far if it exceeds minLen; one that runs out of neighbours first gives null.
TetMesherNode* InsertNodeNearPoint(TetMesherModel* model, TetMesherTriangle* t, const double* x,
                                   double maxAngle, double maxShape, double minLen) {
  TetMesherNode* q = nullptr;
  TetMesherNode* r = nullptr;
  double dq = 0.0;
  for (int visited = 1; t != nullptr; ++visited) {
    double d[3], p[3];
    Sub(x, t->nodes[0]->xyz, d);
    const double along = Dot(d, t->normal);
    for (int k = 0; k < 3; ++k) p[k] = x[k] - along * t->normal[k];
    int edge = -1;
    if (PointInsideTrianglePrism(p, t->nodes[0], t->nodes[1], t->nodes[2], &edge) != 0) {
      bool acceptable = true;
      for (int k = 0; k < 3 && acceptable; ++k) {
        const double* a = t->nodes[k]->xyz;
        const double* b = t->nodes[(k + 1) % 3]->xyz;
        acceptable = AngleAtPoint(p, a, b) <= maxAngle && TriangleShapeRatio(p, a, b) <= maxShape;
      }
      if (acceptable) {
        model->lastNodeId += 1;
        TetMesherNode* m = TetMesherCreateNode(model, p, model->lastNodeId);
        if (m == nullptr) return nullptr;
        if (SplitSurfaceTriangle(model->surface, t, m) == 0) {
          TetMesherDeleteNode(model, m);
          return nullptr;
        }
        return m;
      }
      TetMesherNode* last = nullptr;
      TetMesherNode* corners[3] = {t->nodes[0], t->nodes[1], t->nodes[2]};
      for (int k = 0; k < 3; ++k) {
        TetMesherNode* a = corners[k];
        TetMesherNode* b = corners[(k + 1) % 3];
        double unused = 0.0;
        if (!IsPointOnEdge(p, a->xyz, b->xyz, &unused, 0.01 * Distance(b->xyz, a->xyz), kDegree) ||
            !(AngleAtPoint(p, a->xyz, b->xyz) > 135 * kDegree))
          continue;
        TetMesherNode* m = SplitEdgeIfShaped(model, a, b, p, maxShape);
        if (m != nullptr) last = m;
      }
      return last;
    }
    if (edge < 0) return nullptr;  // on a side of the triangle
    TetMesherNode* e0 = t->nodes[(edge + 1) % 3];
    TetMesherNode* e1 = t->nodes[(edge + 2) % 3];
    const double len = Distance(e0->xyz, e1->xyz);
    bool stop = false;
    // The walk goes on while the crossed edges do not get shorter. For lengths 1.0, 1.4 and 1.2 it
    // stops at the third and splits the one of 1.4, still held in q and r.
    if (len >= dq) {
      q = e0;
      r = e1;
      dq = len;
    } else {
      stop = true;
    }
    TetMesherTriangle* next = t->neighbours[edge];
    if (next != nullptr && VectorAngle(next->normal, t->normal) > 15 * kDegree) stop = true;
    if (stop || visited == kWalkTriangles)
      return dq > minLen ? SplitCrossedEdge(model, q, r, maxShape) : nullptr;
    t = next;
  }
  return nullptr;
}

// Tries x in place of n without moving anything and compares the resulting normals with the stored
// ones, which must therefore be up to date. After a return of 0, worst covers just the triangles
// before the refused one and is of no use.
int InletNodeMoveAllowed(const TetMesherNode* n, const double* x, double maxAngle, double* worst) {
  *worst = 0.0;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = Triangle(c);
    const double* p[3];
    for (int k = 0; k < 3; ++k) p[k] = t->nodes[k] == n ? x : t->nodes[k]->xyz;
    double nu[3];
    UnitTriangleNormal(p[0], p[1], p[2], nu);
    if (VectorAngle(t->normal, nu) > maxAngle) return 0;
    *worst = std::fmax(*worst, TriangleShapeRatio(p[0], p[1], p[2]));
  }
  return 1;
}

// Splits the edge n-q at the fraction the inlet grading asks for; the new
// node, or null when the edge is too short or the insertion failed.
static TetMesherNode* SplitInletEdge(TetMesherModel* model, TetMesherNode* n, TetMesherNode* q, double minLen,
                                     double size) {
  const double g = InletSplitFraction(n, q, minLen, size);
  if (g <= 0) return nullptr;
  double x[3];
  PointOnEdge(n, q, g, x);
  return InsertNodeOnEdge(model, n, q, x);
}

int RefineAroundInletNode(TetMesherModel* model, TetMesherNode* n) {
  const double size = n->size;
  const double minLen = 0.2 * size;
  const double newSize = 1.2 * size;
  int count = 0;
  // Along the creases.
  for (TetMesherCell* c = n->featureNeighbours; c != nullptr; c = c->next) {
    TetMesherNode* p = Node(c);
    if (Distance(p->xyz, n->xyz) < minLen) continue;
    TetMesherNode* m = SplitInletEdge(model, n, p, minLen, size);
    if (m == nullptr) continue;
    // Puts m into the crease chain between n and p in both directions; otherwise the two would
    // still be listed as crease neighbours although m now lies between them.
    c->item = m;
    p->featureNeighbours = ListReplaceItem(p->featureNeighbours, n, m);
    m->featureNeighbours = PushCell(model->pool, n, m->featureNeighbours);
    m->featureNeighbours = PushCell(model->pool, p, m->featureNeighbours);
    SetRingNode(m, n, newSize, kClassFeature);
    ++count;
  }
  // Across the crease.
  if (n->surfaceClass == kClassFeature) {
    TetMesherNode* cross[2] = {nullptr, nullptr};
    FindFeatureCrossNeighbours(n, &cross[0], &cross[1]);
    for (TetMesherNode* q : cross) {
      if (q == nullptr) continue;
      TetMesherNode* m = SplitInletEdge(model, n, q, minLen, size);
      if (m == nullptr) continue;
      SetRingNode(m, n, newSize, kClassSmooth);
      ++count;
    }
  }
  // All remaining neighbours.
  TetMesherCell* around = CollectNodeNeighbours(n);
  for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
    TetMesherNode* q = Node(c);
    // The list was gathered before the loop, and the swaps around new nodes may since have removed
    // the edge n-q.
    if (NodesShareTriangle(n, q) == 0) continue;
    TetMesherNode* m = SplitInletEdge(model, n, q, minLen, size);
    if (m == nullptr) continue;
    SetRingNode(m, n, newSize, kClassSmooth);
    ++count;
  }
  FreeCells(around);
  MarkTriangles(n, 0);
  // Filling the ring.
  for (int iteration = 0; iteration < kRingIterations; ++iteration) {
    TetMesherNode* m = FillRingOnce(model, n, size, minLen);
    if (m == nullptr) break;
    m->size = newSize;
    m->kind = kNodeSurface;
    m->layer = 1;
    m->depth = 0;
    SwapEdgesAroundNodeGraded(m, n);
    MarkTriangles(m, kRingDone);
    ++count;
  }
  return count;
}

// Works with n's own size, which for a first-ring node is 1.2 times that of its inlet. Far edges
// opposite n are split first, one per iteration because the swaps can change n's triangle list;
// then long edges running out from n are halved.
void RefineInletNeighbourhood(TetMesherModel* model, TetMesherNode* n) {
  const double size = n->size;
  if (2 * size < 0) return;
  for (int iteration = 0; iteration < kRingIterations; ++iteration) {
    TetMesherNode* made = nullptr;
    for (TetMesherCell* c = n->triangles; c != nullptr && made == nullptr;) {
      TetMesherTriangle* t = Triangle(c);
      c = c->next;
      if (t->refineMark != 0) continue;
      const int i = TriangleNodeIndex(t, n);
      TetMesherNode* s = t->nodes[(i + 1) % 3];
      TetMesherNode* r = t->nodes[(i + 2) % 3];
      if (Distance(r->xyz, s->xyz) < 2 * size || DistanceToLine(n->xyz, s, r) < size) continue;
      if (AngleAtNode(n, s, r) < 60 * kDegree) {
        t->refineMark = kRingDone;
        continue;
      }
      double mid[3];
      Midpoint(s->xyz, r->xyz, mid);
      TetMesherNode* m = SplitEdgeIfShaped(model, s, r, mid, 30);
      if (m == nullptr) continue;
      m->kind = kNodeSurface;
      m->layer = 2;
      m->depth = 0;
      SwapEdgesAroundNodeGraded(m, n);
      MarkTriangles(m, kRingDone);
      made = m;
    }
    if (made == nullptr) break;
  }
  TetMesherCell* around = CollectNodeNeighbours(n);
  for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
    TetMesherNode* q = Node(c);
    if (q->layer == 0 || NodesShareTriangle(n, q) == 0) continue;
    // The crease link has to be listed at both ends. Such edges stay whole, as the split below
    // does not update crease neighbours and would break the chain.
    const bool crease = n->surfaceClass != kClassSmooth && q->surfaceClass != kClassSmooth &&
                        ListContains(n->featureNeighbours, q) && ListContains(q->featureNeighbours, n);
    if (crease) continue;
    if (Distance(q->xyz, n->xyz) > 3 * size) {
      double mid[3];
      Midpoint(n->xyz, q->xyz, mid);
      TetMesherNode* m = InsertNodeOnEdge(model, n, q, mid);
      if (m != nullptr) {
        m->surfaceClass = kClassSmooth;
        m->kind = kNodeSurface;
        m->layer = 2;
        m->depth = 0;
        SwapEdgesAroundNodeGraded(m, nullptr);
      }
    }
    // A neighbour still at -1 joins layer 2, so the smoothing in RefineNearInlets can move it too.
    if (q->layer == -1) q->layer = 2;
  }
  FreeCells(around);
}

void RefineNearInlets(TetMesherModel* model) {
  const double s = model->params->inletSize;
  // Gathered before refining starts, since new nodes enter the model as the rings grow, and layer
  // 0 has to be set on the inlets before the second ring tests for it.
  std::vector<TetMesherNode*> inlets;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->sizeLock != kInletLock || n->triangles == nullptr || !(n->size > 0) || !(n->size < s)) continue;
    n->layer = 0;
    if (n->size < 0.05 * s) n->size = 0.05 * s;
    inlets.push_back(n);
  }
  if (inlets.empty()) return;
  int count = 0;
  for (TetMesherNode* n : inlets) count += RefineAroundInletNode(model, n);
  for (TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next)
    if (t->refineMark != kRingKept) t->refineMark = 0;
  for (TetMesherNode* n : inlets) {
    // Swap before marking, because the swaps decide which triangles touch n. The marks then keep
    // the second ring from splitting far edges of triangles at an inlet.
    SwapEdgesAroundNode(n);
    MarkTriangles(n, kRingDone);
  }
  if (count > 0) {
    TetMesherMessage(model->params, "Inserted node on surface near inlets: %d\n", count);
    UpdateTriangleShapes(model);
  }
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->layer != 1) continue;
    n->sizeLock = kInletLock;
    n->kind = kNodeSurface;
    RefineInletNeighbourhood(model, n);
  }
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->layer != 2) continue;
    n->kind = kNodeSurface;
    if (!IsFlatNode(n, kDegree)) continue;
    double worst = NodeWorstTriangleShape(n);
    double best[3];
    bool found = false;
    TetMesherCell* around = CollectNodeNeighbours(n);
    for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
      const TetMesherNode* p = Node(c);
      // Tries 5, 10, 15 and 20 percent of the way to each neighbour and leaves a direction at the
      // first step that does not improve. From a worst ratio of 4.0, steps of 3.5, 3.2 and 3.3
      // keep the 10 percent place, and the next neighbour has to beat 3.2 with its first step.
      for (int k = 1; k <= 4; ++k) {
        double x[3];
        for (int d = 0; d < 3; ++d) x[d] = n->xyz[d] + 0.05 * k * (p->xyz[d] - n->xyz[d]);
        double w = 0.0;
        if (InletNodeMoveAllowed(n, x, kDegree, &w) == 0 || !(w < worst)) break;
        Copy(x, best);
        worst = w;
        found = true;
      }
    }
    FreeCells(around);
    if (!found) continue;
    Copy(best, n->xyz);
    for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
      TetMesherTriangle* t = Triangle(c);
      t->shapeRatio = TriangleShapeRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz);
      UpdateTriangleNormal(t);
    }
  }
}

}  // namespace tetmesher
