/*
 * Finds the tetrahedra that the node pairing left uncovered, then drives the passes that insert
 * nodes there and repair the result. MarkUnmatchedRegions seeds the uncovered set from unpaired
 * boundary faces, and ExtendUnmatchedRegions grows it through face neighbours. The later passes
 * share one model and communicate through it: the flags on the tetrahedra, the stage number,
 * aspectLimit and the worst ratio. Their order therefore matters, and the surface is rebuilt from
 * the tetrahedra before the last sizes are computed.
 */
#include "tetmesh/quality/ThicknessRefinement.h"

#include <initializer_list>

#include "tetmesh/quality/FlatTetras.h"
#include "tetmesh/quality/InternalPoints.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/insertion/TetraFlips.h"
#include "tetmesh/records/TetraPrimitives.h"

namespace tetmesher {

namespace {

// Any one of the three signs is enough: a positive layer, a partner list or a first pair.
bool NodeIsPaired(const TetMesherNode* n) { return n->layer > 0 || n->partners != nullptr || n->firstPair != nullptr; }

void SetUnmatchedAround(TetMesherNode* n) {
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
    static_cast<TetMesherTetra*>(c->item)->inMatchedRegion = 0;
}

}  // namespace

int MarkUnmatchedRegions(TetMesherModel* model) {
  int unmatched = 0, total = 0;
  if (model->params->thicknessRefinement == 0) {
    for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
      t->inMatchedRegion = 0;
      ++total;
    }
    unmatched = total;
  } else {
    for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) t->inMatchedRegion = 1;
    for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
      for (int k = 0; k < 4; ++k) {
        if (t->neighbours[k] != nullptr) continue;
        TetMesherNode* f[3];
        TetMesherTetraFaceNodes(t, k, f);
        // One paired corner is enough to keep a boundary face matched. When none is paired, every
        // tetrahedron around the three corners is cleared, not just t.
        if (NodeIsPaired(f[0]) || NodeIsPaired(f[1]) || NodeIsPaired(f[2])) continue;
        for (TetMesherNode* n : f) SetUnmatchedAround(n);
      }
    }
    ExtendUnmatchedRegions(model);
    for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
      ++total;
      if (t->inMatchedRegion == 0) ++unmatched;
    }
  }
  if (unmatched > 0)
    TetMesherMessage(model->params, "Number of tetras in unmatched regions / Total: %d / %d\n", unmatched, total);
  return unmatched;
}

// Sweeps the list until a sweep clears nothing. A neighbour later in the list is picked up in the
// same sweep, an earlier one in the next. The loop ends because a flag only goes from 1 to 0.
void ExtendUnmatchedRegions(TetMesherModel* model) {
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) t->visited = 0;
  int total = 0;
  for (;;) {
    int count = 0;
    for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
      if (t->inMatchedRegion != 0 || t->visited != 0) continue;
      for (int k = 0; k < 4; ++k) {
        TetMesherTetra* u = t->neighbours[k];
        if (u == nullptr || u->inMatchedRegion != 1) continue;
        TetMesherNode* f[3];
        TetMesherTetraFaceNodes(t, k, f);
        if (f[0]->firstPair == nullptr || f[1]->firstPair == nullptr || f[2]->firstPair == nullptr) continue;
        if (NodesLinkedByPair(f[0], f[1]) || NodesLinkedByPair(f[0], f[2]) || NodesLinkedByPair(f[1], f[2])) continue;
        // Layers 2, 2, 2 stop the growth, while 2, 2, 3 let it through.
        if (f[0]->layer == f[1]->layer && f[1]->layer == f[2]->layer) continue;
        u->inMatchedRegion = 0;
        ++count;
      }
      // One look per tetrahedron is enough, since pairs and layers stay fixed during the growth.
      t->visited = 1;
    }
    total += count;
    if (count == 0) break;
  }
  if (total > 0) TetMesherMessage(model->params, "Extended number of tetras in unmatched regions: %d\n", total);
}

int RefineThicknessLayers(TetMesherModel* model) {
  const TetMesherParams* params = model->params;
  model->stage = 26;
  MarkUnmatchedRegions(model);
  InsertCylinderNodes(model);
  ComputeNodeSizes(model->surface);
  NumberDepths(model);
  AverageDepthSizes(model);
  InsertNodesNearUnmatchedSurface(model);

  model->stage = 26;
  RemoveUninsertedNodes(model);
  if (params->extraChecks != 0) CheckSurfaceEdges(model);

  // ExtendUnmatchedRegions leaves visited at 1 on the tetrahedra it has processed, so the marks
  // are cleared before points are created.
  WalkTetraList(model, false, TetraLines::kBoth, [](TetMesherTetra* t) { t->visited = 0; });
  bool inserted = false;
  for (int sweep = 0; sweep < 10; ++sweep) {
    if (CreateInternalPoints(model) != 1) break;
    const int added = InsertInternalPoints(model);
    // Runs before the test on added, so the cleanup also happens after a sweep that inserted
    // nothing.
    RemoveUninsertedNodes(model);
    if (added != 1) break;
    inserted = true;
  }
  if (inserted) UpdateAspectStatistics(model);

  RemoveUninsertedNodes(model);
  model->stage = 27;
  ResolveBoundaryToBoundaryEdges(model);

  model->stage = 43;
  if (model->worstAspectRatio > 100.0) {
    model->aspectLimit = 100.0;
    FlipThreeToTwoPass(model);
    // The limit falls step by step, so the worst tetrahedra are split before the milder ones.
    for (double limit : {1000.0, 200.0, 100.0}) {
      model->aspectLimit = limit;
      SplitHighAspectTetras(model);
    }
    UpdateAspectStatistics(model);
  }

  model->stage = 26;
  // The old triangles go first and the count restarts at zero, because the surface is built anew
  // from the current tetrahedra.
  FreeSurfaceTriangles(model->surface);
  model->surface->triangleCount = 0;
  RebuildSurfaceFromTetras(model);
  model->surface->linked = 1;
  ComputeNodeSizes(model->surface);
  // The numbering averages the sizes from its own copy of the tetrahedra
  // instead of gathering every node's ball again. Before the insertion few
  // nodes lie deep, and averaging them costs less than checking the order
  // of every node's list on the way.
  NumberDepthsAndAverageSizes(model);

  ResolveLongInternalEdges(model);
  ClearNodeWorkLists(model);
  ResolveSurfaceToCentreEdges(model);

  if (model->worstAspectRatio >= 1000.0) {
    // The three calls differ only in model->stage, which is put back afterwards.
    const int stage = model->stage;
    for (int s : {32, 33, 34}) {
      model->stage = s;
      RemoveFlatTetras(model);
    }
    model->stage = stage;
  }

  RemoveUninsertedNodes(model);
  ClearNodeWorkLists(model);
  if (params->extraChecks != 0) CheckSurfaceEdges(model);
  return 1;
}

}  // namespace tetmesher
