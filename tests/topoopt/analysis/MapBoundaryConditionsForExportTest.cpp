// The model's side of the Nastran deck: load cases mapped on copies, forces
// and constraint masks per voxel, sliding normals along an axis as masks and
// inclined ones apart, the model's records and flag bytes left unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AnalysisTestSupport.h"
#include "topoopt/model/NastranModelData.h"

using namespace analysistest;

namespace {

// A 6 x 4 x 4 solid beam of unit voxels from voxel (2, 2, 2).
struct ExportBeam : VoxelModel {
  ExportBeam() : VoxelModel(10, 8, 8) {
    Fill(2, 8, 2, 6, 2, 6);
    model.mParams.material.materialName = "Aluminium";
    model.mParams.material.matEModulus = 7e10;
    model.mParams.material.matPoissonRatio = 0.33;
    model.mParams.material.matDensity = 2700;
  }
};

std::array<double, 3> Sum(const std::vector<NastranForce>& forces) {
  std::array<double, 3> s{};
  for (const auto& f : forces)
    for (int a = 0; a < 3; ++a) s[a] += f.force[a];
  return s;
}

}  // namespace

TEST(MapBoundaryConditionsForExport, FillsMaterialGridAndLoadCases) {
  ExportBeam beam;
  TopoOptModel& m = beam.model;
  const auto clampRegion = BoxRegion({2.5, 2.01, 2.01}, {3.5, 5.99, 5.99});
  const auto tipRegion = BoxRegion({6.5, 2.01, 2.01}, {7.5, 5.99, 5.99});
  // Case 1: clamp fixed in x and z only, a tip force, a body force.
  m.mLoadCases.resize(3);
  m.mLoadCases[0].fixedPorts.push_back(Fixture(clampRegion, kFixtureCodeFaces, {0, 1}, {}, {0.0, 1.0, 0.0}));
  m.mLoadCases[0].loadPorts.push_back(MakeLoad(tipRegion, kLoadCodeFaces, {0.0, 0.0, -120.0}, {2, 3}));
  m.mLoadCases[0].bodyLoads.push_back(BodyForceLoad(kLoadCodeGravity, {0.0, 0.0, -9.81}));
  // Case 2: a fixture with fewer than three values (mask 0), a sliding top face
  // (normal +z) and a sliding face tilted between x and z.
  m.mLoadCases[1].fixedPorts.push_back(Fixture(clampRegion, kFixtureCodeFaces, {0, 1}, {}, {0.0}));
  m.mLoadCases[1].fixedPorts.push_back(
      Fixture(BoxRegion({3.01, 3.01, 5.5}, {6.99, 4.99, 5.9}), kFixtureCodeSlidingFaces, {10, 11}));
  const std::vector<double> tilted = {5.0, 1.0, 3.0, 7.0, 1.0, 5.0, 5.0, 7.0, 3.0, 7.0, 7.0, 5.0};
  m.mLoadCases[1].fixedPorts.push_back(
      Fixture(SurfaceRegion(tilted, {0, 1, 2, 1, 3, 2}), kFixtureCodeSlidingFaces, {0, 1}));
  m.mLoadCases[1].loadPorts.push_back(MakeLoad(tipRegion, kLoadCodeFaces, {30.0, 0.0, 0.0}, {2, 3}));
  // Case 3 stays empty.

  const std::vector<std::uint8_t> flagsBefore = beam.flags;
  const std::vector<std::int32_t> voxelsBefore = m.mLoadCases[0].loadPorts[0].voxels;

  NastranModelData deck;
  m.MapBoundaryConditionsForExport(deck);

  EXPECT_EQ(deck.material.materialName, "Aluminium");
  EXPECT_EQ(deck.material.matEModulus, 7e10);
  EXPECT_EQ(deck.material.matPoissonRatio, 0.33);
  EXPECT_EQ(deck.material.matDensity, 2700);
  EXPECT_EQ(deck.grid.mNx, 10);
  EXPECT_EQ(deck.grid.mCount, 10 * 8 * 8);
  EXPECT_EQ(deck.grid.mH, 1.0);
  ASSERT_EQ(deck.loadCases.size(), 3u);

  const NastranLoadCase& first = deck.loadCases[0];
  ASSERT_FALSE(first.constraints.empty());
  for (const auto& c : first.constraints) EXPECT_EQ(c.mask, 1 | 4);
  ASSERT_FALSE(first.forces.empty());
  const auto total = Sum(first.forces);
  EXPECT_NEAR(total[2], -120.0, 1e-9);
  EXPECT_EQ(first.bodyForceCount, 1);
  EXPECT_TRUE(first.inclined.empty());

  const NastranLoadCase& second = deck.loadCases[1];
  int maskZero = 0, maskZ = 0;
  for (const auto& c : second.constraints) {
    if (c.mask == 0) ++maskZero;
    if (c.mask == 4) ++maskZ;
    EXPECT_TRUE(c.mask == 0 || c.mask == 4) << c.mask;
  }
  EXPECT_GT(maskZero, 0);
  EXPECT_GT(maskZ, 0);
  ASSERT_FALSE(second.inclined.empty());
  for (const auto& s : second.inclined) {
    const double len = std::sqrt(s.normal[0] * s.normal[0] + s.normal[1] * s.normal[1] + s.normal[2] * s.normal[2]);
    EXPECT_NEAR(len, 1.0, 1e-9);
    EXPECT_LT(s.normal[2] * s.normal[2], 0.999315);
  }
  EXPECT_NEAR(Sum(second.forces)[0], 30.0, 1e-9);
  EXPECT_TRUE(deck.loadCases[2].forces.empty());
  EXPECT_TRUE(deck.loadCases[2].constraints.empty());

  // The model's records and the design's flag bytes are as they were.
  EXPECT_EQ(beam.flags, flagsBefore);
  EXPECT_EQ(m.mLoadCases[0].loadPorts[0].voxels, voxelsBefore);
  EXPECT_TRUE(m.mLoadCases[1].fixedPorts[1].voxels.empty());
}

TEST(MapBoundaryConditionsForExport, NeedsTheDesignLevelSet) {
  TopoOptModel m;
  NastranModelData deck;
  EXPECT_THROW(m.MapBoundaryConditionsForExport(deck), std::logic_error);
}
