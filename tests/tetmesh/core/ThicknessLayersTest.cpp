// The layering driver: opposite nodes across a plate, the early return
// without layers, and the quality control going on past it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tetmesh/core/EditSupport.h"
#include "tests/tetmesh/core/LayerFixtures.h"
#include "tetmesh/core/MeshStatistics.h"
#include "tetmesh/core/QualityControl.h"
#include "tetmesh/core/TetMesherParams.h"
#include "tetmesh/core/ThicknessLayers.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Runs the layering driver on a thin plate, and the aspect ratio control on a random cube, with
// layerCount 1, and checks what they leave in the model. Message text comes back through a global
// callback slot. Record appends it to the shared gMessages, which a Capture empties and hooks up
// for as long as it lives, so a test needs one before the calls whose text it compares.
std::vector<std::string> gMessages;
void Record(const char* text, void*) { gMessages.push_back(text); }

struct Capture {
  Capture() {
    gMessages.clear();
    TetMesherGlobalSlots().message = Record;
  }
  // Clears the slot again, so that later tests in the same process do not add to gMessages.
  ~Capture() { TetMesherGlobalSlots().message = nullptr; }
};

TEST(ThicknessLayers, OppositeNodesAcrossAPlateAndNoLayersBelowTwo) {
  Capture capture;
  EditModel m;
  m.params.verbose = 1;
  m.params.layerCount = 1;
  ThinPlate plate = MakeThinPlate(m, 8, 6, 0.5, 0.5, 41);
  const std::string before = m.Digest();
  // Wipes the opposite links, so that those checked below can only come from the two calls that
  // follow.
  for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) n->opposite = nullptr;
  EXPECT_EQ(MatchAndLayerNodes(m.model), 0);
  EXPECT_EQ(BuildThicknessLayers(m.model), 0);
  // The early return still leaves its traces: stage 25, the opposite links and the layer numbers
  // are set, while pairs, the surface edges and the digest stay as they were.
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
  // Two faces of 8 by 6 nodes each: 2 * 48 = 96.
  EXPECT_EQ(surface, 96);
  // Away from the rim each node faces the other end of its column.
  for (int j = 1; j < plate.ny - 1; ++j)
    for (int i = 1; i < plate.nx - 1; ++i) {
      EXPECT_EQ(plate.Bottom(i, j)->opposite, plate.Top(i, j));
      EXPECT_EQ(plate.Top(i, j)->opposite, plate.Bottom(i, j));
    }
  ASSERT_GT(without, 0);  // rim nodes see their column partner on a shared triangle
  // Comparing the whole list also requires that no other message was sent.
  EXPECT_EQ(gMessages, std::vector<std::string>{"Nodes without opposite nodes / total boundary nodes: " +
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

}  // namespace
