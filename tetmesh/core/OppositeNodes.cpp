/*
 * Compares directions, normals and distances around surface nodes to judge how two places on the
 * surface lie to each other. The tests read the triangle and feature-neighbour lists of the nodes
 * and change neither; directions and normals are worked out from the coordinates at each call. The
 * angle tests share the 15 degree tolerance, used near 0 for the same sense and near 180 for the
 * opposite one.
 */
#include "tetmesh/core/OppositeNodes.h"

#include <cmath>

#include "tetmesh/core/CellLists.h"
#include "tetmesh/core/GeometricMeasures.h"
#include "tetmesh/core/SurfaceNeighbours.h"
#include "tetmesh/core/SurfaceTriangles.h"
#include "tetmesh/core/VectorOps.h"
#include "tetmesh/refine/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kFortyFiveDegrees = M_PI / 4.0;
constexpr double kFifteenDegrees = M_PI / 12.0;
constexpr double kFacingAngle = M_PI - kFifteenDegrees;

const TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<const TetMesherNode*>(c->item); }

// The unit direction from a to b (zero for coincident nodes).
void Direction(const TetMesherNode* a, const TetMesherNode* b, double u[3]) {
  Sub(b->xyz, a->xyz, u);
  const double l = Length(u);
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) u[i] /= l;
}

// The angle of two unit vectors from their cosine, clamped.
double AngleOf(const double* u, const double* v) {
  const double c = Dot(u, v);
  // Round-off can push the cosine of two unit vectors just past 1, where acos gives NaN. A zero
  // vector from Direction has cosine 0 and so an angle of 90 degrees, which fails the parallel and
  // the opposite test alike.
  if (c >= 1.0) return 0.0;
  if (c <= -1.0) return M_PI;
  return std::acos(c);
}

void RecomputedNormal(const TetMesherTriangle* t, double n[3]) {
  UnitTriangleNormal(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, n);
}

}  // namespace

int ReentrantEdgeFaces(const TetMesherNode* a, const TetMesherNode* p, const TetMesherTriangle* t1,
                       const TetMesherTriangle* t2, double* d1, double* d2) {
  if (t1 == nullptr || t2 == nullptr) return 0;
  const TetMesherNode* c1 = ThirdNode(t1, a, p);
  const TetMesherNode* c2 = ThirdNode(t2, a, p);
  if (c1 == nullptr || c2 == nullptr) return 0;
  AltitudeDirection(t1, c1, d1);
  AltitudeDirection(t2, c2, d2);
  double n1[3], n2[3];
  RecomputedNormal(t1, n1);
  RecomputedNormal(t2, n2);
  // Coplanar triangles fail, since each normal is then at 90 degrees to the other's altitude. A
  // square inner corner with n1 = d2 = (0,0,1) and n2 = d1 = (1,0,0) gives 0 degrees twice and
  // passes.
  return VectorAngle(n1, d2) < kFortyFiveDegrees && VectorAngle(n2, d1) < kFortyFiveDegrees ? 1 : 0;
}

int OnReentrantEdge(const TetMesherNode* n) {
  if (n->featureNeighbours == nullptr || n->surfaceClass != 6) return 0;
  const TetMesherNode* p = static_cast<const TetMesherNode*>(n->featureNeighbours->item);
  const TetMesherTriangle* found[2] = {nullptr, nullptr};
  int count = 0;
  for (const TetMesherCell* c = n->triangles; c != nullptr && count < 2; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    if (TriangleNodeIndex(t, p) >= 0) found[count++] = t;
  }
  // An edge with a single triangle has no fold to judge. The order of the two found does not
  // matter, as the test is symmetric.
  if (count < 2) return 0;
  double d1[3], d2[3];
  return ReentrantEdgeFaces(n, p, found[0], found[1], d1, d2);
}

int HaveFacingTriangles(const TetMesherNode* a, const TetMesherNode* b) {
  for (const TetMesherCell* c = a->triangles; c != nullptr; c = c->next) {
    double na[3];
    RecomputedNormal(static_cast<const TetMesherTriangle*>(c->item), na);
    for (const TetMesherCell* d = b->triangles; d != nullptr; d = d->next) {
      double nb[3];
      RecomputedNormal(static_cast<const TetMesherTriangle*>(d->item), nb);
      if (AngleOf(na, nb) > kFacingAngle) return 1;
    }
  }
  return 0;
}

int ParallelFeatureLines(const TetMesherNode* a, const TetMesherNode* b) {
  if (a->featureCount != b->featureCount || (a->featureCount != 2 && a->featureCount != 3)) return 0;
  for (const TetMesherCell* c = a->featureNeighbours; c != nullptr; c = c->next) {
    double u[3];
    Direction(a, NodeOf(c), u);
    bool found = false;
    for (const TetMesherCell* d = b->featureNeighbours; d != nullptr && !found; d = d->next) {
      double v[3];
      Direction(b, NodeOf(d), v);
      // Directions of b are not used up by a match: two directions of a at 0 and 20 degrees both
      // match one of b at 10. Swapping a and b can therefore change the answer.
      found = AngleOf(u, v) <= kFifteenDegrees;
    }
    if (!found) return 0;
  }
  return 1;
}

TetMesherNode* ParallelFeatureBranch(const TetMesherNode* t, const TetMesherNode* e) {
  if (t->featureCount != 3 || e->featureCount != 2) return nullptr;
  // The outer loop follows e, so its earliest direction with a match decides, even if a later one
  // would match a node earlier in t's list.
  for (const TetMesherCell* c = e->featureNeighbours; c != nullptr; c = c->next) {
    double v[3];
    Direction(e, NodeOf(c), v);
    for (const TetMesherCell* d = t->featureNeighbours; d != nullptr; d = d->next) {
      double w[3];
      Direction(t, NodeOf(d), w);
      const double angle = AngleOf(v, w);
      if (angle <= kFifteenDegrees || angle >= kFacingAngle) return static_cast<TetMesherNode*>(d->item);
    }
  }
  return nullptr;
}

TetMesherNode* CloserSurfaceNeighbour(TetMesherNode* n, const TetMesherNode* c) {
  TetMesherCell* list = CollectNodeNeighbours(n);
  TetMesherNode* best = nullptr;
  double bound = 1e37;
  for (const TetMesherCell* cell = list; cell != nullptr; cell = cell->next) {
    const double d = Distance(NodeOf(cell)->xyz, c->xyz);
    if (d < bound) {
      bound = d;
      best = static_cast<TetMesherNode*>(cell->item);
    }
  }
  // The cells belong to this function; best points to a node, not to a cell, and stays valid.
  FreeCells(list);
  // With n at distance 10 from c, a neighbour at 9.4 is returned and one at 9.6 is not.
  if (best != nullptr && bound <= 0.95 * Distance(n->xyz, c->xyz)) return best;
  return nullptr;
}

int NoNearerFeatureNeighbour(const TetMesherNode* n, const TetMesherNode* c) {
  const double own = Distance(n->xyz, c->xyz);
  for (const TetMesherCell* cell = n->featureNeighbours; cell != nullptr; cell = cell->next) {
    const TetMesherNode* r = NodeOf(cell);
    // c can be a feature neighbour of n itself; at distance 0 from itself it would force a result
    // of 0. With own = 10, a neighbour at 9.95 is tolerated and one at 9.8 is not.
    if (r != c && Distance(r->xyz, c->xyz) < 0.99 * own) return 0;
  }
  return 1;
}

}  // namespace tetmesher
