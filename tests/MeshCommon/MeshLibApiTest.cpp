/*
 * Exercises the mesh library through the function table that `GetMeshLibApi` returns, held in
 * `sApi` for all the tests. The first test pins the position of entries in the table; the next
 * ones pass null objects, then check how settings are stored, altered or refused. Two tests follow
 * longer paths, from a closed surface to a decimated mesh and from a box to solid voxels, and the
 * last calls the entries one after another on small boxes. The usual order is create, set, run,
 * read, delete, and results are read before the object that produced them is deleted.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "MeshCommon/levelset/BoundSurfaces.h"
#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/voxel/PolyhedronVoxelizer.h"
#include "MeshCommon/voxel/VoxelMesherESA.h"
#include "MeshCommon/topology/TriMesh.h"
#include "tests/MeshCommon/TestSurfaces.h"
#include "tests/MeshCommon/extraction/ExtractionTestUtil.h"
#include "grid/MeshGrid.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Filled during this unit's static initialisation, as every using unit does.
MeshLibApi* const sApi = GetMeshLibApi();

using Slot = void (*)();
// Views the table as an array, which holds as long as its members are all function pointers of one
// size with no padding between them. The results are for comparing; calling an entry through
// `Slot` would use the wrong function type.
const Slot* Slots(const MeshLibApi* api) { return reinterpret_cast<const Slot*>(api); }

}  // namespace

// Callers may depend on positions as well as names, so adding, removing or reordering members of
// `MeshLibApi` has to show up here.
TEST(MeshLibApiTest, TableLayout) {
  // Fatal, because the rest of the test reads through `sApi`.
  ASSERT_EQ(sApi, &gMeshLibApi);
  EXPECT_EQ(GetMeshLibApi(), sApi);
  const Slot* slots = Slots(sApi);
  for (int i = 0; i < kMeshLibApiSlots; ++i) {
    // These three positions are kept in the table but hold null, so they must not be called.
    // Dropping one would move each later entry down by one.
    if (i == 20 || i == 35 || i == 37) {
      EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    } else {
      EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
  }
  // Two neighbouring slots hold the same function; neither may be removed as a duplicate, or the
  // later positions change.
  EXPECT_EQ(slots[98], slots[99]);
  // A few slots by name against their position.
  EXPECT_EQ(slots[2], reinterpret_cast<Slot>(sApi->CreatePolyhedronVoxelizer));
  // The null pattern cannot reveal two entries that were swapped, so known names are checked at
  // intervals. A member inserted between slots 40 and 67, for example, would put
  // `CreateTetMeshContext` at 68 and fail the next line.
  EXPECT_EQ(slots[40], reinterpret_cast<Slot>(sApi->DeleteSurface));
  EXPECT_EQ(slots[67], reinterpret_cast<Slot>(sApi->CreateTetMeshContext));
  EXPECT_EQ(slots[80], reinterpret_cast<Slot>(sApi->SmoothMesh));
  EXPECT_EQ(slots[125], reinterpret_cast<Slot>(sApi->GetPointLinks));
  // Filling again writes the same values.
  MeshLibApi copy{};
  // `copy` starts with null in every slot, so an entry that the fill forgot would differ from the
  // filled table in the loop below.
  FillMeshLibApi(&copy);
  for (int i = 0; i < kMeshLibApiSlots; ++i) EXPECT_EQ(Slots(&copy)[i], slots[i]) << "slot " << i;
}

// The entries must accept a null object without failing. Pointer results are null, apart from the
// two grid getters at the end; bool results are false and numbers are mostly 0. Calls without an
// `EXPECT` pass simply by returning.
TEST(MeshLibApiTest, NullObjectsGiveDefaults) {
  const MeshLibApi& a = *sApi;
  int counts[3] = {7, 7, 7}, out = 5;
  double origin[3] = {0, 0, 0}, h = 0, bounds[6] = {0, 0, 0, 1, 1, 1}, values[4] = {0, 0, 0, 0};
  float f[4] = {0, 0, 0, 0};
  std::uint8_t* bytes = nullptr;
  a.DeleteVoxelizer(nullptr);
  a.SetVoxelCountLimits(nullptr, 10, 5);
  a.SetVoxelizerPadding(nullptr, 3.0);
  // -1 marks the missing object here, while the padding getter below answers 0.
  EXPECT_EQ(a.GetBaseVoxelSize(nullptr), -1.0);
  EXPECT_FALSE(a.SetBaseVoxelSize(nullptr, 1.0));
  EXPECT_FALSE(a.RunVoxelizer(nullptr, 1, counts, origin, &h, &bytes, false));
  EXPECT_FALSE(a.ComputeVoxelizerThickness(nullptr, f, f + 1, f + 2, f + 3));
  EXPECT_FALSE(a.ComputeTriangleThickness(nullptr, values));
  EXPECT_FALSE(a.ComputeSurfaceThickness(nullptr, values, 3));
  EXPECT_EQ(a.GetVoxelizerPadding(nullptr), 0.0);
  EXPECT_EQ(a.GetFilledVoxelCount(nullptr), 0);
  EXPECT_FALSE(a.RasterizeSurface(nullptr));
  EXPECT_FALSE(a.IdentifyOutsideVoxelsInGrid(nullptr, 4, 4, 4, 0x88, 0));
  EXPECT_FALSE(a.IdentifyOutsideVoxels(nullptr, 0x88, 0));
  EXPECT_EQ(a.GetVoxelMesher(nullptr), nullptr);
  EXPECT_EQ(a.CreateLevelSetSurfaceOnGrid(nullptr, bounds), nullptr);
  EXPECT_EQ(a.SetSurfacePolyhedron(nullptr, 0, nullptr, 0, nullptr, false), 0);
  EXPECT_FALSE(a.CombineLevelSets(nullptr, nullptr, 1));
  EXPECT_EQ(a.GetLevelSetValues(nullptr), nullptr);
  EXPECT_EQ(a.GetVoxelSourceId(nullptr, 0), 0);
  a.ComputeVoxelFractions(nullptr);
  EXPECT_FALSE(a.BuildSurface(nullptr, 0, 0));
  a.SetSurfaceInitMode(nullptr, 1);
  EXPECT_EQ(a.PrepareSurfacePoints(nullptr, 0.1), 0);
  EXPECT_FALSE(a.MapSurfaceThickness(nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(a.CountSurfaceSamples(nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(a.GetSurfaceSamples(nullptr, &out), nullptr);
  a.DeleteSurface(nullptr);
  a.SetIsoValue(nullptr, 1.0);
  a.EnableSecondIsoValue(nullptr, true, 1.0);
  a.EnableIsoOffset(nullptr, true, 1.0);
  EXPECT_EQ(a.SetSurfaceFlags(nullptr, 9), 0);
  EXPECT_EQ(a.GetSurfaceMesh(nullptr), nullptr);
  a.SetSurfaceMesh(nullptr, 0, nullptr, 0, nullptr, nullptr);
  a.SetBandWidth(nullptr, 3.0);
  a.SetBandAndDistanceMode(nullptr, 3.0, 1);
  a.PostProcessSurface(nullptr, 1.0, 0.0, 0.0);
  EXPECT_FALSE(a.RunVoxelMesherESA(nullptr, 1, 64, counts, origin, &h, &bytes));
  EXPECT_EQ(a.GetVoxelFaceClass(nullptr, 0, 0), 0);
  a.SetTriangleKeys(nullptr, nullptr);
  EXPECT_EQ(a.CreateDecimator(nullptr), nullptr);
  a.SetDecimatorValues(nullptr, values);
  a.GetDecimatorValues(nullptr, values);
  a.ComputeDecimatorSizeField(nullptr, 1.0);
  a.LowerDecimatorValues(nullptr, values);
  a.DeleteDecimator(nullptr);
  EXPECT_EQ(a.TetrahedralizeSurface(nullptr, 0, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(a.BuildConvexHull(nullptr, 0, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(a.SetTetMeshKeepAll(nullptr, true), 0.0);
  a.SetTetMeshSpacing(nullptr, 1.0);
  a.SetTetMeshTolerance(nullptr, 1.0);
  a.DeleteTetMeshContext(nullptr);
  a.SetDecimationParameters(nullptr, 10, 1, 0.1, 30);
  a.SetDecimationMinEdgeLength(nullptr, 0.1);
  a.RunDecimation(nullptr);
  a.SmoothMesh(nullptr, 30, 0.1);
  a.ImproveMesh(nullptr, 0.1);
  a.OrientMeshCells(nullptr);
  EXPECT_EQ(a.CheckMeshEdges(nullptr, &out, &out, &out, 30), 0);
  EXPECT_EQ(a.MeshQualityReport(nullptr, values, 0, nullptr), 0);
  EXPECT_EQ(a.SegmentMeshPatches(nullptr, 30), 0);
  EXPECT_EQ(a.LabelCellComponents(nullptr), nullptr);
  EXPECT_EQ(a.GetPatchCells(nullptr, 0), nullptr);
  EXPECT_EQ(a.GetPatchCellCount(nullptr, 0), 0);
  EXPECT_EQ(a.RemoveInvertedShells(nullptr), 0);
  a.CompactMesh(nullptr);
  a.DeleteCell(nullptr, 0);
  a.SetCellMarkers(nullptr, nullptr);
  a.GrowCellMarkers(nullptr);
  a.DeleteUnmarkedCells(nullptr);
  a.BuildMeshFromArrays(nullptr, 0, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(a.GetBoundsDiagonal(nullptr), 0.0);
  a.DeleteTriMesh(nullptr);
  a.DeleteMesh(nullptr);
  EXPECT_EQ(a.GetCellCount(nullptr), 0);
  EXPECT_EQ(a.GetCells(nullptr), nullptr);
  EXPECT_EQ(a.GetPointCount(nullptr), 0);
  // 0 is a valid point index, so a point that is not found has to be -1.
  EXPECT_EQ(a.FindPoint(nullptr, 0, 0, 0), -1);
  EXPECT_EQ(a.GetPoints(nullptr), nullptr);
  EXPECT_EQ(a.GetPointNormals(nullptr), nullptr);
  EXPECT_EQ(a.GetPointValues(nullptr), nullptr);
  EXPECT_EQ(a.GetCellIds(nullptr), nullptr);
  // Null gives 0 here, although a surface that finds no triangle gives -1, as the last test shows.
  // A caller cannot tell the null case from triangle 0 by the result.
  EXPECT_EQ(a.FindClosestTriangle(nullptr, origin), 0);
  EXPECT_EQ(a.GetArea(nullptr), 0.0);
  EXPECT_EQ(a.GetVolume(nullptr), 0.0);
  a.ComputeAreaVolume(nullptr);
  EXPECT_EQ(a.GetThicknessEstimate(nullptr), 0.0);
  EXPECT_EQ(a.GetSurfaceVoxelSize(nullptr), 0.0);
  EXPECT_EQ(a.GetSurfaceVoxelCount(nullptr), 0);
  a.GetMeshBounds(nullptr, bounds);
  a.SetSkinMode(nullptr, 3);
  a.AddSkinBox(nullptr, 0, 0, 0, 1, 1, 1);
  a.SetPointCloudOption(nullptr, 1);
  a.SetPointCloudFlag(nullptr, 1);
  a.SetVoxelizerGrid(nullptr, counts, origin, 1.0);
  EXPECT_FALSE(a.IdentifyInsideVoxels(nullptr, 0x88, false));
  a.ComputeSurfaceThicknessField(nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(a.GetPointLinks(nullptr, 0), nullptr);
  // The grid getters hand out one empty grid each.
  MeshGrid* g1 = a.GetSurfaceGrid(nullptr);
  MeshGrid* g2 = a.GetVoxelizerGrid(nullptr);
  // The same address comes back on each call, so the grid is shared between callers: anything
  // written into it would be seen by the next one that passes null.
  EXPECT_EQ(g1, a.GetSurfaceGrid(nullptr));
  EXPECT_EQ(g2, a.GetVoxelizerGrid(nullptr));
  EXPECT_EQ(g1->mCount, 0);
  EXPECT_EQ(g2->mCount, 0);
  // A failure inside a creation entry (points missing for a count) gives its default.
  EXPECT_EQ(a.CreateWrapPointClouds(5, nullptr, nullptr), nullptr);
}

// Covers values that do not come back as they were given, and operations that must leave an object
// unchanged.
TEST(MeshLibApiTest, SettingsOfSurfacesVoxelizersAndContexts) {
  const MeshLibApi& a = *sApi;
  const double bounds[6] = {0, 0, 0, 2, 2, 2};
  BoundSurfaces* s = a.CreateLevelSetSurfaceFromBounds(bounds, 0.25);
  ASSERT_NE(s, nullptr);
  a.SetBandWidth(s, 3.0);
  // The band read after the two calls is 5.5, which is neither argument. `GetBand` therefore does
  // not echo what `SetBandWidth` was given.
  a.SetBandWidth(s, 0.5);
  EXPECT_DOUBLE_EQ(s->GetBand(), 5.5);
  // The mask 9 picks out bits 1 and 8. Asking for both leaves 8, and asking for 1 afterwards
  // clears 8, so the two exclude each other and 8 wins when both are set.
  EXPECT_EQ(a.SetSurfaceFlags(s, 9) & 9, 8);
  EXPECT_EQ(a.SetSurfaceFlags(s, 1) & 9, 1);
  BoundSurfaces* other = a.CreateLevelSetSurfaceFromBounds(bounds, 0.25);
  // Copied out before the call, so the comparison below is with the earlier state and not with the
  // array the combine might have changed.
  const std::vector<double> before(a.GetLevelSetValues(s), a.GetLevelSetValues(s) + a.GetSurfaceVoxelCount(s));
  // Operation 4 is refused; a refusal must leave the values of `s` as they were. The last test
  // uses operation 1, which is accepted.
  EXPECT_FALSE(a.CombineLevelSets(s, other, 4));
  EXPECT_EQ(std::vector<double>(a.GetLevelSetValues(s), a.GetLevelSetValues(s) + a.GetSurfaceVoxelCount(s)), before);
  EXPECT_DOUBLE_EQ(a.GetSurfaceVoxelSize(s), 0.25);
  // Compares addresses, not values: the entry must hand out the surface's own grid and not a copy.
  EXPECT_EQ(&a.GetSurfaceGrid(s)->mCount, &s->GetGrid().mCount);
  a.DeleteSurface(other);
  a.DeleteSurface(s);

  // Three different edge lengths, 1, 2 and 3, give a volume of 6 and would expose a mix-up of
  // axes.
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 2, 3};
  const TestSurface box = MakeBox(lo, hi);
  // Modes 6 and 7 are accepted by the creation entry but come out as mode 0; of the four tried, 1
  // is the one that gives mode 1.
  for (int mode : {0, 1, 6, 7}) {
    PolyhedronVoxelizer* v =
        a.CreatePolyhedronVoxelizer(mode, box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetMode(), mode == 1 ? 1 : 0);
    // 1.5 is too small to be taken and 2.8 is read instead, yet 2.0 is kept. This is a replacement
    // value and not a clamp to the nearest allowed padding, since 2.8 lies above 2.0.
    a.SetVoxelizerPadding(v, 1.5);
    EXPECT_DOUBLE_EQ(a.GetVoxelizerPadding(v), 2.8);
    a.SetVoxelizerPadding(v, 2.0);
    EXPECT_DOUBLE_EQ(a.GetVoxelizerPadding(v), 2.0);
    a.DeleteVoxelizer(v);
  }

  TetMeshContext* c = a.CreateTetMeshContext();
  // The setter returns a number that depends on the flag: 25 when on, 2.5 when off, and 0 for a
  // null context.
  EXPECT_DOUBLE_EQ(a.SetTetMeshKeepAll(c, true), 25.0);
  EXPECT_DOUBLE_EQ(a.SetTetMeshKeepAll(c, false), 2.5);
  MMesh* tets = a.TetrahedralizeSurface(c, box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data());
  ASSERT_NE(tets, nullptr);
  double volume = 0.0;
  const int* cells = a.GetCells(tets);
  const double* points = a.GetPoints(tets);
  for (int t = 0; t < a.GetCellCount(tets); ++t) {
    // A tetrahedron takes four entries in the cell array and a point three in the coordinate
    // array. Tetrahedron 2, for instance, starts at entry 8, and its first point `v[0]` at
    // coordinate `3 * v[0]`.
    const int* v = cells + 4 * t;
    const MPoint* p = MPoint::At(points + 3 * v[0]);
    volume += p->TetraVolume(MPoint::At(points + 3 * v[1]), MPoint::At(points + 3 * v[2]), MPoint::At(points + 3 * v[3]));
  }
  // The tetrahedra must fill the box: 1 x 2 x 3 = 6. A missing one would leave the sum short.
  EXPECT_NEAR(volume, 6.0, 1e-9);
  a.DeleteTetMeshContext(c);

  TetMeshContext* hullContext = a.CreateTetMeshContext();
  a.SetTetMeshTolerance(hullContext, 1e-4);
  // The hull needs no triangles: the count is 0 and the pointer null, and the points alone define
  // it.
  MMesh* hull = a.BuildConvexHull(hullContext, 0, nullptr, box.PointCount(), box.points.data());
  ASSERT_NE(hull, nullptr);
  // Six box faces of two triangles each, on the eight corners. That agrees with the rule for a
  // closed triangle surface without handles: 2 x 8 - 4 = 12.
  EXPECT_EQ(a.GetCellCount(hull), 12);
  EXPECT_EQ(a.GetPointCount(hull), 8);
  // The sign follows the winding of the triangles, and the hull's winding gives a negative volume.
  // Turning the triangles round would make this +6.
  EXPECT_NEAR(a.GetVolume(hull), -6.0, 1e-9);
  a.DeleteTetMeshContext(hullContext);
}

TEST(MeshLibApiTest, SphereThroughTheWholePipeline) {
  // The optimisation model's path: a level set of a closed surface, extracted,
  // decimated and smoothed.
  const MeshLibApi& a = *sApi;
  const double r = 5.0, centre[3] = {1.0, -2.0, 0.5};
  const TestSurface sphere = MakeSphere(r, centre, 4);
  // The bounds fit the sphere exactly, with no margin added. At a spacing of 0.25 its diameter of
  // 10 spans 40 voxels.
  const double bounds[6] = {centre[0] - r, centre[1] - r, centre[2] - r, centre[0] + r, centre[1] + r, centre[2] + r};
  const double h = 0.25;
  BoundSurfaces* s = a.CreateLevelSetSurfaceFromBounds(bounds, h);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(a.SetSurfacePolyhedron(s, sphere.TriangleCount(), sphere.triangles.data(), sphere.PointCount(),
                                   sphere.points.data(), false),
            0);
  ASSERT_TRUE(a.BuildSurface(s, 0, 0));
  // The mesh is worked on in place from here on and never deleted by the test; `s` is deleted
  // last, after the final read.
  MMesh* mesh = a.GetSurfaceMesh(s);
  ASSERT_NE(mesh, nullptr);
  const int extracted = a.GetCellCount(mesh);
  // The sphere's area is about 314, which equals some 5027 squares of side 0.25, so a mesh at
  // voxel resolution has more than 5000 triangles.
  ASSERT_GT(extracted, 5000);
  // The reference: the icosphere's own area and volume.
  TriMesh reference(sphere.TriangleCount(), sphere.triangles.data(), sphere.PointCount(), sphere.points.data());
  // Area and volume are computed by this call and read by the getters, so it has to come first.
  reference.ComputeAreaVolume();
  const double area = reference.GetArea(), volume = std::fabs(reference.GetVolume());

  CoarseTriMesh* decimator = a.CreateDecimator(mesh);
  ASSERT_NE(decimator, nullptr);
  // The two lengths scale with the voxel size: 4 x 0.25 = 1.0 and 0.1 x 0.25 = 0.025.
  a.SetDecimationParameters(decimator, 1000, 4.0 * h, 0.1 * h, 30.0);
  a.RunDecimation(decimator);
  a.DeleteDecimator(decimator);
  a.SmoothMesh(mesh, 30.0, 0.1 * h);
  a.CompactMesh(mesh);

  const int cells = a.GetCellCount(mesh);
  EXPECT_LT(cells, extracted / 2);
  // An unchecked downcast: it relies on the extracted mesh being a `TriMesh`.
  TriMesh* tri = static_cast<TriMesh*>(mesh);
  const SurfaceCounts counts = CountSurface(*tri);
  EXPECT_TRUE(counts.closedManifold);
  // Points minus edges plus triangles is 2 for one closed surface without handles. A handle left
  // by extraction or decimation would lower it by 2, to 0.
  EXPECT_EQ(counts.EulerCharacteristic(), 2);
  // Starting at -1 means a call that writes nothing fails the checks for 0 instead of passing
  // them. `folded` is collected but not judged.
  int boundary = -1, nonManifold = -1, folded = -1;
  a.CheckMeshEdges(mesh, &boundary, &nonManifold, &folded, 30.0);
  EXPECT_EQ(boundary, 0);
  EXPECT_EQ(nonManifold, 0);
  // Decimation and smoothing moved the surface, so the figures are computed afresh before they are
  // read.
  a.ComputeAreaVolume(mesh);
  // Three per cent of an area near 314 allows a difference of about 9.4. The volume is compared
  // without its sign, so the winding does not matter here.
  EXPECT_NEAR(a.GetArea(mesh), area, 0.03 * area);
  EXPECT_NEAR(std::fabs(a.GetVolume(mesh)), volume, 0.03 * volume);
  EXPECT_NE(a.GetPointNormals(mesh), nullptr);
  a.DeleteSurface(s);
}

TEST(MeshLibApiTest, BoundaryRegionVoxelisationPath) {
  // The optimisation model's voxelisation of a boundary-condition region: a forced
  // grid, rasterised surface, inside fill, then the grid's solid voxels.
  const MeshLibApi& a = *sApi;
  const double lo[3] = {1.0, 1.0, 1.0}, hi[3] = {3.0, 4.0, 2.0};
  const TestSurface box = MakeBox(lo, hi);
  PolyhedronVoxelizer* v =
      a.CreatePolyhedronVoxelizer(1, box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data());
  ASSERT_NE(v, nullptr);
  // At 0.2 this grid reaches 4.8, 6.0 and 3.6 from the origin, which leaves room on all sides of a
  // box that ends at 3, 4 and 2.
  const int counts[3] = {24, 30, 18};
  const double origin[3] = {0.0, 0.0, 0.0};
  const double h = 0.2;
  // The grid has to be set before rasterising, and the surface voxels have to be there before the
  // inside is filled.
  a.SetVoxelizerGrid(v, counts, origin, h);
  EXPECT_TRUE(a.RasterizeSurface(v));
  EXPECT_TRUE(a.IdentifyInsideVoxels(v, 0x88, false));
  const MeshGrid* g = a.GetVoxelizerGrid(v);
  // Fatal, because the index arithmetic in the loop holds only for these dimensions.
  ASSERT_EQ(g->mCount, 24 * 30 * 18);
  int solid = 0;
  for (int i = 0; i < g->mCount; ++i) {
    // The fill was given 0x88, that is bits 0x80 and 0x08; the high bit is the one counted as
    // solid.
    if (!(g->mFlags[i] & 0x80)) continue;
    ++solid;
    // x runs fastest, then y, then z: index 3000 is x = 0, y = 125 % 30 = 5, z = 3000 / 720 = 4.
    // Along x the box covers voxels 1.0 / 0.2 = 5 to 14, and one extra layer gives the limits 4
    // and 15 below; y and z follow in the same way.
    const int x = i % 24, y = (i / 24) % 30, z = i / (24 * 30);
    // Every solid voxel touches the box.
    EXPECT_TRUE(x >= 4 && x <= 15 && y >= 4 && y <= 20 && z >= 4 && z <= 10) << x << " " << y << " " << z;
  }
  // The box holds 10 x 15 x 5 voxels; surface voxels may add one layer around.
  EXPECT_GE(solid, 10 * 15 * 5);
  // One layer on both sides adds 2 to each dimension, so the count must lie between 750 and 1428.
  EXPECT_LE(solid, 12 * 17 * 7);
  a.DeleteVoxelizer(v);
}

// Goes beyond null objects to null arrays and counts of zero on valid ones, and to setters called
// on the wrong kind of surface.
TEST(MeshLibApiTest, WrappingRemeshingAndValueDecimationEntriesGiveDefaults) {
  const MeshLibApi& a = *sApi;
  const double point[3] = {0, 0, 0};
  double values[2] = {0, 0};
  // Null objects.
  EXPECT_EQ(a.CreateWrapBoundSurfacesFromMesh(nullptr), nullptr);
  EXPECT_FALSE(a.MapSurfaceThickness(nullptr, 1, point, values));
  EXPECT_EQ(a.FindClosestTriangle(nullptr, point), 0);
  a.SetSkinMode(nullptr, 12);
  a.AddSkinBox(nullptr, 0, 0, 0, 1, 1, 1);
  a.ComputeSurfaceThicknessField(nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(a.CreateValueDecimator(nullptr), nullptr);
  a.SetDecimatorValues(nullptr, values);
  a.GetDecimatorValues(nullptr, values);
  a.ComputeDecimatorSizeField(nullptr, 2.0);
  a.LowerDecimatorValues(nullptr, values);
  EXPECT_EQ(a.RemeshMesh(nullptr, 1.0), nullptr);
  EXPECT_EQ(a.RemeshMeshWithValues(nullptr, values), nullptr);
  // The null argument here is the bounds array; the last test creates the same mesher with real
  // bounds.
  EXPECT_EQ(a.CreateTriangleMesher(10, nullptr, 1.0), nullptr);
  a.DeleteTriangleMesher(nullptr);
  EXPECT_EQ(a.CreateQuadMesher(nullptr), nullptr);
  EXPECT_EQ(a.RunQuadMesher(nullptr), nullptr);
  a.DeleteQuadMesher(nullptr);
  EXPECT_EQ(a.SimplifyTriangles(0, nullptr, 0, nullptr, 5, 1.0, false), nullptr);
  // Forced failures inside the scope entries: a triangle count without triangles
  // or points throws the null-argument exception, which becomes the default.
  EXPECT_EQ(a.CreateWrapBoundSurfaces(4, nullptr, 3, point), nullptr);
  EXPECT_EQ(a.CreateSkinSurfaces(4, nullptr, 3, point), nullptr);
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  const TestSurface box = MakeBox(lo, hi);
  // A writable copy, since `box` is const and the wrapping entry is handed a non-const triangle
  // pointer.
  std::vector<int> triangles = box.triangles;
  BoundSurfaces* s = a.CreateWrapBoundSurfaces(static_cast<int>(triangles.size() / 3), triangles.data(),
                                               static_cast<int>(box.points.size() / 3), box.points.data());
  ASSERT_NE(s, nullptr);
  // The surface is valid, but one point is announced and none supplied: the result is false, not a
  // failure that escapes the table.
  EXPECT_FALSE(a.MapSurfaceThickness(s, 1, nullptr, values));
  a.ComputeSurfaceThicknessField(s, 0, nullptr, nullptr);
  // The skin setters ignore surfaces that are not skins.
  a.SetSkinMode(s, 3);
  // `s` comes from the wrapping entry, so this call and the one before it must return without
  // effect; the last test makes them on a real skin.
  a.AddSkinBox(s, 0, 0, 0, 1, 1, 1);
  a.DeleteSurface(s);
  // A mesh given to the wrapping entry from a mesh, and a decimator on it.
  MMesh* mesh = a.CreateTriMesh(static_cast<int>(triangles.size() / 3), triangles.data(),
                                static_cast<int>(box.points.size() / 3), box.points.data(), nullptr);
  BoundSurfaces* fromMesh = a.CreateWrapBoundSurfacesFromMesh(mesh);
  EXPECT_NE(fromMesh, nullptr);
  // The surface made from `mesh` does not take it along when deleted: the decimator is created on
  // the same mesh next, and the mesh has its own delete at the end.
  a.DeleteSurface(fromMesh);
  CoarseTriMesh* d = a.CreateValueDecimator(mesh);
  EXPECT_NE(d, nullptr);
  a.DeleteDecimator(d);
  a.DeleteMesh(mesh);
}

namespace {

// A box of 12 triangles [0, 2]^3 and an offset copy.
struct BoxArrays {
  TestSurface box;
  // One identifier per triangle, counted from 1, so triangle index 3 carries 4. The check of
  // `GetCellIds` relies on this.
  std::vector<int> ids;
  // The shift applies to all three axes: 0.5 gives a box from 0.5 to 2.5, which still overlaps the
  // unshifted one.
  explicit BoxArrays(double shift = 0.0) {
    const double lo[3] = {shift, shift, shift}, hi[3] = {2 + shift, 2 + shift, 2 + shift};
    box = MakeBox(lo, hi);
    for (int i = 0; i < box.TriangleCount(); ++i) ids.push_back(i + 1);
  }
};

}  // namespace

// Runs in blocks, one per kind of object. Some locals pass from block to block, such as `counts`,
// `origin`, `h`, `bytes` and the edge counters, so moving a block can change what a later one
// receives.
TEST(MeshLibApiTest, EverySlotOnASmallValidObject) {
  const MeshLibApi& a = *sApi;
  const BoxArrays arrays, shifted(0.5);
  const TestSurface& box = arrays.box;
  const double bounds[6] = {-1, -1, -1, 3, 3, 3};

  // The thread entry changes the team size of the whole process: put it back.
  const int threads = omp_get_max_threads();
  EXPECT_GE(a.InitThreads(), 1);
  omp_set_num_threads(threads);
  a.EmptyEntry1();
  a.EmptyEntry56();

  // Voxeliser (slots 2 to 17, 39, 122, 123, 3).
  PolyhedronVoxelizer* v = a.CreatePolyhedronVoxelizer(0, box.TriangleCount(), box.triangles.data(), box.PointCount(),
                                                       box.points.data());
  ASSERT_NE(v, nullptr);
  a.SetVoxelCountLimits(v, 40, 10);
  a.SetVoxelizerPadding(v, 3.0);
  EXPECT_EQ(a.GetVoxelizerPadding(v), 3.0);
  // Set before the run, and read back unchanged.
  EXPECT_TRUE(a.SetBaseVoxelSize(v, 0.25));
  EXPECT_EQ(a.GetBaseVoxelSize(v), 0.25);
  int counts[3] = {0, 0, 0};
  double origin[3] = {0, 0, 0}, h = 0;
  std::uint8_t* bytes = nullptr;
  // The run writes the grid dimensions, origin and spacing into the locals, and they are used
  // again below.
  EXPECT_TRUE(a.RunVoxelizer(v, 1, counts, origin, &h, &bytes, false));
  ASSERT_NE(bytes, nullptr);
  EXPECT_GT(a.GetFilledVoxelCount(v), 0);
  MeshGrid* vg = a.GetVoxelizerGrid(v);
  ASSERT_GT(vg->mCount, 0);
  // One float per voxel, so the buffer can be sized only after the run has set `mCount`.
  std::vector<float> thickness(static_cast<std::size_t>(vg->mCount));
  float largest = 0, smallest = 0, mean = 0;
  EXPECT_TRUE(a.ComputeVoxelizerThickness(v, thickness.data(), &largest, &smallest, &mean));
  EXPECT_GT(largest, 0.0f);
  EXPECT_NE(a.GetVoxelMesher(v), nullptr);
  // Hands the voxeliser the grid from its own run, so the box is known to lie on it. Rasterising
  // then comes before the two fills.
  a.SetVoxelizerGrid(v, counts, origin, h);
  EXPECT_TRUE(a.RasterizeSurface(v));
  EXPECT_TRUE(a.IdentifyOutsideVoxels(v, 0x88, 0));
  EXPECT_TRUE(a.IdentifyInsideVoxels(v, 0x88, true));
  // An empty grid of 4 x 4 x 4 = 64 bytes: nothing blocks the outside fill, so the corner voxel
  // must receive the full value 0x88.
  std::vector<std::uint8_t> grid(64, 0);
  EXPECT_TRUE(a.IdentifyOutsideVoxelsInGrid(grid.data(), 4, 4, 4, 0x88, 0));
  EXPECT_EQ(grid[0], 0x88);
  a.DeleteVoxelizer(v);

  // Level-set surfaces (slots 21 to 34, 36, 38, 40 to 49, 108, 113, 114, 120, 121, 124, 11).
  const std::vector<double> values(5 * 5 * 5, 1.0);
  // 5 x 5 x 5 = 125 values are supplied. `origin` is no longer zero by choice: it holds what the
  // voxeliser run wrote.
  BoundSurfaces* plain = a.CreateLevelSetSurface(5, 5, 5, 0.5, origin, values.data());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(a.GetLevelSetValues(plain)[7], 1.0);
  BoundSurfaces* s = a.CreateLevelSetSurfaceFromBounds(bounds, 0.25);
  ASSERT_NE(s, nullptr);
  a.SetSurfaceInitMode(s, 0);
  EXPECT_EQ(a.SetSurfacePolyhedron(s, box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(),
                                   true),
            1);
  // Created from the grid of `s`, so that the voxels of the two surfaces correspond when they are
  // combined.
  BoundSurfaces* other = a.CreateLevelSetSurfaceOnGrid(s, bounds);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(a.SetSurfacePolyhedron(other, shifted.box.TriangleCount(), shifted.box.triangles.data(),
                                   shifted.box.PointCount(), shifted.box.points.data(), false),
            1);
  EXPECT_TRUE(a.CombineLevelSets(s, other, 1));
  a.ComputeVoxelFractions(s);
  // The point lies next to the box's bottom face at z = 0 and slightly off round coordinates. The
  // source identifier is read after the combine.
  const int centre = a.GetSurfaceGrid(s)->IndexOfPoint(1.01, 1.01, 0.01);
  EXPECT_GE(a.GetVoxelSourceId(s, centre), 0);
  a.SetIsoValue(s, 0.0);
  // Passing false here and on the next line leaves the iso value 0 as the one used by the
  // extraction below.
  a.EnableSecondIsoValue(s, false, -1.5);
  a.EnableIsoOffset(s, false, 0.0);
  a.SetSurfaceFlags(s, 1);
  a.SetBandWidth(s, 2.0);
  a.SetBandAndDistanceMode(s, 3.5, 1);
  // A level-set surface answers 256 whatever else is set here, while a null one gives 0.
  EXPECT_EQ(a.PrepareSurfacePoints(s, 0.1), 256);
  EXPECT_FALSE(a.MapSurfaceThickness(s, 0, nullptr, nullptr));
  EXPECT_EQ(a.CountSurfaceSamples(s, 0, nullptr, nullptr), 1);
  // The -1 shows that the count is written as 0 even though the returned pointer is null.
  int sampleCount = -1;
  EXPECT_EQ(a.GetSurfaceSamples(s, &sampleCount), nullptr);
  EXPECT_EQ(sampleCount, 0);
  a.SetPointCloudOption(s, 1);
  a.SetPointCloudFlag(s, 1);
  a.ComputeSurfaceThicknessField(s, 0, nullptr, nullptr);
  EXPECT_TRUE(a.BuildSurface(s, 0, 0));
  EXPECT_EQ(a.GetSurfaceVoxelSize(s), 0.25);
  EXPECT_GT(a.GetSurfaceVoxelCount(s), 0);
  MMesh* extracted = a.GetSurfaceMesh(s);
  ASSERT_NE(extracted, nullptr);
  ASSERT_GT(a.GetCellCount(extracted), 0);
  // One value per extracted point, so the surface must have been built before this buffer is
  // sized.
  std::vector<double> perPoint(static_cast<std::size_t>(a.GetPointCount(extracted)), 0.0);
  EXPECT_TRUE(a.ComputeSurfaceThickness(s, perPoint.data(), 1));
  const double query[3] = {1, 1, 1};
  EXPECT_EQ(a.FindClosestTriangle(s, query), -1);
  // Without a thickness field nothing snaps; the surface stays closed.
  a.PostProcessSurface(s, 0.01, 0.0, 0.0);
  int open = -1, nonManifold = -1, folded = -1;
  a.CheckMeshEdges(extracted, &open, &nonManifold, &folded, 30.0);
  EXPECT_EQ(open, 0);
  // Replaces the extracted mesh with the box. The mesh is fetched again for the count, and
  // `extracted` is not used after this.
  a.SetSurfaceMesh(s, box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(), arrays.ids.data());
  EXPECT_EQ(a.GetCellCount(a.GetSurfaceMesh(s)), 12);
  a.DeleteSurface(other);
  a.DeleteSurface(plain);
  a.DeleteSurface(s);

  // Point clouds (slot 19; its queries run through the slots above in WrapPointCloudsTest).
  BoundSurfaces* cloud = a.CreateWrapPointClouds(box.PointCount(), box.points.data(), nullptr);
  ASSERT_NE(cloud, nullptr);
  a.DeleteSurface(cloud);

  // Voxel mesher with per-voxel records (slots 50 to 53).
  VoxelMesherESA* esa = a.CreateVoxelMesherESA(box.TriangleCount(), box.triangles.data(), box.PointCount(),
                                               box.points.data());
  ASSERT_NE(esa, nullptr);
  a.SetTriangleKeys(esa, arrays.ids.data());
  EXPECT_TRUE(a.RunVoxelMesherESA(esa, 2, 64, counts, origin, &h, &bytes));
  EXPECT_GE(a.GetVoxelFaceClass(esa, 0, 0), 0);
  // Released with a plain `delete`, unlike the other objects here, which go through a delete entry
  // of the table.
  delete esa;

  // Triangle meshes (slots 10, 80 to 107, 109 to 112, 116, 125).
  MMesh* m = a.CreateTriMesh(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(),
                             arrays.ids.data());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a.GetCellCount(m), 12);
  EXPECT_EQ(a.GetPointCount(m), 8);
  EXPECT_NE(a.GetCells(m), nullptr);
  EXPECT_NE(a.GetPoints(m), nullptr);
  EXPECT_EQ(a.GetCellIds(m)[3], 4);
  EXPECT_GE(a.FindPoint(m, 2, 2, 2), 0);
  // The diagonal of a cube of edge 2 is the root of 4 + 4 + 4 = 12, about 3.46.
  EXPECT_NEAR(a.GetBoundsDiagonal(m), std::sqrt(12.0), 1e-9);
  double meshBounds[6];
  a.GetMeshBounds(m, meshBounds);
  // Bounds hold the three minima first and then the three maxima, so entry 3 is the largest x.
  EXPECT_EQ(meshBounds[3], 2.0);
  a.ComputeAreaVolume(m);
  EXPECT_NEAR(a.GetArea(m), 24.0, 1e-9);
  EXPECT_NEAR(std::fabs(a.GetVolume(m)), 8.0, 1e-9);
  // Twice the volume over the area: 2 x 8 / 24, about 0.67. For a thin plate this comes close to
  // its thickness, since its two large faces make up nearly all the area.
  EXPECT_NEAR(a.GetThicknessEstimate(m), 2.0 * 8.0 / 24.0, 1e-9);
  std::vector<double> perTriangle(12, 0.0);
  EXPECT_TRUE(a.ComputeTriangleThickness(m, perTriangle.data()));
  EXPECT_GT(perTriangle[0], 0.0);
  EXPECT_EQ(a.CheckMeshEdges(m, &open, &nonManifold, &folded, 30.0), 0);
  double record[6];
  const double thresholds[1] = {5.0};
  a.MeshQualityReport(m, record, 1, thresholds);
  EXPECT_EQ(record[0], 0.0);
  // With a limit of 30 degrees the two coplanar triangles of a face stay together, and the 90
  // degree box edges separate the faces: six patches of two triangles, numbered 0 to 5. The patch
  // getters below need this call first.
  EXPECT_EQ(a.SegmentMeshPatches(m, 30.0), 6);
  EXPECT_EQ(a.GetPatchCellCount(m, 5), 2);
  EXPECT_NE(a.GetPatchCells(m, 5), nullptr);
  EXPECT_NE(a.LabelCellComponents(m), nullptr);
  // The result is 1 for this single closed box and the mesh keeps its triangles, as the steps
  // below need them.
  EXPECT_EQ(a.RemoveInvertedShells(m), 1);
  a.OrientMeshCells(m);
  EXPECT_NE(a.GetPointNormals(m), nullptr);
  EXPECT_NE(a.GetPointLinks(m, 0), nullptr);
  a.SmoothMesh(m, 30.0, 0.1);
  a.ImproveMesh(m, 0.01);
  // Sized from the current count and not from 12, as the mesh has been through smoothing and
  // improvement.
  std::vector<std::uint8_t> markers(static_cast<std::size_t>(a.GetCellCount(m)), 0);
  markers[0] = 1;
  a.SetCellMarkers(m, markers.data());
  // The marked set grows from triangle 0 to some of its neighbours. Deleting the rest must
  // therefore leave more than one triangle but fewer than twelve.
  a.GrowCellMarkers(m);
  a.DeleteUnmarkedCells(m);
  EXPECT_GT(a.GetCellCount(m), 1);
  EXPECT_LT(a.GetCellCount(m), 12);
  a.DeleteCell(m, 0);
  a.CompactMesh(m);
  // Counted after the compaction, so the sum below starts from the triangles that remain.
  const int before = a.GetCellCount(m);
  // Adds to the mesh and does not replace it: the count rises by the 12 triangles of the shifted
  // box.
  a.BuildMeshFromArrays(m, shifted.box.TriangleCount(), shifted.box.triangles.data(), shifted.box.PointCount(),
                        shifted.box.points.data(), nullptr);
  EXPECT_EQ(a.GetCellCount(m), before + 12);
  a.SetCellMarkers(m, nullptr);
  EXPECT_EQ(a.GetPointValues(m), nullptr);
  a.DeleteMesh(m);

  // Decimator (slots 54, 57 to 61, 77 to 79).
  MMesh* d = a.CreateTriMesh(box.TriangleCount(), box.triangles.data(), box.PointCount(), box.points.data(), nullptr);
  CoarseTriMesh* decimator = a.CreateDecimator(d);
  ASSERT_NE(decimator, nullptr);
  // One value for each of the box's eight points; the getter further down writes back into this
  // same buffer.
  std::vector<double> pointValues(8, 1.0);
  a.SetDecimatorValues(decimator, pointValues.data());
  a.LowerDecimatorValues(decimator, pointValues.data());
  a.ComputeDecimatorSizeField(decimator, 1.0);
  a.GetDecimatorValues(decimator, pointValues.data());
  // The first number equals the triangles the box already has, and the run leaves all 12 in place.
  a.SetDecimationParameters(decimator, 12, 1.0, 0.1, 30.0);
  a.SetDecimationMinEdgeLength(decimator, 0.1);
  a.RunDecimation(decimator);
  EXPECT_EQ(a.GetCellCount(d), 12);
  a.DeleteDecimator(decimator);
  // The mesh outlives its decimator and is released through `DeleteTriMesh`, where the other
  // blocks use `DeleteMesh`.
  a.DeleteTriMesh(d);

  // Wrapping, skins, value decimation and remeshing (slots 18, 29, 55, 57 to 60,
  // 62 to 66, 74 to 76, 115, 117 to 119).
  std::vector<int> wrapTriangles = box.triangles;
  BoundSurfaces* wrap = a.CreateWrapBoundSurfaces(12, wrapTriangles.data(), 8, box.points.data());
  ASSERT_NE(wrap, nullptr);
  a.DeleteSurface(wrap);
  BoundSurfaces* skin = a.CreateSkinSurfaces(12, wrapTriangles.data(), 8, box.points.data());
  ASSERT_NE(skin, nullptr);
  a.SetSkinMode(skin, 11);
  a.AddSkinBox(skin, 0, 0, 0, 1, 1, 1);
  a.DeleteSurface(skin);
  MMesh* source = a.CreateTriMesh(12, box.triangles.data(), 8, box.points.data(), nullptr);
  BoundSurfaces* fromMesh = a.CreateWrapBoundSurfacesFromMesh(source);
  ASSERT_NE(fromMesh, nullptr);
  a.DeleteSurface(fromMesh);
  CoarseTriMesh* valueDecimator = a.CreateValueDecimator(source);
  ASSERT_NE(valueDecimator, nullptr);
  a.DeleteDecimator(valueDecimator);
  TriangleMesher* mesher = a.CreateTriangleMesher(10, bounds, 0.5);
  ASSERT_NE(mesher, nullptr);
  a.DeleteTriangleMesher(mesher);
  // This entry takes the points before the triangles, the reverse of the creation entries above.
  MMesh* fromArrays = a.RemeshTriangles(8, box.points.data(), 12, box.triangles.data(), 0.5);
  ASSERT_NE(fromArrays, nullptr);
  EXPECT_GT(a.GetCellCount(fromArrays), 12);
  a.DeleteMesh(fromArrays);
  // One target size per point of `source`. Edges of length 2 against a size of 0.5 must be
  // divided, hence more than 12 triangles.
  const std::vector<double> sizes(8, 0.5);
  MMesh* withValues = a.RemeshMeshWithValues(source, sizes.data());
  ASSERT_NE(withValues, nullptr);
  EXPECT_GT(a.GetCellCount(withValues), 12);
  a.DeleteMesh(withValues);
  MMesh* remeshed = a.RemeshMesh(source, 0.5);
  ASSERT_NE(remeshed, nullptr);
  EXPECT_GT(a.GetCellCount(remeshed), 12);
  QuadMesher* quads = a.CreateQuadMesher(remeshed);
  ASSERT_NE(quads, nullptr);
  MMesh* quadMesh = a.RunQuadMesher(quads);
  ASSERT_NE(quadMesh, nullptr);
  EXPECT_GT(a.GetCellCount(quadMesh), 0);
  a.DeleteQuadMesher(quads);
  // Deleted after the quad mesher that was created on it, and after the last read of `quadMesh`.
  a.DeleteMesh(remeshed);
  MMesh* simplified = a.SimplifyTriangles(12, box.triangles.data(), 8, box.points.data(), 10, 1.0, true);
  ASSERT_NE(simplified, nullptr);
  EXPECT_GT(a.GetCellCount(simplified), 0);
  a.DeleteMesh(simplified);
  a.DeleteMesh(source);

  // Tetrahedraliser (slots 67 to 73).
  TetMeshContext* context = a.CreateTetMeshContext();
  ASSERT_NE(context, nullptr);
  a.SetTetMeshTolerance(context, 1e-4);
  a.SetTetMeshKeepAll(context, false);
  a.SetTetMeshSpacing(context, 0.0);
  // One context serves both this mesh and the hull below, and it is deleted after both have been
  // read.
  MMesh* tets = a.TetrahedralizeSurface(context, box.TriangleCount(), box.triangles.data(), box.PointCount(),
                                        box.points.data());
  ASSERT_NE(tets, nullptr);
  EXPECT_GT(a.GetCellCount(tets), 0);
  MMesh* hull = a.BuildConvexHull(context, box.TriangleCount(), box.triangles.data(), box.PointCount(),
                                  box.points.data());
  ASSERT_NE(hull, nullptr);
  // Triangles are passed this time, unlike in the settings test, and the hull of the box still has
  // 12.
  EXPECT_EQ(a.GetCellCount(hull), 12);
  a.DeleteTetMeshContext(context);
}
