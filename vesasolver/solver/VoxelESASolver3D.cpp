/*
 * Assembles and solves the elastic problem of all solid voxels as 8-node elements with three DOFs
 * per node. Initialize creates the equation solver and must come before everything that uses it.
 * For each new load case SetInitialSolution resets the DOF marks and the right-hand side,
 * AssembleSystem turns the boundary records into fixed DOFs, forces and node marks, and
 * SolveSystem runs the iteration. The DOF order list, right-hand side and solution are shared with
 * the equation solver by address, so the order of these steps matters. An environment variable
 * makes each new system go to a dump file before it is solved.
 */
#include "vesasolver/solver/VoxelESASolver3D.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "grid/GridIndex.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/kernels/SolverLog.h"
#include "vesasolver/solver/ResultCodes.h"
#include "vesasolver/solver/SystemDump.h"
#include "platform/Error.h"

namespace {

// Corners of the voxel that carry the nodes of each face, in the order of the
// face-node table: x+, y+, z+, z-, y-, x-.
constexpr int kFaceCorners[6][4] = {{1, 3, 5, 7}, {2, 3, 6, 7}, {4, 5, 6, 7},
                                    {0, 1, 2, 3}, {0, 1, 4, 5}, {0, 2, 4, 6}};
// Face-table block of the extents 1 to 6 (x-, x+, y-, y+, z-, z+).
constexpr int kExtentFace[7] = {-1, 5, 0, 4, 1, 3, 2};

// Steps of the 6 face and 12 edge neighbours, in the order of the grid's offsets.
constexpr int kNeighbourSteps[18][3] = {
    {1, 0, 0},  {0, 1, 0},   {0, 0, 1},  {0, 0, -1}, {0, -1, 0}, {-1, 0, 0},
    {0, -1, -1}, {-1, 0, -1}, {-1, -1, 0}, {1, 0, -1}, {0, 1, -1}, {1, -1, 0},
    {-1, 1, 0}, {1, 1, 0},   {0, -1, 1}, {-1, 0, 1}, {1, 0, 1},  {0, 1, 1}};

}  // namespace

VoxelESASolver3D::VoxelESASolver3D(std::uint8_t* flags, int nx, int ny, int nz, double h, const double* origin)
    : VoxelESASolver(flags, nx, ny, nz, h, origin) {
  mElement.Init();
  // The offsets depend only on the grid dimensions, so computing them once per solver is enough.
  MeshGrid::CornerOffsets(mGrid, mCornerOffsets);
}

VoxelESASolver3D::~VoxelESASolver3D() = default;

void VoxelESASolver3D::Initialize(int a, int b, int c) {
  VoxelESASolver::Initialize(a, b, c);
  VoxelEqSolver* created = CreateEquationSolver();
  // The type is checked while the object is still a plain pointer. On failure it is deleted here,
  // and the solver of an earlier Initialize stays in place.
  auto* solver3D = dynamic_cast<VoxelEqSolver8x3*>(created);
  if (!solver3D) {
    delete created;
    throw tovrane::LogicError("voxel solver: the equation solver is no 3D voxel equation solver");
  }
  mEquationSolver.reset(created);
  mEquationSolver3D = solver3D;
  // Hands over a stop value that was stored before this equation solver existed.
  mEquationSolver->SetStopRequest(static_cast<std::uint8_t>(mStopRequest.load()));
  MeshGrid::FaceNodeOffsets(mGrid, mFaceNodes);
  mAssembled = false;
}

// Bits 0, 1 and 2 of c are the steps along x, y and z, so c = 5 asks for the corner at x + 1 and z
// + 1.
int VoxelESASolver3D::CornerVoxel(int v, int c) const {
  if (v < 0 || v >= mGrid.mCount) return -1;
  const int i = v % mGrid.mNx, j = (v % mGrid.mNxy) / mGrid.mNx, k = v / mGrid.mNxy;
  // Without this test a step past the last voxel of a row would land on the first voxel of the
  // next one, which is a valid index but the wrong place.
  if (i + (c & 1) >= mGrid.mNx || j + ((c >> 1) & 1) >= mGrid.mNy || k + ((c >> 2) & 1) >= mGrid.mNz) return -1;
  return v + mCornerOffsets[c];
}

// The result keeps its full length, with -1 for corners outside the grid, so callers must skip
// negative entries.
int VoxelESASolver3D::ExtentVoxels(int v, int extent, int out[8]) const {
  if (v < 0 || v >= mGrid.mCount) return 0;
  if (extent >= BoundaryCode::kExtentFirstFace && extent <= BoundaryCode::kExtentLastFace) {
    // Extent 2 (x+) selects block 0 with the corners 1, 3, 5 and 7, extent 1 (x-) block 5 with 0,
    // 2, 4 and 6. The corner table and mFaceNodes must use the same block order.
    const int face = kExtentFace[extent];
    for (int q = 0; q < 4; ++q)
      out[q] = CornerVoxel(v, kFaceCorners[face][q]) < 0 ? -1 : v + mFaceNodes[4 * face + q];
    return 4;
  }
  if (extent == BoundaryCode::kExtentNode) {
    out[0] = v;
    return 1;
  }
  if (extent == BoundaryCode::kExtentCorners) {
    for (int c = 0; c < 8; ++c) out[c] = CornerVoxel(v, c);
    return 8;
  }
  return 0;
}

void VoxelESASolver3D::SetInitialSolution(int n, const int* voxels, const double* displacements) {
  // Zero means "not fixed" to ApplyBoundaryConditions. The list still holds DOF numbers from an
  // earlier assembly, so it has to be cleared before the next one.
  std::fill(mDofOrder.begin(), mDofOrder.begin() + std::min<std::size_t>(mDofCount, mDofOrder.size()), 0);
  // SetupElements only adds to the right-hand side; without this reset the loads of the previous
  // case would remain in it.
  std::fill(mRhs.begin(), mRhs.end(), 0.0);
  if (n <= 0 || !voxels || !displacements) {
    std::fill(mSolution.begin(), mSolution.end(), 0.0);
    return;
  }
  const int count = mGrid.mCount;
  for (int i = 0; i < n; ++i) {
    const int v = voxels[i];
    if (v < 0 || v >= count) continue;
    const int k = mVoxelToNode[v];
    if (k <= 0) continue;
    // Entry i of the voxel list owns the displacements 3i to 3i + 2. Voxels outside the grid or
    // without a node are passed over.
    for (int a = 0; a < 3; ++a) mSolution[3 * k + a] = displacements[3 * i + a];
  }
  // Nodes without a value take the weighted mean of their face (weight 2) and edge
  // (weight 1) neighbours, the values of earlier nodes included.
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  for (int k = 1; k < mNodeBound; ++k) {
    double* u = &mSolution[3 * k];
    // A node counts as having no value when all three components are exactly zero.
    if (u[0] != 0.0 || u[1] != 0.0 || u[2] != 0.0) continue;
    const int v = mNodeToVoxel[k];
    const GridCell cell = CellOfIndex(v, nx, mGrid.mNxy);
    const int c[3] = {cell.i, cell.j, cell.k};
    double sum[3] = {0.0, 0.0, 0.0}, weight = 0.0;
    for (int q = 0; q < 18; ++q) {
      const int x = c[0] + kNeighbourSteps[q][0], y = c[1] + kNeighbourSteps[q][1],
                z = c[2] + kNeighbourSteps[q][2];
      if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) continue;
      const int m = mVoxelToNode[x + nx * y + mGrid.mNxy * z];
      if (m <= 0) continue;
      const double w = q < 6 ? 2.0 : 1.0;
      for (int a = 0; a < 3; ++a) sum[a] += w * mSolution[3 * m + a];
      // Neighbours that are still zero count in the weight too: a face neighbour at 0.3 and an
      // edge neighbour at 0 give 2 x 0.3 / 3 = 0.2.
      weight += w;
    }
    if (weight > 0.0)
      for (int a = 0; a < 3; ++a) u[a] = sum[a] / weight;
  }
}

void VoxelESASolver3D::ApplyBoundaryConditions() {
  for (const BoundaryRecord& r : mConstraints) {
    const int axis = BoundaryCode::Axis(r.code);
    const int extent = BoundaryCode::Extent(r.code);
    if (axis == 0) continue;
    int voxels[8];
    const int n = ExtentVoxels(r.voxel, extent, voxels);
    for (int q = 0; q < n; ++q) {
      if (voxels[q] < 0) continue;
      const int node = mVoxelToNode[voxels[q]];
      if (node <= 0) continue;  // DOFs of "no node" are never free
      // Record axes count from 1: node 5 with axis 2 (y) is DOF 3 x 5 + 2 - 1 = 16. A later record
      // on the same DOF replaces the value.
      const int dof = 3 * node + axis - 1;
      mDofOrder[dof] = -1;
      mSolution[dof] = r.value;
    }
  }

  mSlipNodes.clear();
  for (const SlipRecord& s : mSlipRecords) {
    SlipNode node;
    const bool inside = s.voxel >= 0 && s.voxel < mGrid.mCount;
    // A voxel outside the grid or without a node gives DOF 0; such an entry stays in the list, and
    // BuildBoundaryMarks ignores it.
    node.dof = inside ? 3 * mVoxelToNode[s.voxel] : 0;
    for (int a = 0; a < 3; ++a) node.normal[a] = s.normal[a];
    mSlipNodes.push_back(node);
  }
  mEquationSolver->SetSlipNodes(mSlipNodes.empty() ? nullptr : &mSlipNodes);

  // Free DOFs first, ascending; the equation solver appends the fixed ones.
  int free = 0;
  // Starts at 3 because DOFs 0 to 2 belong to node 0. The write position stays at least three
  // entries behind k, so no mark is overwritten before it is read.
  for (int k = 3; k < mDofCount; ++k)
    if (mDofOrder[k] == 0) mDofOrder[free++] = k;
  mFreeCount = free;
}

void VoxelESASolver3D::AssembleSystem() {
  // Must precede SetSystem, which takes the free count and list. SetupElements then needs the
  // fixed DOFs that SetSystem appends, and BuildBoundaryMarks the slip nodes collected here.
  ApplyBoundaryConditions();
  mEquationSolver->SetSystem(mFreeCount, mDofOrder.data(), mElementCount, mElements.data(), &mRhs,
                             &mSolution);
  SetupElements();
  BuildBoundaryMarks();
  mAssembled = true;
}

void VoxelESASolver3D::SetupElements() {
  VoxelEqSolver8x3& solver = *mEquationSolver3D;
  double ke[576];
  mElement.ComputeKe(mMaterial.youngsModulus, mMaterial.poissonRatio, mGrid.mH, ke);
  solver.SetElementStiffness(ke);
  double shape[384];
  mElement.ComputeNiNj(shape, mGrid.mH);
  solver.SetElementShapeMatrix(shape);
  // The first diagonal entry of the element stiffness sets the scale of the slip penalty, so it
  // follows material and voxel size.
  solver.SetupSlipPenalty(ke[0]);
  // Only the Jacobi smoother gets a weight derived from the element matrix; the other smoothers
  // run with 1.
  solver.SetRelaxationFactor((mFlags & kSolverSmootherMask) == kSolverSmootherJacobi ? HexElement::JacobiWeight(ke)
                                                                                 : 1.0);

  // Mass forces: density x acceleration x an eighth of the element volume at each
  // corner, scaled by the element weight; gravity of all elements first, then each
  // body force in turn.
  const double share = mGrid.mH3 / 8.0;
  const std::uint8_t* flags = mGrid.mFlags;
  auto addMassForce = [&](const double g[3]) {
    for (int e = 0; e < mElementCount; ++e) {
      const int v = mElements[e];
      // Flag 255 gives weight 1, flag 160 gives 32 / 127, about 0.25, and flag 128 gives 0.
      const double w = (flags[v] - 128) / 127.0;
      for (int c = 0; c < 8; ++c) {
        // No bounds test is needed, because numbering refuses elements whose corners would leave
        // the grid.
        const int node = mVoxelToNode[v + mCornerOffsets[c]];
        for (int a = 0; a < 3; ++a) mRhs[3 * node + a] += mMaterial.density * g[a] * share * w;
      }
    }
  };
  if (mGravityOn) addMassForce(mGravity);
  for (const BodyForceRecord& b : mBodyForces)
    if (b.weightFlag == 1) addMassForce(b.acceleration);

  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  for (const BoundaryRecord& r : mLoads) {
    const int axis = BoundaryCode::Axis(r.code);
    const int extent = BoundaryCode::Extent(r.code);
    if (axis == 0 || extent < BoundaryCode::kExtentFirstFace || extent > BoundaryCode::kExtentCorners || r.voxel < 0 || r.voxel >= mGrid.mCount) continue;
    int voxels[8];
    const int n = ExtentVoxels(r.voxel, extent, voxels);
    // From here share is the load per node and hides the mass share above. Extent 7 keeps the full
    // value for its single node.
    double share = r.value;
    if (extent <= BoundaryCode::kExtentLastFace) {
      // A pressure on a face of a partly filled voxel is scaled by its fill against
      // the fullest face neighbour below 250 (not a fixed or loaded mark).
      const int v = r.voxel;
      const int f0 = flags[v];
      // Starting from the voxel's own flag keeps m at or above f0, so a voxel at least as full as
      // its neighbours takes the whole pressure.
      int m = f0;
      const GridCell cell = CellOfIndex(v, nx, mGrid.mNxy);
      const int c[3] = {cell.i, cell.j, cell.k};
      for (int q = 0; q < 6; ++q) {
        const int x = c[0] + kNeighbourSteps[q][0], y = c[1] + kNeighbourSteps[q][1],
                  z = c[2] + kNeighbourSteps[q][2];
        if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz) continue;
        const int f = flags[x + nx * y + mGrid.mNxy * z];
        if (f < 250 && f > m) m = f;
      }
      // With no fill on either side the pressure has nothing to act on.
      if (m == 128) continue;
      // Flag 160 beside a neighbour of 192 gives 32 / 64, half the pressure, of which each face
      // node takes a quarter of h^2. The product with r.value comes first, so the division is not
      // an integer one.
      share = (f0 - 128) * r.value / (m - 128) * mGrid.mH2 * 0.25;
    } else if (extent == BoundaryCode::kExtentCorners) {
      share = r.value / 8.0;
    }
    for (int q = 0; q < n; ++q) {
      if (voxels[q] < 0) continue;
      // A voxel without a node yields node 0, so its load lands on DOFs 0 to 2, which the loop at
      // the end clears.
      const int node = mVoxelToNode[voxels[q]];
      mRhs[3 * node + axis - 1] += share;
    }
  }

  // No load on fixed DOFs (the placeholder node's included).
  for (int p = mFreeCount; p <= mDofCount; ++p) mRhs[mDofOrder[p]] = 0.0;
}

// Bit 0 marks nodes touched by a load, a constraint or a sliding support. It relies on mSlipNodes
// from ApplyBoundaryConditions of the same assembly.
void VoxelESASolver3D::BuildBoundaryMarks() {
  mBoundaryMarks.assign(static_cast<std::size_t>(mNodeBound) + 1, 0);
  auto markRecords = [&](const std::vector<BoundaryRecord>& list) {
    for (const BoundaryRecord& r : list) {
      const int extent = BoundaryCode::Extent(r.code);
      if (extent < BoundaryCode::kExtentFirstFace || extent > BoundaryCode::kExtentCorners) continue;
      int voxels[8];
      const int n = ExtentVoxels(r.voxel, extent, voxels);
      for (int q = 0; q < n; ++q)
        if (voxels[q] >= 0 && mVoxelToNode[voxels[q]] > 0) mBoundaryMarks[mVoxelToNode[voxels[q]]] = 1;
    }
  };
  markRecords(mLoads);
  markRecords(mConstraints);
  for (const SlipNode& s : mSlipNodes)
    if (s.dof > 0) mBoundaryMarks[s.dof / 3] = 1;

  // Bit 1: the node is corner 0 of an element cell that has a bit-0 node among its
  // corners.
  const int nx = mGrid.mNx, nxy = mGrid.mNxy;
  for (int n = 1; n < mNodeBound; ++n) {
    // Tests bit 0 alone, so nodes that received only bit 1 earlier in this loop do not spread the
    // mark further.
    if (!(mBoundaryMarks[n] & 1)) continue;
    const int v = mNodeToVoxel[n];
    const auto [i, j, k] = CellOfIndex(v, nx, nxy);
    for (int c = 0; c < 8; ++c) {
      // Keeps the step back towards the cell's corner 0 from wrapping into the previous row or
      // slab.
      if (i - (c & 1) < 0 || j - ((c >> 1) & 1) < 0 || k - ((c >> 2) & 1) < 0) continue;
      const int q = mVoxelToNode[v - mCornerOffsets[c]];
      if (q <= 0) continue;
      // Keeps bit 0 while setting bit 1. For c = 0 the cell starts at the node itself, so a node
      // with bit 0 ends with the value 3.
      mBoundaryMarks[q] = static_cast<std::uint8_t>((mBoundaryMarks[q] & 1) | 2);
    }
  }
}

double VoxelESASolver3D::SolveSystem(bool continueSolve) {
  mElement.ComputeStressMatrices();
  mEquationSolver3D->SetElementStressMatrix(mElement);
  mEquationSolver->SetTolerance(mTolerance);
  // Written before the iteration starts, so the dump holds the starting solution and not the
  // result. A continued solve uses the same system and writes nothing.
  if (!continueSolve) DumpSystem();
  return mEquationSolver->Solve(continueSolve);
}

// With TOVRANE_SYSTEM_DUMP naming a folder, every new system is written there as the
// equation solver holds it, for replaying the solve outside the run.
void VoxelESASolver3D::DumpSystem() const {
  const std::string folder = platform::GetEnvironment(kSystemDumpVariable);
  if (folder.empty()) return;
  // Shared by all solvers of the process; together with the process id it keeps names apart, as in
  // system-4711-0.tvsys and system-4711-1.tvsys.
  static std::atomic<int> sequence{0};
  const VoxelEqSolver8x3& s = *mEquationSolver3D;
  VoxelSystemDump d;
  d.flags = mFlags;
  d.nx = mGrid.mNx;
  d.ny = mGrid.mNy;
  d.nz = mGrid.mNz;
  d.h = mGrid.mH;
  std::copy(mGrid.mOrigin, mGrid.mOrigin + 3, d.origin);
  d.voxelFlags.assign(mGrid.mFlags, mGrid.mFlags + mGrid.mCount);
  d.dofCount = s.DofCount();
  d.nodeToVoxel = mNodeToVoxel;
  d.voxelToNode = mVoxelToNode;
  d.freeDofs.assign(s.DofOrder(), s.DofOrder() + s.FreeCount());
  d.elements.assign(s.Elements(), s.Elements() + s.ElementCount());
  // Both vectors are cut to the DOF count of the equation solver, so they must be at least that
  // long.
  d.rhs.assign(mRhs.begin(), mRhs.begin() + d.dofCount);
  d.solution.assign(mSolution.begin(), mSolution.begin() + d.dofCount);
  std::copy(s.Ke(), s.Ke() + 576, d.ke);
  // The same entry that SetupElements passes to SetupSlipPenalty.
  d.slipPenalty = d.ke[0];
  d.slips = mSlipNodes;
  d.relaxation = s.Relaxation();
  d.tolerance = mTolerance;
  const std::string path = folder + "/system-" + std::to_string(platform::ProcessId()) + "-" +
                           std::to_string(sequence.fetch_add(1)) + ".tvsys";
  std::string error;
  // A failed write is only logged, and the solve goes on.
  if (WriteSystemDump(path, d, error))
    SolverLine() << "system dump: " << path;
  else
    SolverLine() << "system dump: " << error;
}
