/*
 * Runs the layering from the surface inwards, with the model's node, pair and triangle fields as
 * shared state. Opposite nodes come first, then pairs with their centres, the off-centre nodes,
 * the special places and the edge swaps, and the steps build on the pairs and layer numbers left
 * before them. PairSurfaceNodes sets middleLayer, which later steps read, and a 0 from it skips
 * the rest. The depth field serves twice: as core number for the large cores, then as distance
 * from the surface in SwapLayerEdges.
 */
#include "tetmesh/thickness/ThicknessLayers.h"

#include <algorithm>
#include <initializer_list>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/thickness/LayerNodes.h"
#include "tetmesh/thickness/MatchedSurface.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/thickness/NodeMatching.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/thickness/OppositeNodes.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/thickness/ThicknessCorners.h"
#include "tetmesh/records/VectorOps.h"

namespace tetmesher {

namespace {

constexpr int kStageLayers = 25;

TetMesherNode* NodeOf(const TetMesherCell* c) { return static_cast<TetMesherNode*>(c->item); }

}  // namespace

int FindOppositeNodes(TetMesherModel* model, int* surfaceNodes) {
  int without = 0;
  *surfaceNodes = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->kind != kNodeSurface) continue;
    ++*surfaceNodes;
    TetMesherCell* candidates = CollectSurfaceNeighboursOffTriangles(n);
    TetMesherNode* best = nullptr;
    double bound = 1e37;
    for (const TetMesherCell* c = candidates; c != nullptr; c = c->next) {
      TetMesherNode* m = NodeOf(c);
      if (HaveFacingTriangles(n, m) == 0) continue;
      const double d = Distance(n->xyz, m->xyz);
      if (d < bound) {
        bound = d;
        best = m;
      }
    }
    FreeCells(candidates);
    // The nearest facing node is accepted only if CloserSurfaceNeighbour finds nothing for it with
    // respect to n. Otherwise n counts as without, and its opposite is not written.
    if (best != nullptr && CloserSurfaceNeighbour(best, n) == nullptr) n->opposite = best;
    else ++without;
  }
  return without;
}

int BuildThicknessLayers(TetMesherModel* model) {
  model->stage = kStageLayers;
  // Nodes that carry surface triangles start on layer 0, the others on -1 until a layer is
  // assigned.
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) n->layer = n->triangles != nullptr ? 0 : -1;
  BuildSurfaceEdges(model->surface);
  int surfaceNodes = 0;
  const int without = FindOppositeNodes(model, &surfaceNodes);
  if (without > 0)
    TetMesherMessage(model->params, "Nodes without opposite nodes / total boundary nodes: %d / %d\n", without,
                     surfaceNodes);
  int result = 0;
  if (MatchAndLayerNodes(model) != 0) {
    ClearNodeWorkLists(model);
    int swaps = 0;
    // A swap changes which nodes are neighbours, so sweeps are repeated until one makes no swap.
    for (int k = SwapLayerEdges(model); k >= 1; k = SwapLayerEdges(model)) swaps += k;
    ClearNodeWorkLists(model);
    if (swaps > 0) {
      TetMesherMessage(model->params, "Swapped edges for Morvask: %d\n", swaps);
      UpdateAspectStatistics(model);
    }
    if (model->params->extraChecks != 0) CheckSurfaceEdges(model);
    RemoveUninsertedNodes(model);
    result = 1;
  }
  // Reached on success and failure alike, so the surface edges built above are released in both
  // cases.
  ReleaseSurfaceEdges(model->surface);
  return result;
}

int MatchAndLayerNodes(TetMesherModel* model) {
  if (PairSurfaceNodes(model) == 0) return 0;
  LayerPairedNodes(model);
  AddSpecialLayerNodes(model);
  return 1;
}

int PairSurfaceNodes(TetMesherModel* model) {
  const TetMesherParams* params = model->params;
  if (params->layerCount < 2) return 0;
  // The middle layer is half the count, rounded up: 4 layers give 2, 5 give 3.
  const int H = (params->layerCount + 1) / 2;
  model->matchingMode = 2;
  model->currentLayer = H;
  model->middleLayer = H;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->passMark != 3) n->passMark = 0;
  model->nodeCursor = model->nodes;

  // Seeding: one seed pair at a time, grown over the smooth surface around
  // it, until a round adds no centre node.
  int seeded = 0;
  for (;;) {
    model->matchingMode = 2;
    if (FindSeedPair(model) <= 0) break;
    AgeNodePairs(model);
    PropagateMatching(model);
    const int added = AddCentrePoints(model);
    seeded += added;
    // A seed that leads to no new centre ends the seeding, even if further seeds could be found.
    if (added <= 0) break;
  }
  if (seeded > 0) {
    TetMesherMessage(params, "Total center points added by smooth surface: %d\n", seeded);
    UpdateAspectStatistics(model);
  } else if (params->continueWithoutCentrePoints == 0) {
    return 0;
  }

  model->matchingMode = 1;
  FindTerminalEdgePairs(model);
  ResetPairDoneFlags(model);
  int extended = 0;
  for (;;) {
    const int k = ExtendTerminalPairs(model);
    AgeNodePairs(model);
    // The pairs are aged before this test, so aging also runs after the last, empty round.
    if (k <= 0) break;
    extended += k;
  }
  if (extended > 0) TetMesherMessage(params, "Extended terminal node pairs: %d\n", extended);

  for (int mode : {3, 4, 5}) MatchNodesInMode(model, mode);

  ResetPairDoneFlags(model);
  for (;;) {
    const int k = ExtendFrontPairs(model);
    AgeNodePairs(model);
    if (k <= 0) break;
  }

  MatchCrossSections(model);
  MatchFromTBase(model);
  MatchOverHills(model);
  MatchByNeighbours(model);
  MatchUnmatchedEdges(model);

  int unmatched = 0;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->triangles != nullptr && n->pairCount == 0) ++unmatched;
  if (unmatched > 0) TetMesherMessage(params, "Found UNmatched boundary nodes: %d\n", unmatched);

  AddCentrePoints(model);
  RemoveUninsertedNodes(model);
  model->stage = kStageLayers;
  MatchEdgesByDirection(model);
  // Called a second time so that pairs made by MatchEdgesByDirection get centres too.
  AddCentrePoints(model);
  return 1;
}

void LayerPairedNodes(TetMesherModel* model) {
  // The matched surface: triangles of paired smooth nodes.
  for (TetMesherTriangle* t = model->surface->triangles; t != nullptr; t = t->next) t->mark = 0;
  // Clearing comes first, as marks are only set here. One paired smooth node marks the triangles
  // around it, even where their other corners are unpaired.
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->layer != 0 || n->partners == nullptr || n->surfaceClass != kClassSmooth) continue;
    for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
      static_cast<TetMesherTriangle*>(c->item)->mark = 1;
  }
  const int extendedSurface = ExtendMatchedSurface(model);
  if (model->params->extraChecks != 0) CheckSurfaceEdges(model);

  model->stage = kStageLayers;
  AddOffCentrePoints(model, 1);
  // The second round is needed only when ExtendMatchedSurface reported an extension.
  if (extendedSurface > 0) AddOffCentrePoints(model, 2);
}

void AddSpecialLayerNodes(TetMesherModel* model) {
  RemoveDiagonalEdges(model);
  // Must come before CreateTerminalNodes, which works on the same-triangle pairs made here, and
  // before CreateBrimNodes, which skips nodes that have partners.
  FindBrimPairs(model);
  CreateTerminalNodes(model);
  CreateBrimNodes(model);
  CreateTShapeCornerNodes(model);

  // Edges from centre nodes straight to the surface, refilled from an
  // off-centre node of their ring.
  RemoveCrossLayerEdges(model, 5);

  // FindLargeCores takes a positive depth as membership of a core, so old values have to go first.
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) n->depth = -1;
  if (FindLargeCores(model) > 0) InsertCoreNodes(model);
}

// Depth grows outwards from the surface nodes at 0, one step per round i. A node N with no
// neighbour at depth i is a dead end; the edge Q-P that crosses the gap is then replaced by
// refilling its shell from S, the next node of Q's column. Depths are not updated after a swap;
// the next call sets them anew.
int SwapLayerEdges(TetMesherModel* model) {
  const int H = model->middleLayer;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) n->depth = n->triangles != nullptr ? 0 : -1;
  int swaps = 0;
  for (int i = 1; i <= H; ++i) {
    for (TetMesherNode* N = model->nodes; N != nullptr; N = N->next) {
      if (N->depth != i - 1) continue;
      bool hit = false;
      TetMesherCell* around = CollectTetraNeighbours(N);
      for (const TetMesherCell* c = around; c != nullptr; c = c->next) {
        TetMesherNode* x = NodeOf(c);
        // Only nodes not reached yet get a depth, so a node keeps the smallest round that touched
        // it.
        if (x->depth < 0) x->depth = i;
        if (x->depth == i) hit = true;
      }
      FreeCells(around);
      if (hit) continue;
      TetMesherNode* P = NextNodeTowardsMiddle(N);
      if (P == nullptr) continue;
      TetMesherCell* sameLayer = CollectSameLayerNeighbours(N);
      for (const TetMesherCell* c = sameLayer; c != nullptr; c = c->next) {
        TetMesherNode* Q = NodeOf(c);
        if (Q->firstPair == nullptr || Q->layer == H || !NodesShareTetra(Q, P)) continue;
        TetMesherNode* S = NextNodeTowardsMiddle(Q);
        // S has to lie deeper than N, or joining them would not lead towards the middle.
        if (S == nullptr || S->depth <= N->depth) continue;
        // An edge that is itself a recorded layer link is kept.
        if (Q->layerLinks != nullptr && P->layerLinks != nullptr && ListContains(Q->layerLinks, P)) continue;
        TetMesherRegion* region = EdgeShellRegion(Q, P, 1);
        if (region == nullptr) continue;
        // Fixed before RegionAcceptsNode runs and compared with worstRatio afterwards: a shell
        // starting at 12 gets the limit 50, one at 80 the limit 80.
        const double bound = std::max(50.0, region->worstRatio);
        int filled = 0;
        if (RegionAcceptsNode(region, S) && region->worstRatio < bound) filled = FillRegionFromNode(model, region, S);
        FreeRegionShallow(region);
        if (filled == 1) {
          // The new link is recorded so that the layerLinks test above can protect this edge from
          // later swaps.
          LinkLayerNodes(N, S);
          ++swaps;
          break;
        }
      }
      FreeCells(sameLayer);
    }
  }
  return swaps;
}

}  // namespace tetmesher
