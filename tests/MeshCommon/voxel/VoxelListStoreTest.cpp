#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "MeshCommon/voxel/VoxelListStore.h"

namespace {

std::vector<int> List(const VoxelListStore& store, int voxel) {
  std::vector<int> out;
  for (int node = store.Head(voxel); node != 0; node = store.Next(node)) out.push_back(store.Payload(node));
  return out;
}

// A sequence of AppendUnique calls (voxel, payload) on a store of 8 voxels.
struct AppendCase {
  std::string name;
  std::vector<std::pair<int, int>> calls;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::pair<int, int>> Repeated(int voxel, int first, int last, int step, int times) {
  std::vector<std::pair<int, int>> calls;
  for (int p = first; step > 0 ? p <= last : p >= last; p += step) {
    for (int r = 0; r < times; ++r) calls.emplace_back(voxel, p);
  }
  return calls;
}

std::vector<AppendCase> Cases() {
  std::vector<AppendCase> cases;
  cases.push_back({"DuplicatesWithinAVoxel", {{3, 5}, {3, 5}, {3, 7}, {3, 5}, {3, 7}, {3, 6}, {3, 6}, {3, 5}}});
  cases.push_back({"ManyAscendingInOneVoxel", Repeated(4, 0, 1999, 1, 3)});
  cases.push_back({"ManyDescendingInOneVoxel", Repeated(4, 1999, 0, -1, 2)});
  // Ascending, then a second pass over every other payload (all listed), then
  // lower new ones, then higher ones again.
  std::vector<std::pair<int, int>> mixed = Repeated(1, 100, 600, 5, 1);
  for (const auto& c : Repeated(1, 600, 100, -10, 1)) mixed.push_back(c);
  for (const auto& c : Repeated(1, 0, 99, 3, 2)) mixed.push_back(c);
  for (const auto& c : Repeated(1, 601, 700, 1, 1)) mixed.push_back(c);
  cases.push_back({"AscendingThenBelowThenAbove", mixed});
  // Voxels in turn, as the samples of one triangle walk back and forth.
  std::vector<std::pair<int, int>> interleaved;
  for (int t = 0; t < 300; ++t) {
    for (int v : {0, 7, 0, 2, 7, 0}) interleaved.emplace_back(v, t);
    if (t % 7 == 0) interleaved.emplace_back(2, t / 2);
  }
  cases.push_back({"InterleavedVoxels", interleaved});
  // Once a list has dropped below its last payload, a payload above the last
  // may still be listed further up.
  cases.push_back({"AboveTheLastOfAnUnorderedList", {{5, 10}, {5, 3}, {5, 4}, {5, 10}, {5, 12}, {5, 4}, {5, 11}, {5, 12}}});
  cases.push_back({"OneCallOnly", {{6, 0}}});
  return cases;
}

class VoxelListStoreAppend : public ::testing::TestWithParam<AppendCase> {};

// The lists, the answers and the node layout against a plain model: one vector
// per voxel searched in full, nodes made in call order for new payloads only.
TEST_P(VoxelListStoreAppend, MatchesAFullSearchModel) {
  const int voxels = 8;
  VoxelListStore store;
  store.Allocate(voxels, 4, 2);
  std::vector<std::vector<int>> model(voxels);
  std::vector<int> nodePayloads = {0};
  for (const auto& [voxel, payload] : GetParam().calls) {
    std::vector<int>& list = model[voxel];
    const bool fresh = std::find(list.begin(), list.end(), payload) == list.end();
    if (fresh) {
      list.push_back(payload);
      nodePayloads.push_back(payload);
    }
    ASSERT_EQ(store.AppendUnique(voxel, payload), fresh) << voxel << " " << payload;
  }
  for (int v = 0; v < voxels; ++v) {
    EXPECT_EQ(List(store, v), model[v]) << "voxel " << v;
    EXPECT_EQ(store.Length(v), static_cast<int>(model[v].size()));
  }
  ASSERT_EQ(store.NodeCount(), static_cast<int>(nodePayloads.size()));
  for (int node = 1; node < store.NodeCount(); ++node) EXPECT_EQ(store.Payload(node), nodePayloads[node]);
}

INSTANTIATE_TEST_SUITE_P(Cases, VoxelListStoreAppend, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AppendCase>& info) { return info.param.name; });

TEST(VoxelListStoreTest, EmptyVoxelsAndClearedStores) {
  VoxelListStore store;
  EXPECT_FALSE(store.IsAllocated());
  EXPECT_EQ(store.Head(0), 0);
  store.Allocate(5, 0, 0);
  EXPECT_TRUE(store.IsAllocated());
  EXPECT_EQ(store.NodeCount(), 1);
  for (int v = 0; v < 5; ++v) EXPECT_EQ(store.Length(v), 0);
  EXPECT_TRUE(store.AppendUnique(2, 9));
  EXPECT_EQ(store.Length(1), 0);
  EXPECT_EQ(store.Length(3), 0);
  // A fresh allocation forgets the lists and their tails.
  store.Allocate(5, 0, 0);
  EXPECT_EQ(store.Length(2), 0);
  EXPECT_TRUE(store.AppendUnique(2, 3));
  EXPECT_TRUE(store.AppendUnique(2, 9));
  EXPECT_EQ(List(store, 2), (std::vector<int>{3, 9}));
  store.Clear();
  EXPECT_FALSE(store.IsAllocated());
}

// Lists built or extended by hand (NewNode, SetHead, SetNext) take appends too:
// the tail and the order are found again from the nodes.
TEST(VoxelListStoreTest, AppendsToListsBuiltByHand) {
  VoxelListStore store;
  store.Allocate(3, 4, 4);
  // Voxel 0 by hand, out of order: 8, 2, 5.
  int tail = store.NewNode(8);
  store.SetHead(0, tail);
  for (int p : {2, 5}) {
    const int fresh = store.NewNode(p);
    store.SetNext(tail, fresh);
    tail = fresh;
  }
  EXPECT_FALSE(store.AppendUnique(0, 2));
  EXPECT_FALSE(store.AppendUnique(0, 8));
  EXPECT_TRUE(store.AppendUnique(0, 6));
  EXPECT_FALSE(store.AppendUnique(0, 5));
  EXPECT_EQ(List(store, 0), (std::vector<int>{8, 2, 5, 6}));

  // Voxel 1 ascending through AppendUnique, then extended by hand below its last
  // payload: 3 must still be found, 4 appended after it.
  EXPECT_TRUE(store.AppendUnique(1, 7));
  EXPECT_TRUE(store.AppendUnique(1, 9));
  const int last = store.NewNode(3);
  for (int node = store.Head(1); node != 0; node = store.Next(node)) {
    if (store.Next(node) == 0) {
      store.SetNext(node, last);
      break;
    }
  }
  EXPECT_FALSE(store.AppendUnique(1, 3));
  EXPECT_FALSE(store.AppendUnique(1, 9));
  EXPECT_TRUE(store.AppendUnique(1, 4));
  EXPECT_TRUE(store.AppendUnique(1, 10));
  EXPECT_EQ(List(store, 1), (std::vector<int>{7, 9, 3, 4, 10}));

  // A head set by hand replaces the list that AppendUnique had built.
  EXPECT_TRUE(store.AppendUnique(2, 1));
  EXPECT_TRUE(store.AppendUnique(2, 4));
  store.SetHead(2, store.NewNode(6));
  EXPECT_TRUE(store.AppendUnique(2, 4));
  EXPECT_FALSE(store.AppendUnique(2, 6));
  EXPECT_EQ(List(store, 2), (std::vector<int>{6, 4}));
}

}  // namespace
