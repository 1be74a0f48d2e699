/*
 * Stores one linear system as a flat binary file, reads it back with checks on sizes and index
 * ranges, and hands it to an equation solver. Values travel as raw bytes without field names, so
 * WriteSystemDump and ReadSystemDump must visit the fields in the same order, and a file suits
 * only builds with the same type sizes, padding and byte order. A new solver goes through
 * LoadSystemDump, which sets up the grid and ends in ReloadSystemDump; the latter alone serves a
 * further solve on that grid.
 */
#include "vesasolver/solver/SystemDump.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <type_traits>

#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/solver/ResultCodes.h"

const char* const kSystemDumpVariable = "TOVRANE_SYSTEM_DUMP";

namespace {

// No terminating zero, so sizeof gives exactly the eight bytes written and compared.
constexpr char kMagic[8] = {'T', 'V', 'S', 'Y', 'S', 'T', 'M', '1'};

class Writer {
 public:
  explicit Writer(const std::string& path) : mOut(path, std::ios::binary | std::ios::trunc) {}
  template <class T>
  void Value(const T& v) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    mOut.write(reinterpret_cast<const char*>(&v), sizeof(T));
  }
  template <class T>
  void Array(const std::vector<T>& v) {
    // The element count goes first as 64 bits, whatever the width of size_t; an empty array is
    // just a zero count.
    Value(static_cast<std::int64_t>(v.size()));
    if (!v.empty()) mOut.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(sizeof(T) * v.size()));
  }
  void Raw(const void* data, std::size_t bytes) { mOut.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes)); }
  // Stream errors persist, so one call after the last write also reports a failed open or an
  // earlier failed write. The flush brings out errors still hidden in the buffer.
  bool Good() { return static_cast<bool>(mOut.flush()); }

 private:
  std::ofstream mOut;
};

class Reader {
 public:
  explicit Reader(const std::string& path) : mIn(path, std::ios::binary) {}
  bool Open() const { return mIn.is_open(); }
  template <class T>
  void Value(T& v) {
    // A short read sets the stream's fail state and later reads then do nothing, so callers may
    // check once after a group of values.
    mIn.read(reinterpret_cast<char*>(&v), sizeof(T));
  }
  // Arrays longer than the limit are refused rather than allocated.
  template <class T>
  bool Array(std::vector<T>& v, std::int64_t limit) {
    std::int64_t n = -1;
    Value(n);
    // The count is tested before the resize, so a damaged file cannot ask for more memory than the
    // caller's limit allows.
    if (!mIn || n < 0 || n > limit) return false;
    v.resize(static_cast<std::size_t>(n));
    if (n > 0) mIn.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(sizeof(T) * n));
    return static_cast<bool>(mIn);
  }
  void Raw(void* data, std::size_t bytes) { mIn.read(static_cast<char*>(data), static_cast<std::streamsize>(bytes)); }
  bool Good() const { return static_cast<bool>(mIn); }

 private:
  std::ifstream mIn;
};

}  // namespace

bool WriteSystemDump(const std::string& path, const VoxelSystemDump& d, std::string& error) {
  Writer w(path);
  w.Raw(kMagic, sizeof(kMagic));
  w.Value(d.flags);
  w.Value(d.nx);
  w.Value(d.ny);
  w.Value(d.nz);
  w.Value(d.h);
  w.Raw(d.origin, sizeof(d.origin));
  w.Array(d.voxelFlags);
  w.Value(d.dofCount);
  w.Array(d.nodeToVoxel);
  w.Array(d.voxelToNode);
  w.Array(d.freeDofs);
  w.Array(d.elements);
  w.Array(d.rhs);
  w.Array(d.solution);
  w.Raw(d.ke, sizeof(d.ke));
  w.Value(d.slipPenalty);
  w.Array(d.slips);
  w.Value(d.relaxation);
  w.Value(d.tolerance);
  if (!w.Good()) {
    error = "cannot write the system dump [" + path + "]";
    return false;
  }
  return true;
}

// On failure the dump may already be partly overwritten; on success the error text is left
// untouched.
bool ReadSystemDump(const std::string& path, VoxelSystemDump& d, std::string& error) {
  Reader r(path);
  if (!r.Open()) {
    error = "cannot open the system dump [" + path + "]";
    return false;
  }
  auto refuse = [&](const char* what) {
    error = std::string("system dump [") + path + "]: " + what;
    return false;
  };
  char magic[8] = {};
  r.Raw(magic, sizeof(magic));
  if (!r.Good() || std::memcmp(magic, kMagic, sizeof(magic)) != 0) return refuse("not a system dump");
  r.Value(d.flags);
  r.Value(d.nx);
  r.Value(d.ny);
  r.Value(d.nz);
  r.Value(d.h);
  r.Raw(d.origin, sizeof(d.origin));
  if (!r.Good() || d.nx < 1 || d.ny < 1 || d.nz < 1) return refuse("bad grid dimensions");
  // Widening the first factor makes the product 64 bits: 2000 x 2000 x 600 gives 2400000000, which
  // the next check refuses because voxel indices are ints.
  const std::int64_t voxels = static_cast<std::int64_t>(d.nx) * d.ny * d.nz;
  if (voxels > (std::int64_t{1} << 31) - 1) return refuse("grid too large");
  if (!r.Array(d.voxelFlags, voxels) || static_cast<std::int64_t>(d.voxelFlags.size()) != voxels)
    return refuse("truncated voxel flags");
  r.Value(d.dofCount);
  if (!r.Good() || d.dofCount < 3) return refuse("bad DOF count");
  const std::int64_t n = d.dofCount;
  // The limits only cap these lengths; arrays that need an exact length are compared separately.
  if (!r.Array(d.nodeToVoxel, n) || !r.Array(d.voxelToNode, voxels) || !r.Array(d.freeDofs, n) || !r.Array(d.elements, voxels) ||
      !r.Array(d.rhs, n) || !r.Array(d.solution, n))
    return refuse("truncated arrays");
  if (static_cast<std::int64_t>(d.rhs.size()) != n || static_cast<std::int64_t>(d.solution.size()) != n)
    return refuse("vectors do not match the DOF count");
  r.Raw(d.ke, sizeof(d.ke));
  r.Value(d.slipPenalty);
  if (!r.Array(d.slips, n)) return refuse("truncated slip nodes");
  r.Value(d.relaxation);
  r.Value(d.tolerance);
  if (!r.Good()) return refuse("truncated settings");

  if (static_cast<std::int64_t>(d.voxelToNode.size()) != voxels) return refuse("node numbers do not match the grid");
  // Entry 0 counts as a slot, so with 5 entries the numbers 0 to 4 pass and 5 is refused.
  const std::int64_t nodeSlots = static_cast<std::int64_t>(d.nodeToVoxel.size());
  for (int v : d.nodeToVoxel)
    if (v < 0 || v >= voxels) return refuse("node outside the grid");
  for (int node : d.voxelToNode)
    if (node < 0 || node >= nodeSlots) return refuse("node number out of range");
  for (int v : d.elements)
    if (v < 0 || v >= voxels) return refuse("element outside the grid");
  // Numbers 0 to 2 are refused along with those at or beyond the DOF count.
  for (int dof : d.freeDofs)
    if (dof < 3 || dof >= n) return refuse("free DOF out of range");
  return true;
}

void LoadSystemDump(VoxelSystemDump& d, VoxelEqSolver8x3& solver) {
  MeshGrid local(d.voxelFlags.data(), d.nx, d.ny, d.nz, d.h, d.origin[0], d.origin[1], d.origin[2]);
  // Only the smoother bits are taken from the flags: 89 & 24 gives 24, Gauss-Seidel.
  solver.SetSmootherType(d.flags & kSolverSmootherMask);
  solver.SetDofCount(d.dofCount, static_cast<int>(d.elements.size()));
  solver.InitGrid(local, d.voxelToNode.data(), d.nodeToVoxel.data());
  ReloadSystemDump(d, solver);
}

void ReloadSystemDump(VoxelSystemDump& d, VoxelEqSolver8x3& solver) {
  solver.SetSlipNodes(d.slips.empty() ? nullptr : &d.slips);
  // The solver appends the fixed DOFs after the free ones.
  d.order = d.freeDofs;
  // Copying afresh discards what an earlier solve left in the order. With 30 DOFs and 12 free
  // ones, 18 zeros follow as room; the resize comes before data() is taken, since it may move the
  // storage.
  d.order.resize(static_cast<std::size_t>(d.dofCount), 0);
  solver.SetSystem(static_cast<int>(d.freeDofs.size()), d.order.data(), static_cast<int>(d.elements.size()), d.elements.data(), &d.rhs,
                   &d.solution);
  solver.SetElementStiffness(d.ke);
  solver.SetupSlipPenalty(d.slipPenalty);
  solver.SetRelaxationFactor(d.relaxation);
  solver.SetTolerance(d.tolerance);
}
