/*
 * Applies the stiffness of the layer's squares in two ways: element by element for whole products,
 * and row by row for the sweeps, where each DOF needs the values just written. InitGrid,
 * SetLayerStrides and SetDofCount must come before SetSystem, which turns the voxel list into a
 * DOF table, a node-to-element map and weights; SetElementStiffness follows and builds the
 * diagonal. ElementProducts and RowSum read these tables without further checks. Both split K by
 * local column, which is valid only while local DOF order matches global order.
 */
#include "vesasolver/equation/VoxelEqSolver4x2.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "grid/VoxelFlags.h"
#include "platform/Error.h"

VoxelEqSolver4x2::VoxelEqSolver4x2() = default;

VoxelEqSolver4x2::~VoxelEqSolver4x2() = default;

void VoxelEqSolver4x2::SetLayerStrides(int firstStride, int secondStride) {
  // With strides 1 and 10 the corners lie at 0, 1, 10 and 11, so the node at voxel 25 is corner 3
  // of the element at voxel 14.
  mCornerOffsets[0] = 0;
  mCornerOffsets[1] = firstStride;
  mCornerOffsets[2] = secondStride;
  mCornerOffsets[3] = firstStride + secondStride;
  // A node is corner k of the element at its voxel minus corner offset k.
  for (int k = 0; k < 4; ++k) mElementOffsets[k] = -mCornerOffsets[k];
}

void VoxelEqSolver4x2::SetDofCount(int n, int elementCapacity) {
  VoxelEqSolver::SetDofCount(n, elementCapacity);
  // Eight slots per element. SetSystem does not enlarge these tables, so the capacity given here
  // bounds every later element list.
  const std::size_t size = kElementDofs * static_cast<std::size_t>(std::max(elementCapacity, 0));
  mElementResults.assign(size, 0.0);
  mElementDofs.assign(size, 0);
}

void VoxelEqSolver4x2::SetSystem(int freeCount, int* dofOrder, int elementCount, const int* elements,
                                 Vector* rhs, Vector* solution) {
  VoxelEqSolver::SetSystem(freeCount, dofOrder, elementCount, elements, rhs, solution);
  if (static_cast<std::size_t>(kElementDofs) * std::max(elementCount, 0) > mElementDofs.size())
    throw tovrane::InvalidArgumentError("2D equation solver: " + std::to_string(elementCount) +
                                " elements exceed the capacity given with the DOF count");
  const std::uint8_t* flags = mGrid.mFlags;
  // One slot per node, as node n owns DOFs 2n and 2n + 1; -1 marks a node that is no element's
  // lower-left corner.
  mElementAtNode.assign(static_cast<std::size_t>(std::max(mDofCount / 2, 0)), -1);
  mWeights.resize(static_cast<std::size_t>(std::max(elementCount, 0)));
  // Checked on the calling thread before the tables are trusted by every sweep.
  for (int p = 0; p < elementCount; ++p) {
    const int v = elements[p];
    if (v < 0 || v >= mVoxelCount || !flags || !(flags[v] & VoxelFlags::kSolidBit))
      throw tovrane::InvalidArgumentError("2D equation solver: element voxel " + std::to_string(v) +
                                  " is outside the grid or not solid");
    for (int k = 0; k < 4; ++k) {
      const int w = v + mCornerOffsets[k];
      // The range test comes first so that the map is never read outside the grid; 0 stands for no
      // node in both cases.
      const int node = (w >= 0 && w < mVoxelCount) ? mVoxelToNode[w] : 0;
      // The node's higher DOF must fit as well: node 7 owns 14 and 15 and needs at least 16 DOFs.
      if (node <= 0 || 2 * node + 1 >= mDofCount)
        throw tovrane::InvalidArgumentError("2D equation solver: corner " + std::to_string(k) + " of element voxel " +
                                    std::to_string(v) + " carries no node");
      // Corner k, component c goes to local place 2k + c, the row order of the element matrix. For
      // element 3, corner 2, second component the index is 24 + 4 + 1 = 29.
      mElementDofs[kElementDofs * p + 2 * k] = 2 * node;
      mElementDofs[kElementDofs * p + 2 * k + 1] = 2 * node + 1;
    }
    // Corner 0 is the voxel itself and has just passed the checks, so its node number is a valid
    // index. A slot already filled means a repeated element, which would count its stiffness
    // twice.
    int& slot = mElementAtNode[mVoxelToNode[v]];
    if (slot >= 0)
      throw tovrane::InvalidArgumentError("2D equation solver: element voxel " + std::to_string(v) + " is listed twice");
    slot = p;
    // A flag byte of 255 gives weight 1, and 191 gives 63 / 127, about 0.5.
    mWeights[p] = (flags[v] - 128) / 127.0;
  }
}

void VoxelEqSolver4x2::SetElementStiffness(const double ke[kElementDofs * kElementDofs]) {
  std::memcpy(mKe, ke, sizeof(mKe));
  // Starts from zero so that an earlier matrix leaves nothing behind. A DOF that no element
  // touches keeps 0, so every free DOF needs an element of nonzero weight before a sweep divides
  // by its diagonal.
  mDiagonal.assign(static_cast<std::size_t>(std::max(mDofCount, 0)), 0.0);
  for (int p = 0; p < mElementCount; ++p) {
    const int* dofs = &mElementDofs[kElementDofs * static_cast<std::size_t>(p)];
    for (int r = 0; r < kElementDofs; ++r) mDiagonal[dofs[r]] += mWeights[p] * mKe[kElementDofs * r + r];
  }
}

void VoxelEqSolver4x2::ElementProducts(Part part, const Vector& x, Vector& y) {
  const int count = mElementCount;
  const double* xv = x.data();
  const double* ke = mKe;
  const int* dofTable = mElementDofs.data();
  const double* weights = mWeights.data();
  double* results = mElementResults.data();
#pragma omp parallel for schedule(static)
  for (int p = 0; p < count; ++p) {
    const int* dofs = dofTable + kElementDofs * static_cast<std::size_t>(p);
    double u[kElementDofs];
    for (int j = 0; j < kElementDofs; ++j) u[j] = xv[dofs[j]];
    for (int r = 0; r < kElementDofs; ++r) {
      // For row 3 the lower part takes columns 0 to 2 and the upper part 4 to 7. The diagonal is
      // in neither, which is why CalcDUVect and CalcDLVect add it afterwards.
      const int begin = part == Part::kUpper ? r + 1 : 0;
      const int end = part == Part::kLower ? r : kElementDofs;
      double sum = 0.0;
      for (int j = begin; j < end; ++j) sum += ke[kElementDofs * r + j] * u[j];
      results[kElementDofs * static_cast<std::size_t>(p) + r] = weights[p] * sum;
    }
  }
  // Cleared only after every element has gathered its values, so this step does not disturb the
  // input even if y is x.
  Fill(y, mDofCount, 0.0);
  double* yv = y.data();
  // Neighbouring elements share nodes, so a parallel loop here would race on their entries and
  // change the order of addition.
  for (int p = 0; p < count; ++p) {
    const int* dofs = dofTable + kElementDofs * static_cast<std::size_t>(p);
    const double* res = results + kElementDofs * static_cast<std::size_t>(p);
    for (int r = 0; r < kElementDofs; ++r) yv[dofs[r]] += res[r];
  }
}

void VoxelEqSolver4x2::CalcAVect(const Vector& x, Vector& y) {
  ElementProducts(Part::kAll, x, y);
  // Only the result rows are cleared; prescribed values in x have already entered the rows of the
  // free DOFs.
  ZeroFixedDofs(y);
}

void VoxelEqSolver4x2::CalcResidual(const Vector& x, Vector& r) {
  CalcAVect(x, r);
  const double* b = mRhs->data();
  double* rv = r.data();
  // CalcAVect left 0 at the fixed DOFs, so b passes through there unchanged.
  for (int i = 0; i < mDofCount; ++i) rv[i] = b[i] - rv[i];
}

void VoxelEqSolver4x2::CalcDUVect(const Vector& x, Vector& y) {
  ElementProducts(Part::kUpper, x, y);
  MultiplyAdd(y, mDiagonal, x);
}

void VoxelEqSolver4x2::CalcDLVect(const Vector& x, Vector& y) {
  ElementProducts(Part::kLower, x, y);
  MultiplyAdd(y, mDiagonal, x);
}

// Computes one row of the product from the up to four elements around the node. It reads v as it
// stands, so a sweep sees the entries it has already updated.
double VoxelEqSolver4x2::RowSum(int dof, Part part, const double* v) const {
  const int component = dof & 1;
  const int g = mNodeToVoxel[dof / 2];
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    // The element that has this node as its corner k. The tests below skip places outside the
    // grid, voxels without a node and nodes without an element, as happens at the edge of the
    // part.
    const int ev = g + mElementOffsets[k];
    if (ev < 0 || ev >= mVoxelCount) continue;
    const int lowerLeft = mVoxelToNode[ev];
    if (lowerLeft <= 0) continue;
    const int p = mElementAtNode[lowerLeft];
    if (p < 0) continue;
    // The second component at corner 2 is local row 5.
    const int r = 2 * k + component;
    const int begin = part == Part::kUpper ? r + 1 : 0;
    const int end = part == Part::kLower ? r : kElementDofs;
    const int* dofs = &mElementDofs[kElementDofs * static_cast<std::size_t>(p)];
    double s = 0.0;
    for (int j = begin; j < end; ++j) s += mKe[kElementDofs * r + j] * v[dofs[j]];
    sum += mWeights[p] * s;
  }
  return sum;
}

void VoxelEqSolver4x2::ForwardGSRelaxation(const Vector& b, Vector& x, double weight, bool zeroStart) {
  const double* d = mDiagonal.data();
  for (int p = 0; p < mFreeCount; ++p) {
    const int i = mDofOrder[p];
    // The caller must pass x already zero at the free DOFs, as it is not cleared here. Later free
    // columns then contribute nothing and only the lower part is summed; the diagonal term is the
    // separate - x[i].
    if (zeroStart)
      x[i] += weight * ((b[i] - RowSum(i, Part::kLower, x.data())) / d[i] - x[i]);
    else
      x[i] += weight * (b[i] - RowSum(i, Part::kAll, x.data())) / d[i];
  }
}

void VoxelEqSolver4x2::BackwardGSRelaxation(const Vector& b, Vector& x, double weight) {
  const double* d = mDiagonal.data();
  for (int p = mFreeCount - 1; p >= 0; --p) {
    const int i = mDofOrder[p];
    // The full row includes the diagonal, so b minus the row is the current residual at i. With b
    // = 10, a row sum of 6, d = 8 and weight 1, x grows by 0.5.
    x[i] += weight * (b[i] - RowSum(i, Part::kAll, x.data())) / d[i];
  }
}

void VoxelEqSolver4x2::ForwardSubstitute(const Vector& d, const Vector& r, Vector& y) {
  for (int p = 0; p < mFreeCount; ++p) {
    const int i = mDofOrder[p];
    // Ascending order makes every free y that the lower part reads final. Fixed entries of y are
    // read but not written, so they must hold 0 for a solve over the free DOFs alone.
    y[i] = (r[i] - RowSum(i, Part::kLower, y.data())) / d[i];
  }
}

void VoxelEqSolver4x2::BackwardSubstitute(const Vector& d, const Vector& r, Vector& z) {
  // Runs downwards because the upper part reads only DOFs after i, which must be solved first.
  for (int p = mFreeCount - 1; p >= 0; --p) {
    const int i = mDofOrder[p];
    z[i] = (r[i] - RowSum(i, Part::kUpper, z.data())) / d[i];
  }
}

void VoxelEqSolver4x2::BackwardSubstituteN(const Vector& d, const Vector& y, Vector& z) {
  for (int p = mFreeCount - 1; p >= 0; --p) {
    const int i = mDofOrder[p];
    // Only the U z term is divided: the factor D applied to y cancels against the division by the
    // diagonal.
    z[i] = y[i] - RowSum(i, Part::kUpper, z.data()) / d[i];
  }
}

void VoxelEqSolver4x2::ResetPreconditioner() { Fill(*mPrecondOutput, mDofCount, 0.0); }

void VoxelEqSolver4x2::ApplyPreconditioner() {
  // DiagonalSolve writes free entries only, so this keeps the fixed ones at zero. It runs before
  // the input is read, so input and output must be different vectors.
  ResetPreconditioner();
  DiagonalSolve(*mPrecondInput, *mPrecondOutput);
}

std::size_t VoxelEqSolver4x2::MemoryBytes() const {
  // Within the base method sizeof(*this) is the size of the base class, so the difference adds the
  // members declared here, the element matrix among them.
  return VoxelEqSolver::MemoryBytes() + (sizeof(*this) - sizeof(VoxelEqSolver)) +
         sizeof(double) * (mElementResults.capacity() + mWeights.capacity()) +
         sizeof(int) * (mElementDofs.capacity() + mElementAtNode.capacity());
}
