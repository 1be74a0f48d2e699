/*
 * Walks the cells of a triangle mesh once, tallying used points and directed edges, then derives
 * from the edge tally the counts and the closedness that surface tests check.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "MeshCommon/topology/TriMesh.h"
#include "tests/MeshCommon/TestSurfaces.h"

// Live triangles, distinct used points, undirected edges and how many triangles
// use each directed edge.
struct SurfaceCounts {
  int vertices = 0;
  int edges = 0;
  int faces = 0;
  bool closedManifold = true;  // every edge in exactly two faces, opposite directions
  // A closed tetrahedron gives 4 - 6 + 4 = 2, the value for any sphere-like surface.
  int EulerCharacteristic() const { return vertices - edges + faces; }
};

inline SurfaceCounts CountSurface(const TriMesh& mesh) {
  SurfaceCounts out;
  std::map<std::pair<int, int>, int> directed;
  std::set<int> used;
  for (int c = 0; c < mesh.mCellCount; ++c) {
    const int* v = mesh.GetCell(c);
    // A cell whose first two corners coincide is not live and adds no face, point or edge.
    if (v[0] == v[1]) continue;
    ++out.faces;
    for (int k = 0; k < 3; ++k) {
      used.insert(v[k]);
      ++directed[{v[k], v[(k + 1) % 3]}];
    }
  }
  std::set<std::pair<int, int>> undirected;
  for (const auto& e : directed) {
    undirected.insert({std::min(e.first.first, e.first.second), std::max(e.first.first, e.first.second)});
    // Two neighbours wound the same way both add (a, b), giving a count of 2; a rim edge has no
    // (b, a) at all. With no live triangles the flag stays true.
    if (e.second != 1) out.closedManifold = false;
    auto back = directed.find({e.first.second, e.first.first});
    if (back == directed.end() || back->second != 1) out.closedManifold = false;
  }
  out.vertices = static_cast<int>(used.size());
  out.edges = static_cast<int>(undirected.size());
  return out;
}
