#include "tetmesh/mesher/GenerateTetMesh.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <mutex>

#include "tetmesh/edits/NodeRelocation.h"
#include "tetmesh/quality/QualityControl.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraListWalk.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/repair/RepairPasses.h"

namespace tetmesher {

namespace {

constexpr int kAttempts = 5;
constexpr int kStageRepair = 1;
constexpr int kStageRetry = 19;
constexpr int kStageMeshed = 20;
constexpr int kStageQuality = 24;
constexpr int kStageStatistics = 45;

// What one call owns: the current model, the statistics record and the
// extra points carried from a dropped attempt. Released on every way out,
// an exception from a pass included.
struct CallState {
  TetMesherModel* model = nullptr;
  TetMesherStats* stats = nullptr;
  TetMesherCell* carried = nullptr;

  ~CallState() {
    if (model != nullptr) {
      // The model's list of extra points starts from the carried one and
      // grows at its head, so it holds the carried points when it is set.
      if (model->extraPoints != nullptr) {
        FreeItemList(model->extraPoints);
        carried = nullptr;
      }
      model->extraPoints = nullptr;
      model->stats = nullptr;
      TetMesherFreeModel(model);
    }
    FreeItemList(carried);
    if (stats != nullptr) {
      ReleaseStatsArrays(stats);
      TetMesherPool::Release(stats);
    }
  }
};

void RepairSurface(TetMesherModel* model) {
  const TetMesherParams* params = model->params;
  model->stage = kStageRepair;
  ClassifySurfaceNodes(model);
  MergeCloseNodes(model);
  ResolveOverlaps(model);
  AddNodesOnSmoothSurface(model);
  SwapBoundaryFaces(model);
  SwapSharpBoundaryFaces(model);
  FixFoldedAreas(model);
  ResolveCollapsedFacets(model);
  FixShortEdgesAtSoftCorners(model);
  CentreSurfaceNodes(model);
  FixLineElements(model);
  ClassifySurfaceNodes(model);
  if (params->inletsEnabled != 0 && (params->inletCount > 0 || params->inletMode != 0)) RefineNearInlets(model);
  UpdateTriangleShapes(model);
}

// Frees the layer fractions of the block on every way out of the quality
// passes: nothing reads them afterwards.
struct LayerFractionsGuard {
  explicit LayerFractionsGuard(TetMesherParams* p) : params(p) {
    params->layerFractions = TetMesherLayerFractions(params);
  }
  ~LayerFractionsGuard() {
    std::free(params->layerFractions);
    params->layerFractions = nullptr;
  }
  TetMesherParams* params;
};

// The quality passes and the final statistics; false when the rebuilt mesh
// could not be allocated (the mesh is then incomplete and is not written).
bool RunQualityPasses(TetMesherModel* model, TetMesherParams* params, TetMesherStats* stats) {
  LayerFractionsGuard fractions(params);
  model->stage = kStageQuality;
  FreeSurfaceTriangles(model->surface);
  model->surface->triangleCount = 0;
  RebuildSurfaceFromTetras(model);
  ControlAspectRatio(model);
  if (ControlAspectRatioWithRebuild(model) == 0) return false;
  // Nodes that a pass made and never inserted would reach the output
  // without a tetrahedron.
  RemoveOrphanNodes(model);
  model->stage = kStageStatistics;
  ReportMeshStatistics(model);
  stats->meshValid = model->meshValid;
  stats->nodeCount = model->nodeCount;
  stats->tetraCount = model->tetraCount;
  stats->worstAspectRatio = model->worstAspectRatio;
  stats->meanAspectRatio = model->meanAspectRatio;
  return true;
}

void WriteOutput(TetMesherModel* model, std::vector<double>& coordinates, std::vector<int>& indices) {
  // Room for the whole output at once: growing by copies would move and
  // touch the arrays several times over. The walks fetch the records a
  // stretch ahead (and each tetrahedron's nodes, whose numbers it reads).
  coordinates.reserve(coordinates.size() + 3 * static_cast<std::size_t>(std::max(model->nodeCount, 0)));
  indices.reserve(indices.size() + 4 * static_cast<std::size_t>(std::max(model->tetraCount, 0)));
  int number = 0;
  WalkNodeList(model, [&coordinates, &number](TetMesherNode* n) {
    if (n->kind == kNodeDeleted || n->kind == kNodeUnlinked) return;
    coordinates.insert(coordinates.end(), {n->xyz[0], n->xyz[1], n->xyz[2]});
    n->number = number++;
  });
  WalkTetraList(model, true, [&indices](const TetMesherTetra* t) {
    indices.insert(indices.end(), {t->nodes[0]->number, t->nodes[1]->number, t->nodes[2]->number,
                                   t->nodes[3]->number});
  });
}

}  // namespace

double* TetMesherLayerFractions(const TetMesherParams* params) {
  const int half = (params->layerCount + 1) / 2;
  if (half <= 0) return nullptr;
  double* fractions = static_cast<double*>(std::malloc(sizeof(double) * half));
  if (fractions == nullptr) return nullptr;
  const double g = params->layerGrowthRatio;
  double term = 1.0, sum = 0.0;
  for (int k = 0; k < half; ++k) {
    sum += term;
    fractions[k] = sum;
    term *= g;
  }
  for (int k = 0; k < half; ++k) fractions[k] /= 2.0 * sum;
  return fractions;
}

namespace {

int gLastErrorKind = 0;

}  // namespace

int TetMesherLastErrorKind() { return gLastErrorKind; }

bool GenerateTetMesh(int coordCount, const double* xyz, int indexCount, const int* triangles,
                     TetMesherParams* params, std::vector<double>& coordinates, std::vector<int>& indices) {
  // The callback slots and the message buffer are process-wide: one call at
  // a time, a second caller waits.
  static std::mutex callLock;
  std::lock_guard<std::mutex> hold(callLock);
  gLastErrorKind = 0;
  CallState call;
  call.stats = PoolNew<TetMesherStats>(&TetMesherPool::Heap());
  if (call.stats == nullptr) return false;
  call.stats->edgeLengthRatio = -1.0;
  call.stats->spare = -1.0;

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    call.model = TetMesherBuildModel(coordCount, xyz, indexCount, triangles, params);
    TetMesherModel* model = call.model;
    if (model == nullptr) return false;
    RemoveOrphanNodes(model);
    model->stats = call.stats;
    model->surface->linked = 1;
    ComputeBoundaryEdgeStats(model->surface);
    UpdateTriangleShapes(model);
    ComputeSurfaceCentroid(model->surface);
    OrientSurfaceOutward(model->surface);
    if (params->repairSurface != 0) RepairSurface(model);
    model->extraPoints = call.carried;
    params->noPerturbation = 1;

    const int ok = RunMeshAttempt(model, attempt == kAttempts - 1 ? 1 : 0);
    if (ok == 0) {
      if (model->abortFlag == 0 && model->extraPoints != nullptr && attempt < kAttempts - 1) {
        model->stage = kStageRetry;
        call.carried = model->extraPoints;
        model->extraPoints = nullptr;
        model->stats = nullptr;
        TetMesherFreeModel(model);
        call.model = nullptr;
        continue;
      }
      // Gives up: the model's extra points (the carried ones among them)
      // go with the call state.
      call.carried = model->extraPoints;
      model->extraPoints = nullptr;
      gLastErrorKind = model->errorKind;
      return false;
    }
    FreeItemList(model->extraPoints);
    model->extraPoints = nullptr;
    call.carried = nullptr;
    ClearCavity(model);
    model->stage = kStageMeshed;
    TetMesherReportProgress(params, 20.0);
    if (params->noQualityPasses == 0 && params->meshOnly == 0 && !RunQualityPasses(model, params, call.stats))
      return false;
    WriteOutput(model, coordinates, indices);
    return true;
  }
  return false;
}

}  // namespace tetmesher
