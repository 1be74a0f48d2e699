/*
 * Checks that a linear system written to a file and read back drives a solver to the same result
 * as the system it came from, and that damaged files are rejected. Both tests build a small
 * clamped beam, copy it into a dump record and write that to a temporary file. One test then
 * solves the original and the reloaded system side by side; the other shortens and overwrites the
 * file and expects each read to fail with a message.
 */
#include "vesasolver/solver/SystemDump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/vesasolver/VoxelTestSystem.h"
#include "vesasolver/equation/VoxelEqSolverPCG.h"
#include "vesasolver/multigrid/VoxelEqSolver8x3MG.h"
#include "vesasolver/solver/ResultCodes.h"

namespace {

using testsystem::VoxelSystem;

VoxelSystem Cantilever() {
  VoxelSystem s(17, 5, 5, 0.1);
  s.SolidBlock();
  s.ClampAndLoadFarFace(1e3);
  s.ComputeMatrices();
  // One slip entry keeps the slip list from being empty, so the round trip covers it too.
  s.slips.push_back({3 * s.nodeCount, {0.0, 0.0, 1.0}});
  return s;
}

VoxelSystemDump DumpOf(const VoxelSystem& s) {
  VoxelSystemDump d;
  d.flags = kSolverMethodPCG + kSolverSmootherGS + kSolverFlagMultigrid;
  d.nx = s.nx;
  d.ny = s.ny;
  d.nz = s.nz;
  d.h = s.grid.mH;
  d.voxelFlags = s.flags;
  d.dofCount = s.n;
  d.nodeToVoxel = s.nodeToVoxel;
  d.voxelToNode = s.voxelToNode;
  // Takes the first freeCount entries of the order, which relies on the free unknowns being placed
  // ahead of the rest.
  d.freeDofs.assign(s.order.begin(), s.order.begin() + s.freeCount);
  d.elements = s.elements;
  d.rhs = s.rhs;
  d.solution = s.solution;
  // 576 is 24 x 24, the element matrix of eight nodes with three unknowns each.
  std::copy(s.ke, s.ke + 576, d.ke);
  d.slipPenalty = s.ke[0];
  d.slips = s.slips;
  d.tolerance = 1e-8;
  return d;
}

std::string TempPath(const char* name) {
  // The process id keeps test processes running at the same time from sharing a file.
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()))).string();
}

// A dump read back and handed to a solver gives the solve of the original system.
TEST(SystemDump, RoundTripSolvesTheSameSystem) {
  VoxelSystem s = Cantilever();
  const std::string path = TempPath("system-dump-");
  std::string error;
  // Written before either solve, so the dump carries the starting solution, not a result.
  ASSERT_TRUE(WriteSystemDump(path, DumpOf(s), error)) << error;
  VoxelSystemDump back;
  ASSERT_TRUE(ReadSystemDump(path, back, error)) << error;
  std::remove(path.c_str());
  EXPECT_EQ(back.voxelFlags, s.flags);
  EXPECT_EQ(back.voxelToNode, s.voxelToNode);
  EXPECT_EQ(back.elements, s.elements);
  EXPECT_EQ(back.rhs, s.rhs);
  ASSERT_EQ(back.slips.size(), 1u);
  EXPECT_EQ(back.slips[0].dof, s.slips[0].dof);

  auto direct = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  // Smoother and tolerance repeat what DumpOf records; equal iteration counts depend on the two
  // agreeing.
  s.Attach(*direct, VoxelEqSolver8x3::kSmootherGS, 1e-8);
  direct->Solve(false);
  auto replayed = std::make_unique<VoxelEqSolverPCG<VoxelEqSolver8x3MG>>(0);
  LoadSystemDump(back, *replayed);
  replayed->Solve(false);
  EXPECT_EQ(replayed->Iterations(), direct->Iterations());
  ASSERT_EQ(back.solution.size(), s.solution.size());
  for (std::size_t i = 0; i < s.solution.size(); ++i) EXPECT_DOUBLE_EQ(back.solution[i], s.solution[i]) << i;
}

// A file cut short, or one of another kind, is refused with a reason.
TEST(SystemDump, TruncatedOrForeignFilesAreRefused) {
  VoxelSystem s = Cantilever();
  const std::string path = TempPath("system-dump-cut-");
  std::string error;
  ASSERT_TRUE(WriteSystemDump(path, DumpOf(s), error)) << error;
  const auto size = std::filesystem::file_size(path);
  // Lengths go downwards because each pass cuts the file left by the one before, and growing it
  // would pad with zeros.
  for (auto keep : {size - 8, size / 2, decltype(size){20}}) {
    std::filesystem::resize_file(path, keep);
    VoxelSystemDump d;
    EXPECT_FALSE(ReadSystemDump(path, d, error)) << keep;
    EXPECT_NE(error.find(path), std::string::npos);
  }
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // read.
  std::ofstream(path, std::ios::trunc) << "not a dump at all";
  VoxelSystemDump d;
  EXPECT_FALSE(ReadSystemDump(path, d, error));
  EXPECT_NE(error.find("not a system dump"), std::string::npos) << error;
  std::remove(path.c_str());
}

}  // namespace
