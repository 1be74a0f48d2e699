// The model's tetra list walks like an id-ordered set, also while records
// are inserted and erased during a walk, and the tetra pool gives back every
// block it handed out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmBlockCache.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmSets.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

struct Record {
  explicit Record(int id_) : id(id_) {}
  int id;
  std::size_t listSlot = MTmIdList<Record>::kNoSlot;
};

using RecordList = MTmIdList<Record>;
using RecordSet = std::set<Record*, MTmIdLess>;

std::vector<int> Ids(const RecordList& list) {
  std::vector<int> ids;
  for (const Record* r : list) ids.push_back(r->id);
  return ids;
}

TEST(TetraList, EditsAndCompactionKeepIdOrder) {
  std::vector<std::unique_ptr<Record>> records;
  for (int id = 1; id <= 6; ++id) records.push_back(std::make_unique<Record>(id));
  RecordList list;
  for (auto& r : records) EXPECT_TRUE(list.insert(r.get()));
  EXPECT_FALSE(list.insert(records[2].get()));
  EXPECT_EQ(list.erase(records[1].get()), 1u);
  EXPECT_EQ(list.erase(records[1].get()), 0u);
  EXPECT_EQ(list.erase(records[5].get()), 1u);
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ((*list.rbegin())->id, 5);
  EXPECT_EQ(list.SlotCount(), 6u);

  list.Compact();
  EXPECT_EQ(list.SlotCount(), 4u);
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 4, 5}));
  // Slots moved: lookups and erases follow them, and a record that left
  // before the compaction is not mistaken for the one now in its old slot.
  EXPECT_EQ(list.count(records[3].get()), 1u);
  EXPECT_EQ(list.count(records[1].get()), 0u);
  EXPECT_EQ(list.count(records[5].get()), 0u);
  EXPECT_EQ(list.erase(records[3].get()), 1u);
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 5}));

  // A record whose id is not the largest goes into its place.
  EXPECT_TRUE(list.insert(records[1].get()));
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(list.erase(records[1].get()), 1u);

  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.begin() == list.end());
  EXPECT_TRUE(list.rbegin() == list.rend());
  EXPECT_EQ(list.count(records[0].get()), 0u);
}

// Random inserts (each with the next id) and erases, made between walks and
// during them, against an id-ordered set doing the same: every walk visits
// the same records in the same order.
TEST(TetraList, WalksMatchAnOrderedSetUnderEdits) {
  std::mt19937 random(7);
  std::vector<std::unique_ptr<Record>> records;
  RecordList list;
  RecordSet set;
  int nextId = 0;
  // Every other new record takes the append path the model uses for a
  // record of the largest id, the others the general insert.
  auto add = [&]() {
    records.push_back(std::make_unique<Record>(++nextId));
    if (nextId % 2 == 0) {
      list.AppendNewest(records.back().get());
    } else {
      list.insert(records.back().get());
    }
    set.insert(records.back().get());
  };
  auto pick = [&]() { return records[random() % records.size()].get(); };
  for (int i = 0; i < 200; ++i) add();
  for (int round = 0; round < 60; ++round) {
    for (int i = 0; i < 40; ++i) {
      Record* r = pick();
      ASSERT_EQ(list.erase(r), set.erase(r));
    }
    if (round % 3 == 0) list.Compact();
    for (int i = 0; i < 30; ++i) add();
    ASSERT_EQ(list.size(), set.size());

    // The same edits at the same steps of both walks. Erasing the record a
    // walk stands on is not allowed in either, so it is left alone.
    std::vector<int> listVisits, setVisits;
    std::mt19937 steps(round);
    std::vector<std::pair<int, Record*>> edits;
    for (auto it = set.begin(); it != set.end(); ++it) {
      setVisits.push_back((*it)->id);
      const unsigned roll = steps() % 10;
      if (roll == 0) {
        add();
        edits.push_back({0, records.back().get()});
      } else if (roll < 3) {
        Record* r = pick();
        if (r != *it && set.erase(r) > 0) edits.push_back({1, r});
        else edits.push_back({2, nullptr});
      } else {
        edits.push_back({2, nullptr});
      }
    }
    // Replay on the list from the state before the walk: undo what the set
    // walk did to the list (its inserts went to both), then walk the list.
    std::size_t step = 0;
    for (const auto& e : edits) {
      if (e.first == 1) set.insert(e.second);
    }
    for (auto& e : edits) {
      if (e.first == 0) list.erase(e.second);
    }
    for (Record* r : list) {
      listVisits.push_back(r->id);
      ASSERT_LT(step, edits.size());
      const auto& e = edits[step++];
      if (e.first == 0) list.insert(e.second);
      if (e.first == 1) {
        ASSERT_NE(e.second, r);
        list.erase(e.second);
        set.erase(e.second);
      }
    }
    ASSERT_EQ(listVisits, setVisits) << "round " << round;
    ASSERT_EQ(Ids(list), std::vector<int>([&] {
                std::vector<int> ids;
                for (const Record* r : set) ids.push_back(r->id);
                return ids;
              }()));
  }
}

// The small sorted vector finds records by address while it is short and by
// id once it is long: both ways must agree with an ordered set, for records
// present and absent, as it grows past the switch and shrinks back.
TEST(SortedVector, LookupsMatchAnOrderedSetAtEverySize) {
  std::vector<std::unique_ptr<Record>> pool;
  for (int id = 0; id < 200; ++id) pool.push_back(std::make_unique<Record>(id));
  std::mt19937 random(7u);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  MTmSortedVector<Record> vector;
  RecordSet reference;
  auto same = [&](const char* step) {
    ASSERT_EQ(vector.size(), reference.size()) << step;
    EXPECT_TRUE(std::equal(vector.begin(), vector.end(), reference.begin())) << step;
    for (const auto& r : pool) ASSERT_EQ(vector.contains(r.get()), reference.count(r.get()) == 1) << step << r->id;
    EXPECT_FALSE(vector.contains(nullptr)) << step;
  };
  // Up to 120 records (well past the address scan), then down to none.
  while (reference.size() < 120) {
    Record* r = pool[pick(random)].get();
    EXPECT_EQ(vector.insert(r), reference.insert(r).second);
    if (reference.size() % 8 == 0) same("growing");
  }
  same("full");
  while (!reference.empty()) {
    Record* r = pool[pick(random)].get();
    EXPECT_EQ(vector.erase(r), reference.erase(r));
    if (reference.size() % 8 == 0) same("shrinking");
  }
  EXPECT_EQ(vector.erase(pool[0].get()), 0u);
  EXPECT_EQ(vector.erase(nullptr), 0u);
  // Records of ever larger ids appended without a search, then smaller ones
  // inserted among them: order and lookups as in the ordered set.
  for (std::size_t id = 100; id < pool.size(); id += 3) {
    vector.AppendNewest(pool[id].get());
    reference.insert(pool[id].get());
  }
  for (std::size_t id = 10; id < pool.size(); id += 7) {
    EXPECT_EQ(vector.insert(pool[id].get()), reference.insert(pool[id].get()).second);
  }
  same("appended");
}

TEST(TetraList, PoolTakesBackEveryTetraOfAModel) {
  const std::size_t before = MTmTetra::PooledCount();
  {
    MTmModel model;
    AddCubes(model, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const std::size_t built = model.tetras.size();
    EXPECT_EQ(MTmTetra::PooledCount(), before + built);
    MTmTetra* gone = *model.tetras.begin();
    model.EraseTetra(gone);
    delete gone;
    EXPECT_EQ(MTmTetra::PooledCount(), before + built - 1);
    // The freed block is the next one handed out (not in a build for the
    // address checker, where each tetra has its own heap block).
    MTmNode* const* n = (*model.tetras.begin())->nodes;
    MTmTetra* again = model.AddTetra(n[0], n[1], n[2], n[3], -1, 0);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(static_cast<void*>(again), static_cast<void*>(gone));
#endif
    model.EraseTetra(again);
    delete again;
  }
  EXPECT_EQ(MTmTetra::PooledCount(), before);
}

// Nodes come from a pool of their own: a model's nodes, and one made and
// dropped on its own, all go back to it.
TEST(TetraList, PoolTakesBackEveryNodeOfAModel) {
  const std::size_t before = MTmNode::PooledCount();
  {
    MTmModel model;
    AddCubes(model, {{0, 0, 0}, {1, 0, 0}});
    const std::size_t built = model.nodes.size();
    EXPECT_EQ(MTmNode::PooledCount(), before + built);
    const double at[3] = {0.5, 0.5, 0.5};
    MTmNode* added = model.AddNode(at);
    EXPECT_EQ(MTmNode::PooledCount(), before + built + 1);
    EXPECT_EQ(added->position[2], 0.5);
    auto* loose = new MTmNode(-1, at);
    EXPECT_EQ(MTmNode::PooledCount(), before + built + 2);
    delete loose;
    EXPECT_EQ(MTmNode::PooledCount(), before + built + 1);
  }
  EXPECT_EQ(MTmNode::PooledCount(), before);
}

}  // namespace

// A freed block of the cache is the next one handed out (last freed, first
// taken).
TEST(BlockCache, ReusesFreedBlocks) {
  using Cache = MTmBlockCache<48>;
  void* a = Cache::Take();
  void* b = Cache::Take();
  ASSERT_NE(a, b);
  Cache::Give(a);
  Cache::Give(b);
  if (!kMTmBlockCacheOff) {
    EXPECT_EQ(Cache::Take(), b);
    EXPECT_EQ(Cache::Take(), a);
  } else {
    Cache::Give(Cache::Take());
  }
  Cache::Give(nullptr);
}

// A list's slot array grows past the size from which its blocks are cut on
// huge-page boundaries: the records keep their order and slots through each
// move to a larger block, and such a block starts on a 2 MB boundary.
TEST(TetraList, LargeSlotArraysKeepTheirRecords) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  MTmLargeArrayAllocator<Record*> allocator;
  Record** block = allocator.allocate(kHugePage / sizeof(Record*) + 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0u);
  block[kHugePage / sizeof(Record*)] = nullptr;
  allocator.deallocate(block, kHugePage / sizeof(Record*) + 1);

  // Enough records for the slots to pass 2 MB twice over.
  const int count = static_cast<int>(3 * kHugePage / sizeof(Record*));
  std::vector<Record> records;
  records.reserve(count);
  for (int id = 1; id <= count; ++id) records.emplace_back(id);
  RecordList list;
  for (Record& r : records) list.AppendNewest(&r);
  for (int i = 0; i < count; i += 3) list.erase(&records[i]);
  list.Compact();
  int expected = 2;
  std::size_t slot = 0;
  bool ordered = true;
  for (const Record* r : list) {
    ordered = ordered && r->id == expected && r->listSlot == slot;
    expected += expected % 3 == 2 ? 1 : 2;
    ++slot;
  }
  EXPECT_TRUE(ordered);
  EXPECT_EQ(slot, list.size());
  EXPECT_EQ(list.size(), static_cast<std::size_t>(count - (count + 2) / 3));
}

// Models handed to the helper thread one after another (each while the
// next is built) give every node and tetra back; the pool counts wait for
// the last deletion.
TEST(TetraList, ModelsDeletedOnTheHelperThreadGiveEveryRecordBack) {
  const std::size_t tetrasBefore = MTmTetra::PooledCount();
  const std::size_t nodesBefore = MTmNode::PooledCount();
  for (int round = 0; round < 3; ++round) {
    auto* model = new MTmModel;
    std::vector<std::array<int, 3>> corners;
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j) corners.push_back({i, j, round});
    AddCubes(*model, corners);
    ASSERT_GT(model->tetras.size(), 500u);
    MTmReleaseModelInBackground(model);
  }
  MTmReleaseModelInBackground(nullptr);
  EXPECT_EQ(MTmTetra::PooledCount(), tetrasBefore);
  EXPECT_EQ(MTmNode::PooledCount(), nodesBefore);
}
