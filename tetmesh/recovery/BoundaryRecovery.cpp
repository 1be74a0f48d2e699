/*
 * Makes the edges and then the faces of the surface appear in the tetrahedral mesh.
 * RecoverBoundary drives it: the missing edges are collected, swaps and inserted nodes are tried
 * stage by stage with the list rebuilt after each pass, and faces get their turn only when no edge
 * is missing. The stage set in the model steers the functions below, deciding how strictly an edge
 * is judged and whether it is trimmed before a swap. The changed flag tells the loops whether
 * another round can help, and abortFlag ends them early.
 */
#include "tetmesh/recovery/BoundaryRecovery.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/ConstrainedInsertion.h"
#include "tetmesh/recovery/EdgeRecovery.h"
#include "tetmesh/recovery/FaceRecovery.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/recovery/RecoverySupport.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

// A pass can report a change without lowering the number of missing edges, so the loops need fixed
// limits of their own.
constexpr int kMaxPasses = 52;
constexpr int kMaxRepetitions = 5;

double Tol(const TetMesherModel* model) { return model->surface->tolerance; }
double AngleTol(const TetMesherModel* model) { return model->surface->angleTolerance; }

bool Live(const TetMesherTetra* t) { return t->state != kTetraDeleted && t->state != kTetraUnlinked; }

bool NodeHasTetraWith(const TetMesherNode* n, const TetMesherNode* other) {
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    if (Live(t) && TetraHasNode(t, other)) return true;
  }
  return false;
}

// Squared, as the distances are only compared with each other.
double Distance2(const double* p, const double* q) {
  const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// The face of t opposite slot j, in outward order.
void FaceOpposite(const TetMesherTetra* t, int j, TetMesherNode* f[3]) {
  TetMesherNode* const* n = t->nodes;
  // The parity of j decides which turn points outward, and the result equals row j of
  // kTetraFaceNodes: j = 2 gives nodes 3, 1, 0 and j = 1 gives 2, 3, 0.
  if (j == 0 || j == 2) {
    f[0] = n[(j + 1) % 4];
    f[1] = n[(j + 3) % 4];
    f[2] = n[(j + 2) % 4];
  } else {
    f[0] = n[(j + 1) % 4];
    f[1] = n[(j + 2) % 4];
    f[2] = n[(j + 3) % 4];
  }
}

int SlotOf(const TetMesherTetra* t, const TetMesherNode* n) {
  for (int k = 0; k < 4; ++k)
    if (t->nodes[k] == n) return k;
  return -1;
}

// The walk along a -> b through nodes on the segment, each step strictly
// nearer to b and at most as many steps as the model has nodes; returns the
// last node reached.
TetMesherNode* WalkSegment(TetMesherModel* model, TetMesherNode* from, TetMesherNode* to, bool wideTest) {
  // With a at 0, b at 3 and joined nodes at 1 and 2 between them, the walk goes from a by way of 1
  // and 2 to b. If no tetrahedron leads on from 2, it stops there and returns that node.
  TetMesherNode* cur = from;
  const int limit = model->nodeCount + 8;
  for (int step = 0; step < limit && cur != to; ++step) {
    TetMesherNode* next = nullptr;
    const double here = Distance2(cur->xyz, to->xyz);
    for (const TetMesherCell* c = cur->tetras; c != nullptr && next == nullptr; c = c->next) {
      const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
      if (!Live(t)) continue;
      TetMesherNode* p = nullptr;
      if (wideTest) {
        for (int k = 0; k < 4 && p == nullptr; ++k) {
          TetMesherNode* q = t->nodes[k];
          if (q == cur) continue;
          if (q == to) {
            p = q;
            break;
          }
          double angle = 0.0;
          if (IsPointOnEdge(q->xyz, cur->xyz, to->xyz, &angle, Tol(model), AngleTol(model)) &&
              WideAngleAt(q->xyz, cur->xyz, to->xyz))
            p = q;
        }
      } else {
        p = FindTetraNodeOnSegment(model, t, cur, to);
      }
      // Only a strictly nearer node is accepted, which keeps the walk from turning back or
      // circling among nodes that pass the tolerance test.
      if (p != nullptr && (p == to || Distance2(p->xyz, to->xyz) < here)) next = p;
    }
    if (next == nullptr) break;
    cur = next;
  }
  return cur;
}

void ListMissingEdges(TetMesherModel* model) {
  int count = 0;
  for (const TetMesherCell* c = model->missingEdges; c != nullptr; c = c->next) {
    const TetMesherSurfaceEdge* e = static_cast<const TetMesherSurfaceEdge*>(c->item);
    TetMesherMessageAlways(model->params, "  [N%d N%d]", e->a->id, e->b->id);
    if (++count % 5 == 0) TetMesherMessageAlways(model->params, "\n");
  }
  TetMesherMessageAlways(model->params, "\n");
}

}  // namespace

// Gives 1 when a and b are the same node, as the walk is then over before its first step.
int IsEdgeOnCollinearPath(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  if (a == nullptr || b == nullptr) return 0;
  return WalkSegment(model, a, b, true) == b ? 1 : 0;
}

// In stages 10 and 11 only a tetrahedron holding both ends counts; later a chain of nodes along
// the segment will do as well. A null end is reported missing in any stage.
int IsEdgeMissing(TetMesherModel* model, TetMesherNode* a, TetMesherNode* b) {
  if (a != nullptr && b != nullptr && NodeHasTetraWith(a, b)) return 0;
  if (model->stage == 10 || model->stage == 11) return 1;
  return IsEdgeOnCollinearPath(model, a, b) ? 0 : 1;
}

int CollectMissingEdges(TetMesherModel* model) {
  FreeCells(model->missingEdges);
  model->missingEdges = nullptr;
  BuildSurfaceEdges(model->surface);
  // Whether an edge is missing changes nothing: the tetra lists of the
  // first ends of a run of edges are gathered side by side (the list gives
  // the edges of one first end together, which share one gather), so that
  // the waits on their scattered records overlap; the edges are then judged
  // and listed in list order.
  std::vector<TetMesherSurfaceEdge*> run;
  TetMesherNode* ends[NodeBallRun::kWidth];
  std::vector<std::size_t> endOf;
  NodeBallRun balls;
  int count = 0;
  for (TetMesherSurfaceEdge* first = model->surface->edges; first != nullptr;) {
    run.clear();
    endOf.clear();
    std::size_t endCount = 0;
    TetMesherSurfaceEdge* e = first;
    for (; e != nullptr; e = e->next) {
      // Only the latest end is compared, so an end that turns up again later in the run takes a
      // second slot. First ends p, p, q give the slots p, q and endOf 0, 0, 1.
      const bool same = endCount > 0 && e->a == ends[endCount - 1];
      if (!same && e->a != nullptr) {
        // The edge that would need one slot too many is left out of this run and starts the next.
        if (endCount == NodeBallRun::kWidth) break;
        ends[endCount++] = e->a;
      }
      run.push_back(e);
      // kWidth marks an edge without a first end. It is never used as an index, because the null
      // test below takes such edges aside.
      endOf.push_back(e->a == nullptr ? NodeBallRun::kWidth : endCount - 1);
    }
    first = e;
    balls.GatherTetras(ends, endCount);
    for (std::size_t i = 0; i < run.size(); ++i) {
      TetMesherSurfaceEdge* edge = run[i];
      bool missing;
      if (edge->a == nullptr || edge->b == nullptr) {
        missing = IsEdgeMissing(model, edge->a, edge->b) == 1;
      } else {
        // The same verdict as IsEdgeMissing, but read from the gathered tetrahedra. The costlier
        // walk runs only when no tetrahedron has the edge and the stage allows a chain.
        bool present = false;
        for (const TetMesherTetra* t : balls.Tetras(endOf[i]))
          if (Live(t) && TetraHasNode(t, edge->b)) {
            present = true;
            break;
          }
        missing = !present && (model->stage == 10 || model->stage == 11 ||
                               IsEdgeOnCollinearPath(model, edge->a, edge->b) == 0);
      }
      if (!missing) continue;
      TetMesherCell* head = PushCell(model->pool, edge, model->missingEdges);
      // An unchanged head means that no cell was added; the edge is then not counted, so
      // missingEdgeCount agrees with the length of the list.
      if (head == model->missingEdges) continue;
      model->missingEdges = head;
      ++count;
    }
  }
  model->missingEdgeCount = count;
  return count;
}

// Cuts off the parts at both ends that the mesh already has. On a, p, q, b with only the stretch p
// to q missing, the result is a new record p-q. Null means that a walk from one end reached the
// other. The result may also be the edge itself, so callers compare the two and release only a new
// record.
TetMesherSurfaceEdge* TrimMissingEdge(TetMesherModel* model, TetMesherSurfaceEdge* edge) {
  TetMesherNode* endA = WalkSegment(model, edge->a, edge->b, false);
  if (endA == edge->b) return nullptr;
  TetMesherNode* endB = WalkSegment(model, edge->b, edge->a, false);
  if (endB == edge->a) return nullptr;
  if (endA == edge->a && endB == edge->b) return edge;
  TetMesherSurfaceEdge* trimmed = PoolNew<TetMesherSurfaceEdge>(model->pool);
  // Without a new record the whole edge is handed back, and the caller works on it untrimmed.
  if (trimmed == nullptr) return edge;
  trimmed->a = endA;
  trimmed->b = endB;
  return trimmed;
}

namespace {

// What happened at one end of an edge.
enum class EndOutcome { kNone, kPresent, kPipe, kShell };

// Tries the operations from start towards target; seg0-seg1 is the segment
// tested against the faces, edge the record handed to the operation.
EndOutcome TryEnd(TetMesherModel* model, TetMesherSurfaceEdge* edge, TetMesherNode* start, TetMesherNode* target,
                  const TetMesherNode* seg0, const TetMesherNode* seg1, int* res, int* blocked, bool trimmedShell) {
  // Looks for the tetrahedron at start whose opposite face the segment meets. The first hit
  // settles the matter: every operation is followed by a return, since it may have altered the
  // very list this loop walks.
  for (const TetMesherCell* c = start->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* r = static_cast<TetMesherTetra*>(c->item);
    if (!Live(r)) continue;
    const int j = SlotOf(r, start);
    if (j < 0) continue;
    if (TetraHasNode(r, target)) return EndOutcome::kPresent;
    TetMesherNode* f[3];
    FaceOpposite(r, j, f);
    double x[3];
    int pair[2] = {-1, -1};
    const int h = IntersectSegmentTriangle(f[0]->xyz, f[1]->xyz, f[2]->xyz, seg0->xyz, seg1->xyz, x, pair,
                                           Tol(model), AngleTol(model));
    // A hit of kind 1 is treated as a crossing of the face itself, so a pipe is started from r,
    // with the tetrahedron beyond the face as its outside.
    if (h == 1) {
      TetMesherPipe* pipe = PoolNew<TetMesherPipe>(model->pool);
      if (pipe == nullptr) return EndOutcome::kNone;
      pipe->edge = edge;
      pipe->start = start;
      pipe->target = target;
      pipe->model = model;
      pipe->face = NewCavityFace(f[0], f[1], f[2]);
      if (pipe->face != nullptr) {
        pipe->face->outside = r->neighbours[j];
        pipe->face->inside = r;
      }
      AddTetraToPipe(pipe, r);
      *res = RecoverEdgeByPipe(model, pipe);
      // A pipe counts as a change only with result 1, a shell with any result other than 0.
      if (*res == 1) model->changed = 1;
      *blocked = pipe->blocked;
      FreePipe(pipe);
      return EndOutcome::kPipe;
    }
    // Here the hit lies on an edge of the face, and pair names its two ends as slots of f. The
    // shell is built around that edge, with x kept in its entry.
    if ((h == 2 || h == 4) && pair[0] >= 0 && pair[1] >= 0) {
      TetMesherShell* shell = CreateShell(model);
      if (shell == nullptr) return EndOutcome::kNone;
      shell->start = start;
      shell->target = target;
      TetMesherShellEntry* entry = PoolNew<TetMesherShellEntry>(model->pool);
      if (entry != nullptr) {
        entry->edge = edge;
        for (int k = 0; k < 3; ++k) entry->xyz[k] = x[k];
        shell->entries = entry;
      }
      SetShellEdge(shell, f[pair[0]], f[pair[1]]);
      // For an untrimmed edge, the edge keys of the triangle made by the hit edge and start are
      // entered beforehand. The face record only carries the three nodes there and is released at
      // once.
      if (!trimmedShell) {
        TetMesherCavityFace* keys = NewCavityFace(f[pair[0]], f[pair[1]], start);
        if (keys != nullptr) {
          shell->edgeKeys = ToggleTriangleEdgeKeys(keys, shell->edgeKeys);
          TetMesherPool::Release(keys);
        }
      }
      *res = shell->entries != nullptr && shell->edge != nullptr ? RecoverEdgeByShell(model, shell) : 0;
      if (*res != 0) model->changed = 1;
      FreeShell(shell);
      return EndOutcome::kShell;
    }
  }
  return EndOutcome::kNone;
}

}  // namespace

// The second end is tried unless the first gave 1. The result is that of the last operation run,
// and stays 0 when neither end led to one, even if the edge is already present.
int RecoverEdgeBySwaps(TetMesherModel* model, TetMesherSurfaceEdge* edge) {
  int res = 0;
  TetMesherNode* ends[2][2] = {{edge->a, edge->b}, {edge->b, edge->a}};
  for (auto& e : ends) {
    int blocked = 0;
    TryEnd(model, edge, e[0], e[1], edge->a, edge->b, &res, &blocked, false);
    if (res == 1) return 1;
  }
  return res;
}

int RecoverTrimmedEdgeBySwaps(TetMesherModel* model, TetMesherSurfaceEdge* edge) {
  if (model->stage != 13) return 0;
  TetMesherSurfaceEdge* T = TrimMissingEdge(model, edge);
  // Nothing is left to recover, so this counts as success without touching the mesh.
  if (T == nullptr) return 1;
  int res = 0;
  TetMesherNode* ends[2][2] = {{T->a, T->b}, {T->b, T->a}};
  for (auto& e : ends) {
    int blocked = 0;
    // The start and target are the trimmed ends, but the faces are tested against the full edge.
    const EndOutcome out = TryEnd(model, T, e[0], e[1], edge->a, edge->b, &res, &blocked, true);
    if (out == EndOutcome::kPresent) break;
    // The other end gets a try only after no hit, a blocked pipe or a shell that gave 0.
    if (out == EndOutcome::kPipe && blocked == 0) break;
    if (out == EndOutcome::kShell && res != 0) break;
  }
  if (T != edge) TetMesherPool::Release(T);
  return res;
}

int SplitMissingEdges(TetMesherModel* model) {
  int count = 0;
  for (TetMesherCell* c = model->missingEdges; c != nullptr;) {
    TetMesherCell* nextCell = c->next;
    TetMesherSurfaceEdge* E = static_cast<TetMesherSurfaceEdge*>(c->item);
    c = nextCell;
    // The list was made before this loop began to change the mesh, so each edge is tested again
    // before work is spent on it.
    if (E->a == E->b || !NodesShareTriangle(E->a, E->b) || NodeHasTetraWith(E->a, E->b)) continue;
    TetMesherSurfaceEdge* T = TrimMissingEdge(model, E);
    if (T == nullptr) continue;
    bool inserted = false;
    TetMesherNode* ends[2][2] = {{T->a, T->b}, {T->b, T->a}};
    for (auto& e : ends) {
      if (inserted) break;
      TetMesherNode* start = e[0];
      TetMesherNode* other = e[1];
      for (const TetMesherCell* tc = start->tetras; tc != nullptr; tc = tc->next) {
        const TetMesherTetra* r = static_cast<const TetMesherTetra*>(tc->item);
        if (!Live(r)) continue;
        if (TetraHasNode(r, other)) break;
        const int j = SlotOf(r, start);
        if (j < 0) continue;
        TetMesherNode* f[3];
        FaceOpposite(r, j, f);
        double x[3];
        int pair[2] = {-1, -1};
        const int h = IntersectSegmentTriangle(f[0]->xyz, f[1]->xyz, f[2]->xyz, start->xyz, other->xyz, x, pair,
                                               Tol(model), AngleTol(model));
        // x is where the segment from start meets the opposite face or one of its edges, and the
        // new node goes there.
        if (h == 1 || ((h == 2 || h == 4) && pair[0] >= 0 && pair[1] >= 0)) {
          if (InsertNodeOnMissingEdge(model, start, other, x) != nullptr) {
            ++count;
            inserted = true;
          }
          // Leaves the list whether or not the node went in: a success may have changed it, and
          // after a failure the other end is tried.
          break;
        }
      }
    }
    // Neither end gave a node, so the middle of the trimmed edge is tried: (0,0,0) and (2,0,0)
    // give (1,0,0).
    if (!inserted) {
      const double mid[3] = {0.5 * (T->a->xyz[0] + T->b->xyz[0]), 0.5 * (T->a->xyz[1] + T->b->xyz[1]),
                             0.5 * (T->a->xyz[2] + T->b->xyz[2])};
      if (InsertNodeOnMissingEdge(model, T->a, T->b, mid) != nullptr) ++count;
    }
    if (T != E) TetMesherPool::Release(T);
  }
  if (count > 0) {
    TetMesherRecoveryReport(model, "  Split missing edges = %d\n", count);
    // The splits have made the list out of date, and the caller goes by missingEdgeCount.
    CollectMissingEdges(model);
  }
  return count;
}

// Each pass tries every listed edge once and then collects the list anew, which also catches edges
// lost to the swaps. It ends when nothing is missing, a pass changed nothing, abortFlag is set or
// the limit is reached. The return value is 1 regardless; the outcome is in missingEdgeCount.
int RecoverMissingEdges(TetMesherModel* model) {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    model->changed = 0;
    for (TetMesherCell* c = model->missingEdges; c != nullptr;) {
      TetMesherCell* nextCell = c->next;
      TetMesherSurfaceEdge* E = static_cast<TetMesherSurfaceEdge*>(c->item);
      c = nextCell;
      if (E->a == E->b || !NodesShareTriangle(E->a, E->b)) continue;
      if (model->stage == 13)
        RecoverTrimmedEdgeBySwaps(model, E);
      else
        RecoverEdgeBySwaps(model, E);
      if (model->abortFlag != 0) break;
    }
    const int n = CollectMissingEdges(model);
    if (n <= 0 || model->changed == 0 || model->abortFlag != 0) break;
  }
  if (model->missingEdgeCount != 0) TetMesherRecoveryReport(model, "  Missing edges = %d\n", model->missingEdgeCount);
  return 1;
}

// Adds one point for each triangle at the edge, a quarter of the way from the edge's midpoint to
// the opposite corner. For the edge (0,0,0)-(2,0,0) and the corner (1,4,0) that is (1,1,0).
void AddEdgeExtraPoints(TetMesherModel* model, const TetMesherSurfaceEdge* edge) {
  const double m[3] = {0.5 * (edge->a->xyz[0] + edge->b->xyz[0]), 0.5 * (edge->a->xyz[1] + edge->b->xyz[1]),
                       0.5 * (edge->a->xyz[2] + edge->b->xyz[2])};
  const TetMesherTriangle* tris[2] = {edge->triangle1, edge->triangle2};
  // Points and cells come from the heap pool, not from model->pool, so they are not tied to the
  // latter.
  TetMesherPool& heap = TetMesherPool::Heap();
  for (const TetMesherTriangle* t : tris) {
    if (t == nullptr) continue;
    const TetMesherNode* apex = nullptr;
    for (int k = 0; k < 3 && apex == nullptr; ++k)
      if (t->nodes[k] != edge->a && t->nodes[k] != edge->b) apex = t->nodes[k];
    if (apex == nullptr) continue;
    TetMesherPoint* p = PoolNew<TetMesherPoint>(&heap);
    if (p == nullptr) return;
    for (int k = 0; k < 3; ++k) p->xyz[k] = 0.25 * apex->xyz[k] + 0.75 * m[k];
    TetMesherCell* head = PushCell(&heap, p, model->extraPoints);
    // The cell could not be made, so the point is on no list and has to be released here.
    if (head == model->extraPoints) {
      TetMesherPool::Release(p);
      return;
    }
    model->extraPoints = head;
  }
}

// Returns 1 only when no edge and no face is missing and no abort was asked for. Each stage number
// has to be set before the call it belongs to, because the functions called read it from the
// model.
int RecoverBoundary(TetMesherModel* model, int lastAttempt) {
  const TetMesherParams* params = model->params;
  model->changed = 0;
  if (CollectMissingEdges(model) > 0) {
    TetMesherMessageText(params, "Swap pipes and shells.\n");
    model->stage = 10;
    RecoverMissingEdges(model);
  }
  if (model->missingEdgeCount > 0 && model->abortFlag == 0) {
    TetMesherMessageText(params, "Swap extra.\n");
    model->stage = 11;
    RecoverMissingEdges(model);
    if (model->missingEdgeCount > 0 && model->abortFlag == 0) {
      TetMesherMessageText(params, "Split tetras.\n");
      model->stage = 12;
      RecoverMissingEdges(model);
    }
  }
  // Swaps on trimmed edges alternate with the insertion of nodes, as a new node can open the way
  // for further swaps. It stops early once nothing is missing or nothing changed.
  for (int rep = 0; rep < kMaxRepetitions; ++rep) {
    if (model->missingEdgeCount <= 0) break;
    if (model->abortFlag == 0) {
      TetMesherMessageText(params, "Split tetra extra.\n");
      model->stage = 13;
      RecoverMissingEdges(model);
    }
    if (model->missingEdgeCount > 0 && model->abortFlag == 0) {
      TetMesherMessageText(params, "Insert Extra.\n");
      model->stage = 14;
      SplitMissingEdges(model);
    }
    if (model->missingEdgeCount <= 0 || model->changed == 0) break;
  }
  ClearNodeWorkLists(model);
  if (model->abortFlag != 0) return 0;
  if (model->missingEdgeCount > 0) {
    // The extra points are left in the model on every failed attempt, not only the last, while the
    // listing and the error fields wait for the last.
    for (const TetMesherCell* c = model->missingEdges; c != nullptr; c = c->next)
      AddEdgeExtraPoints(model, static_cast<const TetMesherSurfaceEdge*>(c->item));
    if (lastAttempt != 0) {
      ListMissingEdges(model);
      model->errorKind = 5;
      // The list cannot be empty here, since missingEdgeCount is above 0 and is set together with
      // it.
      model->errorNodeId = static_cast<const TetMesherSurfaceEdge*>(model->missingEdges->item)->a->id;
    }
    return 0;
  }
  if (CollectMissingFaces(model) > 0) {
    TetMesherMessageText(params, "Face recovery 3.\n");
    model->stage = 15;
    RecoverMissingFaces(model);
  }
  bool skipToEnd = false;
  if (model->missingFaceCount > 0) {
    if (model->abortFlag != 0) {
      skipToEnd = true;
    } else {
      TetMesherMessageText(params, "Recovery 5.\n");
      model->stage = 17;
      RecoverMissingFaces(model);
    }
  }
  // Runs even when no face was missing, but not after an abort.
  if (!skipToEnd && model->abortFlag == 0) {
    model->stage = 18;
    ReplacePatchedFaces(model);
  }
  ClearNodeWorkLists(model);
  if (model->abortFlag != 0) return 0;
  if (model->missingFaceCount > 0) {
    if (lastAttempt == 0) return 0;
    ListMissingFaces(model);
    return 0;
  }
  return 1;
}

}  // namespace tetmesher
