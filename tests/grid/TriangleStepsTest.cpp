#include <gtest/gtest.h>

#include <array>
#include <string>

#include "grid/TriangleSteps.h"

namespace {

TEST(TriangleSteps, TheSweepStartsOppositeTheShortestEdge) {
  struct Case {
    std::array<double, 3> lengths;
    int corner;
  };
  const Case cases[] = {
      {{3.0, 2.0, 1.0}, 1},  // edge 2 shortest: the corner opposite is 1
      {{1.0, 2.0, 3.0}, 2},  // edge 0 shortest
      {{2.0, 1.0, 3.0}, 0},  // edge 1 shortest
      {{1.0, 1.0, 1.0}, 2},  // all equal: edge 0
      {{2.0, 1.0, 1.0}, 0},  // edges 1 and 2 tie: edge 2 only when strictly shortest
      {{1.0, 2.0, 1.0}, 2},  // edges 0 and 2 tie
      {{1.0, 1.0, 2.0}, 2},  // edges 0 and 1 tie: edge 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(trianglesteps::SweepCorner(c.lengths.data()), c.corner)
        << c.lengths[0] << " " << c.lengths[1] << " " << c.lengths[2];
}

TEST(TriangleSteps, HoldingACornerTwiceShiftsEveryArrayFromItAndClearsItsEdge) {
  for (int c = 0; c < 3; ++c) {
    int counts[4] = {10, 11, 12, 0};
    double lengths[4] = {1.5, 2.5, 3.5, 0.0};
    std::string names[4] = {"a", "b", "c", ""};
    trianglesteps::HoldCornerTwice(c, counts, lengths, names);
    for (int i = 0; i < 4; ++i) {
      const int from = i <= c ? i : i - 1;
      EXPECT_EQ(counts[i], 10 + from) << c << " " << i;
      EXPECT_EQ(lengths[i], 1.5 + from) << c << " " << i;
      EXPECT_EQ(names[i], std::string(1, static_cast<char>('a' + from))) << c << " " << i;
    }
    // Then edge c gets its length 0, and only edge c.
    trianglesteps::ClearEdge(c, counts, lengths, names);
    for (int i = 0; i < 4; ++i) {
      const int from = i <= c ? i : i - 1;
      EXPECT_EQ(counts[i], i == c ? 0 : 10 + from) << c << " " << i;
      EXPECT_EQ(lengths[i], i == c ? 0.0 : 1.5 + from) << c << " " << i;
      EXPECT_EQ(names[i], i == c ? std::string() : std::string(1, static_cast<char>('a' + from))) << c << " " << i;
    }
  }
}

}  // namespace
