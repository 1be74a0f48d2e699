// Node relocation on hand-made models: the range and step of the search
// along a direction, which surface nodes the relocation moves and how far,
// the pass switched off, and the centring of surface nodes that lie between
// feature lines at right angles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/ThreadCount.h"
#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/edits/NodeRelocation.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/queries/SurfaceClassification.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/queries/MeshStatistics.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// The five-tetrahedron unit cube with one more node inserted at p; the node.
TetMesherNode* CubeWithNode(EditModel& m, double x, double y, double z) {
  FiveTetraCube(m.model);
  m.model->lastNodeId = 7;
  TetMesherNode* n = m.Node(x, y, z);
  EXPECT_EQ(InsertNodeDelaunay(m.model, n), 1);
  return n;
}

double Worst(const TetMesherNode* n) {
  double w = 0.0;
  for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
    w = std::max(w, static_cast<const TetMesherTetra*>(c->item)->aspectRatio);
  return w;
}

TEST(Relocation, SearchAlongADirectionTriesNineteenOffsetsInsideAndNineOnTheSurface) {
  // A node left of the cube's centre improves all the way towards it: the
  // search keeps the last offset on that side, so the kept point shows the
  // range of offsets and the step (1% of the nearest-neighbour distance
  // inside, 0.1% for a node with surface triangles).
  struct Case {
    bool surface;
    double direction;  // along x
    int offset;        // of the kept point
  };
  for (const Case& c : {Case{false, 1.0, 9}, Case{false, -1.0, -10}, Case{true, 1.0, 4}, Case{true, -1.0, -5}}) {
    SCOPED_TRACE(testing::Message() << c.surface << " " << c.direction);
    EditModel m;
    TetMesherNode* n = CubeWithNode(m, 0.3, 0.5, 0.5);
    if (c.surface) CreateSurfaceTriangle(m.model->surface, n, n->model->nodes->next, n->model->nodes->next->next);
    const double nearest = NearestNeighbourDistance(n);
    TetMesherRegion* region = NodeBallRegion(n);
    ASSERT_NE(region, nullptr);
    const double w = Worst(n);
    const double u[3] = {c.direction, 0.0, 0.0};
    double p[3] = {-1, -1, -1};
    ASSERT_EQ(SearchAlongDirection(region, n, w, u, p), 1);
    const double step = (c.surface ? 0.001 : 0.01) * nearest;
    EXPECT_NEAR(p[0], 0.3 + c.offset * step * c.direction, 1e-12);
    EXPECT_EQ(p[1], 0.5);
    EXPECT_EQ(p[2], 0.5);
    EXPECT_LT(region->worstRatio, w);
    FreeRegionShallow(region);
    // The search only reports; the node stays.
    EXPECT_EQ(n->xyz[0], 0.3);
  }
}

TEST(Relocation, SurfaceNodesMoveByClassAndWorstRatio) {
  // A surface node (depth 0) near the cube's centre with one feature
  // neighbour (corner 7) and one surface triangle with corners 1 and 2.
  struct Case {
    int surfaceClass;
    double worst;
    int sizeLock;
    int result;
    double fraction;   // of the way towards the neighbour moved
    bool alongFeature; // towards the feature neighbour, else a triangle node
  };
  const Case cases[] = {
      {kClassFeature, 150.0, 0, 0, 0.0, false},      // not bad enough
      {kClassFeature, 500.0, 0, 1, 0.005, true},     // along its feature line
      {kClassFeature, 1500.0, 0, 1, 0.005, true},    // very bad: still only along its line
      {kClassCorner, 1500.0, 0, 0, 0.0, false},      // a corner stays
      {kClassSmooth, 150.0, 0, 1, 0.01, false},      // smooth: always, towards a triangle node
      {kClassFeature, 500.0, 2, 0, 0.0, false},      // locked
      {9, 1500.0, 0, 0, 0.0, false},                 // never relocated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.surfaceClass << " " << c.worst << " " << c.sizeLock);
    EditModel m;
    TetMesherNode* n = CubeWithNode(m, 0.4, 0.45, 0.55);
    std::vector<TetMesherNode*> corner(8, nullptr);
    for (TetMesherNode* q = m.model->nodes; q != nullptr; q = q->next)
      if (q->id < 8) corner[q->id] = q;
    CreateSurfaceTriangle(m.model->surface, n, corner[1], corner[2]);
    n->featureNeighbours = PushCell(m.model->pool, corner[7], nullptr);
    n->depth = 0;
    n->surfaceClass = c.surfaceClass;
    n->sizeLock = c.sizeLock;
    const double before[3] = {n->xyz[0], n->xyz[1], n->xyz[2]};
    EXPECT_EQ(RelocateNode(m.model, n, c.worst), c.result);
    if (c.result == 0) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(n->xyz[k], before[k]);
    } else {
      // On the segment towards one of the candidates, at the given fraction.
      std::vector<TetMesherNode*> targets;
      if (c.alongFeature) targets = {corner[7]};
      else targets = {corner[1], corner[2]};
      bool matched = false;
      for (const TetMesherNode* t : targets) {
        bool all = true;
        for (int k = 0; k < 3; ++k)
          all = all && std::fabs(n->xyz[k] - (before[k] + c.fraction * (t->xyz[k] - before[k]))) < 1e-12;
        matched = matched || all;
      }
      EXPECT_TRUE(matched) << n->xyz[0] << " " << n->xyz[1] << " " << n->xyz[2];
      EXPECT_EQ(n->kind, kNodeMoved);
    }
    EXPECT_EQ(m.Violations(), "");
    FreeCells(n->featureNeighbours);
    n->featureNeighbours = nullptr;
  }
}

TEST(Relocation, ThePassSwitchedOffChangesNothing) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    EditModel m;
    m.params.finalAspectPass = mode;
    m.params.thicknessRefinement = 0;
    m.params.layerCount = 6;
    m.params.edgeRatioLimit = 2.0;
    m.CubeMesh(60, 5, 3);
    UpdateAspectStatistics(m.model);
    const std::string before = m.Digest();
    const double worst = m.model->worstAspectRatio;
    RelocateNodes(m.model);
    if (mode == 0) {
      EXPECT_EQ(m.Digest(), before);
    } else {
      EXPECT_NE(m.Digest(), before);  // the same mesh is improved when the pass runs
      UpdateAspectStatistics(m.model);
      EXPECT_LE(m.model->worstAspectRatio, worst);
    }
    EXPECT_EQ(m.Violations(), "");
  }
}

// The sweeps as plainly written: every node looked at on every sweep, its
// ball built as a region, every move recomputing the ratios at once.
int PlainMoveInternalNodes(TetMesherModel* model) {
  int total = 0;
  for (int sweep = 0; sweep < 11; ++sweep) {
    int count = 0;
    for (int j = 1; j <= model->maxDepth; ++j)
      for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
        if (n->depth != j) continue;
        TetMesherCell* list = CollectTetraNeighbours(n);
        TetMesherNode* far = nullptr;
        double dmax = 0.0, dmin = 1e37;
        for (const TetMesherCell* c = list; c != nullptr; c = c->next) {
          TetMesherNode* m = static_cast<TetMesherNode*>(c->item);
          const double d = std::sqrt((n->xyz[0] - m->xyz[0]) * (n->xyz[0] - m->xyz[0]) +
                                     (n->xyz[1] - m->xyz[1]) * (n->xyz[1] - m->xyz[1]) +
                                     (n->xyz[2] - m->xyz[2]) * (n->xyz[2] - m->xyz[2]));
          if (far == nullptr || d > dmax) {
            dmax = d;
            far = m;
          }
          dmin = std::min(dmin, d);
        }
        FreeCells(list);
        if (far == nullptr || !(dmax > 1.5 * dmin)) continue;
        TetMesherRegion* region = NodeBallRegion(n);
        ComputeRegionFaceNormals(region);
        double p[3];
        if (SearchTowardsNode(region, n, far, 200.0, p) == 1) {
          if (n->sizeLock != 2) SetNodePosition(n, p);
          ++count;
        }
        FreeRegionShallow(region);
      }
    total += count;
    if (count == 0) break;
  }
  return total;
}

// An interior node's search on its ball built as a region.
int PlainRelocateNode(TetMesherModel* model, TetMesherNode* n, double w) {
  if (n->depth == 0) return RelocateNode(model, n, w);
  if (n->surfaceClass == 9 || n->surfaceClass == 11) return 0;  // mesh-only and excluded nodes stay
  TetMesherRegion* region = NodeBallRegion(n);
  if (region == nullptr) return 0;
  ComputeRegionFaceNormals(region);
  double p[3];
  const int result = SearchTowardsRegionNodes(model, region, n, w, p);
  FreeRegionShallow(region);
  if (result == 1 && n->sizeLock != 2) SetNodePosition(n, p);
  return result;
}

int PlainRelocate(TetMesherModel* model, double t, bool surface) {
  const int sweeps = surface ? model->params->layerCount / 2 + 1 : model->params->layerCount + 1;
  const double e = 1.2 * t;  // finalAspectPass 1 before stage 44
  int total = 0;
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    int count = 0;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if ((n->depth == 0) != surface || (surface && n->sizeLock == 2)) continue;
      const double w = Worst(n);
      if (w > t && (surface || w > e || n->sizeLock == 0)) count += PlainRelocateNode(model, n, w);
    }
    total += count;
    if (count == 0) break;
  }
  return total;
}

// The settings both whole-sweep comparisons run with: the final aspect
// pass, six layers, edge ratio limit 2 and insertion limit 200.
void SetSweepParams(EditModel* m) {
  m->params.finalAspectPass = 1;
  m->params.layerCount = 6;
  m->params.edgeRatioLimit = 2.0;
  m->params.insertionAspectLimit = 200.0;
}

// Positions and stored ratios, bit for bit.
std::vector<double> State(const TetMesherModel* model) {
  std::vector<double> out;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) out.insert(out.end(), n->xyz, n->xyz + 3);
  for (const TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) out.push_back(t->aspectRatio);
  return out;
}

// The interior search at threshold t on the fast copy and the plain sweep
// on the other, both from a worst ratio out of reach.
void RelocateInteriorOfBoth(EditModel& fast, EditModel& plain, double t) {
  fast.model->worstAspectRatio = plain.model->worstAspectRatio = 1e6;
  RelocateInteriorNodes(fast.model, t);
  PlainRelocate(plain.model, t, false);
}

// Two equal copies of a random cube mesh with the sweep settings at stage 36,
// surface and sizes refreshed; tweak(n, k) sees the k-th interior node (k
// from 1) of each copy before the ratios are measured.
template <class Tweak>
void PrepareSweepPair(EditModel& fast, EditModel& plain, int inner, int perFace, unsigned seed, Tweak tweak) {
  for (EditModel* m : {&fast, &plain}) {
    SetSweepParams(m);
    m->CubeMesh(inner, perFace, seed);
    m->model->stage = 36;
    RefreshSurfaceAndSizes(m->model);
    int interior = 0;
    for (TetMesherNode* n = m->model->nodes; n != nullptr; n = n->next)
      if (n->depth > 0) tweak(n, ++interior);
    UpdateAspectStatistics(m->model);
  }
}

// The spreading with the tetra list copied by the refresh moves as the
// plain sweeps; a refresh that cannot copy the tetrahedra by their node ids
// (two nodes share an id) hands on no copy.
TEST(Relocation, SpreadingFromTheRefreshCopyMovesAsPlainSweeps) {
  EditModel fast, plain;
  TetraListCopy copy(fast.model->scratch);
  for (EditModel* m : {&fast, &plain}) {
    SetSweepParams(m);
    m->CubeMesh(80, 6, 5);
    m->model->stage = 36;
  }
  RefreshSurfaceAndSizes(fast.model, &copy);
  RefreshSurfaceAndSizes(plain.model);
  ASSERT_EQ(copy.tetras.size(), static_cast<std::size_t>(fast.model->tetraCount));
  ASSERT_EQ(copy.nodeIds.size(), copy.tetras.size());
  EXPECT_EQ(copy.tetras.front(), fast.model->tetras);
  EXPECT_EQ(copy.nodeIds.front()[2], fast.model->tetras->nodes[2]->id);
  std::vector<TetMesherNode*> listOrder;
  for (TetMesherNode* n = fast.model->nodes; n != nullptr; n = n->next) listOrder.push_back(n);
  EXPECT_TRUE(std::equal(copy.nodes.begin(), copy.nodes.end(), listOrder.begin(), listOrder.end()));
  UpdateAspectStatistics(fast.model);
  UpdateAspectStatistics(plain.model);
  ASSERT_EQ(State(fast.model), State(plain.model));
  const int moved = MoveInternalNodes(fast.model, &copy);
  EXPECT_GT(moved, 0);
  EXPECT_EQ(moved, PlainMoveInternalNodes(plain.model));
  EXPECT_EQ(State(fast.model), State(plain.model));
  // The spreading takes the lists over.
  EXPECT_TRUE(copy.tetras.empty());
  EXPECT_TRUE(copy.nodes.empty());

  EditModel shared;
  SetSweepParams(&shared);
  shared.CubeMesh(80, 6, 5);
  shared.model->nodes->next->id = shared.model->nodes->id;
  RefreshSurfaceAndSizes(shared.model, &copy);
  EXPECT_TRUE(copy.tetras.empty());
  EXPECT_TRUE(copy.nodeIds.empty());
  EXPECT_TRUE(copy.nodes.empty());
}

TEST(Relocation, SpreadingOnBaselineKernelsMovesAsPlainSweeps) {
  // The face and distance pre-tests run four at a time on kernels built
  // twice, for baseline x86-64 and for AVX2: the baseline build must move
  // the nodes as the plain sweeps do too, also where the AVX2 one is taken
  // by default.
  EditModel fast, plain;
  PrepareSweepPair(fast, plain, 80, 6, 23, [](TetMesherNode*, int) {});
  AllowWideSpreadingKernels(false);
  const int moved = MoveInternalNodes(fast.model);
  AllowWideSpreadingKernels(true);
  EXPECT_GT(moved, 0);
  EXPECT_EQ(moved, PlainMoveInternalNodes(plain.model));
  EXPECT_EQ(State(fast.model), State(plain.model));
}

TEST(Relocation, SpreadingOnAnyNumberOfThreadsMovesAsPlainSweeps) {
  // The spreading looks at balls that share no node on several threads at
  // once. On a cube mesh large enough that many balls are looked at
  // together, with a locked and a thickness node, every thread count, and
  // the one-by-one order on one thread, must move the nodes as the plain
  // sweeps do.
  struct Case {
    bool waves;
    int threads;
  };
  for (const Case c : {Case{false, 4}, Case{true, 1}, Case{true, 2}, Case{true, 3}, Case{true, testthreads::AllCores()}}) {
    SCOPED_TRACE(testing::Message() << "waves " << c.waves << ", threads " << c.threads);
    EditModel fast, plain;
    PrepareSweepPair(fast, plain, 3000, 12, 17, [](TetMesherNode* n, int k) {
      if (k == 40 || k == 41) n->sizeLock = k - 39;
    });
    AllowRelocationWaves(c.waves);
    const int moved = testthreads::RunWithThreads(c.threads, [&fast] { return MoveInternalNodes(fast.model); });
    AllowRelocationWaves(true);
    EXPECT_GT(moved, 1000);
    EXPECT_EQ(moved, PlainMoveInternalNodes(plain.model));
    EXPECT_EQ(State(fast.model), State(plain.model));
  }
}

TEST(Relocation, SweepsThatSkipSettledNodesMoveExactlyAsPlainSweeps) {
  // Two copies of a random cube mesh, one with a locked and one with a
  // thickness node: the passes and the plain sweeps above must leave the
  // same positions and ratios after each step.
  EditModel fast, plain;
  PrepareSweepPair(fast, plain, 80, 6, 11, [](TetMesherNode* n, int k) {
    if (k <= 2) n->sizeLock = k;  // 1: thickness node, 2: locked
  });
  ASSERT_EQ(State(fast.model), State(plain.model));
  const int moved = MoveInternalNodes(fast.model);
  EXPECT_GT(moved, 0);
  EXPECT_EQ(moved, PlainMoveInternalNodes(plain.model));
  EXPECT_EQ(State(fast.model), State(plain.model));
  for (double t : {50.0, 15.0, 4.0}) {
    SCOPED_TRACE(t);
    const std::vector<double> before = State(fast.model);
    RelocateInteriorOfBoth(fast, plain, t);
    EXPECT_EQ(State(fast.model), State(plain.model));
    RelocateSurfaceNodes(fast.model, t);
    PlainRelocate(plain.model, t, true);
    EXPECT_EQ(State(fast.model), State(plain.model));
    if (t == 4.0) {
      EXPECT_NE(State(fast.model), before);
    }
  }
  EXPECT_EQ(fast.Violations(), "");
}

TEST(Relocation, TheWholePassMovesAsPlainSweepsAtEachThreshold) {
  // The pass shares its marks between thresholds through bounds on each
  // node's worst ratio, raised as balls move: it must leave what the plain
  // sweeps at 200, 50 and the model's limit (interior), then 200 and 50
  // (surface), leave. A flattened cube gives ratios above 50 to start with.
  for (double aspectLimit : {15.0, 4.0}) {
    SCOPED_TRACE(aspectLimit);
    EditModel fast, plain;
    for (EditModel* m : {&fast, &plain}) {
      SetSweepParams(m);
      m->CubeMesh(150, 8, 7);
      for (TetMesherNode* n = m->model->nodes; n != nullptr; n = n->next) n->xyz[2] *= 0.08;
      m->model->stage = 36;
      m->model->aspectLimit = aspectLimit;
      UpdateAspectStatistics(m->model);
    }
    ASSERT_GT(fast.model->worstAspectRatio, 50.0);
    ASSERT_EQ(State(fast.model), State(plain.model));
    RelocateNodes(fast.model);
    RefreshSurfaceAndSizes(plain.model);
    PlainMoveInternalNodes(plain.model);
    for (double t : {200.0, 50.0, aspectLimit})
      if (t < plain.model->worstAspectRatio) PlainRelocate(plain.model, t, false);
    UpdateAspectStatistics(plain.model);
    for (double t : {200.0, 50.0})
      if (t < plain.model->worstAspectRatio) PlainRelocate(plain.model, t, true);
    UpdateAspectStatistics(plain.model);
    EXPECT_EQ(State(fast.model), State(plain.model));
    EXPECT_EQ(fast.Violations(), "");
  }
}

TEST(Relocation, TheWholePassOnAnyNumberOfThreadsMovesAsPlainSweeps) {
  // The spreading and the interior sweeps look at nodes that share no
  // tetrahedron on several threads at once. On a flattened cube large
  // enough that many are looked at together, the pass must leave what the
  // plain sweeps leave at every thread count.
  const auto prepare = [](EditModel& m) {
    SetSweepParams(&m);
    m.CubeMesh(2500, 12, 9);
    for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) n->xyz[2] *= 0.08;
    m.model->stage = 36;
    m.model->aspectLimit = 4.0;
    UpdateAspectStatistics(m.model);
  };
  EditModel plain;
  prepare(plain);
  ASSERT_GT(plain.model->worstAspectRatio, 50.0);
  RefreshSurfaceAndSizes(plain.model);
  PlainMoveInternalNodes(plain.model);
  for (double t : {200.0, 50.0, 4.0})
    if (t < plain.model->worstAspectRatio) PlainRelocate(plain.model, t, false);
  UpdateAspectStatistics(plain.model);
  for (double t : {200.0, 50.0})
    if (t < plain.model->worstAspectRatio) PlainRelocate(plain.model, t, true);
  UpdateAspectStatistics(plain.model);
  for (const int threads : {1, 2, 3, testthreads::AllCores()}) {
    SCOPED_TRACE(threads);
    EditModel fast;
    prepare(fast);
    testthreads::RunWithThreads(threads, [&fast] { RelocateNodes(fast.model); });
    EXPECT_EQ(State(fast.model), State(plain.model));
    EXPECT_EQ(fast.Violations(), "");
  }
}

TEST(Relocation, SpreadingMovesAsPlainSweepsWhateverTheCapAndMergeDistance) {
  // The spreading and the interior search decide most trial positions
  // from lengths alone and measure only what that cannot decide: a low cap
  // makes most tetrahedra need their ratio, a wide merge distance most
  // faces need their unit normal, and without the cap only the limit
  // counts.
  struct Case {
    double cap;
    int skipCap;
    double merge;  // 0: the model's own
  };
  for (const Case& c : {Case{200.0, 0, 0.0}, Case{6.0, 0, 0.0}, Case{3.0, 0, 0.0}, Case{6.0, 1, 0.0},
                        Case{200.0, 0, 0.01}, Case{6.0, 0, 0.03}}) {
    SCOPED_TRACE(testing::Message() << c.cap << " " << c.skipCap << " " << c.merge);
    EditModel fast, plain;
    for (EditModel* m : {&fast, &plain}) {
      m->params.finalAspectPass = 1;
      m->params.insertionAspectLimit = c.cap;
      m->params.skipPointAspectLimit = c.skipCap;
      m->CubeMesh(120, 6, 5);
      if (c.merge > 0.0) m->model->surface->mergeDistance = c.merge;
      m->model->stage = 36;
      RefreshSurfaceAndSizes(m->model);
      UpdateAspectStatistics(m->model);
    }
    ASSERT_EQ(State(fast.model), State(plain.model));
    const std::vector<double> before = State(fast.model);
    const int moved = MoveInternalNodes(fast.model);
    EXPECT_EQ(moved, PlainMoveInternalNodes(plain.model));
    EXPECT_EQ(State(fast.model), State(plain.model));
    if (c.cap > 3.0) {
      EXPECT_GT(moved, 0);
    }
    // The interior search after it, whose worst ratio must come out exact.
    for (double t : {15.0, 3.0}) {
      RelocateInteriorOfBoth(fast, plain, t);
      EXPECT_EQ(State(fast.model), State(plain.model)) << t;
    }
    EXPECT_EQ(fast.Violations(), "");
  }
}

TEST(Relocation, SpreadingTowardsOneOfEquallyFarNeighboursMovesAsPlainSweeps) {
  // A node low in the five-tetrahedron cube has its four top corners
  // equally far: the spreading moves it towards the one its own tetrahedron
  // list reaches last, whatever order the copied balls keep. Each start
  // point gives a different tie (two or four corners).
  const double starts[][3] = {{0.5, 0.5, 0.1}, {0.5, 0.3, 0.1}};
  for (const double* start : starts) {
    SCOPED_TRACE(start[1]);
    EditModel fast, plain;
    for (EditModel* m : {&fast, &plain}) {
      m->params.finalAspectPass = 1;
      m->params.insertionAspectLimit = 200.0;
      TetMesherNode* n = CubeWithNode(*m, start[0], start[1], start[2]);
      for (TetMesherNode* x = m->model->nodes; x != nullptr; x = x->next) x->size = 1.0;
      n->depth = 1;
      m->model->maxDepth = 1;
    }
    ASSERT_EQ(State(fast.model), State(plain.model));
    const std::vector<double> before = State(fast.model);
    EXPECT_EQ(MoveInternalNodes(fast.model), PlainMoveInternalNodes(plain.model));
    EXPECT_EQ(State(fast.model), State(plain.model));
    EXPECT_NE(State(fast.model), before);  // the node moved
  }
}

TEST(Relocation, SpreadingNextToNodesWithoutUsableSizesMovesAsPlainSweeps) {
  // Sizes the squared distances cannot compare: no size (0), a size so
  // small that 1 / size^2 leaves the compared range, a size too large for
  // it, and a missing size (negative). Each is given to a few interior
  // nodes; their neighbours' balls must still move as the plain sweeps
  // move them.
  for (double size : {0.0, 1e-150, 1e150, -1.0}) {
    SCOPED_TRACE(size);
    EditModel fast, plain;
    PrepareSweepPair(fast, plain, 120, 6, 5, [size](TetMesherNode* n, int k) {
      if (k % 9 == 0) n->size = size;
    });
    ASSERT_EQ(State(fast.model), State(plain.model));
    const int moved = MoveInternalNodes(fast.model);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(moved, PlainMoveInternalNodes(plain.model));
    EXPECT_EQ(State(fast.model), State(plain.model));
    EXPECT_EQ(fast.Violations(), "");
  }
}

TEST(Relocation, InteriorSearchWithNodesWithoutIdsMovesAsPlainSweeps) {
  // The search lists each node of a ball once and keeps track of the nodes
  // listed by their ids; nodes without one (a negative id, every third
  // interior node here) must still be listed once each, in the same order.
  EditModel fast, plain;
  PrepareSweepPair(fast, plain, 120, 6, 5, [](TetMesherNode* n, int k) {
    if (k % 3 == 0) n->id = -1;
  });
  for (double t : {15.0, 3.0}) {
    SCOPED_TRACE(t);
    const std::vector<double> before = State(fast.model);
    RelocateInteriorOfBoth(fast, plain, t);
    EXPECT_EQ(State(fast.model), State(plain.model));
    EXPECT_NE(State(fast.model), before);
  }
}

std::vector<std::string> gMessages;
void Keep(const char* text, void*) { gMessages.push_back(text); }

// A unit cube whose top face is a fan of four triangles around the node
// (x, y, 1), every other face two triangles; the top corners count as
// feature nodes, the fan node as a smooth node that the repair made.
struct FanTop {
  TetMesherParams params{};
  TetMesherModel* model = nullptr;
  TetMesherNode* centre = nullptr;
  std::vector<TetMesherNode*> top;  // the four top corners

  FanTop(double x, double y, double lift) {
    SurfaceArrays s;
    for (int i = 0; i < 8; ++i) s.AddPoint(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    // The top corners pulled inwards by lift tilt the side faces.
    for (int i = 4; i < 8; ++i) {
      s.xyz[3 * i] += (s.xyz[3 * i] < 0.5 ? lift : -lift);
      s.xyz[3 * i + 1] += (s.xyz[3 * i + 1] < 0.5 ? lift : -lift);
    }
    const int c = s.AddPoint(x, y, 1.0);
    auto quad = [&s](int a, int b, int d, int e) {  // a b d e counter-clockwise seen from outside
      s.AddTriangle(a, b, d);
      s.AddTriangle(a, d, e);
    };
    quad(0, 2, 3, 1);  // bottom
    quad(0, 1, 5, 4);  // y = 0
    quad(1, 3, 7, 5);  // x = 1
    quad(3, 2, 6, 7);  // y = 1
    quad(2, 0, 4, 6);  // x = 0
    s.AddTriangle(4, 5, c);
    s.AddTriangle(5, 7, c);
    s.AddTriangle(7, 6, c);
    s.AddTriangle(6, 4, c);
    FillTetMesherParams(&params, 1.0);
    params.verbose = 1;
    params.messageCallback = Keep;
    TetMesherGlobalSlots().message = Keep;
    model = TetMesherBuildModel(static_cast<int>(s.xyz.size()), s.xyz.data(), static_cast<int>(s.triangles.size()),
                                s.triangles.data(), &params);
    LinkSurfaceTriangles(model->surface);
    model->surface->linked = 1;
    UpdateTriangleShapes(model);
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (n->xyz[2] == 1.0 && n->xyz[0] == x && n->xyz[1] == y) centre = n;
      else if (n->xyz[2] == 1.0) top.push_back(n);
    }
    centre->kind = kNodeRecovery;
    centre->surfaceClass = kClassSmooth;
    for (TetMesherNode* t : top) t->surfaceClass = kClassFeature;
  }
  ~FanTop() { TetMesherFreeModel(model); }
};

TEST(CentreSurfaceNodes, ANodeBetweenRightAngleFeatureLinesGoesToTheCentroidOfItsNeighbours) {
  struct Case {
    const char* name;
    void (*change)(FanTop&);
    double lift;  // tilt of the side faces
    bool moves;
  };
  const Case cases[] = {
      {"between right-angle feature lines", [](FanTop&) {}, 0.0, true},
      {"side faces tilted by 5 degrees", [](FanTop&) {}, 0.0875, true},
      {"side faces tilted by 20 degrees", [](FanTop&) {}, 0.364, false},
      {"not made by the repair", [](FanTop& f) { f.centre->kind = kNodeSurface; }, 0.0, false},
      {"not smooth", [](FanTop& f) { f.centre->surfaceClass = kClassFeature; }, 0.0, false},
      {"a corner on the rim", [](FanTop& f) { f.top[0]->surfaceClass = kClassCorner; }, 0.0, false},
      {"a rim node with a partner",
       [](FanTop& f) { f.top[1]->partners = PushCell(f.model->pool, f.top[2], nullptr); }, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FanTop f(0.3, 0.6, c.lift);
    ASSERT_NE(f.centre, nullptr);
    ASSERT_EQ(f.top.size(), 4u);
    c.change(f);
    double centroid[3] = {0, 0, 0};
    for (const TetMesherNode* t : f.top)
      for (int k = 0; k < 3; ++k) centroid[k] += 0.25 * t->xyz[k];
    const TetMesherTriangle* fan = nullptr;
    for (const TetMesherCell* t = f.centre->triangles; t != nullptr && fan == nullptr; t = t->next)
      fan = static_cast<const TetMesherTriangle*>(t->item);
    const double shapeBefore = fan->shapeRatio;
    gMessages.clear();
    CentreSurfaceNodes(f.model);
    if (c.moves) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.centre->xyz[k], centroid[k], 1e-15);
      EXPECT_EQ(f.centre->kind, kNodeMoved);
      EXPECT_EQ(gMessages, std::vector<std::string>{"Moved boundary nodes:        1\n"});
      EXPECT_NE(fan->shapeRatio, shapeBefore);  // the shapes are recomputed
    } else {
      EXPECT_EQ(f.centre->xyz[0], 0.3);
      EXPECT_EQ(f.centre->xyz[1], 0.6);
      EXPECT_TRUE(gMessages.empty());
      EXPECT_EQ(fan->shapeRatio, shapeBefore);
    }
    FreeCells(f.top[1]->partners);
    f.top[1]->partners = nullptr;
  }
}

TEST(CentreSurfaceNodes, ALockedNodeIsCountedButStays) {
  FanTop f(0.3, 0.6, 0.0);
  f.centre->sizeLock = 2;
  gMessages.clear();
  CentreSurfaceNodes(f.model);
  EXPECT_EQ(f.centre->xyz[0], 0.3);
  EXPECT_EQ(f.centre->xyz[1], 0.6);
  EXPECT_EQ(gMessages, std::vector<std::string>{"Moved boundary nodes:        1\n"});
}

}  // namespace
