#pragma once
// Rasteriser of triangles and segments onto the solution grid: a copy of the
// grid plus the state of one sweep. Points are sampled at 1.75 per voxel
// length along the edges and across the triangle; the voxels that hold the
// samples are collected into an ordered set, so every list built from it is
// in increasing index order.
#include <array>
#include <cstdint>
#include <set>

#include "grid/MeshGrid.h"

using Vec3 = std::array<double, 3>;

class TOMeshGrid : public MeshGrid {
 public:
  explicit TOMeshGrid(const MeshGrid& grid);
  ~TOMeshGrid() override = default;

  // Inserts the voxels of the triangle's sample points (corners, edge samples
  // and the sweep between the edges).
  void RasterizeTriangle(const Vec3& a, const Vec3& b, const Vec3& c, std::set<int>& voxels);
  // Inserts the solid (bit 7) face, edge and corner neighbours of the voxels
  // that the segment's samples fall into.
  void RasterizeSegment(const Vec3& a, const Vec3& b, std::set<int>& voxels);

  std::int32_t mSteps[4] = {};
  double mEdgeLengths[4] = {};
  double mStepLengths[4] = {};
  Vec3 mCorners[4] = {};
  Vec3 mStepVectors[4] = {};
  double mDensity = 0.0;

 private:
  // Step count and step length of edge e from its length.
  void SetEdgeSteps(int e);
  // Inserts the inner samples of edge e.
  void WalkEdge(int e, std::set<int>& voxels) const;
  void SweepTriangle(int s, int total, std::set<int>& voxels);
  void AdvanceEdge(int i, std::set<int>& voxels);
  // Edge i from corner i towards the given end: length, steps and step vector.
  void BuildEdge(int i, const Vec3& end);
  void Insert(const Vec3& p, std::set<int>& voxels) const;
};
