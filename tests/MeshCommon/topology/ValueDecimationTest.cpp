/*
 * Checks decimation steered by a length value at each vertex, where small values keep the mesh
 * fine and large ones let it become coarse. SetParameters gives all vertices a uniform value,
 * which can then be replaced, lowered or graded by ComputeSizeField before Run collapses edges in
 * the mesh itself. The tests compare the uniform case with the base decimator, check the grading
 * rule edge by edge, and run a two-valued sphere through the library's function table.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/topology/TriMesh.h"
#include "MeshCommon/topology/CoarseTriMeshGarLandEdge.h"
#include "MeshCommon/topology/CoarseTriMeshVD.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

namespace {

MeshLibApi* const sApi = GetMeshLibApi();

const double kCentre[3] = {0.0, 0.0, 0.0};

TEST(ValueDecimator, UniformValuesBehaveLikeTheBaseDecimator) {
  const TestSurface sphere = MakeSphere(10.0, kCentre, 4);
  // Two equal meshes are needed because a decimator edits its mesh in place.
  std::unique_ptr<TriMesh> a(topo::NewMesh(sphere)), b(topo::NewMesh(sphere));
  CoarseTriMeshVD vd(a.get());
  vd.SetParameters(1000, 5.0, 0.5, 30.0);
  ASSERT_EQ(static_cast<int>(vd.GetValues().size()), a->mPointCount);
  for (double v : vd.GetValues()) ASSERT_EQ(v, 5.0);
  // 0.25 is the square of the minimum length 0.5, so the weight is 0.075.
  EXPECT_DOUBLE_EQ(vd.GetLengthWeight(), 1.5 * 0.25 / 5.0);
  CoarseTriMeshGarLandEdge base(b.get());
  base.SetParameters(1000, 5.0, 0.5, 30.0);
  vd.Run();
  base.Run();
  // Without this both runs could agree simply by collapsing nothing.
  ASSERT_LT(a->GetCellCount(), sphere.TriangleCount());
  ASSERT_EQ(a->GetCellCount(), b->GetCellCount());
  ASSERT_EQ(a->mPointCount, b->mPointCount);
  // Exact equality is intended: uniform values must lead to the same collapses in the same order,
  // not just to a similar mesh.
  for (int i = 0; i < a->mPointCount; ++i) {
    ASSERT_EQ(a->Point(i)->x, b->Point(i)->x);
    ASSERT_EQ(a->Point(i)->z, b->Point(i)->z);
  }
  EXPECT_EQ(a->mCells, b->mCells);
  // One value per remaining vertex, all still 5.
  std::vector<double> values(a->mPointCount, -1.0);
  vd.GetVertexValues(values.data());
  ASSERT_EQ(static_cast<int>(vd.GetValues().size()), a->mPointCount);
  for (double v : values) EXPECT_EQ(v, 5.0);
}

TEST(ValueDecimator, SizeFieldOfFlatAndCurvedMeshes) {
  // Flat: no curvature size; the boundary keeps M and the grading changes nothing.
  const TestSurface square = topo::MakeGridSquare(6, 6.0);
  std::unique_ptr<TriMesh> flat(topo::NewMesh(square));
  CoarseTriMeshVD f(flat.get());
  f.SetParameters(10, 2.0, 0.1, 30.0);
  f.ComputeSizeField(2.0);
  for (double v : f.GetValues()) EXPECT_EQ(v, 2.0);
  // Lowering by values at or below the minimum edge length changes nothing.
  std::vector<double> low(flat->mPointCount, 0.1), mixed(flat->mPointCount, 0.1);
  f.LowerVertexValues(low.data());
  for (double v : f.GetValues()) EXPECT_EQ(v, 2.0);
  mixed[3] = 0.7;
  mixed[4] = 3.0;
  f.LowerVertexValues(mixed.data());
  // A value takes effect if it lies above the minimum length 0.1 and below the current value. So
  // 0.7 replaces 2.0, 3.0 cannot raise it, and the entries of 0.1 are skipped.
  EXPECT_EQ(f.GetValues()[3], 0.7);
  EXPECT_EQ(f.GetValues()[4], 2.0);

  // Curved: a sphere with one small value. Ratio 1.2 acts as 1.5; with ratio 3
  // every edge limits its larger end to min(2 l + k, 3 k); the result does not
  // depend on the thread count.
  const TestSurface sphere = MakeSphere(1.0, kCentre, 3);
  auto field = [&](double ratio, int threads, std::vector<double>& values, std::vector<double>* lengths) {
    std::unique_ptr<TriMesh> mesh(topo::NewMesh(sphere));
    CoarseTriMeshVD d(mesh.get());
    d.SetParameters(10, 1.0, 0.01, 30.0);
    std::vector<double> start(mesh->mPointCount, 1.0);
    start[0] = 0.02;
    d.SetVertexValues(start.data());
    // The thread count is a process-wide setting, so it is restored for the tests that follow.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    d.ComputeSizeField(ratio);
    omp_set_num_threads(saved);
    values = d.GetValues();
    if (lengths) {
      lengths->clear();
      // Each edge is stored as three numbers, length and both ends, because the mesh and decimator
      // are gone once the lambda returns.
      for (const DecimationEdge& e : d.GetEdgeRecords()) {
        lengths->push_back(e.Length(*mesh));
        lengths->push_back(e.v0);
        lengths->push_back(e.v1);
      }
    }
  };
  std::vector<double> r12, r15, r3, r3single, edges;
  field(1.2, 2, r12, nullptr);
  field(1.5, 2, r15, nullptr);
  EXPECT_EQ(r12, r15);
  field(3.0, 2, r3, &edges);
  field(3.0, 1, r3single, nullptr);
  EXPECT_EQ(r3, r3single);
  EXPECT_NE(r3, r15);
  EXPECT_EQ(r3[0], 0.02);
  int limited = 0;
  for (std::size_t i = 0; i < edges.size(); i += 3) {
    const double l = edges[i];
    const int a = static_cast<int>(edges[i + 1]), b = static_cast<int>(edges[i + 2]);
    const double k = std::min(r3[a], r3[b]), big = std::max(r3[a], r3[b]);
    // The bound 3 k applies while the edge is longer than k, and 2 l + k after that. With l = 0.15
    // the value 0.02 allows 0.06 next to it, then 0.18, then 0.48. The factor only absorbs
    // rounding.
    EXPECT_LE(big, std::min(2 * l + k, 3 * k) * (1 + 1e-12));
    if (big < 1.0) ++limited;
  }
  // Makes sure the rule was tested on edges that were really lowered from the starting value 1.
  EXPECT_GT(limited, 10);
}

TEST(ValueDecimator, SmallValuesKeepMoreVertices) {
  const TestSurface sphere = MakeSphere(1.0, kCentre, 5);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(sphere));
  CoarseTriMesh* d = sApi->CreateValueDecimator(mesh.get());
  ASSERT_NE(d, nullptr);
  sApi->SetDecimationParameters(d, 10, 0.6, 0.01, 30.0);
  std::vector<double> values(mesh->mPointCount);
  for (int i = 0; i < mesh->mPointCount; ++i) values[i] = mesh->Point(i)->x < 0 ? 0.1 : 0.6;
  // Set after the parameters, since SetParameters fills in uniform values itself.
  sApi->SetDecimatorValues(d, values.data());
  sApi->RunDecimation(d);
  ASSERT_LT(mesh->mPointCount, sphere.PointCount());
  // One slot more than there are vertices; it must still hold -1 afterwards, which shows that
  // nothing is written past the end.
  std::vector<double> after(mesh->mPointCount + 1, -1.0);
  sApi->GetDecimatorValues(d, after.data());
  EXPECT_EQ(after[mesh->mPointCount], -1.0);
  // Vertices on the two equal caps beyond |x| = 0.3.
  int small = 0, large = 0;
  for (int i = 0; i < mesh->mPointCount; ++i) {
    const double x = mesh->Point(i)->x;
    // Values are passed on whole when vertices merge, not averaged, so no third value can appear.
    ASSERT_TRUE(after[i] == 0.1 || after[i] == 0.6) << after[i];
    // Collapses across the middle carry the smaller value onward.
    if (x < -0.05) {
      EXPECT_EQ(after[i], 0.1);
    }
    // The two caps have the same area, so their vertex counts compare the densities directly; the
    // strip between them, where the values meet, is left out.
    if (x < -0.3) {
      ++small;
    } else if (x > 0.3) {
      ++large;
      EXPECT_EQ(after[i], 0.6);
    }
  }
  EXPECT_GT(small, 3 * large);
  EXPECT_TRUE(topo::IsClosedOrientedManifold(*mesh));
  sApi->DeleteDecimator(d);
}

}  // namespace
