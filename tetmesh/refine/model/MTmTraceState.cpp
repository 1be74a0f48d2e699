// Straight walks through the tetrahedra: the hit test of a ray against a
// triangle, the steps from a node, an edge or a face to the next position,
// the cavity step of MTmModel and the depth measurement of a node.
#include "tetmesh/refine/model/MTmTraceState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/Check.h"
#include "tetmesh/kernel/GeometryKernel.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraWalk.h"

namespace {

// cos 3 degrees: a node this close to the ray's line, seen from its start,
// is taken as hit.
constexpr double kNodeSnapCosine = 0.9986295;
// Angle tolerances (radians) of the edge snaps of the node steps and of the
// cavity step.
constexpr double kEdgeAngleTolerance = 0.001;
constexpr double kStepEdgeAngleTolerance = 0.017453292519943295;
constexpr double kPi = 3.14159265358979323846;

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Distance3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(Dot3(d, d));
}

template <class Record>
bool Holds(const Record* record, const MTmNode* node) {
  for (const MTmNode* n : record->nodes) {
    if (n == node) return true;
  }
  return false;
}

// Whether a and b share a surface triangle, read from their triangle lists
// alone: a triangle is listed at each of its nodes and only there, so the
// two share one exactly when their lists hold a triangle in common. Two
// short lists, where MTmNode::SharesTriangle visits every triangle of a,
// records far apart. In builds with debug checks, the answer must be
// SharesTriangle's.
bool SharesListedTriangle(const MTmNode* a, const MTmNode* b) {
  if (!b) return false;
  bool shared = false;
  for (const MTmSurfaceTriangle* s : a->triangles) {
    for (const MTmSurfaceTriangle* t : b->triangles) shared = shared || s == t;
    if (shared) break;
  }
#if TOVRANE_DEBUG_CHECKS
  TOVRANE_DEBUG_CHECK(shared == a->SharesTriangle(b), "shared triangle");
#endif
  return shared;
}

// After a hit on face k of the tetra: the walk ends unless a free tetra
// (layer stamp 0 or less) lies beyond the face.
void MarkEnd(const MTmTetra* tetra, int k, MTmTraceState& state) {
  const MTmTetra* beyond = tetra->neighbours[k];
  if (!beyond || beyond->layerStamp > 0) {
    state.endFlag = true;
    return;
  }
  // The walk goes on into the tetra beyond, then into one of its other
  // neighbours: a step waits for each record and its far node in turn, so
  // the loads of the one after next start now, beside those of the next.
  FetchTetraRecord(beyond);
  for (const MTmNode* n : beyond->nodes) __builtin_prefetch(n->position);
  for (const MTmTetra* u : beyond->neighbours) {
    if (u && u != tetra) FetchTetraRecord(u);
  }
}

// Whether |p - q| < tol may hold, from the squared distance alone: false
// only when the root of squared is surely not below tol (the root is
// correctly rounded and monotone, and the bound keeps far from rounding).
// A not-a-number answers true, so the caller computes the root.
bool MayBeCloser(double squared, double tol) { return !(squared > 1.0001 * (tol * tol)); }

// Whether the cosine of the angle between x and c, each made unit by
// NormalizeVector, may exceed the limit cosine (positive), from the raw
// vectors: false only when the cosine D / (|x| |c|) stays below the limit by
// far more than the rounding of the unit vectors could move it. Vectors of
// extreme length are left to the exact test.
bool MayBeWithinCone(const double* x, double xx, const double* c, double limit) {
  const double d = Dot3(x, c);
  if (d <= 0.0) return false;
  const double cc = Dot3(c, c);
  if (!(xx > 1e-100 && xx < 1e100 && cc > 1e-100 && cc < 1e100)) return true;
  const double low = limit - 1e-9;
  return !(d * d < (low * low) * (xx * cc));
}

// Whether p may lie within tol of the line through a and b, from the cross
// product alone: false only when its distance from the line exceeds tol by
// far more than the rounding of IsPointOnEdgeWithLengths' projection could
// take back. A point that far off the line is farther than tol from a and b
// too, so the end snaps of the projection cannot apply either.
bool MayBeOnLine(const double* p, const double* a, const double* b, double tol) {
  if (!(tol > 0.0)) return true;
  const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double c[3] = {w[1] * d[2] - w[2] * d[1], w[2] * d[0] - w[0] * d[2], w[0] * d[1] - w[1] * d[0]};
  const double dd = Dot3(d, d);
  const double cc = Dot3(c, c);
  double scale = 0.0;
  for (int i = 0; i < 3; ++i) scale += std::fabs(p[i]) + std::fabs(a[i]) + std::fabs(b[i]);
  const double reach = tol * (1.0 + 1e-9) + 1e-12 * scale;
  return !(cc > (reach * reach) * dd);
}

// The body of MTmNode::HitFace for the walking node s with the face's unit
// normal n given. Most faces tried are missed: the snap tests run first on
// squared lengths and raw dot products, and the roots and unit vectors of
// the exact tests are computed only where those cannot rule a snap out, so
// every answer is the one the exact tests give.
bool HitFaceWithNormal(MTmNode* s, const double* origin, MTmNode* t0, MTmNode* t1, MTmNode* t2, const double* n,
                       MTmTraceState& state) {
  if (!t0 || !t1 || !t2 || t0 == s || t1 == s || t2 == s) return false;
  const double o[3] = {origin[0], origin[1], origin[2]};
  const double* d = state.direction;
  const double facing = Dot3(n, d);
  if (facing < 0.0) return false;
  if (facing == 0.0) return false;
  const double towards[3] = {t0->position[0] - o[0], t0->position[1] - o[1], t0->position[2] - o[2]};
  const double t = Dot3(towards, n) / facing;
  double x[3];
  for (int i = 0; i < 3; ++i) x[i] = o[i] + t * d[i];
  state.face[0] = t0;
  state.face[1] = t1;
  state.face[2] = t2;
  state.faceTetra = nullptr;
  for (int i = 0; i < 3; ++i) state.position[i] = x[i];
  state.node = nullptr;
  state.edge[0] = state.edge[1] = nullptr;
  state.endFlag = false;
  MTmNode* const corners[3] = {t0, t1, t2};
  const double* sp = s->position;
  // The direction from s to the hit point, the same for every corner's
  // angle test; made unit (CosAngleBetween's arithmetic) at the first corner
  // that needs the exact test.
  const double hit[3] = {x[0] - sp[0], x[1] - sp[1], x[2] - sp[2]};
  const double hitSquared = Dot3(hit, hit);
  double toHit[3] = {hit[0], hit[1], hit[2]};
  bool toHitUnit = false;
  // Squared distances of the corners from the hit point; their roots are
  // the distances Distance3 gives.
  double cornerSquared[3];
  for (int c = 0; c < 3; ++c) {
    const double* cp = corners[c]->position;
    const double e[3] = {cp[0] - x[0], cp[1] - x[1], cp[2] - x[2]};
    cornerSquared[c] = Dot3(e, e);
  }
  for (int c = 0; c < 3; ++c) {
    MTmNode* corner = corners[c];
    const double* cp = corner->position;
    double toCorner[3] = {cp[0] - sp[0], cp[1] - sp[1], cp[2] - sp[2]};
    bool snaps = MayBeCloser(cornerSquared[c], state.tolerance) && std::sqrt(cornerSquared[c]) < state.tolerance;
    if (!snaps && MayBeWithinCone(hit, hitSquared, toCorner, kNodeSnapCosine)) {
      if (!toHitUnit) {
        NormalizeVector(toHit);
        toHitUnit = true;
      }
      NormalizeVector(toCorner);
      snaps = Dot3(toHit, toCorner) > kNodeSnapCosine;
    }
    // The triangle test, the dearer one for most corners, runs only for a
    // corner that is hit.
    if (snaps && !s->SharesTriangle(corner)) {
      state.node = corner;
      for (int i = 0; i < 3; ++i) state.position[i] = corner->position[i];
      if (s->nodeClass == 3) s->partner = corner;
      return true;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const int ia = (k + 1) % 3, ib = (k + 2) % 3;
    MTmNode* a = corners[ia];
    MTmNode* b = corners[ib];
    if (!MayBeOnLine(x, a->position, b->position, state.tolerance)) continue;
    double angle = 0.0;
    if (IsPointOnEdgeWithLengths(x, a->position, b->position, std::sqrt(cornerSquared[ia]),
                                 std::sqrt(cornerSquared[ib]), &angle, state.tolerance, kEdgeAngleTolerance) &&
        IsWideCorner(x, a->position, b->position)) {
      state.edge[0] = a;
      state.edge[1] = b;
      // The walk asks next whether the edge's ends share a surface
      // triangle, then steps through the tetras around a.
      a->triangles.Prefetch();
      b->triangles.Prefetch();
      a->tetras.Prefetch();
      return true;
    }
  }
  return IsPointInsideTriangle(x, t0->position, t1->position, t2->position, n);
}

// The stored normal of face k of the tetra. In builds with debug checks, it
// must equal the one computed from the face's nodes now.
const double* StoredFaceNormal(const MTmTetra* tetra, int k) {
#if TOVRANE_DEBUG_CHECKS
  const int* slots = MTmTetra::kFaceNodes[k];
  double n[3];
  TriangleNormal(tetra->nodes[slots[0]]->position, tetra->nodes[slots[1]]->position,
                 tetra->nodes[slots[2]]->position, n);
  for (int i = 0; i < 3; ++i) {
    TOVRANE_DEBUG_CHECK(n[i] == tetra->faceNormals[k][i], "stored face normal");
  }
#endif
  return tetra->faceNormals[k];
}

// HitFace on face k of the tetra in its outward node order, which faces a
// ray that leaves the tetra through it. The tetra's stored face normal is the
// normal HitFace would compute from the face's nodes (same nodes, same
// order, same arithmetic). A hit on the face itself records the tetra and
// the face for the walk's next step.
bool HitTetraFace(MTmNode* s, const double* origin, MTmTetra* tetra, int k, MTmTraceState& state) {
  const int* slots = MTmTetra::kFaceNodes[k];
  if (!HitFaceWithNormal(s, origin, tetra->nodes[slots[0]], tetra->nodes[slots[1]], tetra->nodes[slots[2]],
                         StoredFaceNormal(tetra, k), state))
    return false;
  state.faceTetra = tetra;
  state.faceSlot = k;
  MarkEnd(tetra, k, state);
  return true;
}

// The step from the face that the last hit recorded (HitTetraFace): the
// tetras on it are the recorded one and its neighbour across it, which
// TraceFromFace finds among the tetras of the face's first node; they are
// tried in the same (id) order with the same faces. False, with nothing
// done, when the record does not match the face or the neighbour does not
// hold it; then the caller searches.
bool StepFromRecordedFace(MTmNode* s, MTmTraceState& state, bool& stepped) {
  MTmTetra* tetra = state.faceTetra;
  const int k = state.faceSlot;
  if (!tetra || k < 0 || k > 3) return false;
  MTmNode* const a = state.face[0];
  MTmNode* const b = state.face[1];
  MTmNode* const c = state.face[2];
  const int* slots = MTmTetra::kFaceNodes[k];
  if (tetra->nodes[slots[0]] != a || tetra->nodes[slots[1]] != b || tetra->nodes[slots[2]] != c) return false;
  MTmTetra* beyond = tetra->neighbours[k];
  if (beyond && (beyond->NodeIndex(a) < 0 || beyond->NodeIndex(b) < 0 || beyond->NodeIndex(c) < 0)) return false;
  MTmTetra* order[2] = {tetra, beyond};
  if (beyond && MTmIdLess()(beyond, tetra)) std::swap(order[0], order[1]);
#if TOVRANE_DEBUG_CHECKS
  // The search of TraceFromFace must find the same tetras.
  std::vector<MTmTetra*> found;
  for (MTmTetra* t : a->tetras) {
    if (t->NodeIndex(b) >= 0 && t->NodeIndex(c) >= 0) found.push_back(t);
  }
  std::size_t at = 0;
  for (MTmTetra* t : order) {
    TOVRANE_DEBUG_CHECK(!t || (at < found.size() && found[at++] == t), "tetrahedra around an edge");
  }
  TOVRANE_DEBUG_CHECK(at == found.size(), "tetrahedra around an edge");
#endif
  const double o[3] = {state.position[0], state.position[1], state.position[2]};
  stepped = false;
  for (MTmTetra* t : order) {
    if (!t) continue;
    for (const MTmNode* n : {a, b, c}) {
      if (HitTetraFace(s, o, t, t->NodeIndex(n), state)) {
        stepped = true;
        return true;
      }
    }
  }
  return true;
}

}  // namespace

void SortById(std::vector<MTmNode*>& nodes) {
  std::sort(nodes.begin(), nodes.end(), MTmIdLess());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
}

namespace {

double MeanLocalSize(MTmNode* const* nodes, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += nodes[i]->localSize;
  return sum / count;
}

}  // namespace

MTmTraceState::MTmTraceState(MTmNode* start, const double* direction_, double tolerance_)
    : tolerance(tolerance_), direction(direction_) {
  SetNode(start);
}

void MTmTraceState::SetNode(MTmNode* n) {
  node = n;
  edge[0] = edge[1] = nullptr;
  kind = kAtNode;
  if (n) {
    for (int i = 0; i < 3; ++i) position[i] = n->position[i];
  }
}

bool MTmTraceState::WalkToBoundary(MTmNode* s, int maxSteps, std::vector<MTmNode*>* passed, double& farSize) {
  // The walk changes no tetra: a face recorded by one step is still there
  // for the next.
  faceTetra = nullptr;
  const std::size_t first = passed ? passed->size() : 0;
  for (int step = 0;; ++step) {
    if (node) {
      if (node != s && !node->triangles.empty()) {
        farSize = node->localSize;
        return true;
      }
    } else if (edge[0]) {
      if (SharesListedTriangle(edge[0], edge[1])) {
        farSize = MeanLocalSize(edge, 2);
        return true;
      }
    } else if (face[0] && endFlag) {
      farSize = MeanLocalSize(face, 3);
      return true;
    }
    if (step >= maxSteps) return false;
    bool stepped = false;
    if (node) {
      stepped = s->TraceFromNode(node, *this);
    } else if (edge[0]) {
      stepped = s->TraceFromEdge(edge[0], edge[1], position, *this);
    } else if (face[0]) {
      if (!StepFromRecordedFace(s, *this, stepped)) stepped = s->TraceFromFace(face[0], face[1], face[2], position, *this);
    }
    if (!stepped) return false;
    if (passed) {
      for (MTmNode* n : face) {
        if (!n || n->triangles.empty()) continue;
        // Steps in a row share nodes: a node among the last few appended is
        // not appended again (the list is sorted and purged of repeats after
        // the walk).
        bool recent = false;
        for (std::size_t i = passed->size(), seen = 0; i > first && seen < 6 && !recent; --i, ++seen)
          recent = (*passed)[i - 1] == n;
        if (!recent) passed->push_back(n);
      }
    }
  }
}

bool MTmNode::HitFace(const double* origin, MTmNode* t0, MTmNode* t1, MTmNode* t2, MTmTraceState& state) {
  if (!t0 || !t1 || !t2 || t0 == this || t1 == this || t2 == this) return false;
  double n[3];
  TriangleNormal(t0->position, t1->position, t2->position, n);
  return HitFaceWithNormal(this, origin, t0, t1, t2, n, state);
}

bool MTmNode::TraceFromNode(MTmNode* v, MTmTraceState& state) {
  const double origin[3] = {v->position[0], v->position[1], v->position[2]};
  for (MTmTetra* tetra : v->tetras) {
    const int k = tetra->NodeIndex(v);
    if (k >= 0 && HitTetraFace(this, origin, tetra, k, state)) return true;
  }
  return false;
}

bool MTmNode::TraceFromEdge(MTmNode* a, MTmNode* b, const double* origin, MTmTraceState& state) {
  const double o[3] = {origin[0], origin[1], origin[2]};
  for (MTmTetra* tetra : a->tetras) {
    const int kb = tetra->NodeIndex(b);
    if (kb < 0) continue;
    const int ka = tetra->NodeIndex(a);
    if (HitTetraFace(this, o, tetra, ka, state) || HitTetraFace(this, o, tetra, kb, state)) return true;
  }
  return false;
}

bool MTmNode::TraceFromFace(MTmNode* a, MTmNode* b, MTmNode* c, const double* origin, MTmTraceState& state) {
  const double o[3] = {origin[0], origin[1], origin[2]};
  for (MTmTetra* tetra : a->tetras) {
    if (tetra->NodeIndex(b) < 0 || tetra->NodeIndex(c) < 0) continue;
    // The faces that hold the fourth node are those opposite a, b and c.
    for (const MTmNode* n : {a, b, c}) {
      if (HitTetraFace(this, o, tetra, tetra->NodeIndex(n), state)) return true;
    }
  }
  return false;
}

double MTmNode::MeasureDepth(const double* direction, double& farSizeOut) {
  const double e = localSize;
  MTmTraceState state(this, direction, 0.01 * e);
  std::vector<MTmNode*> visited;
  double m = -1.0;
  if (!state.WalkToBoundary(this, 1000, &visited, m)) return -1.0;
  SortById(visited);
  double r = 0.5 * Distance3(state.position, position);
  if (!visited.empty()) {
    // The nearest passed surface node ahead whose surface faces back at the
    // ray: the wall may close in before the end the walk reached.
    const MTmNode* nearest = nullptr;
    double nearestDistance = 0.0;
    for (const MTmNode* w : visited) {
      if (SharesFace(this, w)) continue;
      double ahead[3] = {w->position[0] - position[0], w->position[1] - position[1], w->position[2] - position[2]};
      const double distance = Normalize(ahead);
      if (Dot3(ahead, direction) < 0.866) continue;
      bool facing = false;
      for (const MTmSurfaceTriangle* t : w->triangles) {
        if (Dot3(t->normal, direction) <= -0.866) {
          facing = true;
          break;
        }
      }
      if (facing && (!nearest || distance < nearestDistance)) {
        nearest = w;
        nearestDistance = distance;
      }
    }
    if (nearest && 0.5 * nearestDistance < r) {
      r = 0.5 * nearestDistance;
      m = nearest->localSize;
    }
    // The surface triangles passed over whose plane the node's foot lies in
    // front of the node; the last one in id order counts.
    MTmTriangleSet passed;
    for (const MTmNode* w : visited) passed.insert(w->triangles.begin(), w->triangles.end());
    bool found = false;
    double triangleDistance = 0.0, triangleSize = 0.0;
    for (MTmSurfaceTriangle* t : passed) {
      if (Holds(t, this)) continue;
      double foot[3];
      ProjectPointToPlane(position, t->nodes[0]->position, t->nodes[1]->position, t->nodes[2]->position, foot);
      if (!IsPointInsideTriangle(foot, t->nodes[0]->position, t->nodes[1]->position, t->nodes[2]->position,
                                 t->normal))
        continue;
      double ahead[3] = {foot[0] - position[0], foot[1] - position[1], foot[2] - position[2]};
      const double distance = Normalize(ahead);
      if (Dot3(ahead, direction) < 0.866) continue;
      found = true;
      triangleDistance = distance;
      triangleSize = MeanLocalSize(t->nodes, 3);
    }
    if (found && 0.5 * triangleDistance < r) {
      r = 0.5 * triangleDistance;
      m = triangleSize;
    }
  }
  if (m > 0.0) {
    if (m > 10.0 * e) {
      r *= 0.5;
    } else if (e > 10.0 * m) {
      r *= 1.5;
    } else if (m > 1.5 * e) {
      r *= 0.75;
    } else if (e > 1.5 * m) {
      r *= 1.25;
    }
    farSizeOut = m;
  }
  return r;
}

bool MTmModel::TraceRayStep(const MTmTraceState& current, MTmTraceState& next) {
  MTmCavity cavity;
  MTmNode* far = nullptr;
  const double* p = current.position;
  const double* d = current.direction;
  switch (current.kind) {
    case MTmTraceState::kAtNode:
      if (!current.node) return false;
      cavity.CollectNodeBall(current.node, false);
      break;
    case MTmTraceState::kOnEdge:
      if (!current.edge[0] || !current.edge[1]) return false;
      cavity.CollectEdgeShell(current.edge[0], current.edge[1], false);
      break;
    default:
      if (current.nextTetra && current.farNode) {
        current.nextTetra->kind = 4;
        cavity.tetras.insert(current.nextTetra);
        far = current.farNode;
      } else {
        MTmNode* const* f = current.face;
        if (!f[0] || !f[1] || !f[2]) return false;
        for (MTmTetra* t : f[0]->tetras) {
          if (t->NodeIndex(f[1]) < 0 || t->NodeIndex(f[2]) < 0) continue;
          t->kind = 4;
          cavity.tetras.insert(t);
        }
      }
      if (cavity.tetras.empty()) return false;
      cavity.ComputeBoundary();
      break;
  }
  cavity.Unmark();

  auto start = [&]() {
    next.tolerance = current.tolerance;
    next.direction = current.direction;
    next.node = nullptr;
    next.edge[0] = next.edge[1] = nullptr;
    next.nextTetra = nullptr;
    next.farNode = nullptr;
    next.endFlag = false;
  };
  auto toNode = [&](MTmNode* q) {
    next.node = q;
    next.kind = MTmTraceState::kAtNode;
    for (int i = 0; i < 3; ++i) next.position[i] = q->position[i];
    return true;
  };

  for (MTmNode* q : cavity.nodes) {
    if (far && q != far) continue;
    double towards[3] = {q->position[0] - p[0], q->position[1] - p[1], q->position[2] - p[2]};
    Normalize(towards);
    if (Dot3(towards, d) > kNodeSnapCosine) {
      start();
      return toNode(q);
    }
  }

  for (MTmSurfaceTriangle* face : cavity.faces) {
    if (far && !Holds(face, far)) continue;
    const double* m = face->normal;
    const double md = Dot3(m, d);
    // The ray leaves the cavity through faces whose inward normal opposes it.
    if (!(md < 0.0)) continue;
    const double* a0 = face->nodes[0]->position;
    const double towards[3] = {a0[0] - p[0], a0[1] - p[1], a0[2] - p[2]};
    const double t = Dot3(towards, m) / md;
    double x[3];
    for (int i = 0; i < 3; ++i) x[i] = p[i] + t * d[i];
    start();
    for (int i = 0; i < 3; ++i) {
      next.face[i] = face->nodes[i];
      next.position[i] = x[i];
    }
    for (MTmNode* r : face->nodes) {
      if (far && r != far) continue;
      if (Distance3(r->position, x) < current.tolerance ||
          CosAngleBetween(p, x, p, r->position) > kNodeSnapCosine)
        return toNode(r);
    }
    for (int k = 0; k < 3; ++k) {
      MTmNode* a = face->nodes[(k + 1) % 3];
      MTmNode* b = face->nodes[(k + 2) % 3];
      if (far && a != far && b != far) continue;
      double angle = 0.0;
      if (IsPointOnEdge(x, a->position, b->position, &angle, current.tolerance, kStepEdgeAngleTolerance) &&
          IsWideCorner(x, a->position, b->position)) {
        next.edge[0] = a;
        next.edge[1] = b;
        next.kind = MTmTraceState::kOnEdge;
        return true;
      }
    }
    if (!IsPointInsideTriangle(x, face->nodes[0]->position, face->nodes[1]->position, face->nodes[2]->position, m))
      continue;
    MTmTetra* inner = face->owner;
    MTmTetra* beyond = nullptr;
    if (inner) {
      for (int k = 0; k < 4; ++k) {
        if (!Holds(face, inner->nodes[k])) beyond = inner->neighbours[k];
      }
    }
    if (beyond) {
      next.nextTetra = beyond;
      for (MTmNode* n : beyond->nodes) {
        if (!Holds(face, n)) next.farNode = n;
      }
    } else {
      next.endFlag = true;
    }
    next.kind = MTmTraceState::kOnFace;
    return true;
  }
  return false;
}
