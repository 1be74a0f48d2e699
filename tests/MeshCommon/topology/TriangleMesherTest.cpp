/*
 * Checks how triangles are cut into pieces near a target edge length, first on the meshers
 * directly and then through the library's function table for remeshing and simplification. A
 * mesher puts its points into a locator shared by successive Triangulate calls and keeps the
 * triangles as indices into it, with one id per triangle. Neighbouring triangles therefore fit
 * together only if both cut their common edge at the same places. The tests read the locator's
 * points back to verify this, and on whole surfaces they check closedness, area, volume and edge
 * lengths. Meshes returned by the table are owned by the caller.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/core/MMeshException.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/topology/TriMesh.h"
#include "MeshCommon/topology/TriangleMesher.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

namespace {

MeshLibApi* const sApi = GetMeshLibApi();

MPoint P(const double* c) { return *MPoint::At(c); }

// The locator stays owned by the test; the mesher gets a raw pointer to it. The tests declare the
// locator before the mesher so that it is destroyed after it. The box must contain the points that
// the test triangulates.
std::unique_ptr<PointLocator> NewLocator(double lo, double hi) {
  std::unique_ptr<PointLocator> locator(new PointLocator());
  const int counts[3] = {16, 16, 16};
  const double box[6] = {lo, hi, lo, hi, lo, hi};
  locator->Init(counts, box, 1000);
  return locator;
}

// Locator points on the segment a-b (within 1e-9), as parameters along it.
std::vector<double> PointsOnSegment(const PointLocator& locator, const MPoint& a, const MPoint& b) {
  std::vector<double> at;
  const double* p = locator.GetPoints();
  // Each point is projected onto the line: t = (q - a)·d / |d|² is 0 at a and 1 at b. It counts if
  // t is in range and the point lies within 1e-9 of its projection. The ends count too, so n
  // segments give n + 1 entries. The points a and b must differ, or the division has no meaning.
  const MPoint d = b - a;
  for (int i = 0; i < locator.GetPointCount(); ++i) {
    const MPoint q(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    const double t = (q - a).Dot(d) / d.LengthSquared();
    if (t < -1e-9 || t > 1 + 1e-9) continue;
    if ((a + d * t - q).Length() < 1e-9) at.push_back(t);
  }
  std::sort(at.begin(), at.end());
  return at;
}

std::vector<double> EdgeLengths(const TriMesh& mesh) {
  std::set<std::pair<int, int>> seen;
  std::vector<double> lengths;
  for (int t = 0; t < mesh.GetCellCount(); ++t) {
    if (mesh.IsCellDeleted(t)) continue;
    const int* v = mesh.GetCell(t);
    for (int k = 0; k < 3; ++k) {
      // Ordering the two ends makes both triangles at an edge produce the same key, so a shared
      // edge is measured once and does not weigh double in the mean.
      const int a = std::min(v[k], v[(k + 1) % 3]), b = std::max(v[k], v[(k + 1) % 3]);
      if (seen.insert({a, b}).second) lengths.push_back((*mesh.Point(a) - *mesh.Point(b)).Length());
    }
  }
  return lengths;
}

double MeanEdgeLength(const TriMesh& mesh) {
  const std::vector<double> l = EdgeLengths(mesh);
  double sum = 0;
  for (double x : l) sum += x;
  // Needs at least one live triangle; without edges this would be 0 / 0.
  return sum / l.size();
}

TEST(TriangleMesher, EdgeDivisionKeepsSegmentsClosestToTheTarget) {
  std::unique_ptr<PointLocator> locator = NewLocator(-1, 4);
  TriangleMesher mesher(1.0, 100, locator.get());
  // Legs of 2.5 and 0.9 target lengths.
  const double p0[3] = {0, 0, 0}, p1[3] = {2.5, 0, 0}, p2[3] = {0, 0.9, 0};
  // The id is set beforehand and stamped on each triangle that the following call produces.
  mesher.SetCurrentId(7);
  mesher.Triangulate(p0, p1, p2);
  // 3 segments of 0.833 are closer to the target than 2 of 1.25.
  const std::vector<double> onLong = PointsOnSegment(*locator, MPoint(0, 0, 0), MPoint(2.5, 0, 0));
  ASSERT_EQ(onLong.size(), 4u);
  // Even spacing: the parameters are 0, 1/3, 2/3 and 1.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(onLong[i], i / 3.0, 1e-12);
  // 0.9 stays one segment.
  EXPECT_EQ(PointsOnSegment(*locator, MPoint(0, 0, 0), MPoint(0, 0.9, 0)).size(), 2u);
  // Every output triangle keeps the input's orientation (+z) and the id; their
  // areas sum to the input's.
  double area = 0;
  const std::vector<int>& t = mesher.GetTriangles();
  const double* p = locator->GetPoints();
  ASSERT_GT(mesher.GetTriangleCount(), 1);
  for (int i = 0; i < mesher.GetTriangleCount(); ++i) {
    const MPoint a = P(p + 3 * t[3 * i]), b = P(p + 3 * t[3 * i + 1]), c = P(p + 3 * t[3 * i + 2]);
    // The cross product points along the normal and is twice the area in length. With every n.z
    // positive no piece is reversed, so pieces that add up to 1.125 leave no gap unless another
    // overlaps by as much.
    const MPoint n = (b - a).Cross(c - a);
    EXPECT_GT(n.z, 0.0) << i;
    area += 0.5 * n.Length();
    EXPECT_EQ(mesher.GetIds()[i], 7);
  }
  EXPECT_NEAR(area, 0.5 * 2.5 * 0.9, 1e-12);
  // A null corner throws.
  EXPECT_THROW(mesher.Triangulate(p0, nullptr, p2), MMeshNULLArgumentException);
}

TEST(TriangleMesher, SmallTriangleUnchangedAndSharedEdgesShareTheirPoints) {
  std::unique_ptr<PointLocator> locator = NewLocator(-1, 4);
  TriangleMesher mesher(1.0, 100, locator.get());
  const double a[3] = {0, 0, 0}, b[3] = {0.5, 0, 0}, c[3] = {0, 0.6, 0};
  mesher.SetCurrentId(42);
  mesher.Triangulate(a, b, c);
  // The longest side is sqrt(0.5² + 0.6²) = 0.78, below the target, so nothing is cut and the
  // corners come out in input order.
  ASSERT_EQ(mesher.GetTriangleCount(), 1);
  EXPECT_EQ(mesher.GetIds()[0], 42);
  EXPECT_EQ(locator->GetPointCount(), 3);
  const double* p = locator->GetPoints();
  const int* t = mesher.GetTriangles().data();
  EXPECT_EQ(P(p + 3 * t[0]).x, a[0]);
  EXPECT_EQ(P(p + 3 * t[1]).x, b[0]);
  EXPECT_EQ(P(p + 3 * t[2]).y, c[1]);

  // Two triangles on either side of the edge (0, 0, 1) - (3.3, 0.2, 1), met in
  // opposite directions: the second one adds no point on the shared edge.
  const double s0[3] = {0, 0, 1}, s1[3] = {3.3, 0.2, 1}, up[3] = {1.2, 2.9, 1}, down[3] = {2.0, -2.6, 1};
  mesher.Triangulate(s0, s1, up);
  const std::vector<double> first = PointsOnSegment(*locator, P(s0), P(s1));
  const int before = locator->GetPointCount();
  mesher.Triangulate(s1, s0, down);
  // A point recomputed from the other end and missed by the locator would appear as an extra entry
  // here, so the exact comparison shows that the points were found again and not doubled.
  EXPECT_EQ(PointsOnSegment(*locator, P(s0), P(s1)), first);
  EXPECT_GT(locator->GetPointCount(), before);
  // The edge is 3.306 long: 3 segments of 1.10 miss the target by 0.10, 4 of 0.83 by 0.17. Three
  // segments have four points.
  EXPECT_EQ(first.size(), 4u);
  // Together they form an open disc: every inner edge lies in two triangles.
  std::map<std::pair<int, int>, int> uses;
  const std::vector<int>& all = mesher.GetTriangles();
  // Starts at 1 because triangle 0 is the small one from the first part.
  for (int i = 1; i < mesher.GetTriangleCount(); ++i) {
    // Directed edges are counted. Two triangles with the same orientation run along a common edge
    // in opposite directions, so each direction may occur once, and an edge whose reverse is
    // absent lies on the boundary.
    for (int k = 0; k < 3; ++k) ++uses[{all[3 * i + k], all[3 * i + (k + 1) % 3]}];
  }
  int boundary = 0;
  for (const auto& u : uses) {
    EXPECT_EQ(u.second, 1);
    if (!uses.count({u.first.second, u.first.first})) ++boundary;
  }
  // Only the four outer sides bound the pair (their segment counts).
  const std::vector<double> sides[4] = {PointsOnSegment(*locator, P(s1), P(up)),
                                        PointsOnSegment(*locator, P(up), P(s0)),
                                        PointsOnSegment(*locator, P(s0), P(down)),
                                        PointsOnSegment(*locator, P(down), P(s1))};
  int outer = 0;
  // A side with n points has n - 1 segments. If the middle edge did not match, its segments would
  // add to the boundary count and exceed this sum.
  for (const auto& side : sides) outer += static_cast<int>(side.size()) - 1;
  EXPECT_EQ(boundary, outer);
}

TEST(TriangleMesher, PerPointTargetsInterpolateAndEarlierPointsKeepTheirValues) {
  std::unique_ptr<PointLocator> locator = NewLocator(-1, 5);
  TriangleMesherVD mesher(0.0, 100, locator.get());
  const double a[3] = {0, 0, 0}, b[3] = {4, 0, 0}, c[3] = {0, 4, 0}, d[3] = {4, 4, 0};
  const int ia = locator->InsertUniquePoint(0, 0, 0), ib = locator->InsertUniquePoint(4, 0, 0),
            ic = locator->InsertUniquePoint(0, 4, 0);
  mesher.SetPointValue(ia, 1.0);
  mesher.SetPointValue(ib, 2.0);
  mesher.SetPointValue(ic, 1.0);
  // Indices up to 2, the three corners, now count as committed.
  mesher.SetCommittedIndex(2);
  mesher.Triangulate(a, b, c);
  // Edge a-b: target min(1, 2) = 1 gives 4 segments with values 1.25, 1.5, 1.75.
  for (int r = 1; r < 4; ++r) {
    const int i = locator->FindPoint(r, 0, 0);
    ASSERT_GE(i, 0);
    // The values run linearly from 1 at a to 2 at b, so each quarter of the edge adds 0.25.
    EXPECT_NEAR(mesher.GetPointValues()[i], 1.0 + 0.25 * r, 1e-12);
  }
  // A later triangle reaching the edge b-c with other corner values leaves the
  // values of the points made earlier as they are.
  const int mid = locator->FindPoint(2, 2, 0);
  ASSERT_GE(mid, 0);
  const double before = mesher.GetPointValues()[mid];
  const int id = locator->InsertUniquePoint(4, 4, 0);
  mesher.SetPointValue(id, 0.5);
  mesher.SetPointValue(ib, 9.0);
  // Point ib has an index within the committed range, so the 9.0 set above is ignored and its
  // first value stays.
  EXPECT_EQ(mesher.GetPointValues()[ib], 2.0);
  // Moving the index to the last point protects everything made by the first triangle before the
  // second one, with its different value at d, reaches the common edge.
  mesher.SetCommittedIndex(locator->GetPointCount() - 1);
  mesher.Triangulate(b, d, c);
  EXPECT_EQ(mesher.GetPointValues()[mid], before);
}

TEST(Remeshing, ClosedSurfaceStaysClosedAndKeepsAreaAndVolume) {
  const double centre[3] = {0.5, -0.2, 0.1};
  TestSurface sphere = MakeSphere(1.0, centre, 3);
  std::unique_ptr<TriMesh> source(topo::NewMesh(sphere));
  // Half the mean edge length cuts a typical triangle into about four, hence the check for more
  // than three times the cells.
  const double target = 0.5 * MeanEdgeLength(*source);
  std::unique_ptr<MMesh> out(sApi->RemeshMesh(source.get(), target));
  ASSERT_NE(out, nullptr);
  // The table returns the base type; the helpers here need the triangle mesh behind it.
  TriMesh& mesh = static_cast<TriMesh&>(*out);
  EXPECT_TRUE(topo::IsClosedOrientedManifold(mesh));
  EXPECT_GT(mesh.GetCellCount(), 3 * source->GetCellCount());
  EXPECT_NEAR(topo::Area(mesh), topo::Area(*source), 0.01 * topo::Area(*source));
  EXPECT_NEAR(topo::Volume(mesh), topo::Volume(*source), 0.01 * topo::Volume(*source));
  const std::vector<double> lengths = EdgeLengths(mesh);
  int near = 0;
  double sum = 0;
  for (double l : lengths) {
    sum += l;
    near += (l > 0.6 * target && l < 1.45 * target) ? 1 : 0;
  }
  EXPECT_NEAR(sum / lengths.size(), target, 0.15 * target);
  // The mean alone could hide a mix of very short and very long edges, so nine in ten must also
  // lie between 0.6 and 1.45 times the target.
  EXPECT_GT(near, static_cast<int>(0.9 * lengths.size()));
}

TEST(Remeshing, EntriesNumberIdsAndFollowPerPointValues) {
  TestSurface grid = topo::MakeGridSquare(4, 4.0);
  std::vector<int> ids(grid.TriangleCount());
  // Three kinds of id: a positive one, zero and a negative one.
  for (int i = 0; i < grid.TriangleCount(); ++i) ids[i] = i % 3 == 0 ? 100 + i : (i % 3 == 1 ? 0 : -5);
  std::unique_ptr<TriMesh> source(new TriMesh(grid.TriangleCount(), grid.triangles.data(), grid.PointCount(),
                                              grid.points.data(), ids.data()));
  std::unique_ptr<MMesh> out(sApi->RemeshMesh(source.get(), 0.3));
  ASSERT_NE(out, nullptr);
  std::set<int> seen;
  for (int t = 0; t < out->GetCellCount(); ++t) seen.insert(out->mCellIds[t]);
  std::set<int> expected;
  // An id of 1 or more is passed on to the pieces; any other is replaced by the index of the input
  // triangle. So triangle 3 gives 103, triangle 4 gives 4 and triangle 5 gives 5. The two ranges
  // do not meet, so equal sets also prove that each input triangle left at least one piece.
  for (int i = 0; i < grid.TriangleCount(); ++i) expected.insert(ids[i] >= 1 ? ids[i] : i);
  EXPECT_EQ(seen, expected);

  // Slot 63 numbers by input position and gives the same surface.
  std::unique_ptr<MMesh> plain(sApi->RemeshTriangles(grid.PointCount(), grid.points.data(), grid.TriangleCount(),
                                                     grid.triangles.data(), 0.3));
  ASSERT_NE(plain, nullptr);
  EXPECT_NEAR(sApi->GetArea(plain.get()), 16.0, 1e-9);
  for (int t = 0; t < plain->GetCellCount(); ++t) ASSERT_LT(plain->mCellIds[t], grid.TriangleCount());

  // Values of 0.2 at x = 0 growing to 1 at x = 4: short edges on the left, long
  // ones on the right, and one value per output point.
  std::vector<double> values(source->mPointCount);
  for (int i = 0; i < source->mPointCount; ++i) values[i] = 0.2 + 0.2 * source->Point(i)->x;
  std::unique_ptr<MMesh> graded(sApi->RemeshMeshWithValues(source.get(), values.data()));
  ASSERT_NE(graded, nullptr);
  TriMesh& g = static_cast<TriMesh&>(*graded);
  EXPECT_NEAR(topo::Area(g), 16.0, 1e-9);
  ASSERT_EQ(static_cast<int>(g.mPointValues.size()), g.mPointCount);
  double left = 0, right = 0;
  int nl = 0, nr = 0;
  for (int t = 0; t < g.GetCellCount(); ++t) {
    const int* v = g.GetCell(t);
    // Triangles are sorted by the x of their centroid, and their first edge stands in for their
    // size. The targets are 0.2 to 0.4 for x < 1 and 0.8 to 1 for x > 3; the middle is left out so
    // that the two groups stay clearly apart.
    const double x = (g.Point(v[0])->x + g.Point(v[1])->x + g.Point(v[2])->x) / 3;
    const double l = (*g.Point(v[0]) - *g.Point(v[1])).Length();
    if (x < 1) left += l, ++nl;
    if (x > 3) right += l, ++nr;
  }
  EXPECT_LT(left / nl, 0.5 * right / nr);
}

TEST(Remeshing, TriangleMesherEntriesForABox) {
  // A long thin box: the default target, the sum of the extents / 200, stays
  // within the 40000-triangle budget.
  const double rod[6] = {0, 0, 0, 10, 0.1, 0.1};
  TriangleMesher* mesher = sApi->CreateTriangleMesher(1000, rod, 0.0);
  ASSERT_NE(mesher, nullptr);
  // A target of 0.0 asks for the default: (10 + 0.1 + 0.1) / 200 = 0.051. With the formula used
  // below that is 8 * 2.01 / 0.051², about 6200 triangles.
  EXPECT_DOUBLE_EQ(mesher->GetTargetEdgeLength(), 10.2 / 200.0);
  ASSERT_NE(mesher->GetLocator(), nullptr);
  sApi->DeleteTriangleMesher(mesher);
  // A fine target over budget is coarsened to it.
  const double bounds[6] = {0, 0, 0, 10, 5, 2};
  TriangleMesher* coarse = sApi->CreateTriangleMesher(100000, bounds, 0.001);
  ASSERT_NE(coarse, nullptr);
  const double x = coarse->GetTargetEdgeLength();
  // The products 50, 10 and 20 are the three face areas of the box. Solving 640 / x² = 120000
  // gives x = 0.073, so the requested 0.001 is raised about 73 times.
  EXPECT_NEAR(8.0 * (50 + 10 + 20) / (x * x), 120000.0, 2.0);
  sApi->DeleteTriangleMesher(coarse);
  // Deleting null is allowed and does nothing.
  sApi->DeleteTriangleMesher(nullptr);
}

}  // namespace

namespace {

// Closed latitude-longitude sphere of 2 n (m - 1) outward triangles.
TestSurface LatLongSphere(double r, int n, int m) {
  const double pi = 3.14159265358979323846;
  TestSurface s;
  s.points.insert(s.points.end(), {0, 0, r});
  // Rings run from 1 to m - 1; the poles j = 0 and j = m are single points added before and after
  // the loop, since a ring there would collapse into n equal points.
  for (int j = 1; j < m; ++j) {
    const double theta = pi * j / m;
    for (int i = 0; i < n; ++i) {
      const double phi = 2 * pi * i / n;
      s.points.insert(s.points.end(), {r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
                                       r * std::cos(theta)});
    }
  }
  s.points.insert(s.points.end(), {0, 0, -r});
  const int south = s.PointCount() - 1;
  // Point 0 is the north pole, so ring j starts at 1 + (j - 1) * n. The modulo closes the seam:
  // with n = 250, ring(2, 250) is 251, the same as ring(2, 0).
  auto ring = [&](int j, int i) { return 1 + (j - 1) * n + (i % n); };
  for (int i = 0; i < n; ++i) s.triangles.insert(s.triangles.end(), {0, ring(1, i), ring(1, i + 1)});
  for (int j = 1; j < m - 1; ++j) {
    for (int i = 0; i < n; ++i) {
      s.triangles.insert(s.triangles.end(), {ring(j, i), ring(j + 1, i), ring(j + 1, i + 1)});
      s.triangles.insert(s.triangles.end(), {ring(j, i), ring(j + 1, i + 1), ring(j, i + 1)});
    }
  }
  // The ring points are taken in reverse order compared with the north cap, because seen from
  // below the same direction runs the other way and the triangles would face inward.
  for (int i = 0; i < n; ++i) s.triangles.insert(s.triangles.end(), {south, ring(m - 1, i + 1), ring(m - 1, i)});
  return s;
}

TEST(Remeshing, SimplifyAFineSphereToAboutTwoHundredTriangles) {
  const TestSurface sphere = LatLongSphere(3.0, 250, 201);
  // 2 * 250 * 200: each cap has 250 triangles, and each of the 199 bands between the rings has
  // 500.
  ASSERT_EQ(sphere.TriangleCount(), 100000);
  std::unique_ptr<TriMesh> input(topo::NewMesh(sphere));
  const double volume = std::fabs(topo::Volume(*input));
  for (bool smooth : {false, true}) {
    // Simplifies from the raw arrays, so both rounds start from the same full sphere; the input
    // mesh above only supplies the reference volume.
    std::unique_ptr<MMesh> out(sApi->SimplifyTriangles(sphere.TriangleCount(), sphere.triangles.data(),
                                                       sphere.PointCount(), sphere.points.data(), 5, 1.0, smooth));
    ASSERT_NE(out, nullptr);
    TriMesh& mesh = static_cast<TriMesh&>(*out);
    EXPECT_TRUE(topo::IsClosedOrientedManifold(mesh));
    EXPECT_GT(mesh.GetLiveCellCount(), 150);
    EXPECT_LT(mesh.GetLiveCellCount(), 300);
    // The decimator keeps input vertices, so the result is inscribed in the sphere:
    // even an evenly spread polyhedron of 200 triangles encloses about 5 % less;
    // this one encloses about 7 % less.
    const double kept = std::fabs(topo::Volume(mesh));
    EXPECT_LT(kept, volume);
    EXPECT_GT(kept, 0.92 * volume) << smooth;
  }
}

}  // namespace
