// Point location in the refiner's mesh, Delaunay cavities around new nodes,
// node insertion and the relocation of a node inside its ball.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "MeshCommon/predicates/InSphere.h"
#include "tetmesh/kernel/VectorOps.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

using vec3::Dot;

constexpr int kMaxWalkTests = 20;
// Share of a node's spacing within which a face plane always joins the cavity.
constexpr double kPlaneShare = 0.01;
// cos(30 degrees): rays of a layer face run together.
constexpr double kLayerRayDot = 0.866;
constexpr int kRayTipClass = 1;
constexpr int kInsertSweeps = 50;
constexpr double kInsertQuality = 200.0;
// cos(15 degrees): the largest dihedral measure of an inserted node's star.
constexpr double kInsertFlatness = 0.9659258;
constexpr int kInsphereSweeps = 100;
constexpr double kInsphereQuality = 50.0;
// Clearances as shares of the size: along the line, and from the boundary.
constexpr double kLineShare = 0.4;
constexpr double kBoundaryShare = 0.1;
constexpr double kRelocateThreshold = 5.0;
constexpr double kRelocateImprovement = 0.95;
// cos(165 degrees): negative, so no dihedral test.
constexpr double kRelocateFlatness = -0.9659258;
constexpr int kRelocateTries = 5;
constexpr double kRelocateShrink = 0.8;
constexpr int kLocked = 2;

// Only the sign is read: nearly cospherical points take the cheaper exact
// sign (the same answer as the full predicate's).
bool InCircumsphere(const MTmTetra* t, const double* x) {
  return InSphereSign(t->nodes[0]->position, t->nodes[1]->position, t->nodes[2]->position, t->nodes[3]->position, x) >
         0.0;
}

// Distance of x from the plane of face k of t.
double PlaneDistance(const MTmTetra* t, int k, const double* x) {
  const double* r = t->nodes[(k + 1) % 4]->position;
  const double w[3] = {x[0] - r[0], x[1] - r[1], x[2] - r[2]};
  return std::fabs(Dot(w, t->faceNormals[k]));
}

// The neighbour of the triangle's owner across it.
const MTmTetra* TetraBeyond(const MTmSurfaceTriangle* face) {
  const MTmTetra* t = face->owner;
  if (!t) return nullptr;
  for (int j = 0; j < 4; ++j) {
    const MTmNode* n = t->nodes[j];
    if (n != face->nodes[0] && n != face->nodes[1] && n != face->nodes[2]) return t->neighbours[j];
  }
  return nullptr;
}

}  // namespace

bool MTmTetra::ContainsPoint(const double* x, int& face) const {
  for (int k = 0; k < 4; ++k) {
    const double* n = faceNormals[k];
    const double* r = nodes[(k + 1) % 4]->position;
    const double* q = nodes[k]->position;
    const double xr[3] = {x[0] - r[0], x[1] - r[1], x[2] - r[2]};
    const double qr[3] = {q[0] - r[0], q[1] - r[1], q[2] - r[2]};
    const double g = -Dot(xr, n);
    const double h = -Dot(qr, n);
    if (g * h <= 0.0 && std::fabs(g) > 0.0) {
      face = k;
      return false;
    }
  }
  return true;
}

bool MTmTetra::IsLayerFace(int k) const {
  const MTmNode* a = nodes[(k + 1) % 4];
  const MTmNode* b = nodes[(k + 2) % 4];
  const MTmNode* c = nodes[(k + 3) % 4];
  for (const MTmNode* n : {a, b, c}) {
    if (n->rays.empty() || n->nodeClass != kRayTipClass) return false;
  }
  if (a->layerIndex != b->layerIndex || a->layerIndex != c->layerIndex) return false;
  for (const MTmRay* ray : a->rays) {
    if (ray && b->FindRayAlong(ray->direction, kLayerRayDot) && c->FindRayAlong(ray->direction, kLayerRayDot))
      return true;
  }
  return false;
}

MTmTetra* MTmModel::FindTetraForPoint(const double* x, const MTmNode* s) const {
  int face = -1;
  for (MTmTetra* t : s->tetras) {
    if (t->lockState == 0 && t->ContainsPoint(x, face)) return t;
  }
  double d[3] = {x[0] - s->position[0], x[1] - s->position[1], x[2] - s->position[2]};
  const double length = std::sqrt(Dot(d, d));
  if (length > 0.0)
    for (double& v : d) v /= length;
  MTmTetra* start = nullptr;
  double best = 0.0;
  for (MTmTetra* t : s->tetras) {
    if (t->lockState != 0) continue;
    const double facing = -Dot(t->faceNormals[t->NodeIndex(s)], d);
    if (facing > best) {
      best = facing;
      start = t;
    }
  }
  MTmTetra* t = start;
  for (int test = 0; t && test < kMaxWalkTests; ++test) {
    if (t->ContainsPoint(x, face)) {
      if (t->lockState == 0) return t;
      return nullptr;
    }
    t = t->neighbours[face];
  }
  for (MTmTetra* u : s->tetras) {
    if (u->lockState == 0 && InCircumsphere(u, x)) return u;
  }
  return nullptr;
}

int MTmModel::GrowNodeCavity(MTmTetra* seed, const MTmNode* p, MTmCavity& cavity) const {
  const double tol = kPlaneShare * p->spacing;
  std::vector<MTmTetra*> stack{seed};
  int pops = 0;
  while (!stack.empty()) {
    MTmTetra* t = stack.back();
    stack.pop_back();
    t->kind = 4;
    cavity.tetras.insert(t);
    ++pops;
    for (int k = 0; k < 4; ++k) {
      MTmTetra* v = t->neighbours[k];
      if (!v || v->kind != 1 || v->lockState != 0) continue;
      if (tol > 0.0 && PlaneDistance(t, k, p->position) < tol) {
        stack.push_back(v);
      } else if (!t->IsLayerFace(k) && InCircumsphere(v, p->position)) {
        stack.push_back(v);
      }
    }
  }
  return pops;
}

int MTmModel::GrowInsphereCavity(MTmTetra* seed, const double* x, MTmCavity& cavity) const {
  std::vector<MTmTetra*> stack{seed};
  int pops = 0;
  while (!stack.empty()) {
    MTmTetra* t = stack.back();
    stack.pop_back();
    t->kind = 4;
    cavity.tetras.insert(t);
    ++pops;
    for (MTmTetra* v : t->neighbours) {
      if (v && v->kind == 1 && v->lockState != kLocked && InCircumsphere(v, x)) stack.push_back(v);
    }
  }
  return pops;
}

bool MTmModel::InsertNode(int mode, MTmNode* p, const MTmNode* s, const double* n, double e, double c, bool grow) {
  MTmTetra* seed = FindTetraForPoint(p->position, s);
  if (!seed) return false;
  MTmCavity cavity;
  GrowNodeCavity(seed, p, cavity);
  cavity.ComputeBoundary();
  const double flatness = mode == 1 ? -1.0 : kInsertFlatness;
  bool valid = false;
  for (int sweep = 0; sweep < kInsertSweeps && !cavity.tetras.empty(); ++sweep) {
    double worst = 0.0;
    if (cavity.EvaluateStarAt(p, kInsertQuality, flatness, true, worst)) {
      valid = true;
      break;
    }
    const bool changed = grow ? cavity.GrowAcrossFailedFaces(false) : cavity.ShrinkAtFailedFaces();
    if (!changed) break;
  }
  cavity.accepted = valid;
  if (valid && e > 0.0) {
    bool clear = true;
    if (n) {
      for (const MTmNode* r : cavity.nodes) {
        if (r == s) continue;
        const double rp[3] = {r->position[0] - p->position[0], r->position[1] - p->position[1],
                              r->position[2] - p->position[2]};
        const double along = Dot(rp, n);
        const double off[3] = {rp[0] - along * n[0], rp[1] - along * n[1], rp[2] - along * n[2]};
        if (std::fabs(along) < kLineShare * e && std::sqrt(Dot(off, off)) < c) clear = false;
      }
    }
    const double boundaryClearance = kBoundaryShare * e;
    for (const MTmSurfaceTriangle* face : cavity.faces) {
      if (!clear) break;
      if (face->nodes[0]->layerIndex != 0 || face->nodes[1]->layerIndex != 0 || face->nodes[2]->layerIndex != 0)
        continue;
      if (TetraBeyond(face)) continue;
      const double* o = face->nodes[0]->position;
      const double w[3] = {p->position[0] - o[0], p->position[1] - o[1], p->position[2] - o[2]};
      if (std::fabs(Dot(w, face->normal)) < boundaryClearance) clear = false;
    }
    if (!clear) {
      cavity.Unmark();
      return false;
    }
  }
  if (!valid) {
    cavity.Unmark();
    return false;
  }
  RemoveCavityTetras(cavity);
  RetetrahedralizeCavity(cavity, p, false);
  p->FreeTetras();
  return true;
}

std::unique_ptr<MTmCavity> MTmModel::PrepareInsphereCavity(const MTmNode* p, const MTmNode* s) const {
  MTmTetra* seed = FindTetraForPoint(p->position, s);
  if (!seed) return nullptr;
  auto cavity = std::make_unique<MTmCavity>();
  GrowInsphereCavity(seed, p->position, *cavity);
  cavity->ComputeBoundary();
  bool valid = false;
  bool growthAllowed = true;
  for (int sweep = 0; sweep < kInsphereSweeps && !cavity->tetras.empty(); ++sweep) {
    double worst = 0.0;
    if (cavity->EvaluateStarAt(p, kInsphereQuality, kInsertFlatness, true, worst)) {
      valid = true;
      break;
    }
    if (growthAllowed && cavity->GrowAcrossFailedFaces(false)) continue;
    growthAllowed = false;
    if (!cavity->ShrinkAtFailedFaces()) break;
  }
  // The star test reads each triangle's side from its owner's face normal,
  // which for a flat tetra (four nodes in one plane, as Delaunay meshes of
  // co-spherical points hold) may point either way: a cavity that takes one
  // can pass it with p on the wrong side of a triangle, and its fill would
  // overlap the mesh beside it and hold a face more than twice. The exact
  // orientation test decides.
  cavity->accepted = valid && JoinsWithoutOverlap(*cavity, p->position, nullptr);
  cavity->MarkInteriorNodes();
  double distance = 0.0;
  const MTmNode* nearest = cavity->NearestInteriorNode(p, -1, distance);
  if (nearest && nearest->tetras.size() == cavity->tetras.size()) cavity->accepted = false;
  return cavity;
}

bool MTmNode::RelocateInBall(bool* placed) {
  if (placed) *placed = false;
  double worst = -1.0;
  for (const MTmTetra* t : tetras) worst = std::max(worst, t->quality);
  if (worst < kRelocateThreshold) return true;
  MTmCavity cavity;
  if (!cavity.CollectNodeBall(this, false)) return false;
  const double limit = kRelocateImprovement * cavity.worstQuality;
  double target[3] = {position[0], position[1], position[2]};
  cavity.Centroid(target);
  bool moved = false;
  for (int attempt = 0; attempt < kRelocateTries; ++attempt) {
    double unused = 0.0;
    if (cavity.EvaluateStar(target, limit, kRelocateFlatness, unused)) {
      for (int i = 0; i < 3; ++i) position[i] = target[i];
      UpdateTetras();
      FreeTetras();
      moved = true;
      // The next tries would test the same target against the same ball
      // and place the node where it is now.
      break;
    } else {
      for (int i = 0; i < 3; ++i) target[i] = position[i] + kRelocateShrink * (target[i] - position[i]);
    }
  }
  cavity.Unmark();
  if (placed) *placed = moved;
  return moved;
}
