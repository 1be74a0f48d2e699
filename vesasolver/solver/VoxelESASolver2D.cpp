/*
 * Treats one layer of the voxel grid as a plane elasticity problem with two unknowns per node and
 * hands it to a conjugate-gradient solver. Initialize must run first: it prepares the node
 * numbering and vectors through the base class and creates the equation solver, without which
 * AssembleSystem and SolveSystem throw. Assembly marks the constrained DOFs, passes the order
 * list, right-hand side and solution to the equation solver, and then adds masses and loads to
 * that same right-hand side. Boundary records arrive in world axes; Component and ExtentNodes
 * translate them into layer DOFs for constraints and loads alike.
 */
#include "vesasolver/solver/VoxelESASolver2D.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "grid/VoxelFlags.h"
#include "vesasolver/kernels/QuadElement.h"
#include "vesasolver/equation/VoxelEqSolver4x2.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "platform/Error.h"

namespace {

// Grid index of a voxel along an axis.
int Coordinate(const MeshGrid& g, int v, int axis) {
  // With nx = 4 and nx x ny = 20, voxel 27 gives x = 27 % 4 = 3, y = (27 % 20) / 4 = 1 and z = 27
  // / 20 = 1.
  if (axis == 0) return v % g.mNx;
  if (axis == 1) return (v % g.mNxy) / g.mNx;
  return v / g.mNxy;
}

int AxisCount(const MeshGrid& g, int axis) { return axis == 0 ? g.mNx : axis == 1 ? g.mNy : g.mNz; }

}  // namespace

VoxelESASolver2D::VoxelESASolver2D(std::uint8_t* flags, int nx, int ny, int nz, double h, const double* origin,
                                   int axis, int layer)
    : VoxelESASolver(flags, nx, ny, nz, h, origin) {
  if (axis < 0 || axis > 2)
    throw tovrane::InvalidArgumentError("2D voxel solver: layer axis " + std::to_string(axis) +
                                " is not 0 (x), 1 (y) or 2 (z)");
  if (nx < 1 || ny < 1 || nz < 1)
    throw tovrane::InvalidArgumentError("2D voxel solver: grid " + std::to_string(nx) + " x " + std::to_string(ny) +
                                " x " + std::to_string(nz) + " has no voxels");
  // The negated comparison also refuses a voxel size that is NaN.
  if (!(h > 0.0))
    throw tovrane::InvalidArgumentError("2D voxel solver: voxel size " + std::to_string(h) + " is not positive");
  const int n = AxisCount(mGrid, axis);
  if (layer < 0 || layer >= n)
    throw tovrane::InvalidArgumentError("2D voxel solver: layer " + std::to_string(layer) + " lies outside the " +
                                std::to_string(n) + " voxels of axis " + std::to_string(axis));
  mAxis = axis;
  mLayer = layer;
  // Picks the two remaining axes in increasing order. Axis 1 leaves x and z, so a 4 x 5 x 6 grid
  // gets strides 1 and 20, width 4 and height 6.
  mFirstAxis = axis == 0 ? 1 : 0;
  mSecondAxis = axis == 2 ? 1 : 2;
  const int strides[3] = {1, mGrid.mNx, mGrid.mNxy};
  mFirstStride = strides[mFirstAxis];
  mSecondStride = strides[mSecondAxis];
  mLayerWidth = AxisCount(mGrid, mFirstAxis);
  mLayerHeight = AxisCount(mGrid, mSecondAxis);
}

VoxelESASolver2D::~VoxelESASolver2D() = default;

void VoxelESASolver2D::NumberNodes() {
  const int count = mGrid.mCount;
  std::uint8_t* flags = mGrid.mFlags;
  auto inLayer = [&](int v) { return Coordinate(mGrid, v, mAxis) == mLayer; };

  // This pass only checks. It runs to its end before NumberElementCorners writes into the caller's
  // flag bytes, so a refused grid stays untouched. With null flags no element is collected.
  for (int v = 0; flags && v < count; ++v) {
    if (!(flags[v] & VoxelFlags::kSolidBit) || !inLayer(v)) continue;
    const int i = Coordinate(mGrid, v, mFirstAxis), j = Coordinate(mGrid, v, mSecondAxis);
    // The corners of an element reach one voxel further along both axes. In a layer of width 10 a
    // solid voxel may have i up to 8, with far corners at 9; from i = 9 the stride would lead out
    // of its row.
    if (i >= mLayerWidth - 1 || j >= mLayerHeight - 1)
      throw tovrane::InvalidArgumentError("2D voxel solver: solid voxel " + std::to_string(v) + " of the layer lies at (" +
                                  std::to_string(i) + ", " + std::to_string(j) +
                                  ") in the last row of the layer; the layer needs one empty voxel row at the "
                                  "far end of both of its axes");
  }

  const int corner[4] = {0, mFirstStride, mSecondStride, mFirstStride + mSecondStride};
  mElements.clear();
  for (int v = 0; flags && v < count; ++v)
    if ((flags[v] & VoxelFlags::kSolidBit) && inLayer(v)) mElements.push_back(v);
  NumberElementCorners(corner, 4);
  mLayerNodeCount = mNodeBound - 1;
  // Node numbers start at 1, so the map has one entry more than there are nodes and entry 0 keeps
  // the -1.
  mLayerNodeMap.assign(static_cast<std::size_t>(mLayerNodeCount) + 1, -1);
  for (int node = 1; node <= mLayerNodeCount; ++node) {
    const int v = mNodeToVoxel[node];
    mLayerNodeMap[node] = Coordinate(mGrid, v, mFirstAxis) + mLayerWidth * Coordinate(mGrid, v, mSecondAxis);
  }
}

void VoxelESASolver2D::Initialize(int a, int b, int c) {
  // The base step has to come first, since CreateEquationSolver reads the DOF count, the element
  // count and the node maps.
  VoxelESASolver::Initialize(a, b, c);
  // Cleared before the old solver is released, so the plain pointer cannot outlive it. If the
  // creation throws, it stays null and assembly and solve refuse to run.
  mEquationSolver2D = nullptr;
  mEquationSolver.reset(CreateEquationSolver());
  mEquationSolver2D = dynamic_cast<VoxelEqSolver4x2*>(mEquationSolver.get());
}

// The caller takes ownership of the returned object; Initialize puts it into mEquationSolver.
VoxelEqSolver* VoxelESASolver2D::CreateEquationSolver() {
  auto* solver = new VoxelEqSolverPCG<VoxelEqSolver4x2>();
  solver->SetLayerStrides(mFirstStride, mSecondStride);
  solver->SetDofCount(mDofCount + 1, mElementCount);
  solver->InitGrid(mGrid, mVoxelToNode.data(), mNodeToVoxel.data());
  solver->SetPrintFlags(0);
  // A layer of 100 x 40 voxels is allowed 1200 x 100 = 120000 iterations.
  solver->SetIterationLimit(kIterationsPerLayerNode * std::max(mLayerWidth, mLayerHeight));
  return solver;
}

int VoxelESASolver2D::GetNodeCoordinate(int flag, int node) const {
  if (mLayerWidth <= 0 || node < 1 || node >= static_cast<int>(mLayerNodeMap.size())) return -1;
  const int index = mLayerNodeMap[node];
  // Undoes the packing of NumberNodes: with width 4, index 11 is 11 % 4 = 3 along the first axis
  // and 11 / 4 = 2 along the second.
  return flag ? index % mLayerWidth : index / mLayerWidth;
}

int VoxelESASolver2D::GetLayerSize(int flag) const { return flag ? mLayerWidth : mLayerHeight; }

int VoxelESASolver2D::Component(int worldAxis) const {
  if (worldAxis == mFirstAxis) return 0;
  if (worldAxis == mSecondAxis) return 1;
  return -1;
}

int VoxelESASolver2D::ExtentNodes(int v, int extent, int out[4], double& faceShare) const {
  faceShare = 0.0;
  if (v < 0 || v >= mGrid.mCount || Coordinate(mGrid, v, mAxis) != mLayer) return 0;
  const int i = Coordinate(mGrid, v, mFirstAxis), j = Coordinate(mGrid, v, mSecondAxis);
  int n = 0;
  auto add = [&](int di, int dj) {
    // Corners beyond the layer are dropped, so out stays packed and the count may be smaller than
    // the extent suggests. The share of the remaining nodes is not raised to make up for them.
    if (i + di < mLayerWidth && j + dj < mLayerHeight) out[n++] = v + di * mFirstStride + dj * mSecondStride;
  };
  auto square = [&]() {
    add(0, 0);
    add(1, 0);
    add(0, 1);
    add(1, 1);
    faceShare = 0.25;
  };
  if (extent >= BoundaryCode::kExtentFirstFace && extent <= BoundaryCode::kExtentLastFace) {
    // Faces come as minus and plus pairs per axis: extent 4 gives (4 - 1) / 2 = 1, the y axis, and
    // 3 & 1 = 1, its plus side.
    const int faceAxis = (extent - BoundaryCode::kExtentFirstFace) / 2;
    const int plus = (extent - BoundaryCode::kExtentFirstFace) & 1;
    if (faceAxis == mAxis) {
      square();
    } else if (faceAxis == mFirstAxis) {
      add(plus, 0);
      add(plus, 1);
      faceShare = 0.5;
    } else {
      add(0, plus);
      add(1, plus);
      faceShare = 0.5;
    }
  } else if (extent == BoundaryCode::kExtentNode) {
    add(0, 0);
    faceShare = 1.0;
  } else if (extent == BoundaryCode::kExtentCorners) {
    square();
  }
  return n;
}

void VoxelESASolver2D::ApplyBoundaryConditions() {
  const int n = mDofCount;
  // The order list first serves as an array of marks (1 free, 0 or -1 not free) and is then
  // rewritten in place, so it needs mDofCount + 1 entries.
  int* marks = mDofOrder.data();
  // DOFs 0 and 1 (no node) and the last entry are never free.
  for (int d = 0; d <= n; ++d) marks[d] = (d >= 2 && d < n) ? 1 : 0;
  for (const BoundaryRecord& rec : mConstraints) {
    const int axis = BoundaryCode::Axis(rec.code);
    const int component = axis >= 1 ? Component(axis - 1) : -1;
    // Skips records without an axis and those along the layer's normal, which has no DOF.
    if (component < 0) continue;
    int voxels[4];
    double share;
    const int count = ExtentNodes(rec.voxel, BoundaryCode::Extent(rec.code), voxels, share);
    for (int q = 0; q < count; ++q) {
      const int node = mVoxelToNode[voxels[q]];
      if (node <= 0) continue;
      const int d = 2 * node + component;
      marks[d] = -1;
      // When two records fix the same DOF, the later one in the list decides the value.
      mSolution[d] = rec.value;
    }
  }
  // The free DOFs, ascending, over the marks (the write position never passes the
  // read position).
  int free = 0;
  // With n = 5 the marks 0, 0, 1, -1, 1, 0 put 2 and 4 into the first two entries and give free =
  // 2. The entries behind them hold leftovers and are no DOF list yet.
  for (int d = 0; d < n; ++d)
    if (marks[d] > 0) marks[free++] = d;
  mFreeCount = free;
}

void VoxelESASolver2D::AssembleSystem() {
  if (!mEquationSolver2D) throw tovrane::LogicError("2D voxel solver: assembly before Initialize");
  // The order is fixed: SetSystem needs the finished free list, and SetupRightHandSide reads the
  // fixed DOFs behind it, which ApplyBoundaryConditions does not write.
  ApplyBoundaryConditions();
  mEquationSolver2D->SetSystem(mFreeCount, mDofOrder.data(), mElementCount, mElements.data(), &mRhs, &mSolution);
  QuadElement::ComputeKe(mMaterial.youngsModulus, mMaterial.poissonRatio, mGrid.mH, mKe);
  mEquationSolver2D->SetElementStiffness(mKe);
  SetupRightHandSide();
}

// All contributions are added to what mRhs holds, so the vector must be zero when an assembly
// starts.
void VoxelESASolver2D::SetupRightHandSide() {
  double* rhs = mRhs.data();
  const std::uint8_t* flags = mGrid.mFlags;
  const double h = mGrid.mH;
  const int corner[4] = {0, mFirstStride, mSecondStride, mFirstStride + mSecondStride};

  // Mass forces: a quarter of the element's mass at each corner, on the in-layer
  // components of the acceleration. Gravity of all elements first, then the body
  // forces one record after the other.
  auto addAcceleration = [&](const double g[3]) {
    const double gu = g[mFirstAxis], gv = g[mSecondAxis];
    for (int p = 0; p < mElementCount; ++p) {
      const int v = mElements[p];
      // Flag 255 is weight 1 and flag 128 weight 0. With density 8, h = 0.5 and flag 255 each
      // corner gets 8 x 0.125 x 0.25 = 0.25 of mass.
      const double mass = mMaterial.density * h * h * h * ((flags[v] - 128) / 127.0) * 0.25;
      for (int c : corner) {
        const int node = mVoxelToNode[v + c];
        rhs[2 * node] += mass * gu;
        rhs[2 * node + 1] += mass * gv;
      }
    }
  };
  if (mGravityOn) addAcceleration(mGravity);
  for (const BodyForceRecord& body : mBodyForces)
    if (body.weightFlag == 1) addAcceleration(body.acceleration);

  for (const BoundaryRecord& rec : mLoads) {
    const int axis = BoundaryCode::Axis(rec.code);
    const int component = axis >= 1 ? Component(axis - 1) : -1;
    if (component < 0) continue;
    const int extent = BoundaryCode::Extent(rec.code);
    int voxels[4];
    double share;
    const int count = ExtentNodes(rec.voxel, extent, voxels, share);
    // Faces carry a pressure over the voxel face of area h^2; nodes and squares a force.
    const double total = extent <= BoundaryCode::kExtentLastFace ? rec.value * h * h : rec.value;
    // A side with value 4 and h = 0.5 carries 4 x 0.25 = 1, so each of its two nodes gets 0.5; a
    // whole square gives 0.25 to each of four nodes.
    for (int q = 0; q < count; ++q) {
      const int node = mVoxelToNode[voxels[q]];
      if (node > 0) rhs[2 * node + component] += total * share;
    }
  }

  // No load at a fixed DOF: the fixed part of the order list follows the free part.
  const int* order = mDofOrder.data();
  for (int p = mFreeCount; p < mDofCount + 1; ++p) rhs[order[p]] = 0.0;
}

double VoxelESASolver2D::SolveSystem(bool continueSolve) {
  if (!mEquationSolver2D) throw tovrane::LogicError("2D voxel solver: solve before Initialize");
  // Passed on at each solve, so a tolerance changed after Initialize still takes effect.
  mEquationSolver2D->SetTolerance(mTolerance);
  return mEquationSolver2D->Solve(continueSolve);
}

void VoxelESASolver2D::CheckLoadAxis(int code) const {
  const int axis = BoundaryCode::Axis(code);
  // Record axes count from 1 and mAxis from 0: in a layer normal to z a load with axis 3 is
  // refused because 3 - 1 = 2. Constraints pass here and are skipped at assembly.
  if (BoundaryCode::Kind(code) == BoundaryCode::kLoad && axis >= 1 && axis - 1 == mAxis)
    throw tovrane::InvalidArgumentError("2D voxel solver: a load along axis " + std::to_string(axis) +
                                " acts across the layer, which has no displacement along its normal");
}

void VoxelESASolver2D::AddBoundaryValues(int code, int count, const int* voxels, double value) {
  CheckLoadAxis(code);
  VoxelESASolver::AddBoundaryValues(code, count, voxels, value);
}

void VoxelESASolver2D::AddBoundaryValuesPerNode(int code, int count, const int* voxels, const int* subCodes,
                                                double value) {
  // Sub-codes are multiples of 32 and leave bits 0 to 4 alone, where kind and axis sit, so
  // checking the common code covers the whole call.
  CheckLoadAxis(code);
  VoxelESASolver::AddBoundaryValuesPerNode(code, count, voxels, subCodes, value);
}

void VoxelESASolver2D::AddSlipNodes(int count, const int* voxels, const double* normals) {
  if (count <= 0 || !voxels || !normals) return;
  // Looks at the whole list before the base stores anything, so an inclined normal near its end
  // leaves the existing records unchanged.
  for (int i = 0; i < count; ++i) {
    if (AlignedAxis(normals + 3 * i) < 0)
      throw tovrane::LogicError(
          "VoxelESASolver2D::AddSlipNodes: sliding along an inclined surface is not supported by the 2D layer "
          "solver");
  }
  VoxelESASolver::AddSlipNodes(count, voxels, normals);
}
