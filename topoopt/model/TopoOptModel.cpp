/*
 * Manages the model's level sets and voxel fields, takes in the domain and gravity settings, and
 * dumps the model's state to JSON. The level sets are released by hand through the mesh library,
 * by one routine that also serves the destructor. The dump walks the regions, shape, load cases,
 * symmetry data, parameters and histories in a fixed order and hands nested records to their own
 * writers.
 */
#include "topoopt/model/TopoOptModel.h"

#include <vtkPolyData.h>

#include "MeshCommon/MeshLibApi.h"
#include "json/JsonNode.h"
#include "topoopt/model/JsonArrays.h"
#include "topoopt/model/RecordKeys.h"
#include "topoopt/model/SurfaceArrays.h"

namespace {

// Fetched once, during static initialisation, and used for each level set release in this source.
MeshLibApi* const gApi = GetMeshLibApi();

void DeleteLevelSet(LevelSetHandle& surface) {
  if (surface) gApi->DeleteSurface(surface);
  // The handle is taken by reference and cleared, so releasing the grids again, as the destructor
  // does, cannot delete a surface twice.
  surface = nullptr;
}

void WriteRegionMap(JsonNode* node, std::string_view key, const RegionMap& regions) {
  JsonNode* map = node->AddObject(key);
  for (const auto& [name, mesh] : regions) {
    JsonNode* entry = map->AddObject(name);
    // The entry is added before this test, so the name of a region without a mesh is kept.
    if (mesh) mesh->WriteJson(entry, true);
  }
}

}  // namespace

TopoOptModel::TopoOptModel() {
  mRunLog = "";
  // Copied once here; a later change of mReductionPerRefine does not carry over by itself.
  mNextRefineReduction = mReductionPerRefine;
}

TopoOptModel::~TopoOptModel() { ReleaseGrids(false); }

void TopoOptModel::ReleaseGrids(bool keepResults) {
  DeleteLevelSet(mVoidLevelSet);
  DeleteLevelSet(mKeepLevelSet);
  DeleteLevelSet(mDesignLevelSet);
  mVoxelMask.clear();
  mEnergyDensity.clear();
  mVonMisesStress.clear();
  mAdvectSpeed.clear();
  mStressTensor.clear();
  mDeflectionField.clear();
  // The optimised shape and the result shapes can outlive the grids they came from; the destructor
  // passes false and drops them as well.
  if (!keepResults) {
    mOptimizedShape = nullptr;
    mResultShapes.clear();
  }
}

void TopoOptModel::AppendRunLog(std::string text) { mRunLog += text; }

void TopoOptModel::SetSolutionDomain(const std::array<double, 6>& bounds) {
  mDomainBounds = bounds;
  mDomainBoundsGiven = true;
}

void TopoOptModel::SetGravity(bool on, const std::array<double, 3>& acceleration) {
  mGravityOn = on ? 1 : 0;
  // The vector is stored even when gravity is off. What switches gravity off in the parameter
  // record is the empty gravityFactor list, so the list is cleared first and refilled only when
  // gravity is on.
  mGravityVector = acceleration;
  mParams.gravityFactor.clear();
  if (on) mParams.gravityFactor.assign(acceleration.begin(), acceleration.end());
}

void TopoOptModel::WriteJson(JsonNode* node) const {
  if (!node) return;
  if (!mProbDefineFileName.empty()) {
    node->AddString(keys::kProbDefineFileName, mProbDefineFileName);
    node->AddString(keys::kAlgoDefineFileName, mAlgoDefineFileName);
  }
  WriteRegionMap(node, keys::kOptVoidMap, mVoidRegions);
  WriteRegionMap(node, keys::kOptPortMap, mPortRegions);
  JsonNode* geometry = node->AddObject(keys::kOptGeometry);
  if (mOptimizedShape) {
    // The surface is flattened into a temporary that lives until the write has finished.
    WriteSurfaceArraysJson(SurfaceArrays(mOptimizedShape.Get()), geometry->AddObject(keys::kGeoMeshMesh));
  }
  WriteRegionMap(node, keys::kOptSeedMap, mSeedRegions);
  JsonNode* loadCases = node->AddArray(keys::kOptLoadCases);
  for (const LoadCase& loadCase : mLoadCases) WriteLoadCaseJson(loadCase, loadCases->AddObject({}));
  if (!mSymmetryPlanes.empty()) {
    JsonNode* planes = node->AddArray(keys::kSymmetryPlanes);
    for (const SymmetryPlane& plane : mSymmetryPlanes) WriteVectorJson(plane, planes->AddArray({}));
  }
  if (!mSymmetryAxes.empty()) {
    JsonNode* axes = node->AddArray(keys::kSymmetryPlanesUCS);
    for (std::int32_t axis : mSymmetryAxes) axes->AddInteger({}, axis);
  }
  WriteAlgorithmParamsJson(mParams, node->AddObject(keys::kOptAlgoParams));
  AddDouble(node, keys::kInitialVolume, mInitialVolume);
  AddDouble(node, keys::kCurrentVolume, mCurrentVolume);
  AddDoubles(node, keys::kOptStrainEnergy, mStrainEnergyHistory);
  AddDoubles(node, keys::kOptConvergence, mConvergenceHistory);
  AddDoubles(node, keys::kOptVolume, mVolumeHistory);
  node->AddInteger(keys::kOptVelocityBase, mVelocityBase);
  AddDouble(node, keys::kCurrentFoS, mCurrentFoS);
  node->AddBool(keys::kAutoRefineMesh, mAutoRefineMesh);
  AddDouble(node, keys::kReductionPerRefine, mReductionPerRefine);
  AddDouble(node, keys::kRefinePowerScale, mRefinePowerScale);
  AddDouble(node, keys::kNextRefineReduction, mNextRefineReduction);
  AddDouble(node, keys::kDomainExpensionScaleOnMeshRefine, mDomainExpensionScaleOnMeshRefine);
  node->AddString(keys::kOptLogText, mRunLog);
}

bool TopoOptModel::IsHighStressVoxel(const MPoint& point) const {
  // The point is first rounded to a voxel index, so all points that round to the same voxel get
  // the same answer.
  const int index = mGrid.IndexOfPointRounded(point);
  return mHighStressVoxels.count(index) > 0;
}
