#pragma once
// Library tovrane_tetmesh (tetmesh/refine/): the tetra-mesh filter, a VTK
// algorithm (prefix vtk, as VTK's own classes) and the entry the deck
// writer uses; everything below it is plain C++.
//
// Closed triangle surface -> tetrahedra that fill it: a Delaunay
// tetrahedralisation of the surface points through the mesh library, the
// refiner, and the conversion to 10-node tetrahedra with shared mid-edge nodes.
#include <vector>

#include <vtkUnstructuredGridAlgorithm.h>

class vtkPolyData;
class vtkUnstructuredGrid;

class vtkExtTetMeshFilter : public vtkUnstructuredGridAlgorithm {
 public:
  static vtkExtTetMeshFilter* New();
  vtkTypeMacro(vtkExtTetMeshFilter, vtkUnstructuredGridAlgorithm);

  // Target element size: a third of it is the tetrahedraliser's spacing.
  vtkGetMacro(MeshSize, double);
  vtkSetMacro(MeshSize, double);
  // Keep only the tetrahedra inside the input surface.
  vtkGetMacro(RemoveOutsideTetras, bool);
  vtkSetMacro(RemoveOutsideTetras, bool);
  // Node layers through the thickness, for the refiner.
  vtkGetMacro(NumberOfLayers, int);
  vtkSetMacro(NumberOfLayers, int);
  // Spacing of the interior layers as a fraction of the size, for the refiner.
  vtkGetMacro(LayerSpacingFactor, double);
  vtkSetMacro(LayerSpacingFactor, double);

  // Run the refiner on the Delaunay tetrahedra, which it takes over
  // double-precision points; a Delaunay mesh that the refiner cannot take
  // (see RefineTetraGrid) goes on unrefined. The output's linear tetrahedra
  // have single-precision points either way.
  bool RefineMesh = false;
  // Largest Delaunay mesh handed to the refiner. The refiner runs on one
  // thread, at about 0.17 ms per Delaunay tetrahedron on smoothed outcome
  // shapes (refiner_bench: 158,952 tetrahedra in about 27 s), so a mesh of
  // this size takes some 35 s. Larger meshes go on unrefined, and the deck's
  // mesh line says so.
  vtkIdType RefinementTetraLimit = 200000;
  // Convert the result to 10-node tetrahedra.
  bool QuadraticOutput = false;

  // What the last update's refinement did: whether it ran, the number of
  // Delaunay tetrahedra it started from, and, when the Delaunay mesh was
  // refused, its faces of three tetrahedra and its open or over-shared
  // boundary edges.
  bool GetRefined() const { return Refined; }
  vtkIdType GetDelaunayTetrahedra() const { return DelaunayTetrahedra; }
  int GetFacesOfThreeTetras() const { return FacesOfThreeTetras; }
  int GetBadBoundaryEdges() const { return BadBoundaryEdges; }
  // Refined tetrahedra that were not positive (the refined mesh then went
  // unused).
  vtkIdType GetNotPositiveRefined() const { return NotPositiveRefined; }
  // Whether the Delaunay mesh was left unrefined for its size.
  bool GetAboveRefinementLimit() const { return AboveRefinementLimit; }

  // What the last update's Delaunay stage could not do: input points it left
  // out (none but those equal to another point), and surface triangles that
  // the boundary of its tetrahedra does not hold.
  int GetPointsLeftOut() const { return PointsLeftOut; }
  int GetMissingBoundaryTriangles() const { return MissingBoundaryTriangles; }

 protected:
  vtkExtTetMeshFilter() = default;
  ~vtkExtTetMeshFilter() override = default;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation* request, vtkInformationVector** inputVector,
                  vtkInformationVector* outputVector) override;

 private:
  vtkExtTetMeshFilter(const vtkExtTetMeshFilter&) = delete;
  void operator=(const vtkExtTetMeshFilter&) = delete;

  double MeshSize = 0.0;
  bool RemoveOutsideTetras = true;
  int NumberOfLayers = 1;
  double LayerSpacingFactor = 0.75;
  int PointsLeftOut = 0;
  int MissingBoundaryTriangles = 0;
  bool Refined = false;
  vtkIdType DelaunayTetrahedra = 0;
  int FacesOfThreeTetras = 0;
  int BadBoundaryEdges = 0;
  vtkIdType NotPositiveRefined = 0;
  bool AboveRefinementLimit = false;
};

// What RefineTetraGrid found when it could not refine.
struct RefinementReport {
  int facesOfThreeTetras = 0;
  int badBoundaryEdges = 0;
  bool oneWayLinks = false;
  int invertedTetras = 0;  // tetrahedra whose exact orientation is negative
};

// What the tetrahedraliser reports besides its tetrahedra.
struct TetrahedraliserCounts {
  int pointsLeftOut = 0;             // left out for no stated reason: a failure
  int missingBoundaryTriangles = 0;  // surface triangles that no kept boundary face holds
};

// Spacing of the tetrahedraliser for a surface of extent d: meshSize / 3 clamped
// into [d / 2048, d / 128].
double TetrahedraliserSpacing(double extent, double meshSize);

// Delaunay tetrahedra of the surface's points inside the surface (all of them
// whose corners are surface points when removeOutside is off), as VTK_TETRA
// cells over single-precision points (double-precision ones with
// doublePoints, which keep the surface's coordinates exactly); points no
// tetrahedron uses are dropped. The caller owns the result.
// counts, when given, receives what the tetrahedraliser could not do.
vtkUnstructuredGrid* TetrahedralizePolyData(vtkPolyData* surface, double meshSize, bool removeOutside,
                                            TetrahedraliserCounts* counts = nullptr, bool doublePoints = false);

// The refiner's rebuild of a linear tetra grid (VTK_TETRA cells): the refined
// tetrahedra over single-precision points in the empty output grid. The
// refiner's orientation mirrors VTK's, so every cell goes in and comes out
// with its first two point ids exchanged; an output group with a repeated
// point is dropped. A grid the refiner refuses (see
// SurfaceMeshTetrahedralizer::Refine) leaves the output empty, and report,
// when given, says why. Always 1.
int RefineTetraGrid(vtkUnstructuredGrid* grid, double meshSize, vtkUnstructuredGrid* output, int layers,
                    double layerSpacingFactor, RefinementReport* report = nullptr);

// Cells whose first four points are not positively oriented in VTK's sense
// (exact sign).
vtkIdType CountNotPositiveTetras(vtkUnstructuredGrid* grid);

// The grid's points as doubles (x, y, z per point) and the first four point ids
// of every cell. Throws std::invalid_argument for a cell of fewer points.
void ExtractTetraArrays(vtkUnstructuredGrid* grid, std::vector<double>& coordinates,
                        std::vector<int>& connectivity);

// Whether two of the points (x, y, z per point) lie within the tolerance of
// each other on every axis (strict), as the point locator merges them. Points
// with a coordinate that is not finite match nothing.
bool HasPointsWithinTolerance(const std::vector<double>& coordinates, double tolerance);

// 10-node tetrahedra (VTK node order) over double-precision points; corners and
// mid-edge points within 1e-6 x the largest side of the bounds on every axis
// share one node. The caller owns the result.
vtkUnstructuredGrid* BuildQuadraticTetraGrid(const std::vector<double>& coordinates,
                                             const std::vector<int>& connectivity, const double bounds[6]);
