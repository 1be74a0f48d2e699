/*
 * Builds small tetrahedral models for the surface tests, from unit cubes, point clouds or a
 * sphere. Each builder allocates the model together with its parameters and boundary, fills in the
 * tetrahedra, and then runs one shared description step that derives faces, feature edges, node
 * classes, patches, normals and bounds. The grid-based builders first flatten the grid into
 * coordinate and connectivity arrays. That description step must come after the last change to
 * node positions, since it measures the geometry as it stands.
 */
#include "tests/tetmesh/refine/SurfaceFixtures.h"

#include <algorithm>

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/refine/ModelFixtures.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

// The model keeps raw pointers to its sibling members, so the object must stay at one address; the
// builders therefore hand it out by unique_ptr.
DescribedModel::DescribedModel() {
  parameters.Layers = 1;
  parameters.HalfLayers = 1;
  parameters.LayerSpacingFactor = 0.75;
  parameters.UseNodeSizes = false;
  parameters.Size = 1.0;
  model.parameters = &parameters;
  model.boundary = &boundary;
}

void DescribeModel(MTmModel& model) {
  model.ClearEdges();
  // The nodes drop their face pointers before the faces are deleted, so none is left dangling.
  for (MTmNode* n : model.nodes) n->faces.clear();
  for (MTmFace* f : model.faces) delete f;
  model.faces.clear();
  model.faceCounter = 0;
  model.BuildFaces();
  model.faceSize = 0.0;
  // The largest mean edge length over the faces; a unit right triangle gives (1 + 1 + sqrt 2) / 3,
  // about 1.14.
  for (const MTmFace* f : model.faces) model.faceSize = std::max(model.faceSize, f->MeanEdgeLength());
  model.BuildFeatureEdges();
  for (MTmNode* n : model.nodes) {
    const int count = n->featureEdgeCount;
    if (count == 0) {
      n->nodeClass = 3;
    } else if (count == 1) {
      n->nodeClass = 0;
    } else if (count == 2) {
      // Convexity is asked first, so 5 needs a node that is not convex, and 6 is left for one that
      // is neither.
      n->nodeClass = n->IsConvexFeatureNode() ? 4 : n->IsConcaveFeatureNode() ? 5 : 6;
    } else {
      n->nodeClass = 8;
    }
  }
  model.NumberPatches();
  model.BuildPatches();
  for (MTmNode* n : model.nodes) {
    if (n->faces.empty()) {
      n->surfaceNormal[0] = n->surfaceNormal[1] = n->surfaceNormal[2] = 0.0;
    } else {
      n->ComputeNormal(0, n->surfaceNormal);
    }
  }
  for (MTmPatch* p : model.patches) p->area = 0.0;
  if (!model.nodes.empty()) {
    const double* p = (*model.nodes.begin())->position;
    // Bounds are min, max pairs per axis, seeded from a real node; an empty model leaves them
    // untouched.
    for (int i = 0; i < 3; ++i) model.bounds[2 * i] = model.bounds[2 * i + 1] = p[i];
    for (const MTmNode* n : model.nodes)
      for (int i = 0; i < 3; ++i) {
        model.bounds[2 * i] = std::min(model.bounds[2 * i], n->position[i]);
        model.bounds[2 * i + 1] = std::max(model.bounds[2 * i + 1], n->position[i]);
      }
  }
  for (MTmEdge* e : model.edges) e->convexity = e->IsConcave() ? MTmEdge::kConcave : MTmEdge::kConvex;
  model.BuildNodeEdgeLists();
  model.MatchFeatureNodes();
  model.FlipFlatEdges();
}

std::unique_ptr<DescribedModel> CubeModel(const std::vector<std::array<int, 3>>& corners, const double* scale) {
  auto described = std::make_unique<DescribedModel>();
  MTmModel& model = described->model;
  AddCubes(model, corners);
  if (scale) {
    for (MTmNode* n : model.nodes)
      for (int i = 0; i < 3; ++i) n->position[i] *= scale[i];
    // The tetrahedra were built at the unscaled positions, so their geometry is refreshed before
    // the description.
    for (MTmTetra* t : model.tetras) t->UpdateGeometry();
  }
  DescribeModel(model);
  return described;
}

namespace {

std::unique_ptr<DescribedModel> FromGrid(vtkUnstructuredGrid* grid) {
  std::vector<double> coordinates;
  std::vector<int> connectivity;
  ExtractTetraArrays(grid, coordinates, connectivity);
  auto described = std::make_unique<DescribedModel>();
  ReadTetraArrays(described->model, coordinates, connectivity);
  DescribeModel(described->model);
  return described;
}

}  // namespace

std::unique_ptr<DescribedModel> DelaunayModel(const std::vector<double>& points) {
  vtkNew<vtkPoints> vtkPoints_;
  // An incomplete triple at the end is dropped: seven values give two points.
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) vtkPoints_->InsertNextPoint(&points[i]);
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(vtkPoints_);
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  grid.TakeReference(TetrahedralizePolyData(cloud, 0.0, false));
  return FromGrid(grid);
}

// Gives (n+1)^2 + (m+1)^2 + 4n(rows-1) points, so 402 for n = m = 10 and rows = 5. Both n and m
// must be at least 1, as they are divisors.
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
    // Each side stops short of its far corner, which another side supplies, so no corner repeats
    // within a row.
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
