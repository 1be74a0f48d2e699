#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkImplicitPolyDataDistance.h>
#include <vtkIntArray.h>
#include <vtkMassProperties.h>
#include <vtkPointData.h>
#include <vtkStringArray.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <omp.h>

#include "MeshCommon/MeshLibApi.h"
#include "SetupFixtures.h"
#include "grid/MeshGrid.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/setup/ShapeExtraction.h"

namespace {
using namespace setuptest;

constexpr double kMm = 0.001;

MeshLibApi* Api() { return GetMeshLibApi(); }

// Records the arguments of SetBandWidth, then passes them on.
void (*gRealBandWidth)(BoundSurfaces*, double) = nullptr;
std::vector<double> gBandWidths;
void RecordingBandWidth(BoundSurfaces* s, double x) {
  gBandWidths.push_back(x);
  gRealBandWidth(s, x);
}

// Sets the design level set outside (no material) wherever the test says.
template <class Where>
void CutDesign(TopoOptModel& m, Where where) {
  const MeshGrid& g = *Api()->GetSurfaceGrid(m.mDesignLevelSet);
  double* values = Api()->GetLevelSetValues(m.mDesignLevelSet);
  for (int n = 0; n < g.mCount; ++n) {
    double p[3];
    g.CornerOfIndex(n, p);
    if (where(p)) values[n] = 3.0;
  }
}

// A rigid port that spans the domain (64 mm at 1 mm), a seed block, and a
// keep-in region and an obstacle that both reach out of the seed.
struct Scene {
  Box3 seed{{10 * kMm, 10 * kMm, 10 * kMm}, {50 * kMm, 50 * kMm, 40 * kMm}};
  Box3 keep{{4 * kMm, 20 * kMm, 20 * kMm}, {16 * kMm, 30 * kMm, 30 * kMm}};
  Box3 obstacle{{36 * kMm, 30 * kMm, 4 * kMm}, {56 * kMm, 56 * kMm, 20 * kMm}};

  void Fill(TopoOptModel& m, bool withKeep = true, bool withObstacle = true) const {
    m.mKeepIterationShapes = false;
    m.mParams.levelSetVoxelSize = kMm;
    m.mPortRegions["domain"] = Region("domain", Cube(0, 0, 0, 64 * kMm), true);
    if (withKeep) m.mPortRegions["keep"] = Region("keep", keep.Surface());
    if (withObstacle) m.mVoidRegions["obstacle"] = Region("obstacle", obstacle.Surface());
    m.mSeedRegions["seed"] = Region("seed", seed.Surface());
    m.PrepareInputGeometries();
  }
};

void ExpectKeepInside(vtkPolyData* shape, const Box3& keep, double h) {
  vtkNew<vtkImplicitPolyDataDistance> distance;
  distance->SetInput(shape);
  vtkSmartPointer<vtkPolyData> region = keep.Surface();
  for (vtkIdType p = 0; p < region->GetNumberOfPoints(); ++p) {
    EXPECT_LE(distance->EvaluateFunction(region->GetPoint(p)), h) << "keep-in vertex " << p;
  }
}

TEST(OptimizedShape, SurfaceKeepsTheKeepInRegionAndAvoidsObstacles) {
  const Scene scene;
  TopoOptModel m;
  scene.Fill(m);
  m.buildTopoInitialShape(false);
  const double h = m.mGrid.mH;
  vtkPolyData* shape = m.mOptimizedShape;
  ASSERT_NE(shape, nullptr);
  EXPECT_TRUE(IsClosed(shape));
  const double volume = SignedVolume(shape);
  EXPECT_GT(volume, 0.0);
  EXPECT_NEAR(m.ComputeVolume(m.mGrid), volume, 0.03 * volume);
  ExpectKeepInside(shape, scene.keep, h);
  for (vtkIdType p = 0; p < shape->GetNumberOfPoints(); ++p)
    ASSERT_GE(scene.obstacle.Distance(shape->GetPoint(p)), -h) << "vertex " << p << " inside the obstacle";

  // Cut the design away around the keep-in region: the region stays.
  CutDesign(m, [&](const double p[3]) { return scene.keep.Distance(p) < 4 * kMm; });
  m.ExtractOptimizedShape(false);
  shape = m.mOptimizedShape;
  EXPECT_TRUE(IsClosed(shape));
  ExpectKeepInside(shape, scene.keep, h);
  EXPECT_NEAR(m.ComputeVolume(m.mGrid), SignedVolume(shape), 0.03 * SignedVolume(shape));
}

TEST(OptimizedShape, BandFollowsTheShapeFactor) {
  const Scene scene;
  TopoOptModel m;
  scene.Fill(m, false, false);
  gBandWidths.clear();
  gRealBandWidth = Api()->SetBandWidth;
  EntryPatch<void (*)(BoundSurfaces*, double)> patch(Api()->SetBandWidth, &RecordingBandWidth);
  m.buildTopoInitialShape(false);
  EXPECT_EQ(m.mShapeFactor, 9.0);
  // Three-axis milling with a tool head of two voxels: the library keeps its band.
  m.mParams.millingEnabled = true;
  m.mParams.millingType = MillingType::kThreeAxis;
  m.mParams.millingToolHeadRadius = 2 * m.mGrid.mH;
  m.ExtractOptimizedShape(false);
  EXPECT_DOUBLE_EQ(m.mShapeFactor, 2.0);
  // Two-axis cutting keeps the default band.
  m.mParams.millingType = MillingType::kTwoAxisCutting;
  m.ExtractOptimizedShape(false);
  ASSERT_EQ(gBandWidths.size(), 3u);
  EXPECT_EQ(gBandWidths[0], 10.0);
  EXPECT_DOUBLE_EQ(gBandWidths[1], -4.0);
  EXPECT_EQ(gBandWidths[2], 10.0);
}

TEST(OptimizedShape, EmptyDesignIsRefusedAndKeepsTheSurface) {
  const Scene scene;
  TopoOptModel m;
  scene.Fill(m, false, false);
  m.buildTopoInitialShape(false);
  vtkSmartPointer<vtkPolyData> before = m.mOptimizedShape;
  CutDesign(m, [](const double*) { return true; });
  try {
    m.ExtractOptimizedShape(false);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ERROR(2012): null or empty optimized geometry");
  }
  EXPECT_EQ(m.mOptimizedShape.Get(), before.Get());

  // Under 2.5-axis milling the shape update first removes thin sheets; an
  // empty design is refused all the same.
  m.mParams.millingEnabled = true;
  m.mParams.millingType = MillingType::kTwoAndAHalfAxis;
  try {
    m.ExtractOptimizedShape(true);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ERROR(2012): null or empty optimized geometry");
  }
}

TEST(ResultShape, ArraysAndNaming) {
  TopoOptModel m;
  m.mKeepIterationShapes = false;
  m.mParams.levelSetVoxelSize = kMm;
  // Two keep-in regions reaching out of the seed on either side, and a
  // load-only region between them in map order.
  const Box3 seed{{12 * kMm, 12 * kMm, 12 * kMm}, {52 * kMm, 52 * kMm, 52 * kMm}};
  const Box3 a{{2 * kMm, 24 * kMm, 24 * kMm}, {16 * kMm, 36 * kMm, 36 * kMm}};
  const Box3 c{{48 * kMm, 24 * kMm, 24 * kMm}, {62 * kMm, 36 * kMm, 36 * kMm}};
  m.mPortRegions["a_keep"] = Region("a_keep", a.Surface());
  m.mPortRegions["b_load"] = Region("b_load", Cube(0, 0, 0, 64 * kMm), true);
  m.mPortRegions["c_keep"] = Region("c_keep", c.Surface());
  m.mSeedRegions["seed"] = Region("seed", seed.Surface());
  m.PrepareInputGeometries();
  m.buildTopoInitialShape(false);
  const double h = m.mGrid.mH;
  // A stress field that grows along x: 1 MPa per millimetre.
  m.mVonMisesStress.resize(static_cast<std::size_t>(m.mGrid.mCount));
  for (int n = 0; n < m.mGrid.mCount; ++n) {
    double p[3];
    m.mGrid.CornerOfIndex(n, p);
    m.mVonMisesStress[static_cast<std::size_t>(n)] = p[0] / kMm * 1e6;
  }

  m.WriteIterationShapes();
  ASSERT_EQ(m.mResultShapes.size(), 1u);
  vtkPolyData* shape = m.mResultShapes.at("OptimumShape");
  ASSERT_NE(shape, nullptr);
  vtkStringArray* names =
      vtkStringArray::SafeDownCast(shape->GetFieldData()->GetAbstractArray("SourceIdsMap"));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(names->GetNumberOfValues(), 3);
  EXPECT_EQ(names->GetValue(0), "a_keep");
  EXPECT_EQ(names->GetValue(1), "b_load");
  EXPECT_EQ(names->GetValue(2), "c_keep");
  vtkDataArray* stress = shape->GetPointData()->GetArray("VMStress");
  vtkDataArray* distance = shape->GetPointData()->GetArray("SignedDistance");
  vtkIntArray* ids = vtkIntArray::SafeDownCast(shape->GetPointData()->GetArray("SourceIds"));
  ASSERT_TRUE(stress && distance && ids);
  // Beyond one voxel diagonal from both keep-in regions no id, also within the
  // 3.5 voxels where the keep-in level set still names its triangles.
  const double reach = (std::sqrt(3.0) + 0.25) * h;
  int onA = 0, onC = 0, beyond = 0, beyondInBand = 0;
  for (vtkIdType j = 0; j < shape->GetNumberOfPoints(); ++j) {
    const double* p = shape->GetPoint(j);
    EXPECT_NEAR(stress->GetTuple1(j), p[0] / kMm * 1e6, 3.5 * 1e6) << j;
    const double da = a.Distance(p), dc = c.Distance(p);
    const int id = ids->GetValue(j);
    EXPECT_NE(id, 1) << "a load-only region is never referenced";
    if (std::fabs(da) < 0.25 * h) {
      EXPECT_EQ(id, 0) << j;
      ++onA;
    } else if (std::fabs(dc) < 0.25 * h) {
      EXPECT_EQ(id, 2) << j;
      ++onC;
    } else if (da > reach && dc > reach) {
      EXPECT_EQ(id, -1) << j << " at " << std::min(da, dc) / h << " voxels";
      ++beyond;
      if (std::min(da, dc) < 3.5 * h) ++beyondInBand;
    }
  }
  EXPECT_GT(onA, 10);
  EXPECT_GT(onC, 10);
  EXPECT_GT(beyond, 10);
  EXPECT_GT(beyondInBand, 0);

  // The next call replaces the one entry.
  m.WriteIterationShapes();
  ASSERT_EQ(m.mResultShapes.size(), 1u);
  EXPECT_NE(m.mResultShapes.at("OptimumShape").Get(), shape);
  // With iteration shapes kept, each call adds a numbered entry.
  m.mResultShapes.clear();
  m.mKeepIterationShapes = true;
  m.WriteIterationShapes();
  m.WriteIterationShapes();
  EXPECT_EQ(m.mResultShapes.size(), 2u);
  EXPECT_EQ(m.mResultShapes.count("OptShape0000"), 1u);
  EXPECT_EQ(m.mResultShapes.count("OptShape0001"), 1u);
}

// Every point and triangle of two surfaces, bit for bit.
void ExpectSameSurface(vtkPolyData* a, vtkPolyData* b) {
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints());
  ASSERT_EQ(a->GetNumberOfPolys(), b->GetNumberOfPolys());
  for (vtkIdType j = 0; j < a->GetNumberOfPoints(); ++j) {
    const double* p = a->GetPoint(j);
    const double q[3] = {b->GetPoint(j)[0], b->GetPoint(j)[1], b->GetPoint(j)[2]};
    ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << j;
  }
  const SurfaceArrays x(a), y(b);
  EXPECT_EQ(x.triangles, y.triangles);
}

TEST(ResultShape, SimplifiedBesideTheRebuildAsIfMadeWhenNeeded) {
  const Scene scene;
  TopoOptModel m;
  scene.Fill(m, true, false);
  m.buildTopoInitialShape(false);
  // Material taken away above a slanted plane, so that the shape is no box.
  CutDesign(m, [](const double* p) { return p[2] > 30 * kMm + 0.3 * p[0]; });
  m.ExtractOptimizedShape(true);
  ASSERT_TRUE(m.mPendingResultShape) << "with several threads the result shape is started at once";
  ASSERT_TRUE(m.CheckPortsConnected());
  const vtkSmartPointer<vtkPolyData> made = SimplifyPolyData(m.mOptimizedShape, m.mGrid.mH, 5.0);
  m.WriteIterationShapes();
  EXPECT_FALSE(m.mPendingResultShape);
  ExpectSameSurface(m.mResultShapes.at("OptimumShape"), made);

  // A pending shape of a surface that is no longer the optimised one is not
  // used: here the shape goes back to the previous one after the extraction.
  const vtkSmartPointer<vtkPolyData> previous = m.mOptimizedShape;
  CutDesign(m, [](const double* p) { return p[1] > 40 * kMm; });
  m.ExtractOptimizedShape(true);
  ASSERT_TRUE(m.mPendingResultShape);
  m.mOptimizedShape = previous;
  m.WriteIterationShapes();
  ExpectSameSurface(m.mResultShapes.at("OptimumShape"), made);

  // On one thread nothing is started beside; the shape is made when needed.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  m.ExtractOptimizedShape(true);
  omp_set_num_threads(threads);
  EXPECT_FALSE(m.mPendingResultShape);
  ASSERT_TRUE(m.CheckPortsConnected());
  const vtkSmartPointer<vtkPolyData> cut = SimplifyPolyData(m.mOptimizedShape, m.mGrid.mH, 5.0);
  EXPECT_NE(cut->GetNumberOfPoints(), made->GetNumberOfPoints());
  m.WriteIterationShapes();
  ExpectSameSurface(m.mResultShapes.at("OptimumShape"), cut);
}

TEST(ResultShape, PortsTestedBesideTheRebuildAsWhenNeeded) {
  const Scene scene;
  const int threads = std::max(2, omp_get_max_threads());
  // A slanted cut leaves the keep-in port joined; a gap cut around it leaves
  // the keep-in region an island off the largest part.
  const struct {
    const char* what;
    bool (*cut)(const double*);
    bool connected;
  } cases[] = {
      {"slanted cut", [](const double* p) { return p[2] > 30 * kMm + 0.3 * p[0]; }, true},
      {"gap around the keep-in region",
       [](const double* p) {
         const double d = Box3{{4 * kMm, 20 * kMm, 20 * kMm}, {16 * kMm, 30 * kMm, 30 * kMm}}.Distance(p);
         return d < 4 * kMm;
       },
       false},
  };
  for (const auto& c : cases) {
    TopoOptModel m;
    scene.Fill(m, true, false);
    m.buildTopoInitialShape(false);
    for (const int team : {threads, 1}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(team));
      CutDesign(m, c.cut);
      const int before = omp_get_max_threads();
      omp_set_num_threads(team);
      m.ExtractOptimizedShape(true);
      omp_set_num_threads(before);
      EXPECT_EQ(m.PortTestPending(), team > 1);
      EXPECT_EQ(m.CheckPortsConnected(), c.connected);
      EXPECT_FALSE(m.PortTestPending()) << "the test made beside is taken once";
    }
    if (!c.connected) continue;
    // A port added after the extraction is not in the test made beside: the
    // test is made again, and the far port is not joined.
    m.ExtractOptimizedShape(true);
    ASSERT_TRUE(m.PortTestPending());
    m.mPortRegions["far"] =
        Region("far", Box3{{56 * kMm, 56 * kMm, 56 * kMm}, {60 * kMm, 60 * kMm, 60 * kMm}}.Surface());
    EXPECT_FALSE(m.CheckPortsConnected());
    EXPECT_TRUE(m.PortTestPending()) << "the test made for other ports is left";
    m.mPortRegions.erase("far");
    EXPECT_TRUE(m.CheckPortsConnected());
  }
}

TEST(ResultShape, PortsConnectedToTheLargestPart) {
  // Two separate blocks: a large one and a small one.
  SurfaceArrays both(Box({0, 0, 0}, {4, 4, 4}));
  const SurfaceArrays small(Box({6, 0, 0}, {7, 1, 1}));
  for (std::int32_t v : small.triangles) both.triangles.push_back(v + 8);
  both.points.insert(both.points.end(), small.points.begin(), small.points.end());
  const vtkSmartPointer<vtkPolyData> shape = SurfaceArrays::ToPolyData(24, both.triangles, 16, both.points);

  TopoOptModel m;
  m.mParams.levelSetVoxelSize = 0.1;
  m.mOptimizedShape = shape;
  m.mPortRegions["inside"] = Region("inside", Box({1, 1, 1}, {2, 2, 2}));
  // Box centre and cell centres outside the large block, one corner inside.
  m.mPortRegions["corner"] = Region("corner", Box({3.5, 3.5, 3.5}, {9, 9, 9}), true);
  EXPECT_TRUE(m.CheckPortsConnected());
  EXPECT_EQ(m.mOptimizedShape->GetNumberOfPolys(), 12);
  EXPECT_NEAR(SignedVolume(m.mOptimizedShape), 64.0, 1e-9);

  m.mOptimizedShape = shape;
  m.mPortRegions["detached"] = Region("detached", Box({6.2, 0.2, 0.2}, {6.8, 0.8, 0.8}));
  EXPECT_FALSE(m.CheckPortsConnected());
  EXPECT_EQ(m.mOptimizedShape.Get(), shape.Get());
}

TEST(ResultShape, OnePlanePerSymmetryAxis) {
  TopoOptModel m;
  m.mParams.levelSetVoxelSize = 0.5;
  m.mPortRegions["p"] = Region("p", Box({0, 0, 0}, {10, 6, 4}));
  m.mSymmetryAxes = {0, 0};
  m.PrepareInputGeometries();
  // Box widened by 3 x 0.5: centre (5, 3, 2).
  ASSERT_EQ(m.mSymmetryPlanes.size(), 1u);
  EXPECT_EQ(m.mSymmetryPlanes[0], (SymmetryPlane{1, 0, 0, -5}));
  vtkPolyData* caps = m.mMergedInputGeometry;
  ASSERT_NE(caps, nullptr);
  ASSERT_GT(caps->GetNumberOfPolys(), 0);
  for (vtkIdType p = 0; p < caps->GetNumberOfPoints(); ++p) EXPECT_NEAR(caps->GetPoint(p)[0], 5.0, 1e-9);
  vtkNew<vtkMassProperties> mass;
  mass->SetInputData(caps);
  mass->Update();
  EXPECT_NEAR(mass->GetSurfaceArea(), 9.0 * 7.0, 1e-9);

  // An axis whose plane is already listed adds nothing; a new one adds a cap.
  TopoOptModel two;
  two.mParams.levelSetVoxelSize = 0.5;
  two.mPortRegions["p"] = Region("p", Box({0, 0, 0}, {10, 6, 4}));
  two.mSymmetryPlanes = {{0, 1, 0, -3}};
  two.mSymmetryAxes = {1, 2};
  two.PrepareInputGeometries();
  ASSERT_EQ(two.mSymmetryPlanes.size(), 2u);
  EXPECT_EQ(two.mSymmetryPlanes[1], (SymmetryPlane{0, 0, 1, -2}));
  mass->SetInputData(two.mMergedInputGeometry);
  mass->Update();
  EXPECT_NEAR(mass->GetSurfaceArea(), 13.0 * 7.0 + 13.0 * 9.0, 1e-9);
}

}  // namespace
