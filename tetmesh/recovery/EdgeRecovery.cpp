/*
 * Tries to turn one missing surface edge into a mesh edge, working between its start and target
 * nodes. A pipe is traced tetrahedron by tetrahedron along the segment, and the swap and insertion
 * steps then work on the tetrahedra it collected. A shell starts from the mesh edge that the
 * segment passes through and removes that edge or puts a node on it. Both go from swaps to node
 * insertion as far as the model's stage allows, and stop at the first success. Pipe steps may also
 * split the surface edge's record, and shell steps may split or flip surface triangles.
 */
#include "tetmesh/recovery/EdgeRecovery.h"

#include <utility>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/recovery/RecoverySupport.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSwaps.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr int kMaxTraceSteps = 41;
// Starting value in the search for the lowest worst ratio, so a crossing with a ratio of 1000000
// or more is not taken.
constexpr double kNoBest = 1000000.0;

double Tol(const TetMesherModel* model) { return model->surface->tolerance; }
double AngleTol(const TetMesherModel* model) { return model->surface->angleTolerance; }

// The slot is also the index to pass to TetMesherTetraFaceNodes for the shared face. Two
// tetrahedra that follow each other in a pipe's list need not share a face, so callers have to
// handle -1.
int NeighbourSlot(const TetMesherTetra* a, const TetMesherTetra* b) {
  for (int k = 0; k < 4; ++k)
    if (a->neighbours[k] == b) return k;
  return -1;
}

int NodeSlot(const TetMesherTetra* t, const TetMesherNode* n) {
  for (int k = 0; k < 4; ++k)
    if (t->nodes[k] == n) return k;
  return -1;
}

bool FaceHas(TetMesherNode* const f[3], const TetMesherNode* n) { return f[0] == n || f[1] == n || f[2] == n; }

TetMesherNode* NewRecoveryNode(TetMesherModel* model, const double* xyz) {
  return TetMesherCreateNode(model, xyz, model->lastNodeId + 1);
}

TetMesherEdgeKey* NewKey(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  TetMesherEdgeKey* key = PoolNew<TetMesherEdgeKey>(model->pool);
  if (key != nullptr) {
    key->a = a;
    key->b = b;
  }
  return key;
}

bool KeyHasBoth(const TetMesherEdgeKey* k, const TetMesherNode* a, const TetMesherNode* b) {
  return (k->a == a && k->b == b) || (k->a == b && k->b == a);
}

// Any two nodes of a tetrahedron are joined by one of its edges, so one live tetrahedron holding
// both nodes proves that the mesh edge exists.
bool NodeHasTetraWith(const TetMesherNode* n, const TetMesherNode* other) {
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    if (t->state != kTetraDeleted && t->state != kTetraUnlinked && TetraHasNode(t, other)) return true;
  }
  return false;
}

}  // namespace

bool SegmentsCrossInside(const TetMesherModel* model, const double* p, const double* q, const double* a,
                         const double* b) {
  double x[3];
  return IntersectSegments(p, q, a, b, x, Tol(model), AngleTol(model)) == 2;
}

// Also returns 0 for a null tetrahedron and when the push gives back the old head, which means
// that no cell was added. TracePipe takes 0 as its signal to stop, so a trace that comes back to a
// tetrahedron cannot go round in a circle.
int AddTetraToPipe(TetMesherPipe* pipe, TetMesherTetra* tetra) {
  if (tetra == nullptr || ListContains(pipe->tetras, tetra)) return 0;
  TetMesherCell* head = PushCell(pipe->model->pool, tetra, pipe->tetras);
  if (head == pipe->tetras) return 0;
  pipe->tetras = head;
  ++pipe->tetraCount;
  return 1;
}

// The tetrahedra, the surface edge and the two end nodes are only referred to by the pipe and are
// left alone.
void FreePipe(TetMesherPipe* pipe) {
  if (pipe == nullptr) return;
  FreeCells(pipe->tetras);
  TetMesherPool::Release(pipe->face);
  TetMesherPool::Release(pipe);
}

// Each round looks at the tetrahedron T behind the current face. It ends the trace if T reaches
// the target, and otherwise adds T to the pipe and moves the face to the one through which the
// edge leaves T. The crossing tests use the surface edge in its stored direction, while the end
// test uses start and target.
int TracePipe(TetMesherPipe* pipe) {
  TetMesherModel* model = pipe->model;
  const double* ea = pipe->edge->a->xyz;
  const double* eb = pipe->edge->b->xyz;
  for (int step = 0; step < kMaxTraceSteps; ++step) {
    TetMesherCavityFace* face = pipe->face;
    if (face == nullptr || face->outside == nullptr) return 1;
    TetMesherTetra* T = face->outside;
    TetMesherNode* b = nullptr;
    // The far node of T: the one that is not a corner of the face through which the trace came in.
    for (int k = 0; k < 4 && b == nullptr; ++k)
      if (!FaceHas(face->nodes, T->nodes[k])) b = T->nodes[k];
    double angle = 0.0;
    // A far node that lies on the segment ends the trace as well as the target does, because the
    // segment then runs through a mesh node and not through the inside of a next face.
    if (TetraHasNode(T, pipe->target) ||
        (b != nullptr &&
         IsPointOnEdge(b->xyz, pipe->start->xyz, pipe->target->xyz, &angle, Tol(model), AngleTol(model)) &&
         IsWideCorner(b->xyz, pipe->start->xyz, pipe->target->xyz))) {
      AddTetraToPipe(pipe, T);
      TetMesherPool::Release(pipe->face);
      pipe->face = nullptr;
      return 1;
    }
    bool next = false;
    // Only the slots that hold corners of the entry face are tried. The slot of the far node is
    // left out, since its face is the entry face and the trace would turn back through it.
    for (int fi = 0; fi < 3; ++fi) {
      const int k = NodeSlot(T, face->nodes[fi]);
      if (k < 0) continue;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(T, k, f);
      double x[3];
      int pair[2] = {-1, -1};
      const int code = IntersectSegmentTriangle(f[0]->xyz, f[1]->xyz, f[2]->xyz, ea, eb, x, pair, Tol(model),
                                                AngleTol(model));
      if (code == 1) {
        if (AddTetraToPipe(pipe, T) == 0) return 1;
        // The new face is made before the old one is released, so that on a failed allocation the
        // pipe still holds a valid face for FreePipe.
        TetMesherCavityFace* nf = NewCavityFace(f[0], f[1], f[2]);
        if (nf == nullptr) return 1;
        nf->inside = T;
        nf->outside = T->neighbours[k];
        TetMesherPool::Release(pipe->face);
        pipe->face = nf;
        next = true;
        break;
      }
      if (code == 2) {
        pipe->blocked = 1;
        // T is still added, so the later steps can work on the tetrahedron in which the trace got
        // stuck.
        AddTetraToPipe(pipe, T);
        return 1;
      }
    }
    if (next) continue;
    // No exit was found. If the target is not in the mesh yet, the insertion stages try to connect
    // it here by filling T from it, provided that the target sees all of T's boundary. The trace
    // counts as blocked even when the fill succeeds, and T is not added to the pipe.
    if ((model->stage == 12 || model->stage == 13) && pipe->target->tetras == nullptr) {
      TetMesherRegion* region = CreateRegion(model);
      if (region != nullptr) {
        AddTetraToRegion(region, T);
        ComputeRegionBoundary(region);
        if (RegionStarShapedFrom(region, pipe->target)) FillRegionFromNode(model, region, pipe->target);
        FreeRegion(region);
      }
    }
    pipe->blocked = 1;
    return 1;
  }
  return 1;
}

// Tries the pairs of tetrahedra that follow each other in the list, beginning at the end where the
// trace stopped: four tetrahedra give three pairs. It returns after the first swap that works,
// because the list describes the mesh before that swap.
int SwapAlongPipe(TetMesherPipe* pipe) {
  if (pipe->tetraCount < 2) return 0;
  for (TetMesherCell* c = pipe->tetras; c != nullptr && c->next != nullptr; c = c->next) {
    TetMesherTetra* A = static_cast<TetMesherTetra*>(c->item);
    TetMesherTetra* B = static_cast<TetMesherTetra*>(c->next->item);
    if (A->state == kTetraDeleted || B->state == kTetraDeleted) continue;
    if (SwapFaceOrRemoveEdge(pipe->model, A, B) == 1) return 1;
  }
  return 0;
}

// Every crossing of the edge with a face between two listed tetrahedra is tried as a place for one
// new node, and the whole pipe is then refilled from the best of them. Three tetrahedra give at
// most two such crossings, and with fewer than three the step is not tried.
int SplitPipeAtBestCrossing(TetMesherPipe* pipe) {
  if (pipe->tetraCount < 3) return 0;
  TetMesherModel* model = pipe->model;
  TetMesherRegion* R = RegionOfTetraList(model, pipe->tetras);
  if (R == nullptr) return 0;
  R->bound = -1.0;
  double best = kNoBest;
  double point[3] = {0, 0, 0};
  bool found = false;
  for (TetMesherCell* c = pipe->tetras; c != nullptr && c->next != nullptr; c = c->next) {
    TetMesherTetra* A = static_cast<TetMesherTetra*>(c->item);
    TetMesherTetra* B = static_cast<TetMesherTetra*>(c->next->item);
    const int i = NeighbourSlot(A, B);
    if (i < 0) continue;
    TetMesherNode* f[3];
    TetMesherTetraFaceNodes(A, i, f);
    double x[3];
    int pair[2] = {-1, -1};
    const int code = IntersectSegmentTriangle(f[0]->xyz, f[1]->xyz, f[2]->xyz, pipe->edge->a->xyz,
                                              pipe->edge->b->xyz, x, pair, Tol(model), AngleTol(model));
    // Codes 1 to 4 are accepted here, which is wider than in TracePipe, where only code 1 lets the
    // trace go on.
    if (code == 0 || code > 4) continue;
    // The acceptance test leaves its measure in worstRatio, so the value has to be read after the
    // call and before the next candidate is tested. With ratios 9, 4 and 6 the second crossing is
    // kept.
    if (RegionAcceptsPoint(R, nullptr, x) && R->worstRatio < best) {
      best = R->worstRatio;
      for (int k = 0; k < 3; ++k) point[k] = x[k];
      found = true;
    }
  }
  int result = 0;
  if (found) {
    TetMesherNode* t1 = ThirdNode(pipe->edge->triangle1, pipe->start, pipe->target);
    TetMesherNode* t2 = ThirdNode(pipe->edge->triangle2, pipe->start, pipe->target);
    TetMesherNode* n = NewRecoveryNode(model, point);
    if (n != nullptr) {
      // The surface edge is to be split only if the third nodes of both its triangles belong to
      // the region that is refilled.
      const bool onSurface = t1 != nullptr && t2 != nullptr && ListContains(R->nodes, t1) &&
                             ListContains(R->nodes, t2);
      result = FillRegionFromNode(model, R, n);
      // The surface edge takes the node only once the node is in the mesh,
      // so that a refused fill leaves the surface as it was.
      if (result != 0 && onSurface) SplitSurfaceEdgeRecord(model->surface, pipe->edge, n);
    }
  }
  FreeRegion(R);
  return result;
}

// Takes the listed pairs in turn and puts a node where the segment crosses their shared face. Two
// regions compete for the fill: P, made of the two tetrahedra at the face, and S, the shell of a
// face edge that the crossing lies on. The first pair whose fill succeeds ends the search. In
// stage 13 the surface record is left as it is.
int InsertNodeOnPipeFace(TetMesherPipe* pipe) {
  if (pipe->tetraCount < 2) return 0;
  TetMesherModel* model = pipe->model;
  TetMesherNode* t1 = nullptr;
  TetMesherNode* t2 = nullptr;
  if (model->stage != 13) {
    t1 = ThirdNode(pipe->edge->triangle1, pipe->start, pipe->target);
    t2 = ThirdNode(pipe->edge->triangle2, pipe->start, pipe->target);
  }
  for (TetMesherCell* c = pipe->tetras; c != nullptr && c->next != nullptr; c = c->next) {
    TetMesherTetra* A = static_cast<TetMesherTetra*>(c->item);
    TetMesherTetra* B = static_cast<TetMesherTetra*>(c->next->item);
    if (A->state == kTetraDeleted) continue;
    const int i = NeighbourSlot(A, B);
    if (i < 0) continue;
    TetMesherNode* F[3];
    TetMesherTetraFaceNodes(A, i, F);
    double X[3];
    int pair[2] = {-1, -1};
    const int code = IntersectSegmentTriangle(F[0]->xyz, F[1]->xyz, F[2]->xyz, pipe->start->xyz,
                                              pipe->target->xyz, X, pair, Tol(model), AngleTol(model));
    if (code == 0 || code > 4) continue;
    TetMesherNode* n = NewRecoveryNode(model, X);
    if (n == nullptr) return 0;
    TetMesherRegion* S = nullptr;
    // Entry e names the two ends of the face edge opposite corner e.
    const int order[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (int e = 0; e < 3; ++e) {
      TetMesherNode* e1 = F[order[e][0]];
      TetMesherNode* e2 = F[order[e][1]];
      // Filling a shell takes away the edge it surrounds, so an edge of a surface triangle must
      // not be chosen.
      if (NodesShareTriangle(e1, e2)) continue;
      double d[3] = {e2->xyz[0] - e1->xyz[0], e2->xyz[1] - e1->xyz[1], e2->xyz[2] - e1->xyz[2]};
      const double len = Length(d);
      double angle = 0.0;
      // The distance allowed grows with the edge: for a length of 20 the crossing may be 0.02
      // away.
      if (IsPointOnEdge(X, e1->xyz, e2->xyz, &angle, 0.001 * len, model->surface->flatAngle) &&
          WideAngleAt(X, e1->xyz, e2->xyz)) {
        S = EdgeShellRegion(e1, e2, 1);
        break;
      }
    }
    const int sAccepts = S != nullptr ? RegionAcceptsNode(S, n) : 0;
    TetMesherRegion* P = CreateRegion(model);
    int result = 0;
    if (P != nullptr) {
      AddTetraToRegion(P, A);
      // B may have left the normal state while A is still usable; the region is then built from A
      // alone.
      if (B->state == kTetraNormal) AddTetraToRegion(P, B);
      ComputeRegionBoundary(P);
      const int pAccepts = RegionAcceptsNode(P, n);
      // The region with the lower worst ratio is filled: with 4 for S and 7 for P it is S, with
      // equal values it is P. Each region keeps its own measure from its acceptance test, so both
      // tests have to run before this comparison.
      if (S != nullptr && sAccepts && P->worstRatio > S->worstRatio)
        result = FillRegionFromNode(model, S, n);
      else if (pAccepts)
        result = FillRegionFromNode(model, P, n);
    }
    FreeRegion(P);
    // Regions from EdgeShellRegion are released with FreeRegionShallow, here and in SwapShellEdge,
    // and not with FreeRegion.
    if (S != nullptr) FreeRegionShallow(S);
    if (result != 0) {
      // The record is split only after a successful fill, and only if the crossed face has the
      // third nodes of both surface triangles as corners.
      if (model->stage != 13 && t1 != nullptr && t2 != nullptr && FaceHas(F, t1) && FaceHas(F, t2))
        SplitSurfaceEdgeRecord(model->surface, pipe->edge, n);
      return result;
    }
  }
  return 0;
}

// A blocked trace does not end the attempt. The steps work on whatever was collected and return 0
// by themselves when it is too little: fewer than two tetrahedra for the swaps and the face node,
// fewer than three for the best crossing.
int RecoverEdgeByPipe(TetMesherModel* model, TetMesherPipe* pipe) {
  TracePipe(pipe);
  const int stage = model->stage;
  int result = 0;
  if (stage != 13) {
    result = SwapAlongPipe(pipe);
    if (result == 1 || stage == 10 || stage == 11) return result;
  }
  if (stage == 12) {
    result = SplitPipeAtBestCrossing(pipe);
    if (result == 1) return 1;
    return InsertNodeOnPipeFace(pipe);
  }
  if (stage == 13) return InsertNodeOnPipeFace(pipe);
  return result;
}

TetMesherShell* CreateShell(TetMesherModel* model) {
  TetMesherShell* shell = PoolNew<TetMesherShell>(model->pool);
  if (shell != nullptr) shell->model = model;
  return shell;
}

// The shell owns its edge key, the listed keys, the items and the entries. Each record is released
// before the cell that leads to it; the nodes and the surface edges in the entries are not
// touched.
void FreeShell(TetMesherShell* shell) {
  if (shell == nullptr) return;
  TetMesherPool::Release(shell->edge);
  for (TetMesherCell* c = shell->edgeKeys; c != nullptr; c = c->next) TetMesherPool::Release(c->item);
  FreeCells(shell->edgeKeys);
  for (TetMesherCell* c = shell->items; c != nullptr; c = c->next) TetMesherPool::Release(c->item);
  FreeCells(shell->items);
  for (TetMesherShellEntry* e = shell->entries; e != nullptr;) {
    TetMesherShellEntry* next = e->next;
    TetMesherPool::Release(e);
    e = next;
  }
  TetMesherPool::Release(shell);
}

// The old key is given up only once the new one exists, so a failed allocation leaves the shell as
// it was.
TetMesherEdgeKey* SetShellEdge(TetMesherShell* shell, TetMesherNode* a, TetMesherNode* b) {
  TetMesherEdgeKey* key = NewKey(shell->model, a, b);
  if (key == nullptr) return nullptr;
  TetMesherPool::Release(shell->edge);
  shell->edge = key;
  return key;
}

// When no ball can be built the answer is 0, the same as for no crossing.
int BallEdgeCrossed(TetMesherShell* shell, TetMesherNode* x, TetMesherNode* y, const TetMesherEdgeKey* key) {
  TetMesherRegion* ball = RegionOfNodeBall(x);
  if (ball == nullptr) return 0;
  int crossed = 0;
  for (const TetMesherCell* c = ball->edges; c != nullptr && crossed == 0; c = c->next) {
    const TetMesherEdgeKey* e = static_cast<const TetMesherEdgeKey*>(c->item);
    if (key != nullptr && KeyHasBoth(key, e->a, e->b)) continue;
    if (SegmentsCrossInside(shell->model, x->xyz, y->xyz, e->a->xyz, e->b->xyz)) crossed = 1;
  }
  FreeRegion(ball);
  return crossed;
}

int MissingEdgeCrossed(TetMesherShell* shell, TetMesherNode* x, TetMesherNode* y) {
  const TetMesherSurfaceEdge* own = shell->entries != nullptr ? shell->entries->edge : nullptr;
  for (const TetMesherCell* c = shell->model->missingEdges; c != nullptr; c = c->next) {
    const TetMesherSurfaceEdge* E = static_cast<const TetMesherSurfaceEdge*>(c->item);
    // Skips records whose ends have become one node or no longer share a surface triangle, since
    // they do not stand for a surface edge now.
    if (E->a == E->b || !NodesShareTriangle(E->a, E->b)) continue;
    if (own != nullptr && ((E->a == own->a && E->b == own->b) || (E->a == own->b && E->b == own->a))) continue;
    if (SegmentsCrossInside(shell->model, x->xyz, y->xyz, E->a->xyz, E->b->xyz)) return 1;
  }
  return 0;
}

TetMesherEdgeKey* FindCrossedShellEdge(TetMesherShell* shell) {
  if (shell->edge == nullptr) return nullptr;
  TetMesherRegion* R = RegionOfEdgePair(shell->edge);
  if (R == nullptr) return nullptr;
  TetMesherEdgeKey* found = nullptr;
  for (const TetMesherCell* c = R->edges; c != nullptr; c = c->next) {
    const TetMesherEdgeKey* e = static_cast<const TetMesherEdgeKey*>(c->item);
    if (SegmentsCrossInside(shell->model, shell->start->xyz, shell->target->xyz, e->a->xyz, e->b->xyz)) {
      // The ends are copied into a new key because the one found belongs to R, which is freed
      // below.
      found = NewKey(shell->model, e->a, e->b);
      break;
    }
  }
  FreeRegion(R);
  return found;
}

int CheckShellSurfaceEdge(TetMesherModel* model, TetMesherShell* shell) {
  if (shell->entries == nullptr || shell->edge == nullptr) return 1;
  TetMesherSurfaceEdge* E = shell->entries->edge;
  TetMesherTriangle* T1 = E->triangle1;
  TetMesherTriangle* T2 = E->triangle2;
  TetMesherNode* p1 = ThirdNode(T1, shell->start, shell->target);
  TetMesherNode* p2 = ThirdNode(T2, shell->start, shell->target);
  TetMesherNode* c = shell->edge->a;
  TetMesherNode* d = shell->edge->b;
  const bool apexes = p1 != nullptr && p2 != nullptr && ((c == p1 && d == p2) || (c == p2 && d == p1));
  if (!apexes) {
    // Outside the apex case stage 12 leaves the surface triangles as they are.
    if (model->stage == 12) return 1;
    const double tol = model->surface->tolerance;
    const double atol = model->surface->angleTolerance;
    // Gives 2 when the node lies on a triangle that was split there, 1 when it lies on one that
    // could not be split, and 0 when it lies on neither.
    auto splitAt = [&](TetMesherNode* n) -> int {
      if (T1 != nullptr && NodeOnTriangle(n, T1, tol, atol)) return SplitSurfaceTriangle(model->surface, T1, n) ? 2 : 1;
      if (T2 != nullptr && NodeOnTriangle(n, T2, tol, atol)) return SplitSurfaceTriangle(model->surface, T2, n) ? 2 : 1;
      return 0;
    };
    // An end that is already a corner of one of the triangles cannot split it, so only the other
    // ends are tried, c before d.
    if (c != p1 && c != p2) {
      const int r = splitAt(c);
      if (r != 0) return r;
    }
    if (d == p1 || d == p2) return 1;
    const int r = splitAt(d);
    return r != 0 ? r : 1;
  }
  if (NodeHasTetraWith(c, shell->target) && NodeHasTetraWith(d, shell->target)) return 0;
  return 1;
}

// Tries to remove the shell's edge c-d by refilling the tetrahedra around it from start or target.
// If the segment also crosses a boundary edge K of that shell, the target lies behind K, and from
// stage 11 on K is the edge to be removed first.
int SwapShellEdge(TetMesherShell* shell) {
  TetMesherModel* model = shell->model;
  if (shell->edge == nullptr) return 0;
  TetMesherNode* c = shell->edge->a;
  TetMesherNode* d = shell->edge->b;
  if (c == nullptr || d == nullptr || NodesLinked(c, d) || !NodeHasTetraWith(c, d)) return 0;
  TetMesherRegion* S = EdgeShellRegion(c, d, 1);
  if (S == nullptr) return 0;
  TetMesherEdgeKey* K = FindCrossedShellEdge(shell);
  int result = 0;
  if (K == nullptr) {
    if (RegionStarShapedFrom(S, shell->start))
      result = FillRegionFromNode(model, S, shell->start);
    else if (RegionStarShapedFrom(S, shell->target))
      result = FillRegionFromNode(model, S, shell->target);
  } else if (model->stage != 10 && !NodesLinked(K->a, K->b)) {
    // K belongs to the surface, so it cannot be removed for the sake of this edge. The abort flag
    // is raised and 0 is returned.
    if (NodesShareTriangle(K->a, K->b)) {
      model->abortFlag = 1;
    } else {
      TetMesherRegion* R = RegionOfEdgePair(K);
      if (R != nullptr && ListContains(R->nodes, shell->target)) {
        // x is the end of c-d that is not an end of K. The refill is meant to join it to the
        // target, so the line between them must not cross another edge of x's ball.
        TetMesherNode* x = (d == K->a || d == K->b) ? c : d;
        if (BallEdgeCrossed(shell, x, shell->target, K) == 0) {
          TetMesherNode* y = nullptr;
          if (RegionStarShapedFrom(R, shell->target))
            y = shell->target;
          else if (RegionStarShapedFrom(R, x))
            y = x;
          if (y != nullptr) {
            result = FillRegionFromNode(model, R, y);
            if (!NodesShareTriangle(x, shell->target)) LinkLayerNodes(x, shell->target);
          }
        }
      }
      FreeRegion(R);
    }
  }
  TetMesherPool::Release(K);
  FreeRegionShallow(S);
  return result;
}

namespace {

// Whether the normals of the two triangles differ by at most the surface's
// flat angle: only then is flipping their diagonal a change of triangulation
// and not of shape.
bool TrianglesCoplanar(const TetMesherModel* model, const TetMesherTriangle* T1, const TetMesherTriangle* T2) {
  double n1[3], n2[3];
  UnitTriangleNormal(T1->nodes[0]->xyz, T1->nodes[1]->xyz, T1->nodes[2]->xyz, n1);
  UnitTriangleNormal(T2->nodes[0]->xyz, T2->nodes[1]->xyz, T2->nodes[2]->xyz, n2);
  return VectorAngle(n1, n2) <= model->surface->flatAngle;
}

}  // namespace

int RecoverEdgeByShell(TetMesherModel* model, TetMesherShell* shell) {
  const int stage = model->stage;
  if (stage != 13) {
    const int a = CheckShellSurfaceEdge(model, shell);
    // The split has changed the surface triangles from which this shell was set up, so nothing
    // more is done with it.
    if (a == 2) return 0;
    if (SwapShellEdge(shell) == 1) return 1;
    int result = 0;
    // The mesh already has the other diagonal of the two surface triangles, with both of its ends
    // joined to the target. Instead of changing the mesh, the surface takes over that diagonal.
    if (stage == 11 && a == 0 && shell->entries != nullptr) {
      TetMesherSurfaceEdge* E = shell->entries->edge;
      TetMesherTriangle* T1 = E->triangle1;
      TetMesherTriangle* T2 = E->triangle2;
      if (T1 != nullptr && T2 != nullptr && TrianglesCoplanar(model, T1, T2)) {
        TetMesherNode* u = E->a;
        TetMesherNode* v = E->b;
        // The new pair keeps the orientation of the old one: u is followed
        // by v in T1.
        const int iu = TriangleNodeIndex(T1, u);
        if (iu >= 0 && T1->nodes[(iu + 1) % 3] != v) std::swap(u, v);
        TetMesherNode* q1 = ThirdNode(T1, u, v);
        TetMesherNode* q2 = ThirdNode(T2, u, v);
        if (u != nullptr && v != nullptr && q1 != nullptr && q2 != nullptr) {
          // The four nodes are read before the triangles are freed. The triangles (u, v, q1) and
          // (v, u, q2) become (q2, q1, u) and (q1, q2, v), which keeps the direction of the
          // normals.
          FreeSurfaceTriangle(model->surface, T1);
          FreeSurfaceTriangle(model->surface, T2);
          E->triangle1 = nullptr;
          E->triangle2 = nullptr;
          CreateSurfaceTriangle(model->surface, q2, q1, u);
          CreateSurfaceTriangle(model->surface, q1, q2, v);
          result = 1;
        }
      }
    }
    if (stage == 10 || stage == 11) return result;
  }
  if (stage != 12 && stage != 13) return 0;
  if (shell->entries == nullptr || shell->edge == nullptr) return 0;
  TetMesherEdgeKey* K = FindCrossedShellEdge(shell);
  TetMesherNode* n = NewRecoveryNode(model, shell->entries->xyz);
  if (n == nullptr) {
    TetMesherPool::Release(K);
    return 0;
  }
  // A crossed edge K means that the new node would be separated from K's outer end x. The
  // insertion is dropped if the line from x to the node would cross an edge of x's ball or another
  // missing surface edge.
  if (K != nullptr) {
    TetMesherNode* x = (K->a == shell->edge->a || K->a == shell->edge->b) ? K->b : K->a;
    TetMesherPool::Release(K);
    if (BallEdgeCrossed(shell, x, n, nullptr) == 1 || MissingEdgeCrossed(shell, x, n) == 1) return 0;
  }
  TetMesherRegion* R = RegionOfEdgePair(shell->edge);
  if (R == nullptr) return 0;
  int result = 0;
  // Refilling the tetrahedra around the shell's edge from n replaces that edge by two edges that
  // meet at n.
  if (RegionStarShapedFrom(R, n)) result = FillRegionFromNode(model, R, n);
  FreeRegion(R);
  return result;
}

}  // namespace tetmesher
