#pragma once

class MMesh;

// Wall thickness per triangle of a closed triangle mesh: the mesh is voxelised on
// a grid of its own (refinement 6, planes per voxel), its per-voxel wall
// thickness is measured, and each triangle takes the value of the voxel that
// holds its centroid.
class TriangleThickness {
 public:
  static constexpr int kRefinement = 6;

  // One value per triangle (world length) into out: the centroid voxel's
  // thickness, the mean of the positive values among its 26 neighbours when that
  // is 0, and 0 when the centroid lies outside the grid. False, writing nothing,
  // when the mesh is null or voxelises to no solid voxel.
  [[nodiscard]] static bool Compute(MMesh* mesh, double* out);
};
