#pragma once

#include <vector>

#include "MeshCommon/core/HeapIterm.h"

// Binary heap of items with a position per index, so that the key of any index
// can be changed or the index removed in O(log n). Position 0 holds the top item
// (the smallest key for AscendingHeapIterm items); an index that is not in the
// heap has position -1. The order is the item class's (Item::KeyPrecedes); keys
// and indices are kept in two arrays, which keeps the sifts within fewer cache
// lines.
template <class Item>
class IndexedHeap {
 public:
  // Count 0 and the given capacity, with items and positions (-1) sized to it.
  explicit IndexedHeap(int capacity = 0)
      : mCapacity(capacity),
        mKeys(static_cast<std::size_t>(capacity), 0.0),
        mIndices(static_cast<std::size_t>(capacity), 0),
        mPositions(static_cast<std::size_t>(capacity), -1) {}

  // Empties the heap (capacity 0, no items, no positions) and reserves room.
  void Reset(int reserve) {
    mCount = 0;
    mCapacity = 0;
    mKeys.clear();
    mIndices.clear();
    mPositions.clear();
    if (reserve > 0) {
      mKeys.reserve(static_cast<std::size_t>(reserve));
      mIndices.reserve(static_cast<std::size_t>(reserve));
      mPositions.reserve(static_cast<std::size_t>(reserve));
    }
  }

  void Insert(double key, int index) {
    if (mCount >= mCapacity) {
      mCapacity += mCapacity < 10000 ? 1000 : mCapacity / 10;
      mKeys.resize(static_cast<std::size_t>(mCapacity), 0.0);
      mIndices.resize(static_cast<std::size_t>(mCapacity), 0);
      if (static_cast<int>(mPositions.size()) < mCapacity) mPositions.resize(static_cast<std::size_t>(mCapacity), -1);
    }
    if (index >= static_cast<int>(mPositions.size())) mPositions.resize(static_cast<std::size_t>(index) + 1000, -1);
    mKeys[mCount] = key;
    mIndices[mCount] = index;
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
    // An unchanged key leaves the heap as it is.
    if (key == mKeys[place]) return;
    const bool better = Item::KeyPrecedes(key, mKeys[place]);
    mKeys[place] = key;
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
    mKeys[place] = mKeys[mCount];
    mIndices[place] = mIndices[mCount];
    mPositions[mIndices[place]] = place;
    if (place > 0 && Item::KeyPrecedes(mKeys[place], mKeys[(place - 1) / 2])) {
      SiftUp(place);
    } else {
      SiftDown(place);
    }
  }

  // Removes the top item; false when the heap is empty.
  bool Pop(double* key, int* index) {
    if (mCount <= 0) return false;
    *key = mKeys[0];
    *index = mIndices[0];
    Remove(*index);
    return true;
  }

  // Moves the item at the place up while it is strictly better than its parent.
  void SiftUp(int place) {
    const double key = mKeys[place];
    const int index = mIndices[place];
    while (place > 0) {
      const int parent = (place - 1) / 2;
      if (!Item::KeyPrecedes(key, mKeys[parent])) break;
      Move(parent, place);
      place = parent;
    }
    Put(place, key, index);
  }

  // Moves the item down while its better child is strictly better; ties stop.
  void SiftDown(int place) {
    const double key = mKeys[place];
    const int index = mIndices[place];
    for (;;) {
      int child = 2 * place + 1;
      if (child >= mCount) break;
      if (child + 1 < mCount && Item::KeyPrecedes(mKeys[child + 1], mKeys[child])) ++child;
      if (!Item::KeyPrecedes(mKeys[child], key)) break;
      Move(child, place);
      place = child;
    }
    Put(place, key, index);
  }

  int Position(int index) const {
    return index >= 0 && index < static_cast<int>(mPositions.size()) ? mPositions[index] : -1;
  }
  bool Contains(int index) const { return Position(index) >= 0; }
  Item Top() const { return At(0); }
  Item At(int place) const { return Item(mKeys[place], mIndices[place]); }
  int GetCount() const { return mCount; }
  int GetCapacity() const { return mCapacity; }
  bool IsEmpty() const { return mCount <= 0; }

 private:
  void Move(int from, int to) {
    mKeys[to] = mKeys[from];
    mIndices[to] = mIndices[from];
    mPositions[mIndices[to]] = to;
  }
  void Put(int place, double key, int index) {
    mKeys[place] = key;
    mIndices[place] = index;
    mPositions[index] = place;
  }

  int mCount = 0;
  int mCapacity = 0;
  std::vector<double> mKeys;
  std::vector<int> mIndices;
  std::vector<int> mPositions;
};
