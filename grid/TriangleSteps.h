#pragma once
// The shared frame of the triangle steppers, which step over a triangle in segments
// of about one voxel (the voxel meshers and the triangle mesher): once each edge is
// cut into steps, the interior is swept from one corner. That corner is held twice,
// so the triangle becomes a quadrilateral whose edge at the corner has length 0, and
// the sweep moves the two edges beside it one step at a time.
//
// Edge i runs from corner i to corner i + 1; the per-edge arrays have four entries,
// the fourth for the quadrilateral.

namespace trianglesteps {

// The corner the sweep starts from: the one opposite the shortest edge (corner
// e + 2 for edge e). Edge 2 only when it is strictly the shortest; otherwise
// edge 0 unless edge 1 is strictly shorter than it.
inline int SweepCorner(const double lengths[3]) {
  if (lengths[2] < lengths[0] && lengths[2] < lengths[1]) return 1;
  if (lengths[1] < lengths[0]) return 0;
  return 2;
}

// Holds corner c twice: entries c to 2 of every per-edge array move up by one, so
// entry c stays as it was and entry c + 1 repeats it. The caller then gives edge c
// its length 0 through ClearEdge.
template <class... Arrays>
void HoldCornerTwice(int c, Arrays&... arrays) {
  for (int i = 3; i > c; --i) ((arrays[i] = arrays[i - 1]), ...);
}

// Entry c of every array given becomes its zero value: edge c has length 0.
template <class... Arrays>
void ClearEdge(int c, Arrays&... arrays) {
  ((arrays[c] = {}), ...);
}

}  // namespace trianglesteps
