// The front end's refined boundary against its input surface: a pass may
// flip the shared edge of two boundary triangles only when they lie within 2
// degrees of each other.
#include <gtest/gtest.h>

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "bench/support/TriangleArrays.h"
#include "tests/tetmesh/TetSurfaces.h"
#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"

using meshertest::SurfaceArrays;

namespace {

struct FlatMesh {
  std::vector<double> xyz;
  std::vector<int> tetras;
};

SurfaceArrays Arrays(vtkPolyData* surface) {
  const benchsupport::TriangleArrays a = benchsupport::ToTriangleArrays(surface);
  SurfaceArrays s;
  s.xyz = a.xyz;
  s.triangles = a.triangles;
  return s;
}

// Tetrahedralize with the refinement on; false when it fails.
bool MeshAndRefine(const SurfaceArrays& s, double size, FlatMesh& out) {
  SurfaceMeshTetrahedralizer* front = CreateSurfaceMeshTetrahedralizer();
  const bool ok = front->Tetrahedralize(static_cast<int>(s.xyz.size()), s.xyz.data(),
                                        static_cast<int>(s.triangles.size()), s.triangles.data(), size);
  int coordinates = 0, indices = 0;
  front->GetOutputSizes(coordinates, indices);
  out.xyz.assign(static_cast<std::size_t>(coordinates), 0.0);
  out.tetras.assign(static_cast<std::size_t>(indices), -1);
  front->GetOutput(out.xyz.data(), out.tetras.data());
  front->Release();
  return ok;
}

// The surface edges of the input that the mesh's boundary has flipped: an
// input edge r-s between triangles (r, s, q) and (s, r, t) whose two
// triangles the boundary no longer holds while it holds the edge q-t.
// Gives the angle in degrees between the two input triangles of each; the
// boundary's points are matched to the input's by their coordinates.
std::vector<double> FlippedEdgeAngles(const SurfaceArrays& s, const FlatMesh& out) {
  std::map<std::array<double, 3>, int> inputPoint;
  for (std::size_t i = 0; i + 2 < s.xyz.size(); i += 3)
    inputPoint[{s.xyz[i], s.xyz[i + 1], s.xyz[i + 2]}] = static_cast<int>(i / 3);
  // Boundary faces: held by one tetrahedron.
  std::map<std::array<int, 3>, int> faceCount;
  static const int kFaces[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
  for (std::size_t t = 0; t + 3 < out.tetras.size(); t += 4)
    for (const auto& f : kFaces) {
      std::array<int, 3> key = {out.tetras[t + f[0]], out.tetras[t + f[1]], out.tetras[t + f[2]]};
      std::sort(key.begin(), key.end());
      ++faceCount[key];
    }
  const auto inputOf = [&](int p) {
    const double* x = &out.xyz[3 * static_cast<std::size_t>(p)];
    const auto found = inputPoint.find({x[0], x[1], x[2]});
    return found == inputPoint.end() ? -1 : found->second;
  };
  std::set<std::array<int, 3>> boundaryTriangles;
  std::set<std::pair<int, int>> boundaryEdges;
  for (const auto& [face, count] : faceCount) {
    if (count != 1) continue;
    std::array<int, 3> in = {inputOf(face[0]), inputOf(face[1]), inputOf(face[2])};
    std::sort(in.begin(), in.end());
    boundaryTriangles.insert(in);
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b) boundaryEdges.insert({in[a], in[b]});
  }
  // The input triangles at each input edge, with the corner opposite it.
  std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> atEdge;
  const std::size_t triangles = s.triangles.size() / 3;
  for (std::size_t t = 0; t < triangles; ++t)
    for (int k = 0; k < 3; ++k) {
      const int r = s.triangles[3 * t + k], q = s.triangles[3 * t + (k + 1) % 3], o = s.triangles[3 * t + (k + 2) % 3];
      atEdge[{std::min(r, q), std::max(r, q)}].push_back({static_cast<int>(t), o});
    }
  const auto normal = [&](std::size_t t) {
    const double* a = &s.xyz[3 * static_cast<std::size_t>(s.triangles[3 * t])];
    const double* b = &s.xyz[3 * static_cast<std::size_t>(s.triangles[3 * t + 1])];
    const double* c = &s.xyz[3 * static_cast<std::size_t>(s.triangles[3 * t + 2])];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    std::array<double, 3> n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& x : n) x /= l;
    return n;
  };
  const auto held = [&](std::size_t t) {
    std::array<int, 3> key = {s.triangles[3 * t], s.triangles[3 * t + 1], s.triangles[3 * t + 2]};
    std::sort(key.begin(), key.end());
    return boundaryTriangles.count(key) > 0;
  };
  std::vector<double> angles;
  for (const auto& [edge, pair] : atEdge) {
    if (pair.size() != 2 || boundaryEdges.count(edge) > 0) continue;
    const auto [t0, q] = pair[0];
    const auto [t1, p] = pair[1];
    if (held(static_cast<std::size_t>(t0)) || held(static_cast<std::size_t>(t1))) continue;
    if (boundaryEdges.count({std::min(p, q), std::max(p, q)}) == 0) continue;
    const auto n0 = normal(static_cast<std::size_t>(t0)), n1 = normal(static_cast<std::size_t>(t1));
    const double c = std::clamp(n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2], -1.0, 1.0);
    angles.push_back(std::acos(c) * 180.0 / M_PI);
  }
  return angles;
}

}  // namespace

// Smoothed outcomes (as the optimiser leaves its shapes: many boundary pairs
// a fraction of a degree to a few degrees apart) and the gear (flank
// triangles 1.9 degrees apart) through Tetrahedralize with the refinement
// on: every flipped surface edge lay between triangles within 2 degrees.
TEST(SurfaceFlipLimit, TetrahedralizeFlipsOnlyEdgesWithinTwoDegrees) {
  struct Case {
    const char* name;
    SurfaceArrays surface;
    double size;
  };
  const Case cases[] = {
      {"smoothed outcome of 8 samples", Arrays(SmoothedLevelSetOutcome(8)), 1.0 / 8},
      {"gear", meshertest::Gear(), 0.003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlatMesh out;
    ASSERT_TRUE(MeshAndRefine(c.surface, c.size, out));
    for (double angle : FlippedEdgeAngles(c.surface, out)) EXPECT_LE(angle, 2.0) << "a flipped surface edge";
  }
}
