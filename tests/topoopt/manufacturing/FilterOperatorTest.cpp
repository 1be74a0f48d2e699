/*
 * Pins down how filters correct a field value and how they are combined into a chain. An additive
 * operator looks up the voxel nearest to a point, divides its value by its weight and adds the
 * result, clipped where the model restricts growth or recession. A composite operator applies the
 * corrections of its children. The chain builder replaces the chain held by the settings and
 * records thickness histories in the model, so its test carries both objects from call to call.
 * The last tests compare a centroid and a smoothed sensitivity field with independent results.
 */
#include "topoopt/manufacturing/FilterOperator.h"

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <random>
#include <stdexcept>

#include "grid/GridField.h"
#include "topoopt/manufacturing/ManufacturingFilterChain.h"
#include "topoopt/model/ManufacturingFilterSettings.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

// A 6 x 6 x 6 grid of unit voxels at the origin, all full.
struct SmallGrid {
  std::vector<std::uint8_t> flags = std::vector<std::uint8_t>(216, 255);
  MeshGrid grid{flags.data(), 6, 6, 6, 1.0, 0.0, 0.0, 0.0};
};

TEST(FilterOperatorTest, AdditiveCorrectionWithWeightsAndOffGridPoints) {
  SmallGrid g;
  AdditiveFilterOperator op(&g.grid, nullptr, "Thickness filter scheme 3");
  const int i = g.grid.IndexOfPointRounded(2.2, 2.9, 1.1);
  // The point rounds to voxel (2, 3, 1), and x runs fastest: 2 + 6 * (3 + 6) = 56.
  ASSERT_EQ(i, 2 + 6 * (3 + 6 * 1));
  op.mValues[i] = 0.6;
  EXPECT_DOUBLE_EQ(op.Evaluate(1.0, MPoint(2.2, 2.9, 1.1)), 1.6);
  // A weight divides the value; a negligible one does not.
  op.mWeights.assign(op.mValues.size(), 0.0);
  // 0.6 / 2.0 = 0.3 is added to 1.0. The tiny weight tried next must not act as a divisor, or the
  // correction would grow to about 6e29.
  op.mWeights[i] = 2.0;
  EXPECT_DOUBLE_EQ(op.Evaluate(1.0, MPoint(2.2, 2.9, 1.1)), 1.3);
  op.mWeights[i] = 1e-30;
  EXPECT_DOUBLE_EQ(op.Evaluate(1.0, MPoint(2.2, 2.9, 1.1)), 1.6);
  // Outside the grid no correction is added.
  op.mValues.assign(op.mValues.size(), 5.0);
  EXPECT_DOUBLE_EQ(op.Evaluate(1.0, MPoint(-3.0, 2.0, 2.0)), 1.0);
  EXPECT_DOUBLE_EQ(op.Evaluate(1.0, MPoint(2.0, 2.0, 9.0)), 1.0);
}

TEST(FilterOperatorTest, ModelClipsBySignInVoidKeepInAndHighStressVoxels) {
  SmallGrid g;
  TopoOptModel model;
  model.mGrid = g.grid;
  model.mVoxelMask.assign(216, 1);
  const MPoint voidPoint(1, 1, 1), keepPoint(2, 2, 2), stressPoint(3, 3, 3), designPoint(4, 4, 4);
  model.mVoxelMask[g.grid.IndexOfPointRounded(voidPoint)] = 2;
  model.mVoxelMask[g.grid.IndexOfPointRounded(keepPoint)] = 0;
  // The mask here stays 1, as at the design point, so the clipping at this voxel comes from the
  // stress entry alone.
  model.mHighStressVoxels[g.grid.IndexOfPointRounded(stressPoint)] = 1e9;
  AdditiveFilterOperator op(&g.grid, &model, "clip");
  // Starting from 0.0, the result is the clipped correction itself: 0.5 gives 0.0 at the void
  // point and 0.5 at the other three, while -0.5 gives -0.5 at the void and design points and 0.0
  // at the other two.
  for (double c : {0.5, -0.5}) {
    op.mValues.assign(216, c);
    EXPECT_DOUBLE_EQ(op.Evaluate(0.0, voidPoint), std::min(0.0, c)) << c;     // never grows in void
    EXPECT_DOUBLE_EQ(op.Evaluate(0.0, keepPoint), std::max(0.0, c)) << c;     // never recedes in keep-in
    EXPECT_DOUBLE_EQ(op.Evaluate(0.0, stressPoint), std::max(0.0, c)) << c;   // nor where highly stressed
    EXPECT_DOUBLE_EQ(op.Evaluate(0.0, designPoint), c) << c;
  }
}

TEST(FilterOperatorTest, ChainOrderNamesAndFind) {
  SmallGrid g;
  CompositeFilterOperator empty;
  EXPECT_DOUBLE_EQ(empty.Evaluate(0.37, MPoint(1, 2, 3)), 0.37);
  EXPECT_EQ(empty.Find("Thickness"), nullptr);

  CompositeFilterOperator chain;
  // The chain takes ownership below; the raw pointers stay usable for reading the children as long
  // as the chain lives.
  auto* first = new AdditiveFilterOperator(&g.grid, nullptr, "Ejectability scheme 5");
  auto* second = new AdditiveFilterOperator(&g.grid, nullptr, "Thickness filter scheme 4");
  first->mValues.assign(216, 0.25);
  second->mValues.assign(216, -1.0);
  chain.Append(std::unique_ptr<FilterOperator>(first));
  chain.Append(std::unique_ptr<FilterOperator>(second));
  chain.SetName("Chain");
  chain.AppendName(":");
  // 1.0 + 0.25 - 1.0 = 0.25. The sum is the same in either order, so the order of the children is
  // checked through the name and Find.
  EXPECT_DOUBLE_EQ(chain.Evaluate(1.0, MPoint(2, 2, 2)), 0.25);
  EXPECT_EQ(chain.Name(), "Chain:\n\t\tEjectability scheme 5\n\t\tThickness filter scheme 4");
  EXPECT_EQ(chain.Find("Ejectability"), first->mValues.data());
  // Both names contain this word, and the child appended first wins. Find returns the address of
  // the child's own values, not a copy.
  EXPECT_EQ(chain.Find("scheme"), first->mValues.data());
  EXPECT_EQ(chain.Find("Thickness filter"), second->mValues.data());
  EXPECT_EQ(chain.Find("Milling"), nullptr);
}

TEST(FilterOperatorTest, NormalizeOnceThenSmoothOnApply) {
  SmallGrid g;
  AdditiveFilterOperator op(&g.grid, nullptr, "op");
  op.mValues.assign(216, 4.0);
  op.mWeights.assign(216, 2.0);
  op.mWeights[0] = 1e-17;  // below machine epsilon: left as it is
  op.Normalize();
  EXPECT_TRUE(op.mNormalized);
  EXPECT_DOUBLE_EQ(op.mValues[100], 2.0);
  EXPECT_DOUBLE_EQ(op.mWeights[100], 1.0);
  EXPECT_DOUBLE_EQ(op.mValues[0], 4.0);
  // With a weight of 4.0 a second division would turn 2.0 into 0.5, so the unchanged value shows
  // that the second call did nothing.
  op.mWeights[100] = 4.0;
  op.Normalize();  // only once
  EXPECT_DOUBLE_EQ(op.mValues[100], 2.0);
  // Apply smooths: a single spike spreads to its neighbours.
  AdditiveFilterOperator spike(&g.grid, nullptr, "spike");
  const int centre = 2 + 6 * (2 + 6 * 2);
  spike.mValues[centre] = 36.0;
  spike.Apply();
  EXPECT_LT(spike.mValues[centre], 36.0);
  EXPECT_GT(spike.mValues[centre + 1], 0.0);
}

TEST(FilterOperatorTest, ChainBuildRecordsThicknessHistoriesOncePerIteration) {
  SmallGrid g;
  TopoOptModel model;
  ManufacturingFilterSettings settings;
  settings.mGrid = g.grid;
  settings.mModel = &model;
  std::vector<double> phiValues(216, 0.0);
  GridField phi(g.grid, phiValues.data());
  const std::vector<std::int32_t> voxels = {43, 44};
  // Five calls cover three distinct iterations. A repeated iteration must not add another entry,
  // so both histories end with three.
  for (std::uint64_t iteration : {0u, 0u, 1u, 1u, 2u}) {
    settings.mIteration = iteration;
    // Held here, the previous chain cannot hand its address to the new one.
    const std::shared_ptr<CompositeFilterOperator> before = settings.mFilterChain;
    BuildManufacturingFilterChain(settings, phi, voxels, nullptr);
    ASSERT_NE(settings.mFilterChain, nullptr);
    EXPECT_NE(settings.mFilterChain.get(), before.get());  // a new chain every call
    EXPECT_TRUE(settings.mFilterChain->mChildren.empty());
  }
  EXPECT_EQ(model.gMaxThicknessFactorHistory, std::vector<double>({0.0, 0.0, 0.0}));
  EXPECT_EQ(model.gMinThicknessFactorHistory, std::vector<double>({0.0, 0.0, 0.0}));
  // A second model starts with histories of its own.
  TopoOptModel other;
  EXPECT_TRUE(other.gMaxThicknessFactorHistory.empty());

  // Filter bits build their filters, ejectability before thickness, and the
  // chain is applied: the ejectability filter's weights are normalised.
  settings.mIteration = 3;
  // Bits 1 and 2 each lead to the ejectability filter, 4 and 8 to the thickness filter. Setting
  // both bits of a pair still gives one filter: 15 yields two children, not four.
  for (auto [bits, names] : {std::pair<int, std::vector<std::string>>{1, {"Ejectability filter"}},
                             {2, {"Ejectability filter"}},
                             {4, {"Thickness filter"}},
                             {8, {"Thickness filter"}},
                             {3 | 12, {"Ejectability filter", "Thickness filter"}}}) {
    settings.mFilterFlags = bits;
    BuildManufacturingFilterChain(settings, phi, voxels, nullptr);
    ASSERT_EQ(settings.mFilterChain->mChildren.size(), names.size()) << bits;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto* child = dynamic_cast<const AdditiveFilterOperator*>(settings.mFilterChain->mChildren[i].get());
      ASSERT_NE(child, nullptr) << bits;
      EXPECT_EQ(child->Name().rfind(names[i], 0), 0u) << bits;
      EXPECT_EQ(child->mValues.size(), 216u) << bits;
      if (names[i] == "Ejectability filter") {
        EXPECT_TRUE(child->mNormalized) << bits;
      }
    }
  }
}

TEST(FilterOperatorTest, TriangleCentroidIsTheMeanOfItsPoints) {
  const double points[] = {0, 0, 0, 3, 0, 0, 0, 6, 0, 9, 9, 9};
  const int triangles[] = {0, 1, 2, 1, 3, 2};
  // The last argument picks the triangle: number 1 uses points 1, 3 and 2, so x = (3 + 9 + 0) / 3
  // = 4. Triangle 0 would give (1, 2, 0).
  const MPoint c = TriangleCentroid(points, triangles, 1);
  EXPECT_DOUBLE_EQ(c.x, 4.0);
  EXPECT_DOUBLE_EQ(c.y, 5.0);
  EXPECT_DOUBLE_EQ(c.z, 3.0);
}

TEST(FilterOperatorTest, SensitivityFieldMatchesABruteForceSum) {
  std::vector<std::uint8_t> flags(9 * 8 * 7, 255);
  const double h = 0.5;
  MeshGrid grid(flags.data(), 9, 8, 7, h, 0.0, 0.0, 0.0);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(0.0, 10.0);
  std::vector<double> in(flags.size());
  for (double& v : in) v = value(random);
  std::vector<std::int32_t> voxels;
  for (int i = 0; i < grid.mCount; ++i) {
    if (i % 3 != 0) voxels.push_back(i);
  }
  const double radius = 1.3;  // 2.6 voxels
  std::vector<double> out;
  ASSERT_TRUE(FilterSensitivityField(grid, radius, voxels, in.data(), out));

  // Reference: the cone kernel written out directly.
  const double rho = radius / h;
  double total = 0.0;
  // Offsets up to 2 suffice because the weight reaches zero at 2.6 voxels. The divisor is the full
  // kernel sum even where neighbours are missing or unlisted, so such voxels are not scaled up.
  for (int k = -2; k <= 2; ++k)
    for (int j = -2; j <= 2; ++j)
      for (int i = -2; i <= 2; ++i) total += std::max(0.0, rho - std::sqrt(i * i + j * j + k * k));
  std::vector<bool> listed(flags.size(), false);
  for (int v : voxels) listed[v] = true;
  for (int v = 0; v < grid.mCount; ++v) {
    double expected = 0.0;
    if (listed[v]) {
      for (int k = -2; k <= 2; ++k)
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i) {
            const double d = std::sqrt(i * i + j * j + k * k);
            // Neighbours are found by flat index, with strides 9 and 72, so an offset past a side
            // lands in the next row: voxel 8 with i = 2 reaches voxel 10, which counts.
            const int p = v + i + 9 * j + 72 * k;
            if (d < rho && p > 0 && p < grid.mCount && listed[p]) expected += in[p] * (rho - d) / total;
          }
    }
    ASSERT_NEAR(out[v], expected, 1e-12) << v;
  }

  // Below 1.5 voxels nothing runs and out is left alone.
  std::vector<double> untouched = {1.0, 2.0};
  // 0.74 / 0.5 = 1.48 voxels, just under the limit.
  EXPECT_FALSE(FilterSensitivityField(grid, 0.74, voxels, in.data(), untouched));
  EXPECT_EQ(untouched, std::vector<double>({1.0, 2.0}));
}

}  // namespace
