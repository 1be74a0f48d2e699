#include "tetmesh/refine/model/MTmModel.h"

#include <cmath>
#include <vector>

#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmNodeLocatable.h"
#include "tetmesh/refine/model/MTmNodeLocator.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmReleaser.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/MTmTetraWalk.h"

namespace {

constexpr int kMaxLayerSweeps = 100;

}  // namespace

void MTmReleaseModelInBackground(MTmModel* model) {
  if (model) MTmReleaseInBackground([model] { delete model; });
}

MTmModel::MTmModel() { MTmWaitForRelease(); }

MTmModel::~MTmModel() {
  delete nodeLocator;
  nodeLocator = nullptr;
  // Records that unlink themselves from others go first, while those others
  // still exist: rays, then edges (face slots, node counts), then tetrahedra
  // (neighbour links, balls); faces, patches and nodes last.
  for (MTmRay* ray : rays) delete ray;
  rays.clear();
  for (MTmRay* ray : thickLayerRays) delete ray;
  thickLayerRays.clear();
  for (MTmEdge* edge : edges) delete edge;
  edges.clear();
  // Every tetra goes, so none needs to leave its nodes' balls or its
  // neighbours' links one by one: the balls are emptied and the links
  // dropped first, which leaves the destructors nothing to look up.
  // A tetra outside the model keeps its links, which the destructors clear.
  // The nodes of the model's tetras are the model's nodes, whose balls are
  // emptied below: the tetras drop those nodes too, so that their destructors
  // touch no node. The tetras ahead, their neighbours and their nodes' list
  // slots are fetched while one is worked on.
  const std::vector<MTmTetra*> all(tetras.begin(), tetras.end());
  constexpr std::size_t kRecordsAhead = 16, kNeighboursAhead = 8;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i + kRecordsAhead < all.size()) __builtin_prefetch(all[i + kRecordsAhead]);
    if (i + kNeighboursAhead < all.size()) {
      const MTmTetra* ahead = all[i + kNeighboursAhead];
      for (const MTmTetra* n : ahead->neighbours)
        if (n) __builtin_prefetch(&n->listSlot);
      for (const MTmNode* n : ahead->nodes)
        if (n) __builtin_prefetch(&n->listSlot);
    }
    MTmTetra* tetra = all[i];
    for (MTmTetra*& neighbour : tetra->neighbours) {
      if (tetras.contains(neighbour)) neighbour = nullptr;
    }
    for (MTmNode*& node : tetra->nodes) {
      if (node && nodes.contains(node)) node = nullptr;
    }
  }
  tetras.clear();
  for (MTmNode* node : nodes) node->tetras.clear();
  for (MTmTetra* tetra : all) delete tetra;
  for (MTmFace* face : faces) delete face;
  faces.clear();
  facesFresh = false;
  for (MTmPatch* patch : patches) delete patch;
  patches.clear();
  // The list reads its records as it empties: emptied first, then deleted.
  const std::vector<MTmNode*> allNodes(nodes.begin(), nodes.end());
  nodes.clear();
  for (MTmNode* node : allNodes) delete node;
}

MTmNode* MTmModel::AddNode(const double* position) {
  auto* node = new MTmNode(++nodeCounter, position);
  nodes.insert(node);
  if (nodeLocator) nodeLocator->AddLocatable(new MTmNodeLocatable(node));
  return node;
}

MTmNode* MTmModel::AddNodeOnSegment(const MTmNode* a, const double* p, double t) {
  const double* q = a->position;
  const double position[3] = {q[0] + t * (p[0] - q[0]), q[1] + t * (p[1] - q[1]), q[2] + t * (p[2] - q[2])};
  return AddNode(position);
}

// The model's nodes hold none but its tetras, all made here with ids from
// its counter: a new tetra's id is the largest in every ball and in the
// model's list, and it is appended to them without a look at their last
// tetras.
MTmTetra* MTmModel::AddTetra(MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3, int layerStamp, int lockState) {
  auto* tetra = new MTmTetra(MTmTetra::Newest(), ++tetraCounter, n0, n1, n2, n3);
  tetra->UpdateGeometry();
  tetra->layerStamp = layerStamp;
  tetra->lockState = lockState;
  tetra->kind.Attach(&tetraKindClock);
  tetras.AppendNewest(tetra);
  return tetra;
}

MTmTetra* MTmModel::AddTetraWithShape(MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3, double quality,
                                      double signedVolume, int layerStamp, int lockState) {
  auto* tetra = new MTmTetra(MTmTetra::Newest(), ++tetraCounter, n0, n1, n2, n3);
  tetra->SetGeometry(quality, signedVolume);
  tetra->layerStamp = layerStamp;
  tetra->lockState = lockState;
  tetra->kind.Attach(&tetraKindClock);
  tetras.AppendNewest(tetra);
  return tetra;
}

MTmTetra* MTmModel::AddTetraLinked(MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3, int layerStamp) {
  MTmTetra* tetra = AddTetra(n0, n1, n2, n3, layerStamp, 0);
  tetra->LinkNeighbours(true);
  return tetra;
}

void MTmModel::EraseNode(MTmNode* node) { nodes.erase(node); }

bool MTmModel::EraseTetra(MTmTetra* tetra) {
  // Out of the set, its kind no longer follows the model's resets.
  if (tetras.erase(tetra) > 0) tetra->kind.Attach(nullptr);
  return true;
}

void MTmModel::RemoveOrphanNodes() {
  // An erase empties the node's slot and the walk steps over it.
  for (MTmNode* node : nodes) {
    if (node->faces.empty() && node->tetras.empty() && node->triangles.empty()) {
      nodes.erase(node);
      delete node;
    }
  }
}

void MTmModel::CompactTetras() { tetras.Compact(); }

void MTmModel::ResetTetraKinds() {
  // Every kind written before this reads as 1 (MTmTetraKind): the same as
  // writing 1 into each tetra of the set, without the sweep. The tetras keep
  // the count's low bits only: when those come round to 0 the sweep is made.
  ++tetraKindClock.resets;
  if (MTmTetraKind::WrapsAt(tetraKindClock.resets)) {
    for (MTmTetra* tetra : tetras) tetra->kind = 1;
  }
  tetraKindClock.marked = 0;
}

void MTmModel::SetNodeMarks(int value) {
  for (MTmNode* node : nodes) node->mark = value;
}

void MTmModel::CollectSurfaceTriangles() {
  if (!boundary) return;
  // Face k's nodes with the normal into the tetra.
  static const int kInward[4][3] = {{1, 2, 3}, {2, 0, 3}, {3, 0, 1}, {0, 2, 1}};
  // The neighbours lie past the record's first line; a triangle goes into
  // the lists of its nodes. Few tetras have a boundary face, so their nodes
  // are not fetched ahead.
  ForEachTetraFetchingAhead<false>(tetras, [this](const MTmTetra* tetra) {
    for (int k = 0; k < 4; ++k) {
      if (tetra->neighbours[k]) continue;
      const int* s = kInward[k];
      boundary->AddTriangle(tetra->nodes[s[0]], tetra->nodes[s[1]], tetra->nodes[s[2]]);
    }
  });
}

void MTmModel::MarkBoundaryNodes() {
  for (MTmTetra* tetra : tetras) {
    for (int k = 0; k < 4; ++k) {
      if (tetra->neighbours[k]) continue;
      for (int j : MTmTetra::kFaceNodes[k]) tetra->nodes[j]->layerIndex = 0;
    }
  }
}

bool MTmModel::CheckTopology() {
  for (MTmNode* node : nodes) node->state = 1;
  int open = 0, over = 0;
  for (MTmNode* r : nodes) {
    MTmNodeSet others;
    r->CollectFaceNeighbours(others);
    for (MTmNode* s : others) {
      if (s->state != 1) continue;
      int count = 0;
      for (const MTmFace* face : r->faces) {
        if (face && face->NodeIndex(s) >= 0) ++count;
      }
      if (count == 1) ++open;
      if (count > 2) ++over;
    }
    // Every edge is counted once, from the end visited first.
    r->state = 5;
  }
  return open <= 0 && over <= 0;
}

int MTmModel::NumberLayers() {
  for (MTmNode* node : nodes) node->layerIndex = -1;
  for (MTmTetra* tetra : tetras) tetra->layerStamp = -1;
  MarkBoundaryNodes();
  int k = 1;
  bool gave = false;
  for (;; ++k) {
    gave = false;
    for (MTmNode* node : nodes) {
      if (node->tetras.empty() || node->layerIndex != k - 1) continue;
      for (MTmTetra* tetra : node->tetras) {
        if (tetra->layerStamp >= 0) continue;
        tetra->layerStamp = k;
        for (MTmNode* corner : tetra->nodes) {
          if (corner->layerIndex < 0) {
            corner->layerIndex = k;
            gave = true;
          }
        }
      }
    }
    if (!gave || k >= kMaxLayerSweeps) break;
  }
  return gave ? k + 1 : k;
}

bool MTmModel::UpdateQualityStats() {
  if (tetras.empty()) return false;
  QualityTally tally;
  ForEachTetraFetchingAhead<false>(tetras, [&tally](const MTmTetra* tetra) { tally.Add(tetra->quality); });
  return StoreQualityStats(tally);
}

bool MTmModel::StoreQualityStats(const QualityTally& tally) {
  if (tetras.empty()) return false;
  worstQuality = tally.worst;
  bestQuality = tally.best;
  meanQuality = tally.sum / static_cast<double>(tetras.size());
  return true;
}

int MTmModel::CollectLayerZeroNeighbours(MTmNode* node, MTmNodeSet& out) const {
  for (const MTmTetra* tetra : node->tetras) {
    for (MTmNode* other : tetra->nodes) {
      if (other != node && other->layerIndex == 0 && node->IsInnerEdge(other)) out.insert(other);
    }
  }
  return static_cast<int>(out.size());
}

MTmRay* MTmModel::AddRay(MTmNode* base, const double* target, const double* direction) {
  auto* ray = new MTmRay(++rayCounter, base, target, direction);
  ray->SetNode(0, base);
  rays.push_back(ray);
  return ray;
}

MTmRay* MTmModel::AddRayBetween(MTmNode* a, MTmNode* b) {
  double direction[3] = {b->position[0] - a->position[0], b->position[1] - a->position[1],
                         b->position[2] - a->position[2]};
  Normalize(direction);
  MTmRay* ray = AddRay(a, b->position, direction);
  ray->nodes.push_back(b);
  return ray;
}

MTmEdge* MTmModel::AddEdge(MTmNode* a, MTmNode* b) {
  if (!a || !b || a == b) return nullptr;
  if (a->featureEdgeCount > 0 && b->featureEdgeCount > 0 && a->FindEdgeTo(b)) return nullptr;
  auto* edge = new MTmEdge(++edgeCounter, a, b);
  ++a->featureEdgeCount;
  ++b->featureEdgeCount;
  edge->LinkFaces();
  edges.insert(edge);
  return edge;
}

bool MTmModel::EraseEdge(MTmEdge* edge) {
  edges.erase(edge);
  return true;
}

void MTmModel::ClearEdges() {
  for (MTmEdge* edge : edges) delete edge;
  edges.clear();
  for (MTmNode* node : nodes) {
    // The node's own list names the edges just deleted.
    node->featureEdges.clear();
    node->featureEdgeCount = 0;
    node->nodeClass = 0;
  }
}
