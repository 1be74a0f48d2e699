#pragma once

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "MeshCommon/topology/TriMesh.h"
#include "tests/MeshCommon/TestSurfaces.h"

// Meshes and checks shared by the topology, quality, smoothing and decimation tests.
namespace topo {

// Square [0, size]^2 in z = 0 of n x n cells, two triangles each, normals +z.
inline TestSurface MakeGridSquare(int n, double size) {
  TestSurface s;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) s.points.insert(s.points.end(), {size * i / n, size * j / n, 0.0});
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      s.triangles.insert(s.triangles.end(), {a, b, c, a, c, d});
    }
  }
  return s;
}

// Outward cube [0, size]^3 with every face an n x n grid of cell pairs.
inline TestSurface MakeGridCube(int n, double size) {
  TestSurface s;
  // Each face: origin corner, two edge directions (u x v points outward).
  const double faces[6][3][3] = {
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (const auto& f : faces) {
    const int base = s.PointCount();
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        for (int a = 0; a < 3; ++a) s.points.push_back(size * (f[0][a] + f[1][a] * i / n + f[2][a] * j / n));
      }
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const int a = base + j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
        s.triangles.insert(s.triangles.end(), {a, b, c, a, c, d});
      }
    }
  }
  return s;
}

inline TriMesh* NewMesh(const TestSurface& s) {
  return new TriMesh(s.TriangleCount(), s.triangles.data(), s.PointCount(), s.points.data());
}

// Live triangles and their corners after compaction-free edits.
inline int LiveCells(const TriMesh& mesh) {
  int live = 0;
  for (int t = 0; t < mesh.GetCellCount(); ++t) live += mesh.IsCellDeleted(t) ? 0 : 1;
  return live;
}

inline double Volume(TriMesh& mesh) {
  mesh.ComputeAreaVolume();
  return mesh.GetVolume();
}

inline double Area(TriMesh& mesh) {
  mesh.ComputeAreaVolume();
  return mesh.GetArea();
}

// Euler characteristic V - E + F over the points used by live triangles.
inline int EulerCharacteristic(const TriMesh& mesh) {
  std::set<std::pair<int, int>> edges;
  std::set<int> points;
  int faces = 0;
  for (int t = 0; t < mesh.GetCellCount(); ++t) {
    if (mesh.IsCellDeleted(t)) continue;
    const int* v = mesh.GetCell(t);
    ++faces;
    for (int k = 0; k < 3; ++k) {
      points.insert(v[k]);
      edges.insert({std::min(v[k], v[(k + 1) % 3]), std::max(v[k], v[(k + 1) % 3])});
    }
  }
  return static_cast<int>(points.size()) - static_cast<int>(edges.size()) + faces;
}

// Every directed edge of the live triangles appears once and its reverse once:
// a closed, consistently oriented 2-manifold surface (edge-wise).
inline bool IsClosedOrientedManifold(const TriMesh& mesh) {
  std::set<std::pair<int, int>> directed;
  for (int t = 0; t < mesh.GetCellCount(); ++t) {
    if (mesh.IsCellDeleted(t)) continue;
    const int* v = mesh.GetCell(t);
    for (int k = 0; k < 3; ++k) {
      if (!directed.insert({v[k], v[(k + 1) % 3]}).second) return false;
    }
  }
  for (const auto& e : directed) {
    if (!directed.count({e.second, e.first})) return false;
  }
  return true;
}

// Smallest z component of the unit normals of the live triangles (flat meshes).
inline double SmallestNormalZ(const TriMesh& mesh) {
  double smallest = 1.0;
  for (int t = 0; t < mesh.GetCellCount(); ++t) {
    if (mesh.IsCellDeleted(t)) continue;
    const int* v = mesh.GetCell(t);
    MPoint n;
    mesh.Point(v[0])->FacetNormal(mesh.Point(v[1]), mesh.Point(v[2]), &n);
    smallest = std::min(smallest, n.z);
  }
  return smallest;
}

}  // namespace topo
