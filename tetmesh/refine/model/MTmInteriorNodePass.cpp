/*
 * Grows interior nodes along rays that start at boundary nodes, one layer at a time, and feeds
 * every layer into the tetra mesh. Planning comes first: it creates the rays, derives their
 * spacing and layer count, and settles clashes between them. The loop then extends the active
 * rays, corrects their courses, inserts the layer and locks enclosed tetras. From the second layer
 * on, a ray's last node carries the direction and step of the next one, so a course is changed by
 * rewriting that node together with the ray's target. Shared marks steer this: a ray's active flag
 * ends its growth, its reaimed flag records a turn, and a node's state tells that a pass has
 * handled it.
 */
#include "tetmesh/refine/model/MTmInteriorNodePass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmCavity.h"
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

namespace {

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Distance3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(Dot3(d, d));
}

// Gives the apex of a face opposite the edge a-b. Null slots are skipped, and the result is null
// when the face holds no node besides a and b, so callers test it before use.
MTmNode* ThirdNode(const MTmFace* face, const MTmNode* a, const MTmNode* b) {
  for (MTmNode* n : face->nodes) {
    if (n && n != a && n != b) return n;
  }
  return nullptr;
}

// With u of unit length, the cross product of w and u has the length of the part of w at right
// angles to the line. For a line along x through the origin and p at (5, 3, 0), the result is 3.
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
  ray->SetKind(kind);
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

// A depth that is not positive leaves the candidate at its initial -1, which the caller's test for
// a positive length then turns into no ray at all.
void Measure(MTmNode* node, Candidate& c) {
  double far = -1.0;
  const double depth = node->MeasureDepth(c.direction, far);
  if (depth > 0.0) {
    c.depth = depth;
    c.farSize = far;
  }
}

}  // namespace

// The spacing factor is clamped to 0.2 through 1.5, so 3.0 acts as 1.5. Half of the layer count is
// rounded up: 5 layers give 3, and 4 give 2.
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

// The probe tips belong to their rays and are needed up to the last layer, because re-aiming reads
// their positions. They are freed here, between the layer loop and the closing steps, and the
// pointers are nulled so that a later delete is harmless.
void MTmInteriorNodePass::Run() {
  PlanRays();
  RunLayerLoop();
  for (MTmRay* ray : model->rays) {
    delete ray->probeTip;
    ray->probeTip = nullptr;
  }
  AttachInteriorNodes();
  ExtendShortRays();
  MergeCloseLayerNodes();
}

// The order matters. Single rays go to nodes that have no ray yet, so the feature edge and corner
// rays must exist before them. Spacing is planned once all these rays are there, tilting works
// from that spacing, and the joining of partners builds nodes along the finished courses.
void MTmInteriorNodePass::PlanRays() {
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
}

void MTmInteriorNodePass::RunLayerLoop() {
  // Feature edges are neither made nor removed while the layers grow, and
  // the nodes on them stay: the nodes of two feature edges are gathered once
  // (id order) for the bending of the face rays.
  twoEdgeNodes_.clear();
  for (MTmNode* node : model->nodes) {
    if (node->featureEdgeCount == 2) twoEdgeNodes_.push_back(node);
  }
  inLayerLoop_ = true;
  // The lock sweeps of this loop start from a sweep over every tetra.
  lockSweepPrimed_ = false;
  // The boundary's triangles and faces stay as they are while the layers
  // grow: the ray-base adjacency lists built in this loop hold throughout
  // it, and are not read after it.
  struct AdjacencyRound {
    AdjacencyRound() { MTmNode::BeginBaseAdjacencyRound(); }
    ~AdjacencyRound() { MTmNode::EndBaseAdjacencyRound(); }
  } round;
  // The loop ends early when no ray grows or when an insertion reports nothing done; 49 layers is
  // the upper bound. The courses are corrected between growth and insertion, while the new nodes
  // can still be moved ahead of being tied into tetras.
  for (int layer = 1; layer <= 49; ++layer) {
    if (GrowLayer(layer) == 0) break;
    // The marks left by the ray planning, and those of the re-aim at layer
    // 3, lie anywhere: the whole model is reset after such a layer. In the
    // other layers only the edge removals mark nodes.
    bool resetAll = layer == 1;
    if (layer == 3) {
      // The edge rays are realigned before the face rays are bent. Both work on the nodes of
      // layers 2 and 3, which exist at this point for the rays that have grown so far.
      RealignEdgeRays(3);
      BendFaceRays(3);
      resetAll = true;
    } else if (layer > 3) {
      BendFaceRays(layer);
    }
    ReaimAtMeetingLayer(layer);
    const bool inserted = InsertLayer(layer);
    LockFinishedTetras(layer);
    // Closing the gaps rewrites the list slot of every tetra of the model,
    // while a walk steps over a gap at little cost: the gaps are closed once
    // they outnumber the tetras, and after the last layer.
    if (model->tetras.SlotCount() > 2 * model->tetras.size()) model->CompactTetras();
    // Resetting just the marked nodes spares a walk over the whole model in ordinary layers. It
    // relies on edge removals going through this class's own wrapper, which records the nodes they
    // mark.
    if (resetAll) {
      model->ResetNodeStates();
    } else {
      for (MTmNode* node : markedNodes_) node->state = 1;
    }
    markedNodes_.clear();
    model->ResetTetraKinds();
    if (!inserted) break;
  }
  model->CompactTetras();
  inLayerLoop_ = false;
  twoEdgeNodes_.clear();
}

// Inside the layer loop the set is noted before the model acts on it, so that the end of the layer
// can put the state of these nodes back to 1. Calling the model directly in the loop would bypass
// that record.
bool MTmInteriorNodePass::RemoveLayerEdges(MTmNode* a, const MTmNodeSet& set) {
  if (inLayerLoop_) markedNodes_.insert(markedNodes_.end(), set.begin(), set.end());
  return model->RemoveLayerEdges(a, set);
}

// Every face drops its patch link before the patches are deleted, so no face is left pointing at
// freed memory. The model's locator pointer is cleared along with the pass's own for the same
// reason.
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

// Handles concave edges with a face on both sides. A node can get up to three rays: one for either
// face and a bisector along its surface normal. The thin-wall flag on either face drops the
// bisector, and that face's own ray as well.
void MTmInteriorNodePass::CreateFeatureEdgeRays() {
  model->ResetNodeStates();
  for (MTmEdge* edge : model->edges) {
    MTmFace* a = edge->faceA;
    MTmFace* b = edge->faceB;
    if (!edge->IsConcave() || !a || !b) continue;
    const bool thin = a->thinWall == 1 || b->thinWall == 1;
    // A dot product above 0.707 means that the normals are less than about 45 degrees apart. Such
    // a fold gets a bisector but no separate face rays, and its depth is not capped by the apexes.
    const bool flat = Dot3(a->normal, b->normal) > 0.707;
    double capA = 1e200, capB = 1e200, capN = 1e200;
    if (!flat) {
      const MTmNode* apexA = ThirdNode(a, edge->a, edge->b);
      const MTmNode* apexB = ThirdNode(b, edge->a, edge->b);
      capA = apexA && apexA->nodeClass == 3 ? apexA->depth : 1e200;
      capB = apexB && apexB->nodeClass == 3 ? apexB->depth : 1e200;
      // The depth measured at an apex of class 3 limits the ray beside it, and twice the smaller
      // limit bounds the bisector. Apex depths of 4 and 6 give caps of 4, 6 and 8. A negative apex
      // depth passes through the minimum and suppresses the ray, and the bisector with it.
      capN = 2.0 * std::min(capA, capB);
    }
    for (MTmNode* v : {edge->a, edge->b}) {
      // A node with two feature edges can be reached from both of them. State 5 makes the first
      // edge that gets here decide its rays, so they are not created twice.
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

// Treats nodes where more than two feature edges meet, by the mix of convex and concave edges. If
// all are of one sort, a single ray along the node's own direction is enough; two valleys with one
// ridge, and all other mixes, get rays built from the adjoining faces.
void MTmInteriorNodePass::CreateCornerRays() {
  for (MTmNode* node : std::vector<MTmNode*>(model->nodes.begin(), model->nodes.end())) {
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
      // The first direction is the normalized sum of the normals of the ridge's faces, which
      // points midway between them when both are there.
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
        // Looks for the patch that both valleys border, trying the two sides of the first valley
        // in turn. With the first valley between patches 4 and 7 and the second between 7 and 9,
        // the result is 7. With no common patch it stays 0 and the two further rays are left out.
        const int t = onC2(c1->faceA->patch) ? c1->faceA->patch : onC2(c1->faceB->patch) ? c1->faceB->patch : 0;
        if (t > 0) {
          double g[3];
          node->ComputeNormal(t, g);
          far = -1.0;
          d = node->MeasureDepth(g, far);
          AddRayAlong(model, node, g, d, far, 3, 0);
          // The third ray halves the angle between the ridge direction and the normal on the
          // common patch. It is made as kind 1, the kind that later steps look up as the bisector.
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
        // Adding the unit vector along the edge to both face normals leans the ray toward the
        // edge's far end, so different edges of the corner lead to different directions.
        for (int i = 0; i < 3; ++i) k[i] = e->faceA->normal[i] + e->faceB->normal[i] + along[i];
        Normalize(k);
        bool covered = false;
        // A ray within about 30 degrees (cosine 0.866) already covers this direction. The list
        // includes rays made for earlier edges in this same loop, so nearly parallel edges do not
        // pile up rays.
        for (const MTmRay* ray : node->rays) covered = covered || Dot3(ray->direction, k) > 0.866;
        if (covered || (e->convexity != MTmEdge::kConvex && e->convexity != MTmEdge::kConcave)) continue;
        double far = -1.0;
        const double d = node->MeasureDepth(k, far);
        AddRayAlong(model, node, k, d, far, 1, 0);
      }
    }
  }
}

// Supplies the remaining boundary nodes. The empty ray list keeps nodes served by the two earlier
// passes out, and the negated comparison turns away a depth that is zero, negative or not a
// number.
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

// Turns each ray's length into a step and a number of layers, then lets neighbouring rays even out
// their steps and settles clashes. A uniform size from the parameters takes precedence; otherwise
// the local size of the base node is used.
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
      // The quotient is cut to a whole number and one is added, so the count is at least 1. With
      // size 1, factor 1 and half count 3, a length of 10 gives 11 layers: more than 3, so the
      // step stays 1 and the ray is marked as limited. A length of 2.5 gives 3, so in half-layer
      // mode it is divided evenly into 3 steps of about 0.83.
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
      // The step on the way to the tip may grow up to this size. The far size is taken when it is
      // more than twice the near size: with near size 1 and growth 1.2, a far size of 3 gives 3,
      // while 1.5 gives 1.2.
      ray->tipSize = ray->farSize > 0.0 && e < ray->farSize / 2.0 ? ray->farSize : e * growth;
    }
    ray->layersBuilt = 0;
  }
  BalanceRaySpacing();
  ResolveRayCollisions();
  // This test comes last because balancing and clash handling still change the spacing. A ray
  // whose spacing is not positive could not advance, so it is switched off before any layer grows.
  for (MTmRay* ray : model->rays) {
    if (BaseOf(ray) && !(ray->spacing > 0.0)) ray->active = false;
  }
}

// Evens out steps in three passes: within the three rays of a node, then between neighbouring
// nodes on a patch, then from those neighbours back to the face rays. The later passes build on
// the values left by the earlier ones.
void MTmInteriorNodePass::BalanceRaySpacing() {
  for (MTmNode* node : BoundaryNodes()) {
    if (node->nodeClass != 5 || node->rays.size() != 3) continue;
    // No ray of the triple may step more than twice as far as the shortest. Steps of 1, 1.5 and 3
    // become 1, 1.5 and 2, and the shortened ray counts as limited.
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
    // Moves halfway to the smallest step found among the neighbours on the same patch: 4 beside 2
    // becomes 3. Values are changed in place, so rays later in the list see those already
    // averaged, and the result depends on the ray order.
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
      // A face ray is adjusted downward and not upward: it takes the mean with a smaller positive
      // neighbour step and otherwise keeps its own.
      if (c > 0.0 && c < b) ray->spacing = (c + b) / 2.0;
    }
  }
}

// Finds rays that would run into the region of a shorter ray nearby, and shortens or stops them.
// Shortenings are collected and applied after the search, so every comparison sees the planned
// lengths; a stopped ray takes effect at once, because its base depth of -1 removes that node from
// the comparisons that follow.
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
      // Keeps neighbours whose direction makes an angle of roughly 30 to 90 degrees with this ray.
      // More nearly parallel ones run alongside it, and those beyond 90 degrees point away.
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
    // The longer ray of the two gives way, and then only if it exceeds the other by more than a
    // fifth. Lengths of 10 and 11 are left alone; 10 and 13 go on to the next test.
    if (!(1.2 * o < u)) continue;
    double toBase[3] = {base->position[0] - q->start[0], base->position[1] - q->start[1],
                        base->position[2] - q->start[2]};
    const double along = Dot3(toBase, q->direction);
    double foot[3];
    // The foot is the point on the other ray's line closest to this base. J measures how far along
    // that line it lies, and K how far the base is from the line.
    for (int i = 0; i < 3; ++i) foot[i] = q->start[i] + along * q->direction[i];
    const double J = Distance3(foot, q->start);
    const double K = Distance3(foot, base->position);
    const double L = q->spacing;
    double ahead[3] = {foot[0] - q->start[0], foot[1] - q->start[1], foot[2] - q->start[2]};
    Normalize(ahead);
    // The vector to the foot is parallel to the other ray, so the cosine test in effect asks
    // whether the foot lies ahead of its start. The second condition demands that it lies less
    // than one step beyond the other ray's end.
    if (!(Dot3(q->direction, ahead) > 0.9998477 && J < L + o)) continue;
    if (K > 1.5 * L) {
      // Stops one step of the other ray short of its line, or of its length if that is smaller.
      // With K = 5, o = 8 and L = 1 the new length is 4, and the step becomes at most 1. When K is
      // no more than 1.5 steps there is no room for a layer, and the ray is dropped instead.
      shortened.push_back({r, std::min(K, o) - L, L});
    } else {
      base->depth = -1.0;
      r->active = false;
    }
  }
  for (const Shortening& s : shortened) {
    MTmRay* r = s.ray;
    MTmNode* base = BaseOf(r);
    // The base depth has to follow the new length, since the probe tips are later placed at that
    // depth and not at the ray's target.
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

// Adjusts the single ray at the ends of a convex edge between a thin-wall face and a face with
// positive thickness. The ray's double step, projected onto the second face, is brought into a
// band measured against that face's height over the edge.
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
    // For a face 4 high over the edge the band runs from 1 to 2. A projected step of 3 is cut back
    // by 1, and one of 0.5 is lengthened by 0.5, though by no more than the step's own length D.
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
        // A node already within the band keeps state 1, so another edge that ends at it can still
        // tilt its ray. Nodes that were changed get state 5 and are left alone from then on.
        continue;
      }
      double unit[3] = {inPlane[0], inPlane[1], inPlane[2]};
      Normalize(unit);
      double n[3];
      for (int i = 0; i < 3; ++i) n[i] = step[i] + M * unit[i];
      const double length = Normalize(n);
      for (int i = 0; i < 3; ++i) q->direction[i] = v->direction[i] = n[i];
      // The vector spans two steps, so half its length is the new spacing. Ray and node receive
      // the same direction and spacing and stay in agreement.
      q->spacing = v->spacing = length / 2.0;
      v->state = 5;
    }
  }
}

// Two partner nodes facing each other across a gap have their rays filled completely in advance,
// up to a shared meeting point. Both get state 5, so the pair is not processed again from the
// other side.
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
    // The ray must lie within about 30 degrees of the line to the partner. For face rays the
    // meeting point is halfway between the two nodes; the bisectors meet halfway between their own
    // targets, and their nodes get patch -1.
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

// Places all nodes of a ray at equal steps from the base to the given end. For a distance of 6 and
// a count of 3 the step is 2: nodes at 2 and 4, and the tip at 6. The count divides the distance,
// so it must be positive.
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
  // The tip goes on after the inner nodes, so it ends the list. Its class 1 stops further growth,
  // and the built count makes the layer loop register these nodes instead of creating new ones.
  ray->nodes.push_back(tip);
  ray->layersBuilt = count;
}

// Puts a probe tip at the planned end of each eligible ray and pairs tips of rays that come toward
// each other. The probes are not added to the model: their ids continue from a local copy of its
// counter, and each ray owns its own until the layer loop is over.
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
  // Nearly opposite rays, more than about 150 degrees apart, are paired first; the second round
  // accepts angles from about 120 degrees among the tips still free. In reverse order a weaker
  // match could take the partner of a better one.
  MergeOpposingTips(locator, -0.866);
  MergeOpposingTips(locator, -0.5);
}

// Tip state 4 marks a probe that is still free and 5 one that is paired, so a tip joins one pair
// at most. The return value is the number of pairs made in this round.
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
    // The closeness limit is the smaller step, but at least half the smaller local size. Steps of
    // 1 and 2 with sizes 3 and 4 give 1.5. Tips farther apart sideways still qualify if their
    // offset along both rays is below the limit.
    const double e = std::max(std::min(r->spacing, s->spacing), std::min(a, b) / 2.0);
    const double pq[3] = {p->position[0] - q->position[0], p->position[1] - q->position[1],
                          p->position[2] - q->position[2]};
    const bool close = (d1 < e && d2 < e) ||
                       (std::fabs(Dot3(pq, s->direction)) < e && std::fabs(Dot3(pq, r->direction)) < e);
    if (!close) continue;
    // Bases facing each other within about 15 degrees turn to the common point at layer 1. Other
    // pairs wait until three layers before the planned end, but not earlier than layer 2: a count
    // of 8 gives 5, and 4 gives 2.
    const int k = sBase && Dot3(base->direction, sBase->direction) < -0.9659258 ? 1 : std::max(r->layerCount - 3, 2);
    for (int i = 0; i < 3; ++i) p->position[i] = q->position[i] = 0.5 * (p->position[i] + q->position[i]);
    r->meetingLayer = s->meetingLayer = k;
    r->tipState = s->tipState = 5;
    ++merged;
  }
  return merged;
}

// Turns a paired ray toward its shared probe position when the loop reaches the agreed layer. It
// must run after growth and before the next layer, because the new direction and step are stored
// in the last node, from which the ray continues.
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
    ray->reaimed = true;
    // A ray with no layer left below its count has nothing to spread the
    // remaining distance over: it stops here.
    if (ray->layerCount <= layer) {
      ray->active = false;
      continue;
    }
    // Spreads the remaining distance over the remaining layers: with 8 layers, meeting at layer 5
    // and a distance of 6, the step is 2.
    last->spacing = length / (ray->layerCount - layer);
  }
}

// A free tetra (state 0) becomes locked (state 2) once at least three of its neighbours are; an
// absent neighbour does not count. The stamp is written while it is negative, so it keeps the
// layer in which the tetra was first seen locked.
inline bool MTmInteriorNodePass::SweepTetra(MTmTetra* tetra, int layer) {
  bool lockedNow = false;
  if (tetra->lockState == 0) {
    int locked = 0;
    for (const MTmTetra* n : tetra->neighbours) locked += n && n->lockState == 2 ? 1 : 0;
    if (locked >= 3) {
      tetra->lockState = 2;
      lockedNow = true;
    }
  }
  if (tetra->lockState == 2 && tetra->layerStamp < 0) tetra->layerStamp = layer;
  return lockedNow;
}

void MTmInteriorNodePass::LockFinishedTetras(int layer) {
  // A sweep changes only free tetras (those with three or four locked
  // neighbours) and locked ones without a stamp, and reads nothing but the
  // locks of their neighbours. Every change of a tetra's lock or links, and every new
  // tetra, raises the version of its nodes' balls; so a tetra all of whose
  // nodes' balls stand as they stood when the last sweep began has the lock,
  // stamp and neighbours that sweep left, and the sweep left it nothing to
  // do, unless it passed the tetra before locking one of its neighbours:
  // the nodes of the tetras a sweep locks are noted to be swept again. After
  // most layers few balls have moved, and only their tetras are swept (in
  // id order, with the tetras their new locks reach), to the same end as a
  // sweep over the whole model.
  constexpr std::uint64_t kUnswept = ~0ull;
  lockedBySweep_.clear();
  // With narrowing switched off the recorded versions are not kept up, so the flag is cleared and
  // a later narrow sweep has to begin again from a full one.
  if (!narrowLockSweeps) {
    lockSweepPrimed_ = false;
    SweepAllTetras(layer);
    return;
  }
  if (!lockSweepPrimed_) sweptVersions_.clear();
  movedBalls_.clear();
  std::size_t entries = 0;
  // The nodes lie anywhere in memory: the one some steps ahead is fetched
  // early (a hint only).
  constexpr int kAhead = 16;
  auto ahead = model->nodes.begin();
  const auto last = model->nodes.end();
  for (int i = 0; i < kAhead && ahead != last; ++i) ++ahead;
  for (MTmNode* node : model->nodes) {
    if (ahead != last) {
      __builtin_prefetch(&(*ahead)->tetras);
      ++ahead;
    }
    const auto id = static_cast<std::size_t>(node->id);
    // Grows the table with a quarter to spare, so rising ids do not cause a resize each time: id
    // 100 leads to 126 entries. New entries hold the unswept mark and therefore count as moved.
    if (id >= sweptVersions_.size()) sweptVersions_.resize(id + id / 4 + 1, kUnswept);
    std::uint64_t& seen = sweptVersions_[id];
    const std::uint64_t version = node->Version();
    if (seen == version) continue;
    // The version is recorded before the sweep starts. Changes the sweep itself makes then show up
    // as a difference at the next layer.
    seen = version;
    if (node->tetras.empty()) continue;
    movedBalls_.push_back(node);
    entries += node->tetras.size();
  }
  // Each candidate is fetched twice and sorted: worth it while the moved
  // balls hold a small part of the tetras.
  if (lockSweepPrimed_ && 4 * entries <= model->tetras.size()) {
    SweepCandidateTetras(layer);
    ++lockSweepsNarrowed;
  } else {
    SweepAllTetras(layer);
  }
  // A newly locked tetra may have a free neighbour that the sweep had already passed. Forgetting
  // the versions of its nodes brings that neighbour, which shares nodes with it, into the next
  // sweep.
  for (const MTmTetra* t : lockedBySweep_) {
    for (const MTmNode* n : t->nodes) {
      const auto id = static_cast<std::size_t>(n->id);
      if (id >= sweptVersions_.size()) sweptVersions_.resize(id + id / 4 + 1, kUnswept);
      sweptVersions_[id] = kUnswept;
    }
  }
  lockSweepPrimed_ = true;
}

void MTmInteriorNodePass::SweepAllTetras(int layer) {
  // One sweep in id order: a tetra's lock is settled when the sweep reaches
  // it (later tetras see it), and its stamp depends on its own lock alone.
  // The sweep reads every tetra of the model, each somewhere else in memory:
  // the tetra some steps ahead is fetched early, and the neighbours of a
  // free tetra a few steps ahead too (a hint only; the sweep reads them when
  // it gets there).
  constexpr int kFar = 28, kNear = 10;
  auto far = model->tetras.begin();
  auto near = model->tetras.begin();
  const auto end = model->tetras.end();
  for (int i = 0; i < kFar && far != end; ++i) ++far;
  for (int i = 0; i < kNear && near != end; ++i) ++near;
  for (MTmTetra* tetra : model->tetras) {
    if (far != end) {
      __builtin_prefetch(*far);
      ++far;
    }
    if (near != end) {
      // This tetra was itself fetched 18 steps earlier by the farther iterator, so reading its
      // lock state and neighbour pointers here should seldom have to wait.
      const MTmTetra* ahead = *near;
      if (ahead->lockState == 0) {
        for (const MTmTetra* n : ahead->neighbours) __builtin_prefetch(n);
      }
      ++near;
    }
    if (SweepTetra(tetra, layer)) lockedBySweep_.push_back(tetra);
  }
}

// Repeats the outcome of a full sweep on a small set by keeping its id order, since a lock set at
// one tetra can decide the lock of a later one.
void MTmInteriorNodePass::SweepCandidateTetras(int layer) {
  // The tetras of the moved balls, each once, with their ids (fetched some
  // entries ahead), in id order.
  std::size_t entries = 0;
  for (const MTmNode* node : movedBalls_) entries += node->tetras.size();
  sweepQueued_.Reset(2 * entries);
  std::vector<MTmTetra*>& gathered = sweepGathered_;
  gathered.clear();
  for (const MTmNode* node : movedBalls_) {
    for (MTmTetra* t : node->tetras) {
      if (sweepQueued_.Insert(t)) gathered.push_back(t);
    }
  }
  constexpr std::size_t kAhead = 16;
  sweepCandidates_.clear();
  sweepCandidates_.reserve(gathered.size());
  for (std::size_t i = 0; i < gathered.size(); ++i) {
    if (i + kAhead < gathered.size()) __builtin_prefetch(gathered[i + kAhead]);
    sweepCandidates_.emplace_back(gathered[i]->id, gathered[i]);
  }
  std::sort(sweepCandidates_.begin(), sweepCandidates_.end(),
            [](const std::pair<int, MTmTetra*>& a, const std::pair<int, MTmTetra*>& b) { return a.first < b.first; });
  // A tetra the sweep locks reaches its free neighbours of larger id, which
  // a whole sweep meets later: they join the sweep in a heap by id. A tetra
  // met twice in a row is left as the first visit left it.
  sweepReached_.clear();
  // The standard heap puts its largest element in front; the reversed comparison brings the
  // smallest id there instead.
  const auto later = [](const std::pair<int, MTmTetra*>& a, const std::pair<int, MTmTetra*>& b) {
    return a.first > b.first;
  };
  std::size_t next = 0;
  while (next < sweepCandidates_.size() || !sweepReached_.empty()) {
    MTmTetra* tetra = nullptr;
    if (!sweepReached_.empty() &&
        (next == sweepCandidates_.size() || sweepReached_.front().first < sweepCandidates_[next].first)) {
      std::pop_heap(sweepReached_.begin(), sweepReached_.end(), later);
      tetra = sweepReached_.back().second;
      sweepReached_.pop_back();
    } else {
      if (next + kAhead < sweepCandidates_.size()) {
        for (const MTmTetra* n : sweepCandidates_[next + kAhead].second->neighbours) __builtin_prefetch(n);
      }
      tetra = sweepCandidates_[next++].second;
    }
    if (!SweepTetra(tetra, layer)) continue;
    lockedBySweep_.push_back(tetra);
    for (MTmTetra* n : tetra->neighbours) {
      // If tetra 40 locks and its neighbours 35 and 52 are free, 52 joins this sweep while 35
      // waits for the next layer, just as in a full sweep that has already gone past 35.
      if (n && n->lockState == 0 && n->id > tetra->id) {
        sweepReached_.emplace_back(n->id, n);
        std::push_heap(sweepReached_.begin(), sweepReached_.end(), later);
      }
    }
  }
}

// Extends the active rays first and then compares the new nodes, so each ray is checked against
// the complete layer. The return value counts extended rays from before any merging, and zero ends
// the layer loop.
int MTmInteriorNodePass::GrowLayer(int layer) {
  // From layer 2 on the new nodes go into a locator, so that nodes of
  // different rays that come too close can be found.
  if (layer > 1) {
    delete nodeLocator;
    nodeLocator = new MTmNodeLocator();
    model->nodeLocator = nodeLocator;
  }
  int grown = 0;
  for (MTmRay* ray : std::vector<MTmRay*>(model->rays.begin(), model->rays.end())) {
    if (ray->active && ExtendRay(ray, layer)) ++grown;
  }
  if (layer > 1) {
    nodeLocator->Build();
    for (MTmRay* m : std::vector<MTmRay*>(model->rays.begin(), model->rays.end())) {
      // The flag is tested again because a merge earlier in this loop may have stopped the ray.
      if (!m->active) continue;
      MTmNode* o = m->GetNode(layer - 1);
      MTmNode* t = m->GetNode(layer);
      if (!o || !t) continue;
      double d = 0.0;
      MTmNode* v = nodeLocator->FindClosest(t, o->spacing, t, d);
      // Nodes closer than half the previous step count as a clash. What follows depends on the two
      // rays: opposed ones are joined, a bisector yields to a face ray, and a face ray makes its
      // node's bisector turn.
      if (!v || !(d < 0.5 * o->spacing) || v->rays.empty()) continue;
      MTmRay* s = v->rays.front();
      MTmNode* p = s->GetNode(layer - 1);
      if (!p) continue;
      if (Dot3(o->direction, p->direction) < -0.866) {
        // Two rays running against each other end in one common tip.
        double u[3];
        for (int k = 0; k < 3; ++k) {
          // The tip is set midway between the two previous nodes, not between the two new ones,
          // which may already have passed each other. With those nodes 3 apart it lies 1.5 from
          // either, and that is also its spacing. Class 1 keeps this ray from growing on.
          t->position[k] = 0.5 * (o->position[k] + p->position[k]);
          u[k] = p->position[k] - o->position[k];
        }
        const double length = Normalize(u);
        t->nodeClass = 1;
        for (int k = 0; k < 3; ++k) t->direction[k] = u[k];
        t->spacing = t->localSize = 0.5 * length;
        p->nextNode = t;
        s->active = false;
      } else if (m->kind == 1 && !m->reaimed) {
        // A bisector that runs into a face ray of its own node follows the
        // longest face ray from here on.
        MTmRay* sibling = MTmRay::LongestFaceSibling(m);
        if (!sibling) continue;
        if (MTmNode* b = sibling->GetNode(layer - 1)) {
          for (int k = 0; k < 3; ++k) t->position[k] = 0.5 * (t->position[k] + v->position[k]);
          const double h = Distance3(sibling->target, b->position);
          // The bisector takes over the face ray's course only if more than one of its steps
          // remains to the target. The move to the midpoint above happens in either case.
          if (b->spacing < h) {
            for (int k = 0; k < 3; ++k) {
              t->direction[k] = b->direction[k];
              m->target[k] = o->position[k] + h * b->direction[k];
            }
            t->spacing = b->spacing;
            t->nodeClass = 2;
            m->spacingLimited = sibling->spacingLimited;
            m->reaimed = true;
            m->meetingLayer = layer;
          }
        }
        if (s->kind == 1) s->active = false;
      } else if (m->kind == 3) {
        // A face ray that runs into another ray: the bisector of its node
        // turns to run beside the other face ray.
        MTmNode* base = BaseOf(m);
        if (!base || base->featureEdgeCount != 2 || base->rays.size() != 3) continue;
        MTmRay* b = nullptr;
        MTmRay* r = nullptr;
        for (MTmRay* x : base->rays) {
          if (!b && x->patch == 0) b = x;
        }
        for (MTmRay* x : base->rays) {
          if (!r && x != m && x->active && x->kind == 3) r = x;
        }
        if (!b || !r || !b->active || !r->active || b->reaimed) continue;
        MTmNode* dNode = r->GetNode(layer - 1);
        MTmNode* pNode = b->GetNode(layer - 1);
        MTmNode* eNode = b->GetNode(layer);
        if (!dNode || !pNode || !eNode) continue;
        const double f = Distance3(r->target, dNode->position);
        if (!(f > dNode->spacing)) continue;
        for (int k = 0; k < 3; ++k) {
          pNode->direction[k] = eNode->direction[k] = dNode->direction[k];
          // The bisector's new node is set again from its previous one, using the direction and
          // step of the other face ray, so the two run parallel. The target lies at that ray's
          // remaining distance.
          eNode->position[k] = pNode->position[k] + dNode->spacing * dNode->direction[k];
          b->target[k] = pNode->position[k] + f * dNode->direction[k];
        }
        pNode->spacing = eNode->spacing = dNode->spacing;
        eNode->nodeClass = 2;
        b->reaimed = true;
        b->meetingLayer = layer;
        s->active = false;
      }
    }
    delete nodeLocator;
    nodeLocator = nullptr;
    model->nodeLocator = nullptr;
  }
  return grown;
}

bool MTmInteriorNodePass::ExtendRay(MTmRay* ray, int layer) {
  if (ray->layersBuilt >= layer) {
    // Built earlier (a filled ray or a merge): only registered.
    MTmNode* node = ray->GetNode(layer);
    if (layer >= 2 && nodeLocator && node) nodeLocator->AddLocatable(new MTmNodeLocatable(node));
    // Reporting a prebuilt layer as growth keeps the loop going until the filled rays have had
    // their nodes inserted too.
    return true;
  }
  if (ray->nodes.empty()) return false;
  MTmNode* last = ray->nodes.back();
  // A tip of class 1 is final. A last node that already has a successor was joined to another
  // ray's tip, and extending it would branch the chain.
  if (last->nodeClass == 1 || (last->layerIndex > 0 && last->nextNode)) return false;
  const double c = layer == 1 ? ray->spacing : last->spacing;
  const double total = Distance3(ray->target, ray->start);
  const double done = Distance3(last->position, ray->start);
  // Stop once less than half a step remains.
  if (done >= total || 0.5 * c > total - done) {
    ray->active = false;
    return false;
  }
  const double* u = layer == 1 ? ray->direction : last->direction;
  double p[3];
  for (int k = 0; k < 3; ++k) p[k] = last->position[k] + c * u[k];
  // The model enters the node into its locator (the pass's from layer 2 on).
  MTmNode* node = model->AddNode(p);
  node->layerIndex = layer;
  node->nodeClass = 2;
  // The step stays constant over the first half of the layers, or over at most three for a limited
  // ray, and then grows by the factor from the parameters. With a half count of 5 a limited ray
  // begins to grow after layer 3, the others after layer 5. The tip size caps the result.
  const bool keep = layer <= halfLayerCount && (!ray->spacingLimited || layer <= 3);
  double spacing = keep ? c : model->parameters->LayerGrowth * c;
  if (ray->tipSize > 0.0 && ray->tipSize < spacing) spacing = ray->tipSize;
  node->spacing = spacing;
  for (int k = 0; k < 3; ++k) node->direction[k] = u[k];
  const MTmNode* base = BaseOf(ray);
  node->localSize = base ? base->localSize : -1.0;
  node->patch = 0;
  last->nextNode = node;
  ray->SetNode(layer, node);
  ray->layersBuilt = layer;
  // When the model already enters new nodes into this same locator, adding the node again would
  // register it twice; this branch covers the case where it does not.
  if (layer >= 2 && nodeLocator && model->nodeLocator != nodeLocator) {
    nodeLocator->AddLocatable(new MTmNodeLocatable(node));
  }
  return true;
}

// Draws a face ray toward the bisector of its node when the gap between them has become wide, so
// that the space between is better filled. Each face ray is bent once, as the reaimed flag then
// excludes it.
void MTmInteriorNodePass::BendFaceRays(int layer) {
  std::vector<MTmNode*> gathered;
  if (!inLayerLoop_) {
    for (MTmNode* node : model->nodes) {
      if (node->featureEdgeCount == 2) gathered.push_back(node);
    }
  }
  for (MTmNode* q : inLayerLoop_ ? twoEdgeNodes_ : gathered) {
    if (q->featureEdgeCount != 2 || !q->IsConcaveFeatureNode()) continue;
    MTmRay* bisector = nullptr;
    for (MTmRay* ray : q->rays) {
      if (ray->kind == 1) {
        bisector = ray;
        break;
      }
    }
    if (!bisector || bisector->reaimed) continue;
    const MTmNode* r = bisector->GetNode(layer);
    if (!r || !bisector->GetNode(layer - 1)) continue;
    const double g = 2.0 * q->localSize;
    for (MTmRay* f : std::vector<MTmRay*>(q->rays)) {
      if (f->kind != 3 || f->reaimed) continue;
      MTmNode* p = f->GetNode(layer);
      MTmNode* qNode = f->GetNode(layer - 1);
      if (!p || !qNode) continue;
      const double d = Distance3(f->target, qNode->position);
      // Bending needs more than two steps of remaining length, and the gap to the bisector must
      // exceed twice the local size. Shorter or closer rays keep their course.
      if (!(2.0 * p->spacing < d)) continue;
      double w[3] = {r->position[0] - p->position[0], r->position[1] - p->position[1],
                     r->position[2] - p->position[2]};
      const double o = Normalize(w);
      if (!(o > g)) continue;
      const double qp[3] = {qNode->position[0] - p->position[0], qNode->position[1] - p->position[1],
                            qNode->position[2] - p->position[2]};
      // The shift is the part of the last step that lies along the line to the bisector, but no
      // more than a quarter of the gap. A gap of 8 and a part of 3 give a shift of 2.
      const double a = std::min(std::fabs(Dot3(qp, w)), 0.25 * o);
      for (int k = 0; k < 3; ++k) p->position[k] += a * w[k];
      double e[3] = {p->position[0] - qNode->position[0], p->position[1] - qNode->position[1],
                     p->position[2] - qNode->position[2]};
      Normalize(e);
      for (int k = 0; k < 3; ++k) {
        // The target is laid out again from the previous node at the old remaining distance, so
        // the bend changes the direction but not the length still to go.
        f->target[k] = qNode->position[k] + d * e[k];
        p->direction[k] = qNode->direction[k] = e[k];
      }
      f->reaimed = true;
    }
  }
}

// Turns the rays at both ends of a sharp convex edge, whose normals are more than 60 degrees
// apart, to follow the ray of a neighbouring apex. It needs the nodes of the given layer and the
// one before it, so it runs right after that layer has grown.
void MTmInteriorNodePass::RealignEdgeRays(int layer) {
  model->ResetNodeStates();
  // A ray holds its base plus one node per layer, so at layer 3 it must have exactly 4 nodes. Rays
  // that stopped early or were filled beyond this layer do not match and stay as they are.
  const size_t nodesWanted = static_cast<size_t>(layer) + 1;
  for (MTmEdge* edge : std::vector<MTmEdge*>(model->edges.begin(), model->edges.end())) {
    MTmFace* faceA = edge->faceA;
    MTmFace* faceB = edge->faceB;
    if (!faceA || !faceB || !edge->IsConvex() || !(Dot3(faceA->normal, faceB->normal) < 0.5)) continue;
    MTmNode* a = ThirdNode(faceA, edge->a, edge->b);
    MTmNode* b = ThirdNode(faceB, edge->a, edge->b);
    if (!a || !b) continue;
    // d: the smooth apex whose ray is re-aimed along, e the other one.
    MTmNode* d = nullptr;
    MTmNode* e = nullptr;
    const MTmFace* face = nullptr;
    if (a->featureEdgeCount == 0 && b->featureEdgeCount == 0) {
      if (b->depth > 0.0 && a->depth < 0.0) {
        d = b, e = a, face = faceB;
      } else if (a->depth > 0.0 && b->depth < 0.0) {
        d = a, e = b, face = faceA;
      }
    } else if (!a->IsConvexFeatureNode() && b->featureEdgeCount == 0 && b->depth > 0.0) {
      d = b, e = a, face = faceB;
    } else if (a->featureEdgeCount == 0 && !b->IsConvexFeatureNode() && a->depth > 0.0) {
      d = a, e = b, face = faceA;
    }
    if (!d) continue;
    // The guiding apex must have a single ray, and the opposite apex must either have no usable
    // depth or lie on a feature edge. Otherwise both sides have claims on the edge and its rays
    // are not turned.
    if (d->rays.size() != 1 || !(e->depth < 0.0 || e->featureEdgeCount > 0)) continue;
    const MTmRay* g = d->rays.front();
    if (g->nodes.size() != nodesWanted) continue;
    double u[3] = {g->direction[0] + face->normal[0], g->direction[1] + face->normal[1],
                   g->direction[2] + face->normal[2]};
    Normalize(u);
    for (MTmNode* w : {edge->a, edge->b}) {
      if (!w || w->state != 1 || w->rays.size() != 1) continue;
      MTmRay* ray = w->rays.front();
      if (ray->nodes.size() != nodesWanted) continue;
      MTmNode* eNode = ray->GetNode(layer - 1);
      MTmNode* fNode = ray->GetNode(layer);
      if (!eNode || !fNode) continue;
      // A ray with no layer left beyond this one keeps its course.
      const int remaining = ray->layerCount - layer + 1;
      if (remaining <= 0) continue;
      const double gt[3] = {g->target[0] - eNode->position[0], g->target[1] - eNode->position[1],
                            g->target[2] - eNode->position[2]};
      // Projecting the way to the apex ray's target onto the new direction puts the new target
      // level with it along that direction.
      const double along = Dot3(gt, u);
      for (int k = 0; k < 3; ++k) {
        ray->direction[k] = eNode->direction[k] = u[k];
        ray->target[k] = eNode->position[k] + along * u[k];
      }
      ray->reaimed = true;
      ray->SetKind(4);
      const MTmNode* base = BaseOf(ray);
      if (base) ray->length = Distance3(ray->target, base->position);
      const double spacing = Distance3(ray->target, eNode->position) / remaining;
      ray->spacing = eNode->spacing = spacing;
      ray->spacingLimited = false;
      ray->tipSize = 1.2 * spacing;
      // The newest node is moved onto the new course only while it belongs to no tetra. Once it is
      // part of the mesh, shifting it would deform the elements around it.
      if (fNode->tetras.empty()) {
        for (int k = 0; k < 3; ++k) {
          fNode->direction[k] = u[k];
          fNode->position[k] = eNode->position[k] + eNode->spacing * u[k];
        }
        fNode->spacing = eNode->spacing;
      }
      w->state = 5;
    }
  }
}
