/*
 * Checks which milling settings reach an operation that throws a logic error, and that the error
 * names this operation. Settings that need none of them must run through without an exception.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "StepFixture.h"
#include "topoopt/TopoOptModel.h"

namespace {

// Expects a logic error whose text names the operation.
template <class Call>
void ExpectNotBuilt(Call call, const std::string& operation) {
  // Types derived from logic_error are accepted too; any other exception leaves the helper and
  // fails the test.
  try {
    call();
    ADD_FAILURE() << operation << " ran";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find(operation), std::string::npos) << error.what();
  }
}

TEST(MillingLevelsTest, WithoutTwoAndAHalfAxisMillingNothingIsNeeded) {
  TopoOptModel m;
  std::vector<bool> flags;
  std::vector<std::vector<double>> directions, levels;
  // Milling switched off, then types 4 and 1 switched on: none of them needs levels, and the
  // direction count is 0. Type 0 with milling on is the case that throws.
  for (auto [enabled, type] : {std::pair<bool, int>{false, 0}, {true, 4}, {true, 1}}) {
    m.mParams.millingEnabled = enabled;
    m.mParams.millingType = type;
    EXPECT_NO_THROW(m.SetupMillingLevels());
    EXPECT_EQ(m.PrepareMillingDirections(flags, directions, levels), 0);
  }
  m.mParams.millingEnabled = true;
  m.mParams.millingType = 0;
  ExpectNotBuilt([&] { m.SetupMillingLevels(); }, "SetupMillingLevels");
  ExpectNotBuilt([&] { m.PrepareMillingDirections(flags, directions, levels); }, "PrepareMillingDirections");
}

TEST(MillingLevelsTest, MillingStopsAtItsFirstOperation) {
  struct Case {
    int type;
    const char* operation;
  };
  // The same call stops at a different operation for each type, so the name in the text shows
  // which branch was taken.
  for (const Case& c : {Case{4, "SweepFieldAlongDirection"}, Case{0, "RegularizeSignedDistance"}}) {
    steptest::BoxModel box;
    TopoOptModel& m = box.model;
    m.mParams.millingEnabled = true;
    m.mParams.millingType = c.type;
    m.mParams.millingDirections = {MPoint(0, 0, 1)};
    m.mParams.millingHeightLevels = {{0.0, 1.0}};
    ExpectNotBuilt([&] { m.RegularizeLevelSet(); }, c.operation);
  }
  steptest::BoxModel box;
  box.model.mParams.millingEnabled = true;
  box.model.mParams.millingType = 0;
  box.model.mParams.stressStrength = 1.0;
  ExpectNotBuilt([&] { box.model.FilterSensitivities(); }, "DiffuseField");
  box.model.mParams.millingType = 2;
  // One speed per surface triangle, and below it one factor per voxel.
  box.model.mAdvectSpeedOnSurf.assign(static_cast<std::size_t>(box.TriangleCount()), 0.0);
  box.model.mMillingGrid.mFactors.assign(static_cast<std::size_t>(box.model.mVoxelCount), 1.0);
  ExpectNotBuilt([&] { box.model.FilterVelocity(); }, "ApplyMillingFilter");
}

}  // namespace
