// The refinement of the regions that the node pairing did not reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/quality/InternalPoints.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/quality/ThicknessRefinement.h"
#include "tetmesh/recovery/MeshAttempt.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Runs the repair sweeps once for each of the three markings (run adds its
// repairs to *repairs and leaves the final mesh's digest) and expects the
// same repairs, in number and in the mesh they leave, from each. Returns the
// count of the first.
int ExpectSameRepairs(const std::array<int, 3>& markings,
                      const std::function<void(int, int*, std::string*)>& run) {
  int counts[3] = {0, 0, 0};
  std::string digests[3];
  for (int k = 0; k < 3; ++k) run(markings[k], &counts[k], &digests[k]);
  EXPECT_EQ(counts[1], counts[0]);
  EXPECT_EQ(counts[2], counts[0]);
  EXPECT_EQ(digests[1], digests[0]);
  EXPECT_EQ(digests[2], digests[0]);
  return counts[0];
}

bool HasMessage(const std::string& text) {
  return std::count(CapturedMessages().begin(), CapturedMessages().end(), text) > 0;
}

bool HasHullNode(const TetMesherTetra* t) {
  for (const TetMesherNode* n : t->nodes)
    if (n->triangles != nullptr) return true;
  return false;
}

TEST(UnmatchedRegions, WithoutThicknessMatchingEveryTetraIsUnmatched) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  m.params.thicknessRefinement = 0;
  m.CubeMesh(10, 3, 5);
  const int total = m.model->tetraCount;
  EXPECT_EQ(MarkUnmatchedRegions(m.model), total);
  for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) EXPECT_EQ(t->inMatchedRegion, 0);
  const std::string text = "Number of tetras in unmatched regions / Total: " + std::to_string(total) + " / " +
                           std::to_string(total) + "\n";
  EXPECT_EQ(CapturedMessages(), std::vector<std::string>{text});
}

TEST(UnmatchedRegions, WithMatchingOnUnpairedSurfaceTetrasAreUnmatched) {
  EditModel m;
  m.params.thicknessRefinement = 1;
  m.CubeMesh(40, 3, 6);
  int expected = 0;
  for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next)
    expected += HasHullNode(t) ? 1 : 0;
  ASSERT_LT(expected, m.model->tetraCount);  // some tetrahedra lie inside
  EXPECT_EQ(MarkUnmatchedRegions(m.model), expected);
  for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next)
    EXPECT_EQ(t->inMatchedRegion, HasHullNode(t) ? 0 : 1);
}

TEST(UnmatchedRegions, ExtendCrossesFacesOfThreeColumnsOnDifferentLayers) {
  struct Case {
    int layers[3];
    bool extends;
  } cases[] = {{{0, 1, 0}, true}, {{1, 1, 1}, false}, {{0, 1, 2}, true}};
  for (const Case& k : cases) {
    EditModel m;
    TetMesherNode* a = m.Node(0, 0, 0);
    TetMesherNode* b = m.Node(1, 0, 0);
    TetMesherNode* c = m.Node(0, 1, 0);
    TetMesherTetra* T = m.Tetra(a, b, c, m.Node(0.3, 0.3, -1));
    TetMesherTetra* U = m.Tetra(a, b, c, m.Node(0.3, 0.3, 1));
    TetMesherNode* face[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(CreateNodePair(m.model, face[i], m.Node(5.0 + i, 5, 5)), nullptr);
      face[i]->layer = k.layers[i];
    }
    T->inMatchedRegion = 0;
    U->inMatchedRegion = 1;
    ExtendUnmatchedRegions(m.model);
    EXPECT_EQ(U->inMatchedRegion, k.extends ? 0 : 1) << k.layers[0] << k.layers[1] << k.layers[2];
    // A face node without a pair record stops it.
    EditModel n;
    TetMesherNode* p = n.Node(0, 0, 0);
    TetMesherNode* q = n.Node(1, 0, 0);
    TetMesherNode* r = n.Node(0, 1, 0);
    TetMesherTetra* V = n.Tetra(p, q, r, n.Node(0.3, 0.3, -1));
    TetMesherTetra* W = n.Tetra(p, q, r, n.Node(0.3, 0.3, 1));
    CreateNodePair(n.model, p, n.Node(5, 5, 5));
    CreateNodePair(n.model, q, n.Node(6, 5, 5));
    p->layer = 0;
    q->layer = 1;
    V->inMatchedRegion = 0;
    W->inMatchedRegion = 1;
    ExtendUnmatchedRegions(n.model);
    EXPECT_EQ(W->inMatchedRegion, 1);
  }
}

TEST(UnmatchedRefinement, AnIsolatedSmoothNodeGetsNodesAlongItsInwardNormal) {
  EditModel m;
  m.params.layerCount = 3;
  m.CubeMesh(30, 4, 8);
  // The surface node nearest the middle of the bottom side, alone smooth.
  TetMesherNode* centre = nullptr;
  double best = 1e9;
  for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) {
    n->surfaceClass = kClassNone;
    if (n->triangles == nullptr || n->xyz[2] != 0.0) continue;
    const double d = std::hypot(n->xyz[0] - 0.5, n->xyz[1] - 0.5);
    if (d < best) {
      best = d;
      centre = n;
    }
  }
  ASSERT_NE(centre, nullptr);
  centre->surfaceClass = kClassSmooth;
  centre->size = 0.1;
  const int last = m.model->lastNodeId;
  const double volume = m.Volume();
  const int inserted = InsertNodesNearUnmatchedSurface(m.model);
  // Nothing else is near: every one of the three layers takes its node.
  EXPECT_EQ(inserted, 3);
  int seen = 0;
  for (const TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) {
    if (n->id <= last || n->tetras == nullptr) continue;
    ++seen;
    ASSERT_GE(n->layer, 1);
    ASSERT_LE(n->layer, 3);
    EXPECT_EQ(n->opposite, centre);
    EXPECT_NEAR(n->xyz[0], centre->xyz[0], 1e-9);
    EXPECT_NEAR(n->xyz[1], centre->xyz[1], 1e-9);
    EXPECT_NEAR(n->xyz[2], 0.1 * n->layer, 1e-9);
  }
  EXPECT_EQ(seen, inserted);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
  // The stored ratios are those of the tetrahedra as they stand, whatever
  // the insertions deferred.
  EXPECT_EQ(m.model->bulkInsertion, 0);
  for (const TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next)
    ASSERT_EQ(t->aspectRatio,
              TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz));
}

TEST(UnmatchedRefinement, PassesWithNothingToDoLeaveTheMeshAlone) {
  EditModel m;
  m.CubeMesh(20, 3, 4);
  UpdateAspectStatistics(m.model);
  const std::string before = m.Digest();
  m.model->aspectLimit = m.model->worstAspectRatio;  // at the worst: no split
  EXPECT_EQ(SplitHighAspectTetras(m.model), 0);
  m.model->aspectLimit = m.model->worstAspectRatio * 2.0;
  EXPECT_EQ(SplitHighAspectTetras(m.model), 0);
  m.model->middleLayer = 1;  // fewer than two layers on each side
  EXPECT_EQ(ResolveSurfaceToCentreEdges(m.model), 0);
  m.params.layerCount = 0;
  EXPECT_EQ(InsertNodesNearUnmatchedSurface(m.model), 0);
  EXPECT_EQ(m.Digest(), before);
}

TEST(UnmatchedRefinement, TheWholeSequenceKeepsAValidMesh) {
  MessageCapture capture;
  EditModel m;
  m.params.verbose = 1;
  m.params.thicknessRefinement = 0;
  m.params.layerCount = 3;
  m.CubeMesh(30, 4, 12);
  RefreshSurfaceAndSizes(m.model);
  UpdateAspectStatistics(m.model);
  const double volume = m.Volume();
  const int total = m.model->tetraCount;
  EXPECT_EQ(RefineThicknessLayers(m.model), 1);
  EXPECT_EQ(m.model->stage, 26);
  EXPECT_EQ(m.Violations(), "");
  EXPECT_NEAR(m.Volume(), volume, 1e-9 * volume);
  EXPECT_TRUE(HasMessage("Number of tetras in unmatched regions / Total: " + std::to_string(total) + " / " +
                         std::to_string(total) + "\n"));
  for (const TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) EXPECT_NE(n->kind, 15);
}

// The worst ratio of the live tetrahedra, recomputed from their nodes.
double WorstRatio(const TetMesherModel* model) {
  double worst = 0.0;
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next)
    if (t->state != kTetraSpecial)
      worst = std::max(
          worst, TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz));
  return worst;
}

TEST(UnmatchedRefinement, NoFixtureLeavesTheSequenceWithAWorseWorstRatio) {
  // The sequence adds points under the surface, inside tetrahedra that span
  // a wall and on edges between two surface nodes. Each is taken only when
  // it does not raise the worst ratio of the mesh: on the slab and the
  // flattened prisms a point on a wall-spanning edge, and on the upright
  // prism one inside a cap-to-cap tetrahedron, used to raise it.
  std::vector<SurfaceCase> cases = SurfaceCases();
  for (SurfaceCase& c : WallCases()) cases.push_back(std::move(c));
  for (const SurfaceCase& f : cases) {
    SCOPED_TRACE(f.name);
    TetMesherParams params;
    FillTetMesherParams(&params, 1.0);
    params.thicknessRefinement = 0;
    params.noQualityPasses = 0;
    params.meshOnly = 0;
    params.verbose = 0;
    TetMesherModel* model = PrepareModel(f.surface, &params);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(RunMeshAttempt(model, 1), 1);
    FreeItemList(model->extraPoints);
    model->extraPoints = nullptr;
    ClearCavity(model);
    model->stage = 24;
    RefreshSurfaceAndSizes(model);
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
      if (n->size < 0.0 && n->sizeLock != 2) n->size = model->surface->meanEdgeLength;
    ComputeBoundaryEdgeStats(model->surface);
    ClassifySurfaceNodes(model);
    UpdateAspectStatistics(model);
    const double before = WorstRatio(model);
    const int tetras = model->tetraCount;

    EXPECT_EQ(RefineThicknessLayers(model), 1);
    EXPECT_EQ(CheckModel(model), std::vector<std::string>{});
    EXPECT_LE(WorstRatio(model), before) << tetras << " -> " << model->tetraCount << " tetrahedra";
    TetMesherFreeModel(model);
  }
}

TEST(UnmatchedRefinement, HighAspectRepairsDoNotDependOnTheNodeMarking) {
  // The repairs look only at nodes of tetrahedra at the limit, marked anew
  // after each repair: the same repairs, in the same order, as looking at
  // every node, whether the markings run out early in a sweep or not.
  int repaired = 0;
  std::vector<SurfaceCase> cases = SurfaceCases();
  for (SurfaceCase& c : WallCases()) cases.push_back(std::move(c));
  for (const SurfaceCase& f : cases) {
    SCOPED_TRACE(f.name);
    const int count = ExpectSameRepairs({0, 2, 1000000}, [&](int marking, int* repairs, std::string* digest) {
      TetMesherParams params;
      FillTetMesherParams(&params, 1.0);
      params.verbose = 0;
      TetMesherModel* model = PrepareModel(f.surface, &params);
      ASSERT_NE(model, nullptr);
      ASSERT_EQ(RunMeshAttempt(model, 1), 1);
      FreeItemList(model->extraPoints);
      model->extraPoints = nullptr;
      ClearCavity(model);
      model->stage = 24;
      RefreshSurfaceAndSizes(model);
      UpdateAspectStatistics(model);
      for (double limit : {1000.0, 100.0, 20.0, 8.0, 4.0, 3.0, 2.5}) {
        model->aspectLimit = limit;
        *repairs += SplitHighAspectTetras(model, marking);
        UpdateAspectStatistics(model);
      }
      EXPECT_EQ(CheckModel(model), std::vector<std::string>{});
      *digest = ModelDigest(model);
      TetMesherFreeModel(model);
    });
    repaired += count;
  }
  EXPECT_GT(repaired, 0);
}

TEST(UnmatchedRefinement, HighAspectRepairsKeepTheirMarksTrue) {
  // Among the slivers of a random Delaunay mesh a repair makes tetrahedra
  // at the limit around nodes that no tetrahedron at the limit held before
  // and that the walk reaches later in the same sweep (200 points), and a
  // node whose repair failed stays at the limit into the next sweep, where
  // a change around it lets the repair succeed (800 points): looking only
  // at the marked nodes, with the marks handed from sweep to sweep,
  // repairs the same as looking at every node.
  const struct {
    int points;
    unsigned seed;
  } meshes[] = {{200, 2}, {800, 5}};
  for (const auto& mesh : meshes) {
    SCOPED_TRACE(mesh.points);
    const int count = ExpectSameRepairs({0, 1, 1000000}, [&](int marking, int* repairs, std::string* digest) {
      EditModel m;
      m.RandomDelaunay(mesh.points, mesh.seed);
      UpdateAspectStatistics(m.model);
      for (double limit : {1000.0, 100.0, 20.0, 8.0, 5.0, 4.0, 3.0, 2.5, 2.2, 2.0, 1.8}) {
        m.model->aspectLimit = limit;
        *repairs += SplitHighAspectTetras(m.model, marking);
        UpdateAspectStatistics(m.model);
      }
      EXPECT_EQ(m.Violations(), "");
      *digest = m.Digest();
    });
    EXPECT_GT(count, 0);
  }
}

}  // namespace
