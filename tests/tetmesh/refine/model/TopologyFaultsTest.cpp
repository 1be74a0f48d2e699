// The fault counts of the front end's soundness check over tetra index groups.
#include <gtest/gtest.h>

#include <vector>

#include "tetmesh/refine/model/SurfaceMeshTetrahedralizer.h"

namespace {

TEST(TopologyFaults, CountsFacesOfThreeAndBadBoundaryEdges) {
  struct Case {
    const char* name;
    std::vector<int> tetras;
    int facesOfThree;
    int badEdges;
  };
  const Case cases[] = {
      {"one tetrahedron", {0, 1, 2, 3}, 0, 0},
      {"two sharing a face", {0, 1, 2, 3, 1, 0, 2, 4}, 0, 0},
      // Face 012 held thrice; its edges each bound three boundary faces.
      {"three on one face", {0, 1, 2, 3, 1, 0, 2, 4, 0, 1, 2, 5}, 1, 3},
      // Edge 01 bounds four boundary faces.
      {"two meeting at an edge", {0, 1, 2, 3, 0, 1, 5, 6}, 0, 1},
      {"two meeting at a node", {0, 1, 2, 3, 0, 4, 5, 6}, 0, 0},
      // The same face listed in another node order is the same face.
      {"a face listed rotated", {0, 1, 2, 3, 2, 0, 1, 4, 1, 2, 0, 5}, 1, 3},
      // A trailing incomplete group is not a tetrahedron.
      {"trailing indices", {0, 1, 2, 3, 0, 1}, 0, 0},
      {"nothing", {}, 0, 0},
  };
  for (const Case& c : cases) {
    int facesOfThree = -1, badEdges = -1;
    CountTopologyFaults(static_cast<int>(c.tetras.size()), c.tetras.data(), facesOfThree, badEdges);
    EXPECT_EQ(facesOfThree, c.facesOfThree) << c.name;
    EXPECT_EQ(badEdges, c.badEdges) << c.name;
  }
}

}  // namespace
