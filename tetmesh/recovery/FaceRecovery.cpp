/*
 * Finds the surface triangles that are not faces of the mesh and tries to restore them. A triangle
 * counts as present if a live tetrahedron has it as a face or if a patch of mesh faces tiles it.
 * RecoverMissingFaces switches between recovery attempts and a new collection of what is missing,
 * keeping the list and its count on the model. The attempts remove mesh edges that pierce the
 * triangle or refill the tetrahedra around them; a piercing surface edge leads to moved nodes or
 * to an abort instead. ReplacePatchedFaces finally puts the tiles into the surface in place of the
 * tiled triangles.
 */
#include "tetmesh/recovery/FaceRecovery.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/edits/NodeRelocation.h"
#include "tetmesh/recovery/RecoverySupport.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/edits/TetraSwaps.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr int kMaxPasses = 52;
// A sweep adds at most one triangle, so a patch cannot have more than 500.
constexpr int kMaxSweeps = 500;
constexpr double kFoldAngle = 2.8797932657906435;  // 165 degrees
constexpr double kWideAngle = 2.356194490192345;   // 135 degrees
constexpr double kCoplanarAngle = 0.001;
// Start value of the ratio to beat in RecoverFaceByCavityFill, high enough that the old
// tetrahedra's own ratio seldom decides the first choice.
constexpr double kStartThreshold = 1e6;
constexpr double kFoldAspectLimit = 200.0;

bool Live(const TetMesherTetra* t) { return t->state != kTetraDeleted && t->state != kTetraUnlinked; }

// The tolerance follows the size of the triangle: sides of 8, 10 and 12 have a mean of 10 and give
// 0.01.
double FaceTol(const TetMesherTriangle* F) {
  return 0.001 * MeanTriangleEdgeLength(F->nodes[0], F->nodes[1], F->nodes[2]);
}

bool IsTriangleNode(const TetMesherTriangle* F, const TetMesherNode* n) {
  return F->nodes[0] == n || F->nodes[1] == n || F->nodes[2] == n;
}

bool NodeInFace(const TetMesherNode* n, const TetMesherTriangle* F, double tol) {
  return NodeOnTriangle(n, F, tol, kCoplanarAngle) != 0;
}

// The angle from a cosine: 0 gives 90 degrees, 1 or more 0, -1 or less pi.
double AngleFromCosine(double c) {
  if (c >= 1.0) return 0.0;
  if (c <= -1.0) return 3.14159265358979323846;
  return std::acos(c);
}

// A vector without length gives 90 degrees. That is below both the fold and the wide angle, so a
// degenerate candidate is refused by either test.
double AngleBetween(const double* u, const double* v) {
  const double lu = Length(u), lv = Length(v);
  if (lu == 0.0 || lv == 0.0) return AngleFromCosine(0.0);
  return AngleFromCosine(Dot(u, v) / (lu * lv));
}

// The sign depends on the side of the line u-w on which q lies. With u (0,0,0) and w (1,0,0), q at
// (0,1,0) gives (0,0,1) and q at (0,-1,0) gives (0,0,-1). FindFacePatch relies on this. Three
// nodes on one line give the zero vector.
void PlaneNormal(const TetMesherNode* u, const TetMesherNode* w, const TetMesherNode* q, double* out) {
  double a[3], b[3];
  Sub(u->xyz, q->xyz, a);
  Sub(w->xyz, q->xyz, b);
  Cross(a, b, out);
  const double len = Length(out);
  if (len > 0.0)
    for (int k = 0; k < 3; ++k) out[k] /= len;
}

// The next triangles of the surface list, at most NodeBallRun::kWidth, each
// judged whether it is a face of a live tetrahedron: the tetra lists of
// their first nodes are gathered side by side, so that the waits on their
// scattered records overlap. The judgements hold while no tetrahedron
// changes.
class FaceRun {
 public:
  // Takes the triangles from next on, leaving next at the one after them;
  // returns how many were taken.
  std::size_t Take(TetMesherTriangle*& next) {
    size_ = balls_.GatherTriangleRun(next, run_);
    for (std::size_t j = 0; j < size_; ++j) {
      const TetMesherTriangle* F = run_[j];
      inMesh_[j] = false;
      // The tetrahedra of the first node are enough: one that also holds the other two nodes has
      // the triangle as a face, because any three nodes of a tetrahedron form one.
      for (const TetMesherTetra* t : balls_.Tetras(j))
        if (Live(t) && TetraHasNode(t, F->nodes[1]) && TetraHasNode(t, F->nodes[2])) {
          inMesh_[j] = true;
          break;
        }
    }
    return size_;
  }
  TetMesherTriangle* Triangle(std::size_t j) const { return run_[j]; }
  bool InMesh(std::size_t j) const { return inMesh_[j]; }

 private:
  TetMesherTriangle* run_[NodeBallRun::kWidth];
  bool inMesh_[NodeBallRun::kWidth];
  std::size_t size_ = 0;
  NodeBallRun balls_;
};

bool IsSurfaceEdge(const TetMesherNode* a, const TetMesherNode* b) {
  return a != b && NodesShareTriangle(a, b);
}

// Hands on the code of the intersection test, with the crossing point in x. The callers here act
// on code 1 alone and pass over every other result.
int CrossesFace(const TetMesherModel* model, const TetMesherTriangle* F, const TetMesherNode* a,
                const TetMesherNode* b, double* x) {
  int pair[2] = {-1, -1};
  return IntersectSegmentTriangle(F->nodes[0]->xyz, F->nodes[1]->xyz, F->nodes[2]->xyz, a->xyz, b->xyz, x, pair,
                                  model->surface->tolerance, model->surface->angleTolerance);
}

// A pair that is already in the list cancels out instead of being added twice. If no key can be
// allocated, the list comes back unchanged.
TetMesherCell* ToggleKey(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b, TetMesherCell* keys) {
  TetMesherEdgeKey* key = PoolNew<TetMesherEdgeKey>(model->pool);
  if (key == nullptr) return keys;
  key->a = a;
  key->b = b;
  return ToggleEdgeKey(key, keys);
}

bool KeyEnd(const TetMesherCell* keys, const TetMesherNode* n) {
  for (const TetMesherCell* c = keys; c != nullptr; c = c->next) {
    const TetMesherEdgeKey* k = static_cast<const TetMesherEdgeKey*>(c->item);
    if (k->a == n || k->b == n) return true;
  }
  return false;
}

void FreeKeys(TetMesherCell* keys) {
  for (TetMesherCell* c = keys; c != nullptr; c = c->next) TetMesherPool::Release(c->item);
  FreeCells(keys);
}

// Uses the ratios stored with the tetrahedra, where higher is worse. An empty region gives 0.
double WorstRatioOf(const TetMesherRegion* R) {
  double w = 0.0;
  for (const TetMesherCell* c = R->tetras; c != nullptr; c = c->next)
    w = std::max(w, static_cast<const TetMesherTetra*>(c->item)->aspectRatio);
  return w;
}

}  // namespace

// Ids are compared as unsigned numbers, so a negative id counts as very large and is not chosen.
// Without a usable node the result is 2147483647.
int SmallestTriangleNodeId(const TetMesherTriangle* F) {
  unsigned best = 2147483647u;
  for (const TetMesherNode* n : F->nodes)
    if (n != nullptr && static_cast<unsigned>(n->id) < best) best = static_cast<unsigned>(n->id);
  return static_cast<int>(best);
}

// Ends the whole attempt, not just this triangle: the loops over the missing triangles and over
// the patch sweeps stop on the flag.
void FailOnFaceCrossing(TetMesherModel* model, const TetMesherTriangle* F) {
  model->abortFlag = 1;
  model->errorKind = 4;
  model->errorNodeId = SmallestTriangleNodeId(F);
}

void FreeFacePatch(TetMesherCell* patch) {
  for (TetMesherCell* c = patch; c != nullptr; c = c->next) TetMesherPool::Release(c->item);
  FreeCells(patch);
}

// A side shared by two triangles is toggled twice and drops out, so the keys that are left form
// the outline of what is not tiled yet.
TetMesherCell* ToggleTriangleEdgeKeys(const TetMesherCavityFace* face, TetMesherCell* keys) {
  TetMesherModel* model = face->nodes[0]->model;
  keys = ToggleKey(model, face->nodes[1], face->nodes[2], keys);
  keys = ToggleKey(model, face->nodes[2], face->nodes[0], keys);
  keys = ToggleKey(model, face->nodes[0], face->nodes[1], keys);
  return keys;
}

// Handles a surface edge a-b that pierces F when it ends at the far node t of a neighbour of F, so
// that the two triangles are folded onto each other. The shared side p-q and t are moved to open
// the fold. The result is 0 when no neighbour fits or no node could be moved, and the callers then
// abort.
int ResolveSurfaceFold(TetMesherModel* model, TetMesherTriangle* F, TetMesherNode* a, TetMesherNode* b,
                       const double* x) {
  // The limit is written to the shared parameters and stays there after the return, even if no
  // neighbour fits.
  model->params->insertionAspectLimit = kFoldAspectLimit;
  for (int k = 0; k < 3; ++k) {
    TetMesherNode* p = F->nodes[(k + 1) % 3];
    TetMesherNode* q = F->nodes[(k + 2) % 3];
    TetMesherTriangle* G = F->neighbours[k];
    if (G == nullptr) continue;
    TetMesherNode* t = ThirdNode(G, p, q);
    if (t == nullptr || (t != a && t != b)) continue;
    double foot[3];
    const double d = ProjectPointToLine(x, p->xyz, q->xyz, foot, model->surface->tolerance);
    // Direction from the shared side towards the crossing point. If the point lies on the side
    // there is no direction, and the zero vector is used.
    double dir[3] = {x[0] - foot[0], x[1] - foot[1], x[2] - foot[2]};
    const double len = Length(dir);
    if (len > 0.0)
      for (double& v : dir) v /= len;
    else
      dir[0] = dir[1] = dir[2] = 0.0;
    // The nodes move by twice the projection's value: 0.3 gives a step of 0.6, which carries the
    // side past the crossing.
    const double step = 2.0 * d;
    double normal[3];
    UnitTriangleNormal(F->nodes[0]->xyz, F->nodes[1]->xyz, F->nodes[2]->xyz, normal);
    int moved = 0;
    // The results are joined with |= so that all three moves are tried, even after one has
    // succeeded.
    moved |= MoveNodeAlong(p, dir, step, kFoldAspectLimit);
    moved |= MoveNodeAlong(q, dir, step, kFoldAspectLimit);
    moved |= MoveNodeAlong(t, normal, step, kFoldAspectLimit);
    return moved;
  }
  return 0;
}

// Tiles F with mesh faces, starting from the outline L of its sides. Each face found is added to P
// and its sides are toggled in L, and the patch is complete when L is empty. With one mesh node m
// inside F the outline goes from 3 keys to 4 with the first tile, back to 3 with the second and to
// 0 with the third. The caller owns the returned list. In stage 18 the search may also change the
// mesh.
TetMesherCell* FindFacePatch(TetMesherModel* model, TetMesherTriangle* F) {
  TetMesherNode* n0 = F->nodes[0];
  TetMesherNode* n1 = F->nodes[1];
  TetMesherNode* n2 = F->nodes[2];
  const double tol = FaceTol(F);
  TetMesherNode* e = nullptr;
  for (const TetMesherCell* c = n0->tetras; c != nullptr && e == nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    if (Live(t)) e = FindTetraNodeOnSegment(model, t, n0, n1);
  }
  // No mesh edge leaves n0 along the side towards n1, so that side is not in the mesh and no patch
  // can start there.
  if (e == nullptr) return nullptr;
  TetMesherCell* L = ToggleKey(model, n0, e, nullptr);
  // If e lies between the ends, the side starts as two keys. The second part and the other two
  // sides need not be mesh edges yet; they are cut further down when a node on them is met.
  if (e != n1) L = ToggleKey(model, e, n1, L);
  L = ToggleKey(model, n1, n2, L);
  L = ToggleKey(model, n2, n0, L);
  TetMesherCell* P = nullptr;

  // Puts the triangle into the patch and its sides into the outline. If either record cannot be
  // made, both lists stay as they were.
  auto addTriangle = [&](TetMesherNode* N, TetMesherNode* u, TetMesherNode* w) -> bool {
    TetMesherCavityFace* rec = NewCavityFace(N, u, w);
    if (rec == nullptr) return false;
    TetMesherCell* head = PushCell(model->pool, rec, P);
    if (head == P) {
      TetMesherPool::Release(rec);
      return false;
    }
    P = head;
    L = ToggleTriangleEdgeKeys(rec, L);
    return true;
  };

  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    bool progress = false;
    // Adding a triangle changes L and may release the key in hand, so the walk stops at the first
    // progress and the next sweep starts again at the head.
    for (const TetMesherCell* kc = L; kc != nullptr && !progress; kc = kc->next) {
      const TetMesherEdgeKey* key = static_cast<const TetMesherEdgeKey*>(kc->item);
      TetMesherNode* u = key->a;
      TetMesherNode* w = key->b;
      // A key that is not a mesh edge cannot carry a tile. It waits until a node on it divides it.
      if (u == nullptr || w == nullptr || !NodesShareTetra(u, w)) continue;
      TetMesherNode* q = nullptr;
      double nq[3] = {0, 0, 0};
      // After the first tile, a new one has to join the patch at u-w. q is the third node of the
      // tile already there; a key that no tile touches yet is passed over in this sweep.
      if (P != nullptr) {
        for (const TetMesherCell* pc = P; pc != nullptr && q == nullptr; pc = pc->next) {
          const TetMesherCavityFace* T = static_cast<const TetMesherCavityFace*>(pc->item);
          const bool hasU = T->nodes[0] == u || T->nodes[1] == u || T->nodes[2] == u;
          const bool hasW = T->nodes[0] == w || T->nodes[1] == w || T->nodes[2] == w;
          if (!hasU || !hasW) continue;
          for (TetMesherNode* n : T->nodes)
            if (n != u && n != w) q = n;
        }
        if (q == nullptr) continue;
        PlaneNormal(u, w, q, nq);
      }
      TetMesherEdgeKey pairKey{u, w};
      TetMesherRegion* R = RegionOfEdgePair(&pairKey);
      if (R == nullptr) continue;
      bool qualified = false;
      for (const TetMesherCell* nc = R->nodes; nc != nullptr && !qualified; nc = nc->next) {
        TetMesherNode* N = static_cast<TetMesherNode*>(nc->item);
        if (N == u || N == w) continue;
        if (q != nullptr) {
          double nN[3];
          PlaneNormal(u, w, N, nN);
          // N must lie across u-w from q. Tiles in one plane on opposite sides have opposite
          // normals, 180 degrees apart and so above the limit of 165, while a node on the same
          // side as q gives an angle near 0 and would cover the tile again.
          if (!(AngleBetween(nq, nN) > kFoldAngle)) continue;
        }
        // N is accepted in three cases: it is already a corner of the outline, it lies on one of
        // the outline's keys, or it lies inside F.
        if (KeyEnd(L, N)) {
          qualified = addTriangle(N, u, w);
          break;
        }
        const TetMesherEdgeKey* onKey = nullptr;
        for (const TetMesherCell* c = L; c != nullptr && onKey == nullptr; c = c->next) {
          const TetMesherEdgeKey* k = static_cast<const TetMesherEdgeKey*>(c->item);
          double angle = 0.0;
          double da[3], db[3];
          Sub(k->a->xyz, N->xyz, da);
          Sub(k->b->xyz, N->xyz, db);
          // The angle at N tells a node between the key's ends from one beyond them: it is 180
          // degrees at the middle of the key and near 0 past an end.
          if (IsPointOnEdge(N->xyz, k->a->xyz, k->b->xyz, &angle, model->surface->tolerance,
                            model->surface->angleTolerance) &&
              AngleBetween(da, db) > kWideAngle)
            onKey = k;
        }
        if (onKey != nullptr) {
          // The key is copied because the list it belongs to is changed next. It is replaced by
          // its two parts, so that the sides of the new tile can cancel them.
          TetMesherEdgeKey split = *onKey;
          L = ToggleKey(model, split.a, N, L);
          L = ToggleKey(model, split.b, N, L);
          L = RemoveEdgeKey(&split, L);
          qualified = addTriangle(N, u, w);
          break;
        }
        if (NodeInFace(N, F, tol)) {
          qualified = addTriangle(N, u, w);
          break;
        }
      }
      if (qualified) progress = true;
      // When no node fits in stage 18, the mesh is changed to make one fit: a mesh edge that
      // pierces F is removed, or else a node is put where it pierces F. The outline and the tiles
      // found so far are kept, and the next sweep tries again.
      if (!qualified && model->stage == 18) {
        for (const TetMesherCell* ec = R->edges; ec != nullptr; ec = ec->next) {
          const TetMesherEdgeKey* E = static_cast<const TetMesherEdgeKey*>(ec->item);
          if (KeyEnd(L, E->a) || KeyEnd(L, E->b)) continue;
          double x[3];
          if (CrossesFace(model, F, E->a, E->b, x) != 1) continue;
          // A surface edge must not be removed, so the nodes are moved apart or the attempt is
          // aborted. Neither counts as progress in this sweep.
          if (IsSurfaceEdge(E->a, E->b)) {
            if (ResolveSurfaceFold(model, F, E->a, E->b, x) == 0) FailOnFaceCrossing(model, F);
            break;
          }
          if (RemoveEdgeNearTriangle(model, E, F)) {
            progress = true;
            break;
          }
          // A crossing on a side of F ends this try, since the new node is meant for the inside of
          // the triangle.
          if (PointOnTriangleSide(x, n0, n1, n2)) break;
          TetMesherRegion* R2 = RegionOfEdgePair(E);
          if (R2 == nullptr) continue;
          TetMesherNode* M = TetMesherCreateNode(model, x, model->lastNodeId + 1);
          if (M != nullptr && RegionStarShapedFrom(R2, M) && FillRegionFromNode(model, R2, M) != 0) progress = true;
          FreeRegion(R2);
          if (progress) break;
        }
      }
      FreeRegion(R);
    }
    // Tested before the progress check, so that the tile which closes the outline ends the search
    // with success.
    if (L == nullptr) return P;
    if (!progress || model->abortFlag != 0) break;
  }
  FreeKeys(L);
  FreeFacePatch(P);
  return nullptr;
}

// The list refers to the surface triangles without owning them, so only its cells are freed before
// it is rebuilt.
int CollectMissingFaces(TetMesherModel* model) {
  FreeCells(model->missingFaces);
  model->missingFaces = nullptr;
  // Neither the judgement nor the search for a patch changes a tetrahedron:
  // the triangles are judged a run at a time.
  FaceRun run;
  int count = 0;
  for (TetMesherTriangle* next = model->surface->triangles; next != nullptr;) {
    const std::size_t size = run.Take(next);
    for (std::size_t j = 0; j < size; ++j) {
      if (run.InMesh(j)) continue;
      TetMesherTriangle* F = run.Triangle(j);
      TetMesherCell* patch = FindFacePatch(model, F);
      if (patch != nullptr) {
        // Here it matters only that a patch exists. ReplacePatchedFaces searches for it again when
        // the tiles themselves are needed.
        FreeFacePatch(patch);
        continue;
      }
      TetMesherCell* head = PushCell(model->pool, F, model->missingFaces);
      // A triangle whose cell could not be added is not counted, so the count stays equal to the
      // length of the list.
      if (head == model->missingFaces) continue;
      model->missingFaces = head;
      ++count;
    }
  }
  model->missingFaceCount = count;
  return count;
}

// Gathers the tetrahedra around the mesh edges that pierce F and refills them from a node of F. Q
// holds the ends of piercing edges that could not be removed. As long as no fill succeeds, the
// region grows by the edges on its boundary that also pierce F.
int RecoverFaceByCavityFill(TetMesherModel* model, TetMesherTriangle* F, TetMesherCell* Q) {
  const double tol = FaceTol(F);
  TetMesherRegion* R = CreateRegion(model);
  if (R == nullptr) return 0;
  double m = kStartThreshold;
  for (const TetMesherCell* pc = Q; pc != nullptr; pc = pc->next) {
    TetMesherNode* p = static_cast<TetMesherNode*>(pc->item);
    TetMesherCell* around = CollectTetraNeighbours(p);
    for (const TetMesherCell* sc = around; sc != nullptr; sc = sc->next) {
      TetMesherNode* s = static_cast<TetMesherNode*>(sc->item);
      // An edge with an end on F touches the triangle without having to be removed.
      if (IsTriangleNode(F, s) || NodeInFace(s, F, tol)) continue;
      double x[3];
      if (CrossesFace(model, F, p, s, x) != 1) continue;
      if (IsSurfaceEdge(p, s)) {
        if (ResolveSurfaceFold(model, F, p, s, x) == 0) FailOnFaceCrossing(model, F);
        FreeCells(around);
        FreeRegion(R);
        return 0;
      }
      AddEdgeTetrasToRegion(R, p, s);
    }
    FreeCells(around);
  }
  const TetMesherNode* lastQ = nullptr;
  for (const TetMesherCell* c = Q; c != nullptr; c = c->next) lastQ = static_cast<const TetMesherNode*>(c->item);
  int result = 0;
  for (;;) {
    // The boundary and its nodes must be computed again in each round, because the region may have
    // grown at the end of the last one.
    ComputeRegionBoundary(R);
    const double w = WorstRatioOf(R);
    R->worstRatio = w;
    // The bar is raised to the ratio of the old tetrahedra if that is worse. A refused candidate
    // with ratio 30 leaves m at 30; if the grown region then has a worst ratio of 60, candidates
    // below 60 are allowed again.
    m = std::max(m, w);
    TetMesherNode* best = nullptr;
    for (const TetMesherCell* nc = R->nodes; nc != nullptr; nc = nc->next) {
      TetMesherNode* n = static_cast<TetMesherNode*>(nc->item);
      if (n == lastQ) continue;
      // Only a corner of F, a node on one of its sides or a node inside it can fill the cavity
      // with faces that lie in F.
      if (!IsTriangleNode(F, n) && !PointOnTriangleSide(n->xyz, F->nodes[0], F->nodes[1], F->nodes[2]) &&
          !NodeInFace(n, F, tol))
        continue;
      // The test stores the ratio of the new tetrahedra in the region, and that value replaces the
      // one set above. With m at 1000000 and candidates of 30, 45 and 20, the first and the third
      // are taken in turn and the third is used.
      if (RegionAcceptsNode(R, n) && R->worstRatio < m) {
        best = n;
        m = R->worstRatio;
      }
    }
    if (best != nullptr) {
      result = FillRegionFromNode(model, R, best);
      if (result != 0) {
        FreeRegion(R);
        return result;
      }
    }
    const int before = R->tetraCount;
    bool grown = false;
    for (const TetMesherCell* ec = R->edges; ec != nullptr; ec = ec->next) {
      const TetMesherEdgeKey* E = static_cast<const TetMesherEdgeKey*>(ec->item);
      if (IsTriangleNode(F, E->a) || IsTriangleNode(F, E->b) || NodeInFace(E->a, F, tol) || NodeInFace(E->b, F, tol))
        continue;
      double x[3];
      if (CrossesFace(model, F, E->a, E->b, x) != 1) continue;
      if (IsSurfaceEdge(E->a, E->b)) {
        if (ResolveSurfaceFold(model, F, E->a, E->b, x) == 0) FailOnFaceCrossing(model, F);
        FreeRegion(R);
        return 0;
      }
      AddEdgeTetrasToRegion(R, E->a, E->b);
      grown = true;
    }
    // Without this stop the loop could run forever: if no tetrahedron was added, the next round
    // would see the same region.
    if (!grown || R->tetraCount <= before) break;
  }
  FreeRegion(R);
  return result;
}

// Searches the tetrahedra around each corner for boundary edges that pierce F and tries to remove
// one per corner. A result of 1 means that an edge was removed, not that F is now a face; the next
// collection decides that.
int RecoverFaceByEdgeRemoval(TetMesherModel* model, TetMesherTriangle* F) {
  const double tol = FaceTol(F);
  int result = 0;
  TetMesherCell* Q = nullptr;
  for (int k = 0; k < 3; ++k) {
    TetMesherNode* corner = F->nodes[k];
    TetMesherRegion* R = CreateRegion(model);
    if (R == nullptr) break;
    for (const TetMesherCell* c = corner->tetras; c != nullptr; c = c->next) {
      TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
      if (t->state != kTetraDeleted && !ListContains(R->tetras, t)) AddTetraToRegion(R, t);
    }
    ComputeRegionBoundary(R);
    for (const TetMesherCell* ec = R->edges; ec != nullptr; ec = ec->next) {
      const TetMesherEdgeKey* E = static_cast<const TetMesherEdgeKey*>(ec->item);
      TetMesherNode* a = E->a;
      TetMesherNode* b = E->b;
      if (IsTriangleNode(F, a) || IsTriangleNode(F, b) || NodeInFace(a, F, tol) || NodeInFace(b, F, tol)) continue;
      double x[3];
      if (CrossesFace(model, F, a, b, x) != 1) continue;
      if (IsSurfaceEdge(a, b)) {
        if (ResolveSurfaceFold(model, F, a, b, x) == 0) FailOnFaceCrossing(model, F);
        FreeRegion(R);
        FreeCells(Q);
        return 0;
      }
      if (RemoveEdgeNearTriangle(model, E, F)) {
        result = 1;
        // The region was built from tetrahedra that the removal has changed, so it is not read any
        // further for this corner.
        break;
      }
      // The ends of an edge that resisted are kept, without duplicates, for the cavity fill.
      Q = ListPushUniqueItem(a, Q);
      Q = ListPushUniqueItem(b, Q);
    }
    FreeRegion(R);
  }
  // The larger step is tried only if no corner led to a removal.
  if (result == 0 && Q != nullptr) result = RecoverFaceByCavityFill(model, F, Q);
  FreeCells(Q);
  return result;
}

// Takes the tetrahedra around each side of F, finds the first boundary edge among them that
// pierces F, and collects the tetrahedra around those edges in S. S is then refilled from a corner
// of F that sees all of its boundary.
int RecoverFaceByEdgeShells(TetMesherModel* model, TetMesherTriangle* F) {
  TetMesherRegion* S = CreateRegion(model);
  if (S == nullptr) return 0;
  const int order[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  for (const auto& o : order) {
    TetMesherNode* b = F->nodes[o[0]];
    TetMesherNode* c = F->nodes[o[1]];
    TetMesherRegion* H = CreateRegion(model);
    if (H == nullptr) break;
    if (NodesShareTetra(b, c)) {
      for (const TetMesherCell* tc = b->tetras; tc != nullptr; tc = tc->next) {
        TetMesherTetra* t = static_cast<TetMesherTetra*>(tc->item);
        if (Live(t) && TetraHasNode(t, c) && !ListContains(H->tetras, t)) AddTetraToRegion(H, t);
      }
    } else {
      // The side is not a single mesh edge, so the tetrahedra around its first part, from b to the
      // nearest node r found on it, are used instead. If there is no such node the side is missing
      // and F cannot be restored here.
      TetMesherNode* r = nullptr;
      for (const TetMesherCell* tc = b->tetras; tc != nullptr && r == nullptr; tc = tc->next) {
        const TetMesherTetra* t = static_cast<const TetMesherTetra*>(tc->item);
        if (Live(t)) r = FindTetraNodeOnSegment(model, t, b, c);
      }
      if (r == nullptr) {
        FreeRegion(H);
        FreeRegion(S);
        return 0;
      }
      for (const TetMesherCell* tc = b->tetras; tc != nullptr; tc = tc->next) {
        TetMesherTetra* t = static_cast<TetMesherTetra*>(tc->item);
        if (t->state != kTetraDeleted && TetraHasNode(t, r) && !ListContains(H->tetras, t)) AddTetraToRegion(H, t);
      }
    }
    ComputeRegionBoundary(H);
    for (const TetMesherCell* ec = H->edges; ec != nullptr; ec = ec->next) {
      const TetMesherEdgeKey* E = static_cast<const TetMesherEdgeKey*>(ec->item);
      if (IsTriangleNode(F, E->a) || IsTriangleNode(F, E->b)) continue;
      double x[3];
      if (CrossesFace(model, F, E->a, E->b, x) != 1) continue;
      if (IsSurfaceEdge(E->a, E->b)) {
        // The ends are copied out because the key belongs to H, which is freed before they are
        // used.
        TetMesherNode* ea = E->a;
        TetMesherNode* eb = E->b;
        FreeRegion(H);
        FreeRegion(S);
        if (ResolveSurfaceFold(model, F, ea, eb, x) == 0) FailOnFaceCrossing(model, F);
        return 0;
      }
      AddEdgeTetrasToRegion(S, E->a, E->b);
      // One piercing edge for each side is enough; S holds at most three such shells.
      break;
    }
    FreeRegion(H);
  }
  ComputeRegionBoundary(S);
  int result = 0;
  for (TetMesherNode* n : F->nodes) {
    // The first corner that sees the whole boundary decides the result, even if its fill is
    // refused.
    if (RegionStarShapedFrom(S, n)) {
      result = FillRegionFromNode(model, S, n);
      break;
    }
  }
  FreeRegion(S);
  return result;
}

// The return value is 1 in every case; what is left is told by missingFaceCount and the list on
// the model.
int RecoverMissingFaces(TetMesherModel* model) {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // Cleared before each pass, so that a pass in which no operation sets it again ends the loop.
    model->changed = 0;
    for (TetMesherCell* c = model->missingFaces; c != nullptr;) {
      TetMesherCell* next = c->next;
      TetMesherTriangle* F = static_cast<TetMesherTriangle*>(c->item);
      c = next;
      if (model->stage == 17)
        RecoverFaceByEdgeShells(model, F);
      else
        RecoverFaceByEdgeRemoval(model, F);
      if (model->abortFlag != 0) break;
    }
    // The list is rebuilt after each pass because restoring one triangle can change the tetrahedra
    // at others.
    const int n = CollectMissingFaces(model);
    if (n <= 0 || model->changed == 0 || model->abortFlag != 0) break;
  }
  if (model->missingFaceCount != 0) TetMesherRecoveryReport(model, "  Missing faces = %d\n", model->missingFaceCount);
  return 1;
}

// Replaces the triangles that a patch tiles and collects the rest, which get extra points, as the
// model's missing faces. Returns the number of replaced triangles.
int ReplacePatchedFaces(TetMesherModel* model) {
  FreeCells(model->missingFaces);
  model->missingFaces = nullptr;
  TetMesherMessageText(model->params, "Search for patched boundary faces.\n");
  TetMesherCell* missing = nullptr;
  int missingCount = 0;
  int replaced = 0;
  // The replacements change the surface, not a tetrahedron: the triangles
  // are judged a run at a time. A triangle replaced leaves the list and its
  // record may come back for a patch triangle, which goes to the head of the
  // list, before the walk; the triangles after it stay as they were.
  FaceRun run;
  for (TetMesherTriangle* ahead = model->surface->triangles; ahead != nullptr;) {
    const std::size_t size = run.Take(ahead);
    for (std::size_t j = 0; j < size; ++j) {
      if (run.InMesh(j)) continue;
      TetMesherTriangle* F = run.Triangle(j);
      TetMesherCell* P = FindFacePatch(model, F);
      if (P == nullptr) {
        AddFaceExtraPoints(model, F->nodes[0], F->nodes[1], F->nodes[2]);
        TetMesherCell* head = PushCell(model->pool, F, missing);
        if (head != missing) {
          missing = head;
          ++missingCount;
        }
      } else {
        // The patch triangles take the orientation of the triangle they tile.
        double nF[3];
        // Read before F is freed, since the tiles are compared with it afterwards.
        UnitTriangleNormal(F->nodes[0]->xyz, F->nodes[1]->xyz, F->nodes[2]->xyz, nF);
        FreeSurfaceTriangle(model->surface, F);
        for (const TetMesherCell* c = P; c != nullptr; c = c->next) {
          const TetMesherCavityFace* rec = static_cast<const TetMesherCavityFace*>(c->item);
          double nP[3];
          UnitTriangleNormal(rec->nodes[0]->xyz, rec->nodes[1]->xyz, rec->nodes[2]->xyz, nP);
          // Tiles come out of the search with either direction. If F's normal is (0,0,1) and the
          // tile's is (0,0,-1), the product is -1 and the last two nodes are exchanged, which
          // turns the tile round.
          if (Dot(nP, nF) >= 0.0)
            CreateSurfaceTriangle(model->surface, rec->nodes[0], rec->nodes[1], rec->nodes[2]);
          else
            CreateSurfaceTriangle(model->surface, rec->nodes[0], rec->nodes[2], rec->nodes[1]);
        }
        FreeFacePatch(P);
        ++replaced;
      }
    }
  }
  model->replacedFaceCount = replaced;
  model->missingFaceCount = missingCount;
  model->missingFaces = missing;
  if (replaced > 0) TetMesherRecoveryReport(model, "Replaced patched boundary faces = %d\n", replaced);
  if (missingCount > 0) TetMesherRecoveryReport(model, "Number of missing boundary faces = %d\n", missingCount);
  return replaced;
}

// Writes three triangles to a line, so seven take three lines. The error node comes from the first
// triangle in the list and is left unchanged when the list is empty.
void ListMissingFaces(TetMesherModel* model) {
  int count = 0;
  for (const TetMesherCell* c = model->missingFaces; c != nullptr; c = c->next) {
    const TetMesherTriangle* F = static_cast<const TetMesherTriangle*>(c->item);
    TetMesherMessageAlways(model->params, "  [N%d N%d N%d]", F->nodes[0]->id, F->nodes[1]->id, F->nodes[2]->id);
    if (++count % 3 == 0) TetMesherMessageAlways(model->params, "\n");
  }
  TetMesherMessageAlways(model->params, "\n");
  model->errorKind = 5;
  if (model->missingFaces != nullptr)
    model->errorNodeId = SmallestTriangleNodeId(static_cast<const TetMesherTriangle*>(model->missingFaces->item));
}

}  // namespace tetmesher
