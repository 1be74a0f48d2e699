#pragma once
// Union-find over voxel indices, for labelling the face-connected parts of a
// voxel set: parent[v] is v for a root, else a smaller voxel of its tree.
#include <cstdint>

namespace voxelunion {

// The root of a voxel's tree in the parent links; halves the path on the way.
inline int FindRoot(std::int32_t* parent, int v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

// Joins the trees of a and b under the smaller root, so that a root is always
// the smallest voxel of its tree and every link points to a smaller voxel.
inline void Join(std::int32_t* parent, int a, int b) {
  a = FindRoot(parent, a);
  b = FindRoot(parent, b);
  if (a < b)
    parent[b] = a;
  else if (b < a)
    parent[a] = b;
}

}  // namespace voxelunion
