// The quality pass as a whole on the fixtures (quality no worse, boundary
// nodes in place, topology and volume kept, determinism), its defaults, the
// boundary strips, and the movement rules of its sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tests/tetmesh/refine/model/QualityFixtures.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmNodeLocator.h"
#include "tetmesh/refine/model/MTmParameters.h"
#include "tetmesh/refine/model/MTmQualityPass.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

struct Stats {
  double worst = 0.0;
  int above30 = 0;
};

Stats Measure(const MTmModel& model) {
  Stats s;
  for (const MTmTetra* t : model.tetras) {
    s.worst = std::max(s.worst, t->quality);
    if (t->quality > 30.0) ++s.above30;
  }
  return s;
}

QualityFixture Make(const std::string& name) {
  return name == "block" ? DisturbedBlock() : DelaunayFixture(name);
}

struct FixtureCase {
  const char* name;
  // Whether the worst quality and the count above 30 may not grow. The
  // L-bracket's and the plate's Delaunay tetrahedra have no interior node:
  // every tetra has four surface nodes, and the surface splits that end the
  // repairs halve them at inner edges, which makes them worse by design.
  bool qualityKept;
};

const FixtureCase kFixtures[] = {{"block", true}, {"sphere", true}, {"lbracket", false}, {"plate", false}};

// Positions of the nodes that have boundary faces.
std::map<int, std::array<double, 3>> BoundaryPositions(const MTmModel& model) {
  std::map<int, std::array<double, 3>> out;
  for (const MTmNode* n : model.nodes)
    if (!n->faces.empty()) out[n->id] = {n->position[0], n->position[1], n->position[2]};
  return out;
}

void ExpectBoundaryInPlace(const MTmModel& model, const std::map<int, std::array<double, 3>>& before) {
  for (const MTmNode* n : model.nodes) {
    auto it = before.find(n->id);
    if (it == before.end()) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(n->position[i], it->second[i]) << "node " << n->id;
  }
}

TEST(QualityPass, RunImprovesEveryFixture) {
  for (const FixtureCase& c : kFixtures) {
    const char* name = c.name;
    SCOPED_TRACE(name);
    QualityFixture f = Make(name);
    MTmModel& model = *f.model;
    ASSERT_TRUE(ModelIsValid(model, f.expect));
    const Stats before = Measure(model);
    const auto boundary = BoundaryPositions(model);
    MTmQualityPass pass(&model);
    pass.Run();
    const Stats after = Measure(model);
    std::printf("[ quality  ] %s: worst %.6g -> %.6g, above 30: %d -> %d, tetras %zu\n", name, before.worst,
                after.worst, before.above30, after.above30, model.tetras.size());
    if (c.qualityKept) {
      EXPECT_LE(after.worst, before.worst);
      EXPECT_LE(after.above30, before.above30);
    } else {
      // The splits leave every tetra of the surface-only mesh with a node
      // inside.
      for (const MTmTetra* t : model.tetras) {
        int inside = 0;
        for (const MTmNode* n : t->nodes) inside += n->layerIndex > 0 ? 1 : 0;
        EXPECT_GT(inside, 0) << "tetra " << t->id;
      }
    }
    ExpectBoundaryInPlace(model, boundary);
    ModelExpectation expect = f.expect;
    // Strips may remove volume only where faces are curved.
    if (!f.planar) expect.volume = -1.0;
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
}

// The interior pass hands the model over with every tetra locked; the pass
// works with that (the lifting clears the locks). The locks keep the early
// repairs off the sphere's zero-volume tetrahedra, so the edge refinements of
// the node repairs meet them: the result must still be valid, without
// overlapping neighbours, and no worse.
TEST(QualityPass, RunOnLockedFixtures) {
  for (const char* name : {"block", "sphere"}) {
    SCOPED_TRACE(name);
    QualityFixture f = Make(name);
    MTmModel& model = *f.model;
    for (MTmTetra* t : model.tetras) t->lockState = 2;
    const Stats before = Measure(model);
    const auto boundary = BoundaryPositions(model);
    MTmQualityPass pass(&model);
    pass.Run();
    const Stats after = Measure(model);
    std::printf("[ quality  ] locked %s: worst %.6g -> %.6g, above 30: %d -> %d, tetras %zu\n", name,
                before.worst, after.worst, before.above30, after.above30, model.tetras.size());
    EXPECT_LE(after.worst, before.worst);
    EXPECT_LE(after.above30, before.above30);
    ExpectBoundaryInPlace(model, boundary);
    ModelExpectation expect = f.expect;
    if (!f.planar) expect.volume = -1.0;
    EXPECT_TRUE(ModelIsValid(model, expect));
    EXPECT_EQ(OverlappingNeighbours(model), std::vector<std::string>());
  }
}

// Runs the pass on a fresh copy of the fixture; returns the dump.
std::string RunOnce(const char* name) {
  QualityFixture f = Make(name);
  MTmQualityPass pass(f.model.get());
  pass.Run();
  return DumpModel(*f.model);
}

TEST(QualityPass, RunIsDeterministic) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.name);
    const std::string first = RunOnce(c.name);
    // Scratch memory taken and given back moves the next records elsewhere.
    {
      std::vector<std::unique_ptr<double[]>> scratch;
      for (int i = 0; i < 5000; ++i) scratch.emplace_back(new double[1 + i % 40]);
    }
    EXPECT_EQ(RunOnce(c.name), first);
  }
}

// Nodes sharing a position with another node (the surface shift leaves one
// at each old place).
int CoincidentNodes(const MTmModel& model) {
  std::map<std::array<double, 3>, int> seen;
  for (const MTmNode* n : model.nodes) ++seen[{n->position[0], n->position[1], n->position[2]}];
  int count = 0;
  for (const auto& entry : seen) count += entry.second > 1 ? entry.second : 0;
  return count;
}

TEST(QualityPass, RunDefaultsSkipAndEmptyModel) {
  // Top nodes of kind 3 and a ray through a column would be shifted and
  // graded by the optional steps; with the defaults they are not.
  for (bool optional : {false, true}) {
    SCOPED_TRACE(optional ? "grading and shift" : "defaults");
    QualityFixture f = DisturbedBlock();
    MTmModel& model = *f.model;
    if (optional) {
      f.parameters->LayerGradingRatio = 1.0;
      f.parameters->ShiftSurface = true;
    }
    MTmNode* base = nullptr;
    for (MTmNode* n : model.nodes) {
      if (n->position[2] == 4.0) n->kind = 3;
      if (n->position[0] == 2.0 && n->position[1] == 2.0 && n->position[2] == 0.0) base = n;
    }
    ASSERT_NE(base, nullptr);
    const double target[3] = {2, 2, 3};
    const double up[3] = {0, 0, 1};
    MTmRay* ray = model.AddRay(base, target, up);
    ray->layersBuilt = 0;
    ray->active = false;
    // The locator is its builder's; the pass only detaches it.
    auto locator = std::make_unique<MTmNodeLocator>();
    model.nodeLocator = locator.get();
    MTmQualityPass pass(&model);
    pass.Run();
    EXPECT_EQ(model.boundary, nullptr);
    EXPECT_EQ(pass.boundary, nullptr);
    EXPECT_EQ(model.nodeLocator, nullptr);
    for (const MTmNode* n : model.nodes) EXPECT_TRUE(n->triangles.empty()) << n->id;
    // Grading makes every ray active.
    EXPECT_EQ(ray->active, optional);
    if (optional) {
      EXPECT_GT(CoincidentNodes(model), 0);
    } else {
      EXPECT_EQ(CoincidentNodes(model), 0);
    }
    ModelExpectation expect = f.expect;
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
  {
    QualityFixture f = DisturbedBlock();
    f.parameters->SkipQualityPass = true;
    const std::string before = DumpModel(*f.model);
    MTmQualityPass pass(f.model.get());
    pass.Run();
    EXPECT_EQ(DumpModel(*f.model), before);
    EXPECT_EQ(f.model->boundary, nullptr);
  }
  {
    MTmParameters parameters;
    MTmModel model;
    model.parameters = &parameters;
    const double p[3] = {0.0, 1.0, 2.0};
    model.AddNode(p);
    model.meanQuality = 7.0;
    model.worstQuality = 9.0;
    const std::string before = DumpModel(model);
    MTmQualityPass pass(&model);
    pass.Run();
    EXPECT_EQ(DumpModel(model), before);
    EXPECT_EQ(model.meanQuality, 7.0);
    EXPECT_EQ(model.worstQuality, 9.0);
    EXPECT_EQ(model.boundary, nullptr);
  }
}

// One flat cap (all four faces on the boundary): an equilateral base and an
// apex over its centre so low that the normals of any two side faces are the
// given angle apart.
void AddFlatCap(MTmModel& model, double degrees) {
  const double c = std::cos(degrees * M_PI / 180.0);
  const double h = 0.5 * std::sqrt((1.0 - c) / (c + 0.5));
  const double s = 0.5 * std::sqrt(3.0);
  ReadTetraArrays(model, {1, 0, 0, -0.5, s, 0, -0.5, -s, 0, 0, 0, h}, {0, 1, 2, 3});
}

TEST(QualityPass, StripsFlatBoundaryTetras) {
  struct Case {
    double degrees;
    bool firstStrip;
    bool lastStrip;
  };
  // The last strip flips the surface edge under the sliver only within 2
  // degrees: a sliver of 2.5 degrees stays.
  const Case cases[] = {{0.5, true, true}, {1.5, false, true}, {2.5, false, false}, {4.0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    for (bool whole : {false, true}) {
      MTmParameters parameters;
      MTmModel model;
      model.parameters = &parameters;
      AddFlatCap(model, c.degrees);
      const MTmTetra* t = *model.tetras.begin();
      ASSERT_GT(t->quality, 30.0);
      MTmQualityPass pass(&model);
      if (whole) {
        pass.RepairSweeps();
        EXPECT_EQ(model.tetras.size(), c.lastStrip ? 0u : 1u);
      } else {
        EXPECT_EQ(pass.StripFlatBoundaryTetras(0.9998477), c.firstStrip ? 1 : 0);
        EXPECT_EQ(model.tetras.size(), c.firstStrip ? 0u : 1u);
      }
    }
  }
  // Quality 30 or less is never stripped, however flat.
  MTmModel model;
  AddFlatCap(model, 0.5);
  (*model.tetras.begin())->quality = 30.0;
  MTmQualityPass pass(&model);
  EXPECT_EQ(pass.StripFlatBoundaryTetras(-1.0), 0);
  EXPECT_EQ(model.tetras.size(), 1u);
}

std::map<int, std::array<double, 3>> Positions(const MTmModel& model) {
  std::map<int, std::array<double, 3>> out;
  for (const MTmNode* n : model.nodes) out[n->id] = {n->position[0], n->position[1], n->position[2]};
  return out;
}

// Counts the moved nodes and checks that no node of layer 0 moved.
int MovedNodes(const MTmModel& model, const std::map<int, std::array<double, 3>>& before) {
  int moved = 0;
  for (const MTmNode* n : model.nodes) {
    const auto& p = before.at(n->id);
    const bool same = n->position[0] == p[0] && n->position[1] == p[1] && n->position[2] == p[2];
    if (same) continue;
    ++moved;
    EXPECT_GT(n->layerIndex, 0) << "node " << n->id;
  }
  return moved;
}

// Every ray-less interior node gets one ray of the kind through it.
void GiveRays(MTmModel& model, int kind, bool reaimed) {
  std::vector<MTmNode*> inner;
  for (MTmNode* n : model.nodes)
    if (n->layerIndex > 0) inner.push_back(n);
  MTmNode* base = *model.nodes.begin();
  for (MTmNode* n : inner) {
    MTmRay* ray = model.AddRay(base, n->position, n->position);
    ray->SetKind(kind);
    ray->reaimed = reaimed;
    ray->spacing = 0.3;
    ray->SetNode(1, n);
  }
}

TEST(QualityPass, MovementRules) {
  enum Sweep { kLowest, kOffFaces, kNudge, kRelocate1, kRelocate2 };
  struct Case {
    const char* name;
    Sweep sweep;
    // Rays of kind 4 through the interior nodes: none, re-aimed, or not.
    int rays;
    // 1: some node moves, 0: none does, -1: not asserted. The nudge finds
    // no move on this block: every joined tetra of a bad ball stays flatter
    // than its bound of 0.866 after a step of 1 % of an edge.
    int moves;
  };
  const Case cases[] = {
      {"lift lowest", kLowest, 0, 1},
      {"lift off faces", kOffFaces, 0, 1},
      {"nudge", kNudge, 0, -1},
      {"relocate 1", kRelocate1, 0, 1},
      {"relocate 2", kRelocate2, 0, 1},
      {"lift lowest, re-aimed", kLowest, 1, 0},
      {"lift off faces, re-aimed", kOffFaces, 1, 0},
      {"lift lowest, kind 4", kLowest, 2, 1},
      {"lift off faces, kind 4", kOffFaces, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QualityFixture f = DisturbedBlock();
    MTmModel& model = *f.model;
    if (c.rays > 0) GiveRays(model, 4, c.rays == 1);
    model.UpdateQualityStats();
    MTmQualityPass pass(&model);
    const auto before = Positions(model);
    switch (c.sweep) {
      case kLowest: pass.LiftLowestNodes(); break;
      case kOffFaces: pass.LiftNodesOffFaces(); break;
      case kNudge: pass.NudgeNodesInPlane(); break;
      case kRelocate1: pass.RelocateNodes(1); break;
      case kRelocate2: pass.RelocateNodes(2); break;
    }
    const int moved = MovedNodes(model, before);
    if (c.moves == 1) {
      EXPECT_GT(moved, 0);
    }
    if (c.moves == 0) {
      EXPECT_EQ(moved, 0);
    }
    EXPECT_TRUE(ModelIsValid(model, f.expect));
  }
}

// The centre of a 2 x 2 x 2 block, pushed off centre, relocates to the mean
// of its ball's nodes; a target farther than 2.5 x size from a ball node and
// farther from it than the node is now is refused, and the move halved.
TEST(QualityPass, RelocationReach) {
  struct Result {
    double position[3];
  };
  auto run = [](double size, double* centroid, double* start) {
    MTmParameters parameters;
    parameters.Size = size;
    MTmModel model;
    model.parameters = &parameters;
    AddCubes(model, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}});
    model.NumberLayers();
    MTmNode* centre = nullptr;
    for (MTmNode* n : model.nodes)
      if (n->layerIndex == 1) centre = n;
    const double shift[3] = {0.45, 0.2, -0.1};
    for (int i = 0; i < 3; ++i) centre->position[i] += shift[i];
    centre->UpdateTetras();
    model.UpdateQualityStats();
    for (int i = 0; i < 3; ++i) start[i] = centre->position[i];
    MTmNodeSet ball;
    centre->CollectTetraNeighbours(ball);
    ball.insert(centre);
    for (int i = 0; i < 3; ++i) {
      centroid[i] = 0.0;
      for (const MTmNode* n : ball) centroid[i] += n->position[i] / static_cast<double>(ball.size());
    }
    MTmQualityPass pass(&model);
    const int moved = pass.RelocateNodes(2);
    EXPECT_TRUE(ModelIsValid(model, ModelExpectation{1, {0}, 8.0, 1e-12, false}));
    std::array<double, 4> out = {centre->position[0], centre->position[1], centre->position[2], double(moved)};
    // The farthest ball node from the target and from the start.
    return out;
  };
  double g[3], s[3];
  const auto far = run(100.0, g, s);
  EXPECT_EQ(far[3], 1.0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(far[i], g[i], 1e-15);
  const auto near = run(1e-3, g, s);
  EXPECT_EQ(near[3], 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(near[i], s[i]);
  // A reach between what the full and the half move need: the half move.
  // The ball's corner nodes lie at most sqrt(3) x 1.45 from the start.
  bool halved = false;
  for (double size = 0.3; size < 1.2 && !halved; size += 0.02) {
    const auto mid = run(size, g, s);
    if (mid[3] != 1.0) continue;
    bool full = true;
    for (int i = 0; i < 3; ++i) full = full && std::fabs(mid[i] - g[i]) < 1e-12;
    if (full) continue;
    bool onHalving = false;
    for (double share : {0.5, 0.25, 0.125, 0.0625}) {
      bool all = true;
      for (int i = 0; i < 3; ++i) all = all && std::fabs(mid[i] - (s[i] + share * (g[i] - s[i]))) < 1e-12;
      onHalving = onHalving || all;
    }
    EXPECT_TRUE(onHalving) << size;
    halved = true;
  }
  EXPECT_TRUE(halved);
}

// The centre of a 2 x 2 x 2 block pushed near a side face makes a bad ball
// that none of the seven repairs changes (no flat tetra, no step size):
// RepairSweeps then leaves it where it is, although the relocation it would
// call after a repair moves it.
TEST(QualityPass, RepairSweepsRelocateOnlyAfterARepair) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "RelocateNodes(1)" : "RepairSweeps");
    MTmParameters parameters;
    parameters.Size = 1.0;
    MTmModel model;
    model.parameters = &parameters;
    AddCubes(model, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}});
    DescribeBoundaryAndLayers(model);
    MTmNode* centre = nullptr;
    for (MTmNode* n : model.nodes)
      if (n->layerIndex == 1) centre = n;
    ASSERT_NE(centre, nullptr);
    centre->position[0] = 1.9;
    centre->UpdateTetras();
    model.UpdateQualityStats();
    ASSERT_GE(centre->WorstTetraQuality(), std::max(3.0 * model.meanQuality, 15.0));
    MTmQualityPass pass(&model);
    if (direct) {
      EXPECT_EQ(pass.RelocateNodes(1), 1);
      EXPECT_LT(centre->position[0], 1.5);
    } else {
      pass.RepairSweeps();
      EXPECT_EQ(centre->position[0], 1.9);
      EXPECT_EQ(centre->position[1], 1.0);
      EXPECT_EQ(centre->position[2], 1.0);
    }
    ModelExpectation expect;
    expect.volume = 8.0;
    expect.volumeTolerance = 1e-12 * 8.0;
    EXPECT_TRUE(ModelIsValid(model, expect));
  }
}

// Run's sweeps one by one (normal mode with grading and the surface shift
// switched on as well), on the free and on the fully locked model, the
// checker and the exact overlap test after each.
TEST(QualityPass, EverySweepKeepsTheModelValid) {
  for (const char* name : {"block", "sphere"}) {
    for (const bool locked : {false, true}) {
      SCOPED_TRACE(std::string(name) + (locked ? " locked" : ""));
      QualityFixture f = Make(name);
      MTmModel& model = *f.model;
      if (locked)
        for (MTmTetra* t : model.tetras) t->lockState = 2;
      ModelExpectation expect = f.expect;
      if (!f.planar) expect.volume = -1.0;
      MTmBoundary boundary;
      model.boundary = &boundary;
      model.CollectSurfaceTriangles();
      model.UpdateQualityStats();
      model.ResetNodeStates();
      MTmQualityPass pass(&model);
      const std::vector<std::pair<const char*, std::function<void()>>> sweeps = {
          {"strip 1", [&] { pass.StripFlatBoundaryTetras(0.9998477); }},
          {"remesh 1", [&] { pass.RemeshFlatEdgeShells(1, 0.9659258); }},
          {"remesh 2", [&] { pass.RemeshFlatEdgeShells(2, 0.9659258); }},
          {"remesh 1 at 30", [&] { pass.RemeshFlatEdgeShells(1, 0.866); }},
          {"remesh 2 at 30", [&] { pass.RemeshFlatEdgeShells(2, 0.866); }},
          {"flip", [&] { pass.FlipLayerTopPairs(); }},
          {"insert 1", [&] { pass.InsertIntoFlatEdgeShells(1, 0.9659258); }},
          {"insert 2", [&] { pass.InsertIntoFlatEdgeShells(2, 0.9659258); }},
          {"cross", [&] { pass.SplitCrossingSliverEdges(0.9659258); }},
          {"repair", [&] { pass.RepairNodeTetras(0.9659258); }},
          {"relocate 1", [&] { pass.RelocateNodes(1); }},
          {"strip 3", [&] { pass.StripFlatBoundaryTetras(0.9986295); }},
          {"surface tetras", [&] { model.SplitSurfaceTetras(); }},
          {"surface edges", [&] { model.SplitSurfaceNodeEdges(); }},
          {"settle", [&] { pass.SettleAndRelocate(); }},
          {"lift lowest", [&] { pass.LiftLowestNodes(); }},
          {"lift off faces", [&] { pass.LiftNodesOffFaces(); }},
          {"nudge", [&] { pass.NudgeNodesInPlane(); }},
          {"lift layers", [&] { pass.LiftLayerNodes(); }},
          {"relax", [&] { pass.RelaxFlaggedNodes(); }},
      };
      for (const auto& sweep : sweeps) {
        sweep.second();
        ASSERT_TRUE(ModelIsValid(model, expect)) << sweep.first;
        ASSERT_EQ(OverlappingNeighbours(model), std::vector<std::string>()) << sweep.first;
      }
      model.boundary = nullptr;
      boundary.Clear();
    }
  }
}

// The flattest tetra of a ball as the flat-edge sweeps ask for it (kept per
// ball, and looked for among the tetras whose kept flags reach a limit) is
// FindWorstTetra's whenever that one reaches the limit asked, and none
// otherwise, in whatever order the limits are asked; asked for whatever its
// flatness, it is FindWorstTetra's.
TEST(QualityPass, FlattestOfBallAgreesWithTheWholeBall) {
  constexpr double kAny = MTmQualityPass::WorstOfBall::kAnyFlatness;
  // Balls whose flattest tetra reaches the lower limit but not the upper
  // (the block has some).
  int between = 0;
  for (const char* name : {"block", "sphere"}) {
    SCOPED_TRACE(name);
    QualityFixture f = Make(name);
    MTmModel& model = *f.model;
    MTmQualityPass pass(&model);
    pass.keepFlatness = true;
    pass.flatnessById.assign(static_cast<std::size_t>(model.tetraCounter) + 1, 0);
    for (const double c : {0.9659258, 0.866, kAny, 0.9659258, 0.866}) {
      SCOPED_TRACE(c);
      for (MTmNode* p : model.nodes) {
        if (p->tetras.empty()) continue;
        double v = 0.0;
        int fa = -1, fb = -1;
        MTmTetra* w = p->FindWorstTetra(v, fa, fb);
        double value = 0.0;
        int a = -1, b = -1;
        MTmTetra* t = c == kAny ? pass.FlattestOfBall(p, value, a, b) : pass.FlattestOfBallReaching(p, c, value, a, b);
        if (w && !(v < c)) {
          ASSERT_EQ(t, w) << p->id;
          EXPECT_EQ(value, v);
          EXPECT_EQ(a, fa);
          EXPECT_EQ(b, fb);
          if (c == 0.866 && v < 0.9659258) ++between;
        } else {
          ASSERT_EQ(t, nullptr) << p->id;
        }
      }
    }
  }
  EXPECT_GT(between, 0);
}

TEST(QualityPass, RelaxFlaggedNodesMovesInteriorNodesOnly) {
  QualityFixture f = DisturbedBlock();
  MTmModel& model = *f.model;
  const auto before = Positions(model);
  MTmQualityPass pass(&model);
  pass.RelaxFlaggedNodes();
  int flagged = 0, moved = 0;
  for (const MTmNode* n : model.nodes) {
    const auto& p = before.at(n->id);
    const bool same = n->position[0] == p[0] && n->position[1] == p[1] && n->position[2] == p[2];
    if (!n->faces.empty()) {
      EXPECT_NE(n->state, 4) << n->id;
      EXPECT_TRUE(same) << n->id;
    } else {
      flagged += n->state == 4 ? 1 : 0;
      moved += same ? 0 : 1;
    }
  }
  EXPECT_GT(flagged, 0);
  EXPECT_GT(moved, 0);
  EXPECT_TRUE(ModelIsValid(model, f.expect));
}

// The relaxation flags the nodes of every tetra whose quality exceeds
// min(4 mean, 30), read after the walk that gathers the mean: on a block of
// equal cubes (no flat, stretched or uneven tetras), with every quality set
// to a base value and one tetra raised, only the raised tetra's nodes are
// flagged, and only when it is above the limit, also when the mean is so
// low that the limit lies under 3.
TEST(QualityPass, RelaxFlagsTheNodesOfTetrasAboveTheQualityLimit) {
  struct Case {
    double base;
    double raised;
    bool flagged;
  };
  const Case cases[] = {{0.5, 2.5, true}, {1.2, 6.0, true}, {1.2, 4.5, false}};
  for (const Case& c : cases) {
    MTmModel model;
    AddCubes(model, Box(3, 3, 3));
    model.faceSize = 10.0;
    MTmTetra* raised = nullptr;
    for (MTmTetra* t : model.tetras) {
      t->quality = c.base;
      bool middle = true;
      for (const MTmNode* n : t->nodes)
        for (double x : n->position) middle = middle && x >= 1.0 && x <= 2.0;
      if (middle && !raised) raised = t;
    }
    ASSERT_NE(raised, nullptr);
    raised->quality = c.raised;
    MTmQualityPass(&model).RelaxFlaggedNodes();
    for (const MTmNode* n : model.nodes) {
      const bool expected = c.flagged && raised->NodeIndex(n) >= 0;
      EXPECT_EQ(n->state == 4, expected) << "base " << c.base << " raised " << c.raised << " node " << n->id;
    }
  }
}

// The relaxation rounds pass over a node whose ball has not moved since its
// last step; a tetra that is not free at the start makes every step run (the
// kind 2 below changes nothing else: only cavity tetras shape a ball's
// boundary). Both ways must leave every node at the same place, bit for bit.
TEST(QualityPass, RelaxFlaggedNodesSkipsOnlyStepsThatWouldRepeat) {
  QualityFixture skipping = DisturbedBlock(), full = DisturbedBlock();
  (*full.model->tetras.begin())->kind = 2;
  const auto start = Positions(*skipping.model);
  ASSERT_EQ(start, Positions(*full.model));
  MTmQualityPass(skipping.model.get()).RelaxFlaggedNodes();
  MTmQualityPass(full.model.get()).RelaxFlaggedNodes();
  const auto end = Positions(*skipping.model);
  EXPECT_EQ(end, Positions(*full.model));
  int moved = 0;
  for (const auto& entry : end) moved += entry.second != start.at(entry.first) ? 1 : 0;
  EXPECT_GT(moved, 0);
  EXPECT_TRUE(ModelIsValid(*skipping.model, skipping.expect));
}

}  // namespace
