#include "tetmesh/core/OppositeNodes.h"

#include <cmath>

#include "tetmesh/core/GeometricMeasures.h"
#include "tetmesh/core/SurfaceTriangles.h"
#include "tetmesh/refine/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kFortyFiveDegrees = M_PI / 4.0;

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
  if (count < 2) return 0;
  double d1[3], d2[3];
  return ReentrantEdgeFaces(n, p, found[0], found[1], d1, d2);
}

}  // namespace tetmesher
