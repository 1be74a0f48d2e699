// The optimised surface from the design level set, the result shape of a step
// with its point arrays, the keep-in convex hull and the symmetry-plane caps.
#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkClipClosedSurface.h>
#include <vtkCubeSource.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPlane.h>
#include <vtkPlaneCollection.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkStringArray.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <omp.h>

#include "MeshCommon/MeshLibApi.h"
#include "appbase/Error.h"
#include "grid/GridField.h"
#include "grid/MeshGrid.h"
#include "topoopt/manufacturing/MillingFieldOperations.h"
#include "topoopt/setup/SetupHelpers.h"
#include "topoopt/setup/ShapeExtraction.h"
#include "topoopt/model/SurfaceArrays.h"
#include "topoopt/model/TopoOptModel.h"
#include "topoopt/model/ModelCodes.h"

namespace {

MeshLibApi* const gApi = GetMeshLibApi();

constexpr char kNoOptimizedGeometry[] = "ERROR(2012): null or empty optimized geometry";
constexpr char kOptimumShape[] = "OptimumShape";
constexpr char kIterationShapeFormat[] = "OptShape%04d";
constexpr char kVMStress[] = "VMStress";
constexpr char kSignedDistance[] = "SignedDistance";
constexpr char kSourceIds[] = "SourceIds";
constexpr char kSourceIdsMap[] = "SourceIdsMap";
constexpr char kLabels[] = "Labels";

// Sampling thresholds of the result-shape arrays: the stress from the voxels
// that hold material, the keep-in distance from every voxel.
constexpr std::uint8_t kSampleFlag = 48;
constexpr std::uint8_t kKeepSampleFlag = 0;
// One voxel diagonal in voxel units: the reach of a keep-in region's ids.
constexpr double kVoxelDiagonal = 1.7320508075688772;
// Largest edge factors of the optimised and the result shape.
constexpr double kShapeFactorConstrained = 2.0;
constexpr double kShapeFactorFree = 2.5;
constexpr double kResultShapeFactor = 5.0;
constexpr double kDefaultBand = 9.0;

}  // namespace

void TopoOptModel::ExtractOptimizedShape(bool project) {
  // Material outside the allowed domain goes; the keep-in regions always stay.
  if (mVoidLevelSet)
    RequireMeshLibrary(gApi->CombineLevelSets(mDesignLevelSet, mVoidLevelSet, LevelSetCombine::kSubtract),
                       "subtract the forbidden region from the design");
  if (mKeepLevelSet)
    RequireMeshLibrary(gApi->CombineLevelSets(mDesignLevelSet, mKeepLevelSet, LevelSetCombine::kUnion),
                       "join the keep-in regions to the design");
  const bool milling = mParams.millingEnabled;
  const int millingType = mParams.millingType;
  if (project && milling && millingType == MillingType::kTwoAndAHalfAxis) {
    GridField field(mGrid, gApi->GetLevelSetValues(mDesignLevelSet));
    RemoveThinSheets(field);
  }
  const double factor =
      mParams.additiveConstraints || mParams.ejectScheme > 0 || mParams.thcknessControlScheme > 0
          ? kShapeFactorConstrained
          : kShapeFactorFree;
  gApi->SetSurfaceInitMode(mDesignLevelSet, 1);
  RequireMeshLibrary(gApi->BuildSurface(mDesignLevelSet, 0, 0), "extract the design surface");
  MMesh* mesh = gApi->GetSurfaceMesh(mDesignLevelSet);
  vtkSmartPointer<vtkPolyData> shape;
  if (mesh) shape = DecimateAndSmooth(mesh, gApi->GetSurfaceGrid(mDesignLevelSet)->mH, factor);
  // A level set always has an output mesh: one without triangles is no shape.
  tovrane::Require(shape, kNoOptimizedGeometry);
  mOptimizedShape = shape;
  StartResultShape();

  const double h = mGrid.mH;
  if (milling && millingType != MillingType::kTwoAndAHalfAxis &&
      millingType != MillingType::kTwoAxisCutting && h > 0.0) {
    mShapeFactor = mParams.millingToolHeadRadius / h;
  } else {
    mShapeFactor = kDefaultBand;
  }
  CalcOptShapeSignedDistanceField(mShapeFactor);
}

void TopoOptModel::CalcOptShapeSignedDistanceField(double band) {
  gApi->SetBandWidth(mDesignLevelSet, (band - 4.0) * 2.0);
  MMesh* mesh = gApi->GetSurfaceMesh(mDesignLevelSet);
  const int pointCount = gApi->GetPointCount(mesh);
  const double* points = gApi->GetPoints(mesh);
  const int triangleCount = gApi->GetCellCount(mesh);
  const int* triangles = gApi->GetCells(mesh);
  RequireMeshLibrary(gApi->SetSurfacePolyhedron(mDesignLevelSet, triangleCount, triangles, pointCount, points, true),
                     "rebuild the design level set from its surface");
  gApi->ComputeVoxelFractions(mDesignLevelSet);
  mGrid.AssignGeometry(*gApi->GetSurfaceGrid(mDesignLevelSet));
}

namespace {

// Von Mises stress of the step at each point of the shape; 0 before any
// analysis.
void SampleStress(vtkPolyData* shape, const MeshGrid& grid, std::vector<double>& vonMises,
                  vtkFloatArray* stress) {
  const vtkIdType n = shape->GetNumberOfPoints();
  GridField stressField(grid, vonMises.data());
  const bool haveStress = vonMises.size() == static_cast<std::size_t>(grid.mCount) && grid.mCount > 0;
  for (vtkIdType j = 0; j < n; ++j) {
    double p[3];
    shape->GetPoint(j, p);
    stress->SetValue(
        j, haveStress ? static_cast<float>(stressField.ValueAt(p[0], p[1], p[2], kSampleFlag)) : 0.0f);
  }
}

// The index, among the names of all ports, of the keep-in region whose
// triangle this is; -1 for none. The keep-in level set numbers the triangles
// of the keep-in regions one region after the other, in map order.
int KeepRegionIndex(const RegionMap& ports, int triangle) {
  int index = 0;
  vtkIdType first = 0;
  for (const auto& [name, region] : ports) {
    if (region && !region->externalRigid && region->mesh) {
      const vtkIdType count = static_cast<vtkIdType>(SurfaceArrays(region->mesh).triangles.size() / 3);
      if (triangle >= first && triangle < first + count) return index;
      first += count;
    }
    ++index;
  }
  return -1;
}

}  // namespace

// A result shape being simplified on a thread of its own, with what it is
// made from: the largest connected part of the extracted surface (held, so
// that its address names it; the port check keeps that part as the optimised
// shape), the surface it was taken from, and the voxel size. Before it
// simplifies, the thread tests the ports against the part (portsInside), with
// the probe points of ports and the tolerance given.
struct PendingResultShape {
  vtkSmartPointer<vtkPolyData> from;
  vtkSmartPointer<vtkPolyData> source;
  double h = 0.0;
  std::shared_ptr<const PortProbeSet> ports;
  double portTolerance = 0.0;
  std::future<vtkSmartPointer<vtkPolyData>> shape;
  // Declared after shape, so destroyed before the thread is waited for.
  std::future<bool> portsInside;
};

namespace {

// The port meshes in map order, with their modification times; null for a
// port without one.
std::vector<std::pair<vtkPolyData*, vtkMTimeType>> PortMeshes(const RegionMap& ports) {
  std::vector<std::pair<vtkPolyData*, vtkMTimeType>> meshes;
  for (const auto& [name, region] : ports) {
    vtkPolyData* mesh = region ? region->mesh.Get() : nullptr;
    meshes.emplace_back(mesh, mesh ? mesh->GetMTime() : 0);
  }
  return meshes;
}

std::vector<std::vector<double>> PortProbes(const RegionMap& ports) {
  std::vector<std::vector<double>> probes;
  for (const auto& [name, region] : ports) probes.push_back(PortProbePoints(region ? region->mesh.Get() : nullptr));
  return probes;
}

}  // namespace

// The probe points of the ports, with the port meshes they were taken from at
// their modification times.
struct PortProbeSet {
  std::vector<std::pair<vtkPolyData*, vtkMTimeType>> ports;
  std::vector<std::vector<double>> probes;
};

std::shared_ptr<const PortProbeSet> TopoOptModel::CurrentPortProbes() {
  if (!mPortProbes || mPortProbes->ports != PortMeshes(mPortRegions)) {
    auto set = std::make_shared<PortProbeSet>();
    // The probes first: reading a port's cells may build them, which the
    // modification times taken after it then include.
    set->probes = PortProbes(mPortRegions);
    set->ports = PortMeshes(mPortRegions);
    mPortProbes = std::move(set);
  }
  return mPortProbes;
}

double TopoOptModel::PortTolerance() const { return mParams.levelSetVoxelSize * 1e-8; }

void TopoOptModel::StartResultShape() {
  // A pending shape of an earlier surface is no longer wanted; its thread is
  // waited for when the last reference goes.
  mPendingResultShape.reset();
  if (!mOptimizedShape || omp_get_max_threads() < 2) return;
  vtkSmartPointer<vtkPolyData> part = ExtractConnectedSurface(mOptimizedShape);
  if (!part) return;
  // The copy is made here, so that the thread shares nothing with this one
  // but the part, which this thread leaves alone until the port test is done
  // (its cells are built here, so that the test only reads it).
  // Owned here until the thread takes it, so that it goes on every way out.
  std::unique_ptr<MMesh, void (*)(MMesh*)> copy(PDToTriMesh(part), [](MMesh* m) { gApi->DeleteTriMesh(m); });
  if (!copy) return;
  if (part->NeedToBuildCells()) part->BuildCells();
  auto pending = std::make_shared<PendingResultShape>();
  pending->from = mOptimizedShape;
  pending->source = part;
  pending->h = mGrid.mH;
  pending->ports = CurrentPortProbes();
  pending->portTolerance = PortTolerance();
  std::promise<bool> portsInside;
  pending->portsInside = portsInside.get_future();
  const double h = mGrid.mH;
  try {
    pending->shape = std::async(
        std::launch::async, [mesh = copy.get(), h, surface = part.Get(), probes = pending->ports,
                             tolerance = pending->portTolerance, ports = std::move(portsInside)]() mutable {
          // One thread: the rebuild running beside it has the others. The
          // simplification gives the same shape on any number of threads.
          omp_set_num_threads(1);
          try {
            ports.set_value(PortsInsideSurface(surface, probes->probes, tolerance));
          } catch (...) {
            ports.set_exception(std::current_exception());
          }
          return SimplifyOwnedMesh(mesh, h, kResultShapeFactor);
        });
    static_cast<void>(copy.release());
  } catch (const std::system_error&) {
    // No thread to be had: the shape is made when it is needed.
    return;
  }
  mPendingResultShape = std::move(pending);
}

void TopoOptModel::AwaitResultShape() const {
  if (mPendingResultShape && mPendingResultShape->shape.valid()) mPendingResultShape->shape.wait();
}

vtkSmartPointer<vtkPolyData> TopoOptModel::ConnectedPartOfShape() {
  const PendingResultShape* pending = mPendingResultShape.get();
  if (pending && pending->from == mOptimizedShape) return pending->source;
  return ExtractConnectedSurface(mOptimizedShape);
}

bool TopoOptModel::PortTestPending() const {
  return mPendingResultShape && mPendingResultShape->portsInside.valid();
}

bool TopoOptModel::PortsInsidePart(vtkPolyData* part) {
  PendingResultShape* pending = mPendingResultShape.get();
  const std::shared_ptr<const PortProbeSet> probes = CurrentPortProbes();
  if (pending && part && pending->source == part && pending->portsInside.valid() && pending->ports == probes &&
      pending->portTolerance == PortTolerance()) {
    return pending->portsInside.get();
  }
  return PortsInsideSurface(part, probes->probes, PortTolerance());
}

vtkSmartPointer<vtkPolyData> TopoOptModel::TakeResultShape() {
  std::shared_ptr<PendingResultShape> pending = std::move(mPendingResultShape);
  if (pending && pending->source == mOptimizedShape && pending->h == mGrid.mH) return pending->shape.get();
  return SimplifyPolyData(mOptimizedShape, mGrid.mH, kResultShapeFactor);
}

void TopoOptModel::WriteIterationShapes() {
  vtkSmartPointer<vtkPolyData> shape = TakeResultShape();
  if (!shape) return;
  const vtkIdType n = shape->GetNumberOfPoints();

  vtkNew<vtkFloatArray> stress;
  stress->SetName(kVMStress);
  stress->SetNumberOfTuples(n);
  SampleStress(shape, mGrid, mVonMisesStress, stress);

  // Distance to the keep-in regions.
  vtkNew<vtkFloatArray> distance;
  distance->SetName(kSignedDistance);
  distance->SetNumberOfTuples(n);
  distance->FillValue(0.0f);
  const MeshGrid* keepGrid = mKeepLevelSet ? gApi->GetSurfaceGrid(mKeepLevelSet) : nullptr;
  double* keepValues = mKeepLevelSet ? gApi->GetLevelSetValues(mKeepLevelSet) : nullptr;
  const bool haveKeep = keepGrid && keepGrid->mCount > 0 && keepValues;
  if (haveKeep) {
    // Every voxel of the keep-in level set carries a distance, but its flag
    // bytes are the voxeliser's classes (outside voxels are 1): sampled from
    // the flagged voxels only, a point outside would never read more than
    // about one voxel and the reach of the ids below would not hold. So every
    // voxel takes part.
    GridField keepField(*keepGrid, keepValues);
    for (vtkIdType j = 0; j < n; ++j) {
      double p[3];
      shape->GetPoint(j, p);
      distance->SetValue(j, static_cast<float>(keepField.ValueAt(p[0], p[1], p[2], kKeepSampleFlag)));
    }
  }

  // Ids of the keep-in regions, as indices into the names of all ports.
  vtkNew<vtkIntArray> sourceIds;
  sourceIds->SetName(kSourceIds);
  sourceIds->SetNumberOfTuples(n);
  sourceIds->FillValue(-1);
  vtkNew<vtkStringArray> names;
  names->SetName(kSourceIdsMap);
  for (const auto& [name, region] : mPortRegions) names->InsertNextValue(name);
  if (!shape->GetFieldData()) shape->SetFieldData(vtkSmartPointer<vtkFieldData>::New());
  shape->GetFieldData()->AddArray(names);
  if (haveKeep) {
    for (vtkIdType j = 0; j < n; ++j) {
      if (!(distance->GetValue(j) <= kVoxelDiagonal)) continue;
      double p[3];
      shape->GetPoint(j, p);
      const int voxel = keepGrid->IndexOfPoint(p[0], p[1], p[2]);
      if (voxel < 0) continue;
      const int triangle = gApi->GetVoxelSourceId(mKeepLevelSet, voxel);
      if (triangle < 0) continue;
      const int index = KeepRegionIndex(mPortRegions, triangle);
      if (index >= 0) sourceIds->SetValue(j, index);
    }
  }
  shape->GetPointData()->AddArray(stress);
  shape->GetPointData()->AddArray(distance);
  shape->GetPointData()->AddArray(sourceIds);

  if (mKeepIterationShapes) {
    char name[32];
    std::snprintf(name, sizeof(name), kIterationShapeFormat, static_cast<int>(mResultShapes.size()));
    mResultShapes[name] = shape;
  } else {
    mResultShapes[kOptimumShape] = shape;
  }
}

vtkSmartPointer<vtkPolyData> TopoOptModel::BuildKeepConvexHull(double offset) {
  BoundsRecord bounds = EmptyBounds();
  std::vector<double> coordinates;
  for (const auto& [name, region] : mPortRegions) {
    if (!region || !region->mesh) continue;
    BoundsRecord b{};
    region->mesh->GetBounds(b.data());
    UniteBounds(bounds, b);
    const SurfaceArrays arrays(region->mesh);
    coordinates.insert(coordinates.end(), arrays.points.begin(), arrays.points.end());
  }
  if (coordinates.empty()) return nullptr;
  const double tolerance = 1e-4 * (BoundsExtent(bounds) + 2.0 * offset);
  TetMeshContext* context = gApi->CreateTetMeshContext();
  gApi->SetTetMeshTolerance(context, tolerance);
  MMesh* hull = nullptr;
  try {
    hull = gApi->BuildConvexHull(context, 0, nullptr, static_cast<int>(coordinates.size() / 3),
                                 coordinates.data());
  } catch (...) {
    gApi->DeleteTetMeshContext(context);
    throw;
  }
  vtkSmartPointer<vtkPolyData> result;
  if (hull) {
    const int pointCount = gApi->GetPointCount(hull);
    const double* points = gApi->GetPoints(hull);
    // The hull's faces and vertex normals point into it: moving a vertex
    // against its normal widens the hull.
    const double* normals = gApi->GetPointNormals(hull);
    const int triangleCount = gApi->GetCellCount(hull);
    const int* cells = gApi->GetCells(hull);
    std::vector<double> moved(points, points + 3 * static_cast<std::size_t>(pointCount));
    if (normals) {
      for (std::size_t i = 0; i < moved.size(); ++i) moved[i] -= offset * normals[i];
    }
    std::vector<std::int32_t> triangles(cells, cells + 3 * static_cast<std::size_t>(triangleCount));
    result = SurfaceArrays::ToPolyData(triangleCount, triangles, pointCount, moved);
  }
  // The hull mesh belongs to the context.
  gApi->DeleteTetMeshContext(context);
  return result;
}

namespace {

// Whether two symmetry planes are the same: normals within 1e-10 and offsets
// equal up to a relative 1e-9.
bool SamePlane(const SymmetryPlane& plane, const SymmetryPlane& other) {
  const double normalDifference =
      std::fabs(plane[0] - other[0]) + std::fabs(plane[1] - other[1]) + std::fabs(plane[2] - other[2]);
  const double d = plane[3], e = other[3];
  const bool sameOffset = (d == 0.0 && e == 0.0) || std::fabs(d - e) <= 1e-9 * (std::fabs(d) + std::fabs(e));
  return normalDifference <= 1e-10 && sameOffset;
}

// The cap of the box (the cube source's output) in the symmetry plane, moved
// through the projection of the box centre onto it: the cells the clip
// generated in the plane, with their points only. Null for a plane without a
// normal.
vtkSmartPointer<vtkPolyData> SymmetryCap(vtkCubeSource* cube, const SymmetryPlane& p, const double centre[3]) {
  const double length2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  if (!(length2 > 0.0)) return nullptr;
  const double t = (p[0] * centre[0] + p[1] * centre[1] + p[2] * centre[2] + p[3]) / length2;
  vtkNew<vtkPlane> plane;
  plane->SetNormal(p[0], p[1], p[2]);
  plane->SetOrigin(centre[0] - t * p[0], centre[1] - t * p[1], centre[2] - t * p[2]);
  vtkNew<vtkPlaneCollection> planes;
  planes->AddItem(plane);
  vtkNew<vtkClipClosedSurface> clip;
  clip->SetInputConnection(cube->GetOutputPort());
  clip->SetClippingPlanes(planes);
  clip->GenerateFacesOn();
  clip->SetScalarMode(2);
  clip->Update();
  vtkPolyData* clipped = clip->GetOutput();
  vtkDataArray* labels = clipped->GetCellData()->GetArray(kLabels);
  auto cap = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> polys;
  vtkNew<vtkIdList> ids;
  std::map<vtkIdType, vtkIdType> renumbered;
  for (vtkIdType c = 0; labels && c < clipped->GetNumberOfCells(); ++c) {
    if (labels->GetTuple1(c) < 1.0) continue;
    clipped->GetCellPoints(c, ids);
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k) {
      const auto [at, added] = renumbered.emplace(ids->GetId(k), points->GetNumberOfPoints());
      if (added) points->InsertNextPoint(clipped->GetPoint(ids->GetId(k)));
      ids->SetId(k, at->second);
    }
    polys->InsertNextCell(ids);
  }
  cap->SetPoints(points);
  cap->SetPolys(polys);
  return cap;
}

}  // namespace

void TopoOptModel::MergeInputGeometries() {
  BoundsRecord box = EmptyBounds();
  bool any = false;
  for (vtkPolyData* surface : {mPortGeometry.Get(), mVoidGeometry.Get(), mSeedGeometry.Get()}) {
    if (!surface || surface->GetNumberOfPoints() == 0) continue;
    BoundsRecord b{};
    surface->GetBounds(b.data());
    UniteBounds(box, b);
    any = true;
  }
  // Without any region surface there is no input box yet.
  if (!any) return;
  box = WidenBounds(box, 3.0 * mParams.levelSetVoxelSize);
  const double centre[3] = {0.5 * (box[0] + box[1]), 0.5 * (box[2] + box[3]), 0.5 * (box[4] + box[5])};

  for (std::int32_t axis : mSymmetryAxes) {
    if (axis < 0 || axis > 2) continue;
    SymmetryPlane plane{0.0, 0.0, 0.0, -centre[axis]};
    plane[static_cast<std::size_t>(axis)] = 1.0;
    bool known = false;
    for (const SymmetryPlane& other : mSymmetryPlanes) {
      if (SamePlane(plane, other)) {
        known = true;
        break;
      }
    }
    if (!known) mSymmetryPlanes.push_back(plane);
  }

  vtkNew<vtkCubeSource> cube;
  cube->SetBounds(box.data());
  cube->Update();
  vtkNew<vtkAppendPolyData> append;
  int caps = 0;
  for (const SymmetryPlane& p : mSymmetryPlanes) {
    vtkSmartPointer<vtkPolyData> cap = SymmetryCap(cube, p, centre);
    if (!cap) continue;
    append->AddInputData(cap);
    ++caps;
  }
  if (caps == 0) {
    mMergedInputGeometry = vtkSmartPointer<vtkPolyData>::New();
    return;
  }
  append->Update();
  mMergedInputGeometry = append->GetOutput();
}

vtkSmartPointer<vtkPolyData> TopoOptModel::TriMeshToPD(MMesh* mesh) {
  const int pointCount = gApi->GetPointCount(mesh);
  const double* points = gApi->GetPoints(mesh);
  const int triangleCount = gApi->GetCellCount(mesh);
  const int* cells = gApi->GetCells(mesh);
  std::vector<double> coordinates;
  std::vector<std::int32_t> triangles;
  if (points) coordinates.assign(points, points + 3 * static_cast<std::size_t>(pointCount));
  if (cells) triangles.assign(cells, cells + 3 * static_cast<std::size_t>(triangleCount));
  vtkSmartPointer<vtkPolyData> surface =
      SurfaceArrays::ToPolyData(cells ? triangleCount : 0, triangles, points ? pointCount : 0, coordinates);
  return ComputeMassProperties(surface);
}

MMesh* TopoOptModel::PDToTriMesh(vtkDataObject* object) {
  vtkPolyData* surface = vtkPolyData::SafeDownCast(object);
  if (!surface) return nullptr;
  const SurfaceArrays arrays(surface);
  return gApi->CreateTriMesh(static_cast<int>(arrays.triangles.size() / 3), arrays.triangles.data(),
                             static_cast<int>(arrays.points.size() / 3), arrays.points.data(), nullptr);
}
