#pragma once
// The ordered record sets of the refiner: every set of records is sorted by
// ascending id, so walks and tie-breaks do not depend on addresses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "platform/Check.h"
#include "platform/Memory.h"

class MTmNode;
class MTmTetra;
class MTmSurfaceTriangle;
class MTmEdge;

// Ascending id; a null reference sorts after every record.
struct MTmIdLess {
  template <class Record>
  bool operator()(const Record* a, const Record* b) const {
    if (!a) return false;
    if (!b) return true;
    return a->id < b->id;
  }
};

using MTmNodeSet = std::set<MTmNode*, MTmIdLess>;
using MTmTetraSet = std::set<MTmTetra*, MTmIdLess>;
using MTmEdgeSet = std::set<MTmEdge*, MTmIdLess>;

// A small set kept as a vector sorted by ascending id: the same walk order as
// the std::set above, without a heap node per entry. Meant for the few dozen
// tetrahedra around a node; inserts and erases shift the tail. An insert or
// erase during a walk over the same set invalidates the walk, so loops that
// change the set walk a copy. In builds with debug checks, every step of a
// walk checks that the set has not changed since the walk began.
template <class Record>
class MTmSortedVector {
 public:
  using value_type = Record*;
#if TOVRANE_DEBUG_CHECKS
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Record*;
    using difference_type = std::ptrdiff_t;
    using pointer = Record* const*;
    using reference = Record*;
    iterator(const MTmSortedVector* owner, std::size_t index)
        : owner_(owner), index_(index), version_(owner->version_) {}
    Record* operator*() const { Check(); return owner_->items_[index_]; }
    iterator& operator++() { Check(); ++index_; return *this; }
    bool operator==(const iterator& o) const { return index_ == o.index_; }
    bool operator!=(const iterator& o) const { return index_ != o.index_; }
    std::size_t Index() const { return index_; }

   private:
    void Check() const {
      TOVRANE_DEBUG_CHECK(owner_->version_ == version_, "a set changed during a walk over it");
    }
    const MTmSortedVector* owner_;
    std::size_t index_;
    unsigned version_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, items_.size()); }
#else
  using iterator = typename std::vector<Record*>::const_iterator;
  iterator begin() const { return items_.begin(); }
  iterator end() const { return items_.end(); }
#endif
  using const_iterator = iterator;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // The record of the largest id; the set must not be empty.
  Record* back() const { return items_.back(); }
  void clear() {
    Touch();
    items_.clear();
  }

  // False when the record is there already.
  bool insert(Record* record) {
    // New records come with the largest ids so far: they append.
    if (record && (items_.empty() || (items_.back() && items_.back()->id < record->id))) {
      Touch();
      MakeRoom();
      items_.push_back(record);
      return true;
    }
    auto at = std::lower_bound(items_.begin(), items_.end(), record, MTmIdLess());
    if (at != items_.end() && !Less(record, *at)) return false;
    Touch();
    const std::ptrdiff_t index = at - items_.begin();
    MakeRoom();
    items_.insert(items_.begin() + index, record);
    return true;
  }
  // Appends a record whose id exceeds every id held (a record just made by
  // a counter that only grows), without the look at the last record's id
  // that insert takes: that record is most often an old one elsewhere in
  // memory. In builds with debug checks, a record out of order fails the check.
  void AppendNewest(Record* record) {
#if TOVRANE_DEBUG_CHECKS
    TOVRANE_DEBUG_CHECK(record && (items_.empty() || Less(items_.back(), record)), "appended record out of order");
#endif
    Touch();
    MakeRoom();
    items_.push_back(record);
  }
  template <class Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first) insert(*first);
  }
  // Inserts many records at once: one sort of the batch and one merge, in
  // place of a shift per record. The batch may hold repeats; it is reordered.
  void InsertBatch(std::vector<Record*>& batch) {
    if (batch.empty()) return;
    std::sort(batch.begin(), batch.end(), MTmIdLess());
    batch.erase(std::unique(batch.begin(), batch.end()), batch.end());
    Touch();
    if (items_.empty()) {
      items_.assign(batch.begin(), batch.end());
      return;
    }
    // Merged in a scratch vector kept between calls and copied back, so
    // that a set whose capacity suffices takes no new block.
    static thread_local std::vector<Record*> merged;
    merged.clear();
    merged.reserve(items_.size() + batch.size());
    std::set_union(items_.begin(), items_.end(), batch.begin(), batch.end(), std::back_inserter(merged), MTmIdLess());
    items_.assign(merged.begin(), merged.end());
  }
  // Room for this many records without a new block (the records stay).
  void reserve(std::size_t count) { items_.reserve(count); }
  // Starts the load of the entries (a hint; nothing changes).
  void Prefetch() const {
    if (!items_.empty()) __builtin_prefetch(items_.data());
  }
  // A count raised by every insert, erase or clear, and by NoteChange: a set
  // whose count has not moved holds what it held.
  std::uint64_t Version() const { return changes_; }
  // Raises the count for a change the set cannot see (of its records).
  void NoteChange() { ++changes_; }
  bool contains(const Record* record) const { return Find(record) < items_.size(); }
  std::size_t count(const Record* record) const { return contains(record) ? 1 : 0; }
  std::size_t erase(const Record* record) {
    const std::size_t at = Find(record);
    if (at >= items_.size()) return 0;
    Touch();
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
    return 1;
  }
  // Erases the listed records, given in the set's order (ascending id): the
  // first one is searched, then one pass over the entries after it drops the
  // others by address and closes the gaps, in place of a search and a tail
  // shift per record. A listed record the set does not hold (or one out of
  // order) stops that pass; it and those after it are erased one by one.
  // Returns the count erased.
  std::size_t EraseInOrder(Record* const* list, std::size_t count) {
    if (count == 0) return 0;
    const std::size_t n = items_.size();
    const std::size_t first = Find(list[0]);
    std::size_t removed = 0;
    std::size_t next = 0;
    if (first < n) {
      Record** data = items_.data();
      std::size_t out = first;
      next = 1;
      // Without a branch per entry: every entry is written at the output
      // place, which moves on unless the entry is the next one listed.
      for (std::size_t i = first + 1; i < n; ++i) {
        Record* entry = data[i];
        const std::size_t at = next < count ? next : count - 1;
        const bool listed = (next < count) & (entry == list[at]);
        data[out] = entry;
        out += listed ? 0 : 1;
        next += listed ? 1 : 0;
      }
      removed = n - out;
      Touch();
      items_.resize(out);
    }
    for (; next < count; ++next) removed += erase(list[next]);
    return removed;
  }

 private:
  // Up to this size a lookup compares the stored addresses one by one: a
  // binary search would read the id of every record it visits, each one
  // likely elsewhere in memory, while the addresses lie side by side.
  static constexpr std::size_t kScanLimit = 128;

  // A set that fills up below this size grows to it at once: a new node's
  // ball fills one tetra at a time, and doubling from one entry would take a
  // new block at 1, 2, 4, 8 and 16 tetras.
  static constexpr std::size_t kFirstRoom = 16;

  void MakeRoom() {
    if (items_.size() == items_.capacity() && items_.capacity() < kFirstRoom) items_.reserve(kFirstRoom);
  }
  static bool Less(const Record* a, const Record* b) { return MTmIdLess()(a, b); }
  // The index of the record (ids are unique, so the entry is the record
  // itself), or the size when it is not there.
  std::size_t Find(const Record* record) const {
    const std::size_t n = items_.size();
    if (n <= kScanLimit && record) {
      // Four entries per step, compared without a branch each.
      std::size_t i = 0;
      for (; i + 4 <= n; i += 4) {
        const Record* const* at = items_.data() + i;
        if ((at[0] == record) | (at[1] == record) | (at[2] == record) | (at[3] == record)) break;
      }
      for (; i < n; ++i) {
        if (items_[i] == record) return i;
      }
      return n;
    }
    auto at = std::lower_bound(items_.begin(), items_.end(), record, MTmIdLess());
    return at != items_.end() && !Less(record, *at) ? static_cast<std::size_t>(at - items_.begin()) : n;
  }
#if TOVRANE_DEBUG_CHECKS
  void Touch() {
    ++version_;
    ++changes_;
  }
  unsigned version_ = 0;
#else
  void Touch() { ++changes_; }
#endif
  // Raised by every change of the set and by NoteChange (which walks do not
  // check: a change of a record leaves a walk over the set valid).
  std::uint64_t changes_ = 0;
  std::vector<Record*> items_;
};

// The nodes of a cavity (a few dozen to a few hundred).
using MTmNodeVector = MTmSortedVector<MTmNode>;
// The tetrahedra of a cavity.
using MTmTetraVector = MTmSortedVector<MTmTetra>;
// The tetrahedra around one node.
using MTmBallSet = MTmSortedVector<MTmTetra>;
// The surface triangles at one node (a handful), and small groups of them.
using MTmTriangleSet = MTmSortedVector<MTmSurfaceTriangle>;

// The first slot of an address in an open-addressed table of mask + 1
// slots (a power of two): a multiplicative hash, whose high bits mix the
// address's bits that differ between records.
inline std::size_t MTmAddressSlot(const void* record, std::size_t mask) {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// Record addresses in an open-addressed table, for the membership questions
// of one walk: a probe or two each, where a sorted set would be searched.
// Reset empties it for a walk that inserts at most a given number of
// addresses; only the slots used are cleared, so a large table left from an
// earlier walk costs nothing to empty.
template <class Record>
class MTmAddressSet {
 public:
  // Empties the set, with at least minSlots slots (64 or more, a power of
  // two) for the walk to come.
  void Reset(std::size_t minSlots) {
    for (const std::size_t slot : used_) table_[slot] = nullptr;
    used_.clear();
    std::size_t size = 64;
    while (size < minSlots) size *= 2;
    if (table_.size() < size) table_.assign(size, nullptr);
    mask_ = size - 1;
  }
  // Adds the address; false when it was there already.
  bool Insert(const Record* record) {
    std::size_t slot = SlotOf(record);
    while (table_[slot]) {
      if (table_[slot] == record) return false;
      slot = (slot + 1) & mask_;
    }
    table_[slot] = record;
    used_.push_back(slot);
    return true;
  }
  bool Contains(const Record* record) const {
    for (std::size_t slot = SlotOf(record); table_[slot]; slot = (slot + 1) & mask_) {
      if (table_[slot] == record) return true;
    }
    return false;
  }

 private:
  std::size_t SlotOf(const Record* record) const { return MTmAddressSlot(record, mask_); }
  std::vector<const Record*> table_;
  std::vector<std::size_t> used_;
  std::size_t mask_ = 0;
};

// Dense indices 0, 1, 2, ... for record addresses in the order they are
// first met, for the grouping steps of one walk: a probe or two per
// question. Reset empties it as MTmAddressSet::Reset does.
template <class Record>
class MTmAddressIndex {
 public:
  void Reset(std::size_t minSlots) {
    for (const std::size_t slot : used_) table_[slot].record = nullptr;
    used_.clear();
    std::size_t size = 64;
    while (size < minSlots) size *= 2;
    if (table_.size() < size) table_.assign(size, Entry());
    mask_ = size - 1;
  }
  // The record's index; a record not met before gets the count of records
  // met so far.
  std::size_t IndexOf(const Record* record) {
    std::size_t slot = SlotOf(record);
    while (table_[slot].record) {
      if (table_[slot].record == record) return table_[slot].index;
      slot = (slot + 1) & mask_;
    }
    table_[slot].record = record;
    table_[slot].index = used_.size();
    used_.push_back(slot);
    return table_[slot].index;
  }
  // Records met since the reset.
  std::size_t size() const { return used_.size(); }

 private:
  struct Entry {
    const Record* record = nullptr;
    std::size_t index = 0;
  };
  std::size_t SlotOf(const Record* record) const { return MTmAddressSlot(record, mask_); }
  std::vector<Entry> table_;
  std::vector<std::size_t> used_;
  std::size_t mask_ = 0;
};

// Storage for the large arrays that grow with a model (a slot per record of
// the whole mesh): a block of 2 MB or more is cut on a huge-page boundary
// and offered as huge pages, so that each new 2 MB the array takes when it
// doubles costs one page fault instead of 512. Smaller blocks come from the
// heap as usual.
template <class T>
struct MTmLargeArrayAllocator {
  using value_type = T;
  MTmLargeArrayAllocator() = default;
  template <class U>
  MTmLargeArrayAllocator(const MTmLargeArrayAllocator<U>&) {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < platform::kHugePageBytes) return std::allocator<T>().allocate(n);
    void* block = platform::AllocateHugePageBlock(bytes);
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) {
    if (n * sizeof(T) < platform::kHugePageBytes) {
      std::allocator<T>().deallocate(block, n);
    } else {
      std::free(block);
    }
  }
  template <class U>
  bool operator==(const MTmLargeArrayAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const MTmLargeArrayAllocator<U>&) const {
    return false;
  }
};

// The records of a whole model in ascending id order, for records that come
// with ever larger ids. An insert of the largest id so far appends; an erase
// empties the record's slot (the record keeps its slot index in listSlot, so
// it is found at once), and walks step over empty slots until Compact closes
// the gaps. A walk sees what an ordered set's walk would: records inserted
// during the walk (their ids are larger, so they come later) and not those
// erased before it reaches them. Compact moves records to other slots, so it
// must not run during a walk; in builds with debug checks, a walk step after a
// Compact fails its check.
template <class Record>
class MTmIdList {
 public:
  static constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();
  using value_type = Record*;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Record*;
    using difference_type = std::ptrdiff_t;
    using pointer = Record* const*;
    using reference = Record*;
    iterator() = default;
    Record* operator*() const {
      Check();
      return owner_->slots_[index_];
    }
    iterator& operator++() {
      Check();
      index_ = owner_->NextLive(index_ + 1);
      return *this;
    }
    // Past the last slot is the end, however many slots the list has now: a
    // walk's end reaches past the records inserted during the walk.
    bool operator==(const iterator& o) const {
      const bool atEnd = AtEnd(), otherAtEnd = o.AtEnd();
      return atEnd || otherAtEnd ? atEnd == otherAtEnd : index_ == o.index_;
    }
    bool operator!=(const iterator& o) const { return !(*this == o); }

   private:
    friend class MTmIdList;
    iterator(const MTmIdList* owner, std::size_t index) : owner_(owner), index_(index), compactions_(owner->compactions_) {}
    bool AtEnd() const { return !owner_ || index_ >= owner_->slots_.size(); }
    void Check() const {
#if TOVRANE_DEBUG_CHECKS
      TOVRANE_DEBUG_CHECK(owner_->compactions_ == compactions_, "a list compacted during a walk over it");
#endif
    }
    const MTmIdList* owner_ = nullptr;
    std::size_t index_ = 0;
    unsigned compactions_ = 0;
  };
  using const_iterator = iterator;

  // From the last record down (no inserts or erases while it is in use).
  class reverse_iterator {
   public:
    Record* operator*() const { return owner_->slots_[index_ - 1]; }
    reverse_iterator& operator++() {
      index_ = owner_->PreviousLive(index_ - 1);
      return *this;
    }
    bool operator==(const reverse_iterator& o) const { return index_ == o.index_; }
    bool operator!=(const reverse_iterator& o) const { return index_ != o.index_; }

   private:
    friend class MTmIdList;
    reverse_iterator(const MTmIdList* owner, std::size_t index) : owner_(owner), index_(index) {}
    const MTmIdList* owner_;
    // One past the slot it stands on; 0 at the end.
    std::size_t index_;
  };

  iterator begin() const { return iterator(this, NextLive(0)); }
  iterator end() const { return iterator(this, kNoSlot); }
  reverse_iterator rbegin() const { return reverse_iterator(this, PreviousLive(slots_.size())); }
  reverse_iterator rend() const { return reverse_iterator(this, 0); }

  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // False when the record is there already. A record whose id is not the
  // largest goes into its place in id order (the slots after it move).
  bool insert(Record* record) {
    if (contains(record)) return false;
    const std::size_t last = PreviousLive(slots_.size());
    if (last == 0 || slots_[last - 1]->id < record->id) {
      record->listSlot = slots_.size();
      slots_.push_back(record);
    } else {
      Compact();
      auto at = std::lower_bound(slots_.begin(), slots_.end(), record,
                                 [](const Record* a, const Record* b) { return a->id < b->id; });
      at = slots_.insert(at, record);
      for (auto it = at; it != slots_.end(); ++it) (*it)->listSlot = static_cast<std::size_t>(it - slots_.begin());
    }
    ++live_;
    return true;
  }
  // Appends a record not in the list whose id exceeds every id held (one
  // just made by a counter that only grows): no search for the last live
  // slot and no look at its record's id, as insert takes. Built with
  // debug checks, a record held already or out of order fails the check.
  void AppendNewest(Record* record) {
#if TOVRANE_DEBUG_CHECKS
    const std::size_t last = PreviousLive(slots_.size());
    TOVRANE_DEBUG_CHECK(!contains(record) && (last == 0 || slots_[last - 1]->id < record->id),
                        "appended record held already or out of order");
#endif
    record->listSlot = slots_.size();
    slots_.push_back(record);
    ++live_;
  }
  bool contains(const Record* record) const {
    return record && record->listSlot < slots_.size() && slots_[record->listSlot] == record;
  }
  std::size_t count(const Record* record) const { return contains(record) ? 1 : 0; }
  std::size_t erase(const Record* record) {
    if (!contains(record)) return 0;
    slots_[record->listSlot] = nullptr;
    --live_;
    return 1;
  }
  void clear() {
    for (Record* record : slots_) {
      if (record) record->listSlot = kNoSlot;
    }
    slots_.clear();
    live_ = 0;
  }
  // Starts the load of the record's slot, for an erase to come (a hint;
  // nothing changes).
  void PrefetchSlot(const Record* record) const {
    if (record->listSlot < slots_.size()) __builtin_prefetch(slots_.data() + record->listSlot, 1);
  }
  // Closes the gaps that erases left (order kept). Not during a walk.
  void Compact() {
    if (live_ == slots_.size()) return;
    std::size_t to = 0;
    for (Record* record : slots_) {
      if (!record) continue;
      record->listSlot = to;
      slots_[to++] = record;
    }
    slots_.resize(to);
    ++compactions_;
  }
  // Slots in use, empty ones included.
  std::size_t SlotCount() const { return slots_.size(); }

 private:
  // The first slot from index on that holds a record (the slot count when none).
  std::size_t NextLive(std::size_t index) const {
    while (index < slots_.size() && !slots_[index]) ++index;
    return index;
  }
  // One past the last slot below index that holds a record (0 when none).
  std::size_t PreviousLive(std::size_t index) const {
    while (index > 0 && !slots_[index - 1]) --index;
    return index;
  }

  std::vector<Record*, MTmLargeArrayAllocator<Record*>> slots_;
  std::size_t live_ = 0;
  unsigned compactions_ = 0;
};

// The tetrahedra of a model.
using MTmTetraList = MTmIdList<MTmTetra>;
