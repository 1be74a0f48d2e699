// The front end meshing closed surfaces from scratch: the mesher core meshes
// the surface, the refiner refines the mesh, and the flat outputs give a
// valid mesh of the enclosed volume; surfaces that are not closed
// 2-manifolds give false and empty outputs; the same surface always gives
// the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MesherFixtures.h"
#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"

using meshertest::SurfaceArrays;

namespace {

struct FlatMesh {
  std::vector<double> xyz;
  std::vector<int> tetras;
};

FlatMesh Output(const SurfaceMeshTetrahedralizer& front) {
  int coordinates = -1, indices = -1;
  front.GetOutputSizes(coordinates, indices);
  FlatMesh out;
  out.xyz.assign(static_cast<std::size_t>(coordinates), 0.0);
  out.tetras.assign(static_cast<std::size_t>(indices), -1);
  front.GetOutput(out.xyz.data(), out.tetras.data());
  return out;
}

bool Tetrahedralize(SurfaceMeshTetrahedralizer& front, const SurfaceArrays& s, double size) {
  return front.Tetrahedralize(static_cast<int>(s.xyz.size()), s.xyz.data(),
                              static_cast<int>(s.triangles.size()), s.triangles.data(), size);
}

// The volume the surface encloses, from its triangles' signed tetrahedra
// with the origin.
double EnclosedVolume(const SurfaceArrays& s) {
  double v = 0.0;
  for (std::size_t t = 0; t < s.triangles.size(); t += 3) {
    const double* a = &s.xyz[3 * static_cast<std::size_t>(s.triangles[t])];
    const double* b = &s.xyz[3 * static_cast<std::size_t>(s.triangles[t + 1])];
    const double* c = &s.xyz[3 * static_cast<std::size_t>(s.triangles[t + 2])];
    v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
         a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return v / 6.0;
}

// The volume of a tetrahedron, positive when a, b, c run counterclockwise
// seen from d (the refiner's and the mesher's orientation).
double SignedVolume(const double* a, const double* b, const double* c, const double* d) {
  const double u[3] = {a[0] - d[0], a[1] - d[1], a[2] - d[2]};
  const double v[3] = {b[0] - d[0], b[1] - d[1], b[2] - d[2]};
  const double w[3] = {c[0] - d[0], c[1] - d[1], c[2] - d[2]};
  return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
          u[2] * (v[0] * w[1] - v[1] * w[0])) /
         6.0;
}

// The near-coincident surface: the unit cube (two squares a face side) with
// one face triangle split at a point 1e-9 from one of its corners, inside
// the face's plane, so the repair must merge the two before meshing.
SurfaceArrays NearCoincident() {
  SurfaceArrays s = meshertest::SubdividedCube(2);
  for (std::size_t k = 0; k < s.triangles.size() / 3; ++k) {
    int* t = &s.triangles[3 * k];
    if (s.xyz[3 * t[0] + 2] != 0 || s.xyz[3 * t[1] + 2] != 0 || s.xyz[3 * t[2] + 2] != 0) continue;
    double p[3];
    for (int d = 0; d < 3; ++d) {
      const double centre = (s.xyz[3 * t[0] + d] + s.xyz[3 * t[1] + d] + s.xyz[3 * t[2] + d]) / 3;
      p[d] = s.xyz[3 * t[0] + d];
      p[d] += 1e-9 * (centre - p[d]) / 0.3;
    }
    const int w = s.AddPoint(p[0], p[1], p[2]);
    const int a = t[0], b = t[1], c = t[2];
    t[2] = w;
    s.AddTriangle(b, c, w);
    s.AddTriangle(c, a, w);
    return s;
  }
  return s;
}

struct Closed {
  const char* name;
  SurfaceArrays surface;
  double size;
  int euler;
  int genus;
  // Largest distance from an input point to the nearest output point.
  double pointTolerance;
  // Of the enclosed volume: how far the mesh's may be from it (the flips of
  // flat boundary pairs within 2 degrees move the surface a little).
  double volumeTolerance = 1e-9;
};

std::vector<Closed> ClosedSurfaces() {
  return {
      {"cube", meshertest::SubdividedCube(3), 0.25, 1, 0, 0.0},
      {"sphere", meshertest::UvSphere(1.0, 8, 12), 0.3, 1, 0, 0.0},
      {"torus", meshertest::Torus(3.0, 1.0, 16, 8), 0.5, 0, 1, 0.0},
      {"near-coincident nodes", NearCoincident(), 0.25, 1, 0, 1e-8},
      // A triangle of 166 degrees where a crease bends, flat with its
      // neighbour: the repair swaps it away, keeping the volume.
      {"obtuse triangle at a bent crease", meshertest::SoftCorner(0.02, 0.5, 0.0), 0.25, 1, 0, 0.0},
  };
}

// Checks that the flat mesh numbers its points densely, uses every point,
// has positive tetrahedra filling the enclosed volume and keeps every input
// point; then reads it into a fresh model and runs the model checker.
void ExpectValidMeshOf(const Closed& c, const FlatMesh& out) {
  ASSERT_EQ(out.xyz.size() % 3, 0u);
  ASSERT_EQ(out.tetras.size() % 4, 0u);
  ASSERT_FALSE(out.tetras.empty());
  const int points = static_cast<int>(out.xyz.size() / 3);
  std::vector<bool> used(static_cast<std::size_t>(points), false);
  double total = 0.0;
  int nonPositive = 0;
  for (std::size_t t = 0; t < out.tetras.size(); t += 4) {
    const double* p[4];
    for (int k = 0; k < 4; ++k) {
      const int i = out.tetras[t + static_cast<std::size_t>(k)];
      ASSERT_GE(i, 0);
      ASSERT_LT(i, points);
      used[static_cast<std::size_t>(i)] = true;
      p[k] = &out.xyz[3 * static_cast<std::size_t>(i)];
    }
    const double v = SignedVolume(p[0], p[1], p[2], p[3]);
    if (v <= 0.0) ++nonPositive;
    total += v;
  }
  EXPECT_EQ(nonPositive, 0);
  for (int i = 0; i < points; ++i) EXPECT_TRUE(used[static_cast<std::size_t>(i)]) << "stray point " << i;
  const double enclosed = EnclosedVolume(c.surface);
  EXPECT_NEAR(total, enclosed, c.volumeTolerance * enclosed);
  for (std::size_t i = 0; i < c.surface.xyz.size(); i += 3) {
    double nearest = 1e300;
    for (std::size_t j = 0; j < out.xyz.size(); j += 3) {
      const double dx = out.xyz[j] - c.surface.xyz[i], dy = out.xyz[j + 1] - c.surface.xyz[i + 1],
                   dz = out.xyz[j + 2] - c.surface.xyz[i + 2];
      nearest = std::fmin(nearest, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    EXPECT_LE(nearest, c.pointTolerance) << "input point " << i / 3;
  }
  MTmModel model;
  ReadTetraArrays(model, out.xyz, out.tetras);
  // The checker's tolerance is relative; the surfaces without flips keep
  // the stricter figure they have always had.
  const double modelTolerance = c.volumeTolerance > 1e-9 ? c.volumeTolerance : 1e-9 * enclosed;
  EXPECT_TRUE(ModelIsValid(model, {c.euler, {c.genus}, enclosed, modelTolerance}));
}

std::string Bytes(const FlatMesh& m) {
  std::string b(reinterpret_cast<const char*>(m.xyz.data()), m.xyz.size() * sizeof(double));
  b.append(reinterpret_cast<const char*>(m.tetras.data()), m.tetras.size() * sizeof(int));
  return b;
}

}  // namespace

TEST(Tetrahedralize, ClosedSurfacesComeOutRefinedAndValid) {
  for (const Closed& c : ClosedSurfaces()) {
    SCOPED_TRACE(c.name);
    SurfaceMeshTetrahedralizer* front = CreateSurfaceMeshTetrahedralizer();
    ASSERT_TRUE(Tetrahedralize(*front, c.surface, c.size));
    EXPECT_EQ(front->size, c.size);
    ASSERT_NE(front->model, nullptr);
    const FlatMesh out = Output(*front);
    ExpectValidMeshOf(c, out);

    // The refinement added nodes to the mesher's mesh.
    SurfaceMeshTetrahedralizer* plain = CreateSurfaceMeshTetrahedralizer();
    plain->refine = false;
    ASSERT_TRUE(Tetrahedralize(*plain, c.surface, c.size));
    EXPECT_GT(out.xyz.size(), Output(*plain).xyz.size());
    plain->Release();
    front->Release();
  }
}

// The 24-tooth gear, whose points lie on coaxial circles (many cospherical
// sets, flat caps, neighbouring flank triangles 1.9 degrees apart): meshed
// by the core with the front end's block and refined, a valid mesh that
// keeps every input point.
TEST(Tetrahedralize, TheGearComesOutRefinedAndValid) {
  const Closed gear = {"gear", meshertest::Gear(), 0.003, 0, 1, 0.0, 1e-7};
  SurfaceMeshTetrahedralizer* front = CreateSurfaceMeshTetrahedralizer();
  ASSERT_TRUE(Tetrahedralize(*front, gear.surface, gear.size));
  ExpectValidMeshOf(gear, Output(*front));
  front->Release();
}

// Without refinement the outputs are the mesher's own arrays, point for
// point; the surface nodes keep ids 0 to n - 1 by point index (a point that
// no triangle names is dropped) and the mesh's nodes follow them.
TEST(Tetrahedralize, MeshSurfaceKeepsTheSurfaceAndAppendsTheMesh) {
  SurfaceArrays s = meshertest::LBracket();
  const int stray = s.AddPoint(5.0, 5.0, 5.0);
  const int points = static_cast<int>(s.xyz.size() / 3);

  tetmesher::TetMesherParams block;
  SurfaceMeshTetrahedralizer::FillMesherParams(&block, 0.2);
  std::vector<double> coordinates;
  std::vector<int> indices;
  ASSERT_TRUE(tetmesher::GenerateTetMesh(static_cast<int>(s.xyz.size()), s.xyz.data(),
                                         static_cast<int>(s.triangles.size()), s.triangles.data(), &block,
                                         coordinates, indices));

  SurfaceMeshTetrahedralizer* front = CreateSurfaceMeshTetrahedralizer();
  front->size = 0.2;
  ASSERT_TRUE(front->MeshSurface(static_cast<int>(s.xyz.size()), s.xyz.data(),
                                 static_cast<int>(s.triangles.size()), s.triangles.data()));
  const MTmModel& model = *front->model;
  EXPECT_EQ(static_cast<int>(model.indexMap.size()), points - 1);
  EXPECT_EQ(model.indexMap.count(stray), 0u);
  for (const auto& [index, node] : model.indexMap) {
    EXPECT_EQ(node->id, index);
    EXPECT_EQ(node->layerIndex, 0);
    EXPECT_TRUE(node->tetras.empty());
    EXPECT_EQ(std::memcmp(node->position, &s.xyz[3 * static_cast<std::size_t>(index)], 3 * sizeof(double)),
              0);
  }
  ASSERT_EQ(model.faces.size(), s.triangles.size() / 3);
  for (std::size_t k = 0; k < model.faces.size(); ++k) {
    const MTmFace* f = model.faces[k];
    EXPECT_EQ(f->id, static_cast<int>(k));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f->nodes[i]->id, s.triangles[3 * k + static_cast<std::size_t>(i)]);
      EXPECT_NE(f->neighbours[i], nullptr);
    }
  }
  EXPECT_EQ(model.faceCounter, static_cast<int>(model.faces.size()) - 1);
  int meshNodes = 0;
  for (const MTmNode* n : model.nodes) {
    if (n->id < points) continue;
    EXPECT_EQ(n->id, points + meshNodes);
    EXPECT_EQ(n->kind, 6);
    ++meshNodes;
  }
  EXPECT_EQ(meshNodes, static_cast<int>(coordinates.size() / 3));
  EXPECT_EQ(model.tetras.size(), indices.size() / 4);
  for (const MTmTetra* t : model.tetras) EXPECT_EQ(t->layerStamp, -1);

  // Tetrahedralize without refinement: the mesher's arrays, up to the order
  // of a tetra's nodes (the model keeps them positively oriented, as the
  // mesher writes them).
  front->refine = false;
  ASSERT_TRUE(Tetrahedralize(*front, s, 0.2));
  const FlatMesh out = Output(*front);
  EXPECT_EQ(out.xyz, coordinates);
  EXPECT_EQ(out.tetras, indices);
  front->Release();
}

TEST(Tetrahedralize, TheBlockHoldsTheFrontEndsValues) {
  tetmesher::TetMesherParams block;
  std::memset(&block, 0x5a, sizeof(block));
  tetmesher::TetMesherGlobalSlots().progress = nullptr;
  SurfaceMeshTetrahedralizer::FillMesherParams(&block, 0.37);
  struct Field {
    const char* name;
    double value;
    double expected;
  };
  const std::vector<Field> fields = {
      {"mode", double(block.mode), 0},
      {"verbose", double(block.verbose), 0},
      {"boxScale", block.boxScale, 1.5},
      {"layerGrowthRatio", block.layerGrowthRatio, 1.0},
      {"layerCount", double(block.layerCount), 6},
      {"thicknessRefinement", double(block.thicknessRefinement), 1},
      {"repairSurface", double(block.repairSurface), 1},
      {"noQualityPasses", double(block.noQualityPasses), 1},
      {"meshOnly", double(block.meshOnly), 1},
      {"finalAspectPass", double(block.finalAspectPass), 1},
      {"reportBoundary", double(block.reportBoundary), 0},
      {"inletsEnabled", double(block.inletsEnabled), 1},
      {"inletCount", double(block.inletCount), 0},
      {"targetAspectRatio", block.targetAspectRatio, 15.0},
      {"recoveryNodeLimit", block.recoveryNodeLimit, 200.0},
      {"edgeRatioLimit", block.edgeRatioLimit, 2.0},
      {"minDihedralAngle", block.minDihedralAngle, 3.14159265358979323846 / 180},
      {"maxDihedralAngle", block.maxDihedralAngle, 178 * 3.14159265358979323846 / 180},
      {"inletSize", block.inletSize, 0.37},
      {"layerFractions", block.layerFractions == nullptr ? 0.0 : 1.0, 0},
      {"callbackData", block.callbackData == nullptr ? 0.0 : 1.0, 0},
  };
  for (const Field& f : fields) EXPECT_NEAR(f.value, f.expected, 1e-15) << f.name;
  EXPECT_EQ(block.messageCallback, tetmesher::TetMesherPrint);
  EXPECT_EQ(block.recoveryReportCallback, tetmesher::TetMesherPrint);
  EXPECT_EQ(block.progressCallback, tetmesher::TetMesherIgnoreProgress);
  EXPECT_STREQ(block.diagnosticLayerName, "Diagnostic results");
  EXPECT_STREQ(block.oldDiagnosticLayerName, "Old diagnostic entities");
  const tetmesher::TetMesherSlots& slots = tetmesher::TetMesherGlobalSlots();
  EXPECT_EQ(slots.message, tetmesher::TetMesherPrint);
  EXPECT_EQ(slots.recoveryReport, tetmesher::TetMesherPrint);
  EXPECT_EQ(slots.newline, tetmesher::TetMesherPrintNewline);
  EXPECT_EQ(slots.progress, tetmesher::TetMesherIgnoreProgress);
}

// Surfaces that are not closed 2-manifolds: an open box, which the mesher
// cannot close, and two that it meshes but whose faces have edges of one or
// of three faces (a cube with one triangle listed again reversed, a cube with
// a loose triangle inside). Each gives false, no model and empty outputs; a
// second call on a good surface works again.
TEST(Tetrahedralize, SurfacesThatAreNotClosedManifoldsGiveFalse) {
  SurfaceArrays doubled = meshertest::SubdividedCube(2);
  doubled.AddTriangle(doubled.triangles[0], doubled.triangles[2], doubled.triangles[1]);
  SurfaceArrays loose = meshertest::SubdividedCube(2);
  loose.AddTriangle(loose.AddPoint(0.3, 0.3, 0.3), loose.AddPoint(0.6, 0.3, 0.3),
                    loose.AddPoint(0.3, 0.6, 0.4));
  struct Case {
    const char* name;
    SurfaceArrays surface;
    bool mesherSucceeds;
  };
  for (const Case& c :
       {Case{"open box", meshertest::OpenBox(2), false}, Case{"triangle listed twice", doubled, true},
        Case{"loose inner triangle", loose, true}}) {
    SCOPED_TRACE(c.name);
    tetmesher::TetMesherParams block;
    SurfaceMeshTetrahedralizer::FillMesherParams(&block, 0.25);
    std::vector<double> coordinates;
    std::vector<int> indices;
    EXPECT_EQ(tetmesher::GenerateTetMesh(static_cast<int>(c.surface.xyz.size()), c.surface.xyz.data(),
                                         static_cast<int>(c.surface.triangles.size()),
                                         c.surface.triangles.data(), &block, coordinates, indices),
              c.mesherSucceeds);

    SurfaceMeshTetrahedralizer* front = CreateSurfaceMeshTetrahedralizer();
    EXPECT_FALSE(Tetrahedralize(*front, c.surface, 0.25));
    if (c.mesherSucceeds) {
      EXPECT_EQ(front->model, nullptr);
    }
    const FlatMesh out = Output(*front);
    EXPECT_TRUE(out.xyz.empty());
    EXPECT_TRUE(out.tetras.empty());
    ASSERT_TRUE(Tetrahedralize(*front, meshertest::Tetrahedron(), 0.25));
    EXPECT_FALSE(Output(*front).tetras.empty());
    front->Release();
  }
}

TEST(Tetrahedralize, TheSameSurfaceGivesTheSameBytes) {
  const SurfaceArrays s = NearCoincident();
  auto run = [&s] {
    SurfaceMeshTetrahedralizer* front = CreateSurfaceMeshTetrahedralizer();
    const bool ok = Tetrahedralize(*front, s, 0.25);
    const std::string bytes = ok ? Bytes(Output(*front)) : std::string("failed");
    front->Release();
    return bytes;
  };
  const std::string first = run();
  ASSERT_NE(first, "failed");
  EXPECT_EQ(run(), first);
  EXPECT_EQ(meshertest::InChildProcess(run), first);
}
