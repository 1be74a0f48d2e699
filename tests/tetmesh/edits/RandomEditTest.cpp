// A seeded stream of random local edits on Delaunay meshes: after every call
// the model checker is green, the volume is kept and the surface stays
// closed and linked; the run is repeatable to the byte, in this process and
// in a child process.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/tetmesh/support/EditSupport.h"
#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/edits/MeshEdits.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/edits/TetraSplits.h"
#include "tetmesh/edits/TetraSwaps.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

// Drives a mesh through a long random sequence of local edits and checks it after each call.
// RandomEdits builds the mesh, draws an edit kind and hands it to Apply, which picks the place at
// random and returns whether the mesh changed. Both draw from one seeded generator, so the order
// of the draws is part of what makes a run repeatable. The outcome is gathered in a RunResult,
// from which the tests read the faults, the count of changes per kind and the final dump.
enum Op {
  kSwap,
  kSwapOrRemove,
  kRemoveEdge,
  kMergeInterior,
  kSplitEdge,
  kSplitFace,
  kRefill,
  // Only in the run with surface edits:
  kMergeBoundary,
  kMergeBoundaryInto,
  kInsertOnSurfaceEdge,
  // The order matters: kMergeBoundary, 7, also serves as the number of volume-only kinds, so a new
  // volume kind belongs before it and a new surface kind between it and kOpCount.
  kOpCount
};

struct RunResult {
  std::string dump;
  std::string failures;  // the first few faults, each with its call number
  // Indexed by Op; calls that were refused add nothing.
  int changed[kOpCount] = {};
};

bool Interior(const EditModel& m, const TetMesherNode* n) {
  return n->triangles == nullptr && m.IsInterior(n);
}

// An empty list gives null and uses up no random number. The distribution includes both its ends,
// hence size() - 1.
template <class T>
T* Pick(const std::vector<T*>& list, std::mt19937& random) {
  if (list.empty()) return nullptr;
  return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
}

TetMesherNode* NewNode(EditModel& m, const double* xyz) {
  return TetMesherCreateNode(m.model, xyz, ++m.model->lastNodeId);
}

// One random edit; 1 when it changed the mesh.
int Apply(EditModel& m, Op op, std::mt19937& random) {
  // Collected anew on each call, since the edit before may have added or removed tetrahedra and
  // nodes.
  std::vector<TetMesherTetra*> tetras;
  for (TetMesherTetra* t = m.model->tetras; t != nullptr; t = t->next) tetras.push_back(t);
  std::vector<TetMesherNode*> inner, surface;
  for (TetMesherNode* n = m.model->nodes; n != nullptr; n = n->next) {
    // Nodes that belong to no tetrahedron are not candidates for an edit.
    if (n->tetras == nullptr) continue;
    if (Interior(m, n)) inner.push_back(n);
    if (n->triangles != nullptr) surface.push_back(n);
  }
  TetMesherTetra* t = Pick(tetras, random);
  const int k = std::uniform_int_distribution<int>(0, 3)(random);
  // A second corner that always differs from k: the step is 1, 2 or 3, so k = 2 with a draw of 1
  // gives (2 + 1 + 1) % 4 = 0. These draws are made for each kind, also where the edit does not
  // use them.
  const int j = (k + 1 + std::uniform_int_distribution<int>(0, 2)(random)) % 4;
  switch (op) {
    case kSwap:
    case kSwapOrRemove: {
      TetMesherTetra* nb = t->neighbours[k];
      // A face without a neighbour lies on the boundary and has nothing to swap with.
      if (nb == nullptr) return 0;
      return op == kSwap ? SwapFace23(m.model, t, nb) : SwapFaceOrRemoveEdge(m.model, t, nb);
    }
    case kRemoveEdge:
    case kSplitEdge: {
      TetMesherNode* a = t->nodes[k];
      TetMesherNode* b = t->nodes[j];
      if (!Interior(m, a) && !Interior(m, b)) return 0;  // keep to interior edges
      if (op == kRemoveEdge) return RemoveEdgeByBestNode(m.model, a, b);
      // Keeps the new point at least 30% of the edge length away from both ends.
      const double w = std::uniform_real_distribution<double>(0.3, 0.7)(random);
      double p[3];
      for (int i = 0; i < 3; ++i) p[i] = (1 - w) * a->xyz[i] + w * b->xyz[i];
      double worst = 0;
      // Asked before NewNode is called, so a split turned down here leaves no unused node in the
      // model.
      if (EdgeSplitWorstRatio(m.model, a, b, p, &worst) == 0) return 0;
      return SplitEdge(m.model, a, b, NewNode(m, p));
    }
    case kSplitFace: {
      if (t->neighbours[k] == nullptr) return 0;
      TetMesherNode* f[3];
      TetMesherTetraFaceNodes(t, k, f);
      double p[3];
      for (int i = 0; i < 3; ++i) p[i] = (f[0]->xyz[i] + f[1]->xyz[i] + f[2]->xyz[i]) / 3;
      double worst = 0;
      FaceSplitWorstRatio(t, k, p, &worst);
      // A split that would leave extremely flat pieces is passed over, again before a node is
      // made.
      if (worst > 1e5) return 0;
      return SplitFace(m.model, t, k, NewNode(m, p));
    }
    case kMergeInterior:
      return MergeInternalNode(m.model, Pick(inner, random));
    case kRefill: {
      TetMesherNode* x = Pick(inner, random);
      if (x == nullptr) return 0;
      TetMesherRegion* r = RegionOfNodeBall(x);
      int done = 0;
      // The ball of x is filled again from x itself, and only if x sees the whole region;
      // otherwise done stays 0.
      if (r != nullptr && RegionStarShapedFrom(r, x) == 1) done = FillRegionFromNode(m.model, r, x);
      FreeRegion(r);
      return done;
    }
    case kMergeBoundary:
      return MergeBoundaryNode(m.model, Pick(surface, random));
    case kMergeBoundaryInto: {
      TetMesherNode* x = Pick(surface, random);
      if (x == nullptr) return 0;
      const TetMesherTriangle* tri = static_cast<const TetMesherTriangle*>(x->triangles->item);
      // The next corner around the triangle, wrapping from index 2 to 0, so x and y are joined by
      // a surface edge.
      TetMesherNode* y = tri->nodes[(TriangleNodeIndex(tri, x) + 1) % 3];
      return MergeBoundaryNodeInto(m.model, y, x);
    }
    case kInsertOnSurfaceEdge: {
      TetMesherNode* a = Pick(surface, random);
      if (a == nullptr) return 0;
      const TetMesherTriangle* tri = static_cast<const TetMesherTriangle*>(a->triangles->item);
      TetMesherNode* b = tri->nodes[(TriangleNodeIndex(tri, a) + 1) % 3];
      double p[3];
      for (int i = 0; i < 3; ++i) p[i] = (a->xyz[i] + b->xyz[i]) / 2;
      return InsertNodeOnEdge(m.model, a, b, p) != nullptr ? 1 : 0;
    }
    default:
      return 0;
  }
}

// The run: the mesh, then calls edits drawn from the first opCount kinds.
RunResult RandomEdits(bool withSurfaceEdits, int calls, unsigned seed) {
  RunResult result;
  EditModel m;
  if (withSurfaceEdits) {
    m.CubeMesh(120, 12, seed);
  } else {
    m.RandomDelaunay(200, seed);
    // Gives the Delaunay mesh surface triangles, which the surface checks and the choice of
    // interior nodes rely on.
    RebuildSurfaceFromTetras(m.model);
  }
  // Measured once before the first edit, so small losses that add up over the calls are caught as
  // well.
  const double volume = m.Volume();
  const int kinds = withSurfaceEdits ? kOpCount : kMergeBoundary;
  std::mt19937 random(seed + 1);
  int faults = 0;
  // Stops after five faulty calls, as a broken mesh would go on failing and bury the first cause.
  for (int call = 0; call < calls && faults < 5; ++call) {
    const Op op = static_cast<Op>(std::uniform_int_distribution<int>(0, kinds - 1)(random));
    result.changed[op] += Apply(m, op, random);
    // Checked after refused edits too, since a refusal must also leave a valid mesh.
    std::string fault = m.Violations() + m.SurfaceViolations(true);
    if (Relative(m.Volume(), volume) > 1e-12) fault += "volume\n";
    if (!fault.empty()) {
      result.failures += "call " + std::to_string(call) + " op " + std::to_string(op) + ":\n" + fault;
      ++faults;
    }
  }
  result.dump = ModelDump(m.model) + m.Digest();
  return result;
}

TEST(RandomEdits, VolumeEditsKeepTheMeshValid) {
  const RunResult r = RandomEdits(false, 2000, 2026);
  EXPECT_EQ(r.failures, "");
  // Guards against a run that passes because some kind was refused each time.
  for (int op = 0; op < kMergeBoundary; ++op)
    EXPECT_GT(r.changed[op], 0) << "edit kind " << op << " never applied";
}

TEST(RandomEdits, SurfaceEditsAndBoundaryMergesKeepTheSurfaceClosed) {
  const RunResult r = RandomEdits(true, 2000, 77);
  EXPECT_EQ(r.failures, "");
  for (int op = 0; op < kOpCount; ++op) EXPECT_GT(r.changed[op], 0) << "edit kind " << op << " never applied";
}

TEST(RandomEdits, RunsAreRepeatableInProcessAndInAChild) {
  const std::string first = RandomEdits(true, 600, 5).dump;
  const std::string second = RandomEdits(true, 600, 5).dump;
  const std::string child = InChildProcess([] { return RandomEdits(true, 600, 5).dump; });
  // Makes sure the comparisons below are not met by empty or very short dumps.
  ASSERT_GT(first.size(), 1000u);
  // EXPECT_TRUE keeps a mismatch from printing both long dumps, as EXPECT_EQ would.
  EXPECT_TRUE(first == second);
  EXPECT_TRUE(first == child);
}

}  // namespace
