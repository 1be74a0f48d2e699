#include "tetmesh/refine/vtkExtTetMeshFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkIdTypeArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include "MeshCommon/MeshLibApi.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/extraction/TetMeshContext.h"
#include "MeshCommon/predicates/Orient3D.h"
#include "grid/PointBins.h"
#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"
#include "platform/Error.h"

vtkStandardNewMacro(vtkExtTetMeshFilter);

namespace {
const MeshLibApi* const sApi = GetMeshLibApi();

// Largest side of the bounds; 1 for a degenerate box.
double Extent(const double bounds[6]) {
  const double d = std::max({bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4]});
  return std::fabs(d) < 1e-10 ? 1.0 : d;
}

// Relative merge tolerance of the quadratic conversion: an absolute 1e-6 would
// merge distinct nodes of millimetre-sized models.
constexpr double kRelativeMergeTolerance = 1e-6;
}  // namespace

int vtkExtTetMeshFilter::FillInputPortInformation(int, vtkInformation* info) {
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkPolyData");
  return 1;
}

int vtkExtTetMeshFilter::RequestData(vtkInformation*, vtkInformationVector** inputVector,
                                     vtkInformationVector* outputVector) {
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0], 0);
  vtkUnstructuredGrid* output = vtkUnstructuredGrid::GetData(outputVector, 0);
  if (!input || !output) return 1;

  PointsLeftOut = 0;
  MissingBoundaryTriangles = 0;
  if (input->GetNumberOfCells() > 0) {
    vtkSmartPointer<vtkUnstructuredGrid> result;
    TetrahedraliserCounts counts;
    // The refiner takes the Delaunay tetrahedra over the tetrahedraliser's own
    // double-precision points. Rounded to single precision, a nearly flat
    // tetrahedron (four points of a plane through the axis of a turned part,
    // say) may come out inverted: the refiner would turn it round where it
    // lies, over its neighbours, and its layers would then fill part of the
    // volume twice.
    result.TakeReference(TetrahedralizePolyData(input, MeshSize, RemoveOutsideTetras, &counts, RefineMesh));
    PointsLeftOut = counts.pointsLeftOut;
    MissingBoundaryTriangles = counts.missingBoundaryTriangles;
    Refined = false;
    NotPositiveRefined = 0;
    DelaunayTetrahedra = 0;
    FacesOfThreeTetras = BadBoundaryEdges = 0;
    AboveRefinementLimit = false;
    if (RefineMesh) DelaunayTetrahedra = result->GetNumberOfCells();
    if (RefineMesh && DelaunayTetrahedra > RefinementTetraLimit) {
      AboveRefinementLimit = true;
    } else if (RefineMesh) {
      vtkNew<vtkUnstructuredGrid> refined;
      RefinementReport report;
      RefineTetraGrid(result, MeshSize, refined, NumberOfLayers, LayerSpacingFactor, &report);
      // A refused mesh leaves the output empty, and a refined mesh with an
      // element that is not positive is not used: the Delaunay tetrahedra go
      // on.
      NotPositiveRefined = refined->GetNumberOfCells() > 0 ? CountNotPositiveTetras(refined) : 0;
      if (refined->GetNumberOfCells() > 0 && NotPositiveRefined == 0) {
        result = refined;
        Refined = true;
      } else {
        FacesOfThreeTetras = report.facesOfThreeTetras;
        BadBoundaryEdges = report.badBoundaryEdges;
      }
    }
    // Delaunay tetrahedra that go on unrefined take single-precision points,
    // as the refined ones have.
    if (!Refined && result->GetPoints() && result->GetPoints()->GetDataType() != VTK_FLOAT) {
      vtkPoints* exact = result->GetPoints();
      vtkNew<vtkPoints> single;
      single->SetDataTypeToFloat();
      single->SetNumberOfPoints(exact->GetNumberOfPoints());
      for (vtkIdType i = 0; i < exact->GetNumberOfPoints(); ++i) single->SetPoint(i, exact->GetPoint(i));
      result->SetPoints(single);
    }
    if (QuadraticOutput) {
      std::vector<double> coordinates;
      std::vector<int> connectivity;
      ExtractTetraArrays(result, coordinates, connectivity);
      double bounds[6];
      result->GetBounds(bounds);
      vtkSmartPointer<vtkUnstructuredGrid> quadratic;
      quadratic.TakeReference(BuildQuadraticTetraGrid(coordinates, connectivity, bounds));
      output->ShallowCopy(quadratic);
    } else {
      output->ShallowCopy(result);
    }
  }
  if (output->GetNumberOfCells() == 0 || output->GetNumberOfPoints() == 0) output->ShallowCopy(input);
  return 1;
}

double TetrahedraliserSpacing(double extent, double meshSize) {
  double s = meshSize / 3.0;
  if (!(extent / s <= 2048.0)) {
    s = extent / 2048.0;
  } else if (extent / s < 128.0) {
    s = extent / 128.0;
  }
  return s;
}

vtkUnstructuredGrid* TetrahedralizePolyData(vtkPolyData* surface, double meshSize, bool removeOutside,
                                            TetrahedraliserCounts* counts, bool doublePoints) {
  double bounds[6];
  surface->GetBounds(bounds);
  const double d = Extent(bounds);

  // Point coordinates and the first three point ids of every polygon.
  const vtkIdType pointCount = surface->GetNumberOfPoints();
  std::vector<double> coordinates(3 * static_cast<std::size_t>(pointCount));
  for (vtkIdType i = 0; i < pointCount; ++i) surface->GetPoint(i, &coordinates[3 * static_cast<std::size_t>(i)]);
  std::vector<int> triangles;
  if (vtkCellArray* polys = surface->GetPolys()) {
    triangles.reserve(3 * static_cast<std::size_t>(polys->GetNumberOfCells()));
    vtkNew<vtkIdList> ids;
    for (polys->InitTraversal(); polys->GetNextCell(ids);) {
      if (ids->GetNumberOfIds() < 3) continue;
      for (int k = 0; k < 3; ++k) triangles.push_back(static_cast<int>(ids->GetId(k)));
    }
  }

  TetMeshContext* context = sApi->CreateTetMeshContext();
  sApi->SetTetMeshTolerance(context, d * 1e-4);
  sApi->SetTetMeshKeepAll(context, !removeOutside);
  sApi->SetTetMeshSpacing(context, TetrahedraliserSpacing(d, meshSize));
  MMesh* mesh = sApi->TetrahedralizeSurface(context, static_cast<int>(triangles.size() / 3), triangles.data(),
                                            static_cast<int>(pointCount), coordinates.data());

  if (counts != nullptr && context != nullptr) {
    counts->pointsLeftOut = context->CountFailedPoints();
    counts->missingBoundaryTriangles = context->GetMissingBoundaryTriangles();
  }

  const int meshPoints = sApi->GetPointCount(mesh);
  const double* points = sApi->GetPoints(mesh);
  const int cellCount = sApi->GetCellCount(mesh);
  const int* cells = sApi->GetCells(mesh);

  // Keep only the points that some tetrahedron uses, renumbered in mesh order.
  std::vector<int> number(static_cast<std::size_t>(std::max(0, meshPoints)), 0);
  for (int c = 0; c < 4 * cellCount; ++c) ++number[static_cast<std::size_t>(cells[c])];
  vtkNew<vtkPoints> gridPoints;
  if (doublePoints) gridPoints->SetDataTypeToDouble();
  int used = 0;
  for (int p = 0; p < meshPoints; ++p) {
    if (number[static_cast<std::size_t>(p)] > 0) {
      gridPoints->InsertNextPoint(points + 3 * static_cast<std::size_t>(p));
      number[static_cast<std::size_t>(p)] = used++;
    }
  }

  vtkUnstructuredGrid* grid = vtkUnstructuredGrid::New();
  grid->SetPoints(gridPoints);
  grid->Allocate(cellCount, 1000);
  vtkIdType ids[4];
  for (int t = 0; t < cellCount; ++t) {
    for (int k = 0; k < 4; ++k) ids[k] = number[static_cast<std::size_t>(cells[4 * t + k])];
    grid->InsertNextCell(VTK_TETRA, 4, ids);
  }
  sApi->DeleteTetMeshContext(context);
  return grid;
}

vtkIdType CountNotPositiveTetras(vtkUnstructuredGrid* grid) {
  vtkIdType count = 0;
  double p[4][3];
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c) {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    grid->GetCellPoints(c, n, ids);
    if (n < 4) continue;
    for (int k = 0; k < 4; ++k) grid->GetPoint(ids[k], p[k]);
    // VTK's orientation: det[p1 - p0; p2 - p0; p3 - p0] > 0, with the exact sign.
    if (!(Orient3D(p[1], p[0], p[2], p[3]) > 0.0)) ++count;
  }
  return count;
}

int RefineTetraGrid(vtkUnstructuredGrid* grid, double meshSize, vtkUnstructuredGrid* output, int layers,
                    double layerSpacingFactor, RefinementReport* report) {
  SurfaceMeshTetrahedralizer* refiner = CreateSurfaceMeshTetrahedralizer();
  std::vector<double> coordinates;
  std::vector<int> tetras;
  ExtractTetraArrays(grid, coordinates, tetras);
  // The refiner keeps the mirror of VTK's orientation.
  for (std::size_t t = 0; t + 4 <= tetras.size(); t += 4) std::swap(tetras[t], tetras[t + 1]);
  refiner->SetParameters(meshSize, layers, layerSpacingFactor);
  std::vector<double> outCoordinates;
  std::vector<int> outTetras;
  const int done = refiner->Refine(static_cast<int>(coordinates.size()), coordinates.data(),
                                   static_cast<int>(tetras.size()), tetras.data(), outCoordinates, outTetras);
  if (report) {
    report->facesOfThreeTetras = refiner->facesOfThreeTetras;
    report->badBoundaryEdges = refiner->badBoundaryEdges;
    report->oneWayLinks = refiner->oneWayLinks;
    report->invertedTetras = refiner->invertedTetras;
  }
  if (done == 1 && !outCoordinates.empty() && !outTetras.empty()) {
    vtkNew<vtkPoints> points;
    points->SetDataTypeToFloat();
    const vtkIdType pointCount = static_cast<vtkIdType>(outCoordinates.size() / 3);
    points->SetNumberOfPoints(pointCount);
    for (vtkIdType i = 0; i < pointCount; ++i) points->SetPoint(i, &outCoordinates[3 * static_cast<std::size_t>(i)]);
    output->SetPoints(points);
    vtkNew<vtkIdTypeArray> ids;
    ids->Allocate(static_cast<vtkIdType>(outTetras.size()));
    for (std::size_t t = 0; t + 4 <= outTetras.size(); t += 4) {
      const int* g = &outTetras[t];
      if (g[0] == g[1] || g[0] == g[2] || g[0] == g[3] || g[1] == g[2] || g[1] == g[3] || g[2] == g[3]) continue;
      const vtkIdType cell[4] = {g[1], g[0], g[2], g[3]};
      for (const vtkIdType id : cell) ids->InsertNextValue(id);
    }
    vtkNew<vtkCellArray> cells;
    cells->SetData(4, ids);
    output->SetCells(VTK_TETRA, cells);
  }
  refiner->Release();
  return 1;
}

void ExtractTetraArrays(vtkUnstructuredGrid* grid, std::vector<double>& coordinates,
                        std::vector<int>& connectivity) {
  const vtkIdType pointCount = grid->GetNumberOfPoints();
  coordinates.resize(3 * static_cast<std::size_t>(pointCount));
  for (vtkIdType i = 0; i < pointCount; ++i) grid->GetPoint(i, &coordinates[3 * static_cast<std::size_t>(i)]);
  const vtkIdType cellCount = grid->GetNumberOfCells();
  connectivity.resize(4 * static_cast<std::size_t>(cellCount));
  for (vtkIdType c = 0; c < cellCount; ++c) {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    grid->GetCellPoints(c, n, ids);
    if (n < 4) throw tovrane::InvalidArgumentError("ExtractTetraArrays: cell " + std::to_string(c) + " has fewer than four points");
    for (int k = 0; k < 4; ++k) connectivity[4 * static_cast<std::size_t>(c) + k] = static_cast<int>(ids[k]);
  }
}

bool HasPointsWithinTolerance(const std::vector<double>& coordinates, double tolerance) {
  if (!(tolerance > 0.0)) return false;
  const std::size_t n = coordinates.size() / 3;
  // A team costs more than it saves on a few thousand points.
  const bool parallel = n >= 65536;
  const PointBins::Cloud cloud = PointBins::Measure(coordinates.data(), n, parallel);
  if (cloud.finite < 2) return false;

  // Cubic cells of about four points each, at least four tolerances wide, so
  // that the tolerance box of a point touches at most two cells per axis. Flat
  // clouds count as a thousandth of their largest side thick.
  const double* lo = cloud.low;
  const double* hi = cloud.high;
  const double largest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  double product = 1.0;
  for (int a = 0; a < 3; ++a) product *= std::max(hi[a] - lo[a], 1e-3 * largest);
  double side = std::max(std::cbrt(4.0 * product / static_cast<double>(cloud.finite)), 4.0 * tolerance);
  if (!(side > 0.0) || !std::isfinite(side)) side = 1.0;
  std::size_t cells[3];
  while (PointBins::CellsFor(cloud, side, cells) > cloud.finite + 64) side *= 1.25;
  const PointBins bins(coordinates.data(), n, cloud, side, parallel);

  // The finite points in cell order, so that the points of a cell lie side by
  // side.
  const std::vector<std::uint32_t>& order = bins.Order();
  const long long sortedCount = static_cast<long long>(order.size());
  std::vector<double> sorted(3 * order.size());
#pragma omp parallel for schedule(static) if (parallel)
  for (long long i = 0; i < sortedCount; ++i) {
    for (int a = 0; a < 3; ++a)
      sorted[3 * static_cast<std::size_t>(i) + a] = coordinates[3 * static_cast<std::size_t>(order[i]) + a];
  }

  // Every pair within the tolerance is found from both of its points, each
  // looking in the cells that its tolerance box touches.
  bool found = false;
#pragma omp parallel for schedule(static) reduction(|| : found) if (parallel)
  for (long long i = 0; i < sortedCount; ++i) {
    if (found) continue;
    const double* p = &sorted[3 * static_cast<std::size_t>(i)];
    std::size_t from[3], to[3];
    for (int a = 0; a < 3; ++a) {
      from[a] = bins.AxisCell(p[a] - tolerance, a);
      to[a] = bins.AxisCell(p[a] + tolerance, a);
    }
    for (std::size_t z = from[2]; z <= to[2] && !found; ++z) {
      for (std::size_t y = from[1]; y <= to[1] && !found; ++y) {
        for (std::size_t x = from[0]; x <= to[0] && !found; ++x) {
          const std::size_t c = bins.Cell(x, y, z);
          for (std::uint32_t s = bins.Start(c); s < bins.Start(c + 1); ++s) {
            if (static_cast<long long>(s) == i) continue;
            const double* q = &sorted[3 * static_cast<std::size_t>(s)];
            if (std::fabs(p[0] - q[0]) < tolerance && std::fabs(p[1] - q[1]) < tolerance &&
                std::fabs(p[2] - q[2]) < tolerance) {
              found = true;
              break;
            }
          }
        }
      }
    }
  }
  return found;
}

vtkUnstructuredGrid* BuildQuadraticTetraGrid(const std::vector<double>& coordinates,
                                             const std::vector<int>& connectivity, const double bounds[6]) {
  const std::size_t tetCount = connectivity.size() / 4;
  const double dx = bounds[1] - bounds[0];
  const double dy = bounds[3] - bounds[2];
  const double dz = bounds[5] - bounds[4];

  // Bucket grid of about max(N / 10, 10000) buckets over the bounds.
  const int expected = static_cast<int>(32.0 * static_cast<double>(tetCount) / 3.0);
  const double budget = std::max(expected / 10, 10000);
  const double volume = dx * dy * dz;
  const double f = volume > 0.0 ? std::cbrt(budget / volume) : 0.0;
  const int counts[3] = {static_cast<int>(dx * f) + 1, static_cast<int>(dy * f) + 1, static_cast<int>(dz * f) + 1};
  const double tolerance = kRelativeMergeTolerance * Extent(bounds);

  static constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  // A corner or an edge met again gives exactly the coordinates it gave the
  // first time (the midpoint sums its two ends in either order alike), so it
  // takes the node it got then: every corner and every edge gives one candidate
  // point, in the order of first appearance, and the mid-edge node of an edge
  // is one node in every tetrahedron around it. Edges are filed under their
  // lower corner, with room for every tetrahedron's copy.
  const std::size_t cornerCount = coordinates.size() / 3;
  std::vector<vtkIdType> cornerNode(cornerCount, -1);
  std::vector<std::size_t> edgeStart(cornerCount + 1, 0);
  for (std::size_t t = 0; t < tetCount; ++t) {
    const int* g = &connectivity[4 * t];
    for (const auto& e : kEdges) ++edgeStart[static_cast<std::size_t>(std::min(g[e[0]], g[e[1]])) + 1];
  }
  for (std::size_t i = 0; i < cornerCount; ++i) edgeStart[i + 1] += edgeStart[i];
  struct EdgeNode {
    int upper;
    int node;
  };
  std::vector<EdgeNode> edgeNodes(edgeStart[cornerCount]);
  std::vector<int> edgesFiled(cornerCount, 0);

  std::vector<double> candidates;
  candidates.reserve(3 * static_cast<std::size_t>(expected));
  auto addCandidate = [&candidates](double x, double y, double z) {
    candidates.push_back(x);
    candidates.push_back(y);
    candidates.push_back(z);
    return static_cast<int>(candidates.size() / 3 - 1);
  };

  vtkNew<vtkIdTypeArray> nodes;
  nodes->SetNumberOfValues(static_cast<vtkIdType>(10 * tetCount));
  vtkIdType* out = nodes->GetPointer(0);
  for (std::size_t t = 0; t < tetCount; ++t, out += 10) {
    const int* g = &connectivity[4 * t];
    const double* c[4];
    for (int k = 0; k < 4; ++k) c[k] = &coordinates[3 * static_cast<std::size_t>(g[k])];
    for (int k = 0; k < 4; ++k) {
      vtkIdType& node = cornerNode[static_cast<std::size_t>(g[k])];
      if (node < 0) node = addCandidate(c[k][0], c[k][1], c[k][2]);
      out[k] = node;
    }
    for (int e = 0; e < 6; ++e) {
      const int lower = std::min(g[kEdges[e][0]], g[kEdges[e][1]]);
      const int upper = std::max(g[kEdges[e][0]], g[kEdges[e][1]]);
      EdgeNode* filed = &edgeNodes[edgeStart[static_cast<std::size_t>(lower)]];
      int& count = edgesFiled[static_cast<std::size_t>(lower)];
      int node = -1;
      for (int i = 0; i < count; ++i) {
        if (filed[i].upper == upper) {
          node = filed[i].node;
          break;
        }
      }
      if (node < 0) {
        const double* a = c[kEdges[e][0]];
        const double* b = c[kEdges[e][1]];
        node = addCandidate((a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0, (a[2] + b[2]) / 2.0);
        filed[count++] = {upper, node};
      }
      out[4 + e] = node;
    }
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  const int candidateCount = static_cast<int>(candidates.size() / 3);
  if (!HasPointsWithinTolerance(candidates, tolerance)) {
    // No two candidates would merge: the locator would append every one, so
    // the candidates are the nodes as they stand.
    points->SetNumberOfPoints(candidateCount);
    std::copy(candidates.begin(), candidates.end(), static_cast<double*>(points->GetVoidPointer(0)));
  } else {
    // Some merge: the locator sees the candidates in their order and the
    // cells take the nodes it gives them.
    PointLocator locator;
    locator.SetTolerance(tolerance);
    // The search box must cover the tolerance box, or merges across bucket
    // borders are missed on large models.
    locator.SetSearchHalfWidth(std::max(locator.GetSearchHalfWidth(), 2.0 * tolerance));
    locator.Init(counts, bounds, expected);
    std::vector<vtkIdType> merged(static_cast<std::size_t>(candidateCount));
    for (int i = 0; i < candidateCount; ++i) {
      const double* p = &candidates[3 * static_cast<std::size_t>(i)];
      merged[static_cast<std::size_t>(i)] = locator.InsertUniquePoint(p[0], p[1], p[2]);
    }
    vtkIdType* ids = nodes->GetPointer(0);
    for (std::size_t i = 0; i < 10 * tetCount; ++i) ids[i] = merged[static_cast<std::size_t>(ids[i])];
    const int pointCount = locator.GetPointCount();
    points->SetNumberOfPoints(pointCount);
    const double* stored = locator.GetPoints();
    for (int i = 0; i < pointCount; ++i) points->SetPoint(i, stored + 3 * static_cast<std::size_t>(i));
  }

  vtkNew<vtkCellArray> cells;
  cells->SetData(10, nodes);
  vtkUnstructuredGrid* grid = vtkUnstructuredGrid::New();
  grid->SetPoints(points);
  grid->SetCells(VTK_QUADRATIC_TETRA, cells);
  return grid;
}
