/*
 * Builds ready-to-use refiner models for tests by two routes: unit cubes added straight to the
 * model, or a VTK tetra grid flattened into coordinate and connectivity arrays and read back in.
 * Both routes describe the boundary last, once the tetrahedra and their node positions are final.
 * Each model is returned on the heap because it points at settings and a triangle index stored
 * beside it in the same object.
 */
#include "tests/tetmesh/refine/model/SurfaceFixtures.h"

#include <algorithm>

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

DescribedModel::DescribedModel() {
  parameters.Layers = 1;
  parameters.HalfLayers = 1;
  parameters.LayerSpacingFactor = 0.75;
  parameters.UseNodeSizes = false;
  parameters.Size = 1.0;
  // These point into this same object, so a copied or moved instance would still refer to the old
  // one's members.
  model.parameters = &parameters;
  model.boundary = &boundary;
}

std::unique_ptr<DescribedModel> CubeModel(const std::vector<std::array<int, 3>>& corners, const double* scale) {
  auto described = std::make_unique<DescribedModel>();
  MTmModel& model = described->model;
  AddCubes(model, corners);
  if (scale) {
    for (MTmNode* n : model.nodes)
      for (int i = 0; i < 3; ++i) n->position[i] *= scale[i];
    // Tetra geometry depends on node positions, so it is recomputed only after every node has been
    // scaled.
    for (MTmTetra* t : model.tetras) t->UpdateGeometry();
  }
  DescribeBoundary(model);
  return described;
}

namespace {

std::unique_ptr<DescribedModel> FromGrid(vtkUnstructuredGrid* grid) {
  std::vector<double> coordinates;
  std::vector<int> connectivity;
  ExtractTetraArrays(grid, coordinates, connectivity);
  auto described = std::make_unique<DescribedModel>();
  ReadTetraArrays(described->model, coordinates, connectivity);
  DescribeBoundary(described->model);
  return described;
}

}  // namespace

std::unique_ptr<DescribedModel> DelaunayModel(const std::vector<double>& points) {
  vtkNew<vtkPoints> vtkPoints_;
  // An incomplete last triple is dropped: 7 numbers give two points.
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) vtkPoints_->InsertNextPoint(&points[i]);
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(vtkPoints_);
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  // Takes over the reference the call returns without adding another, which would leak the grid.
  grid.TakeReference(TetrahedralizePolyData(cloud, 0.0, false));
  return FromGrid(grid);
}

std::vector<double> BoxSurfacePoints(double a, double b, double c, int n, int m, int rows) {
  std::vector<double> points;
  auto add = [&](double x, double y, double z) { points.insert(points.end(), {x, y, z}); };
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) add(a * i / n, b * j / n, 0.0);
  for (int i = 0; i <= m; ++i)
    for (int j = 0; j <= m; ++j) add(a * i / m, b * j / m, c);
  // The side rows between the rims, spaced like the bottom.
  for (int r = 1; r < rows; ++r) {
    const double z = c * r / rows;
    // Each side starts at a different corner and stops one step short of the next, so no vertical
    // edge gets a point twice. With n = 10 and rows = 5 this adds 4 x 40 = 160 points.
    for (int i = 0; i < n; ++i) {
      add(a * i / n, 0.0, z);
      add(a - a * i / n, b, z);
      add(a, b * i / n, z);
      add(0.0, b - b * i / n, z);
    }
  }
  return points;
}

std::unique_ptr<DescribedModel> SphereModel() {
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  grid.TakeReference(TetrahedralizePolyData(TetSphere(1.0, 24), 0.0, true));
  return FromGrid(grid);
}
