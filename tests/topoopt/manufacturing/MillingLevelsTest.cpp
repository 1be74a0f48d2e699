/*
 * Checks the 2.5-axis milling setup of the model in two steps. SetupMillingLevels stores one list
 * of heights per milling direction in the parameters and prints the settings, then
 * PrepareMillingDirections turns the directions and those lists into flags, merged directions and
 * level lists. The second step reads what the first one stored, so each test calls Setup before
 * it. Unsupported direction sets pass the first step and throw in the second.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestShapes.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

// A model for 2.5-axis milling whose keep-in regions span z = 0 ... 0.03.
struct MillingModel {
  TopoOptModel model;
  explicit MillingModel(std::vector<MPoint> directions) {
    model.mPortGeometry = testshapes::Box(0.0, 0.0, 0.0, 0.05, 0.04, 0.03);
    model.mParams.millingEnabled = true;
    // Of the types 0 to 4 used in these tests, only 0 yields levels, and only while milling is
    // enabled.
    model.mParams.millingType = 0;
    model.mParams.millingDirections = std::move(directions);
  }
  // Runs the level setup and returns what it printed. The capture has to be closed by
  // GetCapturedStdout before another one can start.
  std::string Setup() {
    testing::internal::CaptureStdout();
    model.SetupMillingLevels();
    return testing::internal::GetCapturedStdout();
  }
};

TEST(MillingLevelsTest, OneDirectionPrintsItsFourLevelsAndTheSettings) {
  MillingModel m({MPoint(0, 0, 1)});
  const std::string out = m.Setup();
  EXPECT_EQ(out,
            "Loaded 2.5-milling settings: \n"
            "  Milling direction 0 0 1\n"
            "  Height levels 0 0.01 0.02 0.03 \n"
            "  Stress strength: 0\n"
            "  Strain strength: 1\n"
            "  Geom strength: 1\n"
            "  Ramp up iters: 0\n"
            "  Void iters: [ 1 30 80 ]\n"
            "  Void thresholds: [ 0.2 0.1 0.1 ]\n"
            "  Void threshold derating: 0.3\n"
            "  Void inset: -1\n");
  ASSERT_EQ(m.model.mParams.millingHeightLevels.size(), 1u);
  const std::vector<double> expected = {0.0, 0.01, 0.02, 0.03};
  const std::vector<double>& levels = m.model.mParams.millingHeightLevels[0];
  ASSERT_EQ(levels.size(), expected.size());
  // Four levels over a height of 0.03 lie 0.03 / 3 = 0.01 apart, both ends included.
  for (std::size_t k = 0; k < levels.size(); ++k) EXPECT_NEAR(levels[k], expected[k], 1e-9) << k;  // the surface holds single-precision points

  std::vector<bool> flags;
  std::vector<std::vector<double>> directions, lists;
  EXPECT_EQ(m.model.PrepareMillingDirections(flags, directions, lists), 1);
  // False marks a direction that has no opposite partner.
  EXPECT_EQ(flags, std::vector<bool>{false});
  EXPECT_EQ(directions, (std::vector<std::vector<double>>{{0, 0, 1}}));
  EXPECT_EQ(lists, m.model.mParams.millingHeightLevels);
}

TEST(MillingLevelsTest, OppositeDirectionsGiveOneEntryWithBothLists) {
  MillingModel m({MPoint(0, 0, 1), MPoint(0, 0, -1)});
  m.Setup();
  const auto& levels = m.model.mParams.millingHeightLevels;
  ASSERT_EQ(levels.size(), 2u);
  for (std::size_t d = 0; d < 2; ++d) {
    ASSERT_EQ(levels[d].size(), 6u) << d;
    for (std::size_t k = 0; k < 6; ++k) {
      // Two directions get six levels each, 0.03 / 5 = 0.006 apart. Heights are measured along the
      // direction itself, so for 0 0 -1 they run from -0.03 up to 0; its level k = 2 is -0.03 +
      // 0.012 = -0.018.
      const double expected = (d == 0 ? 0.0 : -0.03) + 0.006 * static_cast<double>(k);
      EXPECT_NEAR(levels[d][k], expected, 1e-9) << d << " " << k;
    }
  }
  std::vector<bool> flags;
  std::vector<std::vector<double>> directions, lists;
  EXPECT_EQ(m.model.PrepareMillingDirections(flags, directions, lists), 1);
  EXPECT_EQ(flags, std::vector<bool>{true});
  // The opposite pair collapses into its first direction, while the lists still hold one entry per
  // input direction.
  EXPECT_EQ(directions, (std::vector<std::vector<double>>{{0, 0, 1}}));
  EXPECT_EQ(lists, levels);
}

TEST(MillingLevelsTest, OtherDirectionSetsAreObjectiveFailures) {
  struct Case {
    std::vector<MPoint> directions;
    const char* text;
  };
  // The last set is both too long and non-colinear; it expects the message about the number, so
  // that check comes first.
  const Case cases[] = {
      {{MPoint(0, 0, 1), MPoint(0, 1, 0)},
       "ERROR(2019): 2.5 axis milling does not support non-colinear attack directions yet"},
      {{MPoint(0, 0, 1), MPoint(0, 0, 1), MPoint(0, 0, 1)},
       "ERROR(2019): 2.5 axis milling does not support more than 3 attack directions yet"},
      {{MPoint(0, 0, 1), MPoint(1, 0, 0), MPoint(0, 1, 0)},
       "ERROR(2019): 2.5 axis milling does not support more than 3 attack directions yet"},
  };
  for (const Case& c : cases) {
    MillingModel m(c.directions);
    // Setup stays outside the try block: the exception has to come from PrepareMillingDirections.
    m.Setup();
    std::vector<bool> flags;
    std::vector<std::vector<double>> directions, lists;
    try {
      m.model.PrepareMillingDirections(flags, directions, lists);
      ADD_FAILURE() << c.text;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(MillingLevelsTest, WithoutTwoAndAHalfAxisMillingNothingIsComputedPrintedOrReturned) {
  for (auto [enabled, type] : {std::pair<bool, int>{false, 0}, {true, 1}, {true, 2}, {true, 3}, {true, 4}}) {
    MillingModel m({MPoint(0, 0, 1)});
    m.model.mParams.millingEnabled = enabled;
    m.model.mParams.millingType = type;
    EXPECT_EQ(m.Setup(), "") << type;
    EXPECT_TRUE(m.model.mParams.millingHeightLevels.empty()) << type;
    // The outputs start filled, so a call that cleared or extended the directions before returning
    // 0 would show.
    std::vector<bool> flags{true};
    std::vector<std::vector<double>> directions{{1, 2, 3}}, lists;
    EXPECT_EQ(m.model.PrepareMillingDirections(flags, directions, lists), 0) << type;
    EXPECT_EQ(directions.size(), 1u);
  }
}

}  // namespace
