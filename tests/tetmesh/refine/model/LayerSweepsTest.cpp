// The layer loop's sweeps on a round part: the rays of a UV sphere converge
// on its centre, two layer nodes of neighbouring rays can lie in each
// other's cavities (each insertion takes the other node out again), and two
// edge removals can undo each other. Such sweeps must not keep the sweeps
// going: the cavity work and the edge removals per ray stay bounded, and the
// mesh stays valid. And on a gear whose balls do not all close, a shifted
// layer node never folds one over itself.
#include <gtest/gtest.h>

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tests/tetmesh/TetSurfaces.h"
#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tests/tetmesh/refine/model/SurfaceFixtures.h"
#include "tetmesh/refine/model/MTmInteriorNodePass.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"
#include "tetmesh/refine/vtkExtTetMeshFilter.h"

namespace {

// A UV sphere of radius 1 with 8 n x 4 n quads, as triangles.
vtkSmartPointer<vtkPolyData> UvSphere(int n) {
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(1.0);
  sphere->SetThetaResolution(8 * n);
  sphere->SetPhiResolution(4 * n);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(sphere->GetOutputPort());
  triangles->Update();
  vtkSmartPointer<vtkPolyData> out = triangles->GetOutput();
  return out;
}

// A surface's Delaunay tetrahedra over single-precision points, read as the
// front end reads them but without its soundness checks, with the deck's
// settings (one layer, spacing factor 0.75, mesh size from the surface),
// described, surface pass done and rays planned.
struct LayerRun {
  std::unique_ptr<DescribedModel> described;
  std::unique_ptr<MTmInteriorNodePass> pass;
  std::size_t delaunayTetras = 0;
};

LayerRun PlannedRun(vtkPolyData* surface) {
  LayerRun run;
  const double size = MeanLongestEdge(surface);
  vtkSmartPointer<vtkUnstructuredGrid> grid;
  grid.TakeReference(TetrahedralizePolyData(surface, size, true));
  std::vector<double> coordinates;
  std::vector<int> tetras;
  ExtractTetraArrays(grid, coordinates, tetras);
  // The refiner keeps the mirror of VTK's orientation.
  for (std::size_t t = 0; t + 4 <= tetras.size(); t += 4) std::swap(tetras[t], tetras[t + 1]);
  run.delaunayTetras = tetras.size() / 4;
  run.described = std::make_unique<DescribedModel>();
  MTmParameters& parameters = run.described->parameters;
  parameters.Size = size;
  parameters.BoundaryLayers = 0;
  MTmModel& model = run.described->model;
  ReadTetraArrays(model, coordinates, tetras);
  model.MarkBoundaryNodes();
  model.BuildFaces();
  model.DescribeBoundary();
  model.RunSurfacePass();
  run.pass = std::make_unique<MTmInteriorNodePass>(&model, parameters.Layers, size, parameters.LayerSpacingFactor,
                                                   parameters.DirectPasses, model.faceSize, model.bounds);
  model.UpdateQualityStats();
  run.pass->PlanRays();
  return run;
}

LayerRun PlannedSphere(int n) { return PlannedRun(UvSphere(n)); }

double TotalVolume(const MTmModel& model) {
  double volume = 0.0;
  for (const MTmTetra* t : model.tetras) volume += t->volume;
  return volume;
}

// The nodes (id, place, ball size, state) and the tetras (nodes, lock, layer
// stamp) of the model, in id order.
std::vector<double> LayerMesh(const MTmModel& model) {
  std::vector<double> mesh;
  for (const MTmNode* n : model.nodes) {
    mesh.push_back(n->id);
    mesh.insert(mesh.end(), n->position, n->position + 3);
    mesh.push_back(static_cast<double>(n->tetras.size()));
    mesh.push_back(n->state);
  }
  for (const MTmTetra* t : model.tetras) {
    for (const MTmNode* n : t->nodes) mesh.push_back(n->id);
    mesh.push_back(t->lockState);
    mesh.push_back(t->layerStamp);
  }
  return mesh;
}

TEST(LayerSweeps, WorkPerRayStaysBoundedOnASphere) {
  // 48 x 24 quads, 3,279 Delaunay tetrahedra, 1,058 rays. While two nodes
  // taking each other out kept every insertion sweep going, the layer loop
  // built 25 layer cavities and 358 growth rounds per ray (26,367 and
  // 378,622); with the sweeps ended once one leaves the layer as it was,
  // 14 and 180.
  LayerRun run = PlannedSphere(6);
  MTmModel& model = run.described->model;
  ASSERT_GT(run.delaunayTetras, 1000u);
  const double rays = static_cast<double>(model.rays.size());
  ASSERT_GT(rays, 300.0);
  double volume = 0.0;
  for (const MTmTetra* t : model.tetras) volume += t->volume;
  run.pass->RunLayerLoop();
  EXPECT_LT(static_cast<double>(run.pass->layerCavityRuns) / rays, 18.0);
  EXPECT_LT(static_cast<double>(run.pass->layerCavityGrowthRounds) / rays, 250.0);
  // Two edge removals that undid each other kept every connection sweep
  // going: 8,262 removals (7.8 per ray); ended once a sweep leaves the
  // nodes it connected as the sweep before did, 3,539.
  EXPECT_LT(static_cast<double>(run.pass->connectionEdgeRemovals) / rays, 5.0);

  // The layers went in as before: three rays in four reached their third
  // layer.
  int reached = 0;
  for (const MTmRay* ray : model.rays) {
    const MTmNode* third = ray->GetNode(3);
    if (third && !third->tetras.empty()) ++reached;
  }
  EXPECT_GT(reached, static_cast<int>(0.7 * rays));
  EXPECT_TRUE(ModelIsValid(model, {1, {0}, volume, 1e-9 * volume}));
}

TEST(LayerSweeps, SkippedRepeatsOfFailedAttemptsLeaveTheSameMesh) {
  // A layer node whose attempt failed is not tried again while the tetras
  // and nodes that attempt read stand as they were, nor is a connection
  // that failed: the layers come out the same as when every attempt runs in
  // full, node for node and tetra for tetra.
  struct Counts {
    std::int64_t skipped = 0, runs = 0, connectionsSkipped = 0, removals = 0, ballsTaken = 0, ballProofFailures = 0,
                 attemptsTaken = 0, attemptProofFailures = 0;
  };
  auto layers = [](bool skip, Counts& counts) {
    LayerRun run = PlannedSphere(4);
    run.pass->skipRepeatedFailures = skip;
    // Every check that takes the ball's part of its record hashes the
    // ball again as well.
    run.pass->checkBallProofs = true;
    run.pass->RunLayerLoop();
    counts.ballsTaken = run.pass->connectionBallsTaken;
    counts.ballProofFailures = run.pass->connectionBallProofFailures;
    counts.attemptsTaken = run.pass->layerAttemptsTaken;
    counts.attemptProofFailures = run.pass->layerAttemptProofFailures;
    counts.skipped = run.pass->layerCavityRepeatsSkipped;
    counts.runs = run.pass->layerCavityRuns;
    counts.connectionsSkipped = run.pass->connectionRepeatsSkipped;
    counts.removals = run.pass->connectionEdgeRemovals;
    return LayerMesh(run.described->model);
  };
  Counts skipping, full;
  const std::vector<double> withSkips = layers(true, skipping);
  const std::vector<double> inFull = layers(false, full);
  EXPECT_EQ(full.skipped, 0);
  EXPECT_EQ(full.connectionsSkipped, 0);
  ASSERT_GT(skipping.skipped, 0);
  ASSERT_GT(skipping.connectionsSkipped, 0);
  EXPECT_EQ(skipping.runs + skipping.skipped, full.runs);
  EXPECT_EQ(skipping.removals, full.removals);
  // Most repeated connections are found from the node's version alone, and
  // repeated attempts from their nodes' versions (a check whose tetras stand
  // may still find a node moved, and run the attempt); none of them has a
  // state that hashes differently.
  EXPECT_GT(skipping.ballsTaken, skipping.connectionsSkipped / 2);
  EXPECT_EQ(skipping.ballProofFailures, 0);
  EXPECT_GT(skipping.attemptsTaken, skipping.skipped / 2);
  EXPECT_EQ(skipping.attemptProofFailures, 0);
  EXPECT_TRUE(withSkips == inFull);
}

TEST(LayerSweeps, NarrowedLockSweepsLeaveTheSameMesh) {
  // After a layer the finished tetras are locked and stamped by a sweep
  // over the tetras around the balls that changed since the sweep before:
  // the layers come out as with a sweep over every tetra after each layer.
  auto layers = [](bool narrow, std::int64_t& narrowed) {
    LayerRun run = PlannedSphere(4);
    run.pass->narrowLockSweeps = narrow;
    run.pass->RunLayerLoop();
    narrowed = run.pass->lockSweepsNarrowed;
    return LayerMesh(run.described->model);
  };
  std::int64_t narrowed = 0, inFull = 0;
  const std::vector<double> withNarrowed = layers(true, narrowed);
  const std::vector<double> allSwept = layers(false, inFull);
  EXPECT_GT(narrowed, 0);
  EXPECT_EQ(inFull, 0);
  EXPECT_TRUE(withNarrowed == allSwept);
}

}  // namespace

TEST(LayerSweeps, AShiftedLayerNodeNeverFoldsABallOverItself) {
  // The gear of four levels' Delaunay tetrahedra over single-precision
  // points: rounding turned some nearly flat ones over, and the model turns
  // them round where they lie, so the balls that hold them do not close.
  // Every tetra a shift makes out of such a ball can still be positive while
  // the turned one opens over its neighbours: the layer loop once added
  // 1.1e-4 of the volume so. The exact test refuses such shifts. The turned
  // tetrahedra count twice in the volume at the start (2e-9 of it) and steps
  // that remove them may take that off; nothing more may change.
  LayerRun run = PlannedRun(GearOfFourLevelsSurface());
  MTmModel& model = run.described->model;
  ASSERT_GT(model.rays.size(), 1000u);
  const double volume = TotalVolume(model);
  run.pass->RunLayerLoop();
  EXPECT_NEAR(TotalVolume(model), volume, 1e-8 * volume);
}
