// The device kernels, run by the host back end with their launch shapes, against the
// processor's operator, transfers and plain loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "tests/vesasolver/gpu/GpuTestSupport.h"
#include "vesasolver/gpu/HostDeviceBackend.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/gpu/VoxelEqSolver8x3CU.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/gpu/VoxelEqSolverCuda.h"

namespace {

using gputest::Read;
using gputest::RelativeDifference;
using testsystem::VoxelSystem;

// Exposes the preconditioner vectors of a multigrid level 0 for driving its transfers.
class OpenMG : public VoxelEqSolver8x3MG {
 public:
  // Stores bare pointers without copying or taking ownership, so the three vectors must stay alive
  // and in place for as long as the transfers of this level are used.
  void SetPreconditionerVectors(Vector* input, Vector* output, Vector* scratch) {
    mPrecondInput = input;
    mPrecondOutput = output;
    mPrecondScratch = scratch;
  }
};

// Both solvers are attached to the same system and apply the operator to the same random x. The
// four trials use grids of 9x7x6, 10x7x7, 11x7x6 and 12x7x7 voxels, with a new random fill each
// time because rng carries on between trials.
TEST(DeviceKernels, OperatorEqualsTheProcessorOnRandomVoxelSets) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  std::mt19937 rng(11);
  for (int trial = 0; trial < 4; ++trial) {
    VoxelSystem s(9 + trial, 7, 6 + trial % 2);
    s.RandomSolid(rng, 0.7);
    s.ComputeMatrices();
    s.ClampAndLoadFarFace(1.0);
    // Slip nodes on the first free nodes; on odd trials one node is listed twice.
    for (int k = 0; k < 4; ++k) {
      SlipNode slip;
      // Gives the first DOF of nodes 2, 5, 8 and 11, that is 6, 15, 24 and 33.
      slip.dof = 3 * (2 + 3 * k);
      // The main direction rotates with k: (1, 0.5, 0), (0, 1, 0.5), (0.5, 0, 1) and again (1,
      // 0.5, 0). Two non-zero components make the slip term couple different DOFs of a node, which
      // an axis-aligned normal would not test.
      slip.normal[k % 3] = 1.0;
      slip.normal[(k + 1) % 3] = 0.5;
      s.slips.push_back(slip);
    }
    // Repeats the entry of node 5. The device result has to agree with the processor's for a list
    // that names the same node twice.
    if (trial % 2) s.slips.push_back(s.slips[1]);

    VoxelEqSolver8x3 cpu;
    s.Attach(cpu, VoxelEqSolver8x3::kSmootherJacobi);
    VoxelEqSolver8x3CU gpu;
    s.Attach(gpu, VoxelEqSolver8x3::kSmootherJacobi);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(s.n), yCpu(s.n, 0.0), yGpu(s.n, 0.0);
    for (double& v : x) v = u(rng);
    // Nodes are numbered from 1, so entries 0 to 2 belong to no node. They are zeroed so that no
    // random value can enter a product through them.
    x[0] = x[1] = x[2] = 0.0;
    cpu.CalcAVect(x, yCpu);

    gpu.RegisterVector(&x, s.n, true);
    double* dy = gpu.RegisterVector(&yGpu, s.n, false);
    // The vectors are registered and the levels set up before the counters are cleared, so the
    // launch count below covers the one product alone.
    gpu.SetupLevels();
    device.ClearCounters();
    gpu.CalcAVect(x, yGpu);
    // The product is read from the device array that registration returned; yGpu serves as the key
    // to that array in the call above.
    const std::vector<double> y = Read(dy, s.n);
    EXPECT_LT(RelativeDifference(y, yCpu), 1e-12) << "trial " << trial;
    // The DOF order lists the free DOFs first and the fixed ones from freeCount on. The product
    // must be exactly 0 at the fixed ones, not just small.
    for (int p = s.freeCount; p < s.n; ++p) EXPECT_EQ(y[s.order[p]], 0.0);
    // A single launch handles the whole slip list, whether it has four entries or five.
    EXPECT_EQ(device.Launches("AVectorSlipKernel"), 1);
    gpu.ReleaseDeviceMemory();
    EXPECT_EQ(device.AllocationCount(), 0u);
  }
}

TEST(DeviceKernels, LaunchShapesFollowTheGroupSizes) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  // Group 1 is empty and group 3 needs two rows of the AVectCUDA grid.
  const int groups[9] = {0, 3, 3, 40000 + 3, 40000 + 3, 40000 + 4, 40000 + 4, 40000 + 4, 40000 + 4};
  const int elements = groups[8];
  // Each element gets eight nodes of its own, and one more node stands for the unused node 0: 3 *
  // (8 * 40004 + 1) = 960099 DOFs.
  const int dofs = 3 * (8 * elements + 1);
  std::vector<int> table(8 * static_cast<std::size_t>(elements));
  // Entry i holds the first DOF of node i + 1: 3, 6, 9 and so on. No node occurs twice, so each
  // DOF receives exactly one contribution and the expected result can be checked exactly.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = 3 * static_cast<int>(i + 1);
  std::vector<double> weights(elements, 1.0), x(dofs, 1.0);
  int* dTable = vesacuda::DeviceUpload(static_cast<int>(table.size()), table.data());
  double* dWeights = vesacuda::DeviceUpload(elements, weights.data());
  double* dx = vesacuda::DeviceUpload(dofs, x.data());
  double* dy = vesacuda::DeviceAllocate(dofs);
  double ke[576] = {};
  // Index 25 * i is row i, column i of the 24 x 24 matrix, so the stiffness is twice the identity
  // and each element maps ones to twos.
  for (int i = 0; i < 24; ++i) ke[25 * i] = 2.0;
  vesacuda::UploadElementStiffness(ke);
  device.ClearCounters();
  vesacuda::LaunchAVect(dofs, dTable, dx, dy, dWeights, groups);
  ASSERT_EQ(device.Launches("AVectCUDA"), 3);  // groups 0, 2 and 4 (5 to 7 are empty too)
  std::vector<int> rows;
  for (const auto& r : device.LaunchLog()) {
    if (r.kernel != "AVectCUDA") continue;
    EXPECT_EQ(r.shape.block.x, 32u);
    EXPECT_EQ(r.shape.block.y, 8u);
    EXPECT_EQ(r.shape.grid.x, 1024u);
    rows.push_back(static_cast<int>(r.shape.grid.y));
  }
  // A grid row offers 1024 blocks x 32 = 32768 threads in x. The group of 40000 elements therefore
  // needs a second row, while the groups of 3 and 1 fit in one; empty groups add no entry.
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 1}));
  // Every element of every group has added 2 x 1 at its 24 DOFs.
  const std::vector<double> y = Read(dy, dofs);
  // Starts after the three entries of node 0 and runs to the end of the array, since 3 + 24 *
  // 40004 = 960099.
  for (int i = 3; i < 3 + 24 * elements; ++i) ASSERT_EQ(y[i], 2.0) << i;

  // One-dimensional kernels: 256 threads and at most 1024 blocks that stride over the rest.
  const int n = 300000;
  std::vector<double> d(n);
  // Every seventh entry is 0 to exercise the zero case; the others run from 0.5 to 4.5. The length
  // exceeds 1024 * 256 = 262144, so the last 37856 entries are reached only if the blocks stride
  // on correctly.
  for (int i = 0; i < n; ++i) d[i] = (i % 7 == 0) ? 0.0 : 0.5 + i % 5;
  double* dd = vesacuda::DeviceUpload(n, d.data());
  double* inv = vesacuda::DeviceAllocate(n);
  device.ClearCounters();
  vesacuda::LaunchInvert(n, dd, inv);
  ASSERT_EQ(device.LaunchLog().size(), 1u);
  EXPECT_EQ(device.LaunchLog()[0].shape.grid.x, 1024u);
  EXPECT_EQ(device.LaunchLog()[0].shape.block.x, 256u);
  // The block count is rounded up: 1000 entries need 4 blocks of 256, the last one partly filled.
  EXPECT_EQ(vesacuda::StridedShape(1000).grid.x, 4u);
  const std::vector<double> result = Read(inv, n);
  // Exact equality is fair here because each entry is one division. The reciprocal of 0 is defined
  // as 0, not infinity.
  for (int i = 0; i < n; ++i) ASSERT_EQ(result[i], d[i] == 0.0 ? 0.0 : 1.0 / d[i]) << i;

  // In place, as the solvers call it: zero entries of the diagonal stay 0.
  vesacuda::LaunchInvert(n, dd, dd);
  // A step of 7 visits just the entries that were set to 0 above.
  const std::vector<double> inPlace = Read(dd, n);
  for (int i = 0; i < n; i += 7) ASSERT_EQ(inPlace[i], 0.0);
  for (void* p : {static_cast<void*>(dTable), static_cast<void*>(dWeights), static_cast<void*>(dx),
                  static_cast<void*>(dy), static_cast<void*>(dd), static_cast<void*>(inv)})
    vesacuda::DeviceFree(p);
  EXPECT_EQ(device.AllocationCount(), 0u);
}

TEST(DeviceKernels, SetValueSkipsPlaceholderIndicesAndHelpersSkipEmptyArrays) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  const std::vector<int> index = {0, 4, -3, 7, 1};
  std::vector<double> v(9, 5.0);
  int* di = vesacuda::DeviceUpload(static_cast<int>(index.size()), index.data());
  double* dv = vesacuda::DeviceUpload(9, v.data());
  vesacuda::LaunchSetVectorValue(static_cast<int>(index.size()), di, dv, -1.0);
  // Indices 4, 7 and 1 are written. Both 0 and -3 count as placeholders, so entry 0 keeps its 5
  // and nothing is written before the array.
  EXPECT_EQ(Read(dv, 9), (std::vector<double>{5, -1, 5, 5, -1, 5, 5, -1, 5}));
  // Zero-length arrays are never allocated, and a zero-length launch launches nothing.
  device.ClearCounters();
  // An empty array is represented by a null pointer, so code that holds such a pointer must go
  // with a count of 0.
  EXPECT_EQ(vesacuda::DeviceAllocate(0), nullptr);
  EXPECT_EQ(vesacuda::DeviceUpload(0, v.data()), nullptr);
  vesacuda::LaunchSetVectorValue(0, di, dv, 1.0);
  EXPECT_TRUE(device.LaunchLog().empty());
  // Device arrays hold one element more than asked for.
  const std::size_t before = device.AllocatedBytes();
  double* three = vesacuda::DeviceAllocate(3);
  // Three entries asked for take 4 * 8 = 32 bytes. The read below also shows that a new array
  // starts out as zeros.
  EXPECT_EQ(device.AllocatedBytes() - before, 4 * sizeof(double));
  EXPECT_EQ(Read(three, 3), (std::vector<double>{0, 0, 0}));
  vesacuda::DeviceFree(three);
  vesacuda::DeviceFree(di);
  vesacuda::DeviceFree(dv);
}

TEST(DeviceKernels, FillSetsTheFirstEntriesToAnyValue) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  // Longer than one upload slice, so that the slices meet correctly.
  const int n = (1 << 16) + 5;
  const std::vector<double> start(n, 7.0);
  double* dv = vesacuda::DeviceUpload(n, start.data());
  struct Case {
    int count;
    double value;
  };
  // The cases run in turn on the same array. The first leaves the last two entries at 7, -0.0 then
  // overwrites the +0.0 of the case before it, and a count of 0 must change nothing.
  for (const Case& c : {Case{n - 2, 2.5}, Case{3, 0.0}, Case{5, -0.0}, Case{n, -1e300}, Case{0, 4.0}}) {
    // The expectation starts from the current device contents, so entries beyond the count are
    // checked to be untouched.
    std::vector<double> expected = Read(dv, n);
    std::fill(expected.begin(), expected.begin() + c.count, c.value);
    vesacuda::DeviceFill(dv, c.count, c.value);
    const std::vector<double> got = Read(dv, n);
    ASSERT_EQ(got, expected) << c.count << " " << c.value;
    // The comparison above treats -0.0 and 0.0 as equal, so the sign bit is checked separately.
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(std::signbit(got[i]), std::signbit(c.value)) << i;
  }
  vesacuda::DeviceFree(dv);
}

TEST(DeviceKernels, UncalledKernelsMatchPlainLoops) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // The sizes cover a single entry, one short of a full block, one past two blocks, and 70000,
  // which exceeds the 64 * 256 = 16384 threads of the largest grid used below.
  for (int n : {1, 255, 513, 70000}) {
    std::vector<double> a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = u(rng);
      b[i] = u(rng);
    }
    double dot = 0.0, norm2 = 0.0;
    for (int i = 0; i < n; ++i) {
      dot += a[i] * b[i];
      norm2 += a[i] * a[i];
    }
    double* da = vesacuda::DeviceUpload(n, a.data());
    double* db = vesacuda::DeviceUpload(n, b.data());
    for (unsigned grid : {1u, 3u, 64u}) {
      devicekernels::LaunchShape s;
      s.grid.x = grid;
      s.block.x = 256;
      // Holds one partial sum per block. With n = 1 and 64 blocks, 63 blocks have nothing to add
      // and must still leave 0, or the total would be wrong.
      double* partial = vesacuda::DeviceAllocate(static_cast<int>(grid));
      device.DotProdKernel(s, n, da, db, partial);
      std::vector<double> p = Read(partial, static_cast<int>(grid));
      double sum = 0.0;
      for (double v : p) sum += v;
      // The kernel adds in a different order from the plain loop, so rounding differs and the
      // tolerance grows with n.
      EXPECT_NEAR(sum, dot, 1e-12 * n) << n << " " << grid;
      // Writes into the array that still holds the partial dot products, so the kernel must
      // overwrite its entries rather than add to them.
      device.Norm2Kernel(s, n, da, partial);
      p = Read(partial, static_cast<int>(grid));
      sum = 0.0;
      for (double v : p) sum += v;
      EXPECT_NEAR(sum, norm2, 1e-12 * n) << n << " " << grid;
      vesacuda::DeviceFree(partial);
    }
    double* out = vesacuda::DeviceAllocate(n);
    device.AddVectorsKernel(vesacuda::StridedShape(n), n, -2.5, da, db, out);
    const std::vector<double> sum = Read(out, n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(sum[i], a[i] + -2.5 * b[i]);
    EXPECT_NEAR(vesacuda::DeviceDot(n, da, db), dot, 1e-12 * n);
    // DeviceNorm returns the root, whereas the partial sums of Norm2Kernel add up to the square.
    EXPECT_NEAR(vesacuda::DeviceNorm(n, da), std::sqrt(norm2), 1e-12 * n);
    for (double* p : {da, db, out}) vesacuda::DeviceFree(p);
  }
}

// A multigrid hierarchy of a partly filled block with a clamped face, for the transfers.
struct Hierarchy {
  // Members are destroyed in reverse order, so the system outlives the solver attached to it.
  VoxelSystem s{20, 18, 17};
  OpenMG fine;
  std::vector<double> input, output, scratch;

  Hierarchy() {
    std::mt19937 rng(3);
    s.RandomSolid(rng, 0.9);
    s.ComputeMatrices();
    s.ClampAndLoadFarFace(1.0);
    s.Attach(fine, VoxelEqSolver8x3::kSmootherJacobi);
    input.assign(s.n, 0.0);
    output.assign(s.n, 0.0);
    scratch.assign(s.n, 0.0);
    // The solver now points at members of this object, so a Hierarchy must not be copied or moved
    // after construction.
    fine.SetPreconditionerVectors(&input, &output, &scratch);
  }
  // Dereferences the coarser level unchecked; the caller first asserts that it exists.
  VoxelEqSolver8x3MG& Coarse() { return *fine.Coarser(); }
};

// The processor's transfers run first on each input, and the kernels then get the same data
// through uploaded copies, so a difference can only come from the transfer itself.
TEST(DeviceKernels, RestrictionAndProlongationEqualTheProcessorTransfers) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  Hierarchy h;
  ASSERT_NE(h.fine.Coarser(), nullptr);
  VoxelEqSolver8x3MG& coarse = h.Coarse();
  const int nc = coarse.DofCount();
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);

  // Restriction of a residual: with output 0 the residual is the input itself.
  for (int p = 0; p < h.fine.FreeCount(); ++p) h.input[h.fine.DofOrder()[p]] = u(rng);
  // Leaves the residual in scratch, which is uploaded below as the kernel's input, so this call
  // has to come before that upload.
  coarse.Restriction(h.fine);
  const std::vector<double> cpuRhs = coarse.LevelRhs();
  // The coarse level's own neighbour rows.
  std::vector<int> coarseRows;
  // Starts at node 0 although real nodes begin at 1, so that the row of a node lies at node *
  // kRowSize in the flat table.
  for (int node = 0; node <= coarse.NodeCount(); ++node)
    coarseRows.insert(coarseRows.end(), coarse.NeighbourRow(node),
                      coarse.NeighbourRow(node) + VoxelEqSolver8x3MG::kRowSize);
  int* dRows = vesacuda::DeviceUpload(static_cast<int>(coarseRows.size()), coarseRows.data());
  double* dResidual = vesacuda::DeviceUpload(h.s.n, h.scratch.data());
  double* dRhs = vesacuda::DeviceAllocate(nc);
  vesacuda::LaunchRestriction(nc, dRows, dRhs, dResidual);
  const std::vector<double> gpuRhs = Read(dRhs, nc);
  double scale = 0.0;
  for (double v : cpuRhs) scale = std::max(scale, std::abs(v));
  // Guards against comparing zeros with zeros, and makes the tolerances below relative to the
  // largest coarse value.
  ASSERT_GT(scale, 0.0);
  for (int p = 0; p < coarse.FreeCount(); ++p) {
    const int d = coarse.DofOrder()[p];
    ASSERT_NEAR(gpuRhs[d], cpuRhs[d], 1e-14 * scale) << d;
  }
  // The fixed coarse DOFs get the restricted values too (the processor leaves 0).
  int filled = 0;
  for (int p = coarse.FreeCount(); p < nc; ++p) {
    const int d = coarse.DofOrder()[p];
    const int* row = coarse.NeighbourRow(d / 3);
    double expect = 0.0;
    // Recomputes the weighted sum directly from the fine residual. For d = 14 the coarse node is 4
    // and the component 2; neighbour entries below 1 stand for no node and are skipped.
    for (int t = 0; t < VoxelEqSolver8x3MG::kRowSize; ++t)
      if (row[t] >= 1) expect += VoxelEqSolver8x3MG::kNeighbourWeights[t] * h.scratch[3 * row[t] + d % 3];
    ASSERT_NEAR(gpuRhs[d], expect, 1e-14 * scale);
    EXPECT_EQ(cpuRhs[d], 0.0);
    filled += expect != 0.0;
  }
  // Without at least one non-zero value among the fixed DOFs, the loop above would prove nothing
  // about them.
  EXPECT_GT(filled, 0);

  // Prolongation of a coarse solution onto a random fine one, then 0 at the fixed DOFs.
  std::vector<double>& xc = coarse.LevelSolution();
  for (int p = 0; p < coarse.FreeCount(); ++p) xc[coarse.DofOrder()[p]] = u(rng);
  for (int p = 0; p < h.fine.FreeCount(); ++p) h.output[h.fine.DofOrder()[p]] = u(rng);
  // Uploaded before the processor's Prolongation changes h.output in place, so both sides add
  // their correction to the same starting values.
  double* dxf = vesacuda::DeviceUpload(h.s.n, h.output.data());
  double* dxc = vesacuda::DeviceUpload(nc, xc.data());
  const std::vector<int>& list = coarse.NodeColours();
  int* dList = vesacuda::DeviceUpload(static_cast<int>(list.size()), list.data());
  const int fixedCount = h.s.n - h.fine.FreeCount();
  // The fixed DOFs are the tail of the fine DOF order, so a pointer past the free ones serves as
  // their list.
  int* dFixed = vesacuda::DeviceUpload(fixedCount, h.fine.DofOrder() + h.fine.FreeCount());
  coarse.Prolongation(h.fine);
  device.ClearCounters();
  vesacuda::LaunchProlongation(dList, coarse.NodeColourStart(), dRows, dxc, dxf);
  int groups = 0;
  for (int c = 0; c < 8; ++c) groups += coarse.NodeColourStart()[c + 1] > coarse.NodeColourStart()[c];
  EXPECT_EQ(device.Launches("ProlongationKernel2"), groups);
  // Has to run before the next launch, because setting the fixed DOFs would add an entry of its
  // own to the log.
  for (const auto& r : device.LaunchLog()) EXPECT_EQ(r.shape.block.x, 224u);
  vesacuda::LaunchSetVectorValue(fixedCount, dFixed, dxf, 0.0);
  const std::vector<double> xf = Read(dxf, h.s.n);
  EXPECT_LT(RelativeDifference(xf, h.output), 1e-14);

  // The scatter form with atomics gives the same interpolation from the DOF side.
  std::vector<double> zero(h.s.n, 0.0);
  // Both targets start from zero and neither is reset at the fixed DOFs, so the bare interpolation
  // is compared at every fine DOF.
  double* dAtomic = vesacuda::DeviceUpload(h.s.n, zero.data());
  double* dGather = vesacuda::DeviceUpload(h.s.n, zero.data());
  device.ProlongationKernel(vesacuda::StridedShape(nc), nc, dRows, dxc, dAtomic);
  vesacuda::LaunchProlongation(dList, coarse.NodeColourStart(), dRows, dxc, dGather);
  EXPECT_LT(RelativeDifference(Read(dAtomic, h.s.n), Read(dGather, h.s.n)), 1e-14);
}

TEST(DeviceKernels, EmptyColourGroupsLaunchNothing) {
  HostDeviceBackend device;
  ScopedDeviceBackend use(device);
  // Colour offsets of a level without elements or nodes.
  const int groups[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Three DOFs are just the entries of node 0, the smallest vector a level can have. The other
  // pointers may be null because no group has anything to process.
  double* y = vesacuda::DeviceAllocate(3);
  vesacuda::LaunchAVect(3, nullptr, nullptr, y, nullptr, groups);
  vesacuda::LaunchProlongation(nullptr, groups, nullptr, nullptr, nullptr);
  EXPECT_EQ(device.Launches("AVectCUDA"), 0);
  EXPECT_EQ(device.Launches("ProlongationKernel2"), 0);
  vesacuda::DeviceFree(y);
}

}  // namespace
