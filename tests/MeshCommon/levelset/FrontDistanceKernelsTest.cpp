#include "MeshCommon/levelset/FrontDistanceKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MeshCommon/levelset/DistanceTriangle.h"
#include "MeshCommon/levelset/LevelSetSurface.h"
#include "tests/MeshCommon/TestSurfaces.h"

namespace {

using frontkernels::Isa;

const Isa kVectorSets[] = {Isa::kAvx2, Isa::kAvx512};

const char* Name(Isa isa) { return isa == Isa::kAvx512 ? "AVX-512F" : isa == Isa::kAvx2 ? "AVX2" : "scalar"; }

std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

DistanceTriangle Triangle(const double a[3], const double b[3], const double c[3]) {
  DistanceTriangle r;
  r.Set(MPoint(a[0], a[1], a[2]), MPoint(b[0], b[1], b[2]), MPoint(c[0], c[1], c[2]));
  return r;
}

// Every lane of every vector set against DistanceTriangle::Distance, bit for bit,
// for every batch length up to the most a call takes, on triangles of every kind
// the front meets: an ordinary one, a sliver, one a hair off a grid plane, one
// a hair off an axis-aligned edge direction, and ones without area (collinear
// corners, a repeated corner, one point). The points, on a grid around the
// triangle, fall in its face, beyond each edge and beyond each vertex, on both
// sides of its plane.
TEST(FrontDistanceKernels, EveryLaneHasTheBitsOfTheScalarDistance) {
  const double o[3] = {0.1, -0.2, 0.3};
  struct Case {
    const char* name;
    double a[3], b[3], c[3];
    bool degenerate;
  };
  const Case cases[] = {
      {"ordinary", {0.1, -0.2, 0.3}, {2.3, 0.4, -0.5}, {0.7, 1.9, 0.8}, false},
      {"sliver", {0.0, 0.0, 0.0}, {3.0, 0.05, 0.0}, {1.5, 0.45, 0.02}, false},
      {"nearly in a grid plane", {0.0, 0.0, 0.5}, {2.0, 0.0, 0.5 + 1e-9}, {0.0, 2.0, 0.5 - 1e-9}, false},
      {"nearly along an axis", {0.0, 0.0, 0.0}, {2.0, 1e-10, 0.0}, {1.0, 1e-10, 1.5}, false},
      {"collinear corners", {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {2.5, 2.5, 2.5}, true},
      {"repeated corner", {0.3, 0.2, 0.1}, {0.3, 0.2, 0.1}, {1.7, -0.4, 0.9}, true},
      {"one point", {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, true},
  };
  const double scale = 1.0 / 0.37;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DistanceTriangle r = Triangle(c.a, c.b, c.c);
    ASSERT_EQ(r.Degenerate(), c.degenerate);
    // Points on a grid of spacing 0.37 around the triangle.
    std::vector<double> x, y, z;
    for (int k = -6; k <= 9; ++k)
      for (int j = -6; j <= 9; ++j)
        for (int i = -6; i <= 9; ++i) {
          x.push_back(o[0] + 0.37 * i);
          y.push_back(o[1] + 0.37 * j);
          z.push_back(o[2] + 0.37 * k);
        }
    const int points = static_cast<int>(x.size());
    std::vector<double> expected(points);
    std::vector<bool> expectedInside(points);
    int inside = 0;
    for (int p = 0; p < points; ++p) {
      bool in = false;
      expected[p] = r.Distance(MPoint(x[p], y[p], z[p]), &in) * scale;
      expectedInside[p] = in;
      inside += in ? 1 : 0;
    }
    // The grid meets the face as well as the edges and the vertices.
    if (!c.degenerate) {
      EXPECT_GT(inside, 0);
      EXPECT_LT(inside, points);
    }
    for (Isa isa : {Isa::kScalar, Isa::kAvx2, Isa::kAvx512}) {
      if (!frontkernels::Supported(isa)) continue;
      SCOPED_TRACE(Name(isa));
      for (int count = 1; count <= frontkernels::kMaxPoints; ++count) {
        for (int first = 0; first + count <= points; first += count) {
          double lx[frontkernels::kMaxPoints] = {}, ly[frontkernels::kMaxPoints] = {},
                 lz[frontkernels::kMaxPoints] = {}, lt[frontkernels::kMaxPoints] = {};
          std::copy(x.begin() + first, x.begin() + first + count, lx);
          std::copy(y.begin() + first, y.begin() + first + count, ly);
          std::copy(z.begin() + first, z.begin() + first + count, lz);
          const std::uint32_t bits = frontkernels::Distances(isa, r, count, lx, ly, lz, scale, lt);
          for (int q = 0; q < count; ++q) {
            const int p = first + q;
            ASSERT_EQ(Bits(lt[q]), Bits(expected[p]))
                << "count " << count << " lane " << q << ": " << lt[q] << " against " << expected[p];
            ASSERT_EQ(((bits >> q) & 1u) != 0, expectedInside[p]) << "count " << count << " lane " << q;
          }
        }
      }
    }
  }
}

// The processor runs the scalar set always; the widest set it runs is the one
// chosen by default.
TEST(FrontDistanceKernels, BestIsTheWidestSupportedSet) {
  EXPECT_TRUE(frontkernels::Supported(Isa::kScalar));
  const Isa best = frontkernels::Best();
  EXPECT_TRUE(frontkernels::Supported(best));
  if (frontkernels::Supported(Isa::kAvx512)) {
    EXPECT_EQ(best, Isa::kAvx512);
  } else if (frontkernels::Supported(Isa::kAvx2)) {
    EXPECT_EQ(best, Isa::kAvx2);
  }
}

// ---- Whole fields: the batched front against the scalar one ----

// The surface turned by angle about the unit axis through the centre.
TestSurface Rotated(TestSurface s, const double axis[3], double angle, const double centre[3]) {
  const double c = std::cos(angle), sn = std::sin(angle);
  for (int p = 0; p < s.PointCount(); ++p) {
    double* q = &s.points[3 * p];
    const double v[3] = {q[0] - centre[0], q[1] - centre[1], q[2] - centre[2]};
    const double d = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
    const double cross[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                             axis[0] * v[1] - axis[1] * v[0]};
    for (int a = 0; a < 3; ++a) q[a] = centre[a] + v[a] * c + cross[a] * sn + axis[a] * d * (1.0 - c);
  }
  return s;
}

struct Field {
  std::vector<double> values;
  std::vector<std::int32_t> ids;
};

Field BuildField(const TestSurface& s, double h, int mode, Isa isa) {
  double bounds[6];
  SurfaceBounds(s, bounds);
  LevelSetSurface surface(bounds, h);
  surface.SetBandAndDistanceMode(0.0, mode);
  surface.SetDistanceKernel(isa);
  EXPECT_TRUE(surface.SetPolyhedron(s.TriangleCount(), s.triangles.data(), s.PointCount(), s.points.data(), false));
  Field f;
  f.values.assign(surface.GetLevelSet(), surface.GetLevelSet() + surface.GetVoxelCount());
  f.ids.assign(surface.GetSourceIds().begin(), surface.GetSourceIds().end());
  return f;
}

// Shapes the batched front was not tuned on, each built with every vector set
// the processor runs and with the scalar set, in the first-in first-out and the
// ordered distance modes: the values and the source ids agree bit for bit.
TEST(FrontDistanceKernels, BatchedFrontGivesTheScalarFieldBitForBit) {
  const double centre[3] = {0.3, -0.2, 0.1};
  const double tilt[3] = {0.6, 0.8, 0.0};

  // A box with zero-area triangles along its edges and at a corner, which the
  // front then passes on as sources.
  const double lo[3] = {0.05, 0.1, -0.3}, hi[3] = {3.1, 2.6, 2.2};
  TestSurface degenerate = MakeBox(lo, hi);
  const int corner = 0, far = 7;
  degenerate.points.insert(degenerate.points.end(), {0.5 * (lo[0] + hi[0]), lo[1], lo[2]});
  const int middle = degenerate.PointCount() - 1;
  degenerate.triangles.insert(degenerate.triangles.end(), {corner, 1, middle, corner, corner, far, 1, 1, 1});

  struct Shape {
    const char* name;
    TestSurface surface;
    double h;
  };
  const Shape shapes[] = {
      {"sphere", MakeSphere(3.0, centre, 3), 0.25},
      // A plate thinner than a voxel, tilted by a hair off the grid planes.
      {"thin plate", Rotated(MakeBox(std::array<double, 3>{-2.0, -1.5, 0.0}.data(),
                                     std::array<double, 3>{2.0, 1.5, 0.08}.data()),
                             tilt, 1e-7, centre),
       0.2},
      {"box a hair off the grid planes", Rotated(MakeBox(lo, hi), tilt, 2e-9, centre), 0.25},
      {"box with degenerate triangles", degenerate, 0.25},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (int mode : {1, 2}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      const Field scalar = BuildField(shape.surface, shape.h, mode, Isa::kScalar);
      // The front reaches well beyond the nodes next to the surface.
      const double band = 4.5;
      int far = 0;
      for (double v : scalar.values) far += (std::fabs(v) > 2.0 && std::fabs(v) < band) ? 1 : 0;
      EXPECT_GT(far, 500);
      for (Isa isa : kVectorSets) {
        if (!frontkernels::Supported(isa)) continue;
        SCOPED_TRACE(Name(isa));
        const Field batched = BuildField(shape.surface, shape.h, mode, isa);
        ASSERT_EQ(batched.values.size(), scalar.values.size());
        for (std::size_t n = 0; n < scalar.values.size(); ++n) {
          ASSERT_EQ(Bits(batched.values[n]), Bits(scalar.values[n]))
              << "node " << n << ": " << batched.values[n] << " against " << scalar.values[n];
          ASSERT_EQ(batched.ids[n], scalar.ids[n]) << "node " << n;
        }
      }
    }
  }
}

}  // namespace
