// The scratch store: large blocks given back serve later arrays of up to
// their size, small ones go straight back to the heap, and the idle blocks
// stay under the store's bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

#include "tetmesh/records/ScratchStore.h"

using namespace tetmesher;

namespace {

constexpr std::size_t kLarge = ScratchStore::kMinBytes * 4;

TEST(ScratchStoreTest, LargeBlocksComeBackForArraysThatFit) {
  ScratchStore store;
  void* a = store.Take(kLarge);
  store.Give(a, kLarge);
  EXPECT_EQ(store.KeptBytes(), kLarge);
  // A little larger (the mesh grew) still fits the room kept with it.
  void* b = store.Take(kLarge + kLarge / 8);
  EXPECT_EQ(b, a);
  EXPECT_EQ(store.KeptBytes(), 0u);
  store.Give(b, kLarge + kLarge / 8);
  EXPECT_EQ(store.KeptBytes(), kLarge + kLarge / 8);
  // Far smaller arrays and far larger ones are not given it.
  void* small = store.Take(kLarge / 3);
  void* large = store.Take(kLarge * 2);
  EXPECT_NE(small, a);
  EXPECT_NE(large, a);
  EXPECT_EQ(store.KeptBytes(), kLarge + kLarge / 8);
  store.Give(small, kLarge / 3);
  store.Give(large, kLarge * 2);
  // Blocks below the threshold are never kept.
  void* tiny = store.Take(ScratchStore::kMinBytes - 1);
  store.Give(tiny, ScratchStore::kMinBytes - 1);
  EXPECT_EQ(store.KeptBytes(), kLarge + kLarge / 8 + kLarge / 3 + kLarge * 2);
}

TEST(ScratchStoreTest, IdleBlocksStayUnderTheBoundOldestGoingFirst) {
  ScratchStore store;
  const std::size_t part = ScratchStore::kMaxKept / 3;
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(store.Take(part));
  for (void* b : blocks) store.Give(b, part);
  EXPECT_LE(store.KeptBytes(), ScratchStore::kMaxKept);
  EXPECT_EQ(store.KeptBytes(), 3 * part);
  // The three given back last remain; the first one went back to the heap.
  std::vector<void*> again;
  for (int i = 0; i < 3; ++i) again.push_back(store.Take(part));
  for (std::size_t i = 1; i < blocks.size(); ++i)
    EXPECT_NE(std::find(again.begin(), again.end(), blocks[i]), again.end()) << i;
  for (void* b : again) store.Give(b, part);
}

TEST(ScratchStoreTest, VectorsAndArraysReuseTheStore) {
  ScratchStore store;
  const std::size_t count = kLarge / sizeof(int);
  const int* first = nullptr;
  {
    ScratchVector<int> v{ScratchAllocator<int>(&store)};
    for (std::size_t i = 0; i < count; ++i) v.push_back(static_cast<int>(i));
    EXPECT_EQ(std::accumulate(v.begin(), v.end(), 0LL), static_cast<long long>(count) * (count - 1) / 2);
    first = v.data();
  }
  EXPECT_GT(store.KeptBytes(), 0u);
  {
    ScratchArray<int> a(&store, count);
    EXPECT_EQ(a.get(), first);
    a[count - 1] = 7;
    EXPECT_EQ(a[count - 1], 7);
  }
  // Without a store the allocator is the heap's.
  ScratchVector<int> plain(count, 3);
  EXPECT_EQ(plain.back(), 3);
}

// The pages of a new block, and of the new part of a kept block taken for a
// larger array, are mapped from the far end while the array is written from
// the start: what is written stays, and what the kept block held before
// stays too. The blocks are given back while their helpers may still run.
TEST(ScratchStoreTest, PagesMappedAheadKeepWhatIsWritten) {
  ScratchStore store;
  const std::size_t bytes = 24 * ScratchStore::kPrefaultBytes;
  const std::size_t count = bytes / sizeof(std::size_t);
  auto* a = static_cast<std::size_t*>(store.Take(bytes));
  for (std::size_t i = 0; i < count; ++i) a[i] = i * 2654435761u;
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(a[i], i * 2654435761u) << i;
  store.Give(a, bytes);
  // Half the block again: its written half is left as it was.
  auto* b = static_cast<std::size_t*>(store.Take(bytes / 2 + bytes / 4));
  ASSERT_EQ(b, a);
  store.Give(b, bytes / 2 + bytes / 4);
  auto* c = static_cast<std::size_t*>(store.Take(bytes + bytes / 8));
  ASSERT_EQ(c, a);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(c[i], i * 2654435761u) << i;
  for (std::size_t i = count; i < count + count / 8; ++i) c[i] = ~i;
  for (std::size_t i = count; i < count + count / 8; ++i) ASSERT_EQ(c[i], ~i) << i;
  store.Give(c, bytes + bytes / 8);
  void* d = store.Take(bytes * 4);
  store.Give(d, bytes * 4);
}

}  // namespace
