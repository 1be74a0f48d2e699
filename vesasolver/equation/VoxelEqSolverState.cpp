// The equation solvers' binary state file and their raw allocation helpers.
//
// Layout: every integer a little-endian int32, every real a little-endian float64,
// no header. Base items: voxel count, voxel-to-node map (voxel count entries), DOF
// count n, node-to-voxel map (n / 3 entries), free count, the free part of the DOF
// order list, element count, the element list, then the diagonal, the right-hand
// side and the solution (n reals each). The 3D element class appends Ke (576 reals,
// row by row), a count and the element DOF table (8 x-DOFs per element), a count and
// the node-to-element slots, the 9 colour starts, a count and the element weights,
// the relaxation, a reserved int32 and the smoother type. Reading follows the same
// order as writing.
//
// A reader never trusts the file: every item is read and checked before the solver
// changes, so a short, truncated or inconsistent file leaves the solver as it was.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "vesasolver/equation/VoxelEqSolver.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"

namespace {

// Items are converted in slices of this many values, so that a count read from a
// damaged file never asks for more memory than the file actually holds.
constexpr std::size_t kSlice = 1 << 16;

bool WriteBytes(std::FILE* file, const unsigned char* bytes, std::size_t count) {
  return std::fwrite(bytes, 1, count, file) == count;
}

bool WriteInts(std::FILE* file, const int* values, std::size_t count) {
  unsigned char buffer[4 * 1024];
  for (std::size_t begin = 0; begin < count; begin += 1024) {
    const std::size_t end = std::min(count, begin + 1024);
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t v = static_cast<std::uint32_t>(values[i]);
      for (int b = 0; b < 4; ++b) buffer[4 * (i - begin) + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    if (!WriteBytes(file, buffer, 4 * (end - begin))) return false;
  }
  return true;
}

bool WriteInt(std::FILE* file, int value) { return WriteInts(file, &value, 1); }

bool WriteReals(std::FILE* file, const double* values, std::size_t count) {
  unsigned char buffer[8 * 1024];
  for (std::size_t begin = 0; begin < count; begin += 1024) {
    const std::size_t end = std::min(count, begin + 1024);
    for (std::size_t i = begin; i < end; ++i) {
      std::uint64_t v;
      std::memcpy(&v, &values[i], sizeof(v));
      for (int b = 0; b < 8; ++b) buffer[8 * (i - begin) + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    if (!WriteBytes(file, buffer, 8 * (end - begin))) return false;
  }
  return true;
}

bool WriteReal(std::FILE* file, double value) { return WriteReals(file, &value, 1); }

// Reads count int32 values into out (replacing its content); false on a short read.
bool ReadInts(std::FILE* file, std::size_t count, std::vector<int>& out) {
  out.clear();
  std::vector<unsigned char> buffer;
  for (std::size_t begin = 0; begin < count; begin += kSlice) {
    const std::size_t size = std::min(count - begin, kSlice);
    buffer.resize(4 * size);
    if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) return false;
    for (std::size_t i = 0; i < size; ++i) {
      std::uint32_t v = 0;
      for (int b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(buffer[4 * i + b]) << (8 * b);
      out.push_back(static_cast<int>(v));
    }
  }
  return true;
}

bool ReadInt(std::FILE* file, int& value) {
  std::vector<int> one;
  if (!ReadInts(file, 1, one)) return false;
  value = one[0];
  return true;
}

bool ReadReals(std::FILE* file, std::size_t count, std::vector<double>& out) {
  out.clear();
  std::vector<unsigned char> buffer;
  for (std::size_t begin = 0; begin < count; begin += kSlice) {
    const std::size_t size = std::min(count - begin, kSlice);
    buffer.resize(8 * size);
    if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) return false;
    for (std::size_t i = 0; i < size; ++i) {
      std::uint64_t v = 0;
      for (int b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(buffer[8 * i + b]) << (8 * b);
      double d;
      std::memcpy(&d, &v, sizeof(d));
      out.push_back(d);
    }
  }
  return true;
}

bool ReadReal(std::FILE* file, double& value) {
  std::vector<double> one;
  if (!ReadReals(file, 1, one)) return false;
  value = one[0];
  return true;
}

// A count item: non-negative.
bool ReadCount(std::FILE* file, int& count) { return ReadInt(file, count) && count >= 0; }

bool AllIn(const std::vector<int>& values, long low, long high) {
  return std::all_of(values.begin(), values.end(), [&](int v) { return v >= low && v < high; });
}

}  // namespace

// What a state file holds of the base, read but not yet adopted.
struct VoxelEqSolver::StateItems {
  int voxelCount = 0;
  std::vector<int> voxelToNode;
  int dofCount = 0;
  std::vector<int> nodeToVoxel;
  int freeCount = 0;
  std::vector<int> freeDofs;
  int elementCount = 0;
  std::vector<int> elements;
  Vector diagonal;
  Vector rhs;
  Vector solution;
};

bool VoxelEqSolver::AllocateDoubles(int n, double** out) {
  *out = n < 0 ? nullptr : new (std::nothrow) double[static_cast<std::size_t>(n)];
  return *out != nullptr;
}

bool VoxelEqSolver::AllocateInts(int n, int** out) {
  *out = n < 0 ? nullptr : new (std::nothrow) int[static_cast<std::size_t>(n)];
  return *out != nullptr;
}

bool VoxelEqSolver::WriteState(std::FILE* file) const { return WriteBaseState(file); }

bool VoxelEqSolver::ReadState(std::FILE* file) {
  StateItems items;
  if (!ReadBaseState(file, items)) return false;
  AdoptBaseState(items);
  return true;
}

bool VoxelEqSolver::WriteBaseState(std::FILE* file) const {
  if (!file || !mRhs || !mSolution || !mDofOrder || !mVoxelToNode || !mNodeToVoxel) return false;
  const std::size_t n = static_cast<std::size_t>(mDofCount);
  if (mRhs->size() < n || mSolution->size() < n || mDiagonal.size() < n) return false;
  return WriteInt(file, mVoxelCount) && WriteInts(file, mVoxelToNode, static_cast<std::size_t>(mVoxelCount)) &&
         WriteInt(file, mDofCount) && WriteInts(file, mNodeToVoxel, n / 3) && WriteInt(file, mFreeCount) &&
         WriteInts(file, mDofOrder, static_cast<std::size_t>(mFreeCount)) && WriteInt(file, mElementCount) &&
         WriteInts(file, mElements, static_cast<std::size_t>(mElementCount)) &&
         WriteReals(file, mDiagonal.data(), n) && WriteReals(file, mRhs->data(), n) &&
         WriteReals(file, mSolution->data(), n);
}

bool VoxelEqSolver::ReadBaseState(std::FILE* file, StateItems& s) const {
  if (!file) return false;
  // The grid comes from InitGrid: the file must be of a grid of the same size.
  if (!ReadCount(file, s.voxelCount) || s.voxelCount != mVoxelCount || s.voxelCount == 0) return false;
  if (!ReadInts(file, static_cast<std::size_t>(s.voxelCount), s.voxelToNode)) return false;
  if (!ReadCount(file, s.dofCount) || s.dofCount < 3) return false;
  const std::size_t n = static_cast<std::size_t>(s.dofCount);
  if (!ReadInts(file, n / 3, s.nodeToVoxel)) return false;
  if (!AllIn(s.voxelToNode, 0, static_cast<long>(n / 3)) || !AllIn(s.nodeToVoxel, 0, s.voxelCount)) return false;
  if (!ReadCount(file, s.freeCount) || s.freeCount > s.dofCount) return false;
  if (!ReadInts(file, static_cast<std::size_t>(s.freeCount), s.freeDofs)) return false;
  // Strictly ascending, and each a DOF of a node that the node map holds.
  const int dofEnd = 3 * (s.dofCount / 3);
  for (int p = 0; p < s.freeCount; ++p)
    if (s.freeDofs[p] < (p ? s.freeDofs[p - 1] + 1 : 0) || s.freeDofs[p] >= dofEnd) return false;
  if (!ReadCount(file, s.elementCount) || s.elementCount > s.voxelCount) return false;
  if (!ReadInts(file, static_cast<std::size_t>(s.elementCount), s.elements)) return false;
  if (!AllIn(s.elements, 0, s.voxelCount)) return false;
  return ReadReals(file, n, s.diagonal) && ReadReals(file, n, s.rhs) && ReadReals(file, n, s.solution);
}

void VoxelEqSolver::AdoptBaseState(StateItems& s) {
  mOwnVoxelToNode = std::move(s.voxelToNode);
  mOwnNodeToVoxel = std::move(s.nodeToVoxel);
  mVoxelToNode = mOwnVoxelToNode.data();
  mNodeToVoxel = mOwnNodeToVoxel.data();
  SetDofCount(s.dofCount, s.elementCount);
  // The free part, then room for the fixed DOFs and one spare entry.
  mOwnDofOrder = std::move(s.freeDofs);
  mOwnDofOrder.resize(static_cast<std::size_t>(s.dofCount) + 1, 0);
  mFreeCount = s.freeCount;
  mDofOrder = mOwnDofOrder.data();
  AppendFixedDofs();
  mOwnElements = std::move(s.elements);
  mElementCount = s.elementCount;
  mElements = mOwnElements.data();
  mDiagonal = std::move(s.diagonal);
  mOwnRhs = std::move(s.rhs);
  mOwnSolution = std::move(s.solution);
  mRhs = &mOwnRhs;
  mSolution = &mOwnSolution;
  // The slip list of the writer's caller is not part of the file.
  mSlipNodes = nullptr;
}

bool VoxelEqSolver8x3::WriteState(std::FILE* file) const {
  if (!file) return false;
  // The slip term and the stress term live in vectors the file has no items for; a
  // solver that reads such a file back would solve another system.
  if (!mSlipDofs.empty() || mStressStiffening) return false;
  if (!WriteBaseState(file)) return false;
  const int count = mElementCount;
  std::vector<int> elementDofs(8 * static_cast<std::size_t>(count));
  for (int p = 0; p < count; ++p)
    for (int k = 0; k < 8; ++k) elementDofs[8 * static_cast<std::size_t>(p) + k] = ElementDof(p, k);
  const int slots = static_cast<int>(mNodeElementSlot.size());
  const int weights = static_cast<int>(mWeights.size());
  return WriteReals(file, mKe, 576) && WriteInt(file, static_cast<int>(elementDofs.size())) &&
         WriteInts(file, elementDofs.data(), elementDofs.size()) && WriteInt(file, slots) &&
         (slots == 0 || WriteInts(file, mNodeElementSlot.data(), mNodeElementSlot.size())) &&
         WriteInts(file, mColourStart, 9) && WriteInt(file, weights) &&
         (weights == 0 || WriteReals(file, mWeights.data(), mWeights.size())) && WriteReal(file, mRelaxation) &&
         WriteInt(file, mReserved) && WriteInt(file, mSmootherType);
}

bool VoxelEqSolver8x3::ReadState(std::FILE* file) {
  StateItems base;
  if (!ReadBaseState(file, base)) return false;
  const int count = base.elementCount;
  const long n = base.dofCount;

  std::vector<double> ke;
  if (!ReadReals(file, 576, ke)) return false;
  int entries = 0;
  std::vector<int> elementDofs;
  if (!ReadCount(file, entries) || entries != 8 * count) return false;
  if (!ReadInts(file, static_cast<std::size_t>(entries), elementDofs)) return false;
  // Every corner's three DOFs inside the system, and each odd corner the node one
  // step along x from the even corner before it (the operator keeps the pairs).
  for (int p = 0; p < count; ++p)
    for (int m = 0; m < 4; ++m) {
      const int d0 = elementDofs[8 * static_cast<std::size_t>(p) + 2 * m];
      const int d1 = elementDofs[8 * static_cast<std::size_t>(p) + 2 * m + 1];
      if (d0 < 0 || d0 % 3 != 0 || d1 != d0 + 3 || d1 + 2 >= n) return false;
    }
  int slots = 0;
  std::vector<int> nodeElementSlot;
  if (!ReadCount(file, slots) || (slots != 0 && slots != n / 3) || (slots == 0 && count > 0)) return false;
  if (!ReadInts(file, static_cast<std::size_t>(slots), nodeElementSlot)) return false;
  if (!AllIn(nodeElementSlot, -1, count)) return false;
  std::vector<int> colourStart;
  if (!ReadInts(file, 9, colourStart)) return false;
  if (colourStart[0] != 0 || colourStart[8] != count) return false;
  for (int c = 0; c < 8; ++c)
    if (colourStart[c + 1] < colourStart[c]) return false;
  int weightCount = 0;
  std::vector<double> weights;
  if (!ReadCount(file, weightCount) || weightCount != count) return false;
  if (!ReadReals(file, static_cast<std::size_t>(weightCount), weights)) return false;
  double relaxation = 0.0;
  int reserved = 0, smootherType = 0;
  if (!ReadReal(file, relaxation) || !ReadInt(file, reserved) || !ReadInt(file, smootherType)) return false;
  if (!std::isfinite(relaxation)) return false;

  // Everything is read and consistent: the solver takes it over.
  AdoptBaseState(base);
  std::copy(ke.begin(), ke.end(), mKe);
  elementkernels::BuildTables(mKe, elementkernels::Part::kFull, *mFull);
  elementkernels::BuildTables(mKe, elementkernels::Part::kLower, *mLower);
  elementkernels::BuildTables(mKe, elementkernels::Part::kUpper, *mUpper);
  mPairDofs.resize(4 * static_cast<std::size_t>(count));
  for (std::size_t q = 0; q < mPairDofs.size(); ++q) mPairDofs[q] = elementDofs[2 * q];
  mNodeElementSlot = std::move(nodeElementSlot);
  std::copy(colourStart.begin(), colourStart.end(), mColourStart);
  mWeights = std::move(weights);
  mRelaxation = relaxation;
  mReserved = reserved;
  mSmootherType = smootherType;
  mSlipPenalty = 0.0;
  mSlipDofs.clear();
  mSlipNormals.clear();
  mStressStiffening = false;
  mElementStresses.clear();
  mRowNode = -1;
  rowkernels::BuildHadamard(mKe, mHadamard);
  BuildRowLayout();
  return true;
}
