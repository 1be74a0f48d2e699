// A tetra's kind follows its model's resets: a value written before a reset
// reads as 1, one written after it reads as written, also across the reset
// that brings the low 32 bits of the count (all a tetra keeps) back to 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

TEST(TetraKind, ResetsHoldAcrossTheWrapOfTheKeptCount) {
  MTmModel model;
  AddCubes(model, {{0, 0, 0}, {1, 0, 0}});
  const std::vector<MTmTetra*> all(model.tetras.begin(), model.tetras.end());
  ASSERT_GE(all.size(), 3u);
  MTmTetra* early = all[0];
  MTmTetra* late = all[1];
  MTmTetra* fresh = all[2];

  // Written at count 0, whose low bits come back after 2^32 resets.
  early->kind = 4;
  EXPECT_EQ(early->kind, 4);
  // The resets up to just before the wrap, as a long run would make them.
  model.tetraKindClock.resets = (std::uint64_t(1) << 32) - 1;
  EXPECT_EQ(early->kind, 1);
  late->kind = 6;
  EXPECT_EQ(late->kind, 6);

  // The wrapping reset: every earlier write reads 1, the one whose kept
  // count equals the new count's low bits included.
  model.ResetTetraKinds();
  EXPECT_EQ(model.tetraKindClock.resets, std::uint64_t(1) << 32);
  for (const MTmTetra* t : all) EXPECT_EQ(t->kind, 1) << t->id;

  // After the wrap, a write reads as written until the next reset.
  fresh->kind = 5;
  EXPECT_EQ(fresh->kind, 5);
  model.ResetTetraKinds();
  EXPECT_EQ(fresh->kind, 1);
}

TEST(TetraKind, TheModelCountsTheKindsOtherThanOne) {
  MTmModel model;
  AddCubes(model, {{0, 0, 0}});
  const std::vector<MTmTetra*> all(model.tetras.begin(), model.tetras.end());
  ASSERT_GE(all.size(), 4u);
  const std::int64_t& marked = model.tetraKindClock.marked;
  EXPECT_EQ(marked, 0);
  all[0]->kind = 4;
  all[0]->kind = 6;
  all[1]->kind = 4;
  EXPECT_EQ(marked, 2);
  all[1]->kind = 1;
  EXPECT_EQ(marked, 1);
  // Out of the model's set, a tetra no longer counts.
  model.EraseTetra(all[0]);
  EXPECT_EQ(marked, 0);
  delete all[0];
  // A reset clears the count; a tetra destroyed while it reads other than
  // 1 leaves it.
  all[2]->kind = 5;
  model.ResetTetraKinds();
  EXPECT_EQ(marked, 0);
  all[2]->kind = 5;
  all[3]->kind = 8;
  EXPECT_EQ(marked, 2);
  model.tetras.erase(all[3]);
  delete all[3];
  EXPECT_EQ(marked, 1);
}

}  // namespace
