#pragma once
// The ordered record sets of the refiner: every set of records is sorted by
// ascending id, so walks and tie-breaks do not depend on addresses.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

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
using MTmTriangleSet = std::set<MTmSurfaceTriangle*, MTmIdLess>;
using MTmEdgeSet = std::set<MTmEdge*, MTmIdLess>;

// A small set kept as a vector sorted by ascending id: the same walk order as
// the std::set above, without a heap node per entry. Meant for the few dozen
// tetrahedra around a node; inserts and erases shift the tail. An insert or
// erase during a walk over the same set invalidates the walk, so loops that
// change the set walk a copy. Built with MTM_CHECK_WALKS, every step of a
// walk checks that the set has not changed since the walk began.
template <class Record>
class MTmSortedVector {
 public:
  using value_type = Record*;
#ifdef MTM_CHECK_WALKS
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
      if (owner_->version_ != version_) std::abort();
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
  void clear() {
    Touch();
    items_.clear();
  }

  // False when the record is there already.
  bool insert(Record* record) {
    auto at = std::lower_bound(items_.begin(), items_.end(), record, Less);
    if (at != items_.end() && !Less(record, *at)) return false;
    Touch();
    items_.insert(at, record);
    return true;
  }
  bool contains(const Record* record) const {
    auto at = std::lower_bound(items_.begin(), items_.end(), record, Less);
    return at != items_.end() && !Less(record, *at);
  }
  std::size_t count(const Record* record) const { return contains(record) ? 1 : 0; }
  std::size_t erase(const Record* record) {
    auto at = std::lower_bound(items_.begin(), items_.end(), record, Less);
    if (at == items_.end() || Less(record, *at)) return 0;
    Touch();
    items_.erase(at);
    return 1;
  }

 private:
  static bool Less(const Record* a, const Record* b) { return MTmIdLess()(a, b); }
#ifdef MTM_CHECK_WALKS
  void Touch() { ++version_; }
  unsigned version_ = 0;
#else
  void Touch() {}
#endif
  std::vector<Record*> items_;
};

// The tetrahedra around one node.
using MTmBallSet = MTmSortedVector<MTmTetra>;
