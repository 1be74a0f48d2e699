/*
 * Builds small TopoOptModel set-ups from port, void and seed regions and checks what
 * buildTopoInitialShape makes of them: the domain, the grid, the voxel mask, the starting volume
 * or the exact error text. A test fills the regions and parameters first, then calls Prepare, then
 * the set-up, because Prepare merges the regions that the set-up reads. Some tests swap an entry
 * of the mesh library's function table through an EntryPatch held in an inner block. The
 * replacement functions work on the globals below, so a test resets those before it patches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "MeshCommon/MeshLibApi.h"
#include "appbase/Error.h"
#include "SetupFixtures.h"
#include "grid/MeshGrid.h"
#include "topoopt/model/TopoOptModel.h"

namespace {
using namespace setuptest;

// Lengths in the models are metres, so 64 * kMm is 0.064.
constexpr double kMm = 0.001;

MeshLibApi* Api() { return GetMeshLibApi(); }

// CreateLevelSetSurfaceOnGrid that fails on a chosen call.
using OnGridEntry = BoundSurfaces* (*)(BoundSurfaces*, const double*);
// Has to be read from the table before the patch goes in; FailingOnGrid forwards through it, and
// the table entry would by then be FailingOnGrid itself.
OnGridEntry gRealOnGrid = nullptr;
int gOnGridCalls = 0;
// Counted from 1. The counter is raised before the comparison, so with 3 here calls 1 and 2 reach
// the real function and the third returns null; 0 matches no call.
int gOnGridFailOn = 0;
BoundSurfaces* FailingOnGrid(BoundSurfaces* source, const double* bounds) {
  return ++gOnGridCalls == gOnGridFailOn ? nullptr : gRealOnGrid(source, bounds);
}

// CreateLevelSetSurfaceFromBounds that records its voxel sizes and fails.
std::vector<double> gFromBoundsSizes;
BoundSurfaces* RecordingFromBounds(const double*, double h) {
  gFromBoundsSizes.push_back(h);
  return nullptr;
}

// SetSurfacePolyhedron that records the first surface it is given.
using PolyhedronEntry = int (*)(BoundSurfaces*, int, const int*, int, const double*, bool);
PolyhedronEntry gRealPolyhedron = nullptr;
std::vector<std::vector<double>> gPolyhedronPoints;
int RecordingPolyhedron(BoundSurfaces* s, int triangleCount, const int* triangles, int pointCount,
                        const double* points, bool fractions) {
  // Copies three doubles per point, so the record does not depend on the caller's buffer. Every
  // call appends an entry; index 0 is the first surface.
  gPolyhedronPoints.emplace_back(points, points + 3 * pointCount);
  return gRealPolyhedron(s, triangleCount, triangles, pointCount, points, fractions);
}

// A 64 mm port cube at 1 mm: the smallest domain the voxel-size rule allows.
void AddDomainPort(TopoOptModel& m, bool rigid = true) {
  m.mPortRegions["domain"] = Region("domain", Cube(0, 0, 0, 64 * kMm), rigid);
}

// Fills in 1 mm only where the voxel size is still 0, so a test that wants another size has to set
// it before this call.
void Prepare(TopoOptModel& m) {
  m.mKeepIterationShapes = false;
  if (m.mParams.levelSetVoxelSize == 0.0) m.mParams.levelSetVoxelSize = kMm;
  m.PrepareInputGeometries();
}

// Turns the outcome of a call into its error text and a kind that can be compared. A call that
// succeeds gives an empty text and "none"; an exception outside these two families passes through
// and fails the test. The catch order is free, since out_of_range derives from logic_error and not
// from runtime_error.
std::string ErrorOf(const std::function<void()>& call, const char** kind) {
  try {
    call();
  } catch (const std::out_of_range& e) {
    *kind = "out_of_range";
    return e.what();
  } catch (const std::runtime_error& e) {
    *kind = "runtime_error";
    return e.what();
  }
  *kind = "none";
  return {};
}

// The exception carries the error number, while the run log gets the same sentence without it,
// after line breaks.
constexpr char kTooSmall[] = "ERROR(2021): Voxel size too small for problem domain. Please use coarser grid!";
constexpr char kTooSmallLog[] = "\n \n Voxel size too small for problem domain. Please use coarser grid!";

TEST(ModelSetup, RefusalsBeforeAnyLevelSet) {
  // No port region at all.
  {
    TopoOptModel m;
    m.mVoidRegions["v"] = Region("v", Cube(0, 0, 0, 10 * kMm));
    m.mSeedRegions["s"] = Region("s", Cube(0, 0, 0, 10 * kMm));
    Prepare(m);
    const char* kind = nullptr;
    EXPECT_EQ(ErrorOf([&] { m.buildTopoInitialShape(false); }, &kind),
              "ERROR(2008): invalid no load or constraint ports for solution.");
    EXPECT_STREQ(kind, "runtime_error");
    // Null level sets show that the refusal came before any of them was built.
    EXPECT_EQ(m.mDesignLevelSet, nullptr);
    EXPECT_EQ(m.mVoidLevelSet, nullptr);
  }
  // Regions without surfaces, named in the order ports, voids, seeds.
  {
    TopoOptModel m;
    AddDomainPort(m);
    m.mPortRegions["A"] = Region("A", nullptr);
    m.mSeedRegions["B"] = Region("B", nullptr);
    m.mSymmetryAxes = {0};
    ASSERT_NO_THROW(Prepare(m));
    // The domain port has a mesh, so merged port geometry exists even though region A adds
    // nothing; the only seed has no mesh, so there is no seed geometry.
    EXPECT_NE(m.mPortGeometry, nullptr);
    EXPECT_EQ(m.mSeedGeometry, nullptr);
    const char* kind = nullptr;
    EXPECT_EQ(ErrorOf([&] { m.buildTopoInitialShape(false); }, &kind), "ERROR(2014):\tA\tB");
    EXPECT_STREQ(kind, "runtime_error");
    EXPECT_EQ(m.mDesignLevelSet, nullptr);
  }
  // Ports 10 mm across at 1 mm: 10 voxels are too few.
  {
    TopoOptModel m;
    m.mPortRegions["p"] = Region("p", Cube(0, 0, 0, 10 * kMm));
    Prepare(m);
    const char* kind = nullptr;
    EXPECT_EQ(ErrorOf([&] { m.buildTopoInitialShape(false); }, &kind),
              "ERROR(2009): Voxel size too large for problem domain.");
    EXPECT_STREQ(kind, "runtime_error");
  }
  // A port side of exactly 64 voxels in metres, as stored in single precision
  // (0.12 m reads back as 0.1199999973 m), is not refused; 63.99 voxels are.
  const std::pair<double, bool> sides[] = {{static_cast<float>(0.12), false}, {0.12 * 0.99985, true}};
  // At 0.001875 m the sides 0.024 and 0.032 span only 12.8 and about 17.1 voxels, so the accepted
  // case also shows that one side of 64 voxels is enough.
  for (const auto& [side, refused] : sides) {
    TopoOptModel m;
    m.mPortRegions["p"] = Region("p", Box({0, 0, 0}, {side, 0.024, 0.032}));
    m.mParams.levelSetVoxelSize = 0.001875;
    Prepare(m);
    const char* kind = nullptr;
    const std::string error = ErrorOf([&] { m.buildTopoInitialShape(false); }, &kind);
    // Only this one refusal is looked for; another error text, or none, counts as not refused.
    EXPECT_EQ(error == "ERROR(2009): Voxel size too large for problem domain.", refused) << side << ": " << error;
  }
}

// The requested 0.001 mm would put 10000 voxels along the 10 mm side. The size is raised to 10 mm
// / 2048, about 0.00488 mm, yet even without margins 2048 x 819.2 x 409.6 is some 687 million
// voxels, so the budget still refuses it.
TEST(ModelSetup, VoxelSizeIsRaisedToSpan2048VoxelsAtMost) {
  TopoOptModel m;
  m.mPortRegions["p"] = Region("p", Box({0, 0, 0}, {10 * kMm, 4 * kMm, 2 * kMm}));
  m.mParams.levelSetVoxelSize = 0.001 * kMm;
  Prepare(m);
  gFromBoundsSizes.clear();
  std::string error;
  {
    EntryPatch<decltype(Api()->CreateLevelSetSurfaceFromBounds)> patch(Api()->CreateLevelSetSurfaceFromBounds,
                                                                       &RecordingFromBounds);
    try {
      m.buildTopoInitialShape(false);
    } catch (const tovrane::RunError& e) {
      error = e.what();
    }
  }
  // Even raised, the voxel size makes a grid beyond the voxel budget (the
  // domain's margins add to the 2048 voxels): the refusal names the raised
  // size, and no grid was asked for.
  std::ostringstream size;
  // Written with the stream's default six significant digits, so the message has to print the size
  // in metres as 4.88281e-06 for the search to succeed.
  size << "Voxel size [" << 10 * kMm / 2048 << "] makes a grid of ";
  EXPECT_NE(error.find(size.str()), std::string::npos) << error;
  EXPECT_NE(error.find("more than the limit of 64000000 voxels"), std::string::npos) << error;
  EXPECT_TRUE(gFromBoundsSizes.empty());
}

// Makes one chosen library call return null per case and checks that the set-up stops right there
// with the matching error. The cases share one model layout, varied by a second seed or by cutting
// in place of the obstacle, since those decide which surface each call number stands for.
TEST(ModelSetup, NullLevelSetsEndTheSetUp) {
  struct Case {
    const char* what;
    int failingCall;  // of CreateLevelSetSurfaceOnGrid
    bool twoSeeds;
    const char* error;
    const char* kind;
    bool cutting = false;
  };
  // Calls in order: allowed domain, keep-in, further keep-in, obstacle (or the
  // further seed first, when there are two seeds).
  const Case cases[] = {
      {"allowed domain", 1, false, kTooSmall, "runtime_error"},
      {"keep-in", 2, false, kTooSmall, "runtime_error"},
      {"further keep-in", 3, false, kTooSmall, "runtime_error"},
      {"obstacle", 4, false,
       "ERROR(2020): Obstacle geometry is incompatibly bigger than starting shape/preserve geometry; Please "
       "review "
       "your obstacle or lower synthesis resolution.",
       "out_of_range"},
      {"further seed", 1, true, kTooSmall, "runtime_error"},
      // Two-axis cutting without obstacles: allowed domain, keep-in, further
      // keep-in, slab.
      {"cutting slab", 4, false, kTooSmall, "runtime_error", true},
  };
  // Saved once before the loop, while the table still holds the real entry.
  gRealOnGrid = Api()->CreateLevelSetSurfaceOnGrid;
  for (const Case& c : cases) {
    TopoOptModel m;
    AddDomainPort(m);
    // Two separate keep-in cubes are needed so that there is a further keep-in call after the
    // first one.
    m.mPortRegions["k1"] = Region("k1", Cube(10 * kMm, 10 * kMm, 10 * kMm, 8 * kMm));
    m.mPortRegions["k2"] = Region("k2", Cube(40 * kMm, 40 * kMm, 40 * kMm, 8 * kMm));
    // Cutting replaces the void region here, so the fourth call makes the slab and not an
    // obstacle.
    if (c.cutting) {
      m.mParams.millingEnabled = true;
      m.mParams.millingType = MillingType::kTwoAxisCutting;
      m.mParams.millingDirections = {MPoint(0, 0, 1)};
    } else {
      m.mVoidRegions["v"] = Region("v", Cube(30 * kMm, 5 * kMm, 5 * kMm, 10 * kMm));
    }
    m.mSeedRegions["s1"] = Region("s1", Cube(5 * kMm, 5 * kMm, 5 * kMm, 30 * kMm));
    if (c.twoSeeds) m.mSeedRegions["s2"] = Region("s2", Cube(30 * kMm, 30 * kMm, 30 * kMm, 30 * kMm));
    Prepare(m);
    gOnGridCalls = 0;
    gOnGridFailOn = c.failingCall;
    const char* kind = nullptr;
    std::string error;
    {
      EntryPatch<OnGridEntry> patch(Api()->CreateLevelSetSurfaceOnGrid, &FailingOnGrid);
      error = ErrorOf([&] { m.buildTopoInitialShape(false); }, &kind);
    }
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_STREQ(kind, c.kind) << c.what;
    // The count equals the failing call, so nothing more was asked of this entry after the null.
    EXPECT_EQ(gOnGridCalls, c.failingCall) << c.what;
    // The whole log is compared: the voxel-size error leaves its sentence and nothing else, and
    // the obstacle error leaves the log empty.
    EXPECT_EQ(m.mRunLog, std::string(c.kind == std::string("runtime_error") ? kTooSmallLog : "")) << c.what;
  }
}

// Expected mask of a voxel from the corners' positions: keep-in boxes, obstacle
// boxes and the domain bounds; -1 when a corner lies too near a face to decide.
int ExpectedMask(const MeshGrid& g, int i, int j, int k, const std::vector<Box3>& keep,
                 const std::vector<Box3>& forbidden, const Box3& domain) {
  // The two outermost layers on each side are forbidden whatever the geometry says, so they are
  // settled before any corner is looked at.
  if (i < 2 || i >= g.mNx - 2 || j < 2 || j >= g.mNy - 2 || k < 2 || k >= g.mNz - 2) return 2;
  // Corners closer than 0.3 voxel to a face are left undecided, because the gridded surface may
  // put them on either side.
  const double tolerance = 0.3 * g.mH;
  bool inKeep = false, inForbidden = false;
  for (int c = 0; c < 8; ++c) {
    // The bits of c pick the corner: bit 0 steps in x, bit 1 in y, bit 2 in z. For c = 5 that is
    // (i + 1, j, k + 1).
    const double p[3] = {g.mOrigin[0] + g.mH * (i + (c & 1)), g.mOrigin[1] + g.mH * (j + ((c >> 1) & 1)),
                         g.mOrigin[2] + g.mH * (k + ((c >> 2) & 1))};
    for (const Box3& b : keep) {
      const double d = b.Distance(p);
      if (std::fabs(d) < tolerance) return -1;
      inKeep = inKeep || d < 0;
    }
    for (const Box3& b : forbidden) {
      const double d = b.Distance(p);
      if (std::fabs(d) < tolerance) return -1;
      inForbidden = inForbidden || d < 0;
    }
    // The distance is negative inside a box, so the test is reversed here: a corner outside the
    // domain makes the voxel forbidden.
    const double d = domain.Distance(p);
    if (std::fabs(d) < tolerance) return -1;
    inForbidden = inForbidden || d > 0;
  }
  // A single corner is enough for either class, and keep-in wins over forbidden: 0 is keep-in, 2
  // forbidden, 1 neither.
  return inKeep ? 0 : inForbidden ? 2 : 1;
}

// Compares the model's mask with ExpectedMask voxel by voxel. The caller passes three zeroed
// counters, which receive the number of decided voxels per mask value. A wrong mask size ends only
// this function and leaves the counters as they were.
void ExpectMask(const TopoOptModel& m, const std::vector<Box3>& keep, const std::vector<Box3>& forbidden,
                const Box3& domain, int* counts) {
  const MeshGrid& g = m.mGrid;
  ASSERT_EQ(m.mVoxelMask.size(), static_cast<std::size_t>(g.mCount));
  int wrong = 0;
  for (int k = 0; k < g.mNz; ++k)
    for (int j = 0; j < g.mNy; ++j)
      for (int i = 0; i < g.mNx; ++i) {
        const int expected = ExpectedMask(g, i, j, k, keep, forbidden, domain);
        if (expected < 0) continue;
        ++counts[expected];
        // x runs fastest in the mask, then y, then z. The increment sits behind the mismatch test,
        // so every wrong voxel is counted but only the first five are reported.
        if (m.mVoxelMask[i + g.mNx * (j + g.mNy * k)] != expected && ++wrong <= 5)
          ADD_FAILURE() << "voxel " << i << " " << j << " " << k << " mask "
                        << int(m.mVoxelMask[i + g.mNx * (j + g.mNy * k)]) << " expected " << expected;
      }
  EXPECT_EQ(wrong, 0);
}

TEST(ModelSetup, DomainGridMaskAndReport) {
  TopoOptModel m;
  // Ports: a load-only region that sets the domain and a keep-in region half
  // inside an obstacle.
  m.mPortRegions["domain"] = Region("domain", Box({0, 0, 0}, {64 * kMm, 40 * kMm, 20 * kMm}), true);
  m.mPortRegions["keep"] = Region("keep", Box({10 * kMm, 10 * kMm, 5 * kMm}, {20 * kMm, 20 * kMm, 15 * kMm}));
  m.mVoidRegions["void"] = Region("void", Box({15 * kMm, 12 * kMm, 2 * kMm}, {40 * kMm, 30 * kMm, 18 * kMm}));
  m.mSeedRegions["seed"] = Region("seed", Box({5 * kMm, 5 * kMm, 3 * kMm}, {50 * kMm, 35 * kMm, 17 * kMm}));
  Prepare(m);
  m.buildTopoInitialShape(false);

  // Domain: the port bounds plus 2 % of their extent; design box 2 x that more.
  const double d = 0.02 * 64 * kMm;
  const std::array<double, 6> expectedDomain{-d, 64 * kMm + d, -d, 40 * kMm + d, -d, 20 * kMm + d};
  for (int a = 0; a < 6; ++a) EXPECT_NEAR(m.mDomainBounds[a], expectedDomain[a], 1e-12);
  const double h = kMm;
  const int counts[3] = {m.mGrid.mNx, m.mGrid.mNy, m.mGrid.mNz};
  for (int a = 0; a < 3; ++a) {
    // Along x this is 64 + 2 * 1.28 + 4 * 1.28 = 71.68 mm, and 71.68 + 7 truncates to 78 voxels.
    // The origin is -1.28 - 2.56 - 3.5 = -7.34 mm, as in the log line below.
    const double side = expectedDomain[2 * a + 1] - expectedDomain[2 * a] + 4 * d;
    EXPECT_EQ(counts[a], static_cast<int>(std::trunc(side / h + 7))) << a;
    EXPECT_NEAR(m.mGrid.mOrigin[a], expectedDomain[2 * a] - 2 * d - 3.5 * h, 1e-12);
  }
  EXPECT_EQ(m.mVoxelCount, m.mGrid.mCount);
  EXPECT_EQ(m.mRunLog,
            "\n************ Resolution (78x54x34), Voxel size: 1 mm ************"
            "\n\t Bounding Box in mm (-7.34, -7.34, -7.34) : (70.66, 46.66, 26.66)");

  int seen[3] = {0, 0, 0};
  const Box3 keep{{10 * kMm, 10 * kMm, 5 * kMm}, {20 * kMm, 20 * kMm, 15 * kMm}};
  const Box3 obstacle{{15 * kMm, 12 * kMm, 2 * kMm}, {40 * kMm, 30 * kMm, 18 * kMm}};
  // The allowed region reaches a tenth of a voxel beyond the domain bounds, so its low face is at
  // -1.38 mm.
  const Box3 domain{{-d - 0.1 * h, -d - 0.1 * h, -d - 0.1 * h},
                    {64 * kMm + d + 0.1 * h, 40 * kMm + d + 0.1 * h, 20 * kMm + d + 0.1 * h}};
  ExpectMask(m, {keep}, {obstacle}, domain, seen);
  // Undecided voxels are skipped, so these minimums make sure that the comparison really covered
  // each mask value.
  EXPECT_GT(seen[0], 500);
  EXPECT_GT(seen[1], 500);
  EXPECT_GT(seen[2], 500);
  // A voxel with corners in both the keep-in region and the obstacle is keep-in.
  const int both = m.mGrid.IndexOfPoint(17.5 * kMm, 15.5 * kMm, 10.5 * kMm);
  EXPECT_EQ(m.mVoxelMask[both], 0);
}

TEST(ModelSetup, TwoAxisCuttingForbidsOutsideTheKeepInBand) {
  TopoOptModel m;
  m.mPortRegions["domain"] = Region("domain", Box({0, 0, 0}, {64 * kMm, 30 * kMm, 30 * kMm}), true);
  m.mPortRegions["keep"] =
      Region("keep", Box({10 * kMm, 10 * kMm, 10 * kMm}, {20 * kMm, 20 * kMm, 20 * kMm}));
  m.mParams.millingEnabled = true;
  m.mParams.millingType = MillingType::kTwoAxisCutting;
  m.mParams.millingDirections = {MPoint(0, 0, 1)};
  Prepare(m);
  m.buildTopoInitialShape(false);
  // The band comes from the keep-in region alone; the load-only port runs from 0 to 30 mm in z and
  // does not widen it.
  EXPECT_DOUBLE_EQ(m.mSlabMin, 10 * kMm);
  EXPECT_DOUBLE_EQ(m.mSlabMax, 20 * kMm);
  const double d = 0.02 * 64 * kMm, h = kMm;
  const Box3 keep{{10 * kMm, 10 * kMm, 10 * kMm}, {20 * kMm, 20 * kMm, 20 * kMm}};
  // Outside the band between the keep-in region's lowest and highest z.
  const Box3 below{{-1, -1, -1}, {1, 1, 10 * kMm}};
  // The slabs reach 1 m in the other directions, far past the grid, so only their face at the band
  // matters.
  const Box3 above{{-1, -1, 20 * kMm}, {1, 1, 1}};
  const Box3 domain{{-d - 0.1 * h, -d - 0.1 * h, -d - 0.1 * h},
                    {64 * kMm + d + 0.1 * h, 30 * kMm + d + 0.1 * h, 30 * kMm + d + 0.1 * h}};
  int seen[3] = {0, 0, 0};
  ExpectMask(m, {keep}, {below, above}, domain, seen);
  EXPECT_GT(seen[1], 500);
  EXPECT_GT(seen[2], 500);
}

// Exact volume of the union of two boxes.
double BoxVolume(const Box3& b) { return (b.hi[0] - b.lo[0]) * (b.hi[1] - b.lo[1]) * (b.hi[2] - b.lo[2]); }

TEST(ModelSetup, StartingShapeOfOneSeed) {
  // The merged seed surface itself goes into the design level set.
  TopoOptModel m;
  // The port is load-only, so it sets the domain without adding keep-in material.
  AddDomainPort(m);
  m.mSeedRegions["s"] = Region("s", Cube(8 * kMm, 8 * kMm, 8 * kMm, 40 * kMm));
  Prepare(m);
  gPolyhedronPoints.clear();
  gRealPolyhedron = Api()->SetSurfacePolyhedron;
  {
    EntryPatch<PolyhedronEntry> patch(Api()->SetSurfacePolyhedron, &RecordingPolyhedron);
    m.buildTopoInitialShape(false);
  }
  ASSERT_FALSE(gPolyhedronPoints.empty());
  // Exact equality is intended: the first surface handed to the library must be the merged seed,
  // point for point and in the same order.
  EXPECT_EQ(gPolyhedronPoints[0], SurfaceArrays(m.mSeedGeometry).points);
  EXPECT_NEAR(m.mInitialVolume, std::pow(40 * kMm, 3), 0.03 * std::pow(40 * kMm, 3));
  // The reported volume also has to agree with the volume enclosed by the extracted surface.
  EXPECT_NEAR(m.mInitialVolume, SignedVolume(m.mOptimizedShape), 0.03 * m.mInitialVolume);
}

TEST(ModelSetup, StartingShapeOfTwoSeedsIsTheirUnion) {
  TopoOptModel m;
  AddDomainPort(m);
  const Box3 a{{6 * kMm, 6 * kMm, 6 * kMm}, {40 * kMm, 40 * kMm, 40 * kMm}};
  const Box3 b{{24 * kMm, 20 * kMm, 16 * kMm}, {58 * kMm, 54 * kMm, 50 * kMm}};
  const Box3 overlap{{24 * kMm, 20 * kMm, 16 * kMm}, {40 * kMm, 40 * kMm, 40 * kMm}};
  m.mSeedRegions["a"] = Region("a", Box({a.lo[0], a.lo[1], a.lo[2]}, {a.hi[0], a.hi[1], a.hi[2]}));
  m.mSeedRegions["b"] = Region("b", Box({b.lo[0], b.lo[1], b.lo[2]}, {b.hi[0], b.hi[1], b.hi[2]}));
  Prepare(m);
  m.buildTopoInitialShape(false);
  // In cubic millimetres: 39304 + 39304 - 7680 = 70928. The 3 % tolerance is about 2128, so
  // counting the overlap twice would fail.
  const double exact = BoxVolume(a) + BoxVolume(b) - BoxVolume(overlap);
  EXPECT_NEAR(m.mInitialVolume, exact, 0.03 * exact);
  EXPECT_NEAR(m.mInitialVolume, SignedVolume(m.mOptimizedShape), 0.03 * m.mInitialVolume);
}

TEST(ModelSetup, StartingShapeWithoutSeedsIsTheKeepInHull) {
  TopoOptModel m;
  m.mPortRegions["a"] = Region("a", Cube(0, 0, 0, 20 * kMm));
  m.mPortRegions["b"] = Region("b", Cube(44 * kMm, 44 * kMm, 44 * kMm, 20 * kMm));
  Prepare(m);
  // The argument is 1.28 mm, the same 2 % of the ports' 64 mm extent that sets the domain margin.
  vtkSmartPointer<vtkPolyData> hull = m.BuildKeepConvexHull(0.02 * 64 * kMm);
  ASSERT_NE(hull, nullptr);
  EXPECT_TRUE(IsClosed(hull));
  InsideTest inside(hull);
  for (const char* name : {"a", "b"}) {
    vtkPolyData* region = m.mPortRegions[name]->mesh;
    for (vtkIdType p = 0; p < region->GetNumberOfPoints(); ++p)
      EXPECT_TRUE(inside.Inside(region->GetPoint(p)));
  }
  m.buildTopoInitialShape(false);
  // The absolute value keeps the comparison independent of the hull's triangle orientation.
  const double hullVolume = std::fabs(SignedVolume(hull));
  EXPECT_NEAR(m.mInitialVolume, hullVolume, 0.03 * hullVolume);
  // Two cubes of 8000 cubic millimetres. The tolerance is far below the 3 % given to gridded
  // volumes, so this value has to come out practically exact.
  EXPECT_NEAR(m.mKeepInVolume, 2 * std::pow(20 * kMm, 3), 1e-15);
}

TEST(ModelSetup, RestartDomainIsTakenExactlyOnce) {
  TopoOptModel m;
  AddDomainPort(m, false);
  Prepare(m);
  // The six margins around the 64 mm port differ from the 1.28 mm rule, so bounds recomputed from
  // the ports would be noticed.
  const std::array<double, 6> stored{-5 * kMm, 70 * kMm, -4 * kMm, 68 * kMm, -3 * kMm, 66 * kMm};
  m.SetSolutionDomain(stored);
  m.mInitialVolume = 1.0;  // a restart keeps its initial volume
  m.buildTopoInitialShape(false);
  EXPECT_FALSE(m.mDomainBoundsGiven);
  EXPECT_EQ(m.mDomainBounds, stored);
  EXPECT_EQ(m.mInitialVolume, 1.0);
  const double h = kMm;
  const int counts[3] = {m.mGrid.mNx, m.mGrid.mNy, m.mGrid.mNz};
  for (int a = 0; a < 3; ++a) {
    // A given domain gets no extra design margin, only the 3.5 voxel band: -5 - 3.5 = -8.5 mm in
    // x, with 75 + 7 = 82 voxels.
    EXPECT_NEAR(m.mGrid.mOrigin[a], stored[2 * a] - 3.5 * h, 1e-12);
    EXPECT_EQ(counts[a], static_cast<int>(std::trunc((stored[2 * a + 1] - stored[2 * a]) / h + 7)));
  }
  // The next set-up takes the domain from the ports again.
  m.buildTopoInitialShape(false);
  EXPECT_NEAR(m.mDomainBounds[0], -0.02 * 64 * kMm, 1e-12);
  // Back to the port rule: 3 * 1.28 + 3.5 gives -7.34 mm.
  EXPECT_NEAR(m.mGrid.mOrigin[0], -3 * 0.02 * 64 * kMm - 3.5 * h, 1e-12);
}

TEST(ModelSetup, RefinementRebuild) {
  TopoOptModel m;
  AddDomainPort(m);
  m.mSeedRegions["s"] = Region("s", Cube(8 * kMm, 8 * kMm, 8 * kMm, 40 * kMm));
  m.mAutoRefineMesh = true;
  Prepare(m);
  m.buildTopoInitialShape(false);
  // Taken before the rebuilds, which overwrite the grid and the current volume.
  const double initial = m.mInitialVolume, keep = m.mKeepInVolume, h = kMm;
  const double oldOrigin = m.mGrid.mOrigin[0], oldFar = m.mGrid.mFarCorner[0];
  const double shapeVolume = SignedVolume(m.mOptimizedShape);
  m.mResultShapes["OptimumShape"] = m.mOptimizedShape;

  // A quarter of the volume removed: h' = h (1 - 0.25)^0.5.
  m.mCurrentVolume = 0.75 * initial;
  m.buildTopoInitialShape(true);
  // About 0.866 mm for the 1 mm start.
  const double refined = h * std::pow(0.75, 0.5);
  EXPECT_NEAR(m.mGrid.mH, refined, 1e-15);
  EXPECT_EQ(m.mInitialVolume, initial);
  EXPECT_EQ(m.mKeepInVolume, keep);
  EXPECT_EQ(m.mResultShapes.size(), 1u);
  EXPECT_TRUE(m.mAutoRefineMesh);
  // The previous grid's box, padded by the new band.
  EXPECT_NEAR(m.mGrid.mOrigin[0], oldOrigin - 3.5 * refined, 1e-12);
  // An upper bound only, because the voxel count is a whole number and the grid may end short of
  // the padded box.
  EXPECT_LE(m.mGrid.mFarCorner[0], oldFar + 3.5 * refined + 1e-12);
  // The optimised shape is the starting shape of the finer grid.
  EXPECT_NEAR(m.mCurrentVolume, shapeVolume, 0.03 * shapeVolume);

  // At the voxel-count limit the voxel size stays and refinement stops.
  m.mMaxVoxelCount = static_cast<std::uint64_t>(m.mStepVolume / std::pow(h * std::pow(0.5, 0.5), 3));
  m.mCurrentVolume = 0.5 * initial;
  m.buildTopoInitialShape(true);
  EXPECT_NEAR(m.mGrid.mH, h, 1e-15);
  EXPECT_FALSE(m.mAutoRefineMesh);
  m.mMaxVoxelCount = 0;
  // A quarter of the volume would mean 0.5 mm under the same rule; the size stays at 1 mm because
  // the previous rebuild switched refinement off.
  m.mCurrentVolume = 0.25 * initial;
  m.buildTopoInitialShape(true);
  EXPECT_NEAR(m.mGrid.mH, h, 1e-15);
}

}  // namespace
