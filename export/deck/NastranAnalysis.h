#pragma once
// Nastran input deck of a final shape: the closed surface meshed into 10-node
// tetrahedra, one linear static subcase per load case with the nodal forces
// and single-point constraints that the load cases' voxels carry over to the
// tetrahedra containing them, and the study's material.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <vtkSmartPointer.h>

#include "topoopt/model/NastranModelData.h"

class vtkExtTetMeshFilter;
class vtkPolyData;
class vtkUnstructuredGrid;

class NastranAnalysis : public NastranModelData {
 public:
  NastranAnalysis();
  ~NastranAnalysis();
  NastranAnalysis(const NastranAnalysis&) = delete;
  NastranAnalysis& operator=(const NastranAnalysis&) = delete;

  void SetOutputPath(const std::string& path) { mOutputPath = path; }
  void SetSurface(vtkPolyData* surface);

  // Meshes the surface and writes the deck; returns 1 in every case. A deck
  // that cannot be meshed or written is reported as one WARNING(1062) line and
  // leaves no file behind.
  int Run();
  // Mean of the longest edge of the surface's triangles; 0 without triangles.
  static double MeanLongestEdge(vtkPolyData* surface);
  // The deck's meshing: Delaunay tetrahedra of the surface without those
  // outside it, refined with one node layer at 0.75 mesh sizes, as 10-node
  // tetrahedra.
  static constexpr int kLayers = 1;
  static constexpr double kLayerSpacingFactor = 0.75;
  static void ConfigureMeshFilter(vtkExtTetMeshFilter* filter, double meshSize);

  // Per load case, what the deck carries: grid id -> summed force, grid id ->
  // constrained axes; and what did not reach the mesh.
  struct CaseCards {
    std::map<std::int32_t, std::array<double, 3>> forces;
    std::map<std::int32_t, std::int32_t> masks;
    std::int32_t forcesPlaced = 0;
    std::int32_t forcesDropped = 0;
    std::array<double, 3> droppedForce{};
    std::int32_t constraintsPlaced = 0;
    // Voxels whose centre lies outside the mesh but which touch the shape:
    // held by the mesh nodes within the voxel, or else by the mesh node
    // nearest to the surface point nearest to the centre.
    std::int32_t constraintsMoved = 0;
    // Voxels that do not touch the shape.
    std::int32_t constraintsDropped = 0;
  };
  // Carries the forces and constraints of every load case over to the nodes of
  // the tetrahedral mesh; sets the set ids to 10n. A voxel point that two cells
  // contain (on their shared face) goes to the lower-numbered cell, whatever
  // the number of threads. A constraint voxel whose centre misses the mesh
  // is moved onto it when it touches the surface (see CaseCards); without a
  // surface it is dropped.
  std::vector<CaseCards> GatherLoadsAndConstraints();
  // Receives the deck text piece by piece, in order; false stops the writing.
  using Sink = std::function<bool(const std::string&)>;
  // Writes the whole deck into the sink; false when the sink refused a piece.
  [[nodiscard]] bool WriteDeck(const std::vector<CaseCards>& cases, const Sink& sink) const;
  // The mesh summary as comment lines of at most 80 characters, broken
  // between words.
  static std::string CommentLines(const std::string& text);
  // The whole deck as one text.
  std::string WriteDeck(const std::vector<CaseCards>& cases) const;
  [[nodiscard]] bool WriteMesh(const Sink& sink) const;
  void WriteLoadsAndConstraints(const std::vector<CaseCards>& cases, std::string& out) const;

  double GetMeshSize() const { return mMeshSize; }
  vtkUnstructuredGrid* GetMesh() const;
  void SetMesh(vtkUnstructuredGrid* mesh);
  // Whether the last Run wrote the deck.
  bool Written() const { return mWritten; }

  // SPC1 component code of a mask: the axis digits of its set bits.
  static std::int32_t ComponentCode(std::int32_t mask);

 private:
  std::string mOutputPath;
  // What the mesh of the last Run is (counts, refinement), for the deck's
  // header comment; empty before a mesh is made.
  std::string mMeshSummary;
  double mMeshSize = 0.0;
  vtkSmartPointer<vtkPolyData> mSurface;
  vtkSmartPointer<vtkUnstructuredGrid> mMesh;
  bool mWritten = false;
};
