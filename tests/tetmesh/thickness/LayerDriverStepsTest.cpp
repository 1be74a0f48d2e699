// The layering driver's steps on walls meshed from their surfaces: the
// columns right after the off-centre nodes, and the pairs along the foot of
// a rib.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tetmesh/support/LayerFixtures.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/recovery/MeshAttempt.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/thickness/ThicknessLayers.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Swallows the mesher's message and recovery-report callbacks, so a run prints nothing through
// them.
void Quiet(const char*, void*) {}

// The surface meshed as the driver does (no repair), then prepared as the
// first quality driver prepares it for the layering, up to the pairing.
class WallModel {
 public:
  // The steps build on each other. The mesh attempt leaves tetrahedra, the surface is rebuilt from
  // these, and sizes, edge statistics, node classes, layers and opposite nodes are then worked out
  // on the rebuilt surface. Nothing stops the sequence when the attempt fails, so a test must
  // check meshed before it uses the model.
  explicit WallModel(const SurfaceArrays& s) {
    FillTetMesherParams(&params, 0.5);
    params.messageCallback = Quiet;
    params.recoveryReportCallback = Quiet;
    params.noQualityPasses = 0;
    params.meshOnly = 0;
    model = PrepareModel(s, &params);
    meshed = RunMeshAttempt(model, 1) == 1;
    ClearCavity(model);
    params.layerFractions = TetMesherLayerFractions(&params);
    model->stage = 24;
    // The old triangles go and the count is zeroed before the rebuild, so the surface holds only
    // triangles taken from the tetrahedra.
    FreeSurfaceTriangles(model->surface);
    model->surface->triangleCount = 0;
    RebuildSurfaceFromTetras(model);
    model->surface->linked = 1;
    ComputeNodeSizes(model->surface);
    // A negative size counts as not set and gets the mean edge length; nodes with sizeLock 2 are
    // left as they are.
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      if (n->size < 0.0 && n->sizeLock != 2) n->size = model->surface->meanEdgeLength;
    ComputeBoundaryEdgeStats(model->surface);
    ClassifySurfaceNodes(model);
    UpdateAspectStatistics(model);
    model->stage = 25;
    // Nodes with surface triangles start in layer 0 and the others get -1. This reads the triangle
    // lists, so it has to follow the rebuild.
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) n->layer = n->triangles != nullptr ? 0 : -1;
    BuildSurfaceEdges(model->surface);
    int surfaceNodes = 0;
    FindOppositeNodes(model, &surfaceNodes);
  }
  // The model works with this object's params, so it is freed while they still exist. The
  // fractions array is released separately with free.
  ~WallModel() {
    TetMesherFreeModel(model);
    std::free(params.layerFractions);
  }
  // A copy would share the model and the fractions array, and both destructors would free them.
  WallModel(const WallModel&) = delete;
  WallModel& operator=(const WallModel&) = delete;
  TetMesherParams params{};
  TetMesherModel* model = nullptr;
  bool meshed = false;
};

// One violation per line; an empty string means the checker found none, and a failed comparison
// prints the whole list.
std::string Violations(const TetMesherModel* model) {
  std::string text;
  for (const std::string& v : CheckModel(model)) text += v + "\n";
  return text;
}

TEST(LayerDriverSteps, CompleteColumnsHaveTheirNodesAtTheLayerFractions) {
  WallModel w(BoxSurface(40, 20, 1, 0.5));
  ASSERT_TRUE(w.meshed);
  ASSERT_EQ(PairSurfaceNodes(w.model), 1);
  EXPECT_EQ(Violations(w.model), "");
  LayerPairedNodes(w.model);
  EXPECT_EQ(Violations(w.model), "");
  int smooth = 0, complete = 0;
  for (const TetMesherNodePair* p = w.model->pairs; p != nullptr; p = p->next) {
    if (p->kind != kPairSmooth) continue;
    ++smooth;
    std::vector<const TetMesherNode*> layer;
    for (const TetMesherCell* c = p->layerNodes; c != nullptr; c = c->next)
      layer.push_back(static_cast<const TetMesherNode*>(c->item));
    // Pairs without a centre or with a number of layer nodes other than four count in smooth but
    // not in complete.
    if (p->centre == nullptr || layer.size() != 4u) continue;
    ++complete;
    const double* a = p->nodeA->xyz;
    const double* b = p->nodeB->xyz;
    const double length = std::sqrt(std::pow(b[0] - a[0], 2) + std::pow(b[1] - a[1], 2) + std::pow(b[2] - a[2], 2));
    // True when n lies at (1 - f) a + f b, each coordinate within 1e-12 of the column's length.
    auto at = [&](const TetMesherNode* n, double f) {
      for (int i = 0; i < 3; ++i)
        if (std::fabs(n->xyz[i] - ((1.0 - f) * a[i] + f * b[i])) > 1e-12 * length) return false;
      return true;
    };
    EXPECT_TRUE(at(p->centre, 0.5));
    for (const TetMesherNode* n : layer) {
      // Position e counted from nodeA: the fraction e / 6.
      EXPECT_TRUE(at(n, n->depth / 6.0)) << n->depth;
    }
  }
  int surface = 0, unmatched = 0;
  for (const TetMesherNode* n = w.model->nodes; n != nullptr; n = n->next) {
    if (n->triangles == nullptr) continue;
    ++surface;
    unmatched += n->pairCount == 0;
  }
  EXPECT_GT(smooth, 0);
  // More than half of the smooth pairs must be complete, and fewer than a tenth of the surface
  // nodes unpaired: 200 smooth pairs need 101 complete ones, and 1000 surface nodes allow 99
  // unpaired.
  EXPECT_GT(2 * complete, smooth);
  EXPECT_LT(10 * unmatched, surface);
}

TEST(LayerDriverSteps, TheFootOfARibIsPairedAcrossTheRib) {
  // Cells of edge 0.5: k == 0 gives a plate with its top at z = 0.5, and j == 6 a rib from y = 3
  // to 3.5 along the full length of 8.
  WallModel w(CellUnionSurface(16, 12, 5, 0.5, [](int, int j, int k) { return k == 0 || j == 6; }));
  ASSERT_TRUE(w.meshed);
  ASSERT_EQ(PairSurfaceNodes(w.model), 1);
  EXPECT_EQ(Violations(w.model), "");
  // The feature lines where the rib meets the plate: z = 0.5, y = 3 and 3.5.
  auto onFoot = [](const TetMesherNode* n) {
    // Multiples of 0.5 are exact in a double, so == is enough. The strict limits on x leave out
    // the ends of the rib.
    return n->xyz[2] == 0.5 && (n->xyz[1] == 3.0 || n->xyz[1] == 3.5) && n->xyz[0] > 0.0 && n->xyz[0] < 8.0;
  };
  int foot = 0;
  for (const TetMesherNodePair* p = w.model->pairs; p != nullptr; p = p->next)
    if (p->kind == kPairFeatures && onFoot(p->nodeA) && onFoot(p->nodeB)) ++foot;
  EXPECT_GT(foot, 0);
}

// Shared by Record and the test, and cleared before each run.
std::vector<std::string> gMessages;
void Record(const char* text, void*) { gMessages.push_back(text); }

TEST(LayerDriverSteps, ACubeOfTwelveTrianglesGivesNoSeedAndStopsUnlessToldToGoOn) {
  for (int goOn : {0, 1}) {
    SCOPED_TRACE(goOn);
    WallModel w(SubdividedCube(1));
    ASSERT_TRUE(w.meshed);
    w.params.verbose = 1;
    w.params.continueWithoutCentrePoints = goOn;
    gMessages.clear();
    TetMesherGlobalSlots().message = Record;
    const int nodes = w.model->nodeCount;
    // A marker value: it is still 5 if the call stops early and -1 if the layering reaches its
    // end.
    for (TetMesherNode* n = w.model->nodes; n != nullptr; n = n->next) n->depth = 5;
    EXPECT_EQ(MatchAndLayerNodes(w.model), goOn);
    // The slot is process-wide, so it is emptied before later tests can write to gMessages.
    TetMesherGlobalSlots().message = nullptr;
    // With start position 0, rfind gives 0 only for a message that begins with this text.
    for (const std::string& m : gMessages) EXPECT_NE(m.rfind("Total center points added by smooth surface: ", 0), 0u);
    if (goOn == 0) {
      EXPECT_EQ(w.model->pairs, nullptr);
      EXPECT_EQ(w.model->nodeCount, nodes);
      EXPECT_TRUE(gMessages.empty());
      for (const TetMesherNode* n = w.model->nodes; n != nullptr; n = n->next) EXPECT_EQ(n->depth, 5);
    } else {
      // The layering went on to its end, which resets the depths.
      for (const TetMesherNode* n = w.model->nodes; n != nullptr; n = n->next) EXPECT_EQ(n->depth, -1);
    }
    EXPECT_EQ(Violations(w.model), "");
  }
}

}  // namespace
