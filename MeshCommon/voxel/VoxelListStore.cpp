#include "MeshCommon/voxel/VoxelListStore.h"

#include <algorithm>

void VoxelListStore::Allocate(int voxelCount, long initialNodes, long growth) {
  mHeads.clear();
  mTails.clear();
  FillLargeArray(mHeads, static_cast<std::size_t>(std::max(0, voxelCount)), 0);
  mNodes.clear();
  const long room = std::max(2L, initialNodes);
  if (mNodes.capacity() < 2 * static_cast<std::size_t>(room)) mNodes.reserve(2 * static_cast<std::size_t>(room));
  mGrowth = std::max(0L, growth);
  // Node 0 stands for "no node".
  mNodes.push_back(0);
  mNodes.push_back(0);
}

void VoxelListStore::Clear() {
  mHeads.clear();
  mTails.clear();
  mNodes.clear();
}

int VoxelListStore::NewNode(int payload) {
  const std::size_t used = mNodes.size() / 2;
  const std::size_t room = mNodes.capacity() / 2;
  if (room - used < 2) {
    // Grow by the set step, and by at least half the store, so that a store that
    // outgrows its first estimate is not copied once per step.
    const std::size_t step = std::max<std::size_t>(std::max<std::size_t>(static_cast<std::size_t>(mGrowth), 2), used / 2);
    mNodes.reserve(2 * (used + step));
  }
  mNodes.push_back(payload);
  mNodes.push_back(0);
  return static_cast<int>(used);
}

bool VoxelListStore::AppendUnique(int voxel, int payload) {
  if (mTails.empty()) FillLargeArray(mTails, mHeads.size(), 0);
  const int head = mHeads[voxel];
  if (head == 0) {
    const int fresh = NewNode(payload);
    mHeads[voxel] = fresh;
    mTails[voxel] = fresh;
    return true;
  }
  int tail = mTails[voxel];
  bool ascending = tail > 0;
  if (tail < 0) tail = -tail;
  if (tail == 0 || Next(tail) != 0) {
    // The list was built or extended by hand: find its tail and its order once.
    ascending = true;
    for (tail = head; Next(tail) != 0; tail = Next(tail)) {
      if (Payload(Next(tail)) <= Payload(tail)) ascending = false;
    }
  }
  const int last = Payload(tail);
  bool listed = payload == last;
  if (!listed && !(ascending && payload > last)) {
    // Only a payload above the last of an ascending list is known to be new.
    for (int node = head; node != 0 && !listed; node = Next(node)) listed = Payload(node) == payload;
  }
  if (listed) {
    mTails[voxel] = ascending ? tail : -tail;
    return false;
  }
  if (payload < last) ascending = false;
  const int fresh = NewNode(payload);
  SetNext(tail, fresh);
  mTails[voxel] = ascending ? fresh : -fresh;
  return true;
}

int VoxelListStore::Length(int voxel) const {
  int length = 0;
  for (int node = Head(voxel); node != 0; node = Next(node)) ++length;
  return length;
}
