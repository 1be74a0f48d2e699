/*
 * Picks out the ends of long tetra edges and answers two small questions about a single tetra. A
 * limit becomes a squared threshold once, each tetra's edges are measured against it without
 * square roots, and both ends of a longer edge get a 1 in an array indexed by node id. Marks are
 * only set, never cleared, so an edge shared by several tetras does no harm and the order of the
 * tetras does not matter.
 */
#include "tetmesh/refine/model/MTmTetraGeometry.h"

#include <algorithm>

#include "MeshCommon/predicates/InSphere.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraWalk.h"

// Face 0, for example, gives nodes 1, 3, 2. On false, also for a null tetra, out is left
// untouched.
bool TetraFaceNodes(const MTmTetra* tetra, int i, MTmNode* out[3]) {
  if (!tetra || i < 0 || i > 3) return false;
  for (int j = 0; j < 3; ++j) out[j] = tetra->nodes[MTmTetra::kFaceNodes[i][j]];
  return true;
}

// A node on the sphere, such as a corner of the tetra, gives zero and does not count; swapping two
// corners would flip the sign.
bool IsInCircumsphere(const MTmNode* node, const MTmTetra* tetra) {
  return InSphereSign(tetra->nodes[0]->position, tetra->nodes[1]->position, tetra->nodes[2]->position,
                      tetra->nodes[3]->position, node->position) > 0.0;
}

// A limit of 2 gives just under 4, so an edge of exactly 2 is flagged; with -1 even a zero-length
// edge passes.
double LongEdgeThreshold(double limit) {
  // Compared squared, with a margin for the rounding of a length taken by a
  // square root; a limit of 0 or less flags every edge.
  return limit > 0.0 ? limit * limit * (1.0 - 1e-9) : -1.0;
}

namespace {

// Calls visit(a, b, squared length) for each edge of t with both ends.
template <class Visit>
void VisitEdgeLengths(const MTmTetra* t, Visit visit) {
  static const int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto& e : kEdges) {
    const MTmNode* a = t->nodes[e[0]];
    const MTmNode* b = t->nodes[e[1]];
    if (!a || !b) continue;
    const double d[3] = {a->position[0] - b->position[0], a->position[1] - b->position[1],
                         a->position[2] - b->position[2]};
    visit(a, b, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
}

void FlagNode(const MTmNode* n, std::vector<char>& flags) {
  const std::size_t id = static_cast<std::size_t>(n->id);
  // Ids outside the array are skipped silently.
  if (n->id >= 0 && id < flags.size()) flags[id] = 1;
}

}  // namespace

void MarkLongEdgeEnds(const MTmTetra* t, double threshold, std::vector<char>& flags) {
  VisitEdgeLengths(t, [&](const MTmNode* a, const MTmNode* b, double squared) {
    if (!(squared > threshold)) return;
    FlagNode(a, flags);
    FlagNode(b, flags);
  });
}

void MarkLongEdgeEnds(const MTmTetra* t, double threshold, std::vector<char>& flags, double otherThreshold,
                      std::vector<char>& otherFlags) {
  VisitEdgeLengths(t, [&](const MTmNode* a, const MTmNode* b, double squared) {
    if (squared > threshold) {
      FlagNode(a, flags);
      FlagNode(b, flags);
    }
    if (squared > otherThreshold) {
      FlagNode(a, otherFlags);
      FlagNode(b, otherFlags);
    }
  });
}

std::vector<char> FlagNodesOfLongEdges(const MTmModel& model, double limit) {
  // One entry more than the counter, so an id equal to it still fits.
  std::vector<char> flags(static_cast<std::size_t>(std::max(model.nodeCounter, 0)) + 1, 0);
  const double threshold = LongEdgeThreshold(limit);
  ForEachTetraFetchingAhead<true, MTmTetraReach::kHead>(model.tetras,
                                                        [&](const MTmTetra* t) { MarkLongEdgeEnds(t, threshold, flags); });
  return flags;
}
