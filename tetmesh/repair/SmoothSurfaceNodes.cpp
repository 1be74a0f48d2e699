/*
 * Repairs the surface by adding nodes. AddNodesOnSmoothSurface looks for wide crease triangles
 * that open onto a flat strip and lets NodeInStrip place a node there. ResolveCollapsedFacets
 * gives a node shared by two separate fans of triangles a twin, hands the second fan to it and
 * tries to move the two apart. The fan numbers that NumberFans writes into the triangles' mark
 * decide which triangles change hands, and MoveNode keeps ratios and normals in step with the
 * positions.
 */
#include "tetmesh/repair/SmoothSurfaceNodes.h"

#include <cmath>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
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
constexpr int kStripSteps = 5;
constexpr int kFanSteps = 20;

TetMesherTriangle* Triangle(const TetMesherCell* c) { return static_cast<TetMesherTriangle*>(c->item); }

bool IsCornerOrFeature(const TetMesherNode* n) {
  return n->surfaceClass == kClassCorner || n->surfaceClass == kClassFeature;
}

// Walks from the wide crease triangle t (obtuse at n) into the flat strip
// beyond its edge a-b and splits the front edge reached after two to five
// steps; the new node or null.
TetMesherNode* NodeInStrip(TetMesherSurface* surface, TetMesherTriangle* t, TetMesherNode* n) {
  if (!IsCornerOrFeature(t->nodes[0]) || !IsCornerOrFeature(t->nodes[1]) || !IsCornerOrFeature(t->nodes[2]))
    return nullptr;
  const int i = TriangleNodeIndex(t, n);
  if (!(TriangleAngle(t, i) > 120 * kDegree)) return nullptr;
  TetMesherNode* a = t->nodes[(i + 2) % 3];
  TetMesherNode* b = t->nodes[(i + 1) % 3];
  // Creases have to run along n-a and n-b but not along a-b, so that stepping over a-b crosses no
  // crease.
  if (!ListContains(n->featureNeighbours, a) || !ListContains(n->featureNeighbours, b) ||
      ListContains(a->featureNeighbours, b))
    return nullptr;
  TetMesherTriangle* cur = t;
  TetMesherTriangle* u = NeighbourTriangleAcross(cur, a, b);
  if (u == nullptr) return nullptr;
  int steps = 0;
  TetMesherNode* last = nullptr;
  while (true) {
    if (VectorAngle(cur->normal, u->normal) > kDegree) break;
    TetMesherNode* x = ThirdNode(u, a, b);
    if (x == nullptr || !IsCornerOrFeature(x)) break;
    const double len = Distance(b->xyz, a->xyz);
    const double w = Distance(x->xyz, a->xyz);
    const double v = Distance(x->xyz, b->xyz);
    // The front moves to the longest side of u, provided the angle at its kept end is narrow. For
    // a front of 4 with x at 5 from a and 2 from b, a stays, b is dropped and a-x becomes the
    // front.
    if (w > v && w > len && AngleAtNode(a, x, b) < 45 * kDegree) {
      last = b;
      b = x;
    } else if (v > w && v > len && AngleAtNode(b, a, x) < 45 * kDegree) {
      last = a;
      a = x;
    } else {
      break;
    }
    ++steps;
    cur = u;
    if (steps == kStripSteps) break;
    u = NeighbourTriangleAcross(cur, a, b);
    if (u == nullptr) break;
  }
  if (steps < 2) return nullptr;
  // The node dropped last lies opposite the front in the last triangle entered, so its index names
  // the edge to split.
  const int k = TriangleNodeIndex(cur, last);
  return k >= 0 ? SplitSurfaceEdgeAtMidpoint(surface, cur, k) : nullptr;
}

// Numbers the fans of n's triangles in their mark fields; the number of fans,
// with the triangles reached in *reached.
int NumberFans(TetMesherNode* n, int* reached) {
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) Triangle(c)->mark = 0;
  int fans = 0;
  *reached = 0;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    TetMesherTriangle* t0 = Triangle(c);
    if (t0->mark != 0) continue;
    ++fans;
    TetMesherTriangle* t = t0;
    // Setting s to the corner before n makes the walk leave over the other side, and from there it
    // keeps turning the same way round n until it meets an open edge, the start or the step limit.
    TetMesherNode* s = t0->nodes[(TriangleNodeIndex(t0, n) + 2) % 3];
    int count = 1;
    for (int steps = 0;;) {
      t->mark = fans;
      const int k = TriangleNodeIndex(t, n);
      TetMesherNode* x = t->nodes[(k + 1) % 3];
      if (x == s) x = t->nodes[(k + 2) % 3];
      TetMesherTriangle* u = NeighbourTriangleAcross(t, n, x);
      if (u == nullptr) break;
      ++steps;
      // The start is not counted twice: a closed fan of six adds 6. A walk cut off at 20 steps, or
      // one that runs over triangles already numbered, makes the total exceed the list length,
      // which the caller checks.
      if (u != t0) ++count;
      if (u == t0 || steps == kFanSteps) break;
      s = x;
      t = u;
    }
    *reached += count;
  }
  return fans;
}

// The mean position of the node's surface neighbours (the node's own place
// when it has none).
void RingCentre(TetMesherNode* n, double* out) {
  TetMesherCell* around = CollectNodeNeighbours(n);
  double sum[3] = {0, 0, 0};
  int count = 0;
  for (const TetMesherCell* c = around; c != nullptr; c = c->next, ++count)
    for (int d = 0; d < 3; ++d) sum[d] += static_cast<const TetMesherNode*>(c->item)->xyz[d];
  FreeCells(around);
  for (int d = 0; d < 3; ++d) out[d] = count > 0 ? sum[d] / count : n->xyz[d];
}

void MoveNode(TetMesherNode* n, const double* p) {
  Copy(p, n->xyz);
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    TetMesherTriangle* t = Triangle(c);
    t->shapeRatio = TriangleShapeRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz);
    UpdateTriangleNormal(t);
  }
}

}  // namespace

int AddNodesOnSmoothSurface(TetMesherModel* model) {
  int count = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->surfaceClass != kClassFeature) continue;
    for (TetMesherCell* c = n->triangles; c != nullptr;) {
      TetMesherCell* next = c->next;
      TetMesherTriangle* t = Triangle(c);
      c = next;
      TetMesherNode* m = NodeInStrip(model->surface, t, n);
      if (m == nullptr) continue;
      m->kind = kNodeRecovery;
      m->surfaceClass = kClassSmooth;
      SwapEdgesAroundNode(m);
      ++count;
    }
  }
  if (count > 0) TetMesherMessage(model->params, "Add nodes on smooth surface: %d\n", count);
  return count;
}

// Judges a move of n to p by how its triangles fold against their outer neighbours. Those whose
// fold gets smaller must hold more than 60 percent of the angle around n: of four corners of 90
// degrees, three (270 of 360) suffice and two (180) do not. A triangle turned over, badly shaped
// or without an outer neighbour refuses the move.
int FacetMoveAllowed(const TetMesherNode* n, const double* p) {
  double total = 0.0, gained = 0.0;
  for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = Triangle(c);
    const int i = TriangleNodeIndex(t, n);
    const TetMesherNode* q = t->nodes[(i + 1) % 3];
    const TetMesherNode* r = t->nodes[(i + 2) % 3];
    double nu[3];
    UnitTriangleNormal(p, q->xyz, r->xyz, nu);
    if (VectorAngle(t->normal, nu) > 165 * kDegree) return 0;
    if (TriangleShapeRatio(p, q->xyz, r->xyz) > 30) return 0;
    const TetMesherTriangle* outer = t->neighbours[i];
    if (outer == nullptr) return 0;
    const double a = AngleAtNode(n, q, r);
    total += a;
    const double before = VectorAngle(t->normal, outer->normal);
    const double after = VectorAngle(nu, outer->normal);
    if (after > 165 * kDegree && before < after) return 0;
    if (before > after) gained += a;
  }
  return gained > 0.6 * total ? 1 : 0;
}

void ShiftNodeAlongNormal(TetMesherNode* n, const double* u, double s) {
  const double p[3] = {n->xyz[0] + s * u[0], n->xyz[1] + s * u[1], n->xyz[2] + s * u[2]};
  MoveNode(n, p);
}

void ResolveCollapsedFacets(TetMesherModel* model) {
  const double tol = 0.001 * model->surface->meanEdgeLength;
  int count = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->triangles == nullptr) continue;
    const int c = ListLength(n->triangles);
    int reached = 0;
    if (NumberFans(n, &reached) != 2 || reached != c) continue;
    model->lastNodeId += 1;
    TetMesherNode* m = TetMesherCreateNode(model, n->xyz, model->lastNodeId);
    if (m == nullptr) continue;
    for (TetMesherCell* cell = n->triangles; cell != nullptr;) {
      TetMesherCell* next = cell->next;
      if (Triangle(cell)->mark == 2) ReplaceTriangleNode(Triangle(cell), n, m);
      cell = next;
    }
    double nN[3], nM[3], cN[3], cM[3], dN[3], dM[3];
    // Taken after the hand-over, so that each normal and centre describes one fan alone.
    MeanSurfaceNormal(n, nN);
    MeanSurfaceNormal(m, nM);
    RingCentre(n, cN);
    RingCentre(m, cM);
    Sub(cN, n->xyz, dN);
    Sub(cM, m->xyz, dM);
    const double f = Dot(dN, nN);
    const double g = Dot(dM, nM);
    bool moved = false;
    // For a closed fan of three triangles the centre lies in the plane of the three neighbours, so
    // the fan becomes flat and FacetMoveAllowed is not asked.
    if (std::fabs(f) > tol && (ListLength(n->triangles) == 3 || FacetMoveAllowed(n, cN) != 0)) {
      MoveNode(n, cN);
      moved = true;
    }
    if (std::fabs(g) > tol && (ListLength(m->triangles) == 3 || FacetMoveAllowed(m, cM) != 0)) {
      MoveNode(m, cM);
      moved = true;
    }
    if (!moved) {
      // Last resort when neither node went to its centre: with a mean edge length of 2, tol is
      // 0.002, and f = 0.01 with g = 0.03 shifts both nodes by 0.002 along their normals. With
      // opposite signs the two stay at one place and are not counted.
      if (f > tol && g > tol) {
        ShiftNodeAlongNormal(n, nN, tol);
        ShiftNodeAlongNormal(m, nM, tol);
        moved = true;
      } else if (f < -tol && g < -tol) {
        ShiftNodeAlongNormal(n, nN, -tol);
        ShiftNodeAlongNormal(m, nM, -tol);
        moved = true;
      }
    }
    if (moved) ++count;
    // Needed even without a move, since the hand-over changed the triangles of both nodes.
    ClassifySurfaceNode(n);
    ClassifySurfaceNode(m);
  }
  if (count > 0) TetMesherMessage(model->params, "Resolved collapsed facets: %d\n", count);
}

}  // namespace tetmesher
