#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/topology/TriMesh.h"
#include "MeshCommon/levelset/WrapBoundSurfaces.h"
#include "tests/MeshCommon/TestSurfaces.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

namespace {

MeshLibApi* const sApi = GetMeshLibApi();
constexpr double kPi = 3.14159265358979323846;

// Sets or clears "WRAPPING_OFFSET" for one scope.
class OffsetVariable {
 public:
  explicit OffsetVariable(const char* value) {
    const char* old = std::getenv("WRAPPING_OFFSET");
    if (old) mOld = old, mHadOld = true;
    if (value) {
      setenv("WRAPPING_OFFSET", value, 1);
    } else {
      unsetenv("WRAPPING_OFFSET");
    }
  }
  ~OffsetVariable() {
    if (mHadOld) {
      setenv("WRAPPING_OFFSET", mOld.c_str(), 1);
    } else {
      unsetenv("WRAPPING_OFFSET");
    }
  }

 private:
  std::string mOld;
  bool mHadOld = false;
};

// Winding number of the closed mesh around x (1 inside, 0 outside, -1 inside an
// inward-facing mesh).
double Winding(const TriMesh& mesh, const MPoint& x) {
  double sum = 0;
  for (int t = 0; t < mesh.GetCellCount(); ++t) {
    if (mesh.IsCellDeleted(t)) continue;
    const int* v = mesh.GetCell(t);
    const MPoint a = *mesh.Point(v[0]) - x, b = *mesh.Point(v[1]) - x, c = *mesh.Point(v[2]) - x;
    const double la = a.Length(), lb = b.Length(), lc = c.Length();
    const double num = a.Dot(b.Cross(c));
    const double den = la * lb * lc + a.Dot(b) * lc + b.Dot(c) * la + c.Dot(a) * lb;
    sum += 2 * std::atan2(num, den);
  }
  return sum / (4 * kPi);
}

int Components(TriMesh& mesh) {
  std::vector<int> ids;
  mesh.BuildLinks(0);
  return mesh.LabelPointComponents(ids);
}

// The wrap is one closed, consistently oriented 2-manifold with every input point
// inside it (its normals point inwards, as every extracted surface's).
void ExpectEnclosingWrap(TriMesh& wrap, const TestSurface& input) {
  ASSERT_GT(wrap.GetCellCount(), 0);
  EXPECT_TRUE(topo::IsClosedOrientedManifold(wrap));
  EXPECT_EQ(Components(wrap), 1);
  EXPECT_EQ(topo::EulerCharacteristic(wrap), 2);
  for (int i = 0; i < input.PointCount(); ++i) {
    EXPECT_NEAR(Winding(wrap, *MPoint::At(input.points.data() + 3 * i)), -1.0, 1e-6) << i;
  }
}

// U-shaped block: a base and two walls with a slot of the given width between.
TestSurface SlottedBlock(double slot) {
  const double base0[3] = {0, 0, 0}, base1[3] = {10, 10, 3};
  const double left0[3] = {0, 0, 2.5}, left1[3] = {5 - slot / 2, 10, 10};
  const double right0[3] = {5 + slot / 2, 0, 2.5}, right1[3] = {10, 10, 10};
  TestSurface s = MakeBox(base0, base1);
  AppendSurface(s, MakeBox(left0, left1));
  AppendSurface(s, MakeBox(right0, right1));
  return s;
}

// Counts Builds, recording the offset of each.
class CountingWrap : public WrapBoundSurfaces {
 public:
  using WrapBoundSurfaces::WrapBoundSurfaces;
  bool Build(int refinement, int maxVoxels) override {
    offsets.push_back(mIsoOffset);
    return WrapBoundSurfaces::Build(refinement, maxVoxels);
  }
  std::vector<double> offsets;
};

TEST(WrapBoundSurfaces, OffsetFromTheEnvironment) {
  EXPECT_EQ(WrapBoundSurfaces::ParseIsoOffset(nullptr), 1.0);
  const struct {
    const char* text;
    double value;
  } cases[] = {{"0.5", 0.5}, {"text", 0.0}, {"", 0.0}, {" 2.25mm", 2.25}, {"-1.5", -1.5}, {"+3", 3.0}, {"1e-1", 0.1}};
  for (const auto& c : cases) EXPECT_EQ(WrapBoundSurfaces::ParseIsoOffset(c.text), c.value) << c.text;
  TestSurface box = MakeBox(std::vector<double>{0, 0, 0}.data(), std::vector<double>{1, 1, 1}.data());
  {
    OffsetVariable unset(nullptr);
    WrapBoundSurfaces w(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data());
    EXPECT_EQ(w.GetIsoOffset(), 1.0);
  }
  {
    OffsetVariable half("0.5");
    WrapBoundSurfaces w(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data());
    EXPECT_EQ(w.GetIsoOffset(), 0.5);
  }
  {
    OffsetVariable text("wide");
    WrapBoundSurfaces w(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data());
    EXPECT_EQ(w.GetIsoOffset(), 0.0);
  }
}

TEST(WrapBoundSurfaces, SphereIsWrappedAtTheOffset) {
  OffsetVariable unset(nullptr);
  const double centre[3] = {1, 2, 3};
  TestSurface sphere = MakeSphere(5.0, centre, 3);
  BoundSurfaces* s =
      sApi->CreateWrapBoundSurfaces(sphere.TriangleCount(), sphere.triangles.data(), sphere.PointCount(), sphere.points.data());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(sApi->BuildSurface(s, 1, 40));
  TriMesh& wrap = *static_cast<TriMesh*>(sApi->GetSurfaceMesh(s));
  ExpectEnclosingWrap(wrap, sphere);
  // The envelope lies one voxel outside the input.
  const double h = sApi->GetSurfaceVoxelSize(s);
  double mean = 0;
  for (int i = 0; i < wrap.mPointCount; ++i) mean += (*wrap.Point(i) - MPoint(1, 2, 3)).Length();
  mean /= wrap.mPointCount;
  EXPECT_NEAR(mean, 5.0 + h, 0.35 * h);
  // The nearest input triangle of a point on the input.
  const double* p = sphere.points.data() + 3 * sphere.triangles[3 * 17];
  const double q[3] = {(p[0] + sphere.points[3 * sphere.triangles[3 * 17 + 1]] + sphere.points[3 * sphere.triangles[3 * 17 + 2]]) / 3,
                       (p[1] + sphere.points[3 * sphere.triangles[3 * 17 + 1] + 1] + sphere.points[3 * sphere.triangles[3 * 17 + 2] + 1]) / 3,
                       (p[2] + sphere.points[3 * sphere.triangles[3 * 17 + 1] + 2] + sphere.points[3 * sphere.triangles[3 * 17 + 2] + 2]) / 3};
  EXPECT_EQ(sApi->FindClosestTriangle(s, q), 17);
  const double far[3] = {100, 100, 100};
  EXPECT_EQ(sApi->FindClosestTriangle(s, far), -1);
  sApi->DeleteSurface(s);
}

TEST(WrapBoundSurfaces, NarrowSlotIsBridged) {
  OffsetVariable unset(nullptr);
  TestSurface block = SlottedBlock(0.6);
  for (double band : {1.0, 4.0}) {
    WrapBoundSurfaces w(block.TriangleCount(), block.triangles.data(), block.PointCount(), block.points.data());
    // A band setting of 4 floods the outside and decides contested nodes from the
    // input triangles.
    if (band > 1.0) w.SetBandWidth(band);
    ASSERT_TRUE(w.Build(1, 24));
    ASSERT_GT(w.GetVoxelSize(), 0.3);
    TriMesh& wrap = *w.GetSurfaceMesh();
    ExpectEnclosingWrap(wrap, block);
    // The middle of the slot lies inside the envelope.
    EXPECT_NEAR(Winding(wrap, MPoint(5, 5, 7)), -1.0, 1e-6) << band;
  }
}

TEST(WrapBoundSurfaces, VolumeTestAndItsSingleRetry) {
  // Twelve boxes, each listed twice: the input's measured volume is twice the
  // envelope's, and the envelope has twelve components.
  TestSurface boxes;
  for (int i = 0; i < 12; ++i) {
    const double lo[3] = {3.0 * (i % 4), 3.0 * (i / 4), 0}, hi[3] = {3.0 * (i % 4) + 2, 3.0 * (i / 4) + 2, 2};
    AppendSurface(boxes, MakeBox(lo, hi));
    AppendSurface(boxes, MakeBox(lo, hi));
  }
  OffsetVariable zero("0");
  {
    // Option bit 1 (the default): no volume test, one Build.
    CountingWrap w(boxes.TriangleCount(), boxes.triangles.data(), boxes.PointCount(), boxes.points.data());
    w.Build(1, 40);
    EXPECT_EQ(w.offsets.size(), 1u);
    EXPECT_FALSE(w.WasRetried());
  }
  CountingWrap w(boxes.TriangleCount(), boxes.triangles.data(), boxes.PointCount(), boxes.points.data());
  // Extraction by the second iso value only (bit 1 clear): the test runs.
  w.EnableSecondIsoValue(true, 0.0);
  w.SetSurfaceFlags(0);
  w.Build(1, 40);
  ASSERT_TRUE(w.WasRetried());
  ASSERT_EQ(w.offsets.size(), 3u);
  EXPECT_EQ(w.offsets[1], 1.0);
  EXPECT_EQ(w.offsets[2], 0.0);
  EXPECT_EQ(w.GetIsoOffset(), 0.0);
  // Never again for this object.
  w.Build(1, 40);
  EXPECT_EQ(w.offsets.size(), 4u);
}

TEST(WrapBoundSurfaces, ThicknessAtPoints) {
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 2};
  TestSurface slab = MakeBox(lo, hi);
  BoundSurfaces* s =
      sApi->CreateWrapBoundSurfaces(slab.TriangleCount(), slab.triangles.data(), slab.PointCount(), slab.points.data());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(sApi->BuildSurface(s, 1, 60));
  const double points[6] = {5, 5, 1, 100, 100, 100};
  double values[2] = {0.5, 7.0};
  ASSERT_TRUE(sApi->MapSurfaceThickness(s, 2, points, values));
  EXPECT_NEAR(values[0], 2.0, 2 * sApi->GetSurfaceVoxelSize(s));
  EXPECT_EQ(values[1], 7.0);
  // Slot 124 computes the field and samples nothing.
  sApi->ComputeSurfaceThicknessField(s, 0, nullptr, nullptr);
  // A forced failure (null points for a positive count) gives the default.
  EXPECT_FALSE(sApi->MapSurfaceThickness(s, 1, nullptr, values));
  sApi->DeleteSurface(s);
}

// A cube of 4 x 4 cells per face with an inner wall at x = 5 that does not touch
// the cube.
TestSurface CubeWithWall(int* wallFirst) {
  TestSurface s = topo::MakeGridCube(4, 10.0);
  *wallFirst = s.TriangleCount();
  const int base = s.PointCount();
  s.points.insert(s.points.end(), {5, 1, 1, 5, 9, 1, 5, 9, 9, 5, 1, 9});
  s.triangles.insert(s.triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  return s;
}

std::set<std::vector<double>> Centroids(TriMesh& mesh) {
  std::set<std::vector<double>> c;
  for (int t = 0; t < mesh.GetCellCount(); ++t) {
    const int* v = mesh.GetCell(t);
    const MPoint m = (*mesh.Point(v[0]) + *mesh.Point(v[1]) + *mesh.Point(v[2])) * (1.0 / 3);
    c.insert({std::round(m.x * 1e6) / 1e6, std::round(m.y * 1e6) / 1e6, std::round(m.z * 1e6) / 1e6});
  }
  return c;
}

TEST(SkinSurfaces, OuterFacesOnlyAndModes) {
  int wall = 0;
  const TestSurface cube = CubeWithWall(&wall);
  auto skin = [&](int mode, bool box) {
    BoundSurfaces* s = sApi->CreateSkinSurfaces(cube.TriangleCount(), cube.triangles.data(), cube.PointCount(),
                                                 cube.points.data());
    EXPECT_NE(s, nullptr);
    if (mode != 5) sApi->SetSkinMode(s, mode);
    if (box) sApi->AddSkinBox(s, -100, -100, -100, 100, 100, 100);
    EXPECT_TRUE(sApi->BuildSurface(s, 1, 32));
    TriMesh& out = *static_cast<TriMesh*>(sApi->GetSurfaceMesh(s));
    std::set<std::vector<double>> c = Centroids(out);
    sApi->DeleteSurface(s);
    return c;
  };
  std::unique_ptr<TriMesh> all(new TriMesh(cube.TriangleCount(), cube.triangles.data(), cube.PointCount(),
                                           cube.points.data()));
  std::set<std::vector<double>> outer = Centroids(*all);
  const std::vector<double> wallA = {5, 19.0 / 3, 11.0 / 3}, wallB = {5, 11.0 / 3, 19.0 / 3};
  std::set<std::vector<double>> walls;
  for (auto w : {wallA, wallB}) {
    for (double& x : w) x = std::round(x * 1e6) / 1e6;
    walls.insert(w);
    outer.erase(w);
  }
  ASSERT_EQ(outer.size(), 192u);
  // Mode 5: exactly the outer faces.
  EXPECT_EQ(skin(5, false), outer);
  // Mode 2 keeps the outer faces; inverted (12) it keeps what mode 2 leaves
  // unmarked, the wall among it: together they cover every triangle.
  const std::set<std::vector<double>> two = skin(2, false), inverted = skin(12, false);
  EXPECT_EQ(two, outer);
  for (const auto& w : walls) EXPECT_TRUE(inverted.count(w));
  std::set<std::vector<double>> both = two;
  both.insert(inverted.begin(), inverted.end());
  EXPECT_EQ(both.size(), 194u);
  // A skin box over the whole grid marks every triangle listed in a crossed cell:
  // inverted, only the wall inside the solid is left.
  EXPECT_GT(inverted.size(), walls.size());
  EXPECT_EQ(skin(12, true), walls);
}

TEST(SkinSurfaces, ModeSetter) {
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  TestSurface box = MakeBox(lo, hi);
  SkinSurfaces s(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data());
  EXPECT_EQ(s.GetSkinMode(), 5);
  EXPECT_FALSE(s.IsInverted());
  const struct {
    int n, mode;
    bool inverted;
  } cases[] = {{10, 10, false}, {11, 1, true}, {12, 2, true}, {3, 3, false}};
  for (const auto& c : cases) {
    sApi->SetSkinMode(&s, c.n);
    EXPECT_EQ(s.GetSkinMode(), c.mode) << c.n;
    EXPECT_EQ(s.IsInverted(), c.inverted) << c.n;
  }
  sApi->AddSkinBox(&s, 0, 1, 2, 3, 4, 5);
  ASSERT_EQ(s.GetSkinBoxes().size(), 1u);
  EXPECT_EQ(s.GetSkinBoxes()[0][4], 4.0);
}

}  // namespace
