// The closing steps of the interior node pass: rayless surface nodes are
// joined to the layer node ahead of them, rays that end well short of the
// node ahead get a node halfway, and layer nodes of one layer that ended up
// almost on top of each other are merged.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmInteriorNodePass.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

constexpr int kUnmerged = 262;
constexpr int kMerged = 264;

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double Dist(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(Dot(d, d));
}

bool Inserted(const MTmNode* n) { return n && !n->tetras.empty(); }

MTmNode* BaseOf(const MTmRay* ray) { return ray->nodes.empty() ? nullptr : ray->nodes[0]; }

// Cosine between the unit direction from a to b and d.
double Facing(const MTmNode* a, const MTmNode* b, const double* d) {
  double u[3] = {b->position[0] - a->position[0], b->position[1] - a->position[1], b->position[2] - a->position[2]};
  Normalize(u);
  return Dot(u, d);
}

}  // namespace

MTmNode* MTmNode::FindNodeAhead(double& distance) const {
  MTmNodeSet around;
  CollectTetraNeighbours(around);
  MTmNode* best = nullptr;
  double bestFacing = 0.707;
  for (MTmNode* a : around) {
    const double t = Dist(a->position, position);
    if (t < 1.5 * spacing || t < 1.5 * a->spacing) continue;
    const double c = Facing(this, a, direction);
    if (c > bestFacing) {
      bestFacing = c;
      best = a;
      distance = t;
    }
  }
  return best;
}

void MTmInteriorNodePass::AttachInteriorNodes() {
  MTmCavity cavity;
  for (MTmNode* p : std::vector<MTmNode*>(model->nodes.begin(), model->nodes.end())) {
    if (p->featureEdgeCount != 0 || p->depth > 0.0 || !p->rays.empty() || !Inserted(p)) continue;
    MTmNodeSet around;
    p->CollectDeeperNeighbours(-1, around);
    MTmNode* w = nullptr;
    double nearest = 0.0;
    for (MTmNode* n : around) {
      if (n->layerIndex <= 0 || n->rays.size() != 1) continue;
      const MTmNode* b = BaseOf(n->rays[0]);
      if (!b || b == p || b->AreRayBasesAdjacent(p, false) || !(Facing(p, n, p->direction) > 0.707)) continue;
      const double d = Dist(n->position, p->position);
      if (!w || d < nearest) {
        w = n;
        nearest = d;
      }
    }
    if (w && cavity.CollectEdgeShell(p, w, false)) {
      for (int attempt = 0; attempt < 5; ++attempt) {
        const double q0 = cavity.worstQuality;
        MTmNode* best = nullptr;
        double bestQuality = 0.0;
        for (MTmNode* e : std::vector<MTmNode*>(cavity.nodes.begin(), cavity.nodes.end())) {
          if (e->layerIndex <= 0 || e->rays.empty()) continue;
          const MTmNode* base = BaseOf(e->rays.front());
          if (!base || !base->AreRayBasesAdjacent(p, false)) continue;
          double h = 0.0;
          if (!cavity.StarQuality(e, h) || !(h < std::max(q0, 30.0)) || !(h < q0)) continue;
          if (!best || h < bestQuality) {
            best = e;
            bestQuality = h;
          }
        }
        if (best) {
          model->RemoveCavityTetras(cavity);
          model->RetetrahedralizeCavity(cavity, best, true);
          break;
        }
        if (!cavity.GrowAcrossFailedFaces(false) || cavity.HasInteriorNode() || attempt == 4) {
          cavity.Unmark();
          break;
        }
      }
    }
    cavity.Clear();
  }
}

void MTmInteriorNodePass::ExtendShortRays() {
  for (int pass = 0; pass < 2; ++pass) {
    bool extended = false;
    for (MTmRay* ray : std::vector<MTmRay*>(model->rays.begin(), model->rays.end())) {
      const int k = ray->layersBuilt;
      MTmNode* last = ray->GetNode(k);
      if (!last || !(last->kind == 2 || last->settled == 0) || !Inserted(last)) continue;
      double d = 0.0;
      MTmNode* ahead = last->FindNodeAhead(d);
      if (!ahead || !(d > 1.5 * std::max(last->spacing, ahead->spacing))) continue;
      double middle[3];
      double u[3];
      for (int i = 0; i < 3; ++i) {
        middle[i] = 0.5 * (last->position[i] + ahead->position[i]);
        u[i] = ahead->position[i] - last->position[i];
      }
      Normalize(u);
      MTmNode* tip = model->AddNode(middle);
      tip->layerIndex = k + 1;
      tip->nodeClass = 1;
      for (int i = 0; i < 3; ++i) tip->direction[i] = last->direction[i] = u[i];
      tip->spacing = tip->localSize = 0.5 * d;
      last->spacing = 0.5 * d;
      last->nodeClass = 2;
      last->nextNode = tip;
      ray->SetNode(k + 1, tip);
      ray->layersBuilt = k + 1;
      ray->active = true;
      extended = true;
    }
    if (!extended) break;
    for (int repeat = 0; repeat < 5; ++repeat) {
      int inserted = 0;
      for (int sweep = 0; sweep < 10; ++sweep) {
        model->ResetTetraKinds();
        int count = 0;
        for (MTmRay* ray : std::vector<MTmRay*>(model->rays.begin(), model->rays.end())) {
          if (!ray->active || ray->nodes.empty()) continue;
          MTmNode* n = ray->nodes.back();
          if (Inserted(n)) continue;
          MTmNode* p = PreviousInsertedNode(ray, n);
          if (!p) continue;
          if (TryInsertLayerNode(n, p, ray, 0.1 * n->spacing, true)) {
            p->LockLayerTetras(n, ray, false);
            ++count;
            continue;
          }
          const MTmNode* base = BaseOf(ray);
          if (!base || base->nodeClass != 3) continue;
          const double g = base->depth;
          const double h = base->localSize;
          if (!(g > 0.0 && h > 0.0 && g > 2.0 * h)) continue;
          double x[3];
          for (int i = 0; i < 3; ++i) x[i] = p->position[i] + g * p->direction[i];
          MTmNode* extra = model->AddNode(x);
          if (model->InsertNode(1, extra, p, p->direction, 2.0 * n->spacing, std::min(g / 2.0, 2.0 * h), true))
            extra->nodeClass = 7;
        }
        inserted += count;
        if (count == 0) break;
      }
      if (inserted == 0) break;
      ConnectLayer(-1, false);
    }
  }
}

void MTmInteriorNodePass::MergeCloseLayerNodes() {
  model->ResetTetraKinds();
  model->SetNodeMarks(kUnmerged);
  const std::vector<MTmNode*> order(model->nodes.begin(), model->nodes.end());
  for (MTmNode* s : order) {
    if (!model->nodes.count(s)) continue;
    const double b = s->spacing;
    if (s->layerIndex == 0 || s->mark != kUnmerged || !(b > 0.0)) continue;
    MTmNodeSet around;
    s->CollectDeeperNeighbours(0, around);
    MTmNode* p = nullptr;
    double c = 0.0;
    for (MTmNode* n : around) {
      const double d = Dist(n->position, s->position);
      if (!p || d < c) {
        p = n;
        c = d;
      }
    }
    if (!p || !(c < 0.3 * b) || p->layerIndex != s->layerIndex || p->mark != kUnmerged || !(c < 0.3 * p->spacing))
      continue;
    s->settled = 0;
    p->settled = 0;
    if (model->CollapseEdge(s, p, 30.0, 0.9659258)) p->mark = kMerged;
  }
}
