#pragma once

#include <vector>

#include "MeshCommon/HeapIterm.h"

// Binary heap of items with a position per index, so that the key of any index
// can be changed or the index removed in O(log n). Position 0 holds the top item
// (the smallest key for AscendingHeapIterm items); an index that is not in the
// heap has position -1.
template <class Item>
class IndexedHeap {
 public:
  // Count 0 and the given capacity, with items and positions (-1) sized to it.
  explicit IndexedHeap(int capacity = 0)
      : mCapacity(capacity),
        mItems(static_cast<std::size_t>(capacity)),
        mPositions(static_cast<std::size_t>(capacity), -1) {}

  // Empties the heap (capacity 0, no items, no positions) and reserves room.
  void Reset(int reserve) {
    mCount = 0;
    mCapacity = 0;
    mItems.clear();
    mPositions.clear();
    if (reserve > 0) {
      mItems.reserve(static_cast<std::size_t>(reserve));
      mPositions.reserve(static_cast<std::size_t>(reserve));
    }
  }

  void Insert(double key, int index) {
    if (mCount >= mCapacity) {
      mCapacity += mCapacity < 10000 ? 1000 : mCapacity / 10;
      mItems.resize(static_cast<std::size_t>(mCapacity));
      if (static_cast<int>(mPositions.size()) < mCapacity) mPositions.resize(static_cast<std::size_t>(mCapacity), -1);
    }
    if (index >= static_cast<int>(mPositions.size())) mPositions.resize(static_cast<std::size_t>(index) + 1000, -1);
    mItems[mCount] = Item(key, index);
    mPositions[index] = mCount;
    ++mCount;
    SiftUp(mCount - 1);
  }

  // New key for an index, inserting it when it is not in the heap.
  void Update(double key, int index) {
    const int place = Position(index);
    if (place < 0) {
      Insert(key, index);
      return;
    }
    const bool better = Item(key, index).Precedes(mItems[place]);
    mItems[place].key = key;
    if (better) {
      SiftUp(place);
    } else {
      SiftDown(place);
    }
  }

  void Remove(int index) {
    const int place = Position(index);
    if (place < 0) return;
    --mCount;
    mPositions[index] = -1;
    if (place == mCount) return;
    mItems[place] = mItems[mCount];
    mPositions[mItems[place].index] = place;
    if (place > 0 && mItems[place].Precedes(mItems[(place - 1) / 2])) {
      SiftUp(place);
    } else {
      SiftDown(place);
    }
  }

  // Removes the top item; false when the heap is empty.
  bool Pop(double* key, int* index) {
    if (mCount <= 0) return false;
    *key = mItems[0].key;
    *index = mItems[0].index;
    Remove(*index);
    return true;
  }

  // Moves the item at the place up while it is strictly better than its parent.
  void SiftUp(int place) {
    const Item moving = mItems[place];
    while (place > 0) {
      const int parent = (place - 1) / 2;
      if (!moving.Precedes(mItems[parent])) break;
      mItems[place] = mItems[parent];
      mPositions[mItems[place].index] = place;
      place = parent;
    }
    mItems[place] = moving;
    mPositions[moving.index] = place;
  }

  // Moves the item down while its better child is strictly better; ties stop.
  void SiftDown(int place) {
    const Item moving = mItems[place];
    for (;;) {
      int child = 2 * place + 1;
      if (child >= mCount) break;
      if (child + 1 < mCount && mItems[child + 1].Precedes(mItems[child])) ++child;
      if (!mItems[child].Precedes(moving)) break;
      mItems[place] = mItems[child];
      mPositions[mItems[place].index] = place;
      place = child;
    }
    mItems[place] = moving;
    mPositions[moving.index] = place;
  }

  int Position(int index) const {
    return index >= 0 && index < static_cast<int>(mPositions.size()) ? mPositions[index] : -1;
  }
  bool Contains(int index) const { return Position(index) >= 0; }
  const Item& Top() const { return mItems[0]; }
  const Item& At(int place) const { return mItems[place]; }
  int GetCount() const { return mCount; }
  int GetCapacity() const { return mCapacity; }
  bool IsEmpty() const { return mCount <= 0; }

 private:
  int mCount = 0;
  int mCapacity = 0;
  std::vector<Item> mItems;
  std::vector<int> mPositions;
};
