/*
 * Turns level sets and raw triangle meshes into simplified, oriented surfaces and tests whether
 * ports lie inside one. Both simplification routes, from a level set or from polygon data, meet in
 * DecimateAndSmooth, and they differ in who deletes the mesh. The port test runs in two stages:
 * PortProbePoints depends only on the port, so its points can be reused while PortsInsideSurface
 * checks them against a changing shape.
 */
#include "topoopt/setup/ShapeExtraction.h"

#include <vtkMassProperties.h>
#include <vtkOBBTree.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkPolyDataNormals.h>

#include <memory>
#include <vector>

#include "MeshCommon/MeshLibApi.h"
#include "grid/MeshGrid.h"
#include "topoopt/setup/SetupHelpers.h"
#include "topoopt/model/TopoOptModel.h"

namespace {

MeshLibApi* const gApi = GetMeshLibApi();

}  // namespace

// Null means no level set, no mesh or an empty shape, whereas a failed extraction throws. The mesh
// is not deleted here, unlike in SimplifyOwnedMesh.
vtkSmartPointer<vtkPolyData> LevelSetToPolyData(BoundSurfaces* levelSet, double factor) {
  if (!levelSet) return nullptr;
  gApi->SetSurfaceInitMode(levelSet, 1);
  RequireMeshLibrary(gApi->BuildSurface(levelSet, 0, 0), "extract a level set's surface");
  MMesh* mesh = gApi->GetSurfaceMesh(levelSet);
  if (!mesh) return nullptr;
  return DecimateAndSmooth(mesh, gApi->GetSurfaceGrid(levelSet)->mH, factor);
}

vtkSmartPointer<vtkPolyData> DecimateAndSmooth(MMesh* mesh, double h, double factor) {
  // A mesh without triangles is no shape: nothing to decimate or orient.
  if (!mesh || gApi->GetCellCount(mesh) <= 0) return nullptr;
  CoarseTriMesh* decimator = gApi->CreateDecimator(mesh);
  if (!decimator) return nullptr;
  // Both lengths scale with the voxel size, so simplification keeps pace with the grid: factor 0.5
  // at h = 2 gives 1.0.
  gApi->SetDecimationParameters(decimator, kDecimationTarget, factor * h, kDecimationMinEdgeFactor * h,
                                kDecimationFeatureAngle);
  gApi->RunDecimation(decimator);
  gApi->DeleteDecimator(decimator);
  gApi->SmoothMesh(mesh, kDecimationFeatureAngle, kDecimationMinEdgeFactor * h);
  vtkSmartPointer<vtkPolyData> shape = TopoOptModel::TriMeshToPD(mesh);
  if (!shape || shape->GetNumberOfPolys() == 0) return nullptr;
  return shape;
}

vtkSmartPointer<vtkPolyData> SimplifyPolyData(vtkPolyData* surface, double h, double factor) {
  // PDToTriMesh makes a new mesh, whose ownership passes straight on; its null for an unsuitable
  // object comes back as null.
  return SimplifyOwnedMesh(TopoOptModel::PDToTriMesh(surface), h, factor);
}

// Takes ownership of the mesh: the caller must neither use nor delete it afterwards, whatever the
// outcome.
vtkSmartPointer<vtkPolyData> SimplifyOwnedMesh(MMesh* mesh, double h, double factor) {
  if (!mesh) return nullptr;
  // The mesh goes on every way out, exceptions included.
  const std::unique_ptr<MMesh, void (*)(MMesh*)> owned(mesh, [](MMesh* m) { gApi->DeleteTriMesh(m); });
  return DecimateAndSmooth(mesh, h, factor);
}

// Despite the name, returns no mass figures: the volume's sign only decides whether the surface
// has to be turned outward.
vtkSmartPointer<vtkPolyData> ComputeMassProperties(vtkPolyData* surface) {
  if (!surface) return nullptr;
  // The mass filter refuses a surface without polygons; such a surface has
  // nothing to orient.
  if (surface->GetNumberOfPolys() == 0) {
    auto copy = vtkSmartPointer<vtkPolyData>::New();
    copy->DeepCopy(surface);
    return copy;
  }
  vtkNew<vtkMassProperties> mass;
  mass->SetInputData(surface);
  mass->Update();
  // The filter reports the volume as a magnitude; its three projected parts
  // keep the sign of the orientation.
  const double signedVolume = mass->GetKx() * mass->GetVolumeX() + mass->GetKy() * mass->GetVolumeY() +
                              mass->GetKz() * mass->GetVolumeZ();
  // Consistency makes neighbouring polygons agree in winding, and the flip then turns an inward
  // surface round, which a negative volume reveals. Automatic orientation stays off because that
  // sign already settles the direction. Without splitting, sharp edges do not duplicate points.
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(surface);
  normals->SplittingOff();
  normals->ConsistencyOn();
  normals->NonManifoldTraversalOff();
  normals->SetFlipNormals(signedVolume < 0.0);
  normals->AutoOrientNormalsOff();
  normals->ComputeCellNormalsOn();
  normals->ComputePointNormalsOn();
  normals->Update();
  vtkSmartPointer<vtkPolyData> out = normals->GetOutput();
  return out;
}

vtkSmartPointer<vtkPolyData> ExtractConnectedSurface(vtkPolyData* surface) {
  if (!surface) return nullptr;
  vtkNew<vtkPolyDataConnectivityFilter> connectivity;
  connectivity->SetInputData(surface);
  connectivity->SetExtractionMode(VTK_EXTRACT_LARGEST_REGION);
  connectivity->Update();
  vtkSmartPointer<vtkPolyData> out = connectivity->GetOutput();
  return out;
}

// Lists x, y, z triples: the centre of the port's box, the centre of each cell's box, then the
// points. A port with 12 cells and 8 points gives 21 probes, or 63 doubles.
std::vector<double> PortProbePoints(vtkPolyData* port) {
  std::vector<double> probes;
  if (!port) return probes;
  const vtkIdType cells = port->GetNumberOfCells(), points = port->GetNumberOfPoints();
  probes.reserve(3 * static_cast<std::size_t>(1 + cells + points));
  auto addCentre = [&probes](const double b[6]) {
    for (int a = 0; a < 3; ++a) probes.push_back(0.5 * (b[2 * a] + b[2 * a + 1]));
  };
  addCentre(port->GetBounds());
  for (vtkIdType cell = 0; cell < cells; ++cell) {
    double b[6];
    port->GetCellBounds(cell, b);
    addCentre(b);
  }
  for (vtkIdType point = 0; point < points; ++point) {
    double c[3];
    port->GetPoint(point, c);
    probes.insert(probes.end(), c, c + 3);
  }
  return probes;
}

// One inside probe is enough for a port, but every port needs one. A port with an empty probe list
// therefore fails the test, while an empty list of ports passes.
bool PortsInsideSurface(vtkPolyData* surface, const std::vector<std::vector<double>>& probes, double tolerance) {
  if (!surface) return false;
  vtkNew<vtkOBBTree> tree;
  // The tree is built once and serves all ports, as building it costs far more than a query.
  tree->SetDataSet(surface);
  tree->AutomaticOn();
  tree->SetTolerance(tolerance);
  tree->BuildLocator();
  for (const std::vector<double>& port : probes) {
    bool inside = false;
    for (std::size_t k = 0; !inside && k + 2 < port.size(); k += 3) {
      double p[3] = {port[k], port[k + 1], port[k + 2]};
      // VTK answers -1 for inside, 1 for outside and 0 when it cannot tell, so an undecided probe
      // does not count as inside and the next one is tried.
      inside = tree->InsideOrOutside(p) == -1;
    }
    if (!inside) return false;
  }
  return true;
}
