#pragma once

#include <vector>

#include "MeshCommon/core/LargeArray.h"

// Per-voxel linked lists in two flat arrays: one head per voxel (0 for an empty
// list) and an append-only node store of (payload, next) pairs. Node 0 is never
// used and next = 0 ends a list. The store is sized from the surface area in voxel
// units and grows in steps of a tenth of it, so rasterisation rarely allocates.
// AppendUnique keeps the tail of each list it appends to and whether the list's
// payloads ascend, so that listing triangles in triangle order costs constant
// time per call however many triangles share a voxel.
class VoxelListStore {
 public:
  // Heads of voxelCount empty lists and room for initialNodes nodes; the store
  // grows by growth nodes (at least to two free ones) when it runs short.
  void Allocate(int voxelCount, long initialNodes, long growth);
  // Empties heads and nodes (capacity kept).
  void Clear();
  bool IsAllocated() const { return !mHeads.empty(); }

  int Head(int voxel) const { return mHeads.empty() ? 0 : mHeads[voxel]; }
  void SetHead(int voxel, int node) {
    mHeads[voxel] = node;
    if (!mTails.empty()) mTails[voxel] = 0;
  }
  int Payload(int node) const { return mNodes[2 * static_cast<long>(node)]; }
  int Next(int node) const { return mNodes[2 * static_cast<long>(node) + 1]; }
  void SetNext(int node, int next) { mNodes[2 * static_cast<long>(node) + 1] = next; }
  // A new node (payload, 0) at the end of the store; returns its index.
  int NewNode(int payload);
  // Appends the payload at the end of the voxel's list unless a node holds it
  // already; returns whether it was appended. Constant time while the list's
  // payloads ascend and the new one is not below the last; otherwise the list is
  // searched.
  bool AppendUnique(int voxel, int payload);
  int Length(int voxel) const;
  // Nodes in use, node 0 included.
  int NodeCount() const { return static_cast<int>(mNodes.size() / 2); }

  const int* Heads() const { return mHeads.empty() ? nullptr : mHeads.data(); }
  const int* Nodes() const { return mNodes.empty() ? nullptr : mNodes.data(); }

 private:
  LargeArray<int> mHeads;
  std::vector<int> mNodes;
  // Per voxel, the tail node that AppendUnique last saw: positive while the
  // list's payloads strictly ascend, negated when they do not, 0 when unknown.
  // Allocated at the first AppendUnique.
  LargeArray<int> mTails;
  long mGrowth = 0;
};
