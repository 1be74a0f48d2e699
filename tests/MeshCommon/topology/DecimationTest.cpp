/*
 * Exercises the triangle mesh decimator together with the indexed heap and quadric error sums,
 * which are first tested alone. The heap is compared with a std::map through random inserts,
 * updates and removals, and the quadrics with distances worked out by hand. The decimator tests
 * build a TriMesh, set target count, edge length limits and feature angle through SetParameters,
 * call Run, which changes the mesh in place, and then measure that mesh. Checks cover area,
 * volume, topology, boundary, equal results for different thread counts, and termination when no
 * collapse is possible.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "MeshCommon/topology/CoarseTriMeshGarLandEdge.h"
#include "MeshCommon/core/IndexedHeap.h"
#include "MeshCommon/core/Quadric.h"
#include "MeshCommon/topology/TriMesh.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"
#include "tests/support/ThreadCount.h"

namespace {

// Compares coordinates exactly, so it suits only positions that doubles reproduce bit for bit.
// Returns the first match, or -1 if there is none; tests use it so as not to rely on the mesh
// keeping the input's point numbering.
int FindPoint(const TriMesh& mesh, double x, double y, double z) {
  for (int i = 0; i < mesh.mPointCount; ++i) {
    const MPoint& p = *mesh.Point(i);
    if (p.x == x && p.y == y && p.z == z) return i;
  }
  return -1;
}

TEST(IndexedHeap, KeepsOrderUnderUpdatesAndRemovals) {
  IndexedHeap<AscendingHeapIterm> heap;
  heap.Reset(0);
  EXPECT_EQ(heap.GetCapacity(), 0);
  std::map<int, double> reference;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> key(0.0, 100.0);
  for (int i = 0; i < 15000; ++i) {
    heap.Insert(key(random), i);
    // Reading the key back through Position and At also checks that the index map follows items as
    // later inserts move them.
    reference[i] = heap.At(heap.Position(i)).key;
    // Capacity grows by 1000 up to 10000, then by a tenth.
    const int expected = i < 1000 ? 1000 : i < 10000 ? 1000 * (i / 1000 + 1) : i < 11000 ? 11000 : i < 12100 ? 12100 : -1;
    // From i = 12100 on, expected is -1 and the capacity is no longer checked.
    if (expected > 0) {
      EXPECT_EQ(heap.GetCapacity(), expected) << i;
    }
  }
  for (int i = 0; i < 5000; ++i) {
    const int index = static_cast<int>(random() % 15000);
    if (i % 3 == 0) {
      // The same index can be drawn again after its removal, so Remove also has to accept an index
      // that is already gone.
      heap.Remove(index);
      reference.erase(index);
      EXPECT_FALSE(heap.Contains(index));
    } else {
      const double k = key(random);
      // If the index was removed earlier, the map gains it again here, so the size check below
      // holds only if Update inserts a missing index.
      heap.Update(k, index);
      reference[index] = k;
    }
  }
  // An index that was never inserted is not in the heap: removing it is harmless.
  heap.Remove(20000);
  ASSERT_EQ(heap.GetCount(), static_cast<int>(reference.size()));
  double last = -1.0;
  double k;
  int index;
  // Keys must come out in ascending order, with ties allowed. Each popped index is erased from the
  // map, so a second pop of it would make at() throw, and an item the heap lost would leave the
  // map non-empty.
  while (heap.Pop(&k, &index)) {
    EXPECT_GE(k, last);
    EXPECT_EQ(reference.at(index), k);
    reference.erase(index);
    last = k;
  }
  EXPECT_TRUE(reference.empty());

  // Plain items put the largest key on top.
  IndexedHeap<HeapIterm> descending(100);
  for (int i = 0; i < 10; ++i) descending.Insert(i * 1.5, i);
  EXPECT_EQ(descending.Top().index, 9);
}

TEST(Quadric, WeightedSquaredDistanceToItsPlanes) {
  // The plane is z = 2 with weight 3, given by normal and point, so its offset is -2. That gives
  // q[3] = 3 * 2^2 = 12 and q[9] = 2 * 3 * 1 * -2 = -12, the doubled mixed term. Error divides by
  // the weight: (1, 1, 5) is 3 away, and 3 * 9 / 3 = 9.
  const Quadric plane(MPoint(0, 0, 1), MPoint(0, 0, 2), 3.0);
  EXPECT_EQ(plane.q[2], 3.0);
  EXPECT_EQ(plane.q[3], 12.0);
  EXPECT_EQ(plane.q[9], -12.0);
  EXPECT_EQ(plane.Weight(), 3.0);
  EXPECT_NEAR(plane.Error(MPoint(1, 1, 5)), 9.0, 1e-12);
  Quadric sum = plane;
  sum.Add(Quadric(MPoint(1, 0, 0), MPoint(0, 0, 0), 1.0));
  // (3 * 3^2 + 1 * 1^2) / 4 at (1, 1, 5).
  EXPECT_NEAR(sum.Error(MPoint(1, 1, 5)), 7.0, 1e-12);
  // An empty quadric has no weight to divide by; its error must be 0, not NaN.
  EXPECT_EQ(Quadric().Error(MPoint(1, 2, 3)), 0.0);
}

TEST(Decimator, ParametersRunSettingsAndCollapseCosts) {
  // Triangle with edges of length 0.8 (points a, b) and 3 (points a, c).
  const std::vector<double> p = {0, 0, 0, 0.8, 0, 0, 0, 3, 0};
  const int one[3] = {0, 1, 2};
  TriMesh mesh(1, one, 3, p.data());
  CoarseTriMeshGarLandEdge decimator(&mesh);
  EXPECT_EQ(decimator.GetTargetTriangleCount(), 50000);
  EXPECT_EQ(decimator.GetMaxEdgeLength(), 1.0);
  EXPECT_EQ(decimator.GetMinEdgeLength(), 0.01);
  EXPECT_EQ(decimator.GetFeatureAngle(), 30.0);
  EXPECT_EQ(decimator.GetLengthWeight(), 0.01);
  decimator.SetParameters(1000, 5.0, 0.5, 30.0);
  // The expected weight equals 0.3 times the squared minimum edge length: 0.3 * 0.5^2 = 0.075, and
  // 0.3 * 1.0^2 = 0.3 at the end of the test. The default of 0.01 does not follow this rule.
  EXPECT_DOUBLE_EQ(decimator.GetLengthWeight(), 0.075);
  decimator.Run();
  EXPECT_EQ(decimator.GetRejectCost(), 250.0);
  // The cosine is of half the feature angle, 15 of 30 degrees. The comparison is exact, so the
  // shortened value of pi has to match the decimator's.
  EXPECT_EQ(mesh.mFeatureCosine, std::cos(15.0 * 3.1415926 / 180.0));
  EXPECT_EQ(mesh.mEdgeLengthThreshold, 0.5);
  EXPECT_EQ(mesh.mLinkSpare, 1);
  EXPECT_EQ(mesh.GetCellCount(), 1);

  const int a = FindPoint(mesh, 0, 0, 0), b = FindPoint(mesh, 0.8, 0, 0), c = FindPoint(mesh, 0, 3, 0);
  DecimationEdge shortEdge{std::min(a, b), std::max(a, b), 0.5, 0.3, 0.0};
  DecimationEdge longEdge{std::min(a, c), std::max(a, c), 0.5, 0.3, 0.0};
  struct Case {
    const DecimationEdge* edge;
    double x;
    double cost;
  } cases[] = {
      {&shortEdge, 4.0, -0.2 * 0.3},                 // shorter than twice the minimum
      {&shortEdge, 6.0, 0.075 * (0.9 * 0.8 + 0.6)},  // above the maximum, below twice
      {&shortEdge, 11.0, 250.0},                     // beyond twice the maximum
      {&longEdge, 4.0, 0.075 * (0.5 * 4.0 + 1.5)},
      {&longEdge, 6.0, 250.0},
  };
  for (const Case& k : cases) EXPECT_NEAR(decimator.CollapseCost(*k.edge, k.x), k.cost, 1e-12) << k.x;

  // These angles all give the cosine of 45 degrees as a full-precision constant. Even 90 does not
  // go through the half-angle formula, whose shortened pi would change the result by about 1e-8.
  for (double angle : {0.0, 90.0, 120.0}) {
    decimator.SetParameters(1000, 5.0, 0.5, angle);
    decimator.Run();
    EXPECT_EQ(mesh.mFeatureCosine, 0.7071067811865476) << angle;
  }
  decimator.SetMinEdgeLength(1.0);
  EXPECT_DOUBLE_EQ(decimator.GetLengthWeight(), 0.3);
}

TEST(Decimator, ClassesAndConstraintPlanesOfAnOpenFan) {
  std::vector<double> p = {0, 0, 0};
  for (int i = 0; i < 6; ++i) p.insert(p.end(), {std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 0.0});
  std::vector<int> fan;
  // The modulo closes the ring: i = 5 gives triangle 0, 6, 1, so the centre is interior and only
  // the six outer edges are boundary.
  for (int i = 0; i < 6; ++i) fan.insert(fan.end(), {0, 1 + i, 1 + (i + 1) % 6});
  TriMesh mesh(6, fan.data(), 7, p.data());
  CoarseTriMeshGarLandEdge decimator(&mesh);
  // The stages are called one by one instead of through Run, so nothing collapses and all seven
  // points can be inspected.
  mesh.UpdateFacetNormals();
  decimator.InitQuadrics();
  std::vector<std::pair<int, int>> edges;
  mesh.GetEdges(edges);
  decimator.AddConstraintPlanes(edges);
  const int centre = FindPoint(mesh, 0, 0, 0);
  for (int i = 0; i < mesh.mPointCount; ++i) {
    EXPECT_EQ(decimator.GetVertexClasses()[i], i == centre ? 4 : 5) << i;
  }
  // The centre sees only the face plane; a rim point also its two rim planes,
  // which hold it on its place in the plane.
  const MPoint up(0, 0, 0.5);
  // A vertical plane through the centre would add weight but no distance at this point, pulling
  // the error below 0.5^2 = 0.25.
  EXPECT_NEAR(decimator.GetQuadrics()[centre].Error(up), 0.25, 1e-12);
  const int rim = FindPoint(mesh, 1, 0, 0);
  EXPECT_EQ(decimator.GetQuadrics()[rim].Error(*mesh.Point(rim)), 0.0);
  // This point lies in the face plane, so only the rim planes can make its error positive.
  EXPECT_GT(decimator.GetQuadrics()[rim].Error(MPoint(0.9, 0, 0)), 0.0);
}

TEST(Decimator, FlatSquareKeepsItsAreaAndBoundary) {
  const TestSurface square = topo::MakeGridSquare(100, 1.0);
  ASSERT_EQ(square.TriangleCount(), 20000);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(square));
  CoarseTriMeshGarLandEdge decimator(mesh.get());
  decimator.SetParameters(1000, 0.5, 0.001, 30.0);
  decimator.Run();
  const int cells = mesh->GetCellCount();
  EXPECT_LE(cells, 1100);
  EXPECT_GT(cells, 500);
  EXPECT_NEAR(topo::Area(*mesh), 1.0, 1e-12);
  EXPECT_GT(topo::SmallestNormalZ(*mesh), 0.999999);
  int boundary, nonManifold, folded;
  mesh->CheckMeshEdges(boundary, nonManifold, folded, 30.0);
  EXPECT_EQ(nonManifold + folded, 0);
  EXPECT_EQ(topo::EulerCharacteristic(*mesh), 1);
  // Every boundary point is still on the square's rim, the corners included, and
  // the rim's length is unchanged.
  double rim = 0.0;
  std::vector<int> triangles;
  std::vector<std::pair<int, int>> edges;
  mesh->GetEdges(edges);
  mesh->UpdateFacetNormals();
  for (const auto& e : edges) {
    // Only edges with exactly one triangle belong to the boundary.
    if (mesh->EdgeTriangles(e.first, e.second, triangles) != 1) continue;
    rim += mesh->Point(e.first)->Distance(mesh->Point(e.second));
    for (int v : {e.first, e.second}) {
      const MPoint& at = *mesh->Point(v);
      EXPECT_TRUE(at.x == 0.0 || at.x == 1.0 || at.y == 0.0 || at.y == 1.0) << at.x << " " << at.y;
    }
  }
  // The length catches a cut corner, which the point check lets through: replacing legs of 0.3 and
  // 0.4 by their hypotenuse of 0.5 would shorten the rim to 3.8.
  EXPECT_NEAR(rim, 4.0, 1e-12);
  for (double x : {0.0, 1.0}) {
    for (double y : {0.0, 1.0}) EXPECT_GE(FindPoint(*mesh, x, y, 0.0), 0);
  }
}

TEST(Decimator, SphereStaysAClosedManifoldAndIsThreadCountIndependent) {
  const double centre[3] = {0, 0, 0};
  const TestSurface sphere = MakeSphere(1.0, centre, 5);
  std::vector<int> cells[2];
  std::vector<double> points[2];
  const int threads[2] = {1, testthreads::AllCores()};
  for (int run = 0; run < 2; ++run) {
    testthreads::RunWithThreads(threads[run], [&] {
      // Each run needs its own mesh, because Run modifies it.
      std::unique_ptr<TriMesh> mesh(topo::NewMesh(sphere));
      const double volume = topo::Volume(*mesh);
      CoarseTriMeshGarLandEdge decimator(mesh.get());
      // Edges of about h = 0.034; a minimum edge length of 0.5 h lets the error
      // bound allow collapses down to the target (with 0.1 h the run ends near
      // 1,750 triangles).
      const double h = 0.034;
      decimator.SetParameters(1000, 8 * h, 0.5 * h, 30.0);
      decimator.Run();
      EXPECT_LE(mesh->GetCellCount(), 1100);
      EXPECT_TRUE(topo::IsClosedOrientedManifold(*mesh));
      EXPECT_EQ(topo::EulerCharacteristic(*mesh), 2);
      EXPECT_NEAR(topo::Volume(*mesh), volume, 0.02 * volume);
      int boundary, nonManifold, folded;
      EXPECT_EQ(mesh->CheckMeshEdges(boundary, nonManifold, folded, 30.0), 0);
      cells[run] = mesh->mCells;
      points[run].assign(mesh->mPoints, mesh->mPoints + 3 * mesh->mPointCount);
    });
  }
  // Exact equality is intended: numbering, triangle order and every coordinate must not depend on
  // the thread count.
  EXPECT_EQ(cells[0], cells[1]);
  EXPECT_EQ(points[0], points[1]);
}

TEST(Decimator, RunEndsWhenNothingCanCollapse) {
  // Every collapse of a tetrahedron would turn a face over.
  const std::vector<double> q = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int faces[12] = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
  TriMesh tetra(4, faces, 4, q.data());
  CoarseTriMeshGarLandEdge decimator(&tetra);
  // A target of 1 cannot be reached, so Run has to stop by itself once no collapse is allowed.
  decimator.SetParameters(1, 10.0, 0.5, 30.0);
  decimator.Run();
  EXPECT_EQ(tetra.GetCellCount(), 4);
  EXPECT_NEAR(topo::Volume(tetra), 1.0 / 6.0, 1e-15);

  // A mesh already at its target is only compacted and checked.
  const double centre[3] = {0, 0, 0};
  const TestSurface sphere = MakeSphere(1.0, centre, 2);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(sphere));
  // Copied after construction, so the comparison uses the mesh's own numbering; compacting must
  // not reorder anything.
  const std::vector<int> cells = mesh->mCells;
  CoarseTriMeshGarLandEdge atTarget(mesh.get());
  atTarget.SetParameters(1000, 1.0, 0.01, 30.0);
  atTarget.Run();
  EXPECT_EQ(mesh->mCells, cells);
}

}  // namespace
