#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "MeshCommon/levelset/BoundSurfaces.h"

class VoxelListStore;

// Watertight envelope of a closed triangle set: the level set of the input's
// distance field is extracted at an offset outside the input, which bridges gaps
// narrower than twice the offset. The offset (in voxels) comes from the
// environment variable "WRAPPING_OFFSET" at construction (1.0 when unset, 0 for
// text that is not a number).
//
// The caller's arrays are kept by reference, not copied: they must outlive the
// surface, and Build may reorder the corners of input triangles in the caller's
// triangle array (the input is turned to agree with the envelope when the
// envelope's volume does not match the input's).
class WrapBoundSurfaces : public BoundSurfaces {
 public:
  WrapBoundSurfaces(int triangleCount, int* triangles, int pointCount, const double* points);
  ~WrapBoundSurfaces() override;

  // Voxelises, floods the outside (with a band setting of at least 2), extracts
  // the envelope and checks its volume against the input's once the offset is
  // below 0.1 voxels and option bit 1 is clear. Returns true.
  [[nodiscard]] bool Build(int refinement, int maxVoxels) override;
  // The nearest input triangle within 100 voxels among the triangles listed in
  // the point's cell, then in its 26 neighbour cells; -1 for none.
  int FindClosestTriangle(const MPoint* point) override;
  // values[i] = max(values[i], wall thickness at point i) for points inside the grid.
  [[nodiscard]] bool MapSurfaceThickness(int count, const double* points, double* values) override;
  // Moves the output point onto the plane of the nearest listed input triangle
  // whose foot passes the strict move check; the triangle index, 0 when none.
  int ProjectToSurface(int pointIndex, MPoint* point) override;
  // The wall thickness of the voxelised input, one float per node.
  void ComputeThicknessField() override;
  // Decides a node the outside flood left contested from the input triangles
  // between it and its decided face neighbours: 1 outside, 2 inside, 0 undecided.
  int ClassifyWrapVoxel(int node) override;

  // Averages the field near the second iso value, forward and then backward.
  void SmoothNearSecondIso();

  bool WasRetried() const { return mRetried != 0; }
  double GetIsoOffset() const { return mIsoOffset; }
  // The offset that "WRAPPING_OFFSET" gives: 1.0 for null, else the number the
  // text starts with (0 when it starts with none), read independently of the
  // locale.
  static double ParseIsoOffset(const char* text);

 protected:
  // Over arrays this surface never writes (the skin's input).
  WrapBoundSurfaces(int triangleCount, const int* triangles, int pointCount, const double* points,
                    int* writableTriangles);
  // Signed distance in voxels from x to input triangle t; inside tells whether
  // the foot lies in the triangle.
  double TriangleDistance(int t, const MPoint& x, bool* inside) const;
  // The per-cell triangle lists of the last voxelisation; null without one.
  const VoxelListStore* CellTriangleLists() const;

  // The caller's triangle array, writable: Build may turn input triangles.
  int* mWritableTriangles = nullptr;
  std::uint8_t mRetried = 0;
};

// The "skin" of a triangle mesh: the input triangles reached from outside. The
// same wrap decides which cells the envelope passes through; the input triangles
// listed there are marked, the marks grow over the mesh by the skin mode, and the
// unmarked triangles are deleted. The input is merged into the surface's own
// output mesh first, which then serves as the input: a second Build works on the
// skin of the first.
class SkinSurfaces : public WrapBoundSurfaces {
 public:
  // The input arrays are read by the first Build only (merged into the output
  // mesh), never written.
  SkinSurfaces(int triangleCount, const int* triangles, int pointCount, const double* points);
  ~SkinSurfaces() override;

  [[nodiscard]] bool Build(int refinement, int maxVoxels) override;

  // n <= 10: skin mode n, not inverted; n > 10: mode n - 10, inverted.
  void SetSkinMode(int n);
  // Triangles listed in crossed cells of the box are always kept.
  void AddSkinBox(double xmin, double ymin, double zmin, double xmax, double ymax, double zmax);

  int GetSkinMode() const { return mSkinMode; }
  bool IsInverted() const { return mInvert != 0; }
  const std::vector<std::array<double, 6>>& GetSkinBoxes() const { return mSkinBoxes; }

 private:
  void SelectSkinCells();
  void MarkVoxelCells(int node, int source, std::uint8_t mark);
  void GrowAlongSmoothEdges();
  void GrowByNormals();
  void GrowByComponents();
  void VotePatches();
  void MarkCellsInBoxes();

  std::vector<std::array<double, 6>> mSkinBoxes;
  double mCosineThreshold = 0.0;
  int mSkinMode = 5;
  std::uint8_t mInvert = 0;
  // Points the input at the output mesh's present arrays.
  void TakeOutputAsInput();
};
