// Building and deleting models leaves no record behind: every allocation made
// while a model is built, edited and deleted is freed again, and deleting a
// tetra leaves no link to it in its nodes or neighbours.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tests/tetmesh/refine/model/ModelFixtures.h"
#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmNodeLocator.h"
#include "tetmesh/refine/model/MTmPatch.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

// Live allocations of this test program, counted through the global
// allocation functions.
namespace {
std::atomic<long> gLiveAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++gLiveAllocations;
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  --gLiveAllocations;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// The no-throw forms go through the same count, so that a block from one
// (a sort's temporary buffer) is released by the counting delete it pairs
// with.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size ? size : 1);
  if (p) ++gLiveAllocations;
  return p;
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

// A model with every kind of record: a ring of cubes with face records, a
// node locator, feature edges, a patch, rays with a probe tip, and a
// surface-triangle index.
void BuildAndDelete() {
  auto* model = new MTmModel;
  // Every node goes into the model's locator, which the model deletes.
  model->nodeLocator = new MTmNodeLocator;
  AddCubes(*model, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {0, 2, 0}, {0, 1, 0}});
  AddBoundaryFaceRecords(*model);
  MTmFace* face = model->faces.front();
  model->AddEdge(face->nodes[0], face->nodes[1]);
  model->AddEdge(face->nodes[1], face->nodes[2]);
  auto* patch = new MTmPatch(++model->patchCounter, 1, model->nodeLocator);
  patch->faces.push_back(face);
  patch->nodes.insert(face->nodes[0]);
  model->patches.push_back(patch);
  MTmNode* a = *model->nodes.begin();
  MTmNode* b = *model->nodes.rbegin();
  model->nodeLocator->Build();
  const double away[3] = {-5, 1, 1};
  model->AddNode(away);  // outside the box: the grid is rebuilt
  MTmRay* ray = model->AddRayBetween(a, b);
  const double tip[3] = {9, 9, 9};
  ray->probeTip = new MTmNode(0, tip);
  MTmBoundary boundary;
  model->boundary = &boundary;
  for (MTmTetra* t : model->tetras) {
    for (int k = 0; k < 4; ++k) {
      if (t->neighbours[k]) continue;
      const int* s = MTmTetra::kFaceNodes[k];
      boundary.AddTriangle(t->nodes[s[0]], t->nodes[s[2]], t->nodes[s[1]])->owner = t;
    }
  }
  // Edits: a tetra deleted, a cavity triangle made and dropped.
  MTmTetra* gone = *model->tetras.begin();
  model->EraseTetra(gone);
  delete gone;
  delete (*model->tetras.begin())->MakeSurfaceTriangle(0, 1);
  boundary.Clear();
  delete model;
}

TEST(ModelLifetime, BuildingAndDeletingLeavesNoAllocation) {
  // A first round warms up whatever the library keeps for good (none expected).
  BuildAndDelete();
  const long before = gLiveAllocations.load();
  for (int i = 0; i < 3; ++i) BuildAndDelete();
  EXPECT_EQ(gLiveAllocations.load(), before);
}

TEST(ModelLifetime, DeletedTetraLeavesNoLinkBehind) {
  MTmModel model;
  AddCubes(model, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  // Delete every other tetra in id order; the rest stays a consistent mesh
  // with no link to the deleted ones.
  std::vector<MTmTetra*> doomed;
  bool odd = false;
  for (MTmTetra* t : model.tetras) {
    if ((odd = !odd)) doomed.push_back(t);
  }
  for (MTmTetra* t : doomed) {
    model.EraseTetra(t);
    delete t;
  }
  // Compared by address: a stale entry must not be read.
  const std::set<const MTmTetra*> live(model.tetras.begin(), model.tetras.end());
  for (MTmTetra* t : model.tetras) {
    for (MTmTetra* n : t->neighbours) {
      if (n) {
        EXPECT_EQ(live.count(n), 1u);
      }
    }
  }
  for (MTmNode* n : model.nodes) {
    for (MTmTetra* t : n->tetras) EXPECT_EQ(live.count(t), 1u);
  }
  // Unused nodes go with RemoveOrphanNodes; what stays has tetrahedra.
  model.RemoveOrphanNodes();
  for (MTmNode* n : model.nodes) EXPECT_FALSE(n->tetras.empty());
  const auto faults = CheckModel(model, {});
  for (const std::string& f : faults) {
    EXPECT_EQ(f.find("link"), std::string::npos) << f;
    EXPECT_EQ(f.find("ball"), std::string::npos) << f;
    EXPECT_EQ(f.find("no neighbour but"), std::string::npos) << f;
  }
}

}  // namespace
