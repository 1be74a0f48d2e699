// The small id-sorted sets of the refiner walk like an id-ordered std::set
// through batch merges, single inserts, erases and ordered erases of lists,
// also when several sets merge batches in turn (the merge's scratch list is
// shared between them).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"

namespace {

struct Record {
  explicit Record(int id_) : id(id_) {}
  int id;
};

using RecordSet = MTmSortedVector<Record>;
using Reference = std::set<Record*, MTmIdLess>;

std::vector<int> Ids(const RecordSet& set) {
  std::vector<int> ids;
  for (const Record* r : set) ids.push_back(r->id);
  return ids;
}

std::vector<int> Ids(const Reference& set) {
  std::vector<int> ids;
  for (const Record* r : set) ids.push_back(r->id);
  return ids;
}

TEST(SortedVector, BatchMergesOfSeveralSetsMatchAnOrderedSet) {
  std::vector<std::unique_ptr<Record>> records;
  for (int id = 0; id < 400; ++id) records.push_back(std::make_unique<Record>(id));
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 399);
  std::uniform_int_distribution<int> size(0, 12);
  std::uniform_int_distribution<int> action(0, 10);

  // Three sets edited in turn: batches (unsorted, with repeats, of ids
  // already held or new, empty ones too), single inserts and erases.
  RecordSet sets[3];
  Reference references[3];
  for (int step = 0; step < 3000; ++step) {
    const int which = step % 3;
    RecordSet& set = sets[which];
    Reference& reference = references[which];
    const int a = action(random);
    if (a < 6) {
      std::vector<Record*> batch;
      const int n = size(random);
      for (int i = 0; i < n; ++i) batch.push_back(records[pick(random)].get());
      if (n > 1) batch.push_back(batch.front());
      reference.insert(batch.begin(), batch.end());
      set.InsertBatch(batch);
    } else if (a < 8) {
      Record* r = records[pick(random)].get();
      EXPECT_EQ(set.insert(r), reference.insert(r).second);
    } else if (a < 10) {
      Record* r = records[pick(random)].get();
      EXPECT_EQ(set.erase(r), reference.erase(r));
    } else {
      // An ordered erase of a list in id order: mostly held records, now
      // and then one the set does not hold or a record listed twice, which
      // the single pass cannot follow.
      std::vector<Record*> list;
      for (Record* r : set)
        if (pick(random) % 3 == 0) list.push_back(r);
      if (pick(random) % 4 == 0) {
        Record* extra = records[pick(random)].get();
        list.insert(std::lower_bound(list.begin(), list.end(), extra, MTmIdLess()), extra);
      }
      if (!list.empty() && pick(random) % 8 == 0) list.insert(list.begin() + list.size() / 2, list[list.size() / 2]);
      std::size_t expected = 0;
      for (Record* r : list) expected += reference.erase(r);
      EXPECT_EQ(set.EraseInOrder(list.data(), list.size()), expected);
    }
    if (step % 500 == 499) {
      set.clear();
      reference.clear();
    }
    ASSERT_EQ(Ids(set), Ids(reference)) << "step " << step;
    ASSERT_EQ(set.size(), reference.size());
  }
}

}  // namespace
