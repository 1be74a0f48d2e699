// The boundary-layer pass, with the model queries that only it uses: the
// tetra at a node towards another node, and whether a node lies on a ray
// with the base of another node's ray.
#include "tetmesh/refine/model/MTmBoundaryLayerPass.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tetmesh/kernel/VectorOps.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmCavity.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

using vec3::Dot;

// A lockState of 0 means open. TetraTowards passes over every nonzero state, while BuildBallCavity
// passes over this value only.
constexpr int kLocked = 2;
constexpr int kLayerNode = 2;
// Ray kind of a ray re-aimed beside a convex edge.
constexpr int kReaimedRay = 4;
// Node kinds: 3 opens a flagged region, 4 lies on its border.
constexpr int kFlaggingNode = 3;
constexpr int kBorderNode = 4;
// Cavity triangles left out of the star test and of the new tetrahedra.
constexpr int kExcludedFace = 3;
constexpr double kStarQuality = 30.0;
constexpr double kStarFlatness = 0.9659258;
constexpr double kTargetCone = 0.866;
constexpr int kMaxSweeps = 10;
constexpr int kMaxRepairSteps = 20;

void Sub(const double* a, const double* b, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

double Distance(const MTmNode* a, const MTmNode* b) {
  double d[3];
  Sub(a->position, b->position, d);
  return std::sqrt(Dot(d, d));
}

bool Holds(const MTmTetra* t, const MTmNode* n) { return t->NodeIndex(n) >= 0; }

// The boundary face of the model that holds the three nodes: the first face
// of a's face list holding b and c.
MTmFace* ModelFaceOf(const MTmNode* a, const MTmNode* b, const MTmNode* c) {
  for (MTmFace* f : a->faces) {
    if (f->NodeIndex(b) >= 0 && f->NodeIndex(c) >= 0) return f;
  }
  return nullptr;
}

// Whether the cavity triangle lies on the mesh boundary: its owner has no
// neighbour across it.
bool OnMeshBoundary(const MTmSurfaceTriangle* face) {
  const MTmTetra* owner = face->owner;
  if (!owner) return false;
  for (int k = 0; k < 4; ++k) {
    const MTmNode* n = owner->nodes[k];
    // The corner that is not on the face has the same index as the neighbour across that face, so
    // a null entry there means the mesh ends at it.
    if (n != face->nodes[0] && n != face->nodes[1] && n != face->nodes[2]) return owner->neighbours[k] == nullptr;
  }
  return false;
}

}  // namespace

// Finds where a cavity from p towards v should start. Among p's open tetrahedra it takes the one
// whose face normal, stored under p's own index, points most nearly along the direction from p to
// v. The best value starts at 0, so a face seen edge-on or from behind never wins, and the result
// is null when no open tetrahedron faces v.
MTmTetra* MTmModel::TetraTowards(const MTmNode* p, const MTmNode* v) const {
  double d[3];
  Sub(v->position, p->position, d);
  Normalize(d);
  MTmTetra* best = nullptr;
  double value = 0.0;
  for (MTmTetra* t : p->tetras) {
    if (t->lockState != 0) continue;
    const double facing = Dot(t->faceNormals[t->NodeIndex(p)], d);
    if (facing > value) {
      value = facing;
      best = t;
    }
  }
  return best;
}

bool MTmNode::MatchesColumnOf(const MTmNode* v) const {
  if (!v || v->rays.empty() || !v->rays[0]) return false;
  const MTmRay* ray = v->rays[0];
  // Only v's first ray counts. Entry 0 of its node list is its base once the list is filled;
  // before that the base field serves.
  const MTmNode* base = ray->nodes.empty() ? ray->base : ray->nodes[0];
  return IsOnRayOf(base);
}

MTmBoundaryLayerPass::MTmBoundaryLayerPass(MTmModel* model_) : model(model_) {
  const MTmParameters* parameters = model ? model->parameters : nullptr;
  layerCount = parameters ? parameters->BoundaryLayers : 0;
  const double t = parameters ? parameters->BoundaryLayerThickness : 1.0;
  // Offsets are fractions of the span from base to target, not lengths. Three layers with a
  // thickness of 1 lie at 0.15, 0.3 and 0.5 of the span; five layers use the default rule and lie
  // at 0.11, 0.22, 0.33, 0.44 and 0.55. A count of 0 leaves the list empty, and both fill methods
  // then refuse to work.
  switch (layerCount) {
    case 1:
      offsets = {0.25 * t};
      break;
    case 2:
      offsets = {0.2 * t, 0.4 * t};
      break;
    case 3:
      offsets = {0.15 * t, 0.3 * t, 0.5 * t};
      break;
    case 4:
      offsets = {0.12 * t, 0.24 * t, 0.36 * t, 0.5 * t};
      break;
    default:
      for (int i = 1; i <= layerCount; ++i) offsets.push_back(0.11 * i * t);
  }
}

MTmBoundaryLayerPass::~MTmBoundaryLayerPass() {
  // Run deletes the index itself and nulls the pointer, so there is work here only when Run did
  // not reach its end. The model's pointer is dropped first so that it does not outlive the index.
  if (!boundary) return;
  if (model && model->boundary == boundary) model->boundary = nullptr;
  boundary->Clear();
  delete boundary;
}

// Prepare sets the locks and flags, CreateColumns then positions the layer nodes along rays
// without joining them to the mesh, and the loop inserts them one layer at a time, starting at the
// surface. The order matters because a node of layer 2 or more looks for its starting point among
// the entries below it that are already in the mesh.
void MTmBoundaryLayerPass::Run() {
  model->ResetNodeStates();
  model->ResetTetraKinds();
  model->SetNodeMarks(0);
  const int n = layerCount;
  if (n > 0)
    for (MTmNode* node : model->nodes) node->boundaryLayers = n;
  boundary = new MTmBoundary();
  model->boundary = boundary;
  model->CollectSurfaceTriangles();
  Prepare();
  CreateColumns();
  for (int i = 1; i <= n; ++i) {
    // Layer 1 takes the border rays first, through ball cavities. InsertLayer skips border rays,
    // so they receive no insertion in the higher layers.
    if (i == 1) InsertFirstLayer(1);
    InsertLayer(i);
    // What the locking left behind this layer belongs to it.
    for (MTmNode* node : model->nodes) {
      if (node->layerIndex != i) continue;
      for (MTmTetra* t : node->tetras)
        if (t->layerStamp < 0 && t->lockState == kLocked) t->layerStamp = i;
    }
  }
  model->ClearNodeTriangles();
  model->boundary = nullptr;
  boundary->Clear();
  delete boundary;
  boundary = nullptr;
  model->SetNodeMarks(kFinalMark);
}

void MTmBoundaryLayerPass::Prepare() {
  for (MTmTetra* t : model->tetras) {
    t->layerStamp = -1;
    t->lockState = kLocked;
  }
  model->MarkBoundaryNodes();
  // Only the tetrahedra touching the boundary stay open to the cavities.
  for (MTmNode* node : model->nodes) {
    if (node->layerIndex != 0) continue;
    for (MTmTetra* t : node->tetras) {
      if (t->layerStamp >= 0) continue;
      t->layerStamp = 0;
      t->lockState = 0;
    }
  }
  for (MTmNode* node : model->nodes) {
    if (node->kind != kFlaggingNode) continue;
    for (MTmFace* f : node->faces) f->flag = kFlaggedFace;
  }
  // All flags must be set before this loop, which compares a face with its neighbours. The edge
  // opposite corner k joins corners k + 1 and k + 2 modulo 3, so k = 2 marks corners 0 and 1. An
  // edge between a flagged and an unflagged face is the border.
  for (MTmFace* f : model->faces) {
    if (f->flag != kFlaggedFace) continue;
    for (int k = 0; k < 3; ++k) {
      const MTmFace* across = f->neighbours[k];
      if (!across || across->flag == kFlaggedFace) continue;
      f->nodes[(k + 1) % 3]->kind = kBorderNode;
      f->nodes[(k + 2) % 3]->kind = kBorderNode;
    }
  }
}

void MTmBoundaryLayerPass::CreateColumns() {
  // The node set is walked in id order; nodes added during a sweep have
  // higher ids and a layer index above 0, so no sweep takes them up.
  for (MTmNode* node : model->nodes) {
    const int a = node->boundaryLayers;
    if (node->layerIndex != 0 || node->kind != kBorderNode || a <= 0) continue;
    double u[3] = {0.0, 0.0, 0.0};
    // Only unflagged faces shape the direction, so the flagged region does not tilt the column of
    // a border node.
    for (const MTmFace* f : node->faces) {
      if (f->flag == kFlaggedFace) continue;
      for (int k = 0; k < 3; ++k) u[k] += f->normal[k];
    }
    Normalize(u);
    const double e = !node->rays.empty() && node->rays[0] ? node->rays[0]->spacing : node->spacing;
    if (!(e > 0.0)) continue;
    const double x[3] = {node->position[0] + e * u[0], node->position[1] + e * u[1], node->position[2] + e * u[2]};
    MTmNode* target = model->AddNode(x);
    MTmRay* column = FillNewColumn(node, target, a);
    if (column) column->SetKind(kBorderRay);
  }
  for (MTmNode* node : model->nodes) {
    int a = node->boundaryLayers;
    if (node->layerIndex != 0 || node->kind == kBorderNode || a == 0) continue;
    const std::vector<MTmRay*> columns = node->rays;
    for (MTmRay* column : columns) {
      // A ray re-aimed beside a convex edge, and every later one, takes
      // one layer node only.
      if (column->kind == kReaimedRay) a = 1;
      FillExistingColumn(column, node, a);
      column->active = true;
    }
  }
  // There is no test of the kind here, so a border node that got no ray in the first sweep, for
  // example because its spacing was not positive, gets a second chance with an existing mesh node
  // as target.
  for (MTmNode* node : model->nodes) {
    const int a = node->boundaryLayers;
    if (node->layerIndex != 0 || !node->rays.empty() || a == 0) continue;
    MTmNode* target = FindLayerTarget(node, node->surfaceNormal);
    if (target) FillNewColumn(node, target, a);
  }
}

namespace {

// The layer nodes of a ray from base towards target at the first a offsets,
// then the target as entry a + 1; afterwards every entry's spacing is its
// distance to the next entry (the target's to the entry before it).
void PlaceLayerNodes(MTmModel* model, MTmRay* column, MTmNode* base, MTmNode* target, int a,
                     const std::vector<double>& offsets, const double* u, double s, int patch) {
  const double t = base->layerThickness;
  double span[3];
  Sub(target->position, base->position, span);
  MTmNode* previous = base;
  for (int i = 1; i <= a; ++i) {
    const double f = offsets[i - 1];
    const double x[3] = {base->position[0] + f * span[0], base->position[1] + f * span[1],
                         base->position[2] + f * span[2]};
    MTmNode* node = model->AddNode(x);
    node->AddRay(column);
    node->patch = patch;
    for (int k = 0; k < 3; ++k) node->direction[k] = u[k];
    node->layerIndex = i;
    node->spacing = s;
    node->layerThickness = t;
    node->nodeClass = kLayerNode;
    node->farNode = target;
    // The nextNode chain is set up to layer node a only; from the layer nodes the target is
    // reached through farNode.
    previous->nextNode = node;
    column->SetNode(i, node);
    previous = node;
  }
  for (int k = 0; k < 3; ++k) target->direction[k] = u[k];
  target->spacing = s;
  target->layerThickness = t;
  target->layerIndex = a + 1;
  column->SetNode(a + 1, target);
  // This is also the index of the target's entry, and BuildEdgeCavity uses it to fetch the target.
  column->layersBuilt = a + 1;
  // Each step overwrites what the step before wrote to the shared entry. With a span of 10 and
  // offsets 0.2 and 0.4, the nodes lie at 0, 2, 4 and 10 and end with spacings 2, 2, 6 and 6.
  for (int i = 0; i <= a; ++i) {
    MTmNode* here = column->GetNode(i);
    MTmNode* next = column->GetNode(i + 1);
    if (!here || !next) continue;
    const double d = Distance(here, next);
    here->spacing = d;
    next->spacing = d;
  }
}

}  // namespace

void MTmBoundaryLayerPass::FillExistingColumn(MTmRay* column, MTmNode* base, int a) {
  // A re-aimed ray takes fewer layer nodes than there are offsets: the
  // first a of them.
  if (!column || a < 1 || a > static_cast<int>(offsets.size())) return;
  if (column->nodes.empty()) column->SetNode(0, base);
  MTmNode* start = column->nodes[0];
  // Before filling, entry 1 holds the target. It must be read now, because PlaceLayerNodes puts
  // the first layer node in that entry and moves the target to a + 1.
  MTmNode* target = column->GetNode(1);
  if (!start || !target) return;
  // The ray's spacing is scaled in place, from 8 to 2 with a first offset of 0.25, so filling the
  // same ray twice would scale it twice.
  const double s = offsets[0] * column->spacing;
  column->spacing = s;
  double u[3];
  Sub(target->position, start->position, u);
  Normalize(u);
  for (int k = 0; k < 3; ++k) {
    column->direction[k] = u[k];
    start->direction[k] = u[k];
  }
  start->spacing = s;
  PlaceLayerNodes(model, column, start, target, a, offsets, u, s, column->patch);
}

MTmRay* MTmBoundaryLayerPass::FillNewColumn(MTmNode* base, MTmNode* target, int a) {
  // Unlike FillExistingColumn, a new column must take exactly as many layer nodes as there are
  // offsets; a different count gives null and adds no ray.
  if (!base || !target || a != static_cast<int>(offsets.size()) || a < 1) return nullptr;
  MTmRay* column = model->AddRayBetween(base, target);
  if (!column) return nullptr;
  double u[3];
  Sub(target->position, base->position, u);
  const double s = Normalize(u) * offsets[0];
  column->spacing = s;
  for (int k = 0; k < 3; ++k) {
    column->direction[k] = u[k];
    base->direction[k] = u[k];
  }
  base->spacing = s;
  PlaceLayerNodes(model, column, base, target, a, offsets, u, s, base->patch);
  return column;
}

MTmNode* MTmBoundaryLayerPass::FindLayerTarget(MTmNode* node, const double* d) const {
  MTmNodeSet others;
  node->CollectTetraNeighbours(others);
  MTmNode* best = nullptr;
  double nearest = 1e200;
  for (MTmNode* other : others) {
    double w[3];
    Sub(other->position, node->position, w);
    const double squared = Dot(w, w);
    Normalize(w);
    // With d of unit length this keeps neighbours within about 30 degrees of it. The nearest of
    // them wins, the first one on a tie, and without one the caller creates no column.
    if (!(Dot(w, d) > kTargetCone)) continue;
    if (squared < nearest) {
      nearest = squared;
      best = other;
    }
  }
  return best;
}

int MTmBoundaryLayerPass::InsertFirstLayer(int i) {
  const int inserted = InsertLayers(i, true);
  // The ball cavities are done, so the tetrahedra at the border nodes are opened again, including
  // those locked during that pass. The edge cavities of layer 1 can then use them.
  for (MTmNode* node : model->nodes) {
    if (node->kind != kBorderNode) continue;
    for (MTmTetra* t : node->tetras) t->lockState = 0;
  }
  return inserted;
}

int MTmBoundaryLayerPass::InsertLayer(int i) { return InsertLayers(i, false); }

// Inserts the nodes of layer i for one class of rays: border rays when first is set, all others
// when not. A ray whose cavity failed is tried again in the next sweep, since insertions nearby
// may have changed the mesh around it. Returns the number of nodes placed, counting existing nodes
// taken over.
int MTmBoundaryLayerPass::InsertLayers(int i, bool first) {
  model->ResetTetraKinds();
  const std::vector<MTmRay*> columns = model->rays;
  int total = 0;
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    int inserted = 0;
    const int count = static_cast<int>(columns.size());
    for (int j = 0; j < count; ++j) {
      // Odd layers walk the rays backwards and even layers forwards: with 5 rays, layer 1 goes
      // from 4 down to 0 and layer 2 from 0 up to 4.
      MTmRay* column = columns[i % 2 == 1 ? count - 1 - j : j];
      if (first != (column->kind == kBorderRay)) continue;
      if (!column->active || column->layersBuilt < i) continue;
      MTmNode* v = column->GetNode(i);
      // A node that already has tetrahedra was placed earlier, so repeated sweeps do not insert it
      // twice.
      if (!v || !v->tetras.empty()) continue;
      MTmNode* p = nullptr;
      if (v->layerIndex >= 2) {
        // The search runs down from the entry below v to the highest one that is in the mesh. If v
        // is entry 3 and entry 2 was never inserted, entry 1 becomes p; if none qualifies, the
        // ray's base does.
        const int below = std::min(v->layerIndex, static_cast<int>(column->nodes.size()));
        for (int k = below - 1; k >= 0 && !p; --k) {
          MTmNode* e = column->GetNode(k);
          if (e && !e->tetras.empty()) p = e;
        }
      }
      if (!p) p = column->base;
      if (!p) continue;
      const double limit = 0.4 * v->layerThickness;
      if (limit < 0.0) continue;
      std::unique_ptr<MTmCavity> cavity = first ? BuildBallCavity(v, p) : BuildEdgeCavity(v, p, column, limit);
      if (!cavity) continue;
      MTmNode* placed = nullptr;
      if (cavity->chosenNode && !column->Contains(cavity->chosenNode)) {
        // The ball cavity never chooses a node; when it did, the step fails.
        cavity->Unmark();
        if (!first) {
          // An existing node close to the wanted position takes v's entry in the ray. The mesh
          // itself stays as it is, which is why the cavity is only unmarked.
          placed = cavity->chosenNode;
          column->ReplaceNode(v, placed);
          if (column->stopOnWall) column->active = false;
        }
      } else if (cavity->accepted) {
        model->RemoveCavityTetras(*cavity);
        model->RetetrahedralizeCavity(*cavity, v, true);
        v->FreeTetras();
        placed = v;
        if (first) {
          // v takes p's place on the flagged faces; the tetrahedra between
          // them are kept out of later cavities.
          const std::vector<MTmFace*> faces = p->faces;
          // Walking a copy keeps the loop valid even if ReplaceNode changes p's own face list.
          for (MTmFace* f : faces)
            if (f->flag == kFlaggedFace) f->ReplaceNode(p, v);
          for (MTmTetra* t : p->tetras)
            if (Holds(t, v)) t->lockState = kLocked;
        }
      } else {
        cavity->Unmark();
      }
      cavity.reset();
      if (!placed) continue;
      ++inserted;
      // A base with several rays is left out, since TetraTowards passes over locked tetrahedra and
      // the other rays still have to start from it.
      if (p->rays.size() == 1 || p->layerIndex > 0) p->LockLayerTetras(placed, column, false);
    }
    total += inserted;
    // A sweep that placed nothing left the mesh unchanged, so another one would not help.
    if (inserted == 0) break;
  }
  return total;
}

// There are three outcomes. Null means there is no usable start or the cavity would destroy a
// needed node, and no marks are left for the caller. A cavity with chosenNode set asks the caller
// to use that node instead of v. Otherwise accepted tells whether v can be joined to the cavity's
// faces; when it cannot, the caller has to unmark it.
std::unique_ptr<MTmCavity> MTmBoundaryLayerPass::BuildEdgeCavity(MTmNode* v, MTmNode* p, MTmRay* column,
                                                                 double limit) {
  MTmTetra* r = model->TetraTowards(p, v);
  if ((!r || r->lockState == kLocked) && column->stopOnWall) column->active = false;
  MTmNode* w = column->GetNode(column->layersBuilt);
  if (!r || v->spacing < 0.0 || !w) return nullptr;
  auto cavity = std::make_unique<MTmCavity>();
  model->GrowBoundaryLayerCavity(r, v, p, w, *cavity);
  cavity->ComputeBoundary();
  cavity->MarkInteriorNodes();
  // A node inside the cavity would lose all its tetrahedra. That must not happen to the ray's
  // target, nor to a p that is itself a layer node.
  if (cavity->IsInteriorNode(w) || (p->layerIndex > 0 && cavity->IsInteriorNode(p))) {
    cavity->Unmark();
    return nullptr;
  }
  double distance = 0.0;
  MTmNode* s = cavity->NearestInteriorNode(v, v->layerIndex, distance);
  if (s && !column->Contains(s)) {
    // A node on v's column is taken when closer than the limit, any other only within half of v's
    // spacing. With a limit of 0.4 and a spacing of 0.6, a node at 0.35 needs the column match,
    // while one at 0.25 is taken regardless.
    if ((limit > distance && s->MatchesColumnOf(v)) || distance < 0.5 * v->spacing) {
      cavity->chosenNode = s;
      return cavity;
    }
  } else {
    // Reached when there is no interior node or it is already on this ray. The nearest cavity node
    // is then considered, but only a layer node within the tighter 0.4 of the spacing is taken.
    double near = 0.0;
    MTmNode* q = cavity->NearestNode(v, near);
    if (q && q->layerIndex > 0 && near < 0.4 * v->spacing && near < limit && !column->Contains(q)) {
      cavity->chosenNode = q;
      return cavity;
    }
  }
  for (int shrinks = 0; !cavity->tetras.empty(); ++shrinks) {
    double worst = 0.0;
    if (cavity->EvaluateStarAt(v, kStarQuality, kStarFlatness, false, worst)) {
      cavity->accepted = true;
      break;
    }
    // At most 20 shrinks follow the first test, so v is tested up to 21 times. A cavity that
    // shrinks to nothing is returned unaccepted.
    if (shrinks >= kMaxRepairSteps || !cavity->ShrinkAtFailedFaces()) break;
  }
  return cavity;
}

// Starts from the open tetrahedra around p and, unlike the edge cavity, repairs a failed star by
// growing. It never sets chosenNode.
std::unique_ptr<MTmCavity> MTmBoundaryLayerPass::BuildBallCavity(MTmNode* v, MTmNode* p) {
  auto cavity = std::make_unique<MTmCavity>();
  for (MTmTetra* t : p->tetras) {
    if (t->lockState == kLocked) continue;
    t->kind = 4;
    cavity->tetras.insert(t);
  }
  cavity->ComputeBoundary();
  for (int growths = 0; !cavity->tetras.empty(); ++growths) {
    for (MTmSurfaceTriangle* face : cavity->faces) {
      if (!OnMeshBoundary(face)) continue;
      const MTmFace* f = ModelFaceOf(face->nodes[0], face->nodes[1], face->nodes[2]);
      // v is to take p's place on these flagged faces, so they must not count against the star.
      // The marking is repeated each round because growth changes the cavity's faces.
      if (f && f->flag == kFlaggedFace) face->kind = kExcludedFace;
    }
    double worst = 0.0;
    if (cavity->EvaluateStarAt(v, kStarQuality, kStarFlatness, false, worst)) {
      cavity->accepted = true;
      break;
    }
    if (growths >= kMaxRepairSteps || !cavity->GrowAcrossFailedFaces(false)) break;
  }
  return cavity;
}
