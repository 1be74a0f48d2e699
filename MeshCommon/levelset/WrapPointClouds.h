#pragma once

#include <cstdint>
#include <vector>

#include "MeshCommon/levelset/BoundSurfaces.h"

// A watertight surface around a cloud of points: the points are binned on a voxel
// grid laid over the cloud, turned into a field of the distance to the nearest
// point, flooded from outside (which closes gaps narrower than the band setting)
// and the iso-surface at the iso offset (1 voxel unless "WRAPPING_OFFSET" says
// otherwise) is extracted; on request the result is decimated and its points are
// moved onto the cloud. The class also answers density and sampling queries about
// the cloud and estimates a grid resolution for it.
//
// Tetrahedral meshing of the cloud is not available: a meshing request makes every
// Build fail with kMeshingMessage after the surface has been extracted.
class WrapPointClouds : public BoundSurfaces {
 public:
  static constexpr const char* kMeshingMessage =
      "WrapPointClouds::MeshPointCloud requires tetgen, non-commercial use only!";

  // The cloud (x, y, z per point) and, when given, one normal per point are copied.
  WrapPointClouds(int pointCount, const double* points, const double* normals);
  ~WrapPointClouds() override;

  // Lays a grid of about `resolution` voxels along the cloud's diagonal and
  // extracts the wrapped surface; the first argument is not used.
  [[nodiscard]] bool Build(int ignored, int resolution) override;
  // A resolution for Build from the spacings of the cloud: the finest of 12
  // spacing levels that more than `fraction` of the points reach.
  int PrepareSurfacePoints(double fraction) override;
  // The cloud point nearest to the point within the 27 voxels around it; -1 when
  // none lies within 100 voxels.
  int FindClosestTriangle(const MPoint* point) override;
  void SetPointCloudOption(int option) override { mRefine = option != 0; }
  // out[i]: the largest number of cloud points of one voxel among the 27 voxels
  // around query point i (0 outside the grid). Returns the largest of all voxels.
  int CountSurfaceSamples(int count, const double* points, int* out) override;
  // Sample points near the cloud (offset along the normals when the cloud has
  // them, else from crowded voxels); owned by the object, valid until the next call.
  const double* GetSurfaceSamples(int* count) override;
  void SetPointCloudFlag() override { mMeshingRequest = true; }
  // The nearest cloud point of a node; -1 outside the grid.
  int GetVoxelSourceId(int index) const override;
  void ComputeThicknessField() override {}
  void PropagateDistances() override { PropagateDistances(false); }
  void ComputeNearDistances(std::vector<int>& /*nodes*/) override {}
  // Majority of the decided face neighbours away from the points: 1 outside,
  // 2 inside, 0 on a tie.
  int ClassifyWrapVoxel(int node) override;

  // Always fails with kMeshingMessage.
  [[noreturn]] void MeshPointCloud();

  // ---- Steps of Build ----
  void SetupPointGrid(int resolution);
  // Lists the points per voxel, unlists voxels with fewer than two occupied
  // neighbours and marks the outside.
  void BinPoints();
  // Distances (in voxels, squared on request) from the nodes to their nearest
  // cloud point, spread from the occupied voxels over up to 15 rings.
  void PropagateDistances(bool squared);
  // Decimates the extracted surface and moves its points onto the cloud.
  void RefineSurfaceMesh();
  // Samples inside one crowded voxel of n^3 sub-cells.
  void SampleCrowdedVoxel(int voxel, int n);

  int GetCloudPointCount() const { return static_cast<int>(mCloud.size()); }
  // First cloud point listed in the voxel and the one after a point; -1 ends.
  int ListHead(int voxel) const;
  int NextInList(int point) const { return mCloud[point].next; }
  bool GetRefineOption() const { return mRefine; }
  bool GetMeshingRequest() const { return mMeshingRequest; }

 private:
  struct CloudPoint {
    double x, y, z;
    std::int32_t next;
  };
  MPoint CloudPosition(int point) const { return MPoint(mCloud[point].x, mCloud[point].y, mCloud[point].z); }
  MPoint NodePosition(int node) const;
  // The cloud point in grid units (voxels from the origin).
  MPoint GridCoordinates(int point) const;
  // Distance in voxels (or its square) from a node to a cloud point.
  double NodeDistance(int node, int point, bool squared) const;
  void SeedFromPoints(bool squared, LargeArray<std::uint8_t>& generation);
  int ListLength(int voxel) const;

  std::vector<CloudPoint> mCloud;
  std::vector<double> mNormals;
  double mCloudBounds[6];
  double mCloudVoxelSize = 0.0;
  double mGridMargin = 0.0;
  // Per voxel the first cloud point of its list. The nearest point of a node is
  // its source id; a voxel keeps no second or third nearest point, as only the
  // nearest one decides its distance.
  LargeArray<std::int32_t> mListHeads;
  LargeArray<std::uint8_t> mFlagBytes;
  bool mRefine = false;
  bool mMeshingRequest = false;
  std::vector<double> mSamples;
};
