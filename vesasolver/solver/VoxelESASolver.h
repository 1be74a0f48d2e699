#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "grid/MeshGrid.h"
#include "vesasolver/equation/VoxelEqSolver.h"
#include "vesasolver/solver/ResultCodes.h"

// Boundary record of a constraint or a load. Code bits 0-2: kind (1 constraint,
// 2 load); bits 3-4: axis (1 x, 2 y, 3 z); bits 5-8: extent (1-6 the faces x-, x+,
// y-, y+, z-, z+ of the voxel, 7 the node of the voxel, 8 its 8 corners).
struct BoundaryRecord {
  int voxel = 0;
  int code = 0;
  double value = 0.0;
};

// A voxel whose corner nodes may slide along a surface with the given unit normal.
struct SlipRecord {
  int voxel = 0;
  double normal[3] = {0.0, 0.0, 0.0};
};

// An acceleration applied to the mass of every element; records whose weight flag
// is not 1 are skipped.
struct BodyForceRecord {
  int weightFlag = 1;
  double acceleration[3] = {0.0, 0.0, 0.0};
};

// Isotropic material of a solver. Strength and code are kept for the caller only.
struct SolverMaterial {
  double density = 0.0;
  double youngsModulus = 0.0;
  double poissonRatio = 0.0;
  double strength = 0.0;
};

// Abstract base of the voxel elastic solvers. It sits over a regular grid whose flag
// bytes belong to the caller: every solid voxel (bit 7 set) is an element with the
// weight (flag - 128) / 127, and its corners are nodes, numbered from 1 in voxel
// order (node 0 stands for "no node"). It collects the boundary conditions of one
// load case, holds the material, the right-hand side and the solution, and owns the
// equation solver that a derived class creates. Non-solid voxels that are element
// corners get the flag 48 written into the caller's array.
//
// Element voxels must keep one empty voxel layer towards +x, +y and +z, so that all
// eight corners of an element lie inside the grid; numbering refuses other grids.
class VoxelESASolver {
 public:
  // Flags of the equation solver: PCG, Gauss-Seidel smoother, multigrid, processor.
  static constexpr int kDefaultFlags = kSolverFlagsDefault;
  static constexpr double kDefaultTolerance = 1e-4;
  // Written into non-solid voxels that are corner nodes of an element.
  static constexpr std::uint8_t kNodeFlag = 48;
  // Squared component of a unit normal within about 1.5 degrees of an axis: such a
  // sliding support is a constraint on that axis.
  static constexpr double kAxisAlignedSquare = 0.999315;
  // The grid axis (0 to 2) a unit normal lies within about 1.5 degrees of, else -1.
  static int AlignedAxis(const double normal[3]);

  // origin: three doubles (null means the origin 0, 0, 0).
  VoxelESASolver(std::uint8_t* flags, int nx, int ny, int nz, double h, const double* origin);
  VoxelESASolver(const VoxelESASolver&) = delete;
  VoxelESASolver& operator=(const VoxelESASolver&) = delete;
  virtual ~VoxelESASolver();

  // Initial solution, assembly and solve of the current load case; false when the
  // solver is not ready or when the equation solver ended with a value that is not
  // finite (the solution is then unusable).
  [[nodiscard]] virtual bool Solve(int n, const int* voxels, const double* displacements);
  // Carries the last solve on from its solution with the assembled system;
  // false when no solve ran before or the values are not finite.
  [[nodiscard]] bool ContinueSolve();
  virtual void AssembleSystem() = 0;
  virtual double SolveSystem(bool continueSolve) = 0;
  // Node numbering, DOF count, DOF order list and vectors sized; the arguments are
  // for derived classes.
  virtual void Initialize(int a, int b, int c);
  virtual double GetMaxExtent() const;
  // origin + h per axis, then origin + (n - 1) h per axis.
  virtual void GetBounds(double out[6]) const;
  virtual int GetElementCount() const { return mElementCount; }
  virtual int GetDofCount() const { return mNodeBound; }
  virtual int GetVoxelCount() const { return mGrid.mCount; }
  virtual void SetMode(int mode) { mMode = mode; }
  // Index of the node within the grid layer normal to the axis.
  virtual int GetNodeCoordinate(int axis, int node) const;
  virtual int GetLayerSize(int axis) const;
  virtual int GetDimension() const = 0;
  virtual int ReservedValue() { return 0; }
  virtual void ReservedHook() {}
  virtual int GetResultSize(int /*code*/) { return 0; }
  virtual void GetResult(int /*code*/, double* /*out*/) {}
  virtual void GetResultFloat(int /*code*/, float* /*out*/) {}
  virtual double GetResultMax(int /*code*/) { return 0.0; }
  virtual void GetNodeVoxels(int* /*out*/) const {}
  virtual void GetNodeMap(int* /*out*/) const {}
  virtual void GetNodalResult(int /*code*/, int* /*voxels*/, double* /*values*/) {}
  virtual void GetNodalResultFloat(int /*code*/, int* /*voxels*/, float* /*values*/) {}
  // The von Mises stress and the energy density of every node and the voxel of
  // every node: the results of GetNodalResult and GetResult for the two codes.
  virtual void GetNodalStressAndEnergy(int* voxels, double* vonMises, double* energy);
  virtual void GetElementVoxels(int* out) const;
  virtual void SampleResult(int /*code*/, int /*count*/, const double* /*points*/, double* /*out*/) {}
  virtual void SampleResultFloat(int /*code*/, int /*count*/, const double* /*points*/, float* /*out*/) {}
  // Stores the low byte; the running BiCGStab iteration reads it. Safe to call from
  // another thread while a solve runs.
  virtual void SetStopRequest(int value);
  virtual VoxelEqSolver* CreateEquationSolver() = 0;
  // Appends one record per voxel with the code + 256 (the 8 corners of the voxel).
  virtual void AddBoundaryValues(int code, int count, const int* voxels, double value);
  // Appends one record per voxel with the code + its sub-code (a multiple of 32).
  virtual void AddBoundaryValuesPerNode(int code, int count, const int* voxels, const int* subCodes,
                                        double value);
  // normals: count triples. A normal within about 1.5 degrees of an axis becomes a
  // zero constraint on that axis at the voxel's corners; others become slip records.
  virtual void AddSlipNodes(int count, const int* voxels, const double* normals);
  virtual void AddBodyForce(const double acceleration[3]);
  // Empties the constraint, load, slip and body-force lists; gravity stays.
  virtual void ClearBoundaryConditions();
  virtual bool ReservedFlag() { return false; }
  virtual bool ReservedCheck() { return true; }
  // Axis 0, 1 or 2: standard gravity (9.81) downwards along that axis, returns the
  // axis; any other value switches gravity off and returns 0.
  virtual int SetGravityAxis(int axis);
  // Clamps the per-node values (node order) at the percentile bounds of the fraction;
  // returns the node count.
  virtual int ClampToPercentile(double* values, double fraction);
  virtual int ClampToPercentileFloat(float* values, double fraction);
  virtual void NumberNodes();
  virtual void SetInitialSolution(int n, const int* voxels, const double* displacements);

  // Settings of the entry table.
  void SetTolerance(double tolerance) { mTolerance = tolerance; }
  double Tolerance() const { return mTolerance; }
  // Gravity is on when |x| + |y| + |z| > 0.001.
  void SetGravityVector(const double g[3]);
  const double* GravityVector() const { return mGravity; }
  bool GravityOn() const { return mGravityOn; }
  int GravityAxis() const { return mGravityAxis; }
  void SetMaterial(const SolverMaterial& material, int code);
  const SolverMaterial& Material() const { return mMaterial; }
  int MaterialCode() const { return mMaterialCode; }
  int StopRequest() const { return mStopRequest.load(); }
  void SetName(const std::string& name) { mName = name; }
  const std::string& Name() const { return mName; }
  int Mode() const { return mMode; }
  void SetReady(bool ready) { mReady = ready; }
  bool Ready() const { return mReady; }
  void SetFlags(int flags) { mFlags = flags; }
  int Flags() const { return mFlags; }
  void SetDeviceId(int id) { mDeviceId = id; }
  int DeviceId() const { return mDeviceId; }

  // State for the statistics entry and for checks.
  const MeshGrid& Grid() const { return mGrid; }
  int NodeBound() const { return mNodeBound; }
  int DofCount() const { return mDofCount; }
  int FreeCount() const { return mFreeCount; }
  const std::vector<int>& DofOrder() const { return mDofOrder; }
  const std::vector<int>& Elements() const { return mElements; }
  const std::vector<int>& VoxelToNode() const { return mVoxelToNode; }
  const std::vector<int>& NodeToVoxel() const { return mNodeToVoxel; }
  const std::vector<double>& Solution() const { return mSolution; }
  const std::vector<double>& RightHandSide() const { return mRhs; }
  const std::vector<std::uint8_t>& BoundaryMarks() const { return mBoundaryMarks; }
  const std::vector<BoundaryRecord>& Constraints() const { return mConstraints; }
  const std::vector<BoundaryRecord>& Loads() const { return mLoads; }
  const std::vector<SlipRecord>& SlipRecords() const { return mSlipRecords; }
  const std::vector<BodyForceRecord>& BodyForces() const { return mBodyForces; }
  const std::shared_ptr<VoxelEqSolver>& EquationSolver() const { return mEquationSolver; }

 protected:
  // Stores the records of one add call after checking them: a constraint or load
  // whose code carries no axis is refused before anything is stored.
  void AddRecords(int code, int count, const int* voxels, const int* subCodes, double value);
  // The bounds that ClampToPercentile clamps n values to.
  static void PercentileBoundsOf(const double* values, int n, double fraction, double& lo, double& hi);
  // Numbers the corners of the elements in mElements (voxel + each corner offset) as
  // nodes from 1 in voxel order, writes kNodeFlag into the corners that are not solid,
  // and sets the element count and the node bound. Every corner must lie in the grid.
  void NumberElementCorners(const int* corners, int cornerCount);

  MeshGrid mGrid;
  SolverMaterial mMaterial;
  int mGravityAxis = 0;
  double mGravity[3] = {0.0, 0.0, 0.0};
  int mElementCount = 0;
  std::vector<int> mElements;
  int mDofCount = 0;
  int mNodeBound = 0;
  std::vector<int> mVoxelToNode;
  std::vector<int> mNodeToVoxel;
  std::vector<std::uint8_t> mBoundaryMarks;
  std::vector<double> mSolution;
  std::vector<double> mRhs;
  std::shared_ptr<VoxelEqSolver> mEquationSolver;
  int mFreeCount = 0;
  std::vector<int> mDofOrder;
  bool mGravityOn = false;
  int mMode = 0;
  std::string mName;
  bool mReady = false;
  // A solve ran, so its system and solution can be carried on.
  bool mSolved = false;
  int mMaterialCode = 0;
  std::atomic<std::uint8_t> mStopRequest{0};
  int mDeviceId = -1;
  std::vector<BoundaryRecord> mConstraints;
  std::vector<BoundaryRecord> mLoads;
  std::vector<SlipRecord> mSlipRecords;
  std::vector<BodyForceRecord> mBodyForces;
  int mFlags = kDefaultFlags;
  double mTolerance = kDefaultTolerance;
};
