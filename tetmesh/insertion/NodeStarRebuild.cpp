/*
 * Replaces the tetrahedra of the model's cavity by tetrahedra that join one node to the cavity's
 * boundary faces. ReconnectNodeStar runs the whole sequence: it collects the node's tetrahedra,
 * grows the set, builds the faces and their normals, tests them, and then refills or puts the
 * states back. Growth, test and refill can also be called singly on a cavity that is already set
 * up. All steps share model->cavityTetras, model->cavityFaces and the state mark of the
 * tetrahedra, so faces must be built after the last growth, and normals before the visibility
 * test.
 */
#include "tetmesh/insertion/NodeStarRebuild.h"

#include <cmath>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"

namespace tetmesher {

namespace {

// A tetrahedron added in one sweep is first examined in the next, so the cavity spreads at most 21
// neighbour layers from where it started.
constexpr int kGrowthSweeps = 21;

bool FaceHasNode(const TetMesherCavityFace* f, const TetMesherNode* n) {
  return f->nodes[0] == n || f->nodes[1] == n || f->nodes[2] == n;
}

// Joined to a node it already holds, a face would give a tetrahedron with a repeated node and no
// volume. Values of skipOwnFaces other than 1 keep such faces.
bool Skipped(const TetMesherCavityFace* f, const TetMesherNode* n, int skipOwnFaces) {
  return skipOwnFaces == 1 && FaceHasNode(f, n);
}

// In these two stages a star is accepted on visibility and aspect ratio alone.
bool AnglesExempt(const TetMesherModel* model) { return model->stage == 24 || model->stage == 53; }

// Whether the node sees the face from inside with an acceptable aspect ratio.
bool FaceVisible(const TetMesherCavityFace* f, const TetMesherNode* n, double aspectLimit) {
  // The normal points out of the cavity, so a positive product puts the node beyond the face. A
  // node in the face's plane gives 0 and is left to the ratio test.
  double d[3];
  Sub(n->xyz, f->nodes[0]->xyz, d);
  if (Dot(d, f->normal) > 0) return false;
  return !(TetraAspectRatio(f->nodes[0]->xyz, f->nodes[1]->xyz, f->nodes[2]->xyz, n->xyz) > aspectLimit);
}

// Only tetrahedra still marked as in the cavity get their saved state back; one whose state has
// changed since keeps the new one.
void RestoreCavityStates(TetMesherModel* model) {
  for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t->state == kTetraInCavity) t->state = t->savedState;
  }
}

// Deletes the cavity's tetrahedra and registers the star of the node on its
// faces with the node's tag; the blocks are allocated first, so a failure
// leaves the mesh as it was (states restored) and gives 0.
int ReplaceCavityByStar(TetMesherModel* model, TetMesherNode* node, int skipOwnFaces) {
  std::vector<TetMesherTetra*> blocks;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) {
    if (Skipped(f, node, skipOwnFaces)) continue;
    TetMesherTetra* block = TetMesherNewTetra(model);
    if (block == nullptr) {
      // These blocks are not part of the mesh yet, so handing them back to the pool undoes the
      // work.
      for (TetMesherTetra* b : blocks) TetMesherPool::Release(b);
      RestoreCavityStates(model);
      return 0;
    }
    blocks.push_back(block);
  }
  const int tag = node->tag;
  DeleteCavityTetras(model, model->cavityTetras);
  // This walk must apply the same skip test to the same list as the allocation loop, because
  // blocks[i] is matched to a face only by order.
  std::size_t i = 0;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next) {
    if (Skipped(f, node, skipOwnFaces)) continue;
    TetMesherNode* const nodes[4] = {f->nodes[0], f->nodes[1], f->nodes[2], node};
    TetMesherTetra* t = TetMesherAddTetra(model, nodes, 0, blocks[i++]);
    t->state = kTetraNormal;
    t->tag = tag;
  }
  return 1;
}

void FreeCavityFaces(TetMesherModel* model) {
  for (TetMesherCavityFace* f = model->cavityFaces; f != nullptr;) {
    // The link is read before the record goes back to the pool.
    TetMesherCavityFace* next = f->next;
    TetMesherPool::Release(f);
    f = next;
  }
  model->cavityFaces = nullptr;
}

}  // namespace

int CavityBoundaryCentroid(TetMesherModel* model, double* out) {
  // Zeroed before any test, so a caller that gets 0 finds the origin in out.
  out[0] = out[1] = out[2] = 0.0;
  if (model->cavityTetras == nullptr) return 0;
  double total = 0.0;
  int count = 0;
  for (const TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    for (int k = 0; k < 4; ++k) {
      const TetMesherTetra* nb = t->neighbours[k];
      // Membership is read from the state mark, so the cavity's tetrahedra must still carry it
      // when this is called.
      if (nb == nullptr || nb->state == kTetraInCavity) continue;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(t, k, f);
      double u[3], v[3], w[3];
      Sub(f[2]->xyz, f[0]->xyz, u);
      Sub(f[1]->xyz, f[0]->xyz, v);
      Cross(u, v, w);
      const double area = 0.5 * Length(w);
      // Each face adds its own centroid times its area. Two faces of area 1 and 3 with centroids
      // at x = 0 and x = 4 give (0 + 12) / 4 = 3.
      for (int d = 0; d < 3; ++d) out[d] += area * (f[0]->xyz[d] + f[1]->xyz[d] + f[2]->xyz[d]) / 3.0;
      total += area;
      ++count;
    }
  }
  // Written as a negation so that a NaN total is refused too, before the division.
  if (count == 0 || !(total > 0)) return 0;
  for (int d = 0; d < 3; ++d) out[d] /= total;
  return 1;
}

void GrowCavityByFaceQuality(TetMesherModel* model, const TetMesherNode* node, double minAngle,
                             double maxAngle, double aspectLimit) {
  for (int sweep = 0; sweep < kGrowthSweeps; ++sweep) {
    bool changed = false;
    for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
      TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
      for (int k = 0; k < 4; ++k) {
        TetMesherTetra* v = t->neighbours[k];
        // The state test also prevents double entries, since a neighbour already taken in no
        // longer has the growable state.
        if (v == nullptr || v->state != kTetraGrowable) continue;
        TetMesherNode* face[3];
        TetMesherTetraFaceNodes(t, k, face);
        if (TetraAnglesWithin(face, node, minAngle, maxAngle, aspectLimit) != 0) continue;
        // Pushed at the head: this sweep, which started below, does not see it.
        AddTetraToCavity(model, v);
        changed = true;
      }
    }
    // Without an addition the next sweep would test the same faces again.
    if (!changed) break;
  }
}

// An empty face list is refused, not accepted as a star without faces. Visibility and ratio are
// checked on the whole boundary before the first angle test.
int CheckStarFromNode(TetMesherModel* model, const TetMesherNode* node, int skipOwnFaces, double minAngle,
                      double maxAngle, double aspectLimit) {
  if (model->cavityFaces == nullptr) return 0;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next)
    if (!Skipped(f, node, skipOwnFaces) && !FaceVisible(f, node, aspectLimit)) return 0;
  if (AnglesExempt(model)) return 1;
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr; f = f->next)
    if (!Skipped(f, node, skipOwnFaces) && CavityFaceAnglesWithin(f, node, minAngle, maxAngle) == 0) return 0;
  return 1;
}

// The cavity faces stay allocated here, whereas ReconnectNodeStar frees them itself.
int FillCavityFromNode(TetMesherModel* model, TetMesherNode* node, int skipOwnFaces) {
  return ReplaceCavityByStar(model, node, skipOwnFaces);
}

int ReconnectNodeStar(TetMesherModel* model, TetMesherNode* node, TetMesherTetra* tetra, double aspectLimit) {
  const double minAngle = model->params->minDihedralAngle;
  const double maxAngle = model->params->maxDihedralAngle;
  ClearCavity(model);
  for (const TetMesherCell* c = node->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
    if (t->state != kTetraInCavity) AddTetraToCavity(model, t);
  }
  // A tetra that holds the node belongs to the ball collected above; adding it again would list it
  // twice.
  const bool ownNode = tetra->nodes[0] == node || tetra->nodes[1] == node || tetra->nodes[2] == node ||
                       tetra->nodes[3] == node;
  if (!ownNode) AddTetraToCavity(model, tetra);
  GrowCavityByFaceQuality(model, node, minAngle, maxAngle, aspectLimit);
  BuildCavityFaces(model);
  ComputeCavityFaceNormals(model);
  bool ok = model->cavityFaces != nullptr;
  // No face is skipped, in line with the 0 passed to the refill below: both work on the same set
  // of faces.
  for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr && ok; f = f->next)
    ok = FaceVisible(f, node, aspectLimit);
  if (ok && !AnglesExempt(model))
    for (const TetMesherCavityFace* f = model->cavityFaces; f != nullptr && ok; f = f->next)
      ok = CavityFaceAnglesWithin(f, node, minAngle, maxAngle) != 0;
  int result = 0;
  if (ok) {
    result = ReplaceCavityByStar(model, node, 0);
  } else {
    // Needed only for a refused star; ReplaceCavityByStar restores the states itself when
    // allocation fails.
    RestoreCavityStates(model);
  }
  FreeCavityFaces(model);
  return result;
}

}  // namespace tetmesher
