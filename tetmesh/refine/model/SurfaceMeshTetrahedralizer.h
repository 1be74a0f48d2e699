#pragma once
// The refiner's front end on flat arrays: points (three doubles each) and
// tetrahedra (four point indices from 0 each) become a refiner model, the
// refiner runs on it, and the refined mesh comes back as flat arrays. Counts
// are numbers of array entries.
#include <memory>
#include <vector>

class MTmModel;

class ISurfaceMeshTetrahedralizer {
 public:
  virtual ~ISurfaceMeshTetrahedralizer() = default;
  virtual void Release() = 0;
  virtual bool Tetrahedralize(int coordinateCount, const double* coordinates, int indexCount,
                              const int* triangles, double size) = 0;
  virtual int Refine(int coordinateCount, const double* coordinates, int indexCount, const int* tetras,
                     std::vector<double>& outCoordinates, std::vector<int>& outTetras) = 0;
  virtual void SetParameters(double size, int layers, double layerSpacingFactor) = 0;
  virtual void GetOutputSizes(int& coordinateCount, int& indexCount) const = 0;
  virtual void GetOutput(double* coordinates, int* tetras) const = 0;
};

class SurfaceMeshTetrahedralizer : public ISurfaceMeshTetrahedralizer {
 public:
  SurfaceMeshTetrahedralizer();
  ~SurfaceMeshTetrahedralizer() override;
  SurfaceMeshTetrahedralizer(const SurfaceMeshTetrahedralizer&) = delete;
  SurfaceMeshTetrahedralizer& operator=(const SurfaceMeshTetrahedralizer&) = delete;

  // Deletes the object and its model.
  void Release() override;
  // Meshing a closed surface from scratch needs the mesher core, which this
  // build does not run: raises std::logic_error naming itself.
  bool Tetrahedralize(int coordinateCount, const double* coordinates, int indexCount, const int* triangles,
                      double size) override;
  // Builds the model of the tetrahedra (index groups naming a missing point
  // skipped), links it and, when its mesh is sound, refines it; the outputs
  // get the refined mesh. A mesh that is not sound (a face held by more
  // than two tetrahedra, a boundary edge held by one or by more than two
  // boundary faces, a one-way neighbour link) is not refined: the model goes
  // and both outputs stay empty. Always 1.
  int Refine(int coordinateCount, const double* coordinates, int indexCount, const int* tetras,
             std::vector<double>& outCoordinates, std::vector<int>& outTetras) override;
  void SetParameters(double size, int layers, double layerSpacingFactor) override;
  // 3 x the nodes that belong to a tetrahedron, 4 x the tetrahedra.
  void GetOutputSizes(int& coordinateCount, int& indexCount) const override;
  // Nodes with tetrahedra numbered densely in id order, then the tetrahedra
  // in id order with their nodes in the model's order.
  void GetOutput(double* coordinates, int* tetras) const override;
  // The surface mesher's step of Tetrahedralize: not part of this build.
  bool MeshSurface(int coordinateCount, const double* coordinates, int indexCount, const int* triangles);

  // What the soundness check of the last Refine found.
  int facesOfThreeTetras = 0;
  int badBoundaryEdges = 0;
  bool oneWayLinks = false;

  bool refine = true;
  double size = 0.0;
  int layers = 6;
  double layerSpacingFactor = 0.5;
  MTmModel* model = nullptr;
};

// A new front end with the initial settings.
SurfaceMeshTetrahedralizer* CreateSurfaceMeshTetrahedralizer();

// Counts of the faces held by three or more tetrahedra and of the boundary
// edges (edges of faces held by one tetrahedron) that one or more than two
// boundary faces hold, over tetra index groups.
void CountTopologyFaults(int indexCount, const int* tetras, int& facesOfThree, int& badEdges);
