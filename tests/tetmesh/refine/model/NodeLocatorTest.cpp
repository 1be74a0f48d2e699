// The bin-grid node locator against brute force: the nearest node and the
// nearest opposed node of random sets, of nodes on cell walls, of a plane
// and of a very thin slab; the grid's sizing; ties; and the locator of a
// model, into which every new node goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MGenericLocatable.h"
#include "tetmesh/refine/model/MGenericLocator.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmNodeLocatable.h"
#include "tetmesh/refine/model/MTmNodeLocator.h"

namespace {

MTmNode* Node(MTmModel& m, double x, double y, double z) {
  const double p[3] = {x, y, z};
  return m.AddNode(p);
}

double Squared(const MTmNode* a, const MTmNode* b) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) s += (a->position[i] - b->position[i]) * (a->position[i] - b->position[i]);
  return s;
}

bool InCube(const MTmNode* n, const MTmNode* p, double r) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(n->position[i] - p->position[i]) > r) return false;
  }
  return true;
}

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Nearest node of the list to p among those accepted, the lowest id among
// equally near ones; null when none is accepted.
MTmNode* BruteNearest(const std::vector<MTmNode*>& nodes, const MTmNode* p,
                      const std::function<bool(const MTmNode*)>& accepted) {
  MTmNode* best = nullptr;
  for (MTmNode* n : nodes) {
    if (!accepted(n)) continue;
    if (!best || Squared(n, p) < Squared(best, p) || (Squared(n, p) == Squared(best, p) && n->id < best->id))
      best = n;
  }
  return best;
}

// One answer of the locator checked against brute force. A node within r
// is always a candidate, so the nearest node must be found exactly when it
// lies within r. Beyond r the locator sees some of the nodes farther away:
// its answer is then no nearer than the true nearest, and no farther than
// the nearest node of the query cube when the cube holds one.
void ExpectMatchesBruteForce(const std::vector<MTmNode*>& nodes, const MTmNode* p, double r, const MTmNode* found,
                             double distance, const std::function<bool(const MTmNode*)>& accepted) {
  const MTmNode* nearest = BruteNearest(nodes, p, accepted);
  if (nearest && std::sqrt(Squared(nearest, p)) <= r) {
    ASSERT_EQ(found, nearest) << "query " << p->id << " radius " << r;
    EXPECT_EQ(distance, std::sqrt(Squared(nearest, p)));
    return;
  }
  const MTmNode* inCube =
      BruteNearest(nodes, p, [&](const MTmNode* n) { return accepted(n) && InCube(n, p, r); });
  if (!found) {
    EXPECT_EQ(inCube, nullptr) << "query " << p->id << " radius " << r;
    EXPECT_EQ(distance, MTmNodeLocator::kNotFound);
    return;
  }
  EXPECT_TRUE(accepted(found));
  EXPECT_EQ(distance, std::sqrt(Squared(found, p)));
  EXPECT_GE(distance, std::sqrt(Squared(nearest, p)));
  if (inCube) {
    EXPECT_LE(distance, std::sqrt(Squared(inCube, p)));
  }
}

// Nodes with random unit directions, all entered in a locator that is then
// built, as the interior node pass uses it.
struct Located {
  MTmModel model;
  std::vector<MTmNode*> nodes;
  MTmNodeLocator locator;
  MTmModel elsewhere;
  std::mt19937 random{20261215};

  MTmNode* Add(double x, double y, double z) {
    MTmNode* n = Node(model, x, y, z);
    std::normal_distribution<double> g;
    for (double& d : n->direction) d = g(random);
    const double length = std::sqrt(Dot(n->direction, n->direction));
    for (double& d : n->direction) d /= length;
    nodes.push_back(n);
    return n;
  }
  void Locate(MTmNode* n) { locator.AddLocatable(new MTmNodeLocatable(n)); }
  // A query node with a random direction that the locator does not hold.
  MTmNode* Probe(double x, double y, double z) {
    MTmNode* n = Node(elsewhere, x, y, z);
    std::normal_distribution<double> g;
    for (double& d : n->direction) d = g(random);
    const double length = std::sqrt(Dot(n->direction, n->direction));
    for (double& d : n->direction) d /= length;
    return n;
  }
  void LocateAllAndBuild() {
    for (MTmNode* n : nodes) Locate(n);
    ASSERT_TRUE(locator.Build());
  }

  // Both finders from the query node at each radius, against brute force;
  // the query node is excluded from FindClosest when it is registered.
  void CheckQuery(MTmNode* p, const std::vector<double>& radii, bool registered) {
    for (double r : radii) {
      double distance = -1.0;
      const MTmNode* excluded = registered ? p : nullptr;
      const MTmNode* found = locator.FindClosest(p, r, excluded, distance);
      ExpectMatchesBruteForce(nodes, p, r, found, distance, [&](const MTmNode* n) { return n != excluded; });
      for (double limit : {-0.866, -0.5}) {
        found = locator.FindClosestOpposed(p, limit, r, distance);
        ExpectMatchesBruteForce(nodes, p, r, found, distance, [&](const MTmNode* n) {
          return n != p && Dot(n->direction, p->direction) <= limit;
        });
      }
    }
  }
};

TEST(NodeLocator, RandomNodesMatchBruteForce) {
  Located s;
  std::uniform_real_distribution<double> x(-3.0, 7.0), y(0.0, 1.0), z(2.0, 5.0);
  for (int i = 0; i < 10000; ++i) s.Add(x(s.random), y(s.random), z(s.random));
  s.LocateAllAndBuild();
  // The mean spacing of the nodes.
  const double h = std::cbrt(10.0 * 1.0 * 3.0 / 10000.0);
  const std::vector<double> radii = {0.0, 0.3 * h, h, 2.5 * h};
  for (int i = 0; i < 300; ++i) s.CheckQuery(s.nodes[i * 31], radii, true);
  // Query points that are not registered, some outside the grid's box.
  std::uniform_real_distribution<double> wide(-4.0, 8.0);
  for (int i = 0; i < 300; ++i) s.CheckQuery(s.Probe(wide(s.random), y(s.random) * 1.4 - 0.2, z(s.random)), radii, false);
}

TEST(NodeLocator, NodesOnCellWallsMatchBruteForce) {
  Located s;
  std::uniform_real_distribution<double> u(0.0, 4.0);
  for (int i = 0; i < 2000; ++i) s.Add(u(s.random), u(s.random), u(s.random));
  s.LocateAllAndBuild();
  const MTmNodeLocator& grid = s.locator;
  const long long cells = grid.CellCount();
  ASSERT_GT(grid.binCount[0], 4);
  // Nodes on the walls between cells, and on wall crossings, entered after
  // the build: they lie inside the box and go straight into their cells.
  const double* lo = grid.minimum;
  const double* cell = grid.cellSize;
  std::vector<MTmNode*> onWalls;
  for (int i = 1; i < grid.binCount[0]; i += 2) {
    for (int j = 1; j < grid.binCount[1]; j += 3) {
      MTmNode* n = s.Add(lo[0] + i * cell[0], lo[1] + j * cell[1], lo[2] + (0.5 + (i + j) % 3) * cell[2]);
      s.Locate(n);
      onWalls.push_back(n);
    }
  }
  EXPECT_EQ(grid.CellCount(), cells);
  EXPECT_EQ(grid.minimum[0], lo[0]);
  // Each is listed in the cells on both sides of each wall it lies on.
  for (MTmNode* n : onWalls) {
    const int index = static_cast<int>(std::find_if(grid.items.begin(), grid.items.end(),
                                                    [&](const MGenericLocatable* item) {
                                                      return static_cast<const MTmNodeLocatable*>(item)->node == n;
                                                    }) -
                                       grid.items.begin());
    const int i = static_cast<int>(std::lround((n->position[0] - lo[0]) / cell[0]));
    const int j = static_cast<int>(std::lround((n->position[1] - lo[1]) / cell[1]));
    const int k = static_cast<int>((n->position[2] - lo[2]) / cell[2]);
    for (int di : {-1, 0}) {
      for (int dj : {-1, 0}) {
        const auto& bin = grid.bins[(i + di) + (j + dj) * grid.strideY + k * grid.strideZ];
        ASSERT_TRUE(bin);
        EXPECT_EQ(std::count(bin->begin(), bin->end(), index), 1);
      }
    }
  }
  // Queries from the wall nodes, and from points at exactly a radius from
  // them across the wall, so the query cube ends on the wall.
  for (MTmNode* n : onWalls) {
    s.CheckQuery(n, {0.0, 0.25 * cell[0], cell[0]}, true);
    for (double r : {0.25 * cell[0], 0.5 * cell[0]}) {
      for (double side : {-1.0, 1.0}) {
        s.CheckQuery(s.Probe(n->position[0] + side * r, n->position[1], n->position[2]), {r}, false);
        s.CheckQuery(s.Probe(n->position[0], n->position[1] + side * r, n->position[2]), {r}, false);
      }
    }
  }
}

TEST(NodeLocator, NodesOnAPlaneMatchBruteForce) {
  Located s;
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 10000; ++i) s.Add(u(s.random), 3.0 * u(s.random), 0.25);
  s.LocateAllAndBuild();
  // The flat axis is widened by half the box diagonal on either side.
  const double dx = s.locator.maximum[0] - s.locator.minimum[0];
  const double dy = s.locator.maximum[1] - s.locator.minimum[1];
  EXPECT_NEAR(s.locator.extent[2], std::sqrt(dx * dx + dy * dy), 1e-12);
  EXPECT_NEAR(s.locator.minimum[2] + s.locator.maximum[2], 0.5, 1e-12);
  const std::vector<double> radii = {0.0, 0.01, 0.03, 0.1};
  for (int i = 0; i < 300; ++i) s.CheckQuery(s.nodes[i * 29], radii, true);
  for (int i = 0; i < 200; ++i)
    s.CheckQuery(s.Probe(u(s.random), 3.0 * u(s.random), 0.25 + 0.01 * u(s.random)), radii, false);
}

TEST(NodeLocator, ThinSlabStaysWithinEightCellsPerNode) {
  // 1000 x 1000 x 1e-5: cells of one node each would number about 4.6e8.
  Located s;
  std::uniform_real_distribution<double> u(0.0, 1000.0), t(0.0, 1e-5);
  for (int i = 0; i < 100000; ++i) s.Add(u(s.random), u(s.random), t(s.random));
  s.LocateAllAndBuild();
  EXPECT_LE(s.locator.CellCount(), 8LL * 100000 + 8);
  EXPECT_GE(s.locator.CellCount(), 100000LL);
  EXPECT_EQ(s.locator.binCount[2], 1);
  EXPECT_LT(s.locator.extent[2], 1e-5);  // too thick to be widened
  const std::vector<double> radii = {0.0, 2.0, 5.0, 20.0};
  for (int i = 0; i < 50; ++i) s.CheckQuery(s.nodes[i * 1997], radii, true);
}

TEST(NodeLocator, EqualDistancesGoToTheLowestId) {
  MTmModel m;
  MTmNode* p = Node(m, 0, 0, 0);
  // Ids 2 to 6, all at distance 1 from p, registered highest id first.
  std::vector<MTmNode*> ring = {Node(m, 1, 0, 0), Node(m, 0, -1, 0), Node(m, 0, 0, 1), Node(m, -1, 0, 0),
                                Node(m, 0, 1, 0)};
  MTmNode* far = Node(m, 0.5, 0.5, 5);
  MTmNodeLocator locator;
  locator.AddLocatable(new MTmNodeLocatable(far));
  for (auto it = ring.rbegin(); it != ring.rend(); ++it) locator.AddLocatable(new MTmNodeLocatable(*it));
  locator.AddLocatable(new MTmNodeLocatable(p));
  ASSERT_TRUE(locator.Build());
  double distance = 0.0;
  EXPECT_EQ(locator.FindClosest(p, 1.0, p, distance), ring[0]);
  EXPECT_EQ(distance, 1.0);
  EXPECT_EQ(locator.FindClosest(p, 1.0, ring[0], distance), p);
  EXPECT_EQ(distance, 0.0);
  // Opposed: only the nodes whose direction opposes p's count.
  p->direction[2] = 1.0;
  for (MTmNode* n : ring) n->direction[2] = 1.0;
  ring[3]->direction[2] = ring[4]->direction[2] = -1.0;
  EXPECT_EQ(locator.FindClosestOpposed(p, -0.866, 1.0, distance), ring[3]);
  EXPECT_EQ(distance, 1.0);
}

// Sizing and lifecycle cases of the grid, one row each.
struct Case {
  const char* name;
  std::function<void()> check;
};

const Case kCases[] = {
    {"a single node: every axis widened by 0.005, one cell",
     [] {
       MTmModel m;
       MTmNodeLocator l;
       l.AddLocatable(new MTmNodeLocatable(Node(m, 2, 3, 4)));
       ASSERT_TRUE(l.Build());
       for (int a = 0; a < 3; ++a) {
         EXPECT_DOUBLE_EQ(l.minimum[a], 2.0 + a - 0.005);
         EXPECT_NEAR(l.extent[a], 0.01, 1e-12);
         EXPECT_EQ(l.binCount[a], 1);
       }
       EXPECT_EQ(l.CellCount(), 1);
     }},
    {"200000 nodes get the cells of 100000",
     [] {
       MTmModel m;
       MTmNodeLocator l;
       std::mt19937 random(7);
       std::uniform_real_distribution<double> u(0.0, 1.0);
       for (int i = 0; i < 200000; ++i) l.AddLocatable(new MTmNodeLocatable(Node(m, u(random), u(random), u(random))));
       ASSERT_TRUE(l.Build());
       // About 47 cells per axis (100000 estimated items), not 59 (200000).
       EXPECT_GE(l.CellCount(), 100000);
       EXPECT_LE(l.CellCount(), 48LL * 48 * 48);
     }},
    {"building an empty locator fails and leaves the grid",
     [] {
       MTmNodeLocator l;
       EXPECT_FALSE(l.Build());
       EXPECT_EQ(l.CellCount(), 0);
       const double lo[3] = {0, 0, 0}, hi[3] = {5, 10, 20};
       l.SetBounds(lo, hi);
       EXPECT_FALSE(l.Build());
       EXPECT_EQ(l.CellCount(), 125000);
       EXPECT_EQ(l.cellSize[2], 0.4);
       // A node inside the fixed box goes straight into its cell.
       MTmModel m;
       MTmNode* n = Node(m, 1, 9, 0.5);
       l.AddLocatable(new MTmNodeLocatable(n));
       EXPECT_EQ(l.CellCount(), 125000);
       ASSERT_TRUE(l.bins[10 + 45 * l.strideY + 1 * l.strideZ]);
       double distance = 0.0;
       EXPECT_EQ(l.FindClosest(n, 0.0, nullptr, distance), n);
     }},
    {"a node outside the built box rebuilds a box that holds it",
     [] {
       MTmModel m;
       MTmNodeLocator l;
       for (int i = 0; i < 8; ++i) l.AddLocatable(new MTmNodeLocatable(Node(m, i & 1, (i >> 1) & 1, (i >> 2) & 1)));
       ASSERT_TRUE(l.Build());
       EXPECT_EQ(l.maximum[0], 1.0);
       MTmNode* out = Node(m, 3, 0.5, -2);
       l.AddLocatable(new MTmNodeLocatable(out));
       EXPECT_EQ(l.maximum[0], 3.0);
       EXPECT_EQ(l.minimum[2], -2.0);
       double distance = 0.0;
       MTmNode* p = Node(m, 3, 0.5, -1.9);
       EXPECT_EQ(l.FindClosest(p, 0.2, nullptr, distance), out);
       EXPECT_NEAR(distance, 0.1, 1e-12);
       // Before any build, nodes only wait for it.
       MTmNodeLocator fresh;
       fresh.AddLocatable(new MTmNodeLocatable(p));
       EXPECT_EQ(fresh.CellCount(), 0);
       EXPECT_EQ(fresh.FindClosest(p, 1.0, nullptr, distance), nullptr);
       EXPECT_EQ(distance, 1e100);
     }},
    {"nothing in range: null and 1e100",
     [] {
       MTmModel m;
       MTmNodeLocator l;
       // A lattice with a hollow round its centre.
       for (int i = 0; i < 10; ++i)
         for (int j = 0; j < 10; ++j)
           for (int k = 0; k < 10; ++k)
             if (std::abs(i - 4.5) + std::abs(j - 4.5) + std::abs(k - 4.5) > 4.0)
               l.AddLocatable(new MTmNodeLocatable(Node(m, i, j, k)));
       ASSERT_TRUE(l.Build());
       MTmNode* centre = Node(m, 4.5, 4.5, 4.5);
       double distance = 0.0;
       EXPECT_EQ(l.FindClosest(centre, 0.3, nullptr, distance), nullptr);
       EXPECT_EQ(distance, 1e100);
       centre->direction[0] = 1.0;
       EXPECT_EQ(l.FindClosestOpposed(centre, 0.0, 0.3, distance), nullptr);
       EXPECT_EQ(distance, 1e100);
       EXPECT_NE(l.FindClosest(centre, 3.0, nullptr, distance), nullptr);
     }},
    {"the nearest node is skipped unless its direction is opposed enough",
     [] {
       MTmModel m;
       MTmNodeLocator l;
       MTmNode* p = Node(m, 0, 0, 0);
       MTmNode* near = Node(m, 0.1, 0, 0);
       MTmNode* mid = Node(m, 0.2, 0, 0);
       MTmNode* far = Node(m, 0.3, 0, 0);
       p->direction[2] = 1.0;
       near->direction[2] = -0.8;  // dot -0.8: opposed for -0.5 only
       near->direction[0] = 0.6;
       mid->direction[2] = 0.0;  // perpendicular
       mid->direction[1] = 1.0;
       far->direction[2] = -1.0;
       for (MTmNode* n : {p, near, mid, far}) l.AddLocatable(new MTmNodeLocatable(n));
       ASSERT_TRUE(l.Build());
       double distance = 0.0;
       EXPECT_EQ(l.FindClosestOpposed(p, -0.866, 0.5, distance), far);
       EXPECT_DOUBLE_EQ(distance, 0.3);
       EXPECT_EQ(l.FindClosestOpposed(p, -0.5, 0.5, distance), near);
       EXPECT_EQ(l.FindClosestOpposed(p, 0.0, 0.5, distance), near);
       EXPECT_EQ(l.FindClosest(p, 0.5, nullptr, distance), p);
     }},
    {"query: each item once, in insertion order; items without a node skipped",
     [] {
       // A generic item with a large box sits in every cell it overlaps.
       struct Box : MGenericLocatable {
         void GetBounds(double* lo, double* hi) const override {
           std::fill(lo, lo + 3, 0.5);
           std::fill(hi, hi + 3, 3.5);
         }
       };
       Box big;
       MTmModel m;
       MTmNodeLocator l;
       std::vector<MTmNodeLocatable*> corners;
       for (int i = 0; i < 64; ++i) {
         corners.push_back(new MTmNodeLocatable(Node(m, i % 4, (i / 4) % 4, i / 16)));
         l.AddLocatable(corners.back());
       }
       l.Insert(&big);
       l.AddLocatable(corners[5]);  // already there: neither listed nor owned twice
       ASSERT_TRUE(l.Build());
       EXPECT_EQ(l.items.size(), 65u);
       EXPECT_EQ(l.owned.size(), 64u);
       const double centre[3] = {2.0, 2.0, 2.0};
       const auto found = l.Query(centre, 1.0);
       EXPECT_EQ(std::count(found.begin(), found.end(), &big), 1);
       std::vector<size_t> order;
       for (MGenericLocatable* item : found)
         order.push_back(std::find(l.items.begin(), l.items.end(), item) - l.items.begin());
       EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
       EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
       std::vector<MTmNode*> nodes;
       EXPECT_EQ(l.CollectNodes(corners[0]->node, 100.0, nodes), 64);
     }},
};

TEST(NodeLocator, GridCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST(NodeLocator, ModelEntersEveryNewNode) {
  MTmModel model;
  model.nodeLocator = new MTmNodeLocator;
  AddCubes(model, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  ModelExpectation expect;
  expect.volume = 4.0;
  ASSERT_TRUE(ModelIsValid(model, expect));
  MTmNodeLocator& locator = *model.nodeLocator;
  ASSERT_EQ(locator.owned.size(), model.nodes.size());
  ASSERT_TRUE(locator.Build());
  // Lattice nodes: the nearest other node is at distance 1, the lowest id of
  // the nodes at that distance.
  const std::vector<MTmNode*> all(model.nodes.begin(), model.nodes.end());
  for (MTmNode* n : model.nodes) {
    double distance = 0.0;
    MTmNode* found = locator.FindClosest(n, 1.0, n, distance);
    EXPECT_EQ(found, BruteNearest(all, n, [n](const MTmNode* o) { return o != n; }));
    EXPECT_EQ(distance, 1.0);
  }
  // A node added inside the box is found at once; one outside moves the box.
  MTmNode* inside = Node(model, 0.5, 0.5, 0.5);
  MTmNode* outside = Node(model, 5, 5, 5);
  EXPECT_EQ(locator.owned.size(), model.nodes.size());
  EXPECT_EQ(locator.maximum[0], 5.0);
  double distance = 0.0;
  EXPECT_EQ(locator.FindClosest(inside, 0.1, nullptr, distance), inside);
  EXPECT_EQ(locator.FindClosest(outside, 0.1, nullptr, distance), outside);
  EXPECT_TRUE(ModelIsValid(model, expect));
}

}  // namespace
