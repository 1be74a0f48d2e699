// The model set-up: from the regions fed in through the facade to the voxel
// model of the run (level sets, starting shape, mask, volumes), and the port
// connectivity check of the shape update.
#include <vtkAppendPolyData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "MeshCommon/MeshLibApi.h"
#include "appbase/Error.h"
#include "grid/GridIndex.h"
#include "grid/VoxelFlags.h"
#include "MeshCommon/core/MPoint.h"
#include "grid/MeshGrid.h"
#include "topoopt/setup/SetupHelpers.h"
#include "topoopt/setup/ShapeExtraction.h"
#include "topoopt/setup/VoxelBudget.h"
#include "topoopt/model/SurfaceArrays.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/model/ModelCodes.h"

namespace {

// Builds the voxel state from which a run starts or restarts. buildTopoInitialShape drives the
// other steps: it settles the voxel size and the domain, turns the start surface into the design
// level set, then gathers what is forbidden in mVoidLevelSet and what must stay in mKeepLevelSet.
// BuildMask turns those two into one byte per voxel, and ComputeVolume sums the flag bytes of the
// design grid. The steps hand results on through members of the model, so their order matters:
// later level sets are created on the design grid, and the mask needs every obstacle and slab
// joined first.
MeshLibApi* const gApi = GetMeshLibApi();

constexpr char kNoPorts[] = "ERROR(2008): invalid no load or constraint ports for solution.";
// Only the start of a message: RefuseRegionsWithoutSurface appends region names to it and compares
// lengths to see whether it added one.
constexpr char kNoSurface[] = "ERROR(2014):";
constexpr char kVoxelTooLarge[] = "ERROR(2009): Voxel size too large for problem domain.";
constexpr char kVoxelTooSmallLog[] =
    "\n \n Voxel size too small for problem domain. Please use coarser grid!";
constexpr char kVoxelTooSmall[] =
    "ERROR(2021): Voxel size too small for problem domain. Please use coarser grid!";
constexpr char kObstacleTooBig[] =
    "ERROR(2020): Obstacle geometry is incompatibly bigger than starting shape/preserve geometry; Please "
    "review "
    "your obstacle or lower synthesis resolution.";
// No rule of tool access is defined for four-axis milling: its surface could
// never move, so the run is refused before any grid is built.
constexpr char kFourAxisMilling[] = "ERROR(2018): Four axis milling is not supported";
// Two-axis cutting confines the part to the slab of its keep-in regions;
// without them the slab, and so the shape, would be empty.
constexpr char kEmptyCuttingSlab[] = "ERROR(2012): null or empty optimized geometry";
constexpr char kKeepInTooBig[] = "ERROR(2013): keep in volume exceeds initial volume";

// The largest port side spans at least this many voxels and at most kMaxPortVoxels.
constexpr double kMinPortVoxels = 64.0;
// A larger span is not refused: PortDomain raises the voxel size until the largest side fits.
constexpr double kMaxPortVoxels = 2048.0;
// Relative slack of the smallest span: well above single-precision rounding.
constexpr double kPortSpanTolerance = 1e-6;
// Margin of the port bounds as a share of their extent.
constexpr double kMarginShare = 0.02;
// Largest single-precision value: the start of the slab projections.
constexpr double kFloatMax = 3.4028234663852886e38;

// VTK fills the six values as xmin, xmax, ymin, ymax, zmin, zmax, while the grid calls take the
// three minima first, so bounds must pass through BoundsToBox before they reach the mesh library.
BoundsRecord SurfaceBounds(vtkPolyData* surface) {
  BoundsRecord b{};
  surface->GetBounds(b.data());
  return b;
}

// A mesh-library creation that returned null ends the set-up: the grid that
// was asked for cannot be held at this voxel size.
[[noreturn]] void VoxelSizeTooSmall(TopoOptModel& model) {
  // Logged before the throw, so the run log holds the refusal however the exception is handled
  // further up.
  model.AppendRunLog(kVoxelTooSmallLog);
  throw tovrane::RunError(kVoxelTooSmall);
}

// The result can be null, which each caller tests before use. A surface made only to be combined
// into another is deleted by its caller afterwards.
BoundSurfaces* CreateOnGrid(BoundSurfaces* grid, const BoundsRecord& bounds) {
  const std::array<double, 6> box = BoundsToBox(bounds);
  return gApi->CreateLevelSetSurfaceOnGrid(grid, box.data());
}

// Lengths of the resolution report: millimetres cut to two decimals.
double ReportMillimetres(double metres) { return static_cast<std::int32_t>(metres * 100000.0) * 0.01; }

// Enclosed volume of a closed surface from the signed tetrahedra to the origin.
double EnclosedVolume(vtkPolyData* surface) {
  const SurfaceArrays arrays(surface);
  const MPoint origin;
  double sum = 0.0;
  // Each triangle spans a tetrahedron with the origin, signed by the side it faces, so the parts
  // outside a closed surface cancel. The test t + 2 < size ends at once on an empty list and
  // leaves out an incomplete last triple.
  for (std::size_t t = 0; t + 2 < arrays.triangles.size(); t += 3) {
    const MPoint* p[3];
    for (int c = 0; c < 3; ++c)
      p[c] = MPoint::At(&arrays.points[3 * static_cast<std::size_t>(arrays.triangles[t + c])]);
    sum += origin.TetraVolume(p[0], p[1], p[2]);
  }
  // The sign only tells which way the triangles are wound, so an inside-out surface gives the same
  // volume.
  return std::fabs(sum);
}

}  // namespace

void TopoOptModel::PrepareInputGeometries() {
  PrepareGeometrySet(mVoidRegions, mVoidGeometry);
  PrepareGeometrySet(mPortRegions, mPortGeometry);
  PrepareGeometrySet(mSeedRegions, mSeedGeometry);
  if (!mSymmetryAxes.empty() || !mSymmetryPlanes.empty()) MergeInputGeometries();
}

void TopoOptModel::PrepareGeometrySet(const RegionMap& regions, vtkSmartPointer<vtkPolyData>& slot) {
  // Regions without a surface are left out here; the set-up refuses them by
  // name before it uses any merged surface.
  vtkNew<vtkAppendPolyData> append;
  int appended = 0;
  for (const auto& [name, region] : regions) {
    if (!region || !region->mesh) continue;
    append->AddInputData(region->mesh);
    ++appended;
  }
  if (appended == 0) {
    slot = nullptr;
    return;
  }
  append->Update();
  // Appending concatenates the meshes without a boolean union, so overlapping regions still cross
  // each other in the appended surface. SeedUnionSurface therefore works from the single regions
  // and not from this merged one.
  slot = ComputeMassProperties(append->GetOutput());
}

void TopoOptModel::SetupLSGrid(LevelSetHandle surface, vtkSmartPointer<vtkPolyData> shape, bool fractions) {
  const SurfaceArrays arrays(shape.Get());
  // Both arrays are flat, with three indices per triangle and three coordinates per point: a box
  // gives 36 indices and 24 coordinates, hence 12 triangles and 8 points.
  const int triangleCount = static_cast<int>(arrays.triangles.size() / 3);
  const int pointCount = static_cast<int>(arrays.points.size() / 3);
  RequireMeshLibrary(gApi->SetSurfacePolyhedron(surface, triangleCount, arrays.triangles.data(), pointCount,
                                                arrays.points.data(), fractions),
                     "build a level set from a surface");
}

void TopoOptModel::buildTopoInitialShape(bool rebuild) {
  if (mParams.MillingIs(MillingType::kFourAxis)) throw tovrane::RunError(kFourAxisMilling);
  mElementVoxels.clear();
  std::array<double, 6> box{};
  // Must come before ReleaseGrids, because the box is read from the design grid of the previous
  // build.
  const bool previousGrid = PreviousGridBox(rebuild, box);
  ReleaseGrids(rebuild);
  double h = SetupVoxelSize(rebuild);
  RefuseRegionsWithoutSurface();
  double margin = 0.0;
  // PortDomain may raise h and also sets the margin, so no grid may be created with the voxel size
  // from before this call.
  BoundsRecord domain = PortDomain(h, margin);
  vtkSmartPointer<vtkPolyData> start = StartingShape(rebuild, h, margin, domain, box);
  // The widening acts on the domain only, after the start shape has been chosen. With a voxel size
  // of 0.001 m and a tool head radius of 0.02 m, each side moves out by 0.025 m.
  if (mParams.millingEnabled && MillingType::IsToolAccess(mParams.millingType)) {
    // Room for the milling tool.
    domain = WidenBounds(domain, 5.0 * h + mParams.millingToolHeadRadius);
  }
  SettleDomain(previousGrid, margin, domain, box);

  CheckVoxelBudget(box, h);
  mDesignLevelSet = gApi->CreateLevelSetSurfaceFromBounds(box.data(), h);
  if (!mDesignLevelSet) VoxelSizeTooSmall(*this);
  SetupLSGrid(mDesignLevelSet, start, false);
  start = nullptr;
  // For two-and-a-half-axis milling the allowed space is drawn in by one voxel, both at the domain
  // box and at rigid obstacles.
  const double inset = mParams.MillingIs(MillingType::kTwoAndAHalfAxis) ? 1.0 : 0.0;
  BuildAllowedDomain(box, domain, h, inset);
  const std::vector<vtkSmartPointer<vtkPolyData>> keepList = BuildKeepLevelSet(margin);
  // Zero stands for "not yet measured", so a rebuild keeps the first sum. The surfaces are
  // measured one by one, not from the joined level set.
  if (mKeepInVolume == 0.0) {
    // Once per run.
    for (const auto& surface : keepList) mKeepInVolume += EnclosedVolume(surface);
  }
  AddObstacles(margin, inset);

  // The slab has to be joined to mVoidLevelSet before BuildMask reads it, otherwise voxels outside
  // the slab would stay design voxels.
  AddMillingSlab(keepList, domain, h);
  ExtractOptimizedShape(false);
  BuildMask();
  mNearTarget = false;
  // BuildMask must have run by now, since ComputeVolume limits its range by the mVoxelCount set
  // there.
  mGrid.AssignGeometry(*gApi->GetSurfaceGrid(mDesignLevelSet));
  const double volume = ComputeVolume(mGrid);
  mStepVolume = mCurrentVolume = volume;
  if (!rebuild && mInitialVolume == 0.0) {
    // The initial volume of a run that is not a restart.
    mInitialVolume = volume;
    if (mAutoRefineMesh) mNextRefineReduction = mReductionPerRefine;
    // Needs mKeepInVolume and mInitialVolume, both settled above, and may lower the reduction
    // targets of the run.
    CheckKeepInVolume();
  }
  if (!mMergedInputGeometry && mSymmetryPlanes.size() + mSymmetryAxes.size() != 0) MergeInputGeometries();
  ReportResolution();
}

bool TopoOptModel::PreviousGridBox(bool rebuild, std::array<double, 6>& box) const {
  // On false the box is left untouched, and SettleDomain later derives one from the domain unless
  // a stored domain is given.
  if (!rebuild || !mDesignLevelSet) return false;
  const MeshGrid* g = gApi->GetSurfaceGrid(mDesignLevelSet);
  box = {g->mOrigin[0], g->mOrigin[1], g->mOrigin[2], g->mFarCorner[0], g->mFarCorner[1], g->mFarCorner[2]};
  return true;
}

double TopoOptModel::SetupVoxelSize(bool rebuild) {
  double h = mParams.levelSetVoxelSize;
  if (!rebuild || !mAutoRefineMesh) return h;
  // Finer by the progress of the run, while the grid stays within its voxel
  // budget.
  const double p =
      mInitialVolume > 0.0 ? (mInitialVolume - mCurrentVolume) / (mInitialVolume - mKeepInVolume) : 0.0;
  // The factor falls from 1 as material is removed. With an initial volume of 1.0, a keep-in
  // volume of 0.2 and a current volume of 0.6, p is 0.5; a power of 1 then halves the voxel size.
  const double w = std::pow(1.0 - p, mRefinePowerScale);
  const double refined = h * w;
  if (mMaxVoxelCount != 0 && refined > 0.0 && mStepVolume > 0.0) {
    // Estimates the voxels that the material alone would fill at the finer size: 0.001 m^3 at
    // 0.001 m makes 1,000,000. At or above the limit the old size stays and automatic refinement
    // is switched off.
    if (static_cast<double>(mMaxVoxelCount) > mStepVolume / (refined * refined * refined)) {
      // The voxel count grows with the cube of the refinement, so halving the size multiplies this
      // share by 8.
      mGpuMemoryShare /= w * w * w;
      h = refined;
    } else {
      mAutoRefineMesh = false;
    }
  } else {
    h = refined;
  }
  return h;
}

// Must run before the region meshes are used, because the later loops read region->mesh without a
// test. All three maps are searched before the throw, so one message names every region that lacks
// a surface.
void TopoOptModel::RefuseRegionsWithoutSurface() {
  mSetupVoxelMap.clear();
  if (mPortRegions.empty()) throw tovrane::RunError(kNoPorts);
  std::string missing = kNoSurface;
  for (const RegionMap* regions : {&mPortRegions, &mVoidRegions, &mSeedRegions}) {
    for (const auto& [name, region] : *regions) {
      if (!region || !region->mesh) missing += "\t" + name;
    }
  }
  if (missing.size() > sizeof(kNoSurface) - 1) throw tovrane::RunError(missing);
}

BoundsRecord TopoOptModel::PortDomain(double& h, double& margin) const {
  // The largest port side spans 64 to 2048 voxels.
  BoundsRecord portBounds = EmptyBounds();
  for (const auto& [name, region] : mPortRegions) UniteBounds(portBounds, SurfaceBounds(region->mesh));
  const double extent = BoundsExtent(portBounds);
  // A side of 4.096 m at 0.001 m would span 4096 voxels, so h becomes 0.002 m and the span 2048.
  // The caller's h changes too, as it is passed by reference.
  if (extent / kMaxPortVoxels > h) h = extent / kMaxPortVoxels;
  // Region points are stored in single precision, so a side of exactly 64
  // voxels can come back a few parts in 10^8 short (0.12 m reads as
  // 0.1199999973); such a side still spans its 64 voxels.
  if (extent / h < kMinPortVoxels * (1.0 - kPortSpanTolerance)) throw tovrane::RunError(kVoxelTooLarge);
  // For a port extent of 0.1 m the margin is 0.002 m. The same length later pads the small grids
  // around single regions.
  margin = kMarginShare * extent;
  BoundsRecord domain = EmptyBounds();
  for (const auto& [name, region] : mPortRegions)
    UniteBounds(domain, WidenBounds(SurfaceBounds(region->mesh), margin));
  return domain;
}

vtkSmartPointer<vtkPolyData> TopoOptModel::StartingShape(bool rebuild, double h, double margin,
                                                         BoundsRecord& domain, std::array<double, 6>& box) {
  // Components missing from makeDirection stay zero, so a short or empty vector is accepted.
  double buildDirection[3] = {0.0, 0.0, 0.0};
  for (std::size_t a = 0; a < 3 && a < mParams.makeDirection.size(); ++a)
    buildDirection[a] = mParams.makeDirection[a];
  // A rebuild goes on from the last optimised shape and only makes sure that the domain covers it
  // and the seeds. With a positive expansion scale the box of the new grid is replaced as well;
  // otherwise the previous box stands.
  if (rebuild && mOptimizedShape) {
    BoundsRecord shapeBounds = SurfaceBounds(mOptimizedShape);
    if (!mSeedRegions.empty() && mSeedGeometry) UniteBounds(shapeBounds, SurfaceBounds(mSeedGeometry));
    if (mDomainExpensionScaleOnMeshRefine > 0.0) {
      const double g = mDomainExpensionScaleOnMeshRefine * h;
      if (mParams.additiveConstraints) {
        ExpandBoundsTowards(shapeBounds, g, buildDirection);
      } else {
        shapeBounds = WidenBounds(shapeBounds, g);
      }
      UniteBounds(domain, shapeBounds);
      box = BoundsToBox(domain);
    } else {
      UniteBounds(domain, shapeBounds);
    }
    return mOptimizedShape;
  }
  // Without seeds the run starts from a hull around the keep-in geometry.
  if (mSeedRegions.empty()) return BuildKeepConvexHull(margin);
  BoundsRecord seedBounds = SurfaceBounds(mSeedGeometry);
  // With additive constraints the extra room is laid out along the build direction instead of
  // equally on all sides.
  if (mParams.additiveConstraints) {
    ExpandBoundsTowards(seedBounds, 2.0 * margin, buildDirection);
  } else {
    seedBounds = WidenBounds(seedBounds, 2.0 * margin);
  }
  UniteBounds(domain, seedBounds);
  // A single seed needs no union, so its surface is used as it is and no temporary grid is built.
  if (mSeedRegions.size() == 1) return mSeedGeometry;
  return SeedUnionSurface(seedBounds, h, margin);
}

vtkSmartPointer<vtkPolyData> TopoOptModel::SeedUnionSurface(const BoundsRecord& seedBounds, double h,
                                                            double margin) {
  // The surface of the union of the seeds' level sets.
  const std::array<double, 6> seedBox = BoundsToBox(seedBounds);
  CheckVoxelBudget(seedBox, h);
  BoundSurfaces* seeds = gApi->CreateLevelSetSurfaceFromBounds(seedBox.data(), h);
  if (!seeds) VoxelSizeTooSmall(*this);
  auto region = mSeedRegions.begin();
  // The first seed is written straight into the grid that covers all seeds. Each further seed gets
  // a smaller grid around its own bounds, is joined and then deleted, so only one extra grid
  // exists at a time.
  SetupLSGrid(seeds, region->second->mesh, false);
  for (++region; region != mSeedRegions.end(); ++region) {
    BoundSurfaces* seed = CreateOnGrid(seeds, WidenBounds(SurfaceBounds(region->second->mesh), margin));
    if (!seed) {
      // The exception leaves this method, so the collecting grid has to be deleted first.
      gApi->DeleteSurface(seeds);
      VoxelSizeTooSmall(*this);
    }
    SetupLSGrid(seed, region->second->mesh, false);
    RequireMeshLibrary(gApi->CombineLevelSets(seeds, seed, LevelSetCombine::kUnion), "join the starting shapes");
    gApi->DeleteSurface(seed);
  }
  vtkSmartPointer<vtkPolyData> surface = LevelSetToPolyData(seeds, 2.0);
  gApi->DeleteSurface(seeds);
  return surface;
}

void TopoOptModel::SettleDomain(bool previousGrid, double margin, BoundsRecord& domain,
                                std::array<double, 6>& box) {
  // A restart's stored domain is taken exactly, once.
  if (mDomainBoundsGiven) {
    domain = mDomainBounds;
    box = BoundsToBox(domain);
    mDomainBoundsGiven = false;
  } else {
    mDomainBounds = domain;
    // A fresh grid gets two margins of space around the domain: with a margin of 0.002 m each side
    // moves out by 0.004 m. With a previous grid the box stays as PreviousGridBox or StartingShape
    // left it.
    if (!previousGrid) box = BoundsToBox(WidenBounds(domain, 2.0 * margin));
  }
}

void TopoOptModel::BuildAllowedDomain(const std::array<double, 6>& box, const BoundsRecord& domain, double h,
                                      double inset) {
  // Positive inside the domain box, shrunk by `inset` voxels.
  mVoidLevelSet = gApi->CreateLevelSetSurfaceOnGrid(mDesignLevelSet, box.data());
  if (!mVoidLevelSet) VoxelSizeTooSmall(*this);
  std::vector<double> corners;
  AppendBoundsCorners(WidenBounds(domain, 0.1 * h), corners);
  RequireMeshLibrary(gApi->SetSurfacePolyhedron(mVoidLevelSet, 12, kBoxTriangles, 8, corners.data(), false),
                     "build the level set of the design domain");
  // The negation makes the level set negative outside the box. Negative therefore means forbidden,
  // and each obstacle or slab joined later by union adds to the forbidden space.
  NegateLevelSet(mVoidLevelSet, inset);
}

std::vector<vtkSmartPointer<vtkPolyData>> TopoOptModel::BuildKeepLevelSet(double margin) {
  // The union of the true keep-in regions.
  std::vector<vtkSmartPointer<vtkPolyData>> keepList;
  for (const auto& [name, region] : mPortRegions) {
    // Ports marked as external rigid are left out, so they neither mark keep-in voxels nor count
    // in the keep-in volume or the milling slab.
    if (!region->externalRigid) keepList.push_back(region->mesh);
  }
  if (keepList.empty()) return keepList;
  BoundsRecord keepBounds = EmptyBounds();
  for (const auto& surface : keepList) UniteBounds(keepBounds, SurfaceBounds(surface));
  // This grid covers the united bounds of all keep-in regions, so every region joined below lies
  // within it.
  mKeepLevelSet = CreateOnGrid(mDesignLevelSet, WidenBounds(keepBounds, margin));
  if (!mKeepLevelSet) VoxelSizeTooSmall(*this);
  SetupLSGrid(mKeepLevelSet, keepList.front(), false);
  for (std::size_t k = 1; k < keepList.size(); ++k) {
    BoundSurfaces* keep = CreateOnGrid(mDesignLevelSet, WidenBounds(SurfaceBounds(keepList[k]), margin));
    if (!keep) VoxelSizeTooSmall(*this);
    SetupLSGrid(keep, keepList[k], false);
    RequireMeshLibrary(gApi->CombineLevelSets(mKeepLevelSet, keep, LevelSetCombine::kUnion),
                       "join the keep-in regions");
    gApi->DeleteSurface(keep);
  }
  return keepList;
}

void TopoOptModel::AddObstacles(double margin, double inset) {
  // Material is forbidden inside an obstacle, or only allowed inside a rigid one.
  for (const auto& [name, region] : mVoidRegions) {
    BoundSurfaces* obstacle = CreateOnGrid(mDesignLevelSet, WidenBounds(SurfaceBounds(region->mesh), margin));
    tovrane::Require<tovrane::ObjectiveError>(obstacle, kObstacleTooBig);
    SetupLSGrid(obstacle, region->mesh, false);
    // Negating a rigid region makes its outside negative, so the union forbids everything beyond
    // it and not its inside.
    if (region->externalRigid) NegateLevelSet(obstacle, inset);
    RequireMeshLibrary(gApi->CombineLevelSets(mVoidLevelSet, obstacle, LevelSetCombine::kUnion),
                       "join an obstacle to the forbidden region");
    gApi->DeleteSurface(obstacle);
  }
}

void TopoOptModel::ReportResolution() {
  std::ostringstream report;
  report << "\n************ Resolution (" << mGrid.mNx << "x" << mGrid.mNy << "x" << mGrid.mNz
         << "), Voxel size: " << ReportMillimetres(mGrid.mH) << " mm ************";
  const int counts[3] = {mGrid.mNx, mGrid.mNy, mGrid.mNz};
  double far[3];
  for (int a = 0; a < 3; ++a) far[a] = counts[a] * mGrid.mH + mGrid.mOrigin[a];
  report << "\n\t Bounding Box in mm (" << ReportMillimetres(mGrid.mOrigin[0]) << ", "
         << ReportMillimetres(mGrid.mOrigin[1]) << ", " << ReportMillimetres(mGrid.mOrigin[2]) << ") : ("
         << ReportMillimetres(far[0]) << ", " << ReportMillimetres(far[1]) << ", "
         << ReportMillimetres(far[2]) << ")";
  AppendRunLog(report.str());
}

void TopoOptModel::BuildMask() {
  mGrid.AssignGeometry(*gApi->GetSurfaceGrid(mDesignLevelSet));
  mVoxelCount = mGrid.mCount;
  mVoxelMask.assign(static_cast<std::size_t>(mVoxelCount), VoxelMask::kDesign);
  const int nx = mGrid.mNx, ny = mGrid.mNy, nz = mGrid.mNz;
  std::uint8_t* mask = mVoxelMask.data();

  // Marks every voxel of the grid that has a negative value of the level set
  // at one of its 8 cell corners (mapped onto the level set's own grid).
  auto markCorners = [&](BoundSurfaces* levelSet, auto mark) {
    const MeshGrid& g = *gApi->GetSurfaceGrid(levelSet);
    const double* values = gApi->GetLevelSetValues(levelSet);
    if (!values || g.mCount <= 0) return;
    double offset[3];
    // The small addend keeps a rounded offset from being cut to the cell below: 2.9999999 becomes
    // 3.0000099 and is truncated to 3.
    for (int a = 0; a < 3; ++a) offset[a] = (mGrid.mOrigin[a] - g.mOrigin[a]) / g.mH + 1e-5;
    const int gn[3] = {g.mNx, g.mNy, g.mNz};
#pragma omp parallel for schedule(static)
    for (int k = 0; k < nz; ++k) {
      for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
          const int index = i + nx * (j + ny * k);
          const double pos[3] = {i + offset[0], j + offset[1], k + offset[2]};
          bool inside = true;
          for (int a = 0; a < 3; ++a) inside = inside && pos[a] >= 0.0 && pos[a] < gn[a];
          if (!inside) continue;
          // Truncation equals rounding down here because negative positions have been skipped
          // above.
          const int m = static_cast<int>(pos[0]) +
                        g.mNx * (static_cast<int>(pos[1]) + g.mNy * static_cast<int>(pos[2]));
          if (m <= 0) continue;
          for (int c = MeshGrid::kCellCornerBegin; c < MeshGrid::kOffsetCount; ++c) {
            const int corner = m + g.mOffsets[c];
            // Corners past the end of the grid are skipped, so cells at the upper rim read no
            // foreign memory.
            if (corner < g.mCount && values[corner] < 0.0) {
              mark(index);
              break;
            }
          }
        }
      }
    }
  };
  auto border = [&](int i, int j, int k) {
    return i < 2 || i >= nx - 2 || j < 2 || j >= ny - 2 || k < 2 || k >= nz - 2;
  };

#pragma omp parallel for schedule(static)
  // The two outermost layers on each side become void: with nx = 100, i = 0, 1, 98 and 99. An axis
  // of four voxels or fewer leaves no design voxel at all.
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        if (border(i, j, k)) mask[i + nx * (j + ny * k)] = VoxelMask::kVoid;
  // Keep-in is written before void, and the void pass changes design voxels only. A voxel touched
  // by both therefore stays keep-in, while the border stays void even where a keep-in region
  // reaches it.
  if (mKeepLevelSet) {
    markCorners(mKeepLevelSet, [&](int index) {
      const auto [i, j, k] = CellOfIndex(index, nx, nx * ny);
      if (!border(i, j, k)) mask[index] = VoxelMask::kKeepIn;
    });
  }
  if (mVoidLevelSet) {
    markCorners(mVoidLevelSet, [&](int index) {
      if (mask[index] == VoxelMask::kDesign) mask[index] = VoxelMask::kVoid;
    });
  }
}

void TopoOptModel::AddMillingSlab(const std::vector<vtkSmartPointer<vtkPolyData>>& keepList,
                                  const BoundsRecord& domainBounds, double h) {
  if (!mParams.MillingIs(MillingType::kTwoAxisCutting) || mParams.millingDirections.empty()) return;
  if (keepList.empty()) throw tovrane::RunError(kEmptyCuttingSlab);
  const MPoint d = mParams.millingDirections.front();
  double lo = kFloatMax, hi = -kFloatMax;
  for (const auto& surface : keepList) {
    const BoundsRecord b = SurfaceBounds(surface);
    // The bits of k pick a corner of the bounding box: k = 5 takes the largest x, the smallest y
    // and the largest z. The slab thus spans the boxes of the regions, which may be wider than the
    // regions themselves.
    for (int k = 0; k < 8; ++k) {
      const double x = (k & 1) ? b[1] : b[0], y = (k & 2) ? b[3] : b[2], z = (k & 4) ? b[5] : b[4];
      const double projection = x * d.x + y * d.y + z * d.z;
      lo = std::min(lo, projection);
      hi = std::max(hi, projection);
    }
  }
  mSlabMin = lo;
  mSlabMax = hi;
  const double centre = (lo + hi) / 2.0, halfWidth = (hi - lo) / 2.0;

  BoundSurfaces* slab = CreateOnGrid(mDesignLevelSet, WidenBounds(domainBounds, 0.1 * h));
  if (!slab) VoxelSizeTooSmall(*this);
  const MeshGrid& g = *gApi->GetSurfaceGrid(slab);
  double* values = gApi->GetLevelSetValues(slab);
  if (values) {
    const int nx = g.mNx, ny = g.mNy, nz = g.mNz;
#pragma omp parallel for schedule(static)
    for (int k = 0; k < nz; ++k) {
      for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
          const double px = g.mOrigin[0] + g.mH * i, py = g.mOrigin[1] + g.mH * j,
                       pz = g.mOrigin[2] + g.mH * k;
          // Positive inside the slab and negative outside, counted in voxels if d has unit length.
          // With a half width of 0.01 m and h = 0.001 m, the centre plane gets 10 and a point
          // 0.012 m away gets -2.
          values[i + nx * (j + ny * k)] =
              (halfWidth - std::fabs(px * d.x + py * d.y + pz * d.z - centre)) / h;
        }
      }
    }
  }
  RequireMeshLibrary(gApi->CombineLevelSets(mVoidLevelSet, slab, LevelSetCombine::kUnion),
                     "join the cutting slab's outside to the forbidden region");
  gApi->DeleteSurface(slab);
}

void TopoOptModel::CheckKeepInVolume() {
  const double keep = mKeepInVolume, initial = mInitialVolume;
  if (keep > initial) throw tovrane::ObjectiveError(kKeepInTooBig);
  // Without an initial volume there is no share to limit.
  if (!(initial > 0.0)) return;
  // At most 95 percent of the removable material may go. An initial volume of 1.0 with 0.2 kept
  // gives a limit of 76 percent, which leaves 0.24.
  const double limit = (initial - keep) * 95.0 / initial;
  std::vector<double>& levels = mParams.volumeReductionLevels;
  if (levels.empty()) {
    levels.push_back(limit);
  } else {
    // Cuts the list at the first level above the limit: 30, 80, 90 with a limit of 76 becomes 30,
    // 76.
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (levels[i] > limit) {
        levels[i] = limit;
        levels.resize(i + 1);
        break;
      }
    }
  }
  if (limit < mParams.targetVolumeReductionInPercent) {
    mParams.targetVolumeReductionInPercent = limit;
    mParams.targetVolume = (1.0 - 0.01 * limit) * initial;
  }
}

bool TopoOptModel::CheckPortsConnected() {
  vtkSmartPointer<vtkPolyData> largest = ConnectedPartOfShape();
  // On failure mOptimizedShape is left as it was; it is replaced only by a part that passed both
  // tests.
  if (!largest || !PortsInsidePart(largest)) return false;
  mOptimizedShape = largest;
  return true;
}

double TopoOptModel::ComputeVolume(const MeshGrid& grid) const {
  // The first z-slab, the last z-slab and the nx + 1 voxels before it are not
  // counted; the range never reaches beyond the grid's own bytes.
  const std::uint8_t* bytes = grid.mFlags;
  if (!bytes) return 0.0;
  const int begin = grid.mNxy;
  // For a 10 x 10 x 10 grid the range runs from 100 up to, but not including, 889. On a grid with
  // too few slabs the end falls below the start and the volume is zero.
  const int end = std::min(mVoxelCount, grid.mCount) - grid.mNx - grid.mNxy - 1;
  double sum = 0.0;
  for (int i = begin; i < end; ++i) {
    // Maps byte 128 to an empty voxel and 255 to a full one, so 192 counts as about 0.504 of a
    // voxel.
    if (VoxelFlags::IsSolid(bytes[i])) sum += (bytes[i] - 128) / 127.0;
  }
  return sum * grid.mH3;
}
