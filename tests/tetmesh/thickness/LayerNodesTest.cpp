// Centre and off-centre layer nodes on a plate one element thick, paired by
// hand column by column: positions, layers, order of insertion, the model
// checker after every pass, and no tetrahedron across the wall afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/LayerFixtures.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/mesher/GenerateTetMesh.h"
#include "tetmesh/thickness/LayerNodes.h"
#include "tetmesh/records/NodePairs.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/thickness/ThicknessLayers.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// The fraction of the way from a to b at which p lies, and its distance
// from the segment's line relative to the segment's length.
void Along(const TetMesherNode* a, const TetMesherNode* b, const double* p, double* t, double* off) {
  double ab[3], ap[3];
  for (int i = 0; i < 3; ++i) {
    ab[i] = b->xyz[i] - a->xyz[i];
    ap[i] = p[i] - a->xyz[i];
  }
  const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  *t = (ab[0] * ap[0] + ab[1] * ap[1] + ab[2] * ap[2]) / len2;
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) d2 += std::pow(ap[i] - *t * ab[i], 2);
  *off = std::sqrt(d2 / len2);
}

std::vector<TetMesherNode*> LayerNodesOf(const TetMesherNodePair* p) {
  std::vector<TetMesherNode*> out;
  for (const TetMesherCell* c = p->layerNodes; c != nullptr; c = c->next)
    out.push_back(static_cast<TetMesherNode*>(c->item));
  return out;
}

int CandidatesOf(const TetMesherModel* model, const TetMesherNodePair* p) {
  int n = 0;
  for (const TetMesherNode* q = model->nodes; q != nullptr; q = q->next) n += q->firstPair == p && q->kind == 15;
  return n;
}

TEST(LayerNodes, CandidatesSitAtTheLayerFractionsOfTheirColumn) {
  struct Case {
    int layerCount;
    int kind;
    std::vector<int> depths;     // positions e counted from nodeA
    std::vector<int> layers;     // layer of each
    std::vector<double> along;   // fraction of the way from nodeA
  } cases[] = {
      {6, kPairSmooth, {1, 2, 4, 5}, {1, 2, 2, 1}, {1.0 / 6, 2.0 / 6, 4.0 / 6, 5.0 / 6}},
      {6, kPairInterior, {1, 2}, {1, 2}, {1.0 / 6, 2.0 / 6}},
      // With five layers the driver's fractions are those of six: B's side
      // gets one node fewer.
      {5, kPairSmooth, {1, 2, 4}, {1, 2, 2}, {1.0 / 6, 2.0 / 6, 4.0 / 6}},
      {2, kPairSmooth, {}, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.layerCount * 100 + k.kind);
    EditModel m;
    m.params.layerCount = k.layerCount;
    m.params.layerFractions = TetMesherLayerFractions(&m.params);
    m.model->middleLayer = (k.layerCount + 1) / 2;
    TetMesherNode* a = m.Node(0.1, 0.2, 0.0);
    TetMesherNode* b = m.Node(0.4, 0.2, 1.2);
    b->sizeLock = 2;
    b->size = 7.0;
    TetMesherNodePair* pair = CreateNodePair(m.model, a, b);
    ASSERT_NE(pair, nullptr);
    pair->kind = k.kind;
    const int before = m.model->nodeCount;
    EXPECT_EQ(CreateLayerNodes(m.model, pair), static_cast<int>(k.depths.size()));
    EXPECT_EQ(m.model->nodeCount - before, static_cast<int>(k.depths.size()));
    const double length = std::sqrt(0.09 + 1.44);
    const double s = length / (k.kind == kPairInterior ? m.model->middleLayer : k.layerCount);
    EXPECT_DOUBLE_EQ(a->size, s);
    EXPECT_EQ(b->size, 7.0);  // a fixed size stays
    // New nodes are at the head of the node list, the last made first.
    const TetMesherNode* q = m.model->nodes;
    for (int i = static_cast<int>(k.depths.size()) - 1; i >= 0; --i, q = q->next) {
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->depth, k.depths[i]);
      EXPECT_EQ(q->layer, k.layers[i]);
      EXPECT_EQ(q->kind, 15);
      EXPECT_EQ(q->sizeLock, 1);
      EXPECT_EQ(q->firstPair, pair);
      EXPECT_DOUBLE_EQ(q->size, s);
      EXPECT_EQ(q->tetras, nullptr);
      double t, off;
      Along(a, b, q->xyz, &t, &off);
      EXPECT_NEAR(t, k.along[i], 1e-12);
      EXPECT_LT(off, 1e-12);
    }
    FreeLayerFractions(m);
  }
}

// A plate 4 x 3 (spacing 0.5) one element (0.5) thick, its inner columns
// paired across the wall; a pair of neighbours on the bottom face (kind 1)
// is added too.
struct PairedPlate {
  EditModel m;
  ThinPlate plate;
  std::vector<TetMesherNodePair*> pairs;
  TetMesherNodePair* sameTriangle = nullptr;
  double volume = 0.0;
  explicit PairedPlate(unsigned seed) {
    plate = MakeThinPlate(m, 9, 7, 0.5, 0.5, seed);
    pairs = PairColumns(m, plate, 0.3);
    sameTriangle = CreateNodePair(m.model, plate.Bottom(0, 0), plate.Bottom(1, 0));
    volume = m.Volume();
  }
  ~PairedPlate() { FreeLayerFractions(m); }
};

TEST(LayerNodes, CentreNodesGoInAtTheMidpointsOfTheirPairs) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    MessageCapture capture;
    PairedPlate p(11);
    ASSERT_EQ(p.m.Violations(), "");
    ASSERT_EQ(p.pairs.size(), 35u);
    ASSERT_EQ(p.sameTriangle->kind, kPairSameTriangle);
    p.m.params.verbose = 1;
    p.m.model->matchingMode = mode;
    const int added = AddCentrePoints(p.m.model);
    EXPECT_EQ(added, static_cast<int>(p.pairs.size()));
    EXPECT_EQ(p.m.Violations(), "");
    EXPECT_NEAR(p.m.Volume(), p.volume, 1e-9);
    for (const TetMesherNodePair* pair : p.pairs) {
      const TetMesherNode* c = pair->centre;
      ASSERT_NE(c, nullptr);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(c->xyz[i], 0.5 * (pair->nodeA->xyz[i] + pair->nodeB->xyz[i]), 1e-12);
      EXPECT_EQ(c->layer, 3);
      EXPECT_EQ(c->kind, kNodeMesh);
      EXPECT_EQ(c->opposite, pair->nodeA);
      EXPECT_EQ(c->firstPair, pair);
      EXPECT_EQ(pair->done, 1);
      EXPECT_NE(c->tetras, nullptr);
    }
    EXPECT_EQ(p.sameTriangle->centre, nullptr);
    // In the seeding rounds (mode 2) nothing is reported.
    EXPECT_EQ(MessageCapture::Count("Center points added: "), mode == 2 ? 0 : 1);
    if (mode == 1) {
      EXPECT_EQ(MessageCapture::Count("Center points added: 35\n"), 1);
    }
  }
}

TEST(LayerNodes, OffCentreNodesFillEachColumnFromTheCentreOutwards) {
  for (bool centres : {true, false}) {
    SCOPED_TRACE(centres);
    MessageCapture capture;
    PairedPlate p(12);
    // One element thick: tetrahedra reach from face to face everywhere.
    ASSERT_TRUE(TetraSpansPlate(p.m, p.plate, 0.8));
    p.m.params.verbose = 1;
    p.m.model->matchingMode = 1;
    if (centres) {
      ASSERT_EQ(AddCentrePoints(p.m.model), static_cast<int>(p.pairs.size()));
    }
    ASSERT_EQ(AddOffCentrePoints(p.m.model, 1), 1);
    EXPECT_EQ(p.m.Violations(), "");
    EXPECT_NEAR(p.m.Volume(), p.volume, 1e-9);
    EXPECT_EQ(MessageCapture::Count("Created offcenter nodes: " + std::to_string(4 * p.pairs.size()) + ".\n"), 1);
    int complete = 0;
    for (const TetMesherNodePair* pair : p.pairs) {
      const std::vector<TetMesherNode*> layer = LayerNodesOf(pair);
      if (layer.size() != 4u) continue;
      ++complete;
      EXPECT_EQ(CandidatesOf(p.m.model, pair), 0);
      // Layer H - 1 went in first, so it is at the tail of the list.
      EXPECT_EQ(layer[0]->layer, 1);
      EXPECT_EQ(layer[1]->layer, 1);
      EXPECT_EQ(layer[2]->layer, 2);
      EXPECT_EQ(layer[3]->layer, 2);
      std::vector<double> along;
      for (const TetMesherNode* q : layer) {
        double t, off;
        Along(pair->nodeA, pair->nodeB, q->xyz, &t, &off);
        EXPECT_LT(off, 1e-12);
        along.push_back(t);
        EXPECT_EQ(q->kind, kNodeMesh);
        EXPECT_EQ(q->opposite, q->depth < 3 ? pair->nodeA : pair->nodeB);
      }
      std::sort(along.begin(), along.end());
      const double expected[4] = {1.0 / 6, 2.0 / 6, 4.0 / 6, 5.0 / 6};
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(along[i], expected[i], 1e-12);
    }
    // Every column is complete on this plate.
    EXPECT_EQ(complete, static_cast<int>(p.pairs.size()));
    EXPECT_EQ(LayerNodesOf(p.sameTriangle).size(), 0u);
    EXPECT_EQ(CandidatesOf(p.m.model, p.sameTriangle), 0);
    EXPECT_GE(MessageCapture::Count("Offcenter points added: "), 2);
    if (centres) {
      EXPECT_FALSE(TetraSpansPlate(p.m, p.plate, 0.8));
    }
  }
}

TEST(LayerNodes, AFailedCentreTryLeavesNoNodeAndWaitsForTheMeshItReadToChange) {
  // A pair along the bottom face at the right end of the plate, whose
  // midpoint lies on the face, cannot get its centre node; one column gets
  // one in the first sweep, so a second sweep follows. A column at the left
  // end leaves the mesh that the failed try read as it was, and the second
  // sweep passes the pair over; the column between the pair's ends changes
  // it, and the pair is tried again (and fails again).
  struct Case {
    int column;
    long tries, skips;
  } cases[] = {{1, 2, 1}, {7, 3, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.column);
    EditModel m;
    const ThinPlate plate = MakeThinPlate(m, 9, 7, 0.5, 0.5, 11);
    TetMesherNodePair* column = CreateNodePair(m.model, plate.Bottom(k.column, 3), plate.Top(k.column, 3));
    TetMesherNodePair* flat = CreateNodePair(m.model, plate.Bottom(7, 2), plate.Bottom(7, 4));
    ASSERT_NE(column, nullptr);
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(flat->kind, kPairSameTriangle);
    m.model->matchingMode = 2;
    const double volume = m.Volume();
    const int lastId = m.model->lastNodeId;
    const LayerNodeTryCounts before = LayerNodeTryCounters();
    EXPECT_EQ(AddCentrePoints(m.model), 1);
    const LayerNodeTryCounts& after = LayerNodeTryCounters();
    EXPECT_NE(column->centre, nullptr);
    EXPECT_EQ(flat->centre, nullptr);
    EXPECT_EQ(after.centreTries - before.centreTries, k.tries);
    EXPECT_EQ(after.centreSkips - before.centreSkips, k.skips);
    // Only the centre node took an id, and every node in the list is in the
    // mesh: the nodes of the failed tries are gone.
    EXPECT_EQ(m.model->lastNodeId, lastId + 1);
    for (const TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) EXPECT_NE(n->tetras, nullptr) << n->id;
    EXPECT_EQ(m.Violations(), "");
    EXPECT_NEAR(m.Volume(), volume, 1e-9);
    FreeLayerFractions(m);
  }
}

// Edges of live tetrahedra between a node of layer a and one of layer b,
// away from the rim, not along a surface triangle.
int EdgesBetweenLayers(const PairedPlate& p, int a, int b) {
  std::vector<std::pair<int, int>> seen;
  for (const TetMesherTetra* t = p.m.model->tetras; t != nullptr; t = t->next)
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        const TetMesherNode* x = t->nodes[i];
        const TetMesherNode* y = t->nodes[j];
        if (!((x->layer == a && y->layer == b) || (x->layer == b && y->layer == a))) continue;
        if (p.plate.RimDistance(x->xyz) <= 0.8 || p.plate.RimDistance(y->xyz) <= 0.8) continue;
        if (x->xyz[2] == y->xyz[2] && x->triangles != nullptr) continue;  // a surface edge
        seen.emplace_back(std::min(x->id, y->id), std::max(x->id, y->id));
      }
  std::sort(seen.begin(), seen.end());
  return static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

TEST(LayerNodes, CrossLayerEdgesAreRefilledFromLayerNodes) {
  PairedPlate p(14);
  // Nodes at the middle of every other column, put in by plain Delaunay
  // insertion: edges from face to face stay between them.
  for (std::size_t k = 0; k < p.pairs.size(); k += 2) {
    const TetMesherNodePair* pair = p.pairs[k];
    double m[3];
    for (int i = 0; i < 3; ++i) m[i] = 0.5 * (pair->nodeA->xyz[i] + pair->nodeB->xyz[i]);
    TetMesherNode* n = TetMesherCreateNode(p.m.model, m, p.m.model->lastNodeId + 1);
    ASSERT_EQ(InsertNodeDelaunay(p.m.model, n), 1);
    n->kind = kNodeMesh;
    n->layer = 3;
  }
  const int across = EdgesBetweenLayers(p, 0, 0);
  ASSERT_GT(across, 0);
  EXPECT_GT(RemoveCrossLayerEdges(p.m.model, 1), 0);
  EXPECT_EQ(p.m.Violations(), "");
  EXPECT_NEAR(p.m.Volume(), p.volume, 1e-9);
  EXPECT_LT(EdgesBetweenLayers(p, 0, 0), across);
  // A second run finds nothing left to refill.
  EXPECT_EQ(RemoveCrossLayerEdges(p.m.model, 1), 0);
}

TEST(LayerNodes, LayerEdgeSwapsLinkEachSwappedPairOnce) {
  PairedPlate p(13);
  p.m.model->matchingMode = 1;
  ASSERT_GT(AddCentrePoints(p.m.model), 0);
  AddOffCentrePoints(p.m.model, 1);
  ClearNodeWorkLists(p.m.model);
  int swaps = 0;
  for (int k = SwapLayerEdges(p.m.model); k >= 1; k = SwapLayerEdges(p.m.model)) swaps += k;
  EXPECT_GT(swaps, 0);
  int links = 0;
  for (const TetMesherNode* n = p.m.model->nodes; n != nullptr; n = n->next) links += ListLength(n->layerLinks);
  EXPECT_EQ(links, 2 * swaps);
  // Each link joins a node to one a layer further in.
  for (const TetMesherNode* n = p.m.model->nodes; n != nullptr; n = n->next)
    for (const TetMesherCell* c = n->layerLinks; c != nullptr; c = c->next)
      EXPECT_EQ(std::abs(static_cast<const TetMesherNode*>(c->item)->layer - n->layer), 1);
  EXPECT_EQ(p.m.Violations(), "");
  EXPECT_NEAR(p.m.Volume(), p.volume, 1e-9);
  // Depths were numbered from the surface.
  for (const TetMesherNode* n = p.m.model->nodes; n != nullptr; n = n->next)
    if (n->triangles != nullptr) {
      EXPECT_EQ(n->depth, 0);
    }
  ClearNodeWorkLists(p.m.model);
}

}  // namespace
