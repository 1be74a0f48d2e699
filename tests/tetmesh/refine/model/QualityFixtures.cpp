/*
 * Builds tetrahedral models for tests, each with the volume expected of it, and offers two ways to
 * inspect a model. One fixture fills a block with cubes, inserts random points and flattens some
 * tetras on purpose; the others tetrahedralize a closed surface and load the resulting arrays.
 * Both kinds describe boundary and layers once the mesh is complete. The model holds a plain
 * pointer to parameters owned by the same fixture, so the two have to be kept together. The
 * inspections only read the model: one lists linked tetras that overlap, the other writes the
 * state out as text for exact comparison.
 */
#include "tests/tetmesh/refine/model/QualityFixtures.h"

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnstructuredGrid.h>

#include "MeshCommon/predicates/Orient3D.h"
#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmGeometry.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

// The node nearest to x among those with tetrahedra (lowest id on ties).
MTmNode* Nearest(const MTmModel& model, const double* x) {
  // Stays null when no node has a tetra.
  MTmNode* best = nullptr;
  double bestD = 1e300;
  for (MTmNode* n : model.nodes) {
    if (n->tetras.empty()) continue;
    double d = 0.0;
    for (int i = 0; i < 3; ++i) d += (n->position[i] - x[i]) * (n->position[i] - x[i]);
    // The strict comparison keeps the first of equally near nodes, so the tie rule rests on
    // model.nodes running in id order.
    if (d < bestD) {
      bestD = d;
      best = n;
    }
  }
  return best;
}

// Moves n toward the plane of the face opposite it in t far enough to make a
// tetra of quality 100 to 10000 while every ball tetra keeps a positive
// volume; false, with nothing moved, when no step does.
bool DisturbToward(MTmNode* n, const MTmTetra* t) {
  // n has to be a node of t, since k indexes both the nodes and the face normals.
  const int k = t->NodeIndex(n);
  const double* o = t->nodes[(k + 1) % 4]->position;
  const double* normal = t->faceNormals[k];
  // Signed distance from n to the face plane along the normal, taking the normal as unit length. A
  // reversed normal also reverses h, so h * normal points at the face either way.
  const double h = (o[0] - n->position[0]) * normal[0] + (o[1] - n->position[1]) * normal[1] +
                   (o[2] - n->position[2]) * normal[2];
  // The shares run from mild to extreme: 0.9 leaves a tenth of the height over the face, 0.999 a
  // thousandth. The first that fits is taken, so n moves no further than needed.
  for (double share : {0.9, 0.95, 0.98, 0.99, 0.995, 0.998, 0.999}) {
    const double p[3] = {n->position[0] + share * h * normal[0], n->position[1] + share * h * normal[1],
                         n->position[2] + share * h * normal[2]};
    bool positive = true;
    double worst = 0.0;
    for (const MTmTetra* b : n->tetras) {
      const double* q[4];
      // The trial position stands in for n here only, so a rejected step leaves nothing to undo.
      for (int i = 0; i < 4; ++i) q[i] = b->nodes[i] == n ? p : b->nodes[i]->position;
      double volume = 0.0;
      const double quality = TetraQualityAndVolume(q[0], q[1], q[2], q[3], &volume);
      positive = positive && volume > 0.0;
      worst = std::max(worst, quality);
    }
    // The worst value may come from any ball tetra, not just t. Below 100 the step is too mild,
    // above 10000 too flat; either way the next share is tried.
    if (positive && worst >= 100.0 && worst <= 10000.0) {
      for (int i = 0; i < 3; ++i) n->position[i] = p[i];
      // Later calls read the normals and volumes stored in the tetras, so these have to follow the
      // new position.
      n->UpdateTetras();
      return true;
    }
  }
  return false;
}

// Disturbs n toward the first ball tetra's face that allows it.
void Disturb(MTmNode* n) {
  const std::vector<MTmTetra*> ball(n->tetras.begin(), n->tetras.end());
  for (const MTmTetra* t : ball)
    if (DisturbToward(n, t)) return;
}

// A closed 10 x 10 x 0.2 plate with 21 x 21 points on each of two levels. Caps and sides share
// points through id(), which leaves no seam: id(3, 2, 1) is 441 + 42 + 3 = 486.
vtkSmartPointer<vtkPolyData> Plate() {
  const int n = 20;
  const double side = 10.0, thick = 0.2;
  vtkNew<vtkPoints> points;
  auto id = [n](int i, int j, int level) { return static_cast<vtkIdType>(level * (n + 1) * (n + 1) + j * (n + 1) + i); };
  for (int level = 0; level < 2; ++level)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) points->InsertNextPoint(side * i / n, side * j / n, level * thick);
  vtkNew<vtkCellArray> polys;
  auto triangle = [&](vtkIdType a, vtkIdType b, vtkIdType c) {
    // Outward: away from the plate's centre.
    double pa[3], pb[3], pc[3];
    points->GetPoint(a, pa);
    points->GetPoint(b, pb);
    points->GetPoint(c, pc);
    const double u[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const double v[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double out[3] = {(pa[0] + pb[0] + pc[0]) / 3 - 5.0, (pa[1] + pb[1] + pc[1]) / 3 - 5.0,
                           (pa[2] + pb[2] + pc[2]) / 3 - 0.1};
    vtkIdType ids[3] = {a, b, c};
    // The first bottom triangle has w = (0, 0, 0.25) and an outward z of -0.1; the product is
    // -0.025, so two corners are swapped and it faces down.
    if (w[0] * out[0] + w[1] * out[1] + w[2] * out[2] < 0.0) std::swap(ids[1], ids[2]);
    polys->InsertNextCell(3, ids);
  };
  for (int level = 0; level < 2; ++level)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        triangle(id(i, j, level), id(i + 1, j, level), id(i + 1, j + 1, level));
        triangle(id(i, j, level), id(i + 1, j + 1, level), id(i, j + 1, level));
      }
  // The sides: one strip of two triangles per boundary segment.
  std::vector<std::array<int, 2>> ring;
  // Each run stops short of the corner where the next begins, so the 80 ring points are distinct
  // and the modulo below closes the loop.
  for (int i = 0; i < n; ++i) ring.push_back({i, 0});
  for (int j = 0; j < n; ++j) ring.push_back({n, j});
  for (int i = n; i > 0; --i) ring.push_back({i, n});
  for (int j = n; j > 0; --j) ring.push_back({0, j});
  for (size_t s = 0; s < ring.size(); ++s) {
    const auto& a = ring[s];
    const auto& b = ring[(s + 1) % ring.size()];
    triangle(id(a[0], a[1], 0), id(b[0], b[1], 0), id(b[0], b[1], 1));
    triangle(id(a[0], a[1], 0), id(b[0], b[1], 1), id(a[0], a[1], 1));
  }
  vtkSmartPointer<vtkPolyData> out = vtkSmartPointer<vtkPolyData>::New();
  out->SetPoints(points);
  out->SetPolys(polys);
  return out;
}

double ModelVolume(const MTmModel& model) {
  double sum = 0.0;
  for (const MTmTetra* t : model.tetras) sum += t->volume;
  return sum;
}

}  // namespace

QualityFixture DisturbedBlock() {
  QualityFixture f;
  f.name = "block";
  f.planar = true;
  f.parameters = std::make_unique<MTmParameters>();
  f.parameters->Size = 1.0;
  f.model = std::make_unique<MTmModel>();
  MTmModel& model = *f.model;
  model.parameters = f.parameters.get();
  std::vector<std::array<int, 3>> cubes;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) cubes.push_back({i, j, k});
  AddCubes(model, cubes);
  model.NumberLayers();
  // The fixed seed repeats the same points from run to run with the same standard library.
  std::mt19937 random(40u);
  // Keeps the points 0.05 clear of the faces of the 4 x 4 x 4 block.
  std::uniform_real_distribution<double> coordinate(0.05, 3.95);
  for (int i = 0; i < 300; ++i) {
    const double x[3] = {coordinate(random), coordinate(random), coordinate(random)};
    // Looked up before AddNode, so the start node cannot be the new point itself.
    MTmNode* s = Nearest(model, x);
    MTmNode* p = model.AddNode(x);
    if (!model.InsertNode(0, p, s, nullptr, 0.0, 0.0, true)) {
      // After a failed insertion the node is still listed in the model, so it is taken out before
      // being deleted.
      model.EraseNode(p);
      delete p;
    }
  }
  int turn = 0;
  for (MTmNode* n : model.nodes) {
    if (n->layerIndex == 0 || n->tetras.empty()) continue;
    // The turn advances only for nodes that pass the test above, so the first, third, fifth and so
    // on of those are disturbed.
    if (turn++ % 2 == 0) Disturb(n);
  }
  DescribeBoundaryAndLayers(model);
  for (MTmNode* n : model.nodes)
    if (n->layerIndex > 0) n->spacing = 0.3;
  // 64 unit cubes; neither inserting points nor moving inner nodes may change the sum.
  f.expect.volume = 64.0;
  f.expect.volumeTolerance = 1e-9 * 64.0;
  return f;
}

// Any name other than "sphere" and "lbracket" gives the plate.
QualityFixture DelaunayFixture(const std::string& name) {
  QualityFixture f;
  f.name = name;
  f.parameters = std::make_unique<MTmParameters>();
  vtkSmartPointer<vtkPolyData> surface;
  if (name == "sphere") {
    surface = TetSphere(1.0, 24);
    f.parameters->Size = 0.25;
  } else if (name == "lbracket") {
    surface = LBracket();
    f.parameters->Size = 1.0;
    f.planar = true;
  } else {
    surface = Plate();
    f.parameters->Size = 0.5;
    f.planar = true;
  }
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  // Takes over the reference that comes with the returned grid; plain assignment would add another
  // and leak the grid.
  grid.TakeReference(TetrahedralizePolyData(surface, 0.0, true));
  std::vector<double> coordinates;
  std::vector<int> connectivity;
  ExtractTetraArrays(grid, coordinates, connectivity);
  f.model = std::make_unique<MTmModel>();
  f.model->parameters = f.parameters.get();
  ReadTetraArrays(*f.model, coordinates, connectivity);
  DescribeBoundaryAndLayers(*f.model);
  // Measured on the mesh as loaded, so it checks that later work preserves the volume, not that
  // the mesh fills the surface.
  f.expect.volume = ModelVolume(*f.model);
  f.expect.volumeTolerance = 1e-9 * f.expect.volume;
  f.expect.allowZeroVolume = true;
  return f;
}

std::vector<std::string> OverlappingNeighbours(const MTmModel& model) {
  std::vector<std::string> out;
  for (const MTmTetra* t : model.tetras) {
    if (t->volume == 0.0) continue;
    for (int k = 0; k < 4; ++k) {
      const MTmTetra* u = t->neighbours[k];
      // Each linked pair is judged once, from the tetra with the lower id. Flat tetras have no
      // side to compare.
      if (!u || u->volume == 0.0 || u->id < t->id) continue;
      const double* f[3];
      int m = 0;
      for (int i = 0; i < 4; ++i)
        if (i != k) f[m++] = t->nodes[i]->position;
      const MTmNode* apex = nullptr;
      for (const MTmNode* n : u->nodes)
        if (n != t->nodes[(k + 1) % 4] && n != t->nodes[(k + 2) % 4] && n != t->nodes[(k + 3) % 4]) apex = n;
      if (!apex) continue;
      const double mine = Orient3D(f[0], f[1], f[2], t->nodes[k]->position);
      const double theirs = Orient3D(f[0], f[1], f[2], apex->position);
      // Only strictly opposite signs pass, so an apex lying exactly in the face plane is reported
      // too. The order of the face's nodes does not matter, as it flips both signs together.
      if (!((mine > 0.0 && theirs < 0.0) || (mine < 0.0 && theirs > 0.0)))
        out.push_back("tetra " + std::to_string(t->id) + " and tetra " + std::to_string(u->id) +
                      " lie on one side of their face");
    }
  }
  return out;
}

std::string DumpModel(const MTmModel& model) {
  std::ostringstream out;
  // Writing the bit pattern shows differences that rounded decimals would hide, even 0.0 against
  // -0.0.
  auto bits = [](double x) {
    unsigned long long u = 0;
    std::memcpy(&u, &x, sizeof u);
    return u;
  };
  for (const MTmNode* n : model.nodes) {
    out << "n" << n->id << " " << bits(n->position[0]) << " " << bits(n->position[1]) << " "
        << bits(n->position[2]) << " " << n->state << " " << n->kind << " " << n->layerIndex << " " << n->settled
        << " " << n->tetras.size() << "\n";
  }
  for (const MTmTetra* t : model.tetras) {
    out << "t" << t->id;
    for (const MTmNode* n : t->nodes) out << " " << n->id;
    // A missing neighbour is written as 0, which keeps four entries per tetra.
    for (const MTmTetra* m : t->neighbours) out << " " << (m ? m->id : 0);
    out << " " << t->kind << " " << t->lockState << " " << t->layerStamp << "\n";
  }
  return out.str();
}
