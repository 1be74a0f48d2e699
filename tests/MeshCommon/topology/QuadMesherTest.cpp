/*
 * Tests the conversion of a triangle mesh into quads, where two triangles sharing an edge merge
 * into one quad. One test runs the whole conversion through the MeshLibApi table, while another
 * calls PairTriangles, BuildQuads and SmoothQuads in that order to check the state between stages.
 * Triangles without a partner yield no quad, so a closed surface may end up with holes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/core/QuadMesh.h"
#include "MeshCommon/topology/TriMesh.h"
#include "MeshCommon/topology/QuadMesher.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

namespace {

MeshLibApi* const sApi = GetMeshLibApi();

// Uses of every undirected edge of the quads.
std::map<std::pair<int, int>, int> EdgeUses(const QuadMesh& quads) {
  std::map<std::pair<int, int>, int> uses;
  for (int c = 0; c < quads.GetCellCount(); ++c) {
    const int* v = quads.GetCell(c);
    // Putting the smaller index first makes both directions of an edge share one entry: 7 to 3 and
    // 3 to 7 both count under (3, 7).
    for (int k = 0; k < 4; ++k) ++uses[{std::min(v[k], v[(k + 1) % 4]), std::max(v[k], v[(k + 1) % 4])}];
  }
  return uses;
}

// Quality is 1 minus the largest corner deviation from 90 degrees, divided by 90. The last case
// shows that it is the largest and not the mean: its corner at (0, 1) is a right angle, yet the
// result is 0.
TEST(QuadMesher, QuadQualityOfSquaresAndRhombi) {
  EXPECT_DOUBLE_EQ(QuadMesher::QuadQuality(MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(1, 1, 0), MPoint(0, 1, 0)), 1.0);
  // A rhombus of 60 and 120 degrees deviates by 30.
  const double s = std::sqrt(3.0) / 2;
  EXPECT_NEAR(QuadMesher::QuadQuality(MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(1.5, s, 0), MPoint(0.5, s, 0)),
              1.0 - 30.0 / 90.0, 1e-6);
  // A degenerate side counts as a deviation of 90.
  EXPECT_NEAR(QuadMesher::QuadQuality(MPoint(0, 0, 0), MPoint(0, 0, 0), MPoint(1, 1, 0), MPoint(0, 1, 0)), 0.0, 1e-9);
}

TEST(QuadMesher, FlatGridOfRightTrianglesBecomesSquares) {
  const int n = 6;
  const TestSurface grid = topo::MakeGridSquare(n, 6.0);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(grid));
  QuadMesher* mesher = sApi->CreateQuadMesher(mesh.get());
  ASSERT_NE(mesher, nullptr);
  MMesh* out = sApi->RunQuadMesher(mesher);
  ASSERT_NE(out, nullptr);
  QuadMesh& quads = *static_cast<QuadMesh*>(out);
  EXPECT_EQ(mesher->GetFailureCount(), 0);
  ASSERT_EQ(quads.GetCellCount(), n * n);
  for (int c = 0; c < quads.GetCellCount(); ++c) {
    const int* v = quads.GetCell(c);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR((*quads.Point(v[k]) - *quads.Point(v[(k + 1) % 4])).Length(), 1.0, 1e-9) << c;
      // Four unit sides would also fit a rhombus; the diagonals of sqrt(2) prove the right angles.
      // They also show that pairs merged across the hypotenuse, since merging across a leg gives
      // sides of 1 and sqrt(2).
      EXPECT_NEAR((*quads.Point(v[k]) - *quads.Point(v[(k + 2) % 4])).Length(), std::sqrt(2.0), 1e-9) << c;
    }
  }
  // The input is left as it was.
  EXPECT_EQ(mesh->GetCellCount(), 2 * n * n);
  sApi->DeleteQuadMesher(mesher);
  EXPECT_EQ(sApi->RunQuadMesher(nullptr), nullptr);
}

TEST(QuadMesher, SphereQuadsComeFromPairsAndShareEdgesAtMostTwice) {
  const double centre[3] = {0, 0, 0};
  const TestSurface sphere = MakeSphere(1.0, centre, 3);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(sphere));
  std::unique_ptr<QuadMesher> mesher(new QuadMesher(mesh.get()));
  mesher->PairTriangles();
  // Every pair is two distinct triangles, no triangle in two pairs.
  std::map<int, int> seen;
  for (const auto& p : mesher->GetPairs()) {
    EXPECT_NE(p.first, p.second);
    EXPECT_TRUE(mesher->SharesEdge(p.first, p.second));
    // The post-increment yields the count before this use, so it is 0 only the first time a
    // triangle appears.
    EXPECT_EQ(seen[p.first]++, 0);
    EXPECT_EQ(seen[p.second]++, 0);
  }
  mesher->BuildQuads();
  QuadMesh& quads = *mesher->GetQuadMesh();
  EXPECT_EQ(quads.GetCellCount(), static_cast<int>(mesher->GetPairs().size()));
  // Taken from the mesher's own mesh, since splits can make its count differ from the input
  // sphere's.
  const int triangles = mesher->GetTriangleMesh()->GetCellCount();
  mesher->SmoothQuads();
  for (const auto& u : EdgeUses(quads)) EXPECT_LE(u.second, 2);
  for (int c = 0; c < quads.GetCellCount(); ++c) {
    const int* v = quads.GetCell(c);
    // All six pairs of corners are compared, diagonals included, so no quad may repeat a point.
    EXPECT_TRUE(v[0] != v[1] && v[1] != v[2] && v[2] != v[3] && v[3] != v[0] && v[0] != v[2] && v[1] != v[3]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(quads.Point(v[k])->Length(), 1.0, 0.05);
  }
  // Unpaired triangles leave holes: their share and the failure count.
  const double holes = 1.0 - 2.0 * mesher->GetPairs().size() / triangles;
  std::printf("quad mesher on a %d-triangle sphere: %d triangles after splits, %zu quads, hole share %.3f, "
              "%d failures\n",
              sphere.TriangleCount(), triangles, mesher->GetPairs().size(), holes, mesher->GetFailureCount());
  EXPECT_LT(holes, 0.5);
}

}  // namespace
