#include "tetmesh/quality/QualityControl.h"

#include <cmath>
#include <memory>
#include <vector>
#include <initializer_list>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/quality/FlatTetras.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/insertion/MeshRebuild.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/edits/NodeRelocation.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/thickness/ThicknessLayers.h"
#include "tetmesh/insertion/TetraFlips.h"
#include "tetmesh/edits/TetraSwaps.h"
#include "tetmesh/quality/ThicknessRefinement.h"
#include "tetmesh/queries/InsertionTests.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/insertion/NodeStarRebuild.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/queries/TetraShape.h"

namespace tetmesher {

namespace {

bool OnSurface(const TetMesherNode* n) { return n->triangles != nullptr; }

TetMesherTetra* Tetra(const TetMesherCell* c) { return static_cast<TetMesherTetra*>(c->item); }

// The tetrahedron of the node with the largest positive ratio, state 3 left
// out; null when there is none.
TetMesherTetra* WorstTetraOfNode(const TetMesherNode* n) {
  TetMesherTetra* worst = nullptr;
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    TetMesherTetra* t = Tetra(c);
    if (t->state == kTetraSpecial || !(t->aspectRatio > 0.0)) continue;
    if (worst == nullptr || t->aspectRatio > worst->aspectRatio) worst = t;
  }
  return worst;
}

// Whether a surface triangle of s holds q.
bool IsSurfaceEdge(const TetMesherNode* s, const TetMesherNode* q) {
  for (const TetMesherCell* c = s->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* tr = static_cast<const TetMesherTriangle*>(c->item);
    if (tr->nodes[0] == q || tr->nodes[1] == q || tr->nodes[2] == q) return true;
  }
  return false;
}

void SetNodeTetraStates(TetMesherNode* n, int state) {
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) Tetra(c)->state = state;
}

}  // namespace

namespace {

// The node list in list order with the ids, copied once and brought up to
// date before each pass by the nodes made since, which the list holds ahead
// of the older ones. The improvements make nodes but take none out of the
// list; should the older head be gone all the same, the copy is made anew.
// A pass reads the ids from the copy and a node's record only when it is
// marked.
class NodeOrder {
 public:
  void Refresh(const TetMesherModel* model) {
    std::vector<TetMesherNode*> fresh;
    std::vector<int> freshIds;
    const TetMesherNode* n = model->nodes;
    for (; n != nullptr && n != head_; n = n->next) {
      fresh.push_back(const_cast<TetMesherNode*>(n));
      freshIds.push_back(n->id);
    }
    if (n != nullptr) {  // the older head was met: the copy holds the rest
      fresh.insert(fresh.end(), nodes_.begin(), nodes_.end());
      freshIds.insert(freshIds.end(), ids_.begin(), ids_.end());
    }
    nodes_.swap(fresh);
    ids_.swap(freshIds);
    head_ = model->nodes;
  }
  std::size_t Size() const { return nodes_.size(); }
  TetMesherNode* Node(std::size_t i) const { return nodes_[i]; }
  int Id(std::size_t i) const { return ids_[i]; }

 private:
  const TetMesherNode* head_ = nullptr;
  std::vector<TetMesherNode*> nodes_;
  std::vector<int> ids_;
};

// The pass with marks made at aspectLimit (and kept true since).
int ImproveAspectPassMarked(TetMesherModel* model, int mode, HighRatioNodes& high, NodeOrder& order) {
  if (model->aspectLimit > model->worstAspectRatio) return 0;
  order.Refresh(model);
  int count = 0;
  for (std::size_t i = 0; i < order.Size(); ++i) {
    if (!high.MarkedId(order.Id(i))) continue;
    TetMesherNode* n = order.Node(i);
    TetMesherTetra* worst = WorstTetraOfNode(n);
    if (worst == nullptr || !(worst->aspectRatio > model->aspectLimit)) continue;
    count += ImproveBadTetra(model, worst, mode);
    high.MarkNewTetras(model);
  }
  return count;
}

}  // namespace

int ImproveAspectPass(TetMesherModel* model, int mode) {
  if (model->aspectLimit > model->worstAspectRatio) return 0;
  // Only nodes with a tetrahedron above the limit are looked at. The
  // improvements make tetrahedra (marked as they appear) and delete some,
  // but move no node, so no other ratio changes.
  HighRatioNodes high(model, model->aspectLimit);
  NodeOrder order;
  return ImproveAspectPassMarked(model, mode, high, order);
}

int ImproveBadTetra(TetMesherModel* model, TetMesherTetra* t, int mode) {
  int i = 0, j = 0;
  double smallest = 0.0, largest = 0.0;
  TetraDihedralRange(t, &i, &j, &smallest, &largest, 2);
  TetMesherNode* s = t->nodes[i];
  TetMesherNode* q = t->nodes[j];
  if (s != q && IsSurfaceEdge(s, q)) {
    int other[2], k = 0;
    for (int m = 0; m < 4; ++m)
      if (m != i && m != j && k < 2) other[k++] = m;
    s = t->nodes[other[0]];
    q = t->nodes[other[1]];
  }
  // Every successful mode deletes t, so its nodes are kept aside for the
  // final reset of the marks.
  TetMesherNode* const corners[4] = {t->nodes[0], t->nodes[1], t->nodes[2], t->nodes[3]};
  double A = 0.0;
  for (TetMesherNode* n : corners) {
    for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
      Tetra(c)->state = kTetraGrowable;
      A = std::fmax(A, Tetra(c)->aspectRatio);
    }
  }
  const double limit = 0.9 * A;
  int result = 0;
  if (mode == 1) {
    result = InsertNodeInEdgeCavity(model, t, s, q, limit);
  } else if (mode == 2) {
    for (TetMesherNode* n : corners) {
      if (OnSurface(n) || n->tetras == nullptr) continue;
      const int done = ReconnectNodeStar(model, n, t, limit);
      ClearCavity(model);
      if (done == 1) {
        result = 1;
        break;
      }
    }
  } else if (mode == 3) {
    TetMesherCell* ring = CollectEdgeRingNodes(s, q);
    for (const TetMesherCell* c = ring; c != nullptr; c = c->next)
      SetNodeTetraStates(static_cast<TetMesherNode*>(c->item), kTetraGrowable);
    for (const TetMesherCell* c = ring; c != nullptr; c = c->next) {
      TetMesherNode* r = static_cast<TetMesherNode*>(c->item);
      if (OnSurface(r) || r->tetras == nullptr) continue;
      const int done = ReconnectNodeStar(model, r, t, limit);
      ClearCavity(model);
      if (done == 1) {
        result = 1;
        break;
      }
    }
    for (const TetMesherCell* c = ring; c != nullptr; c = c->next)
      SetNodeTetraStates(static_cast<TetMesherNode*>(c->item), kTetraNormal);
    FreeCells(ring);
  }
  for (TetMesherNode* n : corners) SetNodeTetraStates(n, kTetraNormal);
  return result;
}

int InsertNodeInEdgeCavity(TetMesherModel* model, TetMesherTetra* t, TetMesherNode* s, TetMesherNode* q, double c) {
  const double lo = model->params->minDihedralAngle;
  const double hi = model->params->maxDihedralAngle;
  ClearCavity(model);
  for (const TetMesherCell* cell = s->tetras; cell != nullptr; cell = cell->next) {
    TetMesherTetra* u = Tetra(cell);
    if (u->state != kTetraInCavity && TetraHasNode(u, q)) AddTetraToCavity(model, u);
  }
  double centre[3];
  if (model->cavityTetras == nullptr || CavityBoundaryCentroid(model, centre) != 1) {
    for (TetMesherCell* cell = model->cavityTetras; cell != nullptr; cell = cell->next)
      if (Tetra(cell)->state == kTetraInCavity) Tetra(cell)->state = Tetra(cell)->savedState;
    ClearCavity(model);
    return 0;
  }
  TetMesherNode* node = TetMesherCreateNode(model, centre, model->lastNodeId + 1);
  if (node == nullptr) {
    for (TetMesherCell* cell = model->cavityTetras; cell != nullptr; cell = cell->next)
      if (Tetra(cell)->state == kTetraInCavity) Tetra(cell)->state = Tetra(cell)->savedState;
    ClearCavity(model);
    return 0;
  }
  node->tag = t->tag;
  GrowCavityByFaceQuality(model, node, lo, hi, c);
  BuildCavityFaces(model);
  ComputeCavityFaceNormals(model);
  int result = 0;
  if (CheckStarFromNode(model, node, 0, lo, hi, c) == 1) {
    result = FillCavityFromNode(model, node, 0);
  } else {
    CollectCavityNodes(model);
    for (const TetMesherCell* cell = model->cavityNodes; cell != nullptr; cell = cell->next) {
      TetMesherNode* n = static_cast<TetMesherNode*>(cell->item);
      if (OnSurface(n) || n == t->nodes[0] || n == t->nodes[1] || n == t->nodes[2] || n == t->nodes[3]) continue;
      if (CheckStarFromNode(model, n, 1, lo, hi, c) == 1) {
        result = FillCavityFromNode(model, n, 1);
        break;
      }
    }
    if (result == 0) {
      for (TetMesherCell* cell = model->cavityTetras; cell != nullptr; cell = cell->next)
        if (Tetra(cell)->state == kTetraInCavity) Tetra(cell)->state = Tetra(cell)->savedState;
    }
  }
  ClearCavity(model);
  return result;
}

namespace {

constexpr int kClassMeshOnly = 9;
constexpr int kClassExcluded = 11;

// The three modes at the current aspectLimit, when the stored worst ratio
// exceeds it.
// The bounds, made by the first pass that runs, serve the following ones.
void ThresholdPasses(TetMesherModel* model, double threshold, std::unique_ptr<NodeRatioBounds>& bounds,
                     NodeOrder& order) {
  if (!(model->worstAspectRatio > threshold)) return;
  model->aspectLimit = threshold;
  model->stage = 24;
  // One set of marks serves the three modes: each keeps it true.
  if (bounds == nullptr) bounds = std::make_unique<NodeRatioBounds>(model);
  HighRatioNodes high(model, *bounds, threshold);
  for (int mode = 1; mode <= 3; ++mode) ImproveAspectPassMarked(model, mode, high, order);
}

void RebuildSurface(TetMesherModel* model) {
  FreeSurfaceTriangles(model->surface);
  model->surface->triangleCount = 0;
  RebuildSurfaceFromTetras(model);
  model->surface->linked = 1;
}

// The node's tetrahedron with the largest ratio over all states.
double WorstRatioOfNode(const TetMesherNode* n) {
  double w = 0.0;
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next) {
    const double r = Tetra(c)->aspectRatio;
    if (r > w) w = r;  // std::fmax without the call: a NaN is skipped as there
  }
  return w;
}

}  // namespace

void ReportHighAspectTetras(TetMesherModel* model) {
  const TetMesherParams* params = model->params;
  if (params->verbose == 0) return;
  TetMesherMessageText(params, "The following tetras indicated by node labels have high aspect ratio:\n");
  int listed = 0;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) {
    if (!(t->aspectRatio >= model->aspectLimit)) continue;
    TetMesherMessage(params, "[%d %d %d %d]: %.1f  ", t->nodes[0]->id, t->nodes[1]->id, t->nodes[2]->id,
                     t->nodes[3]->id, t->aspectRatio);
    if (++listed % 2 == 0) TetMesherMessageText(params, "\n");
  }
  TetMesherMessageText(params, "\n");
}

namespace {

// MoveNodesByFace with marks made at aspectLimit (and kept true since).
int MoveNodesByFaceMarked(TetMesherModel* model, const HighRatioNodes& marks) {
  const double L = model->aspectLimit;
  // Only nodes with a tetrahedron above L are looked at; a move changes the
  // ratios of the mover's ball only. Each of the two searches depends only
  // on the node's ball, so a node it left in place is looked at again by
  // it only after a node of that ball moved: each search keeps its own
  // copy of the marks, and a move marks the ball in both.
  HighRatioNodes alongNormal = marks;
  HighRatioNodes awayFromFace = marks;
  auto moved = [&alongNormal, &awayFromFace](const TetMesherNode* n) {
    alongNormal.MarkBall(n);
    awayFromFace.MarkBall(n);
  };
  // Moves change no node's triangles or class: the nodes off the surface
  // are listed once, in list order.
  std::vector<TetMesherNode*> inside;
  std::vector<int> ids;
  std::vector<unsigned char> movable;  // neither mesh-only nor excluded
  WalkNodeList(model, [&](TetMesherNode* n) {
    if (OnSurface(n)) return;
    inside.push_back(n);
    ids.push_back(n->id);
    movable.push_back(n->surfaceClass != kClassMeshOnly && n->surfaceClass != kClassExcluded ? 1 : 0);
  });
  int total = 0;
  for (int iteration = 0; iteration < 5; ++iteration) {
    int count = 0;
    for (std::size_t i = 0; i < inside.size(); ++i) {
      if (movable[i] == 0 || !alongNormal.MarkedId(ids[i])) continue;
      TetMesherNode* n = inside[i];
      TetMesherTetra* worst = WorstTetraOfNode(n);
      int k = 0;
      if (worst != nullptr && worst->aspectRatio > L)
        while (k < 4 && worst->nodes[k] != n) ++k;
      if (worst == nullptr || !(worst->aspectRatio > L) || k == 4) {
        alongNormal.Unmark(n);
        continue;
      }
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(worst, k, f);
      double u[3], v[3], normal[3];
      for (int i = 0; i < 3; ++i) {
        u[i] = f[1]->xyz[i] - f[0]->xyz[i];
        v[i] = f[2]->xyz[i] - f[0]->xyz[i];
      }
      normal[0] = u[1] * v[2] - u[2] * v[1];
      normal[1] = u[2] * v[0] - u[0] * v[2];
      normal[2] = u[0] * v[1] - u[1] * v[0];
      const double l = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
      if (l > 0.0)
        for (double& x : normal) x /= l;
      TetMesherRegion* ball = NodeBallRegion(n);
      if (ball == nullptr) continue;
      ComputeRegionFaceNormals(ball);
      double p[3];
      if (SearchAlongDirection(ball, n, worst->aspectRatio, normal, p) == 1) {
        if (n->sizeLock != 2) SetNodePosition(n, p);
        ++count;
        moved(n);
      } else {
        alongNormal.Unmark(n);
      }
      FreeRegionShallow(ball);
    }
    for (std::size_t i = 0; i < inside.size(); ++i) {
      if (!awayFromFace.MarkedId(ids[i])) continue;
      TetMesherNode* n = inside[i];
      TetMesherTetra* worst = WorstTetraOfNode(n);
      int k = 0;
      if (worst != nullptr && worst->aspectRatio > L)
        while (k < 4 && worst->nodes[k] != n) ++k;
      if (worst == nullptr || !(worst->aspectRatio > L) || k == 4) {
        awayFromFace.Unmark(n);
        continue;
      }
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(worst, k, f);
      if (MoveNodeAwayFromFace(n, f, worst->aspectRatio) == 0) {
        awayFromFace.Unmark(n);
        continue;
      }
      ++count;
      moved(n);
    }
    total += count;
    if (count == 0) break;
  }
  if (total > 0) {
    TetMesherMessage(model->params, "Moved nodes by face to reduce high aspect ratio: %d\n", total);
    UpdateAspectStatistics(model);
  }
  return total;
}

}  // namespace

int MoveNodesByFace(TetMesherModel* model) {
  const HighRatioNodes high(model, model->aspectLimit);
  return MoveNodesByFaceMarked(model, high);
}

int ControlAspectRatio(TetMesherModel* model) {
  TetMesherParams* params = model->params;
  model->aspectLimit = 1000.0;
  model->stage = 24;
  FlipThreeToTwoPass(model);
  if (model->worstAspectRatio >= 1000.0) {
    const int stage = model->stage;
    model->stage = 32;
    RemoveFlatTetras(model);
    model->stage = 34;
    RemoveFlatTetras(model);
    model->stage = stage;
  }
  ComputeNodeSizes(model->surface);
  WalkNodeList(model, [model](TetMesherNode* n) {
    if (n->size < 0.0 && n->sizeLock != 2) n->size = model->surface->meanEdgeLength;
  });
  RebuildSurface(model);
  ComputeBoundaryEdgeStats(model->surface);
  ClassifySurfaceNodes(model);
  if (params->thicknessRefinement > 0) {
    model->stage = 25;
    BuildThicknessLayers(model);
  }
  TetMesherReportProgress(params, 30.0);
  model->stage = 26;
  RefineThicknessLayers(model);

  // The threshold passes only replace tetrahedra: one walk over them gives
  // the marks of all.
  std::unique_ptr<NodeRatioBounds> bounds;
  NodeOrder order;  // the same for the node list
  for (double threshold : {1000.0, 200.0, 100.0}) ThresholdPasses(model, threshold, bounds, order);
  model->stage = 24;
  ThresholdPasses(model, 50.0, bounds, order);
  bounds.reset();
  UpdateAspectStatistics(model);

  model->aspectLimit = params->targetAspectRatio;
  if (model->worstAspectRatio > model->aspectLimit) {
    model->stage = 36;
    params->insertionAspectLimit = 200.0;
    RelocateNodes(model);
  }

  model->aspectLimit = 100.0;
  // The marks of the merges serve the face moves, at the same limit.
  std::unique_ptr<HighRatioNodes> high;
  if (model->worstAspectRatio > 100.0) {
    model->stage = 37;
    int merged = 0;
    // Only nodes with a tetrahedron above 100 are looked at. A merge moves
    // no node: it replaces tetrahedra, and the new ones are marked.
    high = std::make_unique<HighRatioNodes>(model, 100.0);
    for (int iteration = 0; iteration < 5; ++iteration) {
      int count = 0;
      // Most node records are only read for the test below: they are
      // fetched a stretch ahead from the order the last node walk met (the
      // merges take nodes out of the list, which WalkNodeList forbids).
      NodeFetchAhead fetch(model);
      for (TetMesherNode* n = model->nodes; n != nullptr;) {
        fetch.Meet(n);
        TetMesherNode* next = n->next;  // a merge takes n out of the list
        // Interior nodes only: merging a surface node would take a point of
        // the input surface out of the mesh.
        if (n->depth > 0 && high->Marked(n) && WorstRatioOfNode(n) > 100.0) {
          const int done = MergeInternalNode(model, n);
          if (done != 0) high->MarkNewTetras(model);
          count += done;
        }
        n = next;
      }
      merged += count;
      if (count == 0) break;
    }
    if (merged > 0) {
      TetMesherMessage(params, "Merged nodes to reduce high aspect ratio: %d\n", merged);
      UpdateAspectStatistics(model);
    }
  }
  if (model->worstAspectRatio > model->aspectLimit && params->finalAspectPass != 0) {
    if (high != nullptr)
      MoveNodesByFaceMarked(model, *high);
    else
      MoveNodesByFace(model);
  }
  high.reset();
  if (model->worstAspectRatio > 1000.0) {
    model->aspectLimit = std::fmax(0.5 * model->worstAspectRatio, 1000.0);
    ReportHighAspectTetras(model);
  }
  RemoveOrphanNodes(model);
  return 1;
}

int ControlAspectRatioWithRebuild(TetMesherModel* model) {
  TetMesherParams* params = model->params;
  RebuildSurface(model);
  RemoveOrphanNodes(model);
  model->stage = 41;
  if (RebuildTetraMesh(model) == 0) return 0;
  RebuildSurface(model);
  ComputeBoundaryEdgeStats(model->surface);
  ClassifySurfaceNodes(model);
  ComputeNodeSizes(model->surface);
  NumberDepthsAndAverageSizes(model);
  UpdateAspectStatistics(model);
  if (params->inletsEnabled != 0 && (params->inletCount > 0 || params->inletMode != 0)) RefineInletRegions(model);
  model->stage = 44;
  // The farthest neighbours found for the ratio serve the treatment of the
  // long edges: nothing changes the mesh in between.
  FarthestNeighbours farthest;
  if (ComputeEdgeLengthRatio(model, &farthest) != 0) SwapLongInternalEdges(model, farthest);

  std::unique_ptr<NodeRatioBounds> bounds;  // as in ControlAspectRatio
  NodeOrder order;
  for (double threshold : {200.0, 100.0}) ThresholdPasses(model, threshold, bounds, order);
  model->stage = 24;
  ThresholdPasses(model, 50.0, bounds, order);
  bounds.reset();
  UpdateAspectStatistics(model);

  model->aspectLimit = std::fmax(params->targetAspectRatio, model->meanAspectRatio);
  if (model->worstAspectRatio > model->aspectLimit) {
    if (params->extraChecks != 0) FindInvertedPairs(model);
    RelocateNodes(model);
  }
  TetMesherReportProgress(params, 80.0);
  model->aspectLimit = model->worstAspectRatio < 50.0 ? params->targetAspectRatio : 50.0;
  if (model->worstAspectRatio > model->aspectLimit && params->finalAspectPass != 0) MoveNodesByFace(model);
  TetMesherReportProgress(params, 90.0);
  return 1;
}

}  // namespace tetmesher
