// Fixtures and loads mapped onto voxels: which voxels each mapper selects and
// the forces that reach the solver.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include "AnalysisTestSupport.h"
#include "topoopt/analysis/TOMeshGrid.h"

using namespace analysistest;

namespace {

constexpr double kH = 0.5;
const std::array<double, 3> kOrigin = {0.3, -0.2, 0.1};

// World coordinate of grid coordinate g on axis a.
double W(int a, double g) { return kOrigin[static_cast<std::size_t>(a)] + kH * g; }
std::array<double, 3> WP(double gx, double gy, double gz) { return {W(0, gx), W(1, gy), W(2, gz)}; }

// A 20^3 grid with a solid block [4, 16)^3 and one load case holding a
// fixture that makes it valid.
struct BlockModel : VoxelModel {
  BlockModel() : VoxelModel(20, 20, 20, kH, kOrigin) {
    Fill(4, 16, 4, 16, 4, 16);
    model.mLoadCases.resize(1);
    // Clamp the x- layer of the block.
    model.mLoadCases[0].fixedPorts.push_back(
        Fixture(BoxRegion(WP(4.5, 4.2, 4.2), WP(6, 15.8, 15.8)), kFixtureCodeFaces, {0, 1}));
  }
  LoadCase& Case() { return model.mLoadCases[0]; }
};

std::array<double, 3> VoxelCentre(const VoxelModel& m, int v) {
  const MeshGrid& g = *m.grid;
  const int i = v % g.mNx, j = (v / g.mNx) % g.mNy, k = v / g.mNxy;
  return {g.mOrigin[0] + g.mH * (i + 0.5), g.mOrigin[1] + g.mH * (j + 0.5), g.mOrigin[2] + g.mH * (k + 0.5)};
}

// Per voxel force vectors from the recorded load records.
std::map<int, std::array<double, 3>> Forces(const RecordingTable& table) {
  std::map<int, std::array<double, 3>> forces;
  for (const BoundaryRecord& r : table.Loads()) forces[r.voxel][static_cast<std::size_t>(r.axis)] += r.value;
  return forces;
}

std::array<double, 3> Total(const std::map<int, std::array<double, 3>>& forces) {
  std::array<double, 3> sum = {0.0, 0.0, 0.0};
  for (const auto& entry : forces)
    for (int a = 0; a < 3; ++a) sum[a] += entry.second[a];
  return sum;
}

// Moment of the forces about the line through p with unit direction a.
double AxialMoment(const VoxelModel& m, const std::map<int, std::array<double, 3>>& forces,
                   const std::array<double, 3>& p, const std::array<double, 3>& a) {
  double moment = 0.0;
  for (const auto& [v, f] : forces) {
    const std::array<double, 3> c = VoxelCentre(m, v);
    const double r[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
    const double t[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    moment += t[0] * a[0] + t[1] * a[1] + t[2] * a[2];
  }
  return moment;
}

}  // namespace

// Volume, faces, point and line loads spread the total force evenly: F / n
// on every voxel of the load.
TEST(BoundaryConditionMapping, EvenLoadsGiveForcePerVoxel) {
  struct Case {
    const char* name;
    Load load;
  };
  const std::vector<double> force = {3.0, 0.0, -6.0};
  std::vector<Case> cases = {
      {"volume", MakeLoad(BoxRegion(WP(8.2, 8.2, 8.2), WP(12.7, 11.6, 13.3)), kLoadCodeVolume, force)},
      {"faces", MakeLoad(BoxRegion(WP(8.2, 8.2, 8.2), WP(15.5, 11.6, 13.3)), kLoadCodeFaces, force, {2, 3})},
      {"point", MakeLoad(BoxRegion(WP(8, 8, 8), WP(9, 9, 9)), kLoadCodePoint, force, {}, {W(0, 10.3), W(1, 9.7), W(2, 11.1)})},
      {"line", MakeLoad(BoxRegion(WP(8, 8, 8), WP(9, 9, 9)), kLoadCodeLine, force, {},
                        {W(0, 6.2), W(1, 7.3), W(2, 8.4), W(0, 13.1), W(1, 12.2), W(2, 9.9)})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockModel m;
    m.Case().loadPorts.push_back(c.load);
    RecordingTable table;
    const MappedCase mapped = MapAndSet(m);
    EXPECT_TRUE(mapped.valid);
    EXPECT_TRUE(mapped.conditionsSet);
    const std::vector<std::int32_t>& voxels = m.Case().loadPorts[0].voxels;
    ASSERT_GT(voxels.size(), 1u);
    const double n = static_cast<double>(voxels.size());
    std::set<int> loaded;
    for (const BoundaryRecord& r : table.Loads()) {
      loaded.insert(r.voxel);
      EXPECT_DOUBLE_EQ(r.value, force[static_cast<std::size_t>(r.axis)] / n);
      EXPECT_NE(r.axis, 1) << "a zero component is not applied";
    }
    EXPECT_EQ(loaded, std::set<int>(voxels.begin(), voxels.end()));
    EXPECT_EQ(table.Loads().size(), 2 * voxels.size());
  }
}

// The point mapper takes the solid voxels whose lower corner lies strictly
// within sqrt(3) h of the point; a point outside the grid takes none.
TEST(BoundaryConditionMapping, PointSelection) {
  BlockModel m;
  const std::array<double, 3> p = {W(0, 4.6), W(1, 10.2), W(2, 15.3)};
  FixedBoundary point = Fixture(BoxRegion(WP(8, 8, 8), WP(9, 9, 9)), kFixtureCodePoint, {}, {p[0], p[1], p[2]});
  point.MapPointToVoxels(*m.grid, point.fixedPoint, std::sqrt(3.0) * kH);
  std::vector<std::int32_t> expected;
  for (int v = 0; v < m.grid->mCount; ++v) {
    const std::array<double, 3> c = VoxelCentre(m, v);
    const double d = std::hypot(c[0] - 0.5 * kH - p[0], c[1] - 0.5 * kH - p[1], c[2] - 0.5 * kH - p[2]);
    if (d < std::sqrt(3.0) * kH && (m.Flag(v) & 0x80)) expected.push_back(v);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(point.voxels, expected);

  for (const std::vector<double>& outside : {std::vector<double>{W(0, -3), W(1, 10), W(2, 10)},
                                             std::vector<double>{W(0, 10), W(1, 10), W(2, 20.5)},
                                             std::vector<double>{}}) {
    point.voxels = {1, 2};
    point.MapPointToVoxels(*m.grid, outside, std::sqrt(3.0) * kH);
    EXPECT_TRUE(point.voxels.empty());
  }
}

// A pressure patch carries -p A n in total, also when part of the face lies
// over voxels that are not solid; coplanar faces form one patch, faces with
// another normal a second one.
TEST(BoundaryConditionMapping, PressureSumsToPressureTimesArea) {
  struct Case {
    const char* name;
    double yHigh;       // upper y of the region (grid units); beyond 16 the face leaves the solid
    std::vector<std::int32_t> faces;
  };
  const Case cases[] = {{"inside", 11.6, {2, 3}}, {"partly outside", 18.9, {2, 3}}, {"two patches", 11.6, {2, 3, 6, 7}}};
  const double p = 7.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockModel m;
    const std::array<double, 3> lo = WP(8.2, 8.2, 8.2), hi = WP(13.4, c.yHigh, 12.9);
    m.Case().loadPorts.push_back(MakeLoad(BoxRegion(lo, hi), kLoadCodePressure, {p}, c.faces));
    RecordingTable table;
    ASSERT_TRUE(MapAndSet(m).conditionsSet);
    const std::array<double, 3> total = Total(Forces(table));
    const double ax = (hi[1] - lo[1]) * (hi[2] - lo[2]);  // x+ face
    const double ay = (hi[0] - lo[0]) * (hi[2] - lo[2]);  // y+ face
    const bool twoPatches = c.faces.size() == 4;
    EXPECT_NEAR(total[0], -p * ax, 1e-9 * p * ax);
    EXPECT_NEAR(total[1], twoPatches ? -p * ay : 0.0, 1e-9 * p * ax);
    EXPECT_NEAR(total[2], 0.0, 1e-9 * p * ax);
    for (int v : m.Case().loadPorts[0].voxels) EXPECT_TRUE(m.Flag(v) & 0x80);
  }
}

// Moment loads: a pure couple of moment M about the axis, in the two-point
// ring form and in the four-value form with a unit or a longer axis.
TEST(BoundaryConditionMapping, MomentLoadsAreCouples) {
  const double moment = 12.0;
  const std::array<double, 3> lo = WP(5.3, 5.1, 8.2), hi = WP(14.6, 14.8, 12.6);
  const std::array<double, 3> centre = {W(0, 10.0), W(1, 10.0), W(2, 12.6)};
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<double> points;
    double radius;
  };
  const Case cases[] = {
      {"two-point ring", {moment}, {centre[0], centre[1], centre[2], centre[0], centre[1], centre[2] + 3.0}, 1.6},
      {"unit axis", {moment, 0.0, 0.0, 1.0}, {}, 0.0},
      {"longer axis", {moment, 0.0, 0.0, 2.5}, {}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockModel m;
    m.Case().loadPorts.push_back(MakeLoad(BoxRegion(lo, hi), kLoadCodeTorque, c.values, {10, 11}, c.points, c.radius));
    RecordingTable table;
    ASSERT_TRUE(MapAndSet(m).conditionsSet);
    const auto forces = Forces(table);
    ASSERT_GT(forces.size(), 8u);
    const std::array<double, 3> total = Total(forces);
    double largest = 0.0;
    for (const auto& entry : forces) largest = std::max(largest, std::abs(entry.second[0]) + std::abs(entry.second[1]));
    for (double t : total) EXPECT_NEAR(t, 0.0, 1e-9 * largest);
    EXPECT_NEAR(AxialMoment(m, forces, centre, {0.0, 0.0, 1.0}), moment, 1e-9 * moment);
    if (c.radius > 0.0) {
      for (const auto& entry : forces) {
        const std::array<double, 3> x = VoxelCentre(m, entry.first);
        EXPECT_LT(std::abs(std::hypot(x[0] - centre[0], x[1] - centre[1]) - c.radius), 0.5 * kH);
      }
      EXPECT_EQ(m.Case().loadPorts[0].pressureVec, (std::vector<double>{moment, 0.0, 0.0, 1.0}));
    }
  }
}

TEST(BoundaryConditionMapping, DegenerateMomentAxisIsRefused) {
  const std::vector<std::vector<double>> values = {{5.0, 0.0, 0.0, 0.0}, {5.0, 1.0}, {5.0}};
  for (const std::vector<double>& v : values) {
    BlockModel m;
    Load load = MakeLoad(BoxRegion(WP(5.3, 5.1, 8.2), WP(14.6, 14.8, 12.6)), kLoadCodeTorque, v, {10, 11});
    try {
      load.MapTorqueToVoxels(*m.grid, load.loadFaces);
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "ERROR(2013): invalid Moment load setting [ moment axis not defined ]");
    }
  }
  // A ring on the axis itself: no lever arm.
  BlockModel m;
  Load onAxis = MakeLoad(SurfaceRegion({W(0, 10.2), W(1, 10.2), W(2, 10.2), W(0, 10.3), W(1, 10.2), W(2, 10.2),
                                        W(0, 10.2), W(1, 10.3), W(2, 10.2)},
                                       {0, 1, 2}),
                         kLoadCodeTorque, {5.0, 0.0, 0.0, 1.0}, {0});
  EXPECT_THROW(onAxis.MapTorqueToVoxels(*m.grid, onAxis.loadFaces), std::out_of_range);
}

// Bearing loads: the axial part evenly over every voxel of the faces, the
// radial part only on faces that look against it, by (r.u)^2; in total the
// applied force. An empty face list stands for every triangle.
TEST(BoundaryConditionMapping, BearingLoadDistribution) {
  const std::array<double, 3> lo = WP(7.3, 7.4, 6.2), hi = WP(12.8, 12.6, 13.7);
  const std::array<double, 3> a0 = {0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1]), lo[2]};
  const std::vector<double> axis = {a0[0], a0[1], a0[2], a0[0], a0[1], hi[2]};
  const std::vector<std::int32_t> sides = {0, 1, 2, 3, 4, 5, 6, 7};

  {
    SCOPED_TRACE("axial");
    BlockModel m;
    m.Case().loadPorts.push_back(MakeLoad(BoxRegion(lo, hi, false), kLoadCodePinned, {0.0, 0.0, -40.0}, sides, axis));
    RecordingTable table;
    ASSERT_TRUE(MapAndSet(m).conditionsSet);
    const auto forces = Forces(table);
    const Load& load = m.Case().loadPorts[0];
    EXPECT_EQ(load.loadValue, 1.0);
    ASSERT_EQ(forces.size(), load.voxels.size());
    for (const auto& entry : forces) {
      EXPECT_DOUBLE_EQ(entry.second[2], -40.0 / static_cast<double>(forces.size()));
      EXPECT_EQ(entry.second[0], 0.0);
      EXPECT_EQ(entry.second[1], 0.0);
    }
  }
  {
    SCOPED_TRACE("radial");
    BlockModel m;
    m.Case().loadPorts.push_back(MakeLoad(BoxRegion(lo, hi, false), kLoadCodePinned, {25.0, 0.0, 0.0}, sides, axis));
    RecordingTable table;
    ASSERT_TRUE(MapAndSet(m).conditionsSet);
    const auto forces = Forces(table);
    EXPECT_NEAR(Total(forces)[0], 25.0, 1e-12 * 25.0);
    // Only the x- face looks against a force along +x.
    std::set<int> xMinus;
    TOMeshGrid raster(*m.grid);
    const std::array<double, 3> c0 = {lo[0], lo[1], lo[2]}, c4 = {lo[0], lo[1], hi[2]}, c6 = {lo[0], hi[1], hi[2]},
                                c2 = {lo[0], hi[1], lo[2]};
    raster.RasterizeTriangle(c0, c4, c6, xMinus);
    TOMeshGrid raster2(*m.grid);
    raster2.RasterizeTriangle(c0, c6, c2, xMinus);
    std::set<int> loaded;
    double ratio = -1.0;
    for (const auto& [v, f] : forces) {
      loaded.insert(v);
      EXPECT_EQ(f[1], 0.0);
      const std::array<double, 3> x = VoxelCentre(m, v);
      const double ux = x[0] - a0[0], uy = x[1] - a0[1];
      const double w = ux * ux / (ux * ux + uy * uy);
      if (ratio < 0.0) ratio = f[0] / w;
      EXPECT_NEAR(f[0] / w, ratio, 1e-9 * ratio);
    }
    EXPECT_EQ(loaded, xMinus);
  }
  {
    SCOPED_TRACE("empty face list");
    BlockModel m;
    Load listed = MakeLoad(BoxRegion(lo, hi, false), kLoadCodePinned, {0.0, 0.0, -40.0}, {}, axis);
    Load all = MakeLoad(BoxRegion(lo, hi, false), kLoadCodePinned, {0.0, 0.0, -40.0}, {}, axis);
    std::vector<std::int32_t> every;
    for (int t = 0; t < 12; ++t) every.push_back(t);
    listed.MapPinnedToVoxels(*m.grid, every);
    all.MapPinnedToVoxels(*m.grid, {});
    EXPECT_FALSE(all.voxels.empty());
    EXPECT_EQ(all.voxels, listed.voxels);
  }
}

// Faces and bearing regions take crossed voxels that are not well inside the
// solid (faces: byte 140 or less; bearing: without bit 7) into the solid as
// byte 153, unless the region is external and rigid.
TEST(BoundaryConditionMapping, CrossedVoxelsJoinTheSolid) {
  for (const bool rigid : {false, true}) {
    for (const int code : {int{kFixtureCodeFaces}, 100 + int{kLoadCodePinned}}) {
      SCOPED_TRACE(std::string(rigid ? "rigid " : "") + (code == kFixtureCodeFaces ? "faces" : "bearing"));
      BlockModel m;
      // A layer of partly filled voxels at i = 10 and empty ones beyond the block.
      m.Fill(10, 11, 4, 16, 4, 16, 135);
      m.Fill(9, 10, 4, 16, 4, 16, 100);
      const auto region = BoxRegion(WP(8.5, 6.3, 6.2), WP(17.5, 13.6, 13.7), rigid);
      std::vector<std::int32_t> listed = {4, 5};  // the y- face, across the layers and beyond the block
      std::vector<std::int32_t> voxels;
      std::set<int> crossed;
      for (int t : listed) {
        TOMeshGrid raster(*m.grid);
        SurfaceArrays arrays(region->mesh.Get());
        auto corner = [&](int c) {
          const std::size_t p = static_cast<std::size_t>(arrays.triangles[static_cast<std::size_t>(3 * t + c)]);
          return std::array<double, 3>{arrays.points[3 * p], arrays.points[3 * p + 1], arrays.points[3 * p + 2]};
        };
        raster.RasterizeTriangle(corner(0), corner(1), corner(2), crossed);
      }
      std::map<int, std::uint8_t> before;
      for (int v : crossed) before[v] = m.Flag(v);
      if (code == kFixtureCodeFaces) {
        FixedBoundary f = Fixture(region, kFixtureCodeFaces, listed);
        f.MapFacesToVoxels(*m.grid, f.fixedFaces);
        voxels = f.voxels;
      } else {
        Load l = MakeLoad(region, kLoadCodePinned, {0.0, 0.0, 5.0}, listed, {W(0, 12), W(1, 9), W(2, 5), W(0, 12), W(1, 9), W(2, 14)});
        l.MapPinnedToVoxels(*m.grid, l.loadFaces);
        voxels = l.voxels;
        std::sort(voxels.begin(), voxels.end());
      }
      int joined = 0;
      for (int v : crossed) {
        const std::uint8_t b = before[v];
        const bool taken = std::binary_search(voxels.begin(), voxels.end(), v);
        const bool inside = code == kFixtureCodeFaces ? b > 140 : (b & 0x80) != 0;
        if (inside) {
          EXPECT_TRUE(taken);
          EXPECT_EQ(m.Flag(v), b);
        } else if (rigid) {
          EXPECT_FALSE(taken);
          EXPECT_EQ(m.Flag(v), b);
        } else {
          EXPECT_TRUE(taken);
          EXPECT_EQ(m.Flag(v), 153);
          ++joined;
        }
      }
      if (!rigid) {
        EXPECT_GT(joined, 10);
      }
    }
  }
}

TEST(BoundaryConditionMapping, EmptyFaceListTakesEveryTriangle) {
  BlockModel m;
  FixedBoundary f = Fixture(BoxRegion(WP(6.2, 6.3, 6.4), WP(13.5, 13.6, 13.7)), kFixtureCodeFaces);
  f.MapFacesToVoxels(*m.grid, f.fixedFaces);
  EXPECT_EQ(f.fixedFaces, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  std::vector<std::int32_t> all = f.voxels;
  FixedBoundary listed = Fixture(f.geometry, kFixtureCodeFaces, f.fixedFaces);
  listed.MapFacesToVoxels(*m.grid, listed.fixedFaces);
  EXPECT_EQ(listed.voxels, all);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

// A volume region covering the corner of the grid never takes voxel 0.
TEST(BoundaryConditionMapping, VolumeRegionNeverTakesVoxelZero) {
  VoxelModel m(12, 12, 12, kH, kOrigin);
  m.Fill(0, 12, 0, 12, 0, 12);
  FixedBoundary f = Fixture(BoxRegion(WP(-3.0, -3.0, -3.0), WP(4.5, 4.5, 4.5)), kFixtureCodeVolume);
  f.MapVolumeToVoxels(*m.grid);
  ASSERT_FALSE(f.voxels.empty());
  EXPECT_EQ(std::count(f.voxels.begin(), f.voxels.end(), 0), 0);
  EXPECT_TRUE(std::count(f.voxels.begin(), f.voxels.end(), m.At(1, 0, 0)) == 1);
  for (int v : f.voxels) {
    const int i = v % 12, j = (v / 12) % 12, k = v / 144;
    EXPECT_TRUE(i <= 4 && j <= 4 && k <= 4) << v;
  }
}

// Every voxel the rasteriser gives a triangle holds a point of it, and every
// point of the triangle lies in a voxel of the set or next to one.
TEST(BoundaryConditionMapping, TriangleVoxelsHoldPointsOfIt) {
  VoxelModel m(24, 24, 24, kH, kOrigin);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(1.0, 11.0);
  for (int trial = 0; trial < 20; ++trial) {
    std::array<double, 3> c[3];
    for (auto& p : c)
      for (int a = 0; a < 3; ++a) p[static_cast<std::size_t>(a)] = kOrigin[static_cast<std::size_t>(a)] + coordinate(random);
    std::set<int> voxels;
    TOMeshGrid raster(*m.grid);
    raster.RasterizeTriangle(c[0], c[1], c[2], voxels);
    // Dense samples of the triangle: the voxels they fall in, and the voxels
    // that hold a sample well inside (0.42 h from every face), which the
    // rasteriser's 1.75 samples per voxel length cannot miss.
    std::set<int> sampled, deep;
    const int steps = 400;
    for (int s = 0; s <= steps; ++s) {
      for (int t = 0; s + t <= steps; ++t) {
        const double u = double(s) / steps, w = double(t) / steps;
        double p[3], g[3];
        for (int a = 0; a < 3; ++a) {
          p[a] = c[0][a] + u * (c[1][a] - c[0][a]) + w * (c[2][a] - c[0][a]);
          g[a] = (p[a] - kOrigin[static_cast<std::size_t>(a)]) / kH;
        }
        const int v = m.grid->IndexOfPoint(p[0], p[1], p[2]);
        sampled.insert(v);
        bool inner = true;
        for (double x : g) inner = inner && x - std::floor(x) > 0.42 && x - std::floor(x) < 0.58;
        if (inner) deep.insert(v);
      }
    }
    auto nearSampled = [&](int v, const std::set<int>& set) {
      for (int n = 0; n <= MeshGrid::kSelf; ++n)
        if (set.count(v + m.grid->mOffsets[n])) return true;
      return false;
    };
    for (int v : voxels) EXPECT_TRUE(sampled.count(v)) << "trial " << trial;
    for (int v : sampled) EXPECT_TRUE(nearSampled(v, voxels)) << "trial " << trial;
    for (int v : deep) EXPECT_TRUE(voxels.count(v)) << "trial " << trial;
  }
}

// Every voxel of a line load is solid and next to a voxel the segment
// crosses.
TEST(BoundaryConditionMapping, LineVoxelsAreSolidNeighboursOfTheSegment) {
  BlockModel m;
  const std::vector<double> segment = {W(0, 2.3), W(1, 5.1), W(2, 6.7), W(0, 17.2), W(1, 13.9), W(2, 12.4)};
  Load line = MakeLoad(BoxRegion(WP(8, 8, 8), WP(9, 9, 9)), kLoadCodeLine, {1.0, 0.0, 0.0}, {}, segment);
  line.MapLineToVoxels(*m.grid, line.loadPoint);
  ASSERT_FALSE(line.voxels.empty());
  std::set<int> crossed;
  for (int s = 0; s <= 2000; ++s) {
    const double t = s / 2000.0;
    crossed.insert(m.grid->IndexOfPoint(segment[0] + t * (segment[3] - segment[0]),
                                        segment[1] + t * (segment[4] - segment[1]),
                                        segment[2] + t * (segment[5] - segment[2])));
  }
  for (int v : line.voxels) {
    EXPECT_TRUE(m.Flag(v) & 0x80);
    bool adjacent = false;
    for (int n = 0; n < MeshGrid::kSelf; ++n) adjacent = adjacent || crossed.count(v + m.grid->mOffsets[n]);
    EXPECT_TRUE(adjacent) << v;
  }
  // The solid voxels the segment crosses inside the block are taken (as
  // neighbours of the samples next to them).
  for (int v : crossed) {
    if (v >= 0 && (m.Flag(v) & 0x80)) {
      EXPECT_TRUE(std::binary_search(line.voxels.begin(), line.voxels.end(), v));
    }
  }
}

// Pin fixtures take the grid nodes at the pin radius around the axis that
// touch the solid, each with its radial unit vector.
TEST(BoundaryConditionMapping, PinNodesLieOnTheRadius) {
  BlockModel m;
  const double radius = 2.0;  // four voxels
  const std::array<double, 3> c = {W(0, 10.0), W(1, 10.0), 0.0};
  FixedBoundary pin = Fixture(BoxRegion({c[0] - radius, c[1] - radius, W(2, 6.2)}, {c[0] + radius, c[1] + radius, W(2, 13.8)}),
                              kFixtureCodePin, {}, {c[0], c[1], W(2, 6.0), c[0], c[1], W(2, 14.0)}, {1.0, 0.0, 1.0},
                              radius);
  pin.MapPinToVoxels(*m.grid);
  ASSERT_GT(pin.voxels.size(), 20u);
  ASSERT_EQ(pin.slidingNormals.size(), 3 * pin.voxels.size());
  EXPECT_TRUE(std::is_sorted(pin.voxels.begin(), pin.voxels.end()));
  for (std::size_t n = 0; n < pin.voxels.size(); ++n) {
    const int v = pin.voxels[n];
    const std::array<double, 3> p = VoxelCentre(m, v);
    const double x = p[0] - 0.5 * kH - c[0], y = p[1] - 0.5 * kH - c[1];
    const double r = std::hypot(x, y);
    EXPECT_LT(std::abs(r - radius), 0.5 * kH);
    const double* u = &pin.slidingNormals[3 * n];
    EXPECT_NEAR(u[0], x / r, 1e-12);
    EXPECT_NEAR(u[1], y / r, 1e-12);
    EXPECT_NEAR(u[2], 0.0, 1e-12);
    EXPECT_GT(m.grid->CountNodeVoxels(v, 0x80), 0);
  }
  // Mask (1, 0, 1): only the radial direction is held, one unit per node.
  double counts[3] = {0.0, 0.0, 0.0};
  pin.CountConstraints(counts);
  double expected[3] = {0.0, 0.0, 0.0};
  for (std::size_t n = 0; n < pin.voxels.size(); ++n)
    for (int a = 0; a < 3; ++a) expected[a] += std::abs(pin.slidingNormals[3 * n + static_cast<std::size_t>(a)]);
  for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(counts[a], expected[a]);
}

// Sliding faces average the unit normals of their faces at each node; faces
// along different axes shorten every normal to 0.99.
TEST(BoundaryConditionMapping, SlidingFaceNormals) {
  const auto region = BoxRegion(WP(6.2, 6.3, 6.4), WP(13.5, 13.6, 13.7));
  {
    BlockModel m;
    FixedBoundary f = Fixture(region, kFixtureCodeSlidingFaces, {2, 3});
    f.MapSlidingFacesToVoxels(*m.grid);
    ASSERT_FALSE(f.voxels.empty());
    for (std::size_t n = 0; n < f.voxels.size(); ++n) {
      EXPECT_DOUBLE_EQ(f.slidingNormals[3 * n], 1.0);
      EXPECT_EQ(f.slidingNormals[3 * n + 1], 0.0);
      EXPECT_EQ(f.slidingNormals[3 * n + 2], 0.0);
    }
  }
  {
    BlockModel m;
    FixedBoundary f = Fixture(region, kFixtureCodeSlidingFaces, {2, 3, 10, 11});
    f.MapSlidingFacesToVoxels(*m.grid);
    int edge = 0;
    for (std::size_t n = 0; n < f.voxels.size(); ++n) {
      const double* u = &f.slidingNormals[3 * n];
      EXPECT_NEAR(std::hypot(u[0], u[1], u[2]), 0.99, 1e-12);
      if (u[0] > 0.1 && u[2] > 0.1) ++edge;
    }
    EXPECT_GT(edge, 0);
  }
}
