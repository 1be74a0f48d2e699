/*
 * Replaces the tetrahedra of the model's cavity by a star of tetrahedra that join the cavity's
 * boundary faces to one node. The shared state is the model's cavityTetras and cavityFaces lists
 * and the state mark on each tetrahedron. ReconnectNodeStar shows the order the steps need:
 * collect and grow the cavity, build its faces, compute their normals, test each face against the
 * node, then fill. Until the fill deletes the old tetrahedra, a refusal only has to put their
 * saved states back.
 */
#include "tetmesh/core/NodeStar.h"

#include <cmath>
#include <vector>

#include "tetmesh/core/CellLists.h"
#include "tetmesh/core/InsertionTests.h"
#include "tetmesh/core/TetMesherKernel.h"
#include "tetmesh/core/TetMesherParams.h"
#include "tetmesh/core/TetMesherPool.h"
#include "tetmesh/core/TetraPrimitives.h"

namespace tetmesher {

namespace {

bool FaceHolds(const TetMesherCavityFace* f, const TetMesherNode* node) {
  return f->nodes[0] == node || f->nodes[1] == node || f->nodes[2] == node;
}

bool AnglesMatter(const TetMesherModel* model) { return model->stage != 24 && model->stage != 53; }

// Whether the node lies on the outer side of the face or makes a tetrahedron
// above the limit with it.
bool FaceRefuses(const TetMesherCavityFace* f, const TetMesherNode* node, double aspectLimit) {
  const double* a = f->nodes[0]->xyz;
  const double d = (node->xyz[0] - a[0]) * f->normal[0] + (node->xyz[1] - a[1]) * f->normal[1] +
                   (node->xyz[2] - a[2]) * f->normal[2];
  // The normal points out of the cavity, so a positive d means the node cannot see the face from
  // inside. A node in the plane of the face gives d = 0 and is left to the ratio test.
  if (d > 0.0) return true;
  return TetraAspectRatio(f->nodes[0]->xyz, f->nodes[1]->xyz, f->nodes[2]->xyz, node->xyz) > aspectLimit;
}

// Only the marks are undone: the cells stay in cavityTetras. Tetrahedra no longer marked as in the
// cavity keep the state they have.
void RestoreCavityStates(TetMesherModel* model) {
  for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t != nullptr && t->state == kTetraInCavity) t->state = t->savedState;
  }
}

void FreeCavityFaces(TetMesherModel* model) {
  for (TetMesherCavityFace* f = model->cavityFaces; f != nullptr;) {
    TetMesherCavityFace* next = f->next;
    TetMesherPool::Release(f);
    f = next;
  }
  // Without this the model would keep a pointer to released records.
  model->cavityFaces = nullptr;
}

}  // namespace

int CavityBoundaryCentroid(TetMesherModel* model, double out[3]) {
  out[0] = out[1] = out[2] = 0.0;
  if (model->cavityTetras == nullptr) return 0;
  double total = 0.0;
  int count = 0;
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    for (int k = 0; k < 4; ++k) {
      const TetMesherTetra* v = t->neighbours[k];
      // A face between two cavity tetrahedra is interior and must not count; a null neighbour
      // means a hull face.
      if (v == nullptr || v->state == kTetraInCavity) continue;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(t, k, f);
      double u[3], w[3], n[3];
      for (int i = 0; i < 3; ++i) {
        u[i] = f[2]->xyz[i] - f[0]->xyz[i];
        w[i] = f[1]->xyz[i] - f[0]->xyz[i];
      }
      n[0] = u[1] * w[2] - u[2] * w[1];
      n[1] = u[2] * w[0] - u[0] * w[2];
      n[2] = u[0] * w[1] - u[1] * w[0];
      const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // Each face adds its centroid times its area, and the sum is divided by the total area at
      // the end. Faces of area 1 and 3 with centroids at x = 0 and x = 4 give (0 + 12) / 4 = 3.
      for (int i = 0; i < 3; ++i) out[i] += area * (f[0]->xyz[i] + f[1]->xyz[i] + f[2]->xyz[i]) / 3.0;
      total += area;
      ++count;
    }
  }
  // Written as a negated comparison so that a NaN area is refused too, as well as faces that are
  // all degenerate.
  if (count == 0 || !(total > 0.0)) return 0;
  for (int i = 0; i < 3; ++i) out[i] /= total;
  return 1;
}

void GrowCavityByFaceQuality(TetMesherModel* model, const TetMesherNode* node, double minAngle, double maxAngle,
                             double aspectLimit) {
  // A tetrahedron joined in one sweep has its own faces looked at in the next, so the cavity grows
  // by at most one layer a sweep. Failing faces may remain when the sweeps run out or the
  // neighbour is not growable, hence the separate test of the star afterwards.
  for (int sweep = 0; sweep < 21; ++sweep) {
    bool changed = false;
    for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
      const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
      for (int k = 0; k < 4; ++k) {
        TetMesherTetra* v = t->neighbours[k];
        if (v == nullptr || v->state != kTetraGrowable) continue;
        TetMesherNode* f[3];
        TetMesherTetraFaceNodes(t, k, f);
        if (TetraAnglesWithin(f, node, minAngle, maxAngle, aspectLimit) == 1) continue;
        // Pushed at the head: this sweep goes on from where it was.
        AddTetraToCavity(model, v);
        changed = true;
      }
    }
    if (!changed) break;
  }
}

int CheckStarFromNode(TetMesherModel* model, const TetMesherNode* node, int skipOwnFaces, double minAngle,
                      double maxAngle, double aspectLimit) {
  if (model->cavityFaces == nullptr) return 0;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) {
    // A face that has the node as a corner would make a tetrahedron of zero volume with it. If
    // this skips every face, the result is 1.
    if (skipOwnFaces == 1 && FaceHolds(f, node)) continue;
    if (FaceRefuses(f, node, aspectLimit)) return 0;
  }
  if (!AnglesMatter(model)) return 1;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) {
    if (skipOwnFaces == 1 && FaceHolds(f, node)) continue;
    if (CavityFaceAnglesWithin(f, node, minAngle, maxAngle) != 1) return 0;
  }
  return 1;
}

// Does no geometric test itself, so the star must have been accepted beforehand. The face list has
// to outlive the deletion of the old tetrahedra, because the second loop builds the new ones from
// it.
int FillCavityFromNode(TetMesherModel* model, TetMesherNode* node, int skipOwnFaces) {
  const int tag = node->tag;
  // Every record first, so that a failed allocation changes nothing.
  std::vector<TetMesherTetra*> blocks;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) {
    if (skipOwnFaces == 1 && FaceHolds(f, node)) continue;
    TetMesherTetra* block = TetMesherNewTetra(model);
    if (block == nullptr) {
      for (TetMesherTetra* b : blocks) TetMesherPool::Release(b);
      RestoreCavityStates(model);
      return 0;
    }
    blocks.push_back(block);
  }
  DeleteCavityTetras(model, model->cavityTetras);
  std::size_t i = 0;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) {
    // The same faces must be skipped as in the allocation loop, or blocks[i] would no longer match
    // the faces that are filled.
    if (skipOwnFaces == 1 && FaceHolds(f, node)) continue;
    TetMesherNode* const four[4] = {f->nodes[0], f->nodes[1], f->nodes[2], node};
    TetMesherTetra* t = TetMesherAddTetra(model, four, 0, blocks[i++]);
    t->state = kTetraNormal;
    t->tag = tag;
  }
  return 1;
}

int ReconnectNodeStar(TetMesherModel* model, TetMesherNode* node, TetMesherTetra* T, double aspectLimit) {
  const double lo = model->params->minDihedralAngle;
  const double hi = model->params->maxDihedralAngle;
  ClearCavity(model);
  for (const TetMesherCell* c = node->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t->state != kTetraInCavity) AddTetraToCavity(model, t);
  }
  bool own = false;
  for (int k = 0; k < 4; ++k) own = own || T->nodes[k] == node;
  // When T holds the node it has already come in with the ball.
  if (!own) AddTetraToCavity(model, T);
  GrowCavityByFaceQuality(model, node, lo, hi, aspectLimit);
  BuildCavityFaces(model);
  ComputeCavityFaceNormals(model);
  bool ok = model->cavityFaces != nullptr;
  // Faces that hold the node are tested as well, in line with the 0 passed for skipOwnFaces to the
  // fill below.
  for (const TetMesherCavityFace* f = model->cavityFaces; ok && f != nullptr; f = f->next)
    if (FaceRefuses(f, node, aspectLimit)) ok = false;
  if (ok && AnglesMatter(model)) {
    for (const TetMesherCavityFace* f = model->cavityFaces; ok && f != nullptr; f = f->next)
      if (CavityFaceAnglesWithin(f, node, lo, hi) != 1) ok = false;
  }
  int result = 0;
  if (ok) {
    // A failed fill restores the states itself, so both ways to a result of 0 leave them restored.
    result = FillCavityFromNode(model, node, 0);
  } else {
    RestoreCavityStates(model);
  }
  FreeCavityFaces(model);
  return result;
}

}  // namespace tetmesher
