#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "MeshCommon/core/LargeArray.h"
#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/voxel/VoxelSurfaceView.h"
#include "grid/MeshGrid.h"
#include "grid/VoxelFlags.h"

class MMesh;
class VoxelMeshIBPoints;

// Base of the voxelisers: turns a closed triangle surface into one flag byte per
// voxel of a regular grid (surface, inside and outside voxels). Holds the
// polyhedron, its statistics, the grid and its flag bytes.
class VoxelizerBase {
 public:
  VoxelizerBase();
  VoxelizerBase(const VoxelizerBase&) = delete;
  VoxelizerBase& operator=(const VoxelizerBase&) = delete;
  virtual ~VoxelizerBase();

  // Virtual operations, in slot order.
  // Automatic grid for the refinement, then the solid fill; reports the grid.
  [[nodiscard]] virtual bool Voxelize(int refinement, int counts[3], double origin[3], double* h, std::uint8_t** bytes) = 0;
  virtual void AllocateGrid(int nx, int ny, int nz, double h, const double origin[3]);
  [[nodiscard]] virtual bool VoxelizeSolid() = 0;
  virtual void SetMesh(MMesh* mesh);
  virtual void SetPolyhedron(int triangleCount, const int* triangles, int pointCount, const double* points);
  // A query kept for derived voxelisers; the base answers 0.
  virtual int ReservedQuery() const { return 0; }
  // Reports the four work arrays in the order xyz points, index pairs, xyz points,
  // index pairs: each one's element count (points or pairs) and its data, null when
  // empty. Clears the work status.
  virtual void GetWorkArrays(int* pointCount0, const double** points0, int* pairCount0, const int** pairs0,
                             int* pointCount1, const double** points1, int* pairCount1, const int** pairs1);
  // The work object of a derived voxeliser; the base has none.
  virtual void* GetWorkObject() const { return mWorkObject; }
  virtual void ReleaseWork() = 0;
  virtual void SetupGrid(int refinement);
  virtual void ClearGrid();
  virtual int GetMaxPlanesPerVoxel() const { return 0; }
  [[nodiscard]] virtual bool RasterizeSurface(double radius) = 0;
  // Forces the grid; returns the sampling density of a rasterising mesher, else 0.
  virtual double SetGrid(const int counts[3], const double origin[3], double h);
  virtual void RasterizeTriangle(const MPoint* p0, const MPoint* p1, const MPoint* p2);
  // Rasterises the surface, labels the outside 1 and enclosed regions 0x88 (or 1
  // for cavities), then with re-mark turns surface voxels enclosed by solid into 0x88.
  virtual void FillSolid();

  virtual VoxelPlaneView GetPlaneView() const { return VoxelPlaneView(); }
  // The grid, the plane lists and their capacity, for the inner-boundary points.
  VoxelSurfaceView GetSurfaceView() const { return {mGrid, GetPlaneView(), GetMaxPlanesPerVoxel()}; }

  // Bounds, area, volume, orientation and base voxel size of the polyhedron.
  void ComputeStats();
  // Outside fill with the marker and the passes chosen by the flags: 0x40 re-mark
  // off (and inner-boundary points), 4 re-mark on, 2 clear first, 0x20 seed at the
  // grid corner, 0x100 peel, 0x10 thin, 8 close the grid border.
  bool IdentifyOutside(std::uint8_t marker, int flags);

  MeshGrid& GetGrid() { return mGrid; }
  const MeshGrid& GetGrid() const { return mGrid; }
  std::uint8_t* GetFlags() { return mFlags.empty() ? nullptr : mFlags.data(); }
  int GetVoxelCount() const { return mGrid.mCount; }
  const VoxelMeshIBPoints* GetInnerBoundaryPoints() const { return mIBPoints.get(); }

  int mRefinement = 1;
  bool mOrientation = true;
  bool mRemark = true;
  int mTriangleCount = 0;
  std::vector<int> mTriangles;
  int mPointCount = 0;
  std::vector<double> mPoints;
  int mMaxVoxels = 1024;
  int mMinVoxels = 96;
  double mBaseVoxelSize = 0.0;
  double mBounds[6];
  double mArea = 0.0;
  double mVolume = 0.0;
  MeshGrid mGrid;
  double mVoxelSize = 1.0;
  double mBaseRatio = 0.0;
  LargeArray<std::uint8_t> mFlags;
  // Work arrays of a derived voxeliser (xyz triples and index pairs), its status and
  // its work object; the voxelisers of this library leave them empty.
  std::vector<double> mWorkPoints[2];
  std::vector<int> mWorkPairs[2];
  int mWorkStatus = 0;
  void* mWorkObject = nullptr;
  std::unique_ptr<VoxelMeshIBPoints> mIBPoints;
  double mPadding = 2.8;

 protected:
  const MPoint* PolyPoint(int i) const { return MPoint::At(mPoints.data() + 3 * static_cast<long>(i)); }
  bool TriangleValid(int t) const;
  void ResetBounds();
  void AttachFlags(int nx, int ny, int nz, double h, const double origin[3]);
};
