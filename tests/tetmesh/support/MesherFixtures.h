#pragma once
// Small models and surfaces for the mesher-core tests, made in code.
#include <functional>
#include <string>
#include <vector>

#include "tetmesh/records/TetMesherRecords.h"

namespace meshertest {

// The text that `make` returns when run in a child process: a new run of
// this test program, on one thread, that runs only the current test up to
// this call; "child failed" when that fails.
std::string InChildProcess(const std::function<std::string()>& make);

// A triangle surface as the driver takes it: three doubles per point, three
// indices per triangle.
struct SurfaceArrays {
  std::vector<double> xyz;
  std::vector<int> triangles;
  int AddPoint(double x, double y, double z);
  void AddTriangle(int a, int b, int c) { triangles.insert(triangles.end(), {a, b, c}); }
  // Reverses every triangle (an inward-oriented surface).
  void Reverse();
};

// The unit cube with every face split into n x n squares of two triangles,
// outward oriented; points shared between faces are merged.
SurfaceArrays SubdividedCube(int n);
// The same without the face z = 1: an open box.
SurfaceArrays OpenBox(int n);
// A UV sphere of radius r with the given numbers of rings and segments.
SurfaceArrays UvSphere(double r, int rings, int segments);
// A torus with radii R and r, m segments around the axis and k around the tube.
SurfaceArrays Torus(double R, double r, int m, int k);
// A closed k-sided prism of radius 1 between z = 0 and z = 1: each cap a fan
// around its centre (point 0 at the bottom, 1 at the top), each side quad
// split along the diagonal from its top left to its bottom right.
SurfaceArrays Cylinder(int k);
// An L-shaped bracket: a plate of five cubes of edge 1/3 (an L of three by
// three cubes seen from z, one cube thick), every face square split into two
// triangles, outward oriented; points shared between squares are merged. It
// has a reflex edge along the inner corner of the L.
SurfaceArrays LBracket();
// The surface of a union of cubes of side h: filled(i, j, k) says which
// cells of the grid nx x ny x nz are solid. Every square between a solid and
// an empty cell becomes two outward triangles; points are merged.
SurfaceArrays CellUnionSurface(int nx, int ny, int nz, double h, const std::function<bool(int, int, int)>& filled);
// The corner tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1), outward.
SurfaceArrays Tetrahedron();
// The unit cube whose front-bottom crease (y = 0, z = 0) has a node N
// between its neighbours P0 = (1/3, 0, 0) and P1 = (2/3, 0, 0) pushed out
// of the front face by bend and below the bottom plane by drop: N has three
// triangles, one on the bottom (N, P0, P1; coplanar with the rest of the
// bottom for drop 0) and two on the front, which meet at the apex
// Y = (0.5, 0, height) of the front's fan. Point indices: N 0, P0 1, P1 2,
// Y 3.
SurfaceArrays SoftCorner(double bend, double height, double drop);
// A box lx x ly x lz at the origin, two triangles per face, outward.
SurfaceArrays Box(double lx, double ly, double lz);
// A triangular prism whose top is turned by 30 degrees against its bottom,
// each side split along its reflex diagonal: no tetrahedralisation without
// an added point exists.
SurfaceArrays SchoenhardtPrism();
// A k-sided prism of radius 1 and the given height whose top is turned by
// half a step against its bottom, each cap a fan around its centre (point 0
// at the bottom, 1 at the top), each side band split along the diagonals
// that join a bottom point to the top point a whole step further on, so that
// the band folds inwards like the triangular one above.
SurfaceArrays TwistedPrism(int k, double height);
// A sphere with bumps: every point of a UV sphere moved along its ray, so
// that the surface stays star-shaped and no two neighbouring triangles are
// coplanar.
SurfaceArrays BumpySphere();

// A spur gear of 24 teeth with a bore, extruded along z, in metres: 192
// angular samples on each of the bore, six cap rings and the tooth outline
// (whose points lie on the root, flank and tip circles), the bore and the
// outline sampled at three z levels (0, 5 and 10 mm). 3,456 points and 6,912
// triangles, outward, genus 1. Points on coaxial circles make many
// cospherical sets, and the caps are flat.
SurfaceArrays Gear();
// The gear drawn another way, as the same counts allow: teeth of root, flank
// and tip circles 32, 35 and 38 mm (two tip samples, a flank on each side),
// each cap of seven concentric rings (the bore, five rings between the bore
// and the root circle, the outline), the bore and the outline at four z
// levels 10/3 mm apart, every grid quad split along the diagonal that
// alternates from quad to quad. 3,456 points and 6,912 triangles, outward,
// genus 1.
SurfaceArrays GearOfFourLevels();

// The closed surfaces that the driver is run on end to end: cube, sphere,
// torus, L-bracket, bumpy sphere, Schoenhardt prism and a thin slab.
struct SurfaceCase {
  const char* name;
  SurfaceArrays surface;
  int genus;
  // The boundary recovery puts points on the surface (the Schoenhardt prism
  // admits no mesh of its input points alone).
  bool mustAddPoints;
};
std::vector<SurfaceCase> SurfaceCases();
// Closed surfaces whose meshes from their own points hold flat tetrahedra
// across a wall or between the fans of two caps: a slab 1 x 1 x 0.1, prisms
// of 12 sides flattened to the heights 0.1 and 0.2, a twisted prism of 12
// sides 0.1 high, and a prism of 6 sides of height 1.
std::vector<SurfaceCase> WallCases();
// Every surface case meshed by mesh (its result, points and tetrahedra),
// written out as exact text: runs compare byte for byte.
using MeshCall = std::function<bool(const SurfaceArrays&, std::vector<double>&, std::vector<int>&)>;
std::string SurfaceCasesAsText(const MeshCall& mesh);

// A node of the model at (x, y, z) with the given id.
tetmesher::TetMesherNode* AddNode(tetmesher::TetMesherModel* model, double x, double y, double z, int id);
// Registers a tetrahedron with a fresh record (linking its neighbours).
tetmesher::TetMesherTetra* AddTetra(tetmesher::TetMesherModel* model, tetmesher::TetMesherNode* a,
                                    tetmesher::TetMesherNode* b, tetmesher::TetMesherNode* c,
                                    tetmesher::TetMesherNode* d);
// The cube [0, 1]^3 as five tetrahedra (corners numbered as the box of the
// meshing attempt); the eight nodes get ids 0..7.
std::vector<tetmesher::TetMesherNode*> FiveTetraCube(tetmesher::TetMesherModel* model);

// GenerateTetMesh on the surface with the given block: its result, points
// and tetrahedra.
bool MeshSurface(const SurfaceArrays& s, tetmesher::TetMesherParams* params, std::vector<double>& coordinates,
                 std::vector<int>& indices);

// The driver's preparation of a model from the surface, without the meshing
// attempt: orphan nodes removed, surface linked, edge statistics, triangle
// shapes, centroid and outward orientation; perturbation switched off in
// params. Null when the model cannot be built.
tetmesher::TetMesherModel* PrepareModel(const SurfaceArrays& s, tetmesher::TetMesherParams* params);

// The texts of a meshing run, gathered through the block's callback data.
struct TextCapture {
  std::string messages;
};
// A block for GenerateTetMesh with the default sizes and thickness matching
// off: surface repair as given, the quality passes on or off (meshing only
// when off), messages at the given verbosity and recovery reports appended
// to capture.
tetmesher::TetMesherParams QualityParams(TextCapture* capture, int repair, int qualityPasses, int verbose);

// Records the mesher's messages while alive: empties the record, points the
// global message slot at it, and clears the slot again on destruction.
struct MessageCapture {
  MessageCapture();
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;
  // How many recorded messages start with prefix.
  static int Count(const std::string& prefix);
};
// The messages recorded by the live (or the last) capture, in order.
std::vector<std::string>& CapturedMessages();
// A message callback that appends the text to CapturedMessages().
void RecordMessage(const char* text, void* data);

}  // namespace meshertest
