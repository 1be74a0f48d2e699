#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/topology/TriMesh.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

namespace {

bool OnCubeEdge(const double* p) {
  int onFace = 0;
  for (int a = 0; a < 3; ++a) onFace += (p[a] == 0.0 || p[a] == 1.0) ? 1 : 0;
  return onFace >= 2;
}

// Moves every point that is not on a cube edge within its face.
void JitterCubeFaces(TestSurface& s, double amount, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> d(-amount, amount);
  for (int i = 0; i < s.PointCount(); ++i) {
    double* p = &s.points[3 * i];
    if (OnCubeEdge(p)) continue;
    for (int a = 0; a < 3; ++a) {
      if (p[a] != 0.0 && p[a] != 1.0) p[a] += d(random);
    }
  }
}

double MeanAspect(TriMesh& mesh) {
  mesh.UpdateFacetNormals();
  double sum = 0.0;
  for (int t = 0; t < mesh.GetCellCount(); ++t) sum += mesh.AspectRatio(t);
  return sum / mesh.GetCellCount();
}

TEST(TriMeshSmoothing, CubeKeepsVolumeBoundsEdgesAndFaces) {
  TestSurface cube = topo::MakeGridCube(8, 1.0);
  JitterCubeFaces(cube, 0.03, 3);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(cube));
  const std::vector<double> before(mesh->mPoints, mesh->mPoints + 3 * mesh->mPointCount);
  const double aspect = MeanAspect(*mesh);
  mesh->SmoothFeaturePreserving(30.0, 0.0125);
  EXPECT_NEAR(mesh->mFeatureCosine, std::cos(30.0 * 3.1415926 / 180.0), 1e-15);
  EXPECT_EQ(mesh->mEdgeLengthThreshold, 0.0125);
  EXPECT_TRUE(mesh->mPointClasses.empty());
  ASSERT_EQ(mesh->mPointCount, static_cast<int>(before.size() / 3));
  EXPECT_NEAR(topo::Volume(*mesh), 1.0, 1e-12);
  int moved = 0;
  for (int i = 0; i < mesh->mPointCount; ++i) {
    const double* p = mesh->mPoints + 3 * i;
    const double* q = before.data() + 3 * i;
    // Every point stays on a face; edge and corner points do not move.
    int onFace = 0;
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(p[a], 0.0);
      EXPECT_LE(p[a], 1.0);
      onFace += (p[a] == 0.0 || p[a] == 1.0) ? 1 : 0;
    }
    EXPECT_GE(onFace, 1);
    if (OnCubeEdge(q)) {
      EXPECT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]);
    } else if (std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]) > 1e-6) {
      ++moved;
    }
  }
  EXPECT_GT(moved, 200);
  EXPECT_LT(MeanAspect(*mesh), aspect);
  int boundary, nonManifold, folded;
  EXPECT_EQ(mesh->CheckMeshEdges(boundary, nonManifold, folded, 30.0), 0);
}

TEST(TriMeshSmoothing, SphereLosesLittleVolumeAndStaysClosed) {
  const double centre[3] = {0, 0, 0};
  TestSurface sphere = MakeSphere(1.0, centre, 4);
  // Points slid along the surface, so the smoothing has work to do.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> d(-0.01, 0.01);
  for (int i = 0; i < sphere.PointCount(); ++i) {
    double* p = &sphere.points[3 * i];
    for (int a = 0; a < 3; ++a) p[a] += d(random);
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (int a = 0; a < 3; ++a) p[a] /= r;
  }
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(sphere));
  const double volume = topo::Volume(*mesh);
  const double aspect = MeanAspect(*mesh);
  mesh->SmoothFeaturePreserving(30.0, 0.006);
  const double after = topo::Volume(*mesh);
  EXPECT_LT(after, volume);
  EXPECT_GT(after, 0.99 * volume);
  EXPECT_LT(MeanAspect(*mesh), aspect);
  EXPECT_TRUE(topo::IsClosedOrientedManifold(*mesh));
  EXPECT_EQ(topo::EulerCharacteristic(*mesh), 2);
}

TEST(TriMeshSmoothing, FlatPatchKeepsItsBoundaryAndCreaseStaysOnTheSurface) {
  // A roof with a 10 degree crease along x = 0.5 over the unit square.
  const double slope = std::tan(5.0 * M_PI / 180.0);
  auto roof = [&](double x) { return slope * (0.5 - std::fabs(x - 0.5)); };
  TestSurface s = topo::MakeGridSquare(10, 1.0);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> d(-0.02, 0.02);
  for (int i = 0; i < s.PointCount(); ++i) {
    double* p = &s.points[3 * i];
    const bool boundary = p[0] == 0.0 || p[0] == 1.0 || p[1] == 0.0 || p[1] == 1.0;
    if (!boundary) {
      if (std::fabs(p[0] - 0.5) > 1e-12) p[0] += d(random);
      p[1] += d(random);
    }
    p[2] = roof(p[0]);
  }
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(s));
  const std::vector<double> before(mesh->mPoints, mesh->mPoints + 3 * mesh->mPointCount);
  const double area = topo::Area(*mesh);
  mesh->SmoothFeaturePreserving(30.0, 0.01);
  ASSERT_EQ(mesh->mPointCount, static_cast<int>(before.size() / 3));
  int movedOnCrease = 0;
  for (int i = 0; i < mesh->mPointCount; ++i) {
    const double* p = mesh->mPoints + 3 * i;
    const double* q = before.data() + 3 * i;
    if (q[0] == 0.0 || q[0] == 1.0 || q[1] == 0.0 || q[1] == 1.0) {
      EXPECT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << "boundary point " << i;
    }
    // The crease points went back onto the roof along their normals; flat points
    // next to a crease point that landed on the other side leave their plane by
    // little.
    const bool onCrease = std::fabs(q[0] - 0.5) < 1e-12;
    EXPECT_NEAR(p[2], roof(p[0]), onCrease ? 1e-12 : 1e-3) << i;
    if (onCrease && q[1] > 0.0 && q[1] < 1.0 && std::fabs(p[1] - q[1]) > 1e-6) ++movedOnCrease;
  }
  EXPECT_GT(movedOnCrease, 3);
  EXPECT_NEAR(topo::Area(*mesh), area, 1e-3 * area);
}

TEST(TriMeshSmoothing, FeatureAngleSettingsAndRefusedMoves) {
  TestSurface s = topo::MakeGridSquare(2, 2.0);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(s));
  mesh->SmoothFeaturePreserving(50.0, 0.1);
  EXPECT_EQ(mesh->mFeatureCosine, 0.7071067811865476);
  mesh->SmoothFeaturePreserving(0.0, 0.1);
  EXPECT_EQ(mesh->mFeatureCosine, 0.7071067811865476);

  // The centre (1, 1) of the 2 x 2 grid: moving it past its neighbours' edge or
  // out of the plane beyond the feature angle is refused.
  mesh->mFeatureCosine = std::cos(30.0 * M_PI / 180.0);
  mesh->BuildLinks(0);
  mesh->UpdateFacetNormals();
  int centre = -1;
  for (int i = 0; i < mesh->mPointCount; ++i) {
    if (mesh->Point(i)->x == 1.0 && mesh->Point(i)->y == 1.0) centre = i;
  }
  ASSERT_GE(centre, 0);
  const MPoint inside(1.3, 0.8, 0.0), across(2.5, 1.0, 0.0), tilted(1.0, 1.0, 0.8), slight(1.0, 1.0, 0.3);
  EXPECT_TRUE(mesh->IsValidMove(centre, &inside));
  EXPECT_FALSE(mesh->IsValidMove(centre, &across));
  EXPECT_FALSE(mesh->IsValidMove(centre, &tilted));
  EXPECT_TRUE(mesh->IsValidMove(centre, &slight));
}

TEST(TriMeshEdgeChecks, CountsBoundaryNonManifoldAndFoldedEdges) {
  const double centre[3] = {0, 0, 0};
  const TestSurface sphere = MakeSphere(1.0, centre, 2);
  std::unique_ptr<TriMesh> closed(topo::NewMesh(sphere));
  int boundary, nonManifold, folded;
  EXPECT_EQ(closed->CheckMeshEdges(boundary, nonManifold, folded, 5.0), 0);

  // A hole (one triangle left out) and a fin on one edge of the surface.
  TestSurface broken = sphere;
  const int a = broken.triangles[3], b = broken.triangles[4];  // an edge of triangle 1
  broken.triangles.erase(broken.triangles.begin() + 3 * 100, broken.triangles.begin() + 3 * 101);
  broken.points.insert(broken.points.end(), {3.0, 3.0, 3.0});
  broken.triangles.insert(broken.triangles.end(), {a, b, broken.PointCount() - 1});
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(broken));
  EXPECT_EQ(mesh->CheckMeshEdges(boundary, nonManifold, folded, 5.0), 6);
  EXPECT_EQ(boundary, 5);
  EXPECT_EQ(nonManifold, 1);
  EXPECT_EQ(folded, 0);

  // A triangle: three boundary edges. Two triangles folded onto each other: one
  // folded edge, whose dihedral cosine is about -1.
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, 1, 0.01};
  const int one[3] = {0, 1, 2};
  TriMesh single(1, one, 4, p.data());
  EXPECT_EQ(single.CheckMeshEdges(boundary, nonManifold, folded, 5.0), 3);
  EXPECT_EQ(boundary, 3);
  const int pair[6] = {0, 1, 2, 1, 0, 3};
  TriMesh fold(2, pair, 4, p.data());
  EXPECT_EQ(fold.CheckMeshEdges(boundary, nonManifold, folded, 5.0), 5);
  EXPECT_EQ(folded, 1);
  std::vector<int> triangles;
  int u = -1, w = -1;
  for (int i = 0; i < fold.mPointCount; ++i) {
    if (fold.Point(i)->y == 0.0) (u < 0 ? u : w) = i;
  }
  EXPECT_NEAR(fold.EdgeDihedralCosine(u, w, triangles), -1.0, 1e-3);
  // The same two triangles both running the edge one way: the sign turns.
  const int same[6] = {0, 1, 2, 0, 1, 3};
  TriMesh inconsistent(2, same, 4, p.data());
  inconsistent.BuildLinks(0);
  inconsistent.UpdateFacetNormals();
  EXPECT_NEAR(inconsistent.EdgeDihedralCosine(u, w, triangles), -1.0, 1e-3);
}

TEST(TriMeshEdgeChecks, QualityReportOfAnEquilateralTriangle) {
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0.5, std::sqrt(3.0) / 2, 0};
  const int one[3] = {0, 1, 2};
  TriMesh mesh(1, one, 3, p.data());
  const double thresholds[2] = {1.0, 2.0};
  double record[7];
  EXPECT_EQ(mesh.MeshQualityReport(record, 2, thresholds), 3);
  EXPECT_EQ(record[0], 3.0);
  EXPECT_NEAR(record[3], 2.0 / std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(record[4], 2.0 / std::sqrt(3.0), 1e-12);
  EXPECT_EQ(record[5], 1.0);
  EXPECT_EQ(record[6], 0.0);
  TriMesh empty;
  EXPECT_EQ(empty.MeshQualityReport(record, 0, nullptr), 0);
  EXPECT_EQ(record[3], 0.0);
  EXPECT_EQ(record[4], 0.0);
}

}  // namespace

// The edge list against the rule it documents, read off the freshly built links:
// points in order, each point's list in order, an edge numbered where it is first
// met; every point's incidence holds its edges in id order up to the room of its
// block. Closed, open (whose boundary blocks run full without spare slots), holed
// with a fin, and inconsistently oriented meshes.
TEST(TriMeshEdgeList, NumbersEdgesWhereFirstMetAndListsThemPerPointInOrder) {
  const double centre[3] = {0, 0, 0};
  const TestSurface sphere = MakeSphere(1.0, centre, 2);
  TestSurface broken = sphere;
  const int a = broken.triangles[3], b = broken.triangles[4];
  broken.triangles.erase(broken.triangles.begin() + 3 * 100, broken.triangles.begin() + 3 * 101);
  broken.points.insert(broken.points.end(), {3.0, 3.0, 3.0});
  broken.triangles.insert(broken.triangles.end(), {a, b, broken.PointCount() - 1});
  const TestSurface square = topo::MakeGridSquare(6, 1.0);
  TestSurface inconsistent;
  inconsistent.points = {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, 1, 0.01, 0.5, -1, 0};
  inconsistent.triangles = {0, 1, 2, 0, 1, 3, 1, 0, 4};
  const TestSurface* surfaces[] = {&sphere, &broken, &square, &inconsistent};
  int fullBlocks = 0;
  for (const TestSurface* s : surfaces) {
    for (const int spare : {0, 1}) {
      std::unique_ptr<TriMesh> mesh(topo::NewMesh(*s));
      mesh->mLinkSpare = spare;
      std::vector<std::pair<int, int>> edges;
      std::vector<int> incidence;
      mesh->BuildEdgeList(edges, incidence);
      const int points = mesh->mPointCount;
      const std::vector<int>& offsets = mesh->mLinkOffsets;
      const std::vector<int>& links = mesh->mNeighbourLinks;
      std::vector<std::pair<int, int>> expected;
      std::vector<std::vector<int>> perPoint(static_cast<std::size_t>(points));
      for (int i = 0; i < points; ++i) {
        for (int slot = offsets[i]; slot < offsets[i + 1]; ++slot) {
          const int j = links[slot];
          if (j >= MMesh::kDeletedMark || j < 0) break;
          if (j == i || j >= points) continue;
          const std::pair<int, int> e(std::min(i, j), std::max(i, j));
          if (std::find(expected.begin(), expected.end(), e) != expected.end()) continue;
          perPoint[e.first].push_back(static_cast<int>(expected.size()));
          perPoint[e.second].push_back(static_cast<int>(expected.size()));
          expected.push_back(e);
        }
      }
      ASSERT_EQ(edges, expected) << "spare " << spare;
      ASSERT_EQ(incidence.size(), links.size() + 2);
      for (int p = 0; p < points; ++p) {
        const std::size_t room = static_cast<std::size_t>(offsets[p + 1] - offsets[p]);
        if (perPoint[p].size() >= room) ++fullBlocks;
        std::vector<int> listed(incidence.begin() + offsets[p], incidence.begin() + offsets[p + 1]);
        std::vector<int> want(perPoint[p].begin(), perPoint[p].begin() + std::min(room, perPoint[p].size()));
        want.resize(room, MMesh::kFreeSlot);
        EXPECT_EQ(listed, want) << "point " << p << " spare " << spare;
      }
    }
  }
  // The open meshes without spare slots fill blocks: that case is covered too.
  EXPECT_GT(fullBlocks, 0);
}
