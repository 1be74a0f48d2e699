#pragma once
// Grid arithmetic that every subsystem shares: flat index to (i, j, k) and back,
// the box of a grid, the cell steps of the neighbour offsets, ball and cone
// kernels, the slab test of a ray against a box, and finite-difference gradients
// of a voxel field. Operations on points are templates over the caller's point
// type (members x, y and z, constructible from three doubles), so the grid
// library needs nothing from the libraries above it.
#include <vector>

#include "grid/GridIndex.h"
#include "grid/MeshGrid.h"

// (i, j, k) of the flat index v on the grid.
inline GridCell CellOfIndex(const MeshGrid& grid, long v) { return CellOfIndex(v, grid.mNx, grid.mNxy); }

// The flat index of voxel (i, j, k): i + nx (j + ny k).
inline long IndexOfCell(const MeshGrid& grid, int i, int j, int k) {
  return i + static_cast<long>(grid.mNx) * (j + static_cast<long>(grid.mNy) * k);
}

// The lower and the upper corner of the grid's box.
template <class Point>
Point BoxMin(const MeshGrid& grid) {
  return Point{grid.mOrigin[0], grid.mOrigin[1], grid.mOrigin[2]};
}
template <class Point>
Point BoxMax(const MeshGrid& grid) {
  return Point{grid.mFarCorner[0], grid.mFarCorner[1], grid.mFarCorner[2]};
}

// The (di, dj, dk) steps of the 26 neighbour offsets of MeshGrid::mOffsets, in
// their order: 6 faces, 12 edges, 8 corners.
extern const int kNeighbourSteps[MeshGrid::kSelf][3];

// One entry of a neighbourhood kernel: the axis steps, the flat index step and
// the distance (or, in a cone kernel, the weight) of the neighbour.
struct KernelEntry {
  int di, dj, dk;
  long step;
  double d;
};

// The offsets within [-reach, reach]^3 closer than radius voxels, k slowest
// and i fastest.
std::vector<KernelEntry> BallKernel(const MeshGrid& grid, int reach, double radius);

// The ball of floor(radius) reach with cone weights radius - d, normalised to
// sum 1 (left as they are when they sum to 0).
std::vector<KernelEntry> ConeKernel(const MeshGrid& grid, double radius);

// Whether the kernel entry, taken from voxel c, lands inside the grid on every
// axis: a kernel never wraps from one face of the grid to the opposite one.
inline bool Reaches(const MeshGrid& grid, const GridCell& c, const KernelEntry& e) {
  return static_cast<unsigned>(c.i + e.di) < static_cast<unsigned>(grid.mNx) &&
         static_cast<unsigned>(c.j + e.dj) < static_cast<unsigned>(grid.mNy) &&
         static_cast<unsigned>(c.k + e.dk) < static_cast<unsigned>(grid.mNz);
}

// Slab test of the ray origin + t direction against the axis-aligned box
// [boxMin, boxMax]. entry is the largest per-axis entry parameter, exit the
// smallest per-axis exit parameter; true when entry < exit. A zero direction
// component gives infinite per-axis parameters (the reciprocal is used), so
// rays parallel to a face need no branch of their own.
bool RayBoxIntersect(const double origin[3], const double direction[3], const double boxMin[3],
                     const double boxMax[3], double& entry, double& exit);
template <class Point>
bool RayBoxIntersect(const Point& origin, const Point& direction, const Point& boxMin, const Point& boxMax,
                     double& entry, double& exit) {
  const double o[3] = {origin.x, origin.y, origin.z};
  const double d[3] = {direction.x, direction.y, direction.z};
  const double lo[3] = {boxMin.x, boxMin.y, boxMin.z};
  const double hi[3] = {boxMax.x, boxMax.y, boxMax.z};
  return RayBoxIntersect(o, d, lo, hi, entry, exit);
}

// Inclusive box test: boxMin <= point <= boxMax on every axis.
template <class Point>
bool PointInBox(const Point& boxMin, const Point& boxMax, const Point& point) {
  return boxMin.x <= point.x && point.x <= boxMax.x && boxMin.y <= point.y && point.y <= boxMax.y &&
         boxMin.z <= point.z && point.z <= boxMax.z;
}

// Gradient of the voxel values at voxel (i, j, k): central differences of the
// face neighbours, one-sided on the outermost layer of the grid, 0 along an
// axis one voxel thin.
void VoxelGradient(const MeshGrid& grid, const double* values, int i, int j, int k, double out[3]);
template <class Point>
Point VoxelGradient(const MeshGrid& grid, const double* values, int i, int j, int k) {
  double g[3];
  VoxelGradient(grid, values, i, j, k, g);
  return Point{g[0], g[1], g[2]};
}
