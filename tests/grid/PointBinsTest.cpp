#include "grid/PointBins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

TEST(PointBins, BoxQueriesSeeEveryPointInsideAndNonFinitePointsNowhere) {
  // A random cloud with a flat slab and a few points that are not finite,
  // filed at several cell sides, serially and on threads: every box query
  // visits each point inside the box (clamped boxes beyond the cloud too),
  // and the filed order lists every finite point once, by cell.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(-1.0, 3.0);
  std::vector<double> xyz;
  for (int i = 0; i < 3000; ++i) {
    xyz.push_back(u(random));
    xyz.push_back(u(random));
    xyz.push_back(i % 3 == 0 ? 0.5 : u(random));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  xyz.insert(xyz.end(), {nan, 0.0, 0.0, 0.0, inf, 0.0, 1.0, 1.0, -inf});
  const std::size_t count = xyz.size() / 3;
  auto finite = [&](std::size_t i) {
    return std::isfinite(xyz[3 * i]) && std::isfinite(xyz[3 * i + 1]) && std::isfinite(xyz[3 * i + 2]);
  };

  for (const bool parallel : {false, true}) {
    const PointBins::Cloud cloud = PointBins::Measure(xyz.data(), count, parallel);
    ASSERT_EQ(cloud.finite, count - 3);
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(cloud.low[a], -1.0);
      EXPECT_LE(cloud.high[a], 3.0);
    }
    for (const double side : {0.05, 0.3, 10.0}) {
      SCOPED_TRACE(testing::Message() << "parallel " << parallel << ", side " << side);
      const PointBins bins(xyz.data(), count, cloud, side, parallel);
      std::vector<std::uint32_t> sorted = bins.Order();
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted.size(), count - 3);
      for (std::size_t k = 0; k < sorted.size(); ++k) ASSERT_TRUE(finite(sorted[k]));
      EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());

      for (int q = 0; q < 40; ++q) {
        double box[6];
        for (int a = 0; a < 3; ++a) {
          const double x = u(random) * 1.5 - 1.0, y = u(random) * 1.5 - 1.0;
          box[2 * a] = std::min(x, y);
          box[2 * a + 1] = std::max(x, y);
        }
        std::set<std::size_t> seen;
        bins.ForBox(box, [&](std::size_t i) { seen.insert(i); });
        for (std::size_t i = 0; i < count; ++i) {
          if (!finite(i)) {
            EXPECT_EQ(seen.count(i), 0u);
            continue;
          }
          bool inside = true;
          for (int a = 0; a < 3; ++a) inside = inside && xyz[3 * i + a] >= box[2 * a] && xyz[3 * i + a] <= box[2 * a + 1];
          if (inside) EXPECT_EQ(seen.count(i), 1u) << i;
        }
      }
    }
  }
}

}  // namespace
