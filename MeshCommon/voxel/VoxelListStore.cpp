#include "MeshCommon/voxel/VoxelListStore.h"

#include <algorithm>

void VoxelListStore::Allocate(int voxelCount, long initialNodes, long growth) {
  mHeads.clear();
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

int VoxelListStore::AppendUnique(int voxel, int payload) {
  int node = mHeads[voxel];
  if (node == 0) {
    mHeads[voxel] = NewNode(payload);
    return 1;
  }
  int length = 1;
  while (true) {
    if (Payload(node) == payload) return Length(voxel);
    const int next = Next(node);
    if (next == 0) break;
    node = next;
    ++length;
  }
  const int fresh = NewNode(payload);
  SetNext(node, fresh);
  return length + 1;
}

int VoxelListStore::Length(int voxel) const {
  int length = 0;
  for (int node = Head(voxel); node != 0; node = Next(node)) ++length;
  return length;
}
