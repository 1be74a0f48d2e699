// The ray-base adjacency test while the layers grow: between the begin and
// the end of a round it answers from lists built per base, and those answers
// must be the ones the triangle and face records give outside a round.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"

namespace {

// Every answer of AreRayBasesAdjacent over all ordered pairs of the nodes,
// with and without the face test.
std::vector<bool> AllAnswers(const std::vector<MTmNode*>& nodes) {
  std::vector<bool> answers;
  for (const MTmNode* a : nodes) {
    for (const MTmNode* b : nodes) {
      answers.push_back(a->AreRayBasesAdjacent(b, false));
      answers.push_back(a->AreRayBasesAdjacent(b, true));
    }
    answers.push_back(a->AreRayBasesAdjacent(nullptr, false));
  }
  return answers;
}

// A layer node hands out the triangle sides of a base as the base itself
// does: from its own copy of the range for its stand-in base, from the base
// for any other node.
void ExpectStandInSides(const std::vector<MTmNode*>& nodes, std::size_t baseCount) {
  std::vector<const MTmNode*> scratch, ownScratch;
  for (std::size_t i = 0; i < baseCount; ++i) {
    const MTmNode* layerNode = nodes[baseCount + i];
    for (const MTmNode* base : {nodes[i], nodes[(i + 1) % baseCount]}) {
      std::size_t expectedCount = 0, count = 0;
      const MTmNode* const* expected = base->TriangleSides(expectedCount, ownScratch);
      const std::vector<const MTmNode*> want(expected, expected + 2 * expectedCount);
      const MTmNode* const* sides = layerNode->StandInTriangleSides(base, count, scratch);
      EXPECT_EQ(std::vector<const MTmNode*>(sides, sides + 2 * count), want);
    }
  }
}

TEST(BaseAdjacency, RoundAnswersMatchTheRecords) {
  // Two unit cubes side by side along x: every node is on the boundary.
  MTmModel model;
  AddCubes(model, Box(2, 1, 1));
  AddBoundaryFaceRecords(model);
  // Surface triangles on the faces across z only: the nodes of the other
  // faces share a face but no triangle, and the nodes of x = 1 in the
  // middle of the sides share neither with the far corners.
  MTmBoundary boundary;
  model.boundary = &boundary;
  for (const MTmFace* f : model.faces) {
    if (std::fabs(f->normal[2]) > 0.5) boundary.AddTriangle(f->nodes[0], f->nodes[1], f->nodes[2]);
  }
  std::vector<MTmNode*> nodes(model.nodes.begin(), model.nodes.end());
  const std::size_t baseCount = nodes.size();
  ASSERT_EQ(baseCount, 12u);
  // Over each boundary node a layer node on a ray from it; one more layer
  // node on two rays (two bases), and one whose ray has no entries (it
  // stands for the ray's base).
  for (std::size_t i = 0; i < baseCount; ++i) {
    MTmNode* base = nodes[i];
    const double p[3] = {base->position[0] * 0.9 + 0.05, 0.5, 0.5};
    MTmNode* n = model.AddNode(p);
    n->layerIndex = 1;
    n->AddRay(model.AddRayBetween(base, n));
    nodes.push_back(n);
  }
  const double twoBasesAt[3] = {1.0, 0.4, 0.6};
  MTmNode* twoBases = model.AddNode(twoBasesAt);
  twoBases->layerIndex = 2;
  twoBases->AddRay(model.AddRayBetween(nodes[0], twoBases));
  twoBases->AddRay(model.AddRayBetween(nodes[baseCount - 1], twoBases));
  nodes.push_back(twoBases);
  const double emptyAt[3] = {1.0, 0.6, 0.4};
  MTmNode* emptyRay = model.AddNode(emptyAt);
  emptyRay->layerIndex = 1;
  emptyRay->AddRay(model.AddRayBetween(nodes[5], emptyRay));
  emptyRay->rays.front()->nodes.clear();
  nodes.push_back(emptyRay);

  const std::vector<bool> records = AllAnswers(nodes);
  // The fixture holds all three kinds of pair: adjacent through a triangle,
  // through a face only, and not at all.
  int triangle = 0, faceOnly = 0, none = 0;
  for (const MTmNode* a : nodes) {
    for (const MTmNode* b : nodes) {
      const bool withFaces = a->AreRayBasesAdjacent(b, false);
      const bool trianglesOnly = a->AreRayBasesAdjacent(b, true);
      EXPECT_TRUE(withFaces || !trianglesOnly);
      triangle += trianglesOnly ? 1 : 0;
      faceOnly += withFaces && !trianglesOnly ? 1 : 0;
      none += withFaces ? 0 : 1;
    }
  }
  EXPECT_GT(triangle, 0);
  EXPECT_GT(faceOnly, 0);
  EXPECT_GT(none, 0);

  std::size_t count = 7;
  EXPECT_EQ(nodes[0]->RoundTriangleSides(count), nullptr);
  EXPECT_EQ(count, 0u);

  MTmNode::BeginBaseAdjacencyRound();
  EXPECT_EQ(AllAnswers(nodes), records);
  // Asked again, the lists already built answer the same.
  EXPECT_EQ(AllAnswers(nodes), records);
  // The triangle sides: the other two corners of each triangle at the node,
  // in triangle order; none for a node without triangles.
  int withSides = 0;
  for (std::size_t i = 0; i < baseCount; ++i) {
    const MTmNode* x = nodes[i];
    std::vector<const MTmNode*> expected;
    for (const MTmSurfaceTriangle* t : x->triangles) {
      for (const MTmNode* y : t->nodes)
        if (y != x) expected.push_back(y);
    }
    const MTmNode* const* sides = x->RoundTriangleSides(count);
    ASSERT_NE(sides, nullptr);
    EXPECT_EQ(std::vector<const MTmNode*>(sides, sides + 2 * count), expected);
    withSides += count > 0 ? 1 : 0;
  }
  EXPECT_EQ(withSides, 12);
  ExpectStandInSides(nodes, baseCount);
  MTmNode::EndBaseAdjacencyRound();

  // Within a round a node may trade its ray for another one or change its
  // layer: the answers follow at once. The changed answers are taken from
  // the records first, and the change undone before the round.
  MTmNode* moved = nodes[baseCount + 2];
  MTmRay* ownRay = moved->rays.front();
  MTmRay* otherRay = nodes[baseCount + 9]->rays.front();
  MTmNode* flattened = nodes[baseCount + 4];
  auto change = [&](MTmRay* ray, int layer) {
    moved->rays.Remove(moved->rays.front());
    moved->rays.Add(ray);
    flattened->layerIndex = layer;
  };
  change(otherRay, 0);
  const std::vector<bool> changed = AllAnswers(nodes);
  change(ownRay, 1);
  EXPECT_NE(changed, records);
  MTmNode::BeginBaseAdjacencyRound();
  EXPECT_EQ(AllAnswers(nodes), records);
  change(otherRay, 0);
  EXPECT_EQ(AllAnswers(nodes), changed);
  change(ownRay, 1);
  EXPECT_EQ(AllAnswers(nodes), records);
  MTmNode::EndBaseAdjacencyRound();

  // A new round builds its lists afresh from the records as they are then.
  boundary.Clear();
  const std::vector<bool> withoutTriangles = AllAnswers(nodes);
  EXPECT_NE(withoutTriangles, records);
  MTmNode::BeginBaseAdjacencyRound();
  // The stand-ins' copies of the last round hold no more.
  ExpectStandInSides(nodes, baseCount);
  EXPECT_EQ(AllAnswers(nodes), withoutTriangles);
  ExpectStandInSides(nodes, baseCount);
  MTmNode::EndBaseAdjacencyRound();
  EXPECT_EQ(AllAnswers(nodes), withoutTriangles);
  model.boundary = nullptr;
}

}  // namespace
