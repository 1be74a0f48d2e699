#pragma once

#include <cstdint>
#include <vector>

#include "vesasolver/solver/VoxelESASolver.h"

class VoxelEqSolver4x2;

// Plane-stress elasticity on one voxel layer of a 3D grid: the solid voxels of the
// layer are 4-node squares of edge and thickness h, with 2 DOFs per node (node n owns
// DOFs 2n and 2n + 1; DOFs 0 and 1 belong to no node and are never free).
//
// The layer is the slab of voxels at index `layer` along the grid axis `axis` (0 x,
// 1 y, 2 z), its normal. Its two in-layer axes are the other two grid axes in
// increasing order: the first (width) and the second (height); a layer coordinate is
// first + width x second. Solid voxels outside the layer are left alone; elements of
// the layer must keep one voxel away from the far end of both in-layer axes.
//
// Boundary records keep their meaning in world axes: the axis of a record (1 x, 2 y,
// 3 z) is the component along that grid axis, and the extents 1 to 6 are the faces
// x-, x+, y-, y+, z-, z+ of the voxel. In the layer a face across an in-layer axis
// is a side of the square (2 nodes), a face across the normal is the whole square
// (4 nodes); 7 is the node of the voxel and 8 the four corners of the square. For a
// layer normal to z, extents 1 to 4 are its left, right, lower and upper sides.
// Records on voxels outside the layer do not act on it.
// The layer has no displacement along its normal: constraints on that axis hold
// already and are skipped; loads and sliding supports across the layer are refused.
//
// Loads: a face load is a pressure on the face, a side taking value x h^2 over its
// two nodes and a whole square x h^2 over its four; a node load is a force at the
// node; an extent-8 load is a force spread over the four corners. Gravity and body
// forces act on the in-layer components of their acceleration with the element mass
// density x h^3 x weight, a quarter at each corner.
class VoxelESASolver2D : public VoxelESASolver {
 public:
  // Iteration limit of the conjugate gradients per node of the longer in-layer axis.
  static constexpr int kIterationsPerLayerNode = 1200;

  // Throws std::invalid_argument for an axis outside 0 to 2, a grid count that is not
  // positive, a voxel size that is not positive, or a layer outside the grid.
  VoxelESASolver2D(std::uint8_t* flags, int nx, int ny, int nz, double h, const double* origin, int axis,
                   int layer);
  ~VoxelESASolver2D() override;

  // Fixed DOFs and prescribed values, the system handed to the equation solver, the
  // element matrix and the right-hand side of the load case.
  void AssembleSystem() override;
  double SolveSystem(bool continueSolve) override;
  // Numbering of the layer, vectors sized and a new equation solver.
  void Initialize(int a, int b, int c) override;
  int GetDofCount() const override { return 2 * mNodeBound; }
  // Layer coordinate of a node along the first axis (flag set) or the second; -1 for
  // a number that is no node.
  int GetNodeCoordinate(int flag, int node) const override;
  // Width (flag set) or height of the layer.
  int GetLayerSize(int flag) const override;
  int GetDimension() const override { return 2; }
  VoxelEqSolver* CreateEquationSolver() override;
  // Elements are the solid voxels of the layer, nodes their corners in the layer.
  // Throws std::invalid_argument, before anything is written into the flag bytes,
  // when a solid voxel of the layer lies at the far end of an in-layer axis.
  void NumberNodes() override;
  // A load along the layer's normal is refused (std::invalid_argument) before
  // anything is stored.
  void AddBoundaryValues(int code, int count, const int* voxels, double value) override;
  void AddBoundaryValuesPerNode(int code, int count, const int* voxels, const int* subCodes,
                                double value) override;
  // Normals along a grid axis become constraints, as in the base. Sliding along an
  // inclined surface is not supported in the layer (std::logic_error, nothing stored).
  void AddSlipNodes(int count, const int* voxels, const double* normals) override;

  // Marks the DOFs of the constraint records fixed, writes their values into the
  // solution and leaves the ascending list of the free DOFs at the front of the DOF
  // order list.
  virtual void ApplyBoundaryConditions();

  int Axis() const { return mAxis; }
  int Layer() const { return mLayer; }
  int LayerWidth() const { return mLayerWidth; }
  int LayerHeight() const { return mLayerHeight; }
  int LayerNodeCount() const { return mLayerNodeCount; }
  // Layer coordinate of every node number (entry 0 is -1).
  const std::vector<int>& LayerNodeMap() const { return mLayerNodeMap; }
  const double* ElementMatrix() const { return mKe; }
  VoxelEqSolver4x2* EquationSolver2D() const { return mEquationSolver2D; }

 private:
  // In-layer component of a world axis (0 to 2): 0 or 1, or -1 for the normal.
  int Component(int worldAxis) const;
  // Node voxels of a record's extent at voxel v (none when v is not in the layer)
  // and the share of a face load that each of them takes. Returns their number.
  int ExtentNodes(int v, int extent, int out[4], double& faceShare) const;
  // Refuses a load record along the normal (code as the caller gives it).
  void CheckLoadAxis(int code) const;
  void SetupRightHandSide();

  int mAxis = 2;
  int mLayer = 0;
  int mFirstAxis = 0;
  int mSecondAxis = 1;
  int mFirstStride = 1;
  int mSecondStride = 1;
  int mLayerWidth = 0;
  int mLayerHeight = 0;
  int mLayerNodeCount = 0;
  std::vector<int> mLayerNodeMap;
  double mKe[64] = {};
  VoxelEqSolver4x2* mEquationSolver2D = nullptr;
};
