/*
 * Runs TriMesh's patch segmentation, feature-edge filter, guarded vertex move, centroid split and
 * neighbour lookup on surfaces small enough to count by hand. Each test builds its own mesh, calls
 * one operation, and compares the returned lists and the mesh's public tables with counts or
 * geometry worked out independently. Edges are compared with the smaller point index first, so the
 * direction in which a triangle runs an edge does not matter. The tests share no state, but the
 * guarded-move cases run in order on one mesh, and the split and neighbour tests build links
 * first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "MeshCommon/core/MMeshException.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/topology/TriMesh.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

namespace {

using Edge = std::pair<int, int>;

// NewMesh returns a raw pointer that the caller owns; wrapping it here frees the mesh even when an
// ASSERT leaves the test early.
std::unique_ptr<TriMesh> MeshOf(const TestSurface& s) { return std::unique_ptr<TriMesh>(topo::NewMesh(s)); }

TestSurface UnitCube() {
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  return MakeBox(lo, hi);
}

TestSurface OpenTriangle() {
  TestSurface s;
  s.points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  s.triangles = {0, 1, 2};
  return s;
}

// Edges of the given cells that only one of them uses: the outline of a patch.
std::set<Edge> Outline(const TriMesh& mesh, const int* cells, int count) {
  std::map<Edge, int> uses;
  for (int i = 0; i < count; ++i) {
    const int* v = mesh.GetCell(cells[i]);
    // Ordering the two ends makes both triangles at an edge hit the same key. In a cube face split
    // into two triangles the diagonal reaches 2 and the four sides stay at 1, so the outline has 4
    // edges.
    for (int k = 0; k < 3; ++k) ++uses[{std::min(v[k], v[(k + 1) % 3]), std::max(v[k], v[(k + 1) % 3])}];
  }
  std::set<Edge> outline;
  for (const auto& u : uses)
    if (u.second == 1) outline.insert(u.first);
  return outline;
}

// One segmentation input with its expected result. The cell and edge counts apply to every patch
// of the surface, so a case only suits surfaces whose patches are all alike.
struct SegmentCase {
  const char* name;
  TestSurface surface;
  double angle;
  int patches;
  int cellsPerPatch;
  int edgesPerPatch;
};

TEST(TriMeshPatches, SegmentationSplitsAtSharpAndOpenEdges) {
  // Neighbouring cube faces meet with normals 90 degrees apart: above the 30 degree limit, so the
  // faces separate, but below 100, so all 12 triangles join into one patch without bounding edges.
  const SegmentCase cases[] = {
      {"cube at 30 degrees: one patch per face", UnitCube(), 30.0, 6, 2, 4},
      {"cube at 100 degrees: every edge smooth", UnitCube(), 100.0, 1, 12, 0},
      {"open triangle", OpenTriangle(), 30.0, 1, 1, 3},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = MeshOf(c.surface);
    std::vector<Edge> edges;
    std::vector<int> adjacency;
    ASSERT_EQ(mesh->SegmentMeshPatches(c.angle, edges, adjacency), c.patches);
    // Three entries per cell, one for each side, plus a closing kFreeSlot.
    ASSERT_EQ(adjacency.size(), 3u * mesh->GetCellCount() + 1);
    EXPECT_EQ(adjacency.back(), MMesh::kFreeSlot);
    // Table 2 holds offsets counted in edges, with one extra entry at the end; table 3 holds two
    // point indices per edge. Edge e of the list is therefore at 2 * e and 2 * e + 1.
    const std::vector<int>& edgeOffsets = mesh->mPatchTables[2];
    const std::vector<int>& edgeList = mesh->mPatchTables[3];
    ASSERT_EQ(edgeOffsets.size(), static_cast<std::size_t>(c.patches) + 1);
    std::set<int> seen;
    for (int p = 0; p < c.patches; ++p) {
      ASSERT_EQ(mesh->GetPatchCellCount(p), c.cellsPerPatch);
      const int* cells = mesh->GetPatchCells(p);
      seen.insert(cells, cells + c.cellsPerPatch);
      ASSERT_EQ(edgeOffsets[p + 1] - edgeOffsets[p], c.edgesPerPatch);
      // The bounding edges are exactly the outline of the patch's cells.
      std::set<Edge> listed;
      for (int e = edgeOffsets[p]; e < edgeOffsets[p + 1]; ++e) {
        listed.insert({std::min(edgeList[2 * e], edgeList[2 * e + 1]), std::max(edgeList[2 * e], edgeList[2 * e + 1])});
      }
      EXPECT_EQ(static_cast<int>(listed.size()), c.edgesPerPatch);
      if (c.edgesPerPatch > 0) {
        EXPECT_EQ(listed, Outline(*mesh, cells, c.cellsPerPatch));
      }
    }
    // Patch count times cells per patch equals the cell count in each case (6 * 2 = 12 for the
    // cube), so reaching every cell also proves that no cell is listed twice.
    EXPECT_EQ(static_cast<int>(seen.size()), mesh->GetCellCount());
    // Patch indices just outside the range give a null pointer or a zero count.
    EXPECT_EQ(mesh->GetPatchCells(c.patches), nullptr);
    EXPECT_EQ(mesh->GetPatchCellCount(-1), 0);
  }
}

TEST(TriMeshPatches, CubeAdjacencyHoldsTheSmoothNeighbourAndThreeBoundingEdges) {
  auto mesh = MeshOf(UnitCube());
  std::vector<Edge> edges;
  std::vector<int> adjacency;
  mesh->SegmentMeshPatches(30.0, edges, adjacency);
  // 12 triangles with 3 sides each, every side shared by two, give 18 edges: the 12 cube edges and
  // 6 face diagonals.
  ASSERT_EQ(edges.size(), 18u);
  for (int t = 0; t < 12; ++t) {
    int neighbours = 0, bounding = 0;
    for (int k = 0; k < 3; ++k) {
      const int v = adjacency[3 * t + k];
      // An entry is either a cell index or, when negative, the complement of an index into edges,
      // so edge 0 is stored as -1. kFreeSlot has to be ruled out before the value is used as a
      // cell index.
      if (v >= 0 && v != MMesh::kFreeSlot) {
        ++neighbours;
        // The face partner lists this cell back.
        const int* back = adjacency.data() + 3 * v;
        EXPECT_TRUE(back[0] == t || back[1] == t || back[2] == t);
      } else if (v < 0) {
        ++bounding;
        ASSERT_LT(~v, static_cast<int>(edges.size()));
      }
    }
    // Each triangle has its face's diagonal, which is smooth, and two cube edges, which bound the
    // patch.
    EXPECT_EQ(neighbours, 1);
    EXPECT_EQ(bounding, 2);
  }
}

TEST(TriMeshPatches, EmptyMeshHasNoPatches) {
  TriMesh mesh;
  std::vector<Edge> edges;
  std::vector<int> adjacency;
  EXPECT_EQ(mesh.SegmentMeshPatches(30.0, edges, adjacency), 0);
  // Even without patches the offset tables keep their leading 0.
  EXPECT_EQ(mesh.mPatchTables[0], std::vector<int>{0});
  EXPECT_EQ(mesh.mPatchTables[2], std::vector<int>{0});
  EXPECT_EQ(mesh.GetPatchCells(0), nullptr);
}

TEST(TriMeshPatches, FeatureEdgeFilterSelectsByFlags) {
  struct Case {
    const char* name;
    TestSurface surface;
    int flags;
    std::size_t kept;
  };
  // Flags add up: 12 is 8 and 4 together. The cube's 90 degree edges pass with no flag but not
  // with 4 alone, while the square's open edges need 8.
  const Case cases[] = {
      {"open square, boundary flag: the 4 outer edges", topo::MakeGridSquare(1, 1.0), 8, 4},
      {"open square, no flag: nothing", topo::MakeGridSquare(1, 1.0), 0, 0},
      {"cube, no flag: the 12 sharp edges", UnitCube(), 0, 12},
      {"cube, flag 4 alone: folded edges only", UnitCube(), 4, 0},
      {"cube, flag 4 with 8: every sharp edge", UnitCube(), 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = MeshOf(c.surface);
    std::vector<Edge> edges;
    mesh->FilterFeatureEdges(edges, 30.0, c.flags);
    EXPECT_EQ(edges.size(), c.kept);
    for (const Edge& e : edges) {
      // The square's diagonal (0, 3) and the cube's face diagonals never pass.
      const MPoint d = *mesh->Point(e.first) - *mesh->Point(e.second);
      // Diagonals have length sqrt(2), so a length of 1 shows that only true sides were kept.
      EXPECT_NEAR(d.Length(), 1.0, 1e-12);
    }
  }
}

TEST(TriMeshPatches, FoldedEdgeIsKeptByFlagFourAlone) {
  // Two triangles folded onto each other along the x axis (a 180 degree fold).
  TestSurface s;
  s.points = {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, 1, 1e-3};
  // The second triangle runs the shared edge backwards, as a consistent orientation requires, so
  // its normal is close to -z while the first one's is +z.
  s.triangles = {0, 1, 2, 1, 0, 3};
  auto mesh = MeshOf(s);
  std::vector<Edge> edges;
  mesh->FilterFeatureEdges(edges, 15.0, 4);
  ASSERT_EQ(edges.size(), 1u);
  // The fold line from (0, 0, 0) to (1, 0, 0).
  const MPoint a = *mesh->Point(edges[0].first), b = *mesh->Point(edges[0].second);
  EXPECT_DOUBLE_EQ(a.x + b.x, 1.0);
  EXPECT_DOUBLE_EQ(std::fabs(a.y) + std::fabs(b.y) + std::fabs(a.z) + std::fabs(b.z), 0.0);
  // The list still holds the fold line from the previous call, so an empty result shows both that
  // the edge is rejected and that old content is dropped.
  mesh->FilterFeatureEdges(edges, 15.0, 0);
  EXPECT_TRUE(edges.empty());
}

TEST(TriMeshPatches, GuardedMoveRefusesFarAndTurningMoves) {
  // 2 x 2 square: point 4 is the centre (1, 1, 0).
  auto mesh = MeshOf(topo::MakeGridSquare(2, 2.0));
  // The centre is looked up by position, so the test does not depend on how the mesh numbers its
  // points.
  const int centre = mesh->GetLocator()->FindPoint(1, 1, 0);
  ASSERT_GE(centre, 0);
  struct Case {
    const char* name;
    MPoint target;
    double limit;
    bool moved;
  };
  // Refused moves come first and must leave the centre at (1, 1, 0), from which the later targets
  // are measured. The first target is 0.3 away against a limit of 0.25; the fourth is about 0.22
  // away and passes. The fifth starts from that new place and lifts by 0.5. A limit of 100 takes
  // distance out of play, leaving the decision to the neighbours' normals.
  const Case cases[] = {
      {"beyond the distance limit", MPoint(1.3, 1.0, 0.0), 0.25, false},
      {"turns the neighbours by more than 75 degrees", MPoint(1.0, 1.0, 8.0), 100.0, false},
      {"inverts a neighbour", MPoint(2.5, 1.0, 0.0), 100.0, false},
      {"small move in the plane", MPoint(1.2, 0.9, 0.0), 0.25, true},
      {"moderate lift", MPoint(1.2, 0.9, 0.5), 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MPoint before = *mesh->Point(centre);
    EXPECT_EQ(mesh->MoveVertexIfValid(centre, &c.target, c.limit), c.moved);
    const MPoint after = *mesh->Point(centre);
    const MPoint expected = c.moved ? c.target : before;
    EXPECT_DOUBLE_EQ(after.x, expected.x);
    EXPECT_DOUBLE_EQ(after.y, expected.y);
    EXPECT_DOUBLE_EQ(after.z, expected.z);
  }
  EXPECT_THROW(mesh->MoveVertexIfValid(centre, nullptr, 1.0), MMeshNULLArgumentException);
}

TEST(TriMeshPatches, CentroidSplitMakesThreeTrianglesWithLinks) {
  TestSurface s = OpenTriangle();
  // Legs of 3 put the centroid at exactly (1, 1, 0).
  s.points = {0, 0, 0, 3, 0, 0, 0, 3, 0};
  const int ids[1] = {7};
  TriMesh mesh(1, s.triangles.data(), 3, s.points.data(), ids);
  mesh.BuildLinks(2);
  // Copied before the split, because cell 0 is reused and its corners change.
  const int original[3] = {mesh.GetCell(0)[0], mesh.GetCell(0)[1], mesh.GetCell(0)[2]};
  const double area = topo::Area(mesh);
  int out[3] = {-1, -1, -1};
  mesh.SplitCellAtCentroid(0, out, 1);
  ASSERT_EQ(mesh.mPointCount, 4);
  // The triangle that replaces corner 1 takes over the slot of the split cell; the other two bring
  // the count to 3.
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(mesh.GetCellCount(), 3);
  const MPoint centroid = *mesh.Point(3);
  EXPECT_NEAR(centroid.x, 1.0, 1e-12);
  EXPECT_NEAR(centroid.y, 1.0, 1e-12);
  EXPECT_NEAR(topo::Area(mesh), area, 1e-12);
  EXPECT_EQ(topo::SmallestNormalZ(mesh), 1.0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const int* v = mesh.GetCell(out[i]);
    // Triangle i has the centroid in place of corner i and keeps the others.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], k == i ? 3 : original[k]);
    EXPECT_EQ(mesh.mCellIds[out[i]], 7);
  }
  // Four points need five offsets. The split has to extend the links to the new point, since the
  // test does not rebuild them.
  ASSERT_EQ(mesh.mLinkOffsets.size(), 5u);
  ASSERT_FALSE(mesh.mLinksStale);
  // Every corner lists exactly the triangles it belongs to, the centroid all three.
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    std::set<int> listed, expected;
    mesh.ForEachLink(mesh.mCellLinks, p, [&](int t) { listed.insert(t); });
    for (int t = 0; t < 3; ++t)
      if (TriMesh::CornerIndex(mesh.GetCell(t), p) >= 0) expected.insert(t);
    EXPECT_EQ(listed, expected);
    std::set<int> neighbours;
    mesh.ForEachLink(mesh.mNeighbourLinks, p, [&](int q) { neighbours.insert(q); });
    // The centroid (3) must list corner 0, and each corner must list the centroid.
    EXPECT_EQ(neighbours.count(p == 3 ? 0 : 3), 1u);
  }
}

TEST(TriMeshPatches, NeighbourTrianglesLieAcrossTheOppositeEdges) {
  auto mesh = MeshOf(UnitCube());
  mesh->BuildLinks(0);
  for (int p = 0; p < mesh->mPointCount; ++p) {
    SCOPED_TRACE(p);
    std::vector<int> triples;
    mesh->CollectNeighbourTriangles(p, triples);
    int around = 0;
    mesh->ForEachLink(mesh->mCellLinks, p, [&](int) { ++around; });
    // Closed and consistently oriented: one entry per triangle around p.
    ASSERT_EQ(static_cast<int>(triples.size()), 3 * around);
    for (std::size_t i = 0; i < triples.size(); i += 3) {
      // Each triple describes a pair of triangles: a contains p, d lies across the side of a
      // opposite p, and apex is the corner of d that a lacks.
      const int apex = triples[i], a = triples[i + 1], d = triples[i + 2];
      const int* va = mesh->GetCell(a);
      const int* vd = mesh->GetCell(d);
      EXPECT_GE(TriMesh::CornerIndex(va, p), 0);
      EXPECT_LT(TriMesh::CornerIndex(vd, p), 0);
      EXPECT_LT(TriMesh::CornerIndex(va, apex), 0);
      EXPECT_GE(TriMesh::CornerIndex(vd, apex), 0);
    }
  }
  // Filled beforehand to show that an invalid point index clears the output instead of leaving old
  // triples.
  std::vector<int> none = {1, 2, 3};
  mesh->CollectNeighbourTriangles(-1, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
