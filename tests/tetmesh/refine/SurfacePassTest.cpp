// The surface pass: walks through the tetrahedra, node normals and depths,
// face thickness and thin walls, the patch steps, on slabs, plates, cube
// blocks and the sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/tetmesh/refine/ModelChecker.h"
#include "tests/tetmesh/refine/SurfaceFixtures.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

TEST(SurfacePass, Probe) {
  auto slab = DelaunayModel(BoxSurfacePoints(20, 20, 10, 10, 10, 5));
  MTmModel& model = slab->model;
  printf("nodes %zu tetras %zu faces %zu edges %zu patches %zu\n", model.nodes.size(), model.tetras.size(),
         model.faces.size(), model.edges.size(), model.patches.size());
  ModelExpectation expect;
  expect.allowZeroVolume = true;
  EXPECT_TRUE(ModelIsValid(model, expect));
  model.RunSurfacePass();
  int settled = 0, positive = 0;
  for (MTmNode* n : model.nodes) {
    settled += n->settled == 2;
    positive += n->depth > 0;
    if (n->position[0] > 3 && n->position[0] < 17 && n->position[1] > 3 && n->position[1] < 17)
      printf("%d (%g %g %g) d=%g s=%d far=%g ls=%g\n", n->id, n->position[0], n->position[1], n->position[2], n->depth,
             n->settled, n->farSize, n->localSize);
  }
  printf("settled %d positive %d\n", settled, positive);
}

}  // namespace
