/*
 * Carries one meshing attempt from the surface to a trimmed tetrahedral mesh. An enclosing box is
 * filled, the surface nodes are inserted into it, the boundary is recovered, and then everything
 * outside the surface is peeled off. The steps work on the same model lists and depend on their
 * order: each one takes the mesh as the previous one left it, with the stage number set on the
 * way. An attempt succeeds only if no surface edge or face is missing at the end and tetrahedra
 * remain; otherwise extra points are recorded for another attempt.
 */
#include "tetmesh/recovery/MeshAttempt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "tetmesh/recovery/BoundaryRecovery.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/recovery/FaceRecovery.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/recovery/RecoveryNodes.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/edits/SurfaceEdits.h"
#include "tetmesh/records/SurfaceNeighbours.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/insertion/TetraFlips.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSplits.h"

namespace tetmesher {

namespace {

constexpr int kStageSurfaceNodes = 5;
constexpr int kStageExtraPoints = 8;
constexpr int kRetryPasses = 11;
constexpr int kExtraPointPasses = 4;
constexpr int kRecoveryPasses = 6;
// Added to z after each failed insertion and never taken back here. One class pass and 11 retry
// passes shift a node by at most 12 * 2e-6 = 2.4e-5.
constexpr double kPerturbation = 2e-6;

// An empty tetrahedron list is the sign that a node is not in the mesh yet. Nodes without a
// triangle are left out, so extra points are not retried through this test.
bool WaitsForInsertion(const TetMesherNode* n) {
  return n->kind != kNodeBoxCorner && n->triangles != nullptr && n->tetras == nullptr;
}

}  // namespace

// Peels the mesh inwards from its open faces and stops at surface triangles. Always returns 1. On
// return, visited is 1 on kept tetrahedra that have an open surface face and 0 on the other kept
// ones. The place list still points at deleted tetrahedra, so their records must stay readable
// until the end.
int RemoveExteriorTetras(TetMesherModel* model) {
  // Passes over the list delete every tetrahedron with an open face that is
  // not a surface triangle and mark (visited 1, never looked at again) one
  // whose open faces all are, until a pass deletes none. A tetrahedron left
  // unmarked by a look has no open face, and a later look finds the same
  // until a neighbour of it goes: only such tetrahedra are looked at again,
  // in the pass and list order in which the passes would look at them (a
  // neighbour further down the list in the same pass, one already passed
  // in the next), so the deletions come in the same order. An unmarked
  // tetrahedron already looked at keeps its list place p as visited -2 - p
  // meanwhile.
  std::vector<TetMesherTetra*> order;
  order.reserve(static_cast<std::size_t>(std::max(model->tetraCount, 0)));
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    t->visited = 0;
    order.push_back(t);
  }
  // Prefetch distance in list places; it affects speed only, not the result.
  constexpr std::size_t kAhead = 8;
  std::vector<std::size_t> now, later;
  // Turns visited back into a list place, or -1 if there is none: visited -7 gives place 5. A
  // value of -1 would wrap to a huge index, which the range check rejects, and the pointer
  // comparison confirms that the place really belongs to u.
  const auto placeOf = [&order](const TetMesherTetra* u) -> std::ptrdiff_t {
    if (u->visited >= 0) return -1;
    const std::size_t p = static_cast<std::size_t>(-2 - static_cast<long long>(u->visited));
    return p < order.size() && order[p] == u ? static_cast<std::ptrdiff_t>(p) : -1;
  };
  const auto look = [&](std::size_t i) {
    TetMesherTetra* t = order[i];
    // Face k lies opposite node k, so k = 2 has nodes 3, 0 and 1. A surface face marks the
    // tetrahedron but the loop goes on, because a later open face that is not on the surface still
    // deletes it.
    for (int k = 0; k < 4; ++k) {
      if (t->neighbours[k] != nullptr) continue;
      if (IsSurfaceTriangle(t->nodes[(k + 1) % 4], t->nodes[(k + 2) % 4], t->nodes[(k + 3) % 4])) {
        t->visited = 1;
        continue;
      }
      // Copied before the deletion, since the links of a deleted tetrahedron can't be relied on.
      TetMesherTetra* around[4] = {t->neighbours[0], t->neighbours[1], t->neighbours[2], t->neighbours[3]};
      TetMesherDeleteTetra(model, t);
      for (const TetMesherTetra* u : around) {
        if (u == nullptr) continue;
        const std::ptrdiff_t p = placeOf(u);
        if (p < 0) continue;  // marked, or not yet looked at in the first pass
        const std::size_t j = static_cast<std::size_t>(p);
        // A place further down is still ahead in this pass; an earlier one has to wait for the
        // next. During the first sweep only places already passed are encoded, so now stays empty
        // until that sweep ends.
        if (j > i) {
          now.push_back(j);
          std::push_heap(now.begin(), now.end(), std::greater<std::size_t>());
        } else if (j < i) {
          later.push_back(j);
        }
      }
      return;
    }
    // Only an unmarked tetrahedron gets a place: a mark of 1 must survive, and a second look finds
    // the place already stored.
    if (t->visited == 0) t->visited = -2 - static_cast<int>(i);
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + kAhead < order.size()) __builtin_prefetch(order[i + kAhead]);
    look(i);
  }
  while (!later.empty()) {
    // The heap of the finished pass is empty here, so the swap hands over the queued places and
    // leaves nothing behind.
    now.swap(later);
    later.clear();
    std::make_heap(now.begin(), now.end(), std::greater<std::size_t>());
    // Starts at a value no place can have. The heap yields places in ascending order, so
    // duplicates come out next to each other and one remembered place is enough to skip them.
    std::size_t last = order.size();
    while (!now.empty()) {
      std::pop_heap(now.begin(), now.end(), std::greater<std::size_t>());
      const std::size_t i = now.back();
      now.pop_back();
      if (i == last) continue;  // queued twice in this pass
      last = i;
      // The tetrahedron may have been deleted or marked after it was queued.
      if (order[i]->state == kTetraDeleted || order[i]->visited >= 0) continue;
      look(i);
    }
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + kAhead < order.size()) __builtin_prefetch(order[i + kAhead], 1);
    // Removes the stored places so that no negative visited value leaks out; marks of 1 stay.
    if (order[i]->visited < 0) order[i]->visited = 0;
  }
  return 1;
}

// Inserts the surface nodes class by class, retries those that failed, adds the extra points, and
// then splits tetrahedra around nodes still missing. Returns the result of the closing flip pass.
int InsertBoundaryNodes(TetMesherModel* model) {
  const TetMesherParams* params = model->params;
  model->stage = kStageSurfaceNodes;
  BeginBulkInsertion(model);
  for (int cls : {kClassSmooth, kClassFeature, kClassCorner})
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (n->surfaceClass != cls || !WaitsForInsertion(n)) continue;
      if (InsertNodeDelaunay(model, n) == 0 && params->noPerturbation == 0) n->xyz[2] += kPerturbation;
    }
  // A pass counts as busy if a node went in or was moved, as either can let a failed node succeed
  // next time. With perturbation off, a pass without an insertion ends the retries, because
  // repeating it would change nothing.
  for (int pass = 0; pass < kRetryPasses; ++pass) {
    bool busy = false;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (!WaitsForInsertion(n)) continue;
      if (InsertNodeDelaunay(model, n) != 0) {
        busy = true;
      } else if (params->noPerturbation == 0) {
        n->xyz[2] += kPerturbation;
        busy = true;
      }
    }
    if (!busy) break;
  }
  if (model->extraPoints != nullptr) {
    model->stage = kStageExtraPoints;
    for (int pass = 0; pass < kExtraPointPasses; ++pass) {
      int inserted = 0;
      for (TetMesherCell* c = model->extraPoints; c != nullptr; c = c->next) {
        const TetMesherPoint* p = static_cast<const TetMesherPoint*>(c->item);
        TetMesherNode* n = TetMesherCreateNode(model, p->xyz, ++model->lastNodeId);
        if (n != nullptr) inserted += InsertNodeDelaunay(model, n);
      }
      if (inserted > 0) TetMesherMessage(params, "Inserted extra points: %d\n", inserted);
    }
  }
  EndBulkInsertion(model);
  // A node recovered in one pass has tetrahedra that the next pass can search for its neighbours,
  // so passes repeat until one recovers nothing.
  for (int pass = 0; pass < kRecoveryPasses; ++pass)
    if (RecoverMissingNodes(model) == 0) break;
  UpdateAspectStatistics(model);
  model->aspectLimit = 200.0;
  return FlipThreeToTwoPass(model);
}

// Looks for each missing node's position in the tetrahedra of its surface neighbours only, and
// splits the first one that holds it. Returns the number recovered, so 0 tells the caller to stop.
int RecoverMissingNodes(TetMesherModel* model) {
  int missing = 0, recovered = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->triangles == nullptr || n->tetras != nullptr) continue;
    ++missing;
    TetMesherCell* around = CollectNodeNeighbours(n);
    TetMesherTetra* holder = nullptr;
    int i = -1, j = -1;
    for (const TetMesherCell* c = around; c != nullptr && holder == nullptr; c = c->next) {
      const TetMesherNode* m = static_cast<const TetMesherNode*>(c->item);
      for (const TetMesherCell* tc = m->tetras; tc != nullptr; tc = tc->next) {
        TetMesherTetra* t = static_cast<TetMesherTetra*>(tc->item);
        // The indices encode where the point lies: i and j both set mean an edge, i alone a face,
        // both -1 the interior. The edge is tested first, because a point on an edge also lies on
        // the faces that share it.
        int edge[2] = {-1, -1}, face = -1;
        i = j = -1;
        if (IsPointOnTetraEdge(n->xyz, t, edge)) {
          i = edge[0];
          j = edge[1];
        } else if (IsPointOnTetraFace(n->xyz, t, &face)) {
          i = face;
        } else if (!AllFacesAcceptPoint(n->xyz, t)) {
          continue;
        }
        holder = t;
        break;
      }
    }
    // Freed before the early continue, so the list is released whether or not a holder was found.
    FreeCells(around);
    if (holder == nullptr) continue;
    int done = 0;
    if (i >= 0 && j >= 0) {
      done = SplitEdge(model, holder->nodes[i], holder->nodes[j], n);
    } else if (i >= 0) {
      TetMesherCavityFace* face = MakeCavityFace(holder, i);
      done = SplitFaceWithNeighbour(model, face, n);
      TetMesherPool::Release(face);
    } else if (i == -1) {
      TetMesherRegion* region = CreateRegion(model);
      if (region != nullptr) {
        AddTetraToRegion(region, holder);
        ComputeRegionBoundary(region);
        done = FillRegionFromNode(model, region, n);
        FreeRegion(region);
      }
    }
    if (done == 1) ++recovered;
  }
  const TetMesherPrinter report = TetMesherGlobalSlots().recoveryReport;
  if (missing > 0 && model->params->verbose != 0 && report != nullptr) {
    char text[128];
    std::snprintf(text, sizeof(text), "  Number of missing nodes recovered / Total: %d / %d\n", recovered,
                  missing);
    report(text, model->params->callbackData);
  }
  return recovered;
}

void RemoveOrphanNodes(TetMesherModel* model) {
  // The walk must not unlink nodes, so the orphans are freed after it, in
  // list order as before; freeing one never makes another an orphan.
  std::vector<TetMesherNode*> orphans;
  WalkNodeList(model, [&orphans](TetMesherNode* n) {
    if (n->tetras == nullptr && n->triangles == nullptr) orphans.push_back(n);
  });
  for (TetMesherNode* n : orphans) TetMesherFreeNode(model, n);
}

// Strips the box and the exterior, removes recovery nodes, and checks what is still missing.
// Returns 1 if the surface is complete, else 0. The error details are recorded only on the last
// attempt.
int CompleteMeshAttempt(TetMesherModel* model, int lastAttempt) {
  TetMesherParams* params = model->params;
  int complete = 1;
  // Tetrahedra at box corners go before the corner nodes they refer to. Their removal opens the
  // faces from which the exterior is peeled.
  for (TetMesherTetra* t = model->tetras; t != nullptr;) {
    TetMesherTetra* next = t->next;
    if (t->state != kTetraDeleted) {
      bool corner = false;
      for (const TetMesherNode* n : t->nodes) corner = corner || (n != nullptr && n->kind == kNodeBoxCorner);
      if (corner) TetMesherDeleteTetra(model, t);
    }
    t = next;
  }
  for (TetMesherNode* n = model->nodes; n != nullptr;) {
    TetMesherNode* next = n->next;
    if (n->kind == kNodeBoxCorner) TetMesherDeleteNode(model, n);
    n = next;
  }
  RemoveExteriorTetras(model);
  if (model->surface->linked == 1) {
    int removed = 0;
    // Each tetrahedron removed can open further faces, so the peeling is repeated after every
    // single removal.
    while (RemoveOutsideTetraAtFace(model) != 0) {
      ++removed;
      RemoveExteriorTetras(model);
    }
    if (removed > 0) TetMesherMessage(params, "%d\n", removed);
  }
  // Has to follow the peeling, which is what leaves nodes without tetrahedra.
  RemoveOrphanNodes(model);
  const int e = CollectMissingEdges(model);
  const int f = CollectMissingFaces(model);
  if (e > 0) TetMesherMessage(params, "Missing Edges %6d\n", e);
  if (f > 0) TetMesherMessage(params, "Missing Faces %6d\n", f);
  model->stage = 20;
  RemoveRecoveryNodes(model, params->recoveryNodeLimit);
  RemoveRecoveryNodes(model, 50.0);
  // What the clean-up left missing fails the attempt as a failed recovery
  // does: extra points for the next attempt, the listing on the last one.
  if (CollectMissingEdges(model) > 0) {
    for (const TetMesherCell* c = model->missingEdges; c != nullptr; c = c->next)
      AddEdgeExtraPoints(model, static_cast<const TetMesherSurfaceEdge*>(c->item));
    if (lastAttempt != 0) {
      int count = 0;
      for (const TetMesherCell* c = model->missingEdges; c != nullptr; c = c->next) {
        const TetMesherSurfaceEdge* edge = static_cast<const TetMesherSurfaceEdge*>(c->item);
        TetMesherMessageAlways(params, "  [N%d N%d]", edge->a->id, edge->b->id);
        if (++count % 5 == 0) TetMesherMessageAlways(params, "\n");
      }
      TetMesherMessageAlways(params, "\n");
      model->errorKind = 5;
      // The list can't be empty here, since the count above was positive; the first missing edge
      // supplies the node reported.
      model->errorNodeId = static_cast<const TetMesherSurfaceEdge*>(model->missingEdges->item)->a->id;
    }
    complete = 0;
  } else if (CollectMissingFaces(model) > 0) {
    for (const TetMesherCell* c = model->missingFaces; c != nullptr; c = c->next) {
      const TetMesherTriangle* F = static_cast<const TetMesherTriangle*>(c->item);
      AddFaceExtraPoints(model, F->nodes[0], F->nodes[1], F->nodes[2]);
    }
    if (lastAttempt != 0) ListMissingFaces(model);
    complete = 0;
  }
  return complete;
}

// Returns 1 only for a complete, non-empty mesh. A missing surface or failed bounds return 0
// before the box is created.
int RunMeshAttempt(TetMesherModel* model, int lastAttempt) {
  if (model->surface == nullptr) return 0;
  TetMesherParams* params = model->params;
  model->stage = 4;
  // Written back to the parameters, so a raised scale stays in force after this attempt.
  if (params->boxScale < 1.0) params->boxScale = 1.0;
  if (ComputeModelBounds(model, params->boxScale) != 0) return 0;
  CreateEnclosingBox(model);
  InsertBoundaryNodes(model);
  TetMesherReportProgress(params, 10.0);
  model->stage = 9;
  const int complete = RecoverBoundary(model, lastAttempt) != 0 ? CompleteMeshAttempt(model, lastAttempt) : 0;
  // Runs after a failed recovery as well, so the cavity is cleared on both outcomes.
  ClearCavity(model);
  return complete != 0 && model->tetraCount > 0 ? 1 : 0;
}

}  // namespace tetmesher
