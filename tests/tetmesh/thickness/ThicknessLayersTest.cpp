// The layering driver: opposite nodes across a plate, the early return
// without layers, and the quality control going on past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/LayerFixtures.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tests/tetmesh/support/MeshOutputCheck.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/thickness/LayerNodes.h"
#include "tetmesh/thickness/MatchedSurface.h"
#include "tetmesh/thickness/NodeMatching.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/quality/QualityControl.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/thickness/ThicknessLayers.h"
#include "tetmesh/records/TetMesherKernel.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

TEST(ThicknessLayers, OppositeNodesAcrossAPlateAndNoLayersBelowTwo) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  m.params.layerCount = 1;
  ThinPlate plate = MakeThinPlate(m, 8, 6, 0.5, 0.5, 41);
  const std::string before = m.Digest();
  for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) n->opposite = nullptr;
  EXPECT_EQ(MatchAndLayerNodes(m.model), 0);
  EXPECT_EQ(BuildThicknessLayers(m.model), 0);
  EXPECT_EQ(m.model->stage, 25);
  EXPECT_EQ(m.model->pairs, nullptr);
  EXPECT_EQ(m.Digest(), before);
  EXPECT_EQ(m.model->surface->edges, nullptr);
  EXPECT_EQ(m.model->surface->edgeCount, 0);
  int surface = 0, without = 0;
  for (const TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) {
    EXPECT_EQ(n->layer, n->triangles != nullptr ? 0 : -1);
    if (n->kind != kNodeSurface) continue;
    ++surface;
    without += n->opposite == nullptr;
  }
  EXPECT_EQ(surface, 96);
  // Away from the rim each node faces the other end of its column.
  for (int j = 1; j < plate.ny - 1; ++j)
    for (int i = 1; i < plate.nx - 1; ++i) {
      EXPECT_EQ(plate.Bottom(i, j)->opposite, plate.Top(i, j));
      EXPECT_EQ(plate.Top(i, j)->opposite, plate.Bottom(i, j));
    }
  ASSERT_GT(without, 0);  // rim nodes see their column partner on a shared triangle
  EXPECT_EQ(CapturedMessages(), std::vector<std::string>{"Nodes without opposite nodes / total boundary nodes: " +
                                                std::to_string(without) + " / 96\n"});
  FreeLayerFractions(m);
}

TEST(ThicknessLayers, WithOneLayerTheQualityControlGoesOnWithoutPairs) {
  EditModel m;
  m.params.thicknessRefinement = 1;
  m.params.layerCount = 1;
  m.params.finalAspectPass = 1;
  m.CubeMesh(40, 4, 9);
  UpdateAspectStatistics(m.model);
  const double volume = m.Volume();
  EXPECT_EQ(ControlAspectRatio(m.model), 1);
  EXPECT_EQ(m.model->pairs, nullptr);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
}

void NoProgress(double, void*) {}

// A plate 20 x 10 x 0.5 whose faces are split at spacing 0.5: one element
// thick.
const SurfaceArrays& Plate() {
  static const SurfaceArrays plate = BoxSurface(40, 20, 1, 0.5);
  return plate;
}

// A rib 0.5 thick and 2 high standing along the middle of a plate 8 x 6 x
// 0.5: two walls one element thick meeting in a T.
const SurfaceArrays& RibOnPlate() {
  static const SurfaceArrays rib =
      CellUnionSurface(16, 12, 5, 0.5, [](int, int j, int k) { return k == 0 || j == 6; });
  return rib;
}

struct Meshed {
  bool ok = false;
  std::vector<double> xyz;
  std::vector<int> tetras;
};

Meshed MeshWithLayers(const SurfaceArrays& s, int verbose, int thicknessRefinement = 1) {
  TetMesherParams params;
  FillTetMesherParams(&params, 0.5);
  params.messageCallback = RecordMessage;
  params.recoveryReportCallback = RecordMessage;
  params.progressCallback = NoProgress;
  params.noQualityPasses = 0;
  params.meshOnly = 0;
  params.thicknessRefinement = thicknessRefinement;
  params.verbose = verbose;
  TetMesherGlobalSlots() = TetMesherSlots{nullptr, nullptr, nullptr, TetMesherPrintNewline, &params};
  Meshed out;
  out.ok = GenerateTetMesh(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                           s.triangles.data(), &params, out.xyz, out.tetras);
  TetMesherGlobalSlots() = TetMesherSlots{};
  return out;
}

// The index of the first message that starts with prefix, or -1.
int MessageIndex(const std::string& prefix) {
  for (std::size_t i = 0; i < CapturedMessages().size(); ++i)
    if (CapturedMessages()[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

TEST(ThicknessLayers, APlateOneElementThickIsLayeredThroughItsThickness) {
  CapturedMessages().clear();
  const Meshed mesh = MeshWithLayers(Plate(), 1);
  ASSERT_TRUE(mesh.ok);
  const MeshOutputReport report = CheckMeshOutput(Plate(), 0, mesh.xyz, mesh.tetras);
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_GT(report.addedPoints, 0);
  // Farther than 1 from the rim no tetrahedron joins the two faces.
  int spanning = 0;
  for (std::size_t t = 0; t + 3 < mesh.tetras.size(); t += 4) {
    bool low = false, high = false, nearRim = false;
    for (int k = 0; k < 4; ++k) {
      const double* p = &mesh.xyz[3 * mesh.tetras[t + k]];
      nearRim = nearRim || std::min(std::min(p[0], 20.0 - p[0]), std::min(p[1], 10.0 - p[1])) <= 1.0;
      low = low || p[2] == 0.0;
      high = high || p[2] == 0.5;
    }
    spanning += low && high && !nearRim;
  }
  EXPECT_EQ(spanning, 0);
  // The layering reports its counts in the order it runs.
  const int order[] = {MessageIndex("Total center points added by smooth surface: "),
                       MessageIndex("Created offcenter nodes: "), MessageIndex("Offcenter points added: "),
                       MessageIndex("Swapped edges for Morvask: ")};
  for (int i : order) EXPECT_GE(i, 0);
  EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order)));
  const int opposite = MessageIndex("Nodes without opposite nodes / total boundary nodes: ");
  if (opposite >= 0) {
    EXPECT_LT(opposite, order[0]);
  }
  int swaps = 0;
  ASSERT_EQ(std::sscanf(CapturedMessages()[order[3]].c_str(), "Swapped edges for Morvask: %d\n", &swaps), 1);
  EXPECT_GT(swaps, 0);
}

// The shape of the tetrahedra of the plate away from its rim (farther than 1
// from it): the largest aspect ratio and the largest height difference
// between two nodes of one tetrahedron.
struct InteriorShape {
  double worstRatio = 0.0;
  double worstInterior = 0.0;
  double zExtent = 0.0;
  bool offLayer = false;  // a node off the heights layerCount 6 gives
};

InteriorShape ShapeAwayFromRim(const Meshed& mesh) {
  InteriorShape shape;
  for (std::size_t t = 0; t + 3 < mesh.tetras.size(); t += 4) {
    const double* q[4];
    double low = 1.0, high = -1.0;
    bool nearRim = false;
    for (int k = 0; k < 4; ++k) {
      q[k] = &mesh.xyz[3 * mesh.tetras[t + k]];
      nearRim = nearRim || std::min(std::min(q[k][0], 20.0 - q[k][0]), std::min(q[k][1], 10.0 - q[k][1])) <= 1.0;
      low = std::min(low, q[k][2]);
      high = std::max(high, q[k][2]);
    }
    const double ratio = TetraAspectRatio(q[0], q[1], q[2], q[3]);
    shape.worstRatio = std::max(shape.worstRatio, ratio);
    if (nearRim) continue;
    shape.worstInterior = std::max(shape.worstInterior, ratio);
    shape.zExtent = std::max(shape.zExtent, high - low);
    for (int k = 0; k < 4; ++k) {
      const double steps = q[k][2] / (0.5 / 6.0);
      shape.offLayer = shape.offLayer || std::fabs(steps - std::round(steps)) > 1e-9;
    }
  }
  return shape;
}

TEST(ThicknessLayers, LayersOfAOneElementWallAreAsFlatAsTheirCells) {
  // Six layers across the 0.5 wall are 1/12 apart (absolute) while the columns stay
  // 0.5 apart in the plane: the layer nodes get the surface nodes' sizes
  // back once the sizes are averaged by depth, so no long-edge split
  // refines the plane. Every inner tetrahedron then lies in one layer cell
  // 0.5 x 0.5 x 1/12, whose corner tetrahedron (a cell diagonal over a layer
  // step) fixes the ratio that the mesh cannot beat; narrower brim columns
  // at the rim add a few percent. Without layers the inner tetrahedra span
  // half the wall.
  const Meshed layered = MeshWithLayers(Plate(), 0, 1);
  const Meshed plain = MeshWithLayers(Plate(), 0, 0);
  ASSERT_TRUE(layered.ok);
  ASSERT_TRUE(plain.ok);
  const double h = 0.5 / 6.0;
  const double o[3] = {0, 0, 0}, x[3] = {0.5, 0, 0}, xy[3] = {0.5, 0.5, 0}, xyz[3] = {0.5, 0.5, h};
  const double cell = TetraAspectRatio(o, x, xy, xyz);
  EXPECT_NEAR(cell, 7.07, 0.01);

  const InteriorShape withLayers = ShapeAwayFromRim(layered);
  EXPECT_FALSE(withLayers.offLayer);
  EXPECT_NEAR(withLayers.zExtent, h, 1e-9);
  EXPECT_LE(withLayers.worstInterior, 1.02 * cell);
  EXPECT_LE(withLayers.worstRatio, 1.05 * cell);

  const InteriorShape without = ShapeAwayFromRim(plain);
  EXPECT_NEAR(without.zExtent, 0.25, 1e-9);
}

TEST(ThicknessLayers, ARibOnAPlateGetsNodesAtItsTShapedCorners) {
  CapturedMessages().clear();
  const Meshed mesh = MeshWithLayers(RibOnPlate(), 1);
  ASSERT_TRUE(mesh.ok);
  const MeshOutputReport report = CheckMeshOutput(RibOnPlate(), 0, mesh.xyz, mesh.tetras);
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  const int corners = MessageIndex("Created internal nodes at T-shape corners: ");
  ASSERT_GE(corners, 0);
  int count = 0;
  ASSERT_EQ(std::sscanf(CapturedMessages()[corners].c_str(), "Created internal nodes at T-shape corners: %d.\n", &count), 1);
  EXPECT_GT(count, 0);
  EXPECT_LT(MessageIndex("Offcenter points added: "), corners);
  EXPECT_LT(corners, MessageIndex("Swapped edges for Morvask: "));
}

std::string MeshOutput(const SurfaceArrays& s) {
  const Meshed mesh = MeshWithLayers(s, 0);
  std::string out(mesh.ok ? "ok " : "failed ");
  out.append(reinterpret_cast<const char*>(mesh.xyz.data()), mesh.xyz.size() * sizeof(double));
  out.append(reinterpret_cast<const char*>(mesh.tetras.data()), mesh.tetras.size() * sizeof(int));
  return out;
}

TEST(ThicknessLayers, LayeredWallsAreByteIdenticalInAndAcrossProcesses) {
  for (const SurfaceArrays* s : {&Plate(), &RibOnPlate()}) {
    const std::string first = MeshOutput(*s);
    ASSERT_GT(first.size(), 100000u);
    EXPECT_EQ(MeshOutput(*s), first);
    EXPECT_EQ(InChildProcess([s] { return MeshOutput(*s); }), first);
  }
}

TEST(ThicknessLayers, EveryOperationOfTheMesherCoreIsBuilt) {
  // No operation of the core raises the not-built error any more.
  const std::filesystem::path tetmesh = std::filesystem::path(TOVRANE_TEST_DATA_DIR) / ".." / ".." / "tetmesh";
  int sources = 0;
  for (const char* module :
       {"records", "queries", "insertion", "edits", "recovery", "repair", "thickness", "quality", "mesher"}) {
    for (const auto& entry : std::filesystem::directory_iterator(tetmesh / module)) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      ++sources;
      EXPECT_EQ(text.str().find("ThrowNotBuilt"), std::string::npos) << entry.path();
      EXPECT_EQ(text.str().find("is not part of this build"), std::string::npos) << entry.path();
    }
  }
  EXPECT_GT(sources, 100);
}

}  // namespace
