/*
 * Tests a ray and a point against an axis-aligned box, using only the arguments and no shared
 * state. The two tests treat the border differently: the point test counts the faces as inside,
 * while the ray test wants a stretch of non-zero length. The field operations pass their names to
 * ThrowNotBuilt and touch no field.
 */
#include "topoopt/FieldOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/base/NotBuilt.h"

bool RayBoxIntersect(const MPoint& origin, const MPoint& direction, const MPoint& boxMin, const MPoint& boxMax,
                     double& entry, double& exit) {
  const double o[3] = {origin.x, origin.y, origin.z};
  const double d[3] = {direction.x, direction.y, direction.z};
  const double lo[3] = {boxMin.x, boxMin.y, boxMin.z};
  const double hi[3] = {boxMax.x, boxMax.y, boxMax.z};
  entry = -std::numeric_limits<double>::infinity();
  exit = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) {
    // A zero component gives an infinite reciprocal. With slab 0..1 and origin 2, both parameters
    // are -inf, so exit drops to -inf and the test fails; with origin 0.5 they are -inf and +inf
    // and restrict nothing.
    const double inv = 1.0 / d[a];
    const double t1 = (lo[a] - o[a]) * inv;
    const double t2 = (hi[a] - o[a]) * inv;
    // A ray parallel to this axis' faces that starts on one of them gives
    // 0 * inf = NaN: it lies in the (inclusive) slab, so the axis does not
    // restrict the range.
    if (std::isnan(t1) || std::isnan(t2)) continue;
    entry = std::max(entry, std::min(t1, t2));
    exit = std::min(exit, std::max(t1, t2));
  }
  return entry < exit;
}

bool PointInBox(const MPoint& boxMin, const MPoint& boxMax, const MPoint& point) {
  return boxMin.x <= point.x && point.x <= boxMax.x && boxMin.y <= point.y && point.y <= boxMax.y &&
         boxMin.z <= point.z && point.z <= boxMax.z;
}

void SweepFieldAlongDirection(const MeshGrid&, GridField&, GridField&, GridField&, double, double, const MPoint&,
                              int, float, float, int) {
  ThrowNotBuilt("SweepFieldAlongDirection");
}

void RegularizeSignedDistance(const MeshGrid&, GridField&, GridField&, GridField&, double, double,
                              const std::vector<MPoint>&, const std::vector<std::vector<double>>&, float, bool,
                              std::vector<double>, double) {
  ThrowNotBuilt("RegularizeSignedDistance");
}

void DiffuseField(const MeshGrid&, GridField&, GridField&, GridField&, double, double, const std::vector<MPoint>&,
                  const std::vector<std::vector<double>>&, float) {
  ThrowNotBuilt("DiffuseField");
}
