// Three-to-two flips, removal of the exterior, and the insertion of the
// surface nodes of closed surfaces into the enclosing box.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/insertion/TetraFlips.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

std::vector<std::string> gTexts;
void Collect(const char* text, void*) { gTexts.push_back(text); }

double Volume(const TetMesherTetra* t) {
  return TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
}

double TotalVolume(const TetMesherModel* model) {
  double sum = 0;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) sum += Volume(t);
  return sum;
}

class MeshAttempt : public testing::Test {
 protected:
  void SetUp() override {
    FillTetMesherParams(&params, 1.0);
    params.messageCallback = Collect;
    gTexts.clear();
    model = TetMesherCreateModel();
    model->params = &params;
    model->surface->tolerance = 1e-10;
    model->surface->mergeDistance = 1e-5;
  }
  void TearDown() override {
    ExpectValid();
    TetMesherFreeModel(model);
  }
  void ExpectValid() {
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
  }
  // Three tetrahedra around the axis top-bottom (length 2h) with a ring of
  // radius 1: for h = 3 they are needles that two tetrahedra replace well.
  TetMesherTetra* ThreeAroundAxis(double h) {
    top = AddNode(model, 0, 0, h, 1);
    bottom = AddNode(model, 0, 0, -h, 2);
    for (int k = 0; k < 3; ++k)
      ring[k] = AddNode(model, std::cos(2.0943951 * k), std::sin(2.0943951 * k), 0, 3 + k);
    TetMesherTetra* t = nullptr;
    for (int k = 0; k < 3; ++k) t = AddTetra(model, top, bottom, ring[k], ring[(k + 1) % 3]);
    return t;
  }
  TetMesherParams params;
  TetMesherModel* model = nullptr;
  TetMesherNode* top = nullptr;
  TetMesherNode* bottom = nullptr;
  TetMesherNode* ring[3] = {};
};

}  // namespace

TEST_F(MeshAttempt, ThreeToTwoFlip) {
  TetMesherTetra* t = ThreeAroundAxis(3.0);
  const double volume = TotalVolume(model);
  // The two candidates: the ring triangle with the top and with the bottom.
  const double upper = TetraAspectRatio(ring[0]->xyz, ring[1]->xyz, ring[2]->xyz, top->xyz);
  const double lower = TetraAspectRatio(ring[0]->xyz, ring[2]->xyz, ring[1]->xyz, bottom->xyz);
  const double needle =
      TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
  ASSERT_LT(std::max(upper, lower), 0.8 * needle);
  // A worst ratio at which the larger candidate lies exactly at 0.8 of it.
  const double candidate = std::max(upper, lower);
  double edge = candidate / 0.8;
  while (0.8 * edge < candidate) edge = std::nextafter(edge, 1e300);
  while (0.8 * std::nextafter(edge, 0.0) >= candidate) edge = std::nextafter(edge, 0.0);
  ASSERT_EQ(0.8 * edge, candidate);

  struct Case {
    const char* name;
    double ratio;
    int state;
    bool linked, surfaceEdge;
    int flipped;
  };
  const std::vector<Case> cases = {
      {"a candidate reaches 0.8 of the worst", edge, 0, false, false, 0},
      {"state other than 0", 100.0, 1, false, false, 0},
      {"layer-linked edge", 100.0, 0, true, false, 0},
      {"edge of a surface triangle", 100.0, 0, false, true, 0},
      {"below the aspect limit", 150.0, 0, false, false, 0},
      {"flips", 250.0, 0, false, false, 1},
  };
  model->aspectLimit = 200.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t->aspectRatio = c.ratio;
    t->state = c.state;
    if (c.linked) LinkLayerNodes(top, bottom);
    TetMesherNode* far = nullptr;
    TetMesherTriangle* tri = nullptr;
    if (c.surfaceEdge) {
      far = AddNode(model, 9, 9, 9, 50);
      tri = CreateSurfaceTriangle(model->surface, top, bottom, far);
    }
    const std::string before = ModelDigest(model);
    EXPECT_EQ(FlipThreeToTwoPass(model), 1);
    if (c.flipped) {
      EXPECT_EQ(model->tetraCount, 2);
      EXPECT_NEAR(TotalVolume(model), volume, 1e-12 * volume);
      for (const TetMesherTetra* x = model->tetras; x != nullptr; x = x->next) {
        EXPECT_LT(TetraAspectRatio(x->nodes[0]->xyz, x->nodes[1]->xyz, x->nodes[2]->xyz, x->nodes[3]->xyz),
                  0.8 * c.ratio);
      }
    } else {
      EXPECT_EQ(ModelDigest(model), before);
      if (c.ratio != 150.0 && c.state == 0) {  // the flip itself refuses
        EXPECT_EQ(FlipThreeToTwo(model, t), 0);
      }
    }
    if (c.linked) ClearNodeWorkLists(model);
    if (tri != nullptr) {
      FreeSurfaceTriangle(model->surface, tri);
      TetMesherFreeNode(model, far);
    }
    t->state = 0;
    ExpectValid();
  }
}

// All three needles are above the limit: the first one flipped deletes the
// other two, which the pass must then pass over.
TEST_F(MeshAttempt, ThreeToTwoPassSkipsTetrahedraDeletedByAnEarlierFlip) {
  ThreeAroundAxis(3.0);
  const double volume = TotalVolume(model);
  model->aspectLimit = 200.0;
  for (TetMesherTetra* x = model->tetras; x != nullptr; x = x->next) x->aspectRatio = 250.0;
  EXPECT_EQ(FlipThreeToTwoPass(model), 1);
  EXPECT_EQ(model->tetraCount, 2);
  int listed = 0;
  for (const TetMesherTetra* x = model->tetras; x != nullptr; x = x->next) {
    ++listed;
    EXPECT_EQ(x->state, 0);
    EXPECT_LT(x->aspectRatio, 200.0);
  }
  EXPECT_EQ(listed, 2);
  EXPECT_NEAR(TotalVolume(model), volume, 1e-12 * volume);
  ExpectValid();
}

namespace {

// A 3 x 3 x 3 block of unit cubes, five tetrahedra each (alternating so that
// the face diagonals match); the surface is the hull of the middle cube.
struct ShellMesh {
  std::vector<TetMesherNode*> nodes;
  std::vector<TetMesherTetra*> inner;
};

ShellMesh BuildShell(TetMesherModel* model) {
  ShellMesh mesh;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) mesh.nodes.push_back(AddNode(model, i, j, k, 100 + i + 4 * j + 16 * k));
  const int corners[8][3] = {{0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0},
                             {0, 1, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  const int tets[5][4] = {{0, 4, 5, 6}, {3, 0, 5, 6}, {2, 0, 3, 6}, {0, 1, 3, 5}, {5, 3, 6, 7}};
  auto cube = [&](int x, int y, int z) {
    std::vector<TetMesherTetra*> made;
    const bool mirrored = (x + y + z) % 2 == 1;
    for (const auto& t : tets) {
      TetMesherNode* n[4];
      for (int q = 0; q < 4; ++q) {
        const int* c = corners[t[q]];
        const int cx = mirrored ? 1 - c[0] : c[0];
        n[q] = mesh.nodes[(x + cx) + 4 * (y + c[1]) + 16 * (z + c[2])];
      }
      made.push_back(AddTetra(model, n[0], n[1], n[2], n[3]));
    }
    return made;
  };
  mesh.inner = cube(1, 1, 1);
  RebuildSurfaceFromTetras(model);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x)
        if (x != 1 || y != 1 || z != 1) cube(x, y, z);
  return mesh;
}

bool CentroidInsideMiddleCube(const TetMesherTetra* t) {
  for (int k = 0; k < 3; ++k) {
    double g = 0;
    for (const TetMesherNode* n : t->nodes) g += 0.25 * n->xyz[k];
    if (g < 1.0 || g > 2.0) return false;
  }
  return true;
}

}  // namespace

TEST_F(MeshAttempt, ExteriorRemoval) {
  ShellMesh mesh = BuildShell(model);
  ASSERT_EQ(model->surface->triangleCount, 12);
  ASSERT_EQ(model->tetraCount, 135);
  ExpectValid();
  ComputeBoundaryEdgeStats(model->surface);

  // At a surface triangle with tetrahedra on both sides the outer one goes.
  int removed = 0;
  while (RemoveOutsideTetraAtFace(model) == 1) ++removed;
  EXPECT_EQ(removed, 12);  // one outer tetrahedron at each surface triangle
  for (TetMesherTetra* t : mesh.inner) EXPECT_EQ(t->state, 0);
  ExpectValid();

  EXPECT_EQ(RemoveExteriorTetras(model), 1);
  EXPECT_EQ(model->tetraCount, 5);
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    EXPECT_TRUE(CentroidInsideMiddleCube(t));
  EXPECT_NEAR(TotalVolume(model), 1.0, 1e-12);
  ExpectValid();

  RemoveOrphanNodes(model);
  EXPECT_EQ(model->nodeCount, 8);
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    EXPECT_NE(n->tetras, nullptr);
    for (double c : n->xyz) EXPECT_TRUE(c == 1.0 || c == 2.0);
  }
}

TEST_F(MeshAttempt, ShellRemovedWithoutTheFaceRule) {
  BuildShell(model);
  EXPECT_EQ(RemoveExteriorTetras(model), 1);
  EXPECT_EQ(model->tetraCount, 5);
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    EXPECT_TRUE(CentroidInsideMiddleCube(t));
}

namespace {

// Relinks the tetra list in the order given by taking the list's places
// in turn from order (a permutation of the places).
void ReorderTetraList(TetMesherModel* model, const std::vector<int>& order) {
  std::vector<TetMesherTetra*> list;
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) list.push_back(t);
  TetMesherTetra* prev = nullptr;
  model->tetras = nullptr;
  for (int place : order) {
    TetMesherTetra* t = list[static_cast<std::size_t>(place)];
    t->prev = prev;
    t->next = nullptr;
    if (prev != nullptr) prev->next = t; else model->tetras = t;
    prev = t;
  }
}

// The removal as plain passes over the whole list until one deletes none.
void RemoveExteriorByPasses(TetMesherModel* model) {
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) t->visited = 0;
  for (bool deleted = true; deleted;) {
    deleted = false;
    for (TetMesherTetra* t = model->tetras; t != nullptr;) {
      TetMesherTetra* next = t->next;
      for (int k = 0; k < 4 && t->visited == 0; ++k) {
        if (t->neighbours[k] != nullptr) continue;
        if (IsSurfaceTriangle(t->nodes[(k + 1) % 4], t->nodes[(k + 2) % 4], t->nodes[(k + 3) % 4])) {
          t->visited = 1;
          continue;
        }
        TetMesherDeleteTetra(model, t);
        deleted = true;
        break;
      }
      t = next;
    }
  }
}

// The tetrahedra left, in list order: node ids and mark of each.
std::vector<std::array<int, 5>> ListedTetras(const TetMesherModel* model) {
  std::vector<std::array<int, 5>> out;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    out.push_back({t->nodes[0]->id, t->nodes[1]->id, t->nodes[2]->id, t->nodes[3]->id, t->visited});
  return out;
}

}  // namespace

// The removal looks again only at the tetrahedra a deletion opened, but in
// whatever order the list holds them it leaves the tetrahedra and marks
// that passes over the whole list leave.
TEST_F(MeshAttempt, ExteriorRemovalMatchesWholeListPasses) {
  BuildShell(model);
  const int count = model->tetraCount;
  std::vector<std::vector<int>> orders(4, std::vector<int>(static_cast<std::size_t>(count)));
  for (int i = 0; i < count; ++i) {
    orders[0][i] = i;
    orders[1][i] = count - 1 - i;
    orders[2][i] = (i * 37) % count;  // 37 and 61 are prime to the 135 places
    orders[3][i] = (i * 61 + 7) % count;
  }
  TetMesherFreeModel(model);
  model = nullptr;
  for (std::size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE(o);
    TetMesherModel* plain = TetMesherCreateModel();
    plain->params = &params;
    plain->surface->tolerance = 1e-10;
    BuildShell(plain);
    ReorderTetraList(plain, orders[o]);
    RemoveExteriorByPasses(plain);
    model = TetMesherCreateModel();
    model->params = &params;
    model->surface->tolerance = 1e-10;
    BuildShell(model);
    ReorderTetraList(model, orders[o]);
    EXPECT_EQ(RemoveExteriorTetras(model), 1);
    EXPECT_EQ(model->tetraCount, 5);
    EXPECT_EQ(ListedTetras(model), ListedTetras(plain));
    ExpectValid();
    TetMesherFreeModel(plain);
    if (o + 1 < orders.size()) {
      TetMesherFreeModel(model);
      model = nullptr;
    }
  }
}

TEST_F(MeshAttempt, RayThroughASharedEdgeIsCastAgain) {
  BuildShell(model);
  ComputeBoundaryEdgeStats(model->surface);
  const double centre[3] = {1.5, 1.5, 1.5};
  // Through the inside of a face: one crossing.
  double d[3] = {1.0, 0.3, 0.1};
  const double len = std::sqrt(1.09 + 0.01);
  for (double& v : d) v /= len;
  EXPECT_EQ(CountRayCrossings(model->surface, centre, d), 1);
  // Through a cube edge, or a face diagonal shared by two surface triangles:
  // ambiguous.
  const double diag[3] = {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0};
  EXPECT_EQ(CountRayCrossings(model->surface, centre, diag), -1);
  const double onDiagonal[3] = {1.5, 1.5, 1.2};  // below the middle of the top face
  const double up[3] = {0, 0, 1};
  EXPECT_EQ(CountRayCrossings(model->surface, onDiagonal, up), -1);
  // From a point whose first ray grazes an edge, the next direction decides:
  // the inner tetrahedra stay, the outer ones go.
  int removed = 0;
  while (RemoveOutsideTetraAtFace(model) == 1) ++removed;
  EXPECT_EQ(removed, 12);
  int inside = 0;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    inside += CentroidInsideMiddleCube(t);
  EXPECT_EQ(inside, 5);
}

namespace {

// The driver's steps up to the meshing attempt, then the box and the
// insertion of every surface node.
TetMesherModel* InsertSurface(const SurfaceArrays& s, TetMesherParams* params, TetMesherCell* extraPoints,
                              int noPerturbation = 1) {
  TetMesherModel* model =
      TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                          s.triangles.data(), params);
  RemoveOrphanNodes(model);
  model->surface->linked = 1;
  ComputeBoundaryEdgeStats(model->surface);
  ComputeSurfaceCentroid(model->surface);
  OrientSurfaceOutward(model->surface);
  ClassifySurfaceNodes(model);
  UpdateTriangleShapes(model);
  model->extraPoints = extraPoints;
  params->noPerturbation = noPerturbation;
  model->stage = 4;
  EXPECT_EQ(ComputeModelBounds(model, params->boxScale), 0);
  CreateEnclosingBox(model);
  EXPECT_EQ(InsertBoundaryNodes(model), 1);
  return model;
}

std::string InsertAndDump() {
  TetMesherParams params;
  FillTetMesherParams(&params, 1.0);
  params.messageCallback = Collect;
  std::string dumps;
  for (const SurfaceArrays& s : {SubdividedCube(3), UvSphere(1.0, 8, 12)}) {
    TetMesherModel* model = InsertSurface(s, &params, nullptr);
    dumps += ModelDump(model) + ModelDigest(model);
    TetMesherFreeModel(model);
  }
  return dumps;
}

std::string DumpInChildProcess() { return meshertest::InChildProcess(InsertAndDump); }

}  // namespace

TEST(BoundaryNodes, BracketSurfaceIsClosedAndOutward) {
  // Every edge once in each direction, and the enclosed volume (by the
  // divergence theorem) that of five cubes of edge 1/3, positive.
  const SurfaceArrays s = LBracket();
  EXPECT_EQ(s.xyz.size() / 3, 24u);
  EXPECT_EQ(s.triangles.size() / 3, 44u);
  std::map<std::pair<int, int>, int> directed;
  double volume = 0.0;
  for (std::size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
    const int* v = &s.triangles[t];
    for (int e = 0; e < 3; ++e) ++directed[{v[e], v[(e + 1) % 3]}];
    const double* a = &s.xyz[3 * v[0]];
    const double* b = &s.xyz[3 * v[1]];
    const double* c = &s.xyz[3 * v[2]];
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0])) /
              6.0;
  }
  for (const auto& [edge, count] : directed) {
    EXPECT_EQ(count, 1) << edge.first << " " << edge.second;
    const auto back = directed.find({edge.second, edge.first});
    EXPECT_TRUE(back != directed.end() && back->second == 1) << edge.first << " " << edge.second;
  }
  EXPECT_NEAR(volume, 5.0 / 27.0, 1e-14);
}

TEST(BoundaryNodes, ClosedSurfacesGoIntoTheBox) {
  // Two torus nodes are refused by their cavity repairs where they stand:
  // without the retry's nudge the recovery of missing nodes puts them in by
  // region fills; with the nudge they go in on a later pass.
  struct Case {
    const char* name;
    SurfaceArrays surface;
    int noPerturbation;
  };
  const std::vector<Case> cases = {
      {"cube 3 x 3", SubdividedCube(3), 1},
      {"sphere", UvSphere(1.0, 8, 12), 1},
      {"torus", Torus(2.0, 0.7, 16, 9), 1},
      {"torus, nudged", Torus(2.0, 0.7, 16, 9), 0},
      {"prism", Cylinder(7), 1},
      {"L-bracket", LBracket(), 1},
  };
  TetMesherParams params;
  FillTetMesherParams(&params, 1.0);
  params.messageCallback = Collect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TetMesherModel* model = InsertSurface(c.surface, &params, nullptr, c.noPerturbation);
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
    int surfaceNodes = 0;
    for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (n->triangles == nullptr) continue;
      ++surfaceNodes;
      EXPECT_NE(n->tetras, nullptr) << n->id;
    }
    EXPECT_EQ(surfaceNodes, static_cast<int>(c.surface.xyz.size() / 3));
    const double* b = model->bounds;
    const double box = (b[1] - b[0]) * (b[3] - b[2]) * (b[5] - b[4]);
    EXPECT_NEAR(TotalVolume(model), box, 1e-12 * box);
    for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) EXPECT_GT(Volume(t), 0.0);
    EXPECT_EQ(model->aspectLimit, 200.0);
    EXPECT_EQ(model->cavityTetras, nullptr);
    TetMesherFreeModel(model);
  }
}

TEST(BoundaryNodes, ExtraPoints) {
  for (int verbose : {0, 1}) {
    SCOPED_TRACE(verbose);
    TetMesherParams params;
    FillTetMesherParams(&params, 1.0);
    params.messageCallback = Collect;
    params.verbose = verbose;
    gTexts.clear();
    // One point inside the cube and one on a cube node already in the mesh.
    TetMesherCell* points = nullptr;
    for (const auto& p : {std::vector<double>{0.0, 0.0, 0.0}, std::vector<double>{0.4, 0.45, 0.5}}) {
      TetMesherPoint* point = PoolNew<TetMesherPoint>(&TetMesherPool::Heap());
      for (int k = 0; k < 3; ++k) point->xyz[k] = p[k];
      points = PushCell(&TetMesherPool::Heap(), point, points);
    }
    const SurfaceArrays cube = SubdividedCube(3);
    TetMesherModel* model = InsertSurface(cube, &params, points);
    for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;
    // Four passes, each with fresh nodes for both points: only the first
    // node inside the cube goes in.
    std::vector<const TetMesherNode*> fresh;
    for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      if (n->kind != kNodeBoxCorner && n->triangles == nullptr) fresh.push_back(n);
    EXPECT_EQ(fresh.size(), 8u);
    int inMesh = 0;
    for (const TetMesherNode* n : fresh) inMesh += n->tetras != nullptr;
    EXPECT_EQ(inMesh, 1);
    EXPECT_EQ(model->lastNodeId, static_cast<int>(cube.xyz.size()) + 8 + 8);  // ids after the coordinates
    std::vector<std::string> inserted;
    for (const std::string& t : gTexts)
      if (t.rfind("Inserted extra points", 0) == 0) inserted.push_back(t);
    if (verbose)
      EXPECT_EQ(inserted, std::vector<std::string>{"Inserted extra points: 1\n"});
    else
      EXPECT_TRUE(inserted.empty());
    const int before = model->nodeCount;
    RemoveOrphanNodes(model);
    EXPECT_EQ(model->nodeCount, before - 7);
    FreeItemList(model->extraPoints);
    model->extraPoints = nullptr;
    TetMesherFreeModel(model);
  }
}

TEST(BoundaryNodes, SameDumpTwiceAndInAChildProcess) {
  const std::string first = InsertAndDump();
  EXPECT_GT(first.size(), 1000u);
  EXPECT_EQ(InsertAndDump(), first);
  EXPECT_EQ(DumpInChildProcess(), first);
}
