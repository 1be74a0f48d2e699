// The refinement driver: the boundary description of the linked model, then
// the surface pass, the interior node pass with its driver steps, the
// quality pass and, when asked, the boundary layers.
#include <algorithm>
#include <memory>

#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmBoundaryLayerPass.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmInteriorNodePass.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmQualityPass.h"

void MTmModel::DescribeBoundary() {
  ClearEdges();
  // Patches of an earlier description name the faces that go now.
  for (MTmPatch* patch : patches) {
    patch->nodes.clear();
    patch->edges.clear();
    patch->faces.clear();
    delete patch;
  }
  patches.clear();
  if (FacesAreFresh()) {
    // The faces just built for the soundness check, with no tetra made or
    // removed since, are the ones a rebuild would make (same ids, order and
    // links): their geometry is taken again, in case a node moved, and only
    // the surface triangles are still missing.
    for (MTmFace* f : faces) f->UpdateGeometry();
    AddFaceTriangles();
  } else {
    for (MTmNode* n : nodes) n->faces.clear();
    for (MTmFace* f : faces) delete f;
    faces.clear();
    faceCounter = 0;
    BuildFaces();
  }
  // From here on the faces are numbered and edited.
  facesFresh = false;
  faceSize = 0.0;
  for (const MTmFace* f : faces) faceSize = std::max(faceSize, f->MeanEdgeLength());
  BuildFeatureEdges();
  for (MTmNode* n : nodes) {
    const int count = n->featureEdgeCount;
    if (count == 0) {
      n->nodeClass = 3;
    } else if (count == 1) {
      n->nodeClass = 0;
    } else if (count == 2) {
      n->nodeClass = n->IsConvexFeatureNode() ? 4 : n->IsConcaveFeatureNode() ? 5 : 6;
    } else {
      n->nodeClass = 8;
    }
  }
  NumberPatches();
  BuildPatches();
  for (MTmNode* n : nodes) {
    if (n->faces.empty()) {
      n->surfaceNormal[0] = n->surfaceNormal[1] = n->surfaceNormal[2] = 0.0;
    } else {
      n->ComputeNormal(0, n->surfaceNormal);
    }
  }
  // Every area is 0, so the stable sort keeps the patches in creation order.
  for (MTmPatch* p : patches) p->area = 0.0;
  std::stable_sort(patches.begin(), patches.end(), [](const MTmPatch* a, const MTmPatch* b) { return a->area > b->area; });
  if (!nodes.empty()) {
    const double* p = (*nodes.begin())->position;
    for (int i = 0; i < 3; ++i) bounds[2 * i] = bounds[2 * i + 1] = p[i];
    for (const MTmNode* n : nodes)
      for (int i = 0; i < 3; ++i) {
        bounds[2 * i] = std::min(bounds[2 * i], n->position[i]);
        bounds[2 * i + 1] = std::max(bounds[2 * i + 1], n->position[i]);
      }
  }
  for (MTmEdge* e : edges) e->convexity = e->IsConcave() ? MTmEdge::kConcave : MTmEdge::kConvex;
  BuildNodeEdgeLists();
  MatchFeatureNodes();
  FlipFlatEdges();
}

namespace {

// Whether the quality pass runs and starts with the quality figures of the
// tetras as they are: then figures taken just before it are not read.
bool QualityPassTakesStats(const MTmParameters* parameters) {
  return parameters && parameters->QualityPass && (parameters->DirectPasses || !parameters->SkipQualityPass);
}

}  // namespace

bool MTmModel::Refine() {
  auto* ownBoundary = new MTmBoundary();
  boundary = ownBoundary;
  DescribeBoundary();
  RunSurfacePass();

  const int layers = parameters ? parameters->Layers : 1;
  const double size = parameters ? parameters->Size : 0.0;
  if (parameters) parameters->HalfLayers = (layers + 1) / 2;
  {
    auto pass = std::make_unique<MTmInteriorNodePass>(this, layers, size,
                                                      parameters ? parameters->LayerSpacingFactor : 1.0,
                                                      parameters && parameters->DirectPasses, faceSize, bounds);
    UpdateQualityStats();
    pass->Run();
    CompactTetras();
    if (layers >= 10) pass->AddThickLayerRays();
    pass->SplitLongEdges(4.0, 2.5);
    CompactTetras();
    pass->SplitLongEdges(2.5);
    CompactTetras();
    // The quality pass gathers the figures itself, in the same list order,
    // before anything reads them.
    if (!QualityPassTakesStats(parameters)) UpdateQualityStats();
    pass->Release();
  }
  nodeLocator = nullptr;

  if (parameters && parameters->QualityPass) {
    parameters->HalfLayers = (layers + 1) / 2;
    auto pass = std::make_unique<MTmQualityPass>(this);
    if (parameters->DirectPasses) {
      nodeLocator = nullptr;
      UpdateQualityStats();
      ResetNodeStates();
      pass->RepairSweeps();
      CompactTetras();
      pass->SettleAndRelocate();
      CompactTetras();
      pass->LiftLowestNodes();
      pass->LiftNodesOffFaces();
      pass->NudgeNodesInPlane();
      pass->RelaxFlaggedNodes();
    } else {
      pass->Run();
    }
    CompactTetras();
  }
  nodeLocator = nullptr;

  if (parameters && parameters->BoundaryLayers > 0 && parameters->DirectPasses) {
    auto pass = std::make_unique<MTmBoundaryLayerPass>(this);
    pass->Run();
    nodeLocator = nullptr;
  }

  ClearNodeTriangles();
  boundary = nullptr;
  ownBoundary->Clear();
  delete ownBoundary;
  return true;
}
