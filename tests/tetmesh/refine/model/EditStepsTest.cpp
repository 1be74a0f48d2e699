// The quality pass's edit steps on small hand-built models and blocks of unit
// cubes: node merging, edge-shell refinement and its refusals, the splits of
// surface-only tetrahedra and edges, node heights, and the surface shift.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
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
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

using Cubes = std::vector<std::array<int, 3>>;

Cubes Box(int n) {
  Cubes cubes;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) cubes.push_back({i, j, k});
  return cubes;
}

MTmNode* At(const MTmModel& model, double x, double y, double z) {
  for (MTmNode* n : model.nodes)
    if (n->position[0] == x && n->position[1] == y && n->position[2] == z) return n;
  return nullptr;
}

double Volume(const MTmModel& model) {
  double sum = 0.0;
  for (const MTmTetra* t : model.tetras) sum += t->volume;
  return sum;
}

ModelExpectation Expect(double volume) {
  ModelExpectation e;
  e.volume = volume;
  e.volumeTolerance = 1e-12 * volume;
  return e;
}

TEST(EditSteps, MergeNodeIntoUndoesAnEdgeSplit) {
  MTmModel model;
  AddCubes(model, Box(2));
  model.NumberLayers();
  MTmNode* c = At(model, 1, 1, 1);
  MTmNode* b = At(model, 2, 2, 2);
  ASSERT_TRUE(c && b && c->SharesTetra(b));
  const size_t tetras = model.tetras.size();
  const std::string before = DumpModel(model);
  EXPECT_FALSE(model.MergeNodeInto(c, c));
  EXPECT_FALSE(model.MergeNodeInto(nullptr, c));
  EXPECT_EQ(DumpModel(model), before);

  MTmNode* a = model.AddNodeOnSegment(c, b->position, 0.01);
  a->layerIndex = 1;
  model.SplitEdge(c, b, a);
  ASSERT_GT(model.tetras.size(), tetras);
  const double target[3] = {3, 3, 3};
  MTmRay* ray = model.AddRay(b, target, target);
  ray->SetNode(1, a);
  ASSERT_TRUE(ModelIsValid(model, Expect(8.0)));

  EXPECT_TRUE(model.MergeNodeInto(a, c));
  EXPECT_TRUE(a->tetras.empty());
  EXPECT_EQ(a->kind, 8);
  EXPECT_EQ(ray->GetNode(1), c);
  EXPECT_TRUE(a->rays.empty());
  EXPECT_EQ(model.tetras.size(), tetras);
  EXPECT_TRUE(ModelIsValid(model, Expect(8.0)));
}

TEST(EditSteps, RefineTetraEdgeRefusals) {
  MTmModel model;
  AddCubes(model, Box(2));
  DescribeBoundaryAndLayers(model);
  const std::string before = DumpModel(model);
  int surfaceEdges = 0, openFaces = 0;
  const std::vector<MTmTetra*> tetras(model.tetras.begin(), model.tetras.end());
  for (MTmTetra* t : tetras) {
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        int other[2], n = 0;
        for (int s = 0; s < 4; ++s)
          if (s != i && s != j) other[n++] = s;
        const int k = other[0], l = other[1];
        const bool inner = t->nodes[i]->IsInnerEdge(t->nodes[j]);
        const bool linked = t->neighbours[k] && t->neighbours[l];
        if (inner && linked) continue;
        surfaceEdges += (!inner && linked) ? 1 : 0;
        openFaces += linked ? 0 : 1;
        EXPECT_FALSE(model.RefineTetraEdge(t, i, j, k, l, false)) << t->id;
        EXPECT_FALSE(model.RefineTetraEdge(t, i, j, k, l, true)) << t->id;
      }
    EXPECT_FALSE(model.RefineTetraEdge(t, 0, 1, 4, 2, true));
    EXPECT_FALSE(model.RefineTetraEdge(t, 0, 1, 2, -1, true));
  }
  EXPECT_GT(surfaceEdges, 0);
  EXPECT_GT(openFaces, 0);
  EXPECT_EQ(DumpModel(model), before);
}

// With no deeper node in the shell and no spacing anywhere, the new node
// lies 0.4 x 0.1 x the smallest mean edge of the shell's faces beyond the
// midpoint of nodes k and l, along the sum of their faces' normals.
TEST(EditSteps, RefineTetraEdgeOffsetWithoutSpacings) {
  int inserted = 0;
  // The centre of the block is pushed toward its top to make the shells bad.
  const double shifts[][3] = {{0, 0, 0.8}, {0.1, -0.1, 0.85}, {0.3, 0.2, 0.9}};
  for (int pick = 0; pick < 144 && inserted < 3; ++pick) {
    MTmModel model;
    AddCubes(model, Box(2));
    DescribeBoundaryAndLayers(model);
    MTmNode* centre = At(model, 1, 1, 1);
    ASSERT_EQ(centre->layerIndex, 1);
    for (int c = 0; c < 3; ++c) centre->position[c] += shifts[pick % 3][c];
    centre->UpdateTetras();
    std::vector<MTmTetra*> ball(centre->tetras.begin(), centre->tetras.end());
    MTmTetra* t = ball[(pick / 6) % ball.size()];
    const int i = t->NodeIndex(centre);
    const int j = (i + 1 + (pick / 3) % 3) % 4;
    int other[2], n = 0;
    for (int s = 0; s < 4; ++s)
      if (s != i && s != j) other[n++] = s;
    const int k = other[(pick / 72) % 2], l = other[1 - (pick / 72) % 2];
    if (!t->neighbours[k] || !t->neighbours[l]) continue;
    // The shell's faces: faces of its tetras not shared within it.
    MTmNode* r = t->nodes[j];
    double smallest = 1e300;
    for (MTmTetra* s : centre->tetras) {
      if (s->NodeIndex(r) < 0) continue;
      for (int f = 0; f < 4; ++f) {
        if (s->neighbours[f] && s->neighbours[f]->NodeIndex(centre) >= 0 && s->neighbours[f]->NodeIndex(r) >= 0)
          continue;
        double sum = 0.0;
        for (int e = 0; e < 3; ++e) {
          const double* p = s->nodes[MTmTetra::kFaceNodes[f][e]]->position;
          const double* q = s->nodes[MTmTetra::kFaceNodes[f][(e + 1) % 3]]->position;
          sum += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
        }
        smallest = std::min(smallest, sum / 3.0);
      }
    }
    double expected[3], dir[3];
    for (int c = 0; c < 3; ++c) dir[c] = t->faceNormals[k][c] + t->faceNormals[l][c];
    const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (int c = 0; c < 3; ++c)
      expected[c] = 0.5 * (t->nodes[k]->position[c] + t->nodes[l]->position[c]) +
                    0.4 * 0.1 * smallest * dir[c] / length;
    const int lastId = (*model.nodes.rbegin())->id;
    const std::string before = DumpModel(model);
    if (!model.RefineTetraEdge(t, i, j, k, l, false)) {
      EXPECT_EQ(DumpModel(model), before);
      continue;
    }
    ++inserted;
    const MTmNode* added = *model.nodes.rbegin();
    ASSERT_GT(added->id, lastId);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(added->position[c], expected[c], 1e-14);
    // One layer below the lowest node of t, which touches the boundary.
    EXPECT_EQ(added->layerIndex, 1);
    EXPECT_EQ(added->nodeClass, 2);
    EXPECT_TRUE(ModelIsValid(model, Expect(8.0)));
  }
  EXPECT_GT(inserted, 0);
}

// A tetra whose four nodes lie on the surface is split at the midpoint of its
// longest inner edge, or, when every edge is a surface edge, at the centroid
// of its largest inner face; inner edges between surface nodes are split too.
TEST(EditSteps, SurfaceSplits) {
  struct Case {
    const char* name;
    bool bipyramid;
    bool edgesOnly;
    double node[3];
    size_t tetras;
    double volume;
  };
  const double third = 1.0 / 3.0;
  const Case cases[] = {
      {"cube, tetras", false, false, {0.5, 0.5, 0.5}, 12, 1.0},
      {"cube, edges", false, true, {0.5, 0.5, 0.5}, 12, 1.0},
      {"bipyramid, tetras", true, false, {third, third, third}, 6, 1.0 / 6.0 + 1.0 / 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MTmModel model;
    if (c.bipyramid) {
      // Two tetras on the face (1,0,0), (0,1,0), (0,0,1); the second apex is
      // the first one mirrored through it.
      const double t = 2.0 / 3.0;
      ReadTetraArrays(model, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, t, t, t}, {0, 1, 2, 3, 0, 2, 1, 4});
    } else {
      AddCubes(model, Box(1));
    }
    for (MTmNode* n : model.nodes) n->layerIndex = 0;
    const double volume = Volume(model);
    EXPECT_NEAR(volume, c.volume, 1e-15);
    const int count = c.edgesOnly ? model.SplitSurfaceNodeEdges() : model.SplitSurfaceTetras();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(model.tetras.size(), c.tetras);
    const MTmNode* added = *model.nodes.rbegin();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(added->position[i], c.node[i], 1e-15);
    EXPECT_EQ(added->layerIndex, 1);
    EXPECT_TRUE(ModelIsValid(model, Expect(volume)));
    // Nothing is left to split.
    EXPECT_EQ(model.SplitSurfaceTetras(), 0);
    EXPECT_EQ(model.SplitSurfaceNodeEdges(), 0);
  }
}

TEST(EditSteps, NodeHeightsAndLayerNeighbour) {
  MTmModel model;
  ReadTetraArrays(model, {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0.5}, {0, 1, 2, 3});
  MTmTetra* t = *model.tetras.begin();
  for (MTmNode* n : model.nodes) n->layerIndex = 0;
  double h[4];
  EXPECT_EQ(t->NodeHeights(h), 1e200);
  for (double x : h) EXPECT_EQ(x, -1.0);
  for (MTmNode* n : model.nodes) n->layerIndex = n->position[0] == 0 && n->position[1] == 0 && n->position[2] == 0 ? 0 : 1;
  EXPECT_NEAR(t->NodeHeights(h), 0.5, 1e-15);
  for (int k = 0; k < 4; ++k) {
    const double* p = t->nodes[k]->position;
    const double expected = p[0] == 2 ? 2.0 : p[1] == 1 ? 1.0 : p[2] == 0.5 ? 0.5 : -1.0;
    EXPECT_NEAR(h[k], expected, 1e-15) << k;
  }

  MTmModel block;
  AddCubes(block, Box(2));
  block.NumberLayers();
  MTmNode* corner = At(block, 0, 0, 0);
  const double up[3] = {0, 0, 1};
  double distance = 0.0;
  EXPECT_EQ(corner->FindLayerNeighbourAlong(up, distance), At(block, 1, 1, 1));
  EXPECT_NEAR(distance, std::sqrt(3.0), 1e-15);
  const double away[3] = {0, 0, -1};
  EXPECT_EQ(corner->FindLayerNeighbourAlong(away, distance), nullptr);
}

// Top nodes of a numbered block, given kind 3, move 0.3 of the way (less
// after refusals, 0.8 per refusal) towards their layer-1 neighbour along the
// surface normal, and so do their surface neighbours; a new node keeps each
// old position and the thin tetrahedra between keep the volume.
TEST(EditSteps, ShiftSurfaceNodesOpensAThinLayer) {
  MTmModel model;
  AddCubes(model, Box(4));
  DescribeBoundaryAndLayers(model);
  MTmBoundary boundary;
  model.boundary = &boundary;
  model.CollectSurfaceTriangles();
  for (MTmNode* n : model.nodes)
    if (n->position[2] == 4.0) n->kind = 3;
  std::map<const MTmNode*, std::array<double, 6>> plan;  // old position, target
  for (MTmNode* n : model.nodes) {
    double d = 0.0;
    const MTmNode* b = n->FindLayerNeighbourAlong(n->surfaceNormal, d);
    if (b) plan[n] = {n->position[0], n->position[1], n->position[2], b->position[0], b->position[1], b->position[2]};
  }
  const int lastId = (*model.nodes.rbegin())->id;
  const size_t tetras = model.tetras.size();
  model.ShiftSurfaceNodes();
  int moved = 0;
  for (const MTmNode* n : model.nodes) {
    if (n->id > lastId) continue;
    auto it = plan.find(n);
    if (it == plan.end()) continue;
    const auto& p = it->second;
    const double d[3] = {n->position[0] - p[0], n->position[1] - p[1], n->position[2] - p[2]};
    if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) continue;
    ++moved;
    EXPECT_EQ(n->state, 5);
    bool matched = false;
    for (double share : {0.3, 0.24, 0.192}) {
      bool all = true;
      for (int i = 0; i < 3; ++i) all = all && std::fabs(d[i] - share * (p[3 + i] - p[i])) < 1e-12;
      matched = matched || all;
    }
    EXPECT_TRUE(matched) << "node " << n->id;
    // A new node stays at the old position.
    bool kept = false;
    for (const MTmNode* m : model.nodes)
      kept = kept || (m->id > lastId && m->position[0] == p[0] && m->position[1] == p[1] && m->position[2] == p[2]);
    EXPECT_TRUE(kept) << "node " << n->id;
  }
  EXPECT_GT(moved, 4);
  EXPECT_GT(model.tetras.size(), tetras);
  model.boundary = nullptr;
  boundary.Clear();
  ModelExpectation expect = Expect(64.0);
  EXPECT_TRUE(ModelIsValid(model, expect));
}

}  // namespace
