#include "tetmesh/refine/model/MTmInteriorNodePass.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmNodeLocatable.h"
#include "tetmesh/refine/model/MTmNodeLocator.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/RefinerNotBuilt.h"

namespace {

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Distance3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(Dot3(d, d));
}

MTmNode* ThirdNode(const MTmFace* face, const MTmNode* a, const MTmNode* b) {
  for (MTmNode* n : face->nodes) {
    if (n && n != a && n != b) return n;
  }
  return nullptr;
}

double DistanceFromLine(const double* p, const double* a, const double* b) {
  double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  Normalize(u);
  const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double c[3] = {w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]};
  return std::sqrt(Dot3(c, c));
}

MTmNode* BaseOf(const MTmRay* ray) { return ray->nodes.empty() ? nullptr : ray->nodes[0]; }

bool HasRayOnPatch(const MTmNode* node, int patch) {
  for (const MTmRay* ray : node->rays) {
    if (ray->patch == patch) return true;
  }
  return false;
}

// A ray from the node along the unit direction to node + length x direction.
MTmRay* AddRayAlong(MTmModel* model, MTmNode* node, const double* direction, double length, double farSize,
                    int kind, int patch) {
  double target[3];
  for (int i = 0; i < 3; ++i) target[i] = node->position[i] + length * direction[i];
  MTmRay* ray = model->AddRay(node, target, direction);
  ray->farSize = farSize;
  ray->kind = kind;
  ray->patch = patch;
  return ray;
}

// A candidate ray at a concave feature node: its depth, far size and
// direction.
struct Candidate {
  double depth = -1.0;
  double farSize = -1.0;
  double direction[3] = {0.0, 0.0, 0.0};
};

void Measure(MTmNode* node, Candidate& c) {
  double far = -1.0;
  const double depth = node->MeasureDepth(c.direction, far);
  if (depth > 0.0) {
    c.depth = depth;
    c.farSize = far;
  }
}

}  // namespace

MTmInteriorNodePass::MTmInteriorNodePass(MTmModel* model_, int layers, double size, double factor,
                                         bool directPasses, double faceEdgeScale_, const double* bounds_)
    : model(model_),
      faceEdgeScale(faceEdgeScale_),
      spacingFactor(std::min(1.5, std::max(0.2, factor))),
      layerCount(layers),
      halfLayerCount((layers + 1) / 2),
      halfLayerMode(!directPasses),
      secondMode(!directPasses),
      sizeTolerance(0.02 * size) {
  for (int i = 0; i < 6; ++i) bounds[i] = bounds_[i];
}

MTmInteriorNodePass::~MTmInteriorNodePass() { delete nodeLocator; }

const MTmNodeSet& MTmInteriorNodePass::BoundaryNodes() const { return boundary ? boundary->nodes : noNodes_; }

void MTmInteriorNodePass::Run() {
  boundary = model->boundary;
  model->ResetNodeStates();
  if (boundary) boundary->CollectNodes();
  model->ResetTetraKinds();
  CreateFeatureEdgeRays();
  CreateCornerRays();
  CreateSingleRays();
  PlanRayLayers();
  TiltFeatureEdgeRays();
  for (MTmNode* node : BoundaryNodes()) {
    node->settled = 0;
    node->RebuildNeighboursFromTriangles();
  }
  JoinPartnerRays();
  MatchRayTips();
  for (int layer = 1; layer <= 49; ++layer) {
    if (GrowLayer(layer) == 0) break;
    if (layer == 3) {
      RealignEdgeRays(3);
      BendFaceRays(3);
    } else if (layer > 3) {
      BendFaceRays(layer);
    }
    ReaimAtMeetingLayer(layer);
    const bool inserted = InsertLayer(layer);
    LockFinishedTetras(layer);
    model->ResetNodeStates();
    model->ResetTetraKinds();
    if (!inserted) break;
  }
  for (MTmRay* ray : model->rays) {
    delete ray->probeTip;
    ray->probeTip = nullptr;
  }
  AttachInteriorNodes();
  ExtendShortRays();
  MergeCloseLayerNodes();
}

void MTmInteriorNodePass::Release() {
  delete nodeLocator;
  nodeLocator = nullptr;
  model->nodeLocator = nullptr;
  // The faces keep no link to a patch that goes.
  for (MTmFace* face : model->faces) face->patchRecord = nullptr;
  for (MTmPatch* patch : model->patches) {
    patch->nodes.clear();
    patch->edges.clear();
    patch->faces.clear();
    delete patch;
  }
  model->patches.clear();
}

void MTmInteriorNodePass::CreateFeatureEdgeRays() {
  model->ResetNodeStates();
  for (MTmEdge* edge : model->edges) {
    MTmFace* a = edge->faceA;
    MTmFace* b = edge->faceB;
    if (!edge->IsConcave() || !a || !b) continue;
    const bool thin = a->thinWall == 1 || b->thinWall == 1;
    const bool flat = Dot3(a->normal, b->normal) > 0.707;
    double capA = 1e200, capB = 1e200, capN = 1e200;
    if (!flat) {
      const MTmNode* apexA = ThirdNode(a, edge->a, edge->b);
      const MTmNode* apexB = ThirdNode(b, edge->a, edge->b);
      capA = apexA && apexA->nodeClass == 3 ? apexA->depth : 1e200;
      capB = apexB && apexB->nodeClass == 3 ? apexB->depth : 1e200;
      capN = 2.0 * std::min(capA, capB);
    }
    for (MTmNode* v : {edge->a, edge->b}) {
      if (v->featureEdgeCount != 2 || v->state == 5) continue;
      Candidate faceA, faceB, bisector;
      if (!thin) {
        for (int i = 0; i < 3; ++i) bisector.direction[i] = v->surfaceNormal[i];
        Measure(v, bisector);
      }
      if (!flat) {
        for (auto [c, face] : {std::make_pair(&faceA, a), std::make_pair(&faceB, b)}) {
          if (HasRayOnPatch(v, face->patch) || face->thinWall == 1 || v->faces.empty()) continue;
          v->ComputeNormal(face->patch, c->direction);
          Measure(v, *c);
        }
      }
      const struct {
        const Candidate* c;
        double cap;
        int kind;
        int patch;
      } made[3] = {{&faceA, capA, 3, a->patch}, {&faceB, capB, 3, b->patch}, {&bisector, capN, 1, 0}};
      for (const auto& m : made) {
        const double t = std::min(m.c->depth, m.cap);
        if (t > 0.0) AddRayAlong(model, v, m.c->direction, t, m.c->farSize, m.kind, m.patch);
      }
      v->state = 5;
    }
  }
}

void MTmInteriorNodePass::CreateCornerRays() {
  for (MTmNode* node : MTmNodeSet(model->nodes)) {
    if (node->featureEdgeCount <= 2) continue;
    MTmEdgeSet edges;
    const int m = node->CollectEdges(edges);
    int convex = 0, concave = 0;
    for (const MTmEdge* e : edges) {
      convex += e->convexity == MTmEdge::kConvex ? 1 : 0;
      concave += e->convexity == MTmEdge::kConcave ? 1 : 0;
    }
    if (convex == m || concave == m) {
      // The depth is taken as it is, even when it is not positive.
      if (!HasRayOnPatch(node, 0))
        AddRayAlong(model, node, node->direction, node->depth, node->farSize, 1, 0);
    } else if (concave == 2 && convex == 1) {
      const MTmEdge* ridge = nullptr;
      const MTmEdge* valleys[2] = {nullptr, nullptr};
      for (const MTmEdge* e : edges) {
        if (e->convexity == MTmEdge::kConvex) {
          ridge = e;
        } else {
          valleys[valleys[0] ? 1 : 0] = e;
        }
      }
      double h[3] = {0.0, 0.0, 0.0};
      for (const MTmFace* f : {ridge->faceA, ridge->faceB}) {
        if (!f) continue;
        for (int i = 0; i < 3; ++i) h[i] += f->normal[i];
      }
      Normalize(h);
      double far = -1.0;
      double d = node->MeasureDepth(h, far);
      AddRayAlong(model, node, h, d, far, 3, 0);
      const MTmEdge* c1 = valleys[0];
      const MTmEdge* c2 = valleys[1];
      if (c1->faceA && c1->faceB && c2->faceA && c2->faceB) {
        auto onC2 = [c2](int patch) { return patch == c2->faceA->patch || patch == c2->faceB->patch; };
        const int t = onC2(c1->faceA->patch) ? c1->faceA->patch : onC2(c1->faceB->patch) ? c1->faceB->patch : 0;
        if (t > 0) {
          double g[3];
          node->ComputeNormal(t, g);
          far = -1.0;
          d = node->MeasureDepth(g, far);
          AddRayAlong(model, node, g, d, far, 3, 0);
          double k[3] = {g[0] + h[0], g[1] + h[1], g[2] + h[2]};
          Normalize(k);
          far = -1.0;
          d = node->MeasureDepth(k, far);
          AddRayAlong(model, node, k, d, far, 1, 0);
        }
      }
    } else {
      for (const MTmEdge* e : edges) {
        if (!e->faceA || !e->faceB) continue;
        const MTmNode* w = e->a == node ? e->b : e->a;
        double along[3] = {w->position[0] - node->position[0], w->position[1] - node->position[1],
                           w->position[2] - node->position[2]};
        Normalize(along);
        double k[3];
        for (int i = 0; i < 3; ++i) k[i] = e->faceA->normal[i] + e->faceB->normal[i] + along[i];
        Normalize(k);
        bool covered = false;
        for (const MTmRay* ray : node->rays) covered = covered || Dot3(ray->direction, k) > 0.866;
        if (covered || (e->convexity != MTmEdge::kConvex && e->convexity != MTmEdge::kConcave)) continue;
        double far = -1.0;
        const double d = node->MeasureDepth(k, far);
        AddRayAlong(model, node, k, d, far, 1, 0);
      }
    }
  }
}

void MTmInteriorNodePass::CreateSingleRays() {
  for (MTmNode* node : BoundaryNodes()) {
    if (!node->rays.empty() || !(node->depth > 0.0)) continue;
    MTmRay* ray = AddRayAlong(model, node, node->direction, node->depth, node->farSize, MTmRay::kOrdinary, 0);
    ray->lateInsertion = node->kind == 2 || node->settled != 2 || node->nodeClass == 4;
  }
}

MTmRay* MTmInteriorNodePass::FindBisectorRay(const MTmNode* node) {
  for (MTmRay* ray : node->rays) {
    if (ray->kind == 1) return ray;
  }
  return nullptr;
}

void MTmInteriorNodePass::PlanRayLayers() {
  const MTmParameters* parameters = model->parameters;
  const double e0 = parameters && !parameters->UseNodeSizes ? parameters->Size : -1.0;
  const double growth = parameters ? parameters->LayerGrowth : 1.2;
  for (MTmRay* ray : model->rays) {
    const MTmNode* base = BaseOf(ray);
    if (!base) continue;
    const double e = e0 > 0.0 ? e0 : base->localSize;
    const double length = Distance3(base->position, ray->target);
    ray->length = length;
    if (e > 0.0) {
      const double s = e * spacingFactor;
      const int g = static_cast<int>(length / s) + 1;
      if (g > halfLayerCount) {
        ray->spacing = s;
        ray->layerCount = g;
        ray->spacingLimited = true;
      } else {
        const int n = halfLayerMode ? halfLayerCount : static_cast<int>(length / std::max(length / g, 0.2 * e)) + 1;
        ray->spacing = length / n;
        ray->spacingLimited = false;
        ray->layerCount = n;
      }
      ray->tipSize = ray->farSize > 0.0 && e < ray->farSize / 2.0 ? ray->farSize : e * growth;
    }
    ray->layersBuilt = 0;
  }
  BalanceRaySpacing();
  ResolveRayCollisions();
  for (MTmRay* ray : model->rays) {
    if (BaseOf(ray) && !(ray->spacing > 0.0)) ray->active = false;
  }
}

void MTmInteriorNodePass::BalanceRaySpacing() {
  for (MTmNode* node : BoundaryNodes()) {
    if (node->nodeClass != 5 || node->rays.size() != 3) continue;
    double m = node->rays[0]->spacing;
    for (const MTmRay* ray : node->rays) m = std::min(m, ray->spacing);
    for (MTmRay* ray : node->rays) {
      if (ray->spacing > 2.0 * m) {
        ray->spacing = 2.0 * m;
        ray->spacingLimited = true;
      }
    }
  }
  for (MTmRay* ray : model->rays) {
    const MTmNode* base = BaseOf(ray);
    if (!base || base->nodeClass != 3) continue;
    const double b = ray->spacing;
    const int p = base->patch;
    double c = b;
    for (const MTmNode* w : base->neighbours) {
      const MTmRay* other = nullptr;
      if (w->nodeClass == 3 && w->rays.size() == 1 && w->patch == p) {
        other = w->rays[0];
      } else if (w->nodeClass == 5) {
        for (const MTmRay* r : w->rays) {
          if (r->patch == p) {
            other = r;
            break;
          }
        }
      }
      if (other && other->spacing > 0.0) c = std::min(c, other->spacing);
    }
    ray->spacing = (c + b) / 2.0;
  }
  for (MTmNode* node : BoundaryNodes()) {
    if (node->nodeClass != 5 || node->rays.size() < 2) continue;
    for (MTmRay* ray : node->rays) {
      if (ray->patch == 0 || ray->kind == 1) continue;
      const double b = ray->spacing;
      double c = b;
      for (const MTmNode* w : node->neighbours) {
        if (w->nodeClass == 3 && w->rays.size() == 1 && w->patch == ray->patch) c = std::min(c, w->rays[0]->spacing);
      }
      if (c > 0.0 && c < b) ray->spacing = (c + b) / 2.0;
    }
  }
}

void MTmInteriorNodePass::ResolveRayCollisions() {
  struct Shortening {
    MTmRay* ray;
    double length;
    double spacing;
  };
  std::vector<Shortening> shortened;
  for (MTmRay* r : model->rays) {
    MTmNode* base = BaseOf(r);
    if (r->kind == 1 || !base || base->depth < 0.0) continue;
    MTmNodeSet around;
    base->CollectTetraNeighbours(around);
    const MTmNode* nearest = nullptr;
    double nearestSquared = 0.0;
    for (const MTmNode* w : around) {
      if (w->depth < 0.0 || w->featureEdgeCount > 1 || MTmNode::SharesFace(base, w)) continue;
      const double c = Dot3(w->direction, r->direction);
      if (c < 0.0 || c > 0.866) continue;
      double d[3] = {w->position[0] - base->position[0], w->position[1] - base->position[1],
                     w->position[2] - base->position[2]};
      const double squared = Dot3(d, d);
      if (!nearest || squared < nearestSquared) {
        nearest = w;
        nearestSquared = squared;
      }
    }
    if (!nearest || nearest->rays.size() != 1 || !nearest->rays[0]->active) continue;
    const MTmRay* q = nearest->rays[0];
    const double o = Distance3(q->start, q->target);
    const double u = Distance3(r->start, r->target);
    if (!(1.2 * o < u)) continue;
    double toBase[3] = {base->position[0] - q->start[0], base->position[1] - q->start[1],
                        base->position[2] - q->start[2]};
    const double along = Dot3(toBase, q->direction);
    double foot[3];
    for (int i = 0; i < 3; ++i) foot[i] = q->start[i] + along * q->direction[i];
    const double J = Distance3(foot, q->start);
    const double K = Distance3(foot, base->position);
    const double L = q->spacing;
    double ahead[3] = {foot[0] - q->start[0], foot[1] - q->start[1], foot[2] - q->start[2]};
    Normalize(ahead);
    if (!(Dot3(q->direction, ahead) > 0.9998477 && J < L + o)) continue;
    if (K > 1.5 * L) {
      shortened.push_back({r, std::min(K, o) - L, L});
    } else {
      base->depth = -1.0;
      r->active = false;
    }
  }
  for (const Shortening& s : shortened) {
    MTmRay* r = s.ray;
    MTmNode* base = BaseOf(r);
    base->depth = s.length;
    for (int i = 0; i < 3; ++i) r->target[i] = base->position[i] + s.length * r->direction[i];
    r->spacing = std::min({s.spacing, r->spacing, s.length / 2.0});
    r->spacingLimited = false;
  }
  // A bisector between two face rays takes their mean spacing and goes no
  // farther than the longer of them.
  for (MTmRay* ray : model->rays) {
    const MTmNode* base = BaseOf(ray);
    if (ray->kind != 1 || !base || base->depth < 0.0 || base->rays.size() != 3) continue;
    double sum = 0.0, longest = 0.0;
    int count = 0;
    for (const MTmRay* other : base->rays) {
      if (other->kind == 1 || !(other->spacing > 0.0)) continue;
      sum += other->spacing;
      longest = std::max(longest, other->length);
      ++count;
    }
    if (count == 0) continue;
    ray->spacing = sum / count;
    if (longest > 0.0 && ray->length > longest) ray->length = longest;
    for (int i = 0; i < 3; ++i) ray->target[i] = base->position[i] + ray->length * ray->direction[i];
  }
}

void MTmInteriorNodePass::TiltFeatureEdgeRays() {
  model->ResetNodeStates();
  for (MTmEdge* edge : model->edges) {
    MTmFace* a = edge->faceA;
    MTmFace* b = edge->faceB;
    if (!edge->IsConvex() || !a || !b) continue;
    const MTmFace* side = nullptr;
    const MTmFace* other = nullptr;
    if (a->thinWall == 1 && b->thickness > 0.0) {
      side = a;
      other = b;
    } else if (b->thinWall == 1 && a->thickness > 0.0) {
      side = b;
      other = a;
    } else {
      continue;
    }
    const MTmNode* apex = ThirdNode(side, edge->a, edge->b);
    const MTmNode* c = ThirdNode(other, edge->a, edge->b);
    if (!apex || !c) continue;
    const double t = DistanceFromLine(c->position, edge->a->position, edge->b->position);
    const double lo = 0.25 * t, hi = 0.5 * t;
    for (MTmNode* v : {edge->a, edge->b}) {
      if (v->rays.size() != 1 || v->state != 1) continue;
      MTmRay* q = v->rays[0];
      const double D = 2.0 * q->spacing;
      double step[3], inPlane[3];
      for (int i = 0; i < 3; ++i) step[i] = D * q->direction[i];
      // The step's projection on the other face's plane through v.
      const double off = Dot3(step, other->normal);
      for (int i = 0; i < 3; ++i) inPlane[i] = step[i] - off * other->normal[i];
      const double L = std::sqrt(Dot3(inPlane, inPlane));
      double M;
      if (L > hi) {
        M = hi - L;
      } else if (L < lo) {
        M = std::min(lo - L, D);
      } else {
        continue;
      }
      double unit[3] = {inPlane[0], inPlane[1], inPlane[2]};
      Normalize(unit);
      double n[3];
      for (int i = 0; i < 3; ++i) n[i] = step[i] + M * unit[i];
      const double length = Normalize(n);
      for (int i = 0; i < 3; ++i) q->direction[i] = v->direction[i] = n[i];
      q->spacing = v->spacing = length / 2.0;
      v->state = 5;
    }
  }
}

void MTmInteriorNodePass::JoinPartnerRays() {
  model->ResetNodeStates();
  for (MTmNode* q : BoundaryNodes()) {
    MTmNode* r = q->partner;
    if (q->nodeClass != 5 || q->rays.size() != 3 || q->state != 1 || !r) continue;
    q->state = 5;
    r->state = 5;
    double d[3] = {r->position[0] - q->position[0], r->position[1] - q->position[1], r->position[2] - q->position[2]};
    Normalize(d);
    const double back[3] = {-d[0], -d[1], -d[2]};
    double middle[3];
    for (int i = 0; i < 3; ++i) middle[i] = 0.5 * (q->position[i] + r->position[i]);
    MTmRay* a = q->FindRayAlong(d, 0.866);
    if (a && a->kind == 3) {
      if (MTmRay* b = r->FindRayAlong(back, 0.866)) {
        FillRay(a, middle, halfLayerCount, a->patch);
        FillRay(b, middle, halfLayerCount, b->patch);
      }
    }
    MTmRay* bq = FindBisectorRay(q);
    MTmRay* br = FindBisectorRay(r);
    if (bq && br && Dot3(bq->direction, d) > 0.866) {
      double meet[3];
      for (int i = 0; i < 3; ++i) meet[i] = 0.5 * (bq->target[i] + br->target[i]);
      FillRay(bq, meet, halfLayerCount, -1);
      FillRay(br, meet, halfLayerCount, -1);
    }
  }
}

void MTmInteriorNodePass::FillRay(MTmRay* ray, const double* end, int count, int patch) {
  for (int i = 0; i < 3; ++i) ray->target[i] = end[i];
  MTmNode* base = ray->base;
  double dir[3] = {end[0] - base->position[0], end[1] - base->position[1], end[2] - base->position[2]};
  const double g = Normalize(dir) / count;
  MTmNode* tip = model->AddNode(end);
  tip->nodeClass = 1;
  tip->layerIndex = count;
  for (int i = 0; i < 3; ++i) tip->direction[i] = dir[i];
  tip->spacing = g;
  tip->AddRay(ray);
  MTmNode* previous = base;
  for (int i = 1; i < count; ++i) {
    double p[3];
    for (int k = 0; k < 3; ++k) p[k] = base->position[k] + i * g * dir[k];
    MTmNode* node = model->AddNode(p);
    node->patch = patch;
    for (int k = 0; k < 3; ++k) node->direction[k] = dir[k];
    node->layerIndex = i;
    node->spacing = g;
    node->localSize = base->localSize;
    node->nodeClass = 2;
    node->tipNode = tip;
    previous->nextNode = node;
    ray->SetNode(i, node);
    previous = node;
  }
  for (int i = 0; i < 3; ++i) ray->direction[i] = dir[i];
  ray->nodes.push_back(tip);
  ray->layersBuilt = count;
}

void MTmInteriorNodePass::MatchRayTips() {
  MTmNodeLocator locator;
  for (MTmRay* ray : model->rays) ray->tipState = 1;
  int id = model->nodeCounter;
  for (MTmRay* ray : model->rays) {
    MTmNode* base = BaseOf(ray);
    if (!ray->active || !base || base->nodeClass != 3 || !(base->depth > 0.0)) continue;
    double p[3];
    for (int i = 0; i < 3; ++i) p[i] = base->position[i] + base->depth * base->direction[i];
    auto* tip = new MTmNode(++id, p);
    for (int i = 0; i < 3; ++i) tip->direction[i] = ray->direction[i];
    tip->layerIndex = halfLayerCount;
    tip->nodeClass = 1;
    tip->AddRay(ray);
    delete ray->probeTip;
    ray->probeTip = tip;
    ray->tipState = 4;
    locator.AddLocatable(new MTmNodeLocatable(tip));
  }
  locator.Build();
  MergeOpposingTips(locator, -0.866);
  MergeOpposingTips(locator, -0.5);
}

int MTmInteriorNodePass::MergeOpposingTips(MTmNodeLocator& locator, double limit) {
  int merged = 0;
  for (MTmRay* r : model->rays) {
    const MTmNode* base = BaseOf(r);
    if (!r->active || r->tipState != 4 || !base || base->nodeClass != 3) continue;
    MTmNode* p = r->probeTip;
    if (!p) continue;
    const double a = base->localSize;
    double d1 = 0.0;
    MTmNode* q = locator.FindClosestOpposed(p, limit, a, d1);
    if (!q || q->rays.empty()) continue;
    MTmRay* s = q->rays.front();
    if (s->tipState == 5) continue;
    const MTmNode* sBase = BaseOf(s);
    const double b = sBase ? sBase->localSize : a;
    double d2 = 0.0;
    // The two tips must choose each other.
    if (locator.FindClosestOpposed(q, limit, b, d2) != p) continue;
    const double e = std::max(std::min(r->spacing, s->spacing), std::min(a, b) / 2.0);
    const double pq[3] = {p->position[0] - q->position[0], p->position[1] - q->position[1],
                          p->position[2] - q->position[2]};
    const bool close = (d1 < e && d2 < e) ||
                       (std::fabs(Dot3(pq, s->direction)) < e && std::fabs(Dot3(pq, r->direction)) < e);
    if (!close) continue;
    const int k = sBase && Dot3(base->direction, sBase->direction) < -0.9659258 ? 1 : std::max(r->layerCount - 3, 2);
    for (int i = 0; i < 3; ++i) p->position[i] = q->position[i] = 0.5 * (p->position[i] + q->position[i]);
    r->meetingLayer = s->meetingLayer = k;
    r->tipState = s->tipState = 5;
    ++merged;
  }
  return merged;
}

void MTmInteriorNodePass::ReaimAtMeetingLayer(int layer) {
  for (MTmRay* ray : model->rays) {
    const MTmNode* base = BaseOf(ray);
    if (!ray->active || ray->reaimed || !base || base->nodeClass != 3 || !ray->probeTip ||
        ray->meetingLayer != layer || ray->nodes.empty())
      continue;
    MTmNode* last = ray->nodes.back();
    const double* p = ray->probeTip->position;
    for (int i = 0; i < 3; ++i) ray->target[i] = p[i];
    double d[3] = {p[0] - last->position[0], p[1] - last->position[1], p[2] - last->position[2]};
    const double length = Normalize(d);
    for (int i = 0; i < 3; ++i) last->direction[i] = ray->direction[i] = d[i];
    if (ray->layerCount != layer) last->spacing = length / (ray->layerCount - layer);
    ray->reaimed = true;
  }
}

void MTmInteriorNodePass::LockFinishedTetras(int layer) {
  for (MTmTetra* tetra : model->tetras) {
    if (tetra->lockState != 0) continue;
    int locked = 0;
    for (const MTmTetra* n : tetra->neighbours) locked += n && n->lockState == 2 ? 1 : 0;
    if (locked >= 3) tetra->lockState = 2;
  }
  for (MTmTetra* tetra : model->tetras) {
    if (tetra->lockState == 2 && tetra->layerStamp < 0) tetra->layerStamp = layer;
  }
}

int MTmInteriorNodePass::GrowLayer(int) { refiner::ThrowNotBuilt("MTmInteriorNodePass::GrowLayer"); }

bool MTmInteriorNodePass::ExtendRay(MTmRay*, int) { refiner::ThrowNotBuilt("MTmInteriorNodePass::ExtendRay"); }

void MTmInteriorNodePass::BendFaceRays(int) { refiner::ThrowNotBuilt("MTmInteriorNodePass::BendFaceRays"); }

void MTmInteriorNodePass::RealignEdgeRays(int) { refiner::ThrowNotBuilt("MTmInteriorNodePass::RealignEdgeRays"); }

bool MTmInteriorNodePass::InsertLayer(int) { refiner::ThrowNotBuilt("MTmInteriorNodePass::InsertLayer"); }

void MTmInteriorNodePass::AttachInteriorNodes() {
  refiner::ThrowNotBuilt("MTmInteriorNodePass::AttachInteriorNodes");
}

void MTmInteriorNodePass::ExtendShortRays() { refiner::ThrowNotBuilt("MTmInteriorNodePass::ExtendShortRays"); }

void MTmInteriorNodePass::MergeCloseLayerNodes() {
  refiner::ThrowNotBuilt("MTmInteriorNodePass::MergeCloseLayerNodes");
}
