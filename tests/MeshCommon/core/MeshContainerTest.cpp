#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/core/QuadMesh.h"
#include "MeshCommon/core/TetraMesh.h"
#include "MeshCommon/topology/TriMesh.h"

namespace {

// Unit cube, corners (i, j, k) at index i + 2 j + 4 k, 12 outward triangles.
const double kCubePoints[24] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
const int kCubeTriangles[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};

// The cube with every triangle over its own three corner points, shifted by up
// to `jitter` so that merging has work to do.
void SeparateCorners(const int* triangles, int count, double jitter, std::vector<double>& points,
                     std::vector<int>& tris) {
  points.clear();
  tris.clear();
  for (int t = 0; t < count; ++t) {
    for (int k = 0; k < 3; ++k) {
      const double* p = kCubePoints + 3 * triangles[3 * t + k];
      const double s = ((t + k) % 3 - 1) * jitter;
      tris.push_back(static_cast<int>(points.size() / 3));
      points.insert(points.end(), {p[0] + s, p[1] - s, p[2] + s});
    }
  }
}

TEST(TriMeshTest, BuildFromArraysMergesAndNumbersThirdCornerFirst) {
  // Two triangles sharing the edge (1,0,0)-(0,1,0), given with 6 separate points.
  const double points[18] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const int triangles[6] = {0, 1, 2, 3, 4, 5};
  TriMesh mesh(2, triangles, 6, points);
  EXPECT_EQ(mesh.mPointCount, 4);
  EXPECT_EQ(mesh.GetCellCount(), 2);
  // Corner c first: (0,1,0) is point 0, (1,0,0) point 1, (0,0,0) point 2.
  EXPECT_EQ(mesh.Point(0)->y, 1.0);
  EXPECT_EQ(mesh.Point(1)->x, 1.0);
  const int* c0 = mesh.GetCell(0);
  EXPECT_EQ(c0[0], 2);
  EXPECT_EQ(c0[1], 1);
  EXPECT_EQ(c0[2], 0);
  const int* c1 = mesh.GetCell(1);
  EXPECT_EQ(c1[0], 1);
  EXPECT_EQ(c1[1], 3);
  EXPECT_EQ(c1[2], 0);
  EXPECT_EQ(mesh.mCellIds, (std::vector<int>{0, 1}));
}

TEST(TriMeshTest, DroppedTrianglesKeepIdsAligned) {
  // The middle triangle collapses to an edge after merging; the last one names a
  // point that does not exist.
  const double points[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1e-7, 0, 0, 1, 1, 1};
  const int triangles[12] = {0, 1, 2, 0, 3, 2, 1, 4, 2, 0, 1, 9};
  const int ids[4] = {10, 20, 30, 40};
  TriMesh withIds(4, triangles, 5, points, ids);
  EXPECT_EQ(withIds.GetCellCount(), 2);
  EXPECT_EQ(withIds.mCellIds, (std::vector<int>{10, 30}));
  TriMesh positions(4, triangles, 5, points);
  EXPECT_EQ(positions.mCellIds, (std::vector<int>{0, 2}));

  TriMesh fromTriangles;
  fromTriangles.BuildFromTriangles(4, triangles, 5, points);
  EXPECT_EQ(fromTriangles.GetCellCount(), 2);
  EXPECT_EQ(fromTriangles.mCellIds, (std::vector<int>{0, 2}));
  // All points first, in input order; the merged one maps onto point 0.
  EXPECT_EQ(fromTriangles.mPointCount, 4);
  EXPECT_EQ(fromTriangles.GetCell(1)[1], 3);
}

TEST(TriMeshTest, CubeAreaVolumeAndMerging) {
  TriMesh outward(12, kCubeTriangles, 8, kCubePoints);
  outward.ComputeAreaVolume();
  EXPECT_NEAR(outward.GetArea(), 6.0, 1e-12);
  EXPECT_NEAR(outward.GetVolume(), 1.0, 1e-12);
  std::vector<int> components(8, 0);
  std::vector<double> sums(1, 0.0);
  outward.ComputeComponentVolumes(components, sums);
  EXPECT_NEAR(sums[0], 6.0, 1e-12);

  std::vector<int> inwardTriangles(kCubeTriangles, kCubeTriangles + 36);
  for (int t = 0; t < 12; ++t) std::swap(inwardTriangles[3 * t], inwardTriangles[3 * t + 1]);
  TriMesh inward;
  inward.BuildFromTriangles(12, inwardTriangles.data(), 8, kCubePoints);
  inward.ComputeAreaVolume();
  EXPECT_NEAR(inward.GetArea(), 6.0, 1e-12);
  EXPECT_NEAR(inward.GetVolume(), -1.0, 1e-12);

  // 36 separate corners, jittered well inside the tolerance: 8 points again.
  std::vector<double> points;
  std::vector<int> tris;
  SeparateCorners(kCubeTriangles, 12, 4e-7, points, tris);
  TriMesh merged(12, tris.data(), 36, points.data());
  EXPECT_EQ(merged.mPointCount, 8);
  EXPECT_EQ(merged.GetCellCount(), 12);
  merged.ComputeAreaVolume();
  EXPECT_NEAR(merged.GetVolume(), 1.0, 1e-5);
  // Jitter beyond the tolerance keeps the corners apart.
  SeparateCorners(kCubeTriangles, 12, 2e-6, points, tris);
  TriMesh apart(12, tris.data(), 36, points.data());
  EXPECT_GT(apart.mPointCount, 8);
}

TEST(TriMeshTest, FlatBoundsAreWidenedInOneAxis) {
  const double points[9] = {0, 0, 0, 4, 0, 0, 0, 2, 0};
  const int triangle[3] = {0, 1, 2};
  TriMesh mesh(1, triangle, 3, points);
  EXPECT_DOUBLE_EQ(mesh.mBounds[2], -0.004);
  EXPECT_DOUBLE_EQ(mesh.mBounds[5], 0.004);
  EXPECT_DOUBLE_EQ(mesh.mBounds[0], 0.0);
  EXPECT_NE(mesh.GetLocator(), nullptr);
  // Points on a line and a single point still get a usable locator.
  const double line[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  TriMesh lineMesh;
  lineMesh.BuildFromTriangles(0, nullptr, 3, line);
  EXPECT_EQ(lineMesh.mPointCount, 3);
  EXPECT_EQ(lineMesh.GetLocator()->InsertUniquePoint(1, 0, 0), 1);
  const double single[3] = {5, 5, 5};
  TriMesh pointMesh;
  pointMesh.BuildFromTriangles(0, nullptr, 1, single);
  EXPECT_EQ(pointMesh.GetLocator()->GetBucketTotal(), 1);
}

TEST(TriMeshTest, EditsInvalidateTheCachedAreaAndVolume) {
  TriMesh mesh(12, kCubeTriangles, 8, kCubePoints);
  auto computed = [&] {
    mesh.ComputeAreaVolume();
    return mesh.GetArea() > 0.0;
  };
  ASSERT_TRUE(computed());
  mesh.DeleteCell(0);
  EXPECT_EQ(mesh.GetArea(), -1.0);
  EXPECT_EQ(mesh.GetVolume(), -1.0);
  ASSERT_TRUE(computed());
  EXPECT_NEAR(mesh.GetArea(), 5.5, 1e-12);
  mesh.AddTriangle(0, 3, 2);
  EXPECT_EQ(mesh.GetArea(), -1.0);
  ASSERT_TRUE(computed());
  mesh.Compact(true);
  EXPECT_EQ(mesh.GetArea(), -1.0);
  ASSERT_TRUE(computed());
  const double more[9] = {5, 5, 5, 6, 5, 5, 5, 6, 5};
  const int triangle[3] = {0, 1, 2};
  mesh.AppendTriangles(1, triangle, more, nullptr);
  EXPECT_EQ(mesh.GetVolume(), -1.0);
}

TEST(TriMeshTest, DeleteAndCompactKeepIdsAndPointsConsistent) {
  const int ids[12] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111};
  TriMesh mesh(12, kCubeTriangles, 8, kCubePoints, ids);
  // A value that names the point's position, to follow it through compaction.
  auto code = [](const MPoint* p) { return 100 * p->x + 10 * p->y + p->z; };
  std::vector<double> values(8);
  for (int i = 0; i < 8; ++i) values[i] = code(mesh.Point(i));
  mesh.SetPointValues(values.data());
  mesh.DeleteCell(2);
  EXPECT_EQ(mesh.GetLiveCellCount(), 12);  // only collapses count deleted cells
  mesh.Compact(true);
  EXPECT_EQ(mesh.GetCellCount(), 11);
  EXPECT_EQ(mesh.mCellIds[1], 101);
  EXPECT_EQ(mesh.mCellIds[2], 103);
  EXPECT_EQ(mesh.mPointCount, 8);  // unreferenced points are not removed

  // Mark one point deleted in its link block, as a collapse does: it goes, the
  // cells that use it go, and every remaining cell names the same coordinates.
  mesh.BuildLinks(0);
  const MPoint removed = *mesh.Point(5);
  std::vector<MPoint> before;
  std::vector<int> keptIds;
  for (int c = 0; c < mesh.GetCellCount(); ++c) {
    const int* v = mesh.GetCell(c);
    if (v[0] == 5 || v[1] == 5 || v[2] == 5) continue;
    for (int k = 0; k < 3; ++k) before.push_back(*mesh.Point(v[k]));
    keptIds.push_back(mesh.mCellIds[c]);
  }
  mesh.mNeighbourLinks[mesh.mLinkOffsets[6] - 1] = MMesh::kDeletedMark;
  mesh.mDeletedPointCount = 1;
  mesh.Compact(false);
  EXPECT_EQ(mesh.mPointCount, 7);
  ASSERT_EQ(mesh.GetCellCount(), static_cast<int>(keptIds.size()));
  EXPECT_EQ(mesh.mCellIds, keptIds);
  for (int c = 0; c < mesh.GetCellCount(); ++c) {
    for (int k = 0; k < 3; ++k) {
      const MPoint* p = mesh.Point(mesh.GetCell(c)[k]);
      EXPECT_EQ(p->x, before[3 * c + k].x);
      EXPECT_EQ(p->y, before[3 * c + k].y);
      EXPECT_EQ(p->z, before[3 * c + k].z);
    }
  }
  // Point values moved with their points.
  ASSERT_EQ(mesh.mPointValues.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(mesh.mPointValues[i], code(mesh.Point(i)));
  // The locator still merges against the compacted points.
  PointLocator* locator = mesh.GetLocator();
  for (int i = 0; i < 7; ++i) {
    const MPoint* p = mesh.Point(i);
    EXPECT_EQ(locator->FindPoint(p->x, p->y, p->z), i);
    EXPECT_EQ(locator->InsertUniquePoint(p->x, p->y, p->z), i);
  }
  EXPECT_EQ(locator->FindPoint(removed.x, removed.y, removed.z), -1);
}

TEST(TriMeshTest, MarkersGrowAndDeleteUnmarkedCells) {
  // A strip of 6 triangles along x.
  std::vector<double> points;
  for (int i = 0; i < 4; ++i) points.insert(points.end(), {double(i), 0, 0, double(i), 1, 0});
  std::vector<int> tris;
  for (int i = 0; i < 3; ++i) {
    const int a = 2 * i, b = 2 * i + 1, c = 2 * i + 2, d = 2 * i + 3;
    tris.insert(tris.end(), {a, c, d, a, d, b});
  }
  TriMesh mesh;
  mesh.BuildFromTriangles(6, tris.data(), 8, points.data());
  mesh.mCellMarkers.assign(6, 0);
  mesh.mCellMarkers[0] = 1;
  mesh.GrowCellMarkers();
  // Triangle 0 has corners 0, 2, 3: every triangle touching them is added.
  EXPECT_EQ(mesh.mCellMarkers, (std::vector<std::uint8_t>{1, 1, 1, 1, 0, 0}));
  mesh.DeleteUnmarkedCells();
  EXPECT_EQ(mesh.GetCellCount(), 4);
  EXPECT_EQ(mesh.mPointCount, 8);

  mesh.mCellMarkers.assign(4, 0);
  mesh.DeleteUnmarkedCells();
  EXPECT_EQ(mesh.GetCellCount(), 0);
  EXPECT_EQ(mesh.mPointCount, 8);
}

TEST(TriMeshTest, LinkBlocks) {
  const double points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int triangle[3] = {0, 1, 2};
  TriMesh mesh;
  mesh.BuildFromTriangles(1, triangle, 3, points);
  mesh.BuildLinks(0);
  EXPECT_EQ(mesh.mLinksStale, 0);
  EXPECT_EQ(mesh.mLinkOffsets, (std::vector<int>{0, 3, 6, 9}));
  EXPECT_EQ(mesh.mNeighbourLinks[0], 1);
  EXPECT_EQ(mesh.mNeighbourLinks[1], MMesh::kFreeSlot);
  EXPECT_EQ(mesh.mNeighbourLinks[2], MMesh::kFreeSlot);
  EXPECT_EQ(mesh.mNeighbourLinks[6], 0);
  EXPECT_EQ(mesh.mCellLinks[3], 0);
  mesh.BuildLinks(2);
  EXPECT_EQ(mesh.mLinkOffsets[1], 9);

  // A degenerate triangle (a, a, c) adds only c at a and a at c.
  mesh.mCells = {0, 0, 2};
  mesh.BuildLinks(0);
  EXPECT_EQ(mesh.mNeighbourLinks[0], 2);
  EXPECT_EQ(mesh.mNeighbourLinks[1], MMesh::kFreeSlot);
  EXPECT_EQ(mesh.mNeighbourLinks[3], MMesh::kFreeSlot);
  EXPECT_EQ(mesh.mNeighbourLinks[6], 0);

  // Lists follow continuations and stop at the end marks.
  mesh.BuildFromTriangles(12, kCubeTriangles, 8, kCubePoints);
  mesh.BuildLinks(1);
  std::vector<int> cells;
  mesh.ForEachLink(mesh.mCellLinks, 0, [&](int c) { cells.push_back(c); });
  EXPECT_EQ(cells.size(), 6u);
  EXPECT_TRUE(mesh.RemoveLinkEntry(mesh.mCellLinks, 0, cells[2]));
  cells.clear();
  mesh.ForEachLink(mesh.mCellLinks, 0, [&](int c) { cells.push_back(c); });
  EXPECT_EQ(cells.size(), 5u);
  // The neighbour list of point 0 holds the corner after it in each of its cells.
  double expected = 0.0;
  for (int c = 0; c < mesh.GetCellCount(); ++c) {
    const int* v = mesh.GetCell(c);
    for (int k = 0; k < 3; ++k)
      if (v[k] == 0) expected = std::max(expected, mesh.Point(0)->Distance(mesh.Point(v[(k + 1) % 3])));
  }
  const MPoint q = *mesh.Point(0);
  EXPECT_DOUBLE_EQ(mesh.MaxNeighbourDistance(0, &q), expected);
  EXPECT_GT(expected, 0.0);
}

TEST(TriMeshTest, SharedLocatorOutlivesOneHolder) {
  TriMesh first(12, kCubeTriangles, 8, kCubePoints);
  PointLocator* locator = first.GetLocator();
  TriMesh second;
  second.mLocator = locator;
  locator->AddReference();
  second.UpdateFromLocator();
  EXPECT_EQ(second.mPointCount, 8);
  first.Clear();
  EXPECT_EQ(locator->GetShareCount(), 1);
  EXPECT_GE(second.GetLocator()->FindPoint(1, 1, 1), 0);
}

TEST(TriMeshTest, AppendTrianglesAndSetCells) {
  TriMesh mesh;
  const double points[12] = {0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2, 0};
  const int tris[6] = {0, 1, 2, 1, 3, 2};
  const int ids[2] = {7, 8};
  mesh.AppendTriangles(2, tris, points, ids);  // no locator yet: one is made
  EXPECT_EQ(mesh.mPointCount, 4);
  EXPECT_EQ(mesh.GetCellCount(), 2);
  EXPECT_EQ(mesh.mCellIds, (std::vector<int>{7, 8}));
  ASSERT_EQ(mesh.mCellNormals.size(), 2u);
  EXPECT_DOUBLE_EQ(mesh.mCellNormals[1].z, 1.0);
  // Appending a triangle whose corners coincide adds nothing.
  const int dup[3] = {0, 0, 1};
  mesh.AppendTriangles(1, dup, points, nullptr);
  EXPECT_EQ(mesh.GetCellCount(), 2);
  mesh.ComputeAreaVolume();
  EXPECT_DOUBLE_EQ(mesh.GetArea(), 4.0);

  const int replaced[3] = {0, 1, 2};
  mesh.SetCells(1, replaced, nullptr);
  EXPECT_EQ(mesh.GetCellCount(), 1);
  EXPECT_EQ(mesh.mCellIds, (std::vector<int>{7}));
  const int newIds[1] = {42};
  mesh.SetCells(1, replaced, newIds);
  EXPECT_EQ(mesh.mCellIds, (std::vector<int>{42}));
}

// A 4-corner-cell mesh over the points of the unit cube, filled by hand.
template <class Mesh>
void FillCubeCorners(Mesh& mesh, const std::vector<int>& cells) {
  const double box[6] = {0, 0, 0, 1, 1, 1};
  mesh.ResetLocator(box, 8);
  for (int i = 0; i < 8; ++i)
    mesh.GetLocator()->InsertUniquePoint(kCubePoints[3 * i], kCubePoints[3 * i + 1], kCubePoints[3 * i + 2]);
  mesh.mCells = cells;
  mesh.mCellIds.clear();
  for (std::size_t c = 0; c < cells.size() / 4; ++c) mesh.mCellIds.push_back(static_cast<int>(c) + 50);
  mesh.UpdateFromLocator();
}

TEST(FourCornerMeshTest, TetraMeshCellsLinksAndCompaction) {
  TetraMesh mesh;
  FillCubeCorners(mesh, {0, 1, 2, 4, 1, 3, 2, 7, 1, 2, 4, 7});
  EXPECT_EQ(mesh.GetCellCount(), 3);
  EXPECT_EQ(mesh.GetLiveCellCount(), 3);
  mesh.BuildLinks(0);
  EXPECT_TRUE(mesh.mNeighbourLinks.empty());
  std::vector<int> cells;
  mesh.ForEachLink(mesh.mCellLinks, 2, [&](int c) { cells.push_back(c); });
  EXPECT_EQ(cells, (std::vector<int>{0, 1, 2}));
  std::vector<std::uint8_t> marks(8, 0);
  mesh.MarkCellPoints(1, marks.data());
  EXPECT_EQ(marks, (std::vector<std::uint8_t>{0, 1, 1, 1, 0, 0, 0, 1}));
  mesh.DeleteCell(1);
  EXPECT_EQ(mesh.GetCell(1)[0], 7);
  mesh.Compact(true);
  EXPECT_EQ(mesh.GetCellCount(), 2);
  EXPECT_EQ(mesh.mCellIds, (std::vector<int>{50, 52}));
  EXPECT_FALSE(mesh.CollapseEdge(0, 1, mesh.Point(0), false));
}

TEST(FourCornerMeshTest, QuadMeshAreaLinksAndDeletion) {
  QuadMesh mesh;
  // Bottom and top faces of the cube, both counter-clockwise seen from +z.
  FillCubeCorners(mesh, {0, 1, 3, 2, 4, 5, 7, 6});
  mesh.ComputeAreaVolume();
  EXPECT_DOUBLE_EQ(mesh.GetArea(), 2.0);
  std::vector<int> components(8, 0);
  std::vector<double> sums(1, 0.0);
  mesh.ComputeComponentVolumes(components, sums);
  EXPECT_DOUBLE_EQ(sums[0], 2.0);  // the bottom face adds 0, each half of the top face 1
  mesh.BuildLinks(0);
  std::vector<int> neighbours;
  mesh.ForEachLink(mesh.mNeighbourLinks, 3, [&](int n) { neighbours.push_back(n); });
  EXPECT_EQ(neighbours, (std::vector<int>{2}));
  mesh.DeleteCell(0);
  std::vector<int> cells;
  mesh.ForEachLink(mesh.mCellLinks, 1, [&](int c) { cells.push_back(c); });
  EXPECT_TRUE(cells.empty());
  mesh.Compact(true);
  EXPECT_EQ(mesh.GetCellCount(), 1);
  EXPECT_EQ(mesh.mCellIds, (std::vector<int>{51}));
  EXPECT_EQ(mesh.mQuadTolerance, 0.001);
}

}  // namespace
