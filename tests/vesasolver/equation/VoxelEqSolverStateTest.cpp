#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/equation/VoxelEqSolver4x2.h"
#include "vesasolver/equation/VoxelEqSolver8x3.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"

namespace {

using testsystem::VoxelSystem;
using Solver = VoxelEqSolverPCG<VoxelEqSolver8x3>;

// A solid block clamped at x = 0, loaded on its far face, with random element weights and a
// non-zero prescribed displacement at one fixed DOF.
VoxelSystem Block(int nx, int ny, int nz, unsigned seed, double load) {
  std::mt19937 rng(seed);
  VoxelSystem s(nx, ny, nz);
  s.SolidBlock(&rng);
  s.ComputeMatrices();
  s.ClampAndLoadFarFace(load);
  s.solution[3 * s.voxelToNode[s.At(0, 0, 0)] + 1] = 1e-9;
  return s;
}

struct TempFile {
  std::FILE* f = std::tmpfile();
  ~TempFile() {
    if (f) std::fclose(f);
  }
};

std::vector<unsigned char> Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::vector<unsigned char> bytes;
  unsigned char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  return bytes;
}

// The state of a solver as the bytes of its file.
std::vector<unsigned char> StateBytes(const VoxelEqSolver& solver) {
  TempFile t;
  EXPECT_TRUE(solver.WriteState(t.f));
  return Contents(t.f);
}

// A file holding exactly the given bytes, rewound.
std::unique_ptr<TempFile> FileOf(const std::vector<unsigned char>& bytes, std::size_t length) {
  auto t = std::make_unique<TempFile>();
  if (length) std::fwrite(bytes.data(), 1, length, t->f);
  std::fflush(t->f);
  std::rewind(t->f);
  return t;
}

TEST(SolverStateFile, ASolverReadBackSolvesToTheSameSolutionBitForBit) {
  for (int smoother : {VoxelEqSolver8x3::kSmootherGS, VoxelEqSolver8x3::kSmootherJacobi,
                       VoxelEqSolver8x3::kSmootherSymmetricGS}) {
    SCOPED_TRACE(smoother);
    VoxelSystem s = Block(6, 4, 4, 7u, 1e3);
    Solver writer;
    s.Attach(writer, smoother, 1e-8);
    TempFile file;
    ASSERT_TRUE(writer.WriteState(file.f));
    const std::vector<unsigned char> written = Contents(file.f);

    // The reader holds another system on the same grid (another load, other
    // prescribed values) before it reads, and only the grid from its creator.
    VoxelSystem other = Block(6, 4, 4, 7u, -5e2);
    other.solution[3 * other.voxelToNode[other.At(0, 1, 1)]] = 3e-9;
    Solver reader;
    other.Attach(reader, VoxelEqSolver8x3::kSmootherGS, 1e-8);
    std::rewind(file.f);
    ASSERT_TRUE(reader.ReadState(file.f));
    // Everything read is written back unchanged.
    EXPECT_EQ(StateBytes(reader), written);

    writer.SetIterationLimit(100000);
    reader.SetIterationLimit(100000);
    writer.Solve(false);
    reader.SetTolerance(1e-8);
    reader.Solve(false);
    ASSERT_GT(writer.Iterations(), 3u);
    EXPECT_EQ(reader.Iterations(), writer.Iterations());
    ASSERT_EQ(reader.Solution()->size(), s.solution.size());
    EXPECT_EQ(std::memcmp(reader.Solution()->data(), s.solution.data(), sizeof(double) * s.solution.size()), 0);
    // The reader solved the file's system, not the one it held before.
    EXPECT_NE(std::memcmp(other.solution.data(), s.solution.data(), sizeof(double) * s.solution.size()), 0);
  }
}

TEST(SolverStateFile, ShortOrDamagedFilesAreRefusedAndChangeNothing) {
  VoxelSystem s = Block(4, 3, 3, 3u, 1e3);
  Solver writer;
  s.Attach(writer);
  const std::vector<unsigned char> full = StateBytes(writer);

  VoxelSystem other = Block(4, 3, 3, 11u, -1e3);
  Solver reader;
  other.Attach(reader);
  const std::vector<unsigned char> before = StateBytes(reader);
  ASSERT_NE(before, full);

  // Every item is a multiple of four bytes long: a cut at every fourth byte cuts at
  // every item boundary (and inside every real).
  for (std::size_t length = 0; length < full.size(); length += 4) {
    auto cut = FileOf(full, length);
    EXPECT_FALSE(reader.ReadState(cut->f)) << "cut at " << length;
  }
  EXPECT_EQ(StateBytes(reader), before);

  // Damaged items, by byte offset: the voxel count (another grid), the first free
  // DOF made larger than the second, and an element DOF beyond the system.
  const int voxels = 4 * 3 * 3;
  const std::size_t freeCountAt = 4 + 4 * voxels + 4 + 4 * (s.n / 3);
  struct Damage {
    std::size_t offset;
    std::int32_t value;
  };
  const std::size_t elementDofsAt = freeCountAt + 4 + 4 * s.freeCount + 4 + 4 * s.elements.size() +
                                    3 * 8 * static_cast<std::size_t>(s.n) + 8 * 576 + 4;
  for (const Damage& d : {Damage{0, voxels + 1}, Damage{freeCountAt + 4, s.order[1] + 1},
                          Damage{elementDofsAt, 3 * s.n}}) {
    std::vector<unsigned char> bad = full;
    std::memcpy(&bad[d.offset], &d.value, 4);  // this machine is little-endian, like the file
    auto file = FileOf(bad, bad.size());
    EXPECT_FALSE(reader.ReadState(file->f)) << "damage at " << d.offset;
  }
  EXPECT_EQ(StateBytes(reader), before);

  // The whole file is read.
  auto whole = FileOf(full, full.size());
  EXPECT_TRUE(reader.ReadState(whole->f));
  EXPECT_EQ(StateBytes(reader), full);
}

TEST(SolverStateFile, RefusalsOfWriting) {
  VoxelSystem s = Block(4, 3, 3, 5u, 1e3);
  Solver solver;
  EXPECT_FALSE(solver.ReadState(nullptr));
  {
    TempFile file;
    EXPECT_FALSE(solver.WriteState(file.f)) << "no system yet";
    EXPECT_EQ(std::ftell(file.f), 0);
  }
  s.Attach(solver);
  EXPECT_FALSE(solver.WriteState(nullptr));

  // A slip node adds a term the file cannot hold: nothing is written.
  VoxelSystem slipping = Block(4, 3, 3, 5u, 1e3);
  slipping.slips.push_back(SlipNode{3 * slipping.voxelToNode[slipping.At(2, 2, 2)], {0.0, 0.0, 1.0}});
  Solver withSlip;
  slipping.Attach(withSlip);
  TempFile file;
  EXPECT_FALSE(withSlip.WriteState(file.f));
  EXPECT_EQ(std::ftell(file.f), 0);

  // A multigrid solver and a 2D solver do not take a single-level 3D file.
  const std::vector<unsigned char> bytes = StateBytes(solver);
  VoxelEqSolver8x3MG multigrid;
  s.Create(multigrid);
  auto in = FileOf(bytes, bytes.size());
  EXPECT_FALSE(multigrid.ReadState(in->f));
  VoxelEqSolver4x2 layer;
  layer.InitGrid(s.grid, s.voxelToNode.data(), s.nodeToVoxel.data());
  std::rewind(in->f);
  EXPECT_FALSE(layer.ReadState(in->f));
}

TEST(SolverStateFile, RawAllocations) {
  Solver solver;
  for (int n : {0, 1, 1000}) {
    double* d = nullptr;
    int* i = nullptr;
    ASSERT_TRUE(solver.AllocateDoubles(n, &d));
    ASSERT_TRUE(solver.AllocateInts(n, &i));
    ASSERT_NE(d, nullptr);
    ASSERT_NE(i, nullptr);
    for (int k = 0; k < n; ++k) d[k] = i[k] = k;  // the whole array is writable
    delete[] d;
    delete[] i;
  }
  double* d = reinterpret_cast<double*>(&solver);
  int* i = reinterpret_cast<int*>(&solver);
  EXPECT_FALSE(solver.AllocateDoubles(-1, &d));
  EXPECT_FALSE(solver.AllocateInts(-5, &i));
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(i, nullptr);
}

}  // namespace
