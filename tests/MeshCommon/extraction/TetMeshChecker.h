#pragma once
// Validity checks of tetrahedral meshes with exact signs: the whole
// tetrahedralisation inside a TetMeshContext (its store with neighbour links),
// and an extracted mesh against the closed surface it should fill.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "MeshCommon/extraction/TetMeshContext.h"
#include "MeshCommon/predicates/InSphere.h"
#include "MeshCommon/predicates/Orient3D.h"

namespace tetcheck {

using Triple = std::array<int, 3>;

inline Triple SortedTriple(int a, int b, int c) {
  Triple t{a, b, c};
  std::sort(t.begin(), t.end());
  return t;
}

// Corners of the faces of a tetrahedron (v0, v1, v2, v3) with TetraVolume > 0,
// each listed with its right-hand normal pointing into the tetrahedron.
constexpr int kFaces[4][3] = {{1, 3, 2}, {2, 3, 0}, {3, 1, 0}, {0, 1, 2}};

// Six times the volume of (a; b, c, d) in the mesh library's orientation, with
// the exact sign: det[b - a; c - a; d - a] = Orient3D(b, a, c, d).
inline double SignedVolume6(const double* a, const double* b, const double* c, const double* d) {
  return Orient3D(b, a, c, d);
}

// Findings on the store of a context after an insertion run.
struct StoreReport {
  int liveTetrahedra = 0;
  int notPositive = 0;      // exact orientation zero or negative
  int brokenLinks = 0;      // a neighbour that is dead or does not link back over the same face
  int unlinkedFaces = 0;    // faces without neighbour (the octahedron's 8 outer faces)
  // An opposite corner strictly inside a circumsphere: only where the surface's
  // own triangles were restored by flips.
  int notLocallyDelaunay = 0;
  int pointsWithoutTetrahedron = 0;
  double volume = 0.0;       // sum of the live tetrahedra
  double octahedronVolume = 0.0;
  bool Valid() const {
    return notPositive == 0 && brokenLinks == 0 && unlinkedFaces == 8 && pointsWithoutTetrahedron == 0 &&
           std::fabs(volume - octahedronVolume) <= 1e-9 * octahedronVolume;
  }
};

inline std::ostream& operator<<(std::ostream& out, const StoreReport& r) {
  return out << "live " << r.liveTetrahedra << ", not positive " << r.notPositive << ", broken links "
             << r.brokenLinks << ", unlinked faces " << r.unlinkedFaces << ", not locally Delaunay "
             << r.notLocallyDelaunay << ", points without tetrahedron " << r.pointsWithoutTetrahedron
             << ", volume " << r.volume << " of " << r.octahedronVolume;
}

// The live records tile the octahedron: all positive, links reciprocal, only
// the 8 outer faces unlinked, their volumes summing to the octahedron's, and
// every input point a corner. Counts the pairs of neighbours that are not
// Delaunay (the corner across a face strictly inside the circumsphere); none
// means the whole tetrahedralisation is Delaunay.
inline StoreReport CheckStore(TetMeshContext& ctx) {
  StoreReport out;
  const TetraStore& store = ctx.GetStore();
  const TriMesh& input = ctx.GetInputMesh();
  auto at = [&](int p) { return input.mPoints + 3 * static_cast<long>(p); };
  const int n = ctx.GetPointCount();
  std::vector<char> used(static_cast<std::size_t>(input.mPointCount), 0);
  for (int t = 0; t <= store.mHighestUsed; ++t) {
    const int* r = store.Record(t);
    if (r[0] < 0) continue;
    ++out.liveTetrahedra;
    for (int k = 0; k < 4; ++k) used[r[k]] = 1;
    const double six = SignedVolume6(at(r[0]), at(r[1]), at(r[2]), at(r[3]));
    if (!(six > 0.0)) ++out.notPositive;
    out.volume += six / 6.0;
    for (int k = 0; k < 4; ++k) {
      const int u = r[4 + k];
      if (u < 0) {
        ++out.unlinkedFaces;
        continue;
      }
      const int* ru = store.Record(u);
      const int a = r[kFaces[k][0]], b = r[kFaces[k][1]], c = r[kFaces[k][2]];
      const int back = ru[0] < 0 ? -1 : TetFaceIndex(ru, a, b, c);
      if (back < 0 || ru[4 + back] != t) {
        ++out.brokenLinks;
        continue;
      }
      // InSphere wants positive orientation: swap v0 and v1 of the record.
      if (InSphere(at(r[1]), at(r[0]), at(r[2]), at(r[3]), at(ru[back])) > 0.0) ++out.notLocallyDelaunay;
    }
  }
  for (int p = 0; p < n; ++p)
    if (!used[p]) ++out.pointsWithoutTetrahedron;
  // The octahedron of the six auxiliary points (the last six of the input mesh).
  const double* xlo = at(input.mPointCount - 6);
  const double* xhi = at(input.mPointCount - 5);
  const double radius = (xhi[0] - xlo[0]) / 2.0;
  out.octahedronVolume = 4.0 / 3.0 * radius * radius * radius;
  return out;
}

// Findings on a tetrahedral mesh that should fill a closed triangle surface.
struct MeshReport {
  int tetrahedra = 0;
  int notPositive = 0;
  int overSharedFaces = 0;   // faces of more than two tetrahedra
  int boundaryFaces = 0;
  int badBoundaryEdges = 0;  // boundary edges not in exactly two boundary faces of opposite directions
  int eulerCharacteristic = 0;
  int unusedPoints = 0;      // points of the surface that no tetrahedron uses
  int missingTriangles = 0;  // surface triangles not on the boundary (a flat quad may be split the other way)
  int extraFaces = 0;        // boundary faces that are no surface triangle
  double volume = 0.0;
  double enclosedVolume = 0.0;  // of the surface (of the expected solid without one)
  int expectedEuler = 0;
  bool Valid() const {
    return tetrahedra > 0 && notPositive == 0 && overSharedFaces == 0 && badBoundaryEdges == 0 &&
           eulerCharacteristic == expectedEuler && unusedPoints == 0 && missingTriangles == 0 && extraFaces == 0 &&
           std::fabs(volume - enclosedVolume) <= 1e-9 * std::fabs(enclosedVolume);
  }
};

inline std::ostream& operator<<(std::ostream& out, const MeshReport& r) {
  return out << "tetrahedra " << r.tetrahedra << ", not positive " << r.notPositive << ", over-shared faces "
             << r.overSharedFaces << ", boundary faces " << r.boundaryFaces << ", bad boundary edges "
             << r.badBoundaryEdges << ", Euler " << r.eulerCharacteristic << " (expected " << r.expectedEuler
             << "), unused points " << r.unusedPoints << ", missing triangles " << r.missingTriangles
             << ", extra faces " << r.extraFaces << ", volume " << r.volume << " of " << r.enclosedVolume;
}

// Checks tetrahedra (4 point indices each, TetraVolume > 0 wanted) over points
// (x, y, z each) against a closed surface: triangles over the same points. The
// first `surfacePoints` points are the ones every valid filling must use.
// Without triangles, expectedVolume and expectedEuler stand for the surface.
inline MeshReport CheckFilling(const std::vector<double>& points, const std::vector<int>& tets,
                               const std::vector<int>& triangles, int surfacePoints, double expectedVolume = 0.0,
                               int expectedEuler = 2) {
  MeshReport out;
  auto at = [&](int p) { return points.data() + 3 * static_cast<std::size_t>(p); };
  out.tetrahedra = static_cast<int>(tets.size() / 4);
  std::map<Triple, std::pair<int, Triple>> faces;  // sorted -> count, oriented corners of the last one
  std::set<int> used;
  for (std::size_t c = 0; c + 3 < tets.size(); c += 4) {
    const int* v = &tets[c];
    const double six = SignedVolume6(at(v[0]), at(v[1]), at(v[2]), at(v[3]));
    if (!(six > 0.0)) ++out.notPositive;
    out.volume += six / 6.0;
    for (int k = 0; k < 4; ++k) {
      used.insert(v[k]);
      const Triple f{v[kFaces[k][0]], v[kFaces[k][1]], v[kFaces[k][2]]};
      auto& entry = faces[SortedTriple(f[0], f[1], f[2])];
      ++entry.first;
      entry.second = f;
    }
  }
  for (int p = 0; p < surfacePoints; ++p)
    if (!used.count(p)) ++out.unusedPoints;

  // Boundary faces, oriented outwards (reversed from into their tetrahedron).
  std::vector<Triple> boundary;
  for (const auto& [key, entry] : faces) {
    if (entry.first > 2) ++out.overSharedFaces;
    if (entry.first == 1) boundary.push_back({entry.second[0], entry.second[2], entry.second[1]});
  }
  out.boundaryFaces = static_cast<int>(boundary.size());
  std::map<std::pair<int, int>, int> directed;
  std::set<int> boundaryPoints;
  for (const Triple& f : boundary)
    for (int k = 0; k < 3; ++k) {
      ++directed[{f[k], f[(k + 1) % 3]}];
      boundaryPoints.insert(f[k]);
    }
  int edges = 0;
  for (const auto& [e, count] : directed) {
    const auto back = directed.find({e.second, e.first});
    if (count != 1 || back == directed.end() || back->second != 1) ++out.badBoundaryEdges;
    if (e.first < e.second || back == directed.end()) ++edges;
  }
  out.eulerCharacteristic = static_cast<int>(boundaryPoints.size()) - edges + out.boundaryFaces;

  if (triangles.empty()) {
    out.enclosedVolume = expectedVolume;
    out.expectedEuler = expectedEuler;
    return out;
  }
  // The surface: its Euler number, enclosed volume, and the match of its
  // triangles with the boundary faces.
  std::set<Triple> surface;
  std::set<std::pair<int, int>> surfaceEdges;
  std::set<int> surfacePointSet;
  double enclosed = 0.0;
  const double origin[3] = {points[0], points[1], points[2]};
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const int a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
    surface.insert(SortedTriple(a, b, c));
    for (int k = 0; k < 3; ++k) {
      const int p = triangles[t + k], q = triangles[t + (k + 1) % 3];
      surfaceEdges.insert({std::min(p, q), std::max(p, q)});
      surfacePointSet.insert(p);
    }
    enclosed -= SignedVolume6(origin, at(a), at(b), at(c)) / 6.0;
  }
  out.enclosedVolume = std::fabs(enclosed);
  out.expectedEuler = static_cast<int>(surfacePointSet.size()) - static_cast<int>(surfaceEdges.size()) +
                      static_cast<int>(surface.size());

  std::set<Triple> extra;
  for (const Triple& f : boundary) {
    const Triple key = SortedTriple(f[0], f[1], f[2]);
    if (!surface.count(key)) extra.insert(key);
  }
  std::set<Triple> missing;
  std::set<Triple> boundarySet;
  for (const Triple& f : boundary) boundarySet.insert(SortedTriple(f[0], f[1], f[2]));
  for (const Triple& s : surface)
    if (!boundarySet.count(s)) missing.insert(s);
  // A flat quad of the surface, (p, q, x) and (p, q, y) with the four points
  // coplanar, may be split by its other diagonal: (x, y, p) and (x, y, q).
  std::map<std::pair<int, int>, std::vector<Triple>> missingByEdge;
  for (const Triple& s : missing)
    for (int k = 0; k < 3; ++k)
      missingByEdge[{std::min(s[k], s[(k + 1) % 3]), std::max(s[k], s[(k + 1) % 3])}].push_back(s);
  std::set<Triple> explained;
  for (const auto& [edge, list] : missingByEdge) {
    if (list.size() != 2) continue;
    const int p = edge.first, q = edge.second;
    auto opposite = [&](const Triple& t) { return t[0] != p && t[0] != q ? t[0] : t[1] != p && t[1] != q ? t[1] : t[2]; };
    const int x = opposite(list[0]), y = opposite(list[1]);
    // In one plane, or so close to it that double precision cannot tell the
    // tetrahedron of the four points from a flat one.
    double longest = 0.0;
    const int v[4] = {p, q, x, y};
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        const double* a = at(v[i]);
        const double* b = at(v[j]);
        longest = std::max(longest, std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                              (a[2] - b[2]) * (a[2] - b[2])));
      }
    if (std::fabs(Orient3D(at(p), at(q), at(x), at(y))) > 1e-12 * longest * longest * longest) continue;
    const Triple h1 = SortedTriple(x, y, p), h2 = SortedTriple(x, y, q);
    if (extra.count(h1) && extra.count(h2)) {
      explained.insert(list[0]);
      explained.insert(list[1]);
      extra.erase(h1);
      extra.erase(h2);
    }
  }
  out.missingTriangles = static_cast<int>(missing.size() - explained.size());
  out.extraFaces = static_cast<int>(extra.size());
  return out;
}

// The tetrahedra and points of an extracted mesh as flat arrays.
inline void MeshArrays(const TetraMesh& mesh, std::vector<double>& points, std::vector<int>& tets) {
  points.assign(mesh.mPoints, mesh.mPoints + 3 * static_cast<std::size_t>(mesh.mPointCount));
  tets.assign(mesh.mCells.begin(), mesh.mCells.begin() + 4 * static_cast<std::size_t>(mesh.mCellCount));
}

}  // namespace tetcheck
