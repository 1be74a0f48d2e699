// The closing steps of the interior node pass: rayless surface nodes are
// joined to the layer node ahead of them, rays that end well short of the
// node ahead get a node halfway, and layer nodes of one layer that ended up
// almost on top of each other are merged.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "MeshCommon/predicates/InSphere.h"
#include "platform/Check.h"
#include "tetmesh/kernel/VectorOps.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmInteriorNodePass.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraGeometry.h"
#include "tetmesh/refine/model/MTmTetraWalk.h"

namespace {

using vec3::Dot;

constexpr int kUnmerged = 262;
constexpr int kMerged = 264;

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
  std::vector<MTmNode*> around;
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
  std::vector<MTmNode*> around;
  for (MTmNode* p : std::vector<MTmNode*>(model->nodes.begin(), model->nodes.end())) {
    if (p->featureEdgeCount != 0 || p->depth > 0.0 || !p->rays.empty() || !Inserted(p)) continue;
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
  // The rays of a sweep, copied: insertions may add to the model's list.
  std::vector<MTmRay*> rayOrder;
  for (int pass = 0; pass < 2; ++pass) {
    bool extended = false;
    rayOrder.assign(model->rays.begin(), model->rays.end());
    for (MTmRay* ray : rayOrder) {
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
        rayOrder.assign(model->rays.begin(), model->rays.end());
        for (MTmRay* ray : rayOrder) {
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
  // A node merges only with a neighbour of layer index above 0 closer than
  // 0.3 of its spacing. The nodes that have one are flagged in one walk over
  // the tetras. A merge moves one node and remakes every tetra around it (new
  // ids), so a node not flagged whose ball holds no tetra made since has no
  // such neighbour.
  const int lastTetraId = model->tetraCounter;
  std::vector<char> close(static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1, 0);
  static const int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  ForEachTetraFetchingAhead<true, MTmTetraReach::kHead>(model->tetras, [&close](const MTmTetra* t) {
    for (const auto& e : kEdges) {
      const MTmNode* x = t->nodes[e[0]];
      const MTmNode* y = t->nodes[e[1]];
      if (!x || !y) continue;
      const double d = Dist(x->position, y->position);
      for (const auto& [near, far] : {std::make_pair(x, y), std::make_pair(y, x)}) {
        const std::size_t id = static_cast<std::size_t>(near->id);
        if (far->layerIndex > 0 && d < 0.3 * near->spacing && near->id >= 0 && id < close.size()) close[id] = 1;
      }
    }
  });
  auto mayMerge = [&](const MTmNode* s) {
    const std::size_t id = static_cast<std::size_t>(s->id);
    if (s->id < 0 || id >= close.size() || close[id]) return true;
    return !s->tetras.empty() && s->tetras.back()->id > lastTetraId;
  };
  std::vector<MTmNode*> around;
  for (MTmNode* s : order) {
    if (!model->nodes.count(s)) continue;
    const double b = s->spacing;
    if (s->layerIndex == 0 || s->mark != kUnmerged || !(b > 0.0)) continue;
    if (!mayMerge(s)) {
#if TOVRANE_DEBUG_CHECKS
      // A node passed over has no such neighbour.
      s->CollectDeeperNeighbours(0, around);
      for (const MTmNode* n : around)
        TOVRANE_DEBUG_CHECK(!(Dist(n->position, s->position) < 0.3 * b), "a node passed over has a close deeper neighbour");
#endif
      continue;
    }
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

namespace {

// Only the sign is read: nearly cospherical points take the cheaper exact
// sign (the same answer as the full predicate's).
bool InCircumsphere(const MTmTetra* t, const double* x) {
  return InSphereSign(t->nodes[0]->position, t->nodes[1]->position, t->nodes[2]->position, t->nodes[3]->position, x) >
         0.0;
}

// Tetras reached from the seed across faces into free, unlocked tetras whose
// circumsphere strictly holds x; the number of pops (a tetra pushed twice is
// popped twice but held once).
int GrowInsphereCavityFrom(MTmTetra* seed, const double* x, MTmCavity& cavity) {
  std::vector<MTmTetra*> stack{seed};
  int pops = 0;
  while (!stack.empty()) {
    MTmTetra* g = stack.back();
    stack.pop_back();
    g->kind = 4;
    cavity.tetras.insert(g);
    ++pops;
    for (MTmTetra* m : g->neighbours) {
      if (m && m->kind == 1 && m->lockState == 0 && InCircumsphere(m, x)) stack.push_back(m);
    }
  }
  return pops;
}

}  // namespace

std::unique_ptr<MTmCavity> MTmInteriorNodePass::PrepareInsphereLayerCavity(MTmNode* n, MTmNode* p, MTmRay* ray,
                                                                           double limit, double clearance) {
  MTmTetra* seed = model->FindTetraForPoint(n->position, p);
  if (!seed) {
    ray->active = false;
    return nullptr;
  }
  if (clearance > 0.0) {
    for (const MTmNode* x : seed->nodes) {
      if (Dist(x->position, n->position) < clearance) return nullptr;
    }
  }
  const double e = n->spacing;
  if (e < 0.0) return nullptr;
  auto cavity = std::make_unique<MTmCavity>();
  GrowInsphereCavityFrom(seed, n->position, *cavity);
  cavity->ComputeBoundary();
  cavity->MarkInteriorNodes();
  double s = 0.0;
  MTmNode* q = cavity->NearestInteriorNode(n, n->layerIndex, s);
  if (q) {
    if ((s < clearance && q->AreRayBasesAdjacent(n, true)) || s < 0.1 * e) {
      cavity->chosenNode = q;
      return cavity;
    }
  } else {
    MTmNode* any = cavity->NearestNode(n, s);
    if (any && any->layerIndex > 0 && s < clearance) {
      cavity->chosenNode = any;
      return cavity;
    }
  }
  for (int sweep = 0; sweep < 49 && !cavity->tetras.empty(); ++sweep) {
    double worst = 0.0;
    if (cavity->EvaluateStarAt(n, limit, 0.9659258, true, worst)) {
      cavity->accepted = !(q && q->layerIndex > 0 && q->tetras.size() == cavity->tetras.size());
      return cavity;
    }
    if (!cavity->GrowAcrossFailedFaces(false)) break;
  }
  return cavity;
}

void MTmInteriorNodePass::AddThickLayerRays() {
  std::vector<MTmRay*> thick;
  for (MTmRay* q : std::vector<MTmRay*>(model->rays.begin(), model->rays.end())) {
    MTmNode* s = BaseOf(q);
    if (!q->reaimed || q->kind != 4 || !s || s->featureEdgeCount != 2) continue;
    MTmNode* p1 = q->GetNode(1);
    const MTmNode* p2 = q->GetNode(2);
    const MTmNode* k = q->GetNode(q->layersBuilt);
    if (!p1 || !p2 || !k) continue;
    const double* u = p2->direction;
    const double kp[3] = {k->position[0] - p1->position[0], k->position[1] - p1->position[1],
                          k->position[2] - p1->position[2]};
    const double along = Dot(kp, u);
    double g[3];
    for (int i = 0; i < 3; ++i) g[i] = p1->position[i] + along * u[i];
    // Held by its nodes only: not in the model's ray list.
    auto* o = new MTmRay(++model->rayCounter, s, g, u);
    o->kind = 5;
    o->layerCount = 3;
    o->meetingLayer = 1000;
    o->insertionTolerance = 0.4 * Dist(p1->position, s->position);
    // The base and the first node do not list the ray.
    o->nodes = {s, p1};
    const double d = Dist(g, p1->position) / 3.0;
    for (int j = 2; j <= 4; ++j) {
      double x[3];
      for (int i = 0; i < 3; ++i) x[i] = p1->position[i] + (j - 1) * d * u[i];
      MTmNode* node = model->AddNode(x);
      node->layerIndex = j;
      for (int i = 0; i < 3; ++i) node->direction[i] = u[i];
      node->spacing = d;
      o->nodes.push_back(node);
      node->AddRay(o);
    }
    o->layersBuilt = 4;
    thick.push_back(o);
  }
  model->ResetTetraKinds();
  for (MTmTetra* t : model->tetras) {
    int outside = 0, reaimed = 0;
    for (const MTmNode* n : t->nodes) {
      const bool layerNode = n->layerIndex != 0 && n->faces.empty();
      if (!layerNode) {
        ++outside;
      } else if (!n->rays.empty() && n->rays.front()->kind == 4) {
        ++reaimed;
      }
    }
    t->lockState = outside > 0 && reaimed > 0 ? 0 : 2;
  }
  for (int a = 2; a <= 4; ++a) {
    std::vector<MTmRay*> order = thick;
    if (a % 2 == 1) std::reverse(order.begin(), order.end());
    for (int sweep = 0; sweep < 10; ++sweep) {
      int count = 0;
      for (MTmRay* ray : order) {
        if (!ray->active || ray->layersBuilt < a) continue;
        MTmNode* c = ray->GetNode(a);
        if (!c || Inserted(c)) continue;
        MTmNode* p = PreviousInsertedNode(ray, c);
        if (!Inserted(p) || ray->insertionTolerance < 0.0) continue;
        std::unique_ptr<MTmCavity> y = PrepareInsphereLayerCavity(c, p, ray, 200.0, ray->insertionTolerance);
        if (!y) continue;
        if (MTmNode* f = y->chosenNode) {
          if (!ray->Contains(f)) {
            ray->ReplaceNode(c, f);
            ++count;
          }
          y->Unmark();
        } else if (y->accepted) {
          model->RemoveCavityTetras(*y);
          model->RetetrahedralizeCavity(*y, c, false);
          c->FreeTetras();
          ++count;
        } else {
          y->Unmark();
        }
      }
      if (count == 0) break;
    }
  }
  // Outside the model's ray list, but the model deletes them.
  for (MTmRay* o : thick) model->thickLayerRays.push_back(o);
}

void MTmInteriorNodePass::SplitLongEdges(double factor, double nextFactor) {
  const double h = faceEdgeScale;
  if (h < 0.0) {
    longEdgeCarry = {};
    return;
  }
  const double limit = factor * h;
  const bool next = nextFactor > 0.0;
  const double nextThreshold = next ? LongEdgeThreshold(nextFactor * h) : 0.0;
  const std::size_t nodeSlots = static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1;
  // No edge changes before the splits go in: a node with no edge longer than
  // the limit has nothing to split. The walk that locks every tetra flags
  // the ends of the long edges too, and those of the next round's limit.
  // A round before that left every tetra locked and the flags of its walk
  // brought up to date: no walk then, as long as no tetra came or went since.
  std::vector<char> longEnds;
  std::vector<char> nextEnds;
  // A round that hands flags on makes its own walk.
  const bool carried = !next && longEdgeCarry.factor == factor && longEdgeCarry.tetraCounter == model->tetraCounter &&
                       longEdgeCarry.tetraCount == model->tetras.size();
  if (carried) {
    longEnds.swap(longEdgeCarry.ends);
    longEnds.resize(nodeSlots, 0);
  } else {
    longEnds.assign(nodeSlots, 0);
  }
  longEdgeCarry = {};
  if (next) nextEnds.assign(nodeSlots, 0);
  const int walkedTetraId = model->tetraCounter;
  if (!carried) {
    const double threshold = LongEdgeThreshold(limit);
    if (next) {
      ForEachTetraFetchingAhead<true, MTmTetraReach::kHead>(model->tetras, [&](MTmTetra* t) {
        t->lockState = 2;
        MarkLongEdgeEnds(t, threshold, longEnds, nextThreshold, nextEnds);
      });
    } else {
      ForEachTetraFetchingAhead<true, MTmTetraReach::kHead>(model->tetras, [&](MTmTetra* t) {
        t->lockState = 2;
        MarkLongEdgeEnds(t, threshold, longEnds);
      });
    }
  }
  model->ResetNodeStates();
  std::vector<MTmNode*> made;
  std::vector<MTmNode*> around;
  // The nodes whose balls the splits unlocked (each once).
  std::vector<MTmNode*> unlockers;
  for (MTmNode* e : std::vector<MTmNode*>(model->nodes.begin(), model->nodes.end())) {
    if (e->state != 1 || !Inserted(e)) continue;
    const std::size_t id = static_cast<std::size_t>(e->id);
    if (e->id >= 0 && id < longEnds.size() && !longEnds[id]) {
      e->state = 5;
      continue;
    }
    e->CollectTetraNeighbours(around);
    for (MTmNode* l : around) {
      if (l->state != 1 || MTmNode::SharesFace(e, l) || !(Dist(e->position, l->position) > limit)) continue;
      if (unlockers.empty() || unlockers.back() != e) unlockers.push_back(e);
      e->UnlockTetras(l);
      double x[3];
      for (int i = 0; i < 3; ++i) x[i] = 0.5 * (e->position[i] + l->position[i]);
      MTmNode* q = model->AddNode(x);
      q->partner = e;
      q->spacing = h;
      q->state = 5;
      made.push_back(q);
    }
    e->state = 5;
  }
  for (int sweep = 0; sweep < 5; ++sweep) {
    int count = 0;
    for (MTmNode* q : made) {
      if (Inserted(q)) continue;
      std::unique_ptr<MTmCavity> y = model->PrepareInsphereCavity(q, q->partner);
      if (!y) continue;
      if (y->accepted) {
        model->RemoveCavityTetras(*y);
        model->RetetrahedralizeCavity(*y, q, false);
        q->FreeTetras();
        q->nodeClass = 2;
        ++count;
      } else {
        y->Unmark();
      }
    }
    if (count == 0) break;
  }
  // The relocations read no model statistics: they are taken once, at the end.
  for (int sweep = 0; sweep < 5; ++sweep) {
    int moved = 0;
    for (MTmNode* q : made) {
      if (Inserted(q) && q->RelocateInBall()) ++moved;
    }
    if (moved == 0) break;
  }
  if (next) {
    // The next round's walk, done here on what changed: it would lock every
    // tetra, and the only tetras left unlocked are those of the balls the
    // splits unlocked (their old tetras; their new ones are locked below
    // anyway) and the tetras made since the walk. Only the made nodes moved,
    // and every tetra that holds one was made since the walk: the flags of
    // the older tetras still stand.
    for (MTmNode* e : unlockers)
      for (MTmTetra* t : e->tetras) t->lockState = 2;
    nextEnds.resize(static_cast<std::size_t>(std::max(model->nodeCounter, 0)) + 1, 0);
    for (auto it = model->tetras.rbegin(); it != model->tetras.rend(); ++it) {
      MTmTetra* t = *it;
      if (t->id <= walkedTetraId) break;
      t->lockState = 2;
      MarkLongEdgeEnds(t, nextThreshold, nextEnds);
    }
  }
  // The nodes that never went in are purged: rays and links drop them first.
  // Looked up by address, which reads nothing of the linked node.
  std::vector<MTmNode*> orphans;
  for (MTmNode* n : model->nodes) {
    if (n->faces.empty() && n->tetras.empty() && n->triangles.empty()) orphans.push_back(n);
  }
  std::sort(orphans.begin(), orphans.end(), std::less<MTmNode*>());
  auto orphan = [&orphans](MTmNode* n) { return std::binary_search(orphans.begin(), orphans.end(), n, std::less<MTmNode*>()); };
  if (!orphans.empty()) {
    for (std::vector<MTmRay*>* list : {&model->rays, &model->thickLayerRays}) {
      for (MTmRay* ray : *list) {
        for (MTmNode*& n : ray->nodes) {
          if (n && orphan(n)) n = nullptr;
        }
      }
    }
    for (MTmNode* n : model->nodes) {
      for (MTmNode** link : {&n->nextNode, &n->partner, &n->tipNode, &n->farNode}) {
        if (*link && orphan(*link)) *link = nullptr;
      }
    }
  }
  model->RemoveOrphanNodes();
  if (next) {
    longEdgeCarry.factor = nextFactor;
    longEdgeCarry.tetraCounter = model->tetraCounter;
    longEdgeCarry.tetraCount = model->tetras.size();
    longEdgeCarry.ends.swap(nextEnds);
  }
  // The model's quality figures are left to the caller: the driver takes
  // them once after both rounds of splits, or the quality pass does.
}
