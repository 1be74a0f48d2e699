/*
 * Walks the node list once and merges away recovery nodes whose worst surface triangle exceeds the
 * limit, then refreshes the shape figures that those merges made stale.
 */
#include "tetmesh/recovery/RecoveryNodes.h"

#include <algorithm>

#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/edits/TetraSwaps.h"

namespace tetmesher {

namespace {

constexpr int kStageRecoveryNodes = 23;

}  // namespace

int RemoveRecoveryNodes(TetMesherModel* model, double limit) {
  model->stage = kStageRecoveryNodes;
  int total = 0;
  int removed = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr;) {
    // The successor is read before the merge, so the walk does not rely on n's link afterwards.
    TetMesherNode* next = n->next;
    if (n->kind == kNodeRecovery) {
      ++total;
      double worst = 0.0;
      for (const TetMesherCell* c = n->triangles; c != nullptr; c = c->next)
        worst = std::max(worst, static_cast<const TetMesherTriangle*>(c->item)->shapeRatio);
      // A node without triangles keeps worst at 0, so no limit of 0 or more selects it.
      if (worst > limit && MergeBoundaryNode(model, n) != 0) {
        n->kind = kNodeUnlinked;
        ++removed;
      }
    }
    n = next;
  }
  if (removed > 0) {
    TetMesherMessage(model->params, "Removed nodes created for boundary recovery / total: %d/ %d\n", removed, total);
    UpdateTriangleShapes(model);
    UpdateAspectStatistics(model);
  }
  return 1;
}

}  // namespace tetmesher
