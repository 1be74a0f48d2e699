// Allocation failures inside the wall-thickness measurement of a surface: the
// measurement either fails (throws) or gives the same values as an undisturbed
// one, never "done" with the values left as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "MeshCommon/levelset/LevelSetSurface.h"
#include "MeshCommon/levelset/WrapBoundSurfaces.h"
#include "tests/MeshCommon/TestSurfaces.h"

namespace {

// Allocations of this thread left before one fails; negative: none fails.
thread_local long tAllocationsBeforeFailure = -1;
thread_local bool tFailed = false;

}  // namespace

// The test program's allocator: the plain one, with one chosen allocation of
// the calling thread failing when a test arms it.
namespace {

// Out of line, so that the compiler does not pair an inlined free with the
// allocation it sees in operator new.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
  if (tAllocationsBeforeFailure == 0) {
    tAllocationsBeforeFailure = -1;
    tFailed = true;
    throw std::bad_alloc();
  }
  if (tAllocationsBeforeFailure > 0) --tAllocationsBeforeFailure;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }

namespace {

std::unique_ptr<LevelSetSurface> Slab() {
  // A slab 3 voxels thick in a grid of 16^3 nodes of 0.5.
  const int n = 16;
  std::vector<double> values(static_cast<std::size_t>(n) * n * n);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double dz = std::fabs(k - 7.5) - 1.5, dx = std::fabs(i - 7.5) - 5.0, dy = std::fabs(j - 7.5) - 5.0;
        values[i + n * (j + n * k)] = std::max({dx, dy, dz});
      }
  const double o[3] = {0, 0, 0};
  return std::make_unique<LevelSetSurface>(n, n, n, 0.5, o, values.data());
}

TEST(ThicknessFailure, AnAllocationFailureIsNeverReportedAsAMeasurement) {
  auto s = Slab();
  ASSERT_TRUE(s->Build(0, 0));
  const int cells = s->GetSurfaceMesh()->mCellCount;
  ASSERT_GT(cells, 0);
  std::vector<double> reference(static_cast<std::size_t>(cells), -1.0);
  ASSERT_TRUE(s->ComputeThickness(reference.data(), 2));
  int failures = 0;
  // The first allocations of the measurement (the voxeliser's set-up among
  // them), one failing at a time.
  for (long k = 0; k < 64; ++k) {
    std::vector<double> values(static_cast<std::size_t>(cells), -1.0);
    tFailed = false;
    tAllocationsBeforeFailure = k;
    bool done = false;
    bool threw = false;
    try {
      done = s->ComputeThickness(values.data(), 2);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    tAllocationsBeforeFailure = -1;
    if (!tFailed) {
      ASSERT_TRUE(done);
      EXPECT_EQ(values, reference);
      break;
    }
    ++failures;
    if (!threw && done) {
      EXPECT_EQ(values, reference) << "allocation " << k << " failed, yet the measurement reports success";
    }
  }
  EXPECT_GT(failures, 0);
}

// The wrapped surface keeps its thickness field for later calls: an
// allocation failure while it is measured must not leave a field of zeros
// that a later call reports as the thickness.
TEST(ThicknessFailure, AWrapKeepsNoFieldFromAFailedMeasurement) {
  const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 2};
  TestSurface slab = MakeBox(lo, hi);
  const double points[6] = {5, 5, 1, 2, 7, 1};
  const auto wrap = [&] {
    auto w = std::make_unique<WrapBoundSurfaces>(slab.TriangleCount(), slab.triangles.data(), slab.PointCount(),
                                                 slab.points.data());
    EXPECT_TRUE(w->Build(1, 24));
    return w;
  };
  double reference[2] = {-1.0, -1.0};
  ASSERT_TRUE(wrap()->MapSurfaceThickness(2, points, reference));
  ASSERT_GT(reference[0], 1.0);
  int failures = 0;
  // The first allocations one by one, later ones sampled.
  for (long k = 0; k < 400; k += 1 + k / 4) {
    auto w = wrap();
    double values[2] = {-1.0, -1.0};
    tFailed = false;
    tAllocationsBeforeFailure = k;
    bool done = false;
    try {
      done = w->MapSurfaceThickness(2, points, values);
    } catch (const std::bad_alloc&) {
    }
    tAllocationsBeforeFailure = -1;
    if (!tFailed) {
      ASSERT_TRUE(done);
      EXPECT_EQ(values[0], reference[0]);
      EXPECT_EQ(values[1], reference[1]);
      break;
    }
    ++failures;
    if (done) {
      EXPECT_EQ(values[0], reference[0]) << "allocation " << k << " failed, yet the thickness was reported";
    }
    // The next call measures again and answers the undisturbed thickness.
    double again[2] = {-1.0, -1.0};
    ASSERT_TRUE(w->MapSurfaceThickness(2, points, again)) << "after allocation " << k;
    EXPECT_EQ(again[0], reference[0]) << "after allocation " << k;
    EXPECT_EQ(again[1], reference[1]) << "after allocation " << k;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
