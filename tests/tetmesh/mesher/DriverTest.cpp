// The driver: the whole pipeline, what it leaves behind, the layer
// fractions it computes, and the determinism of the model it builds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tetmesh/support/MeshOutputCheck.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/TetMesherModel.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// The address matters as much as the empty body: the pipeline test compares it with the global
// slots after the run.
void Quiet(const char*, void*) {}
void NoProgress(double, void*) {}

}  // namespace

TEST(MesherDriver, RunsTheWholePipelineAndLeavesNothingBehind) {
  // With the quality passes and the thickness layering on, with and without
  // the surface repair, the driver meshes the cube through every pass.
  for (int repair : {0, 1}) {
    SCOPED_TRACE(repair);
    const SurfaceArrays cube = SubdividedCube(2);
    TetMesherParams params;
    FillTetMesherParams(&params, 0.5);
    params.messageCallback = Quiet;
    params.recoveryReportCallback = Quiet;
    params.progressCallback = NoProgress;
    params.repairSurface = repair;
    params.noQualityPasses = 0;
    params.meshOnly = 0;
    // The layering has to be on by default here. If it were off, the null check on layerFractions
    // at the end could pass without any fractions having been computed.
    ASSERT_EQ(params.thicknessRefinement, 1);
    // Each slot starts as the opposite of what is expected after the call: the callbacks null, the
    // newline and spare slots set. The checks below can then pass only if the call itself rewrote
    // all five.
    TetMesherGlobalSlots() = TetMesherSlots{nullptr, nullptr, nullptr, TetMesherPrintNewline, &params};

    std::vector<double> coordinates;
    std::vector<int> indices;
    // The live block count is static, not tied to one model, so the test compares it with this
    // baseline and not with zero.
    const long before = TetMesherPool::LiveBlocks();
    ASSERT_TRUE(GenerateTetMesh(static_cast<int>(cube.xyz.size()), cube.xyz.data(),
                                static_cast<int>(cube.triangles.size()), cube.triangles.data(), &params,
                                coordinates, indices));
    const MeshOutputReport report = CheckMeshOutput(cube, 0, coordinates, indices);
    // The streamed front() is evaluated only when the expectation fails, so it never runs on an
    // empty list.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_EQ(TetMesherGlobalSlots().message, &Quiet);
    EXPECT_EQ(TetMesherGlobalSlots().recoveryReport, &Quiet);
    EXPECT_EQ(TetMesherGlobalSlots().progress, &NoProgress);
    EXPECT_EQ(TetMesherGlobalSlots().newline, nullptr);
    EXPECT_EQ(TetMesherGlobalSlots().spare, nullptr);
    EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
    // The layer fractions the quality passes compute are freed on the way out.
    EXPECT_EQ(params.layerFractions, nullptr);
  }
}

TEST(MesherDriver, LayerFractions) {
  // The expected fractions are running sums of layer thicknesses over half the layers, rounded up,
  // scaled so that the last is 0.5. Six layers at growth 2 give thicknesses 1, 2, 4 with sums 1,
  // 3, 7, divided by 14. Five layers round up to three, hence the same row as six.
  const struct {
    int layers;
    double growth;
    std::vector<double> fractions;
  } cases[] = {
      {6, 1.0, {1.0 / 6, 2.0 / 6, 3.0 / 6}},
      {5, 1.0, {1.0 / 6, 2.0 / 6, 3.0 / 6}},
      {6, 2.0, {1.0 / 14, 3.0 / 14, 7.0 / 14}},
      {1, 1.0, {0.5}},
  };
  for (const auto& k : cases) {
    TetMesherParams params;
    FillTetMesherParams(&params, 1.0);
    params.layerCount = k.layers;
    params.layerGrowthRatio = k.growth;
    double* f = TetMesherLayerFractions(&params);
    ASSERT_NE(f, nullptr);
    for (std::size_t i = 0; i < k.fractions.size(); ++i)
      EXPECT_NEAR(f[i], k.fractions[i], 1e-15) << k.layers << " " << k.growth << " " << i;
    // The caller owns the returned array and releases it with free, not delete[].
    std::free(f);
  }
}

namespace {

// Builds and classifies the surfaces and returns the dumps of the models.
std::string BuildAndClassify() {
  TetMesherParams params;
  FillTetMesherParams(&params, 1.0);
  params.messageCallback = Quiet;
  std::string dumps;
  for (const SurfaceArrays& s : {SubdividedCube(3), OpenBox(2), Torus(2.0, 0.7, 16, 9)}) {
    TetMesherModel* model =
        TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(),
                            static_cast<int>(s.triangles.size()), s.triangles.data(), &params);
    ComputeSurfaceCentroid(model->surface);
    OrientSurfaceOutward(model->surface);
    ClassifySurfaceNodes(model);
    UpdateTriangleShapes(model);
    dumps += ModelDump(model);
    TetMesherFreeModel(model);
  }
  return dumps;
}

std::string DumpInChildProcess() { return meshertest::InChildProcess(BuildAndClassify); }

}  // namespace

TEST(MesherDriver, BuildAndClassificationAreDeterministic) {
  const std::string first = BuildAndClassify();
  // Without this check, empty dumps would compare equal and prove nothing.
  ASSERT_NE(first.find("features"), std::string::npos);
  // The second run starts from a heap and globals the first has already used, so output that
  // depended on addresses or leftover state could differ here.
  EXPECT_EQ(BuildAndClassify(), first);
  EXPECT_EQ(DumpInChildProcess(), first);
}
