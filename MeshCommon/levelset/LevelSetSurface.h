#pragma once

#include "MeshCommon/levelset/BoundSurfaces.h"

// The level-set surface the mesh library creates: a field on a grid of its own,
// filled from closed triangle surfaces and combined with other surfaces of the
// same voxel size by union, subtraction and intersection.
class LevelSetSurface : public BoundSurfaces {
 public:
  LevelSetSurface() = default;
  // A grid of nx x ny x nz nodes; with values, nx ny nz doubles replace the field.
  LevelSetSurface(int nx, int ny, int nz, double h, const double origin[3], const double* values);
  // A grid over the bounds (xmin, ymin, zmin, xmax, ymax, zmax) reaching the band
  // beyond them.
  LevelSetSurface(const double bounds[6], double h);
  ~LevelSetSurface() override;

  // A surface on the source's grid lines over the bounds enlarged by the source's
  // band: same voxel size, node positions shared with the source.
  static LevelSetSurface* CreateOnGrid(const BoundSurfaces& source, const double bounds[6]);

  int FindClosestTriangle(const MPoint* /*point*/) override { return -1; }
  // Extracts the zero (iso offset) level of the field as it stands; the arguments
  // are not used. The field keeps the changes of the extraction.
  [[nodiscard]] bool Build(int refinement, int maxVoxels) override;
  void InitSurfaceMesh() override;
  int RemoveNarrowGaps(double /*iso*/, bool /*reverse*/) override { return 0; }

  // own = min(own, other) where the other lies within its band; the nodes taken
  // from the other carry its source ids after this surface's triangles.
  [[nodiscard]] bool Union(const BoundSurfaces& other);
  // own = max(own, -other) where the other lies within its band.
  [[nodiscard]] bool Subtract(const BoundSurfaces& other);
  // own = max(own, other) on the nodes both grids share; +band elsewhere.
  [[nodiscard]] bool Intersect(const BoundSurfaces& other);

 private:
  // Offset in voxels from the other grid's nodes to this grid's nodes, per axis.
  void NodeOffset(const BoundSurfaces& other, double offset[3]) const;
  // Shared body of Union and Subtract.
  template <class Combine>
  void MapOtherNodes(const BoundSurfaces& other, Combine combine);
};
