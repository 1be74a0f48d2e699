#pragma once
// Library tovrane_refine (tetmesh/refine/model/): the refiner, which adds
// node layers through the wall and improves a tetrahedral mesh. Its own
// classes carry the prefix MTm: the model MTmModel with its records
// (MTmNode, MTmTetra, MTmFace, ...) and the passes (MTmSurfacePass,
// MTmInteriorNodePass, MTmQualityPass, MTmBoundaryLayerPass). Main entry
// this front end, SurfaceMeshTetrahedralizer: Refine refines a given mesh,
// Tetrahedralize meshes a surface through the mesher core first.
//
// The refiner's front end on flat arrays: points (three doubles each) and
// tetrahedra (four point indices from 0 each) become a refiner model, the
// refiner runs on it, and the refined mesh comes back as flat arrays. Counts
// are numbers of array entries.
#include <memory>
#include <vector>

class MTmModel;
class MTmParameters;

namespace tetmesher {
struct TetMesherParams;
}

class ISurfaceMeshTetrahedralizer {
 public:
  virtual ~ISurfaceMeshTetrahedralizer() = default;
  virtual void Release() = 0;
  [[nodiscard]] virtual bool Tetrahedralize(int coordinateCount, const double* coordinates, int indexCount,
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

  // Deletes the object; its model is deleted on a helper thread
  // (MTmReleaseModelInBackground).
  void Release() override;
  // Meshes a closed triangle surface (three doubles per point, three point
  // indices per triangle) from scratch with the mesher core and, when the
  // refine flag is set, refines the mesh; GetOutput then gives it. Stores
  // the size. False when the mesher fails (the model then holds the surface
  // only, so the outputs are empty) and when the refine flag is set and the
  // surface or the mesh is not sound (an open or non-manifold edge among
  // the surface's faces, or a face of three tetrahedra, a bad boundary edge
  // or a one-way link in the mesh): that model is deleted and the outputs
  // stay empty.
  [[nodiscard]] bool Tetrahedralize(int coordinateCount, const double* coordinates, int indexCount, const int* triangles,
                      double size) override;
  // Builds the model of the tetrahedra (index groups naming a missing point
  // skipped), links it and, when its mesh is sound, refines it; the outputs
  // get the refined mesh. A mesh that is not sound (a face held by more
  // than two tetrahedra, a boundary edge held by one or by more than two
  // boundary faces, a one-way neighbour link, an inverted tetrahedron) is
  // not refined: the model goes and both outputs stay empty. Always 1.
  int Refine(int coordinateCount, const double* coordinates, int indexCount, const int* tetras,
             std::vector<double>& outCoordinates, std::vector<int>& outTetras) override;
  void SetParameters(double size, int layers, double layerSpacingFactor) override;
  // 3 x the nodes that belong to a tetrahedron, 4 x the tetrahedra.
  void GetOutputSizes(int& coordinateCount, int& indexCount) const override;
  // Nodes with tetrahedra numbered densely in id order, then the tetrahedra
  // in id order with their nodes in the model's order.
  void GetOutput(double* coordinates, int* tetras) const override;
  // The meshing step of Tetrahedralize. A new model holds the surface: one
  // node per point that a triangle names (ids 0, 1, ... by point index, in
  // the index map, layer 0) and one boundary face per triangle (ids 0, 1,
  // ..., linked to its neighbours; triangles naming a missing point are
  // skipped); the id counters go on after them. The mesher core meshes the
  // surface with the block of FillMesherParams; on success every output
  // point becomes a new node (kind 6, ids after the surface nodes) and every
  // output tetrahedron a tetra (layer stamp -1, lock 0), linked and with its
  // boundary nodes marked. The mesh's soundness counts are recorded as in
  // Refine. The model's parameters are the object's size, layers and
  // spacing. True when the mesher succeeded.
  [[nodiscard]] bool MeshSurface(int coordinateCount, const double* coordinates, int indexCount, const int* triangles);
  // The mesher block for a target size: the core's defaults (surface repair
  // on, quality passes off), the size as the inlet spacing, the default
  // printers and a progress callback that does nothing. Also puts those
  // printers and the progress callback in the core's process-wide slots.
  static void FillMesherParams(tetmesher::TetMesherParams* block, double size);

  // What the soundness check of the last Refine found.
  int facesOfThreeTetras = 0;
  int badBoundaryEdges = 0;
  bool oneWayLinks = false;
  int invertedTetras = 0;

  bool refine = true;
  double size = 0.0;
  int layers = 6;
  double layerSpacingFactor = 0.5;
  MTmModel* model = nullptr;

 private:
  // Whether every neighbour link of the model goes both ways (recorded in
  // oneWayLinks).
  bool LinksGoBothWays();
  // The parameters of the model that MeshSurface builds; they live until
  // the next Tetrahedralize or the object's deletion.
  std::unique_ptr<MTmParameters> surfaceParameters;
};

// A new front end with the initial settings.
SurfaceMeshTetrahedralizer* CreateSurfaceMeshTetrahedralizer();

// Counts of the faces held by three or more tetrahedra and of the boundary
// edges (edges of faces held by one tetrahedron) that one or more than two
// boundary faces hold, over tetra index groups.
void CountTopologyFaults(int indexCount, const int* tetras, int& facesOfThree, int& badEdges);

// Tetra index groups whose exact orientation is negative in the refiner's
// sense (Orient3D of the four points, in group order, below zero). The
// model turns such a tetrahedron round where it lies, over its neighbours,
// so a mesh that has one does not tile its volume once. Groups naming a
// missing point are not counted.
int CountInvertedTetras(int coordinateCount, const double* coordinates, int indexCount, const int* tetras);
