#pragma once
// Test support for the local edits of the mesher core: a model with its
// enclosing box, Delaunay meshes of random points in it, hand-made tetrahedra,
// and the measures every edit test checks (model checker, volume, digest).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace meshertest {

// Owns a model with default parameters; tolerance 1e-10, merge distance
// 1e-5, stage 5 unless a test sets another.
class EditModel {
 public:
  EditModel();
  ~EditModel();
  EditModel(const EditModel&) = delete;
  EditModel& operator=(const EditModel&) = delete;

  // The enclosing box of [0, 1]^3 with count random points inserted (fixed
  // seed); the inserted nodes in insertion order.
  std::vector<tetmesher::TetMesherNode*> RandomDelaunay(int count, unsigned seed);
  // The unit cube meshed inside a far enclosing box: its corners, perFace
  // jittered points on each side and inner random points; the tetrahedra of
  // the far box are removed and the cube's sides made the surface, with its
  // edge records. Returns the cube's nodes.
  std::vector<tetmesher::TetMesherNode*> CubeMesh(int inner, int perFace, unsigned seed);
  tetmesher::TetMesherNode* Node(double x, double y, double z);
  tetmesher::TetMesherTetra* Tetra(tetmesher::TetMesherNode* a, tetmesher::TetMesherNode* b,
                                   tetmesher::TetMesherNode* c, tetmesher::TetMesherNode* d);

  double Volume() const;
  // The checker's violations joined into one text ("" when valid).
  std::string Violations() const;
  std::string Digest() const;
  // Surface faults: a triangle without three neighbours, a neighbour that
  // does not share the edge in the opposite direction, and (when tetraFaces)
  // a triangle that is no face of a live tetrahedron.
  std::string SurfaceViolations(bool tetraFaces) const;
  // Edge records of current surface edges whose two triangles are not live
  // triangles on that edge; a list out of step with its count.
  std::string EdgeRecordViolations() const;
  // A live tetrahedron of the model with the four nodes, or null.
  tetmesher::TetMesherTetra* FindTetra(const tetmesher::TetMesherNode* a, const tetmesher::TetMesherNode* b,
                                       const tetmesher::TetMesherNode* c,
                                       const tetmesher::TetMesherNode* d) const;
  // The number of live tetrahedra that hold the node.
  int TetraCountAt(const tetmesher::TetMesherNode* n) const;
  // Whether the node lies on no hull face and is not a box corner.
  bool IsInterior(const tetmesher::TetMesherNode* n) const;

  tetmesher::TetMesherParams params{};
  tetmesher::TetMesherModel* model = nullptr;
};

// A model on the given parameters (which must outlive it): tolerance 1e-10,
// merge distance 1e-5, the enclosing box of [0, 1]^3, stage 5.
tetmesher::TetMesherModel* CreateUnitBoxModel(tetmesher::TetMesherParams* params);

// Relative difference |a - b| / |b|.
double Relative(double a, double b);

}  // namespace meshertest
