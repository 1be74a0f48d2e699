/*
 * Carries a meshing attempt from the enclosing box to a mesh that holds the surface nodes. The box
 * supplies the first tetrahedra and the node bins, InsertBoundaryNodes then puts in the nodes that
 * have surface triangles but no tetrahedra, and RecoverMissingNodes places those that ordinary
 * insertion refused. RemoveExteriorTetras peels away what lies outside the surface and
 * RemoveOrphanNodes frees nodes left without use. The steps share their state through the model's
 * node and tetrahedron lists; an empty tetrahedron list on a node is what marks it as not yet
 * inserted.
 */
#include "tetmesh/core/MeshAttempt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tetmesh/core/CellLists.h"
#include "tetmesh/core/DelaunayInsertion.h"
#include "tetmesh/core/MeshStatistics.h"
#include "tetmesh/core/RegionOps.h"
#include "tetmesh/core/SurfaceNeighbours.h"
#include "tetmesh/core/TetMesherModel.h"
#include "tetmesh/core/TetMesherParams.h"
#include "tetmesh/core/TetMesherPool.h"
#include "tetmesh/core/TetraFlips.h"
#include "tetmesh/core/TetraPrimitives.h"

namespace tetmesher {

namespace {

constexpr int kBinsPerAxis = 10;
constexpr int kBinGrowth = 20;
constexpr double kBinPad = 1.5e-7;
constexpr double kWallTolerance = 1e-7;

// Corner coordinates as indices into bounds (xmin, xmax, ymin, ymax, zmin, zmax).
const int kCornerBounds[8][3] = {{0, 3, 4}, {1, 3, 4}, {0, 2, 4}, {1, 2, 4},
                                 {0, 3, 5}, {1, 3, 5}, {0, 2, 5}, {1, 2, 5}};
// Each row indexes boxCorners. Row 1 is the inner tetrahedron and shares one face with each of the
// other four rows.
const int kBoxTetras[5][4] = {{0, 4, 5, 6}, {3, 0, 5, 6}, {2, 0, 3, 6}, {0, 1, 3, 5}, {5, 3, 6, 7}};

constexpr int kStageSurfaceNodes = 5;
constexpr int kStageExtraPoints = 8;
constexpr int kRetryPasses = 11;
constexpr int kExtraPointPasses = 4;
constexpr int kRecoveryPasses = 6;
constexpr double kPerturbation = 2e-6;

// Insertion gives a node its tetrahedra, so a node stops qualifying as soon as it has been placed
// and the passes below can run over the whole list again.
bool WaitsForInsertion(const TetMesherNode* n) {
  return n->kind != kNodeBoxCorner && n->triangles != nullptr && n->tetras == nullptr;
}

}  // namespace

void CreateEnclosingBox(TetMesherModel* model) {
  for (int i = 0; i < 8; ++i) {
    TetMesherNode* corner = TetMesherCreateNode(model, nullptr, ++model->lastNodeId);
    corner->kind = kNodeBoxCorner;
    model->boxCorners[i] = corner;
  }
  // The corners are created without a point, so their coordinates must be set here before the bins
  // sort them by position.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) model->boxCorners[i]->xyz[k] = model->bounds[kCornerBounds[i][k]];
  for (const auto& t : kBoxTetras) {
    TetMesherNode* nodes[4] = {model->boxCorners[t[0]], model->boxCorners[t[1]], model->boxCorners[t[2]],
                               model->boxCorners[t[3]]};
    TetMesherAddTetra(model, nodes, 0, TetMesherNewTetra(model));
  }
  TetMesherBinGrid* grid = PoolNew<TetMesherBinGrid>(model->pool);
  grid->cellsX = grid->cellsY = grid->cellsZ = kBinsPerAxis;
  grid->growth = kBinGrowth;
  grid->binCount = kBinsPerAxis * kBinsPerAxis * kBinsPerAxis;
  for (int k = 0; k < 3; ++k) {
    const double lo = model->bounds[2 * k], hi = model->bounds[2 * k + 1];
    // Ten bins exist per axis but nine cover the padded bounds. An extent of 18 gives bins just
    // over 2 wide, and a node on the upper bound falls into index 8.
    grid->binSize[k] = (hi - lo + 2 * kBinPad) / 9.0;
    grid->origin[k] = lo - kBinPad;
  }
  grid->bins = static_cast<TetMesherNode***>(model->pool->Allocate(sizeof(TetMesherNode**) * grid->binCount));
  grid->capacity = static_cast<int*>(model->pool->Allocate(sizeof(int) * grid->binCount));
  grid->fill = static_cast<int*>(model->pool->Allocate(sizeof(int) * grid->binCount));
  model->bins = grid;
  for (TetMesherNode* corner : model->boxCorners) AddNodeToBins(grid, corner);
}

// Returns the node even if a bin could not grow and had to leave it out; null comes back only for
// a null grid.
TetMesherNode* AddNodeToBins(TetMesherBinGrid* grid, TetMesherNode* node) {
  if (grid == nullptr) return nullptr;
  const int cells[3] = {grid->cellsX, grid->cellsY, grid->cellsZ};
  int lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    const double c = node->xyz[k];
    const int i = static_cast<int>((c - grid->origin[k]) / grid->binSize[k]);
    const double wall = i * grid->binSize[k] + grid->origin[k];
    lo[k] = hi[k] = i;
    // A search reads a single bin, so a node within 1e-7 of a wall is also entered on the other
    // side, where a query point just across the wall will look.
    if (std::fabs(c - wall) < kWallTolerance)
      lo[k] = i - 1;
    else if (std::fabs(c - (wall + grid->binSize[k])) < kWallTolerance)
      hi[k] = i + 1;
    // Beyond either end the index is clamped: the table is never overrun.
    lo[k] = std::min(std::max(lo[k], 0), cells[k] - 1);
    hi[k] = std::min(std::max(hi[k], 0), cells[k] - 1);
  }
  for (int ix = lo[0]; ix <= hi[0]; ++ix)
    for (int iy = lo[1]; iy <= hi[1]; ++iy)
      for (int iz = lo[2]; iz <= hi[2]; ++iz) {
        const int index = (iz * grid->cellsY + iy) * grid->cellsX + ix;
        if (grid->fill[index] >= grid->capacity[index]) {
          // Arrays grow by a fixed step: 20 slots with the first node, 40 with the 21st, 60 with
          // the 41st.
          const int capacity = grid->capacity[index] + grid->growth;
          TetMesherPool* pool = TetMesherPool::OwnerOf(grid);
          auto* grown = static_cast<TetMesherNode**>(pool->Allocate(sizeof(TetMesherNode*) * capacity));
          if (grown == nullptr) continue;
          if (grid->bins[index] != nullptr)
            std::memcpy(grown, grid->bins[index], sizeof(TetMesherNode*) * grid->fill[index]);
          TetMesherPool::Release(grid->bins[index]);
          grid->bins[index] = grown;
          grid->capacity[index] = capacity;
        }
        grid->bins[index][grid->fill[index]++] = node;
      }
  return node;
}

// Compares the node with the others in its own bin. Of equally near nodes the first stored wins,
// and null means an index outside the table or no live node nearer than 1e10.
TetMesherNode* FindNearestBinNode(const TetMesherBinGrid* grid, const TetMesherNode* node) {
  int i[3];
  for (int k = 0; k < 3; ++k) i[k] = static_cast<int>((node->xyz[k] - grid->origin[k]) / grid->binSize[k]);
  const int index = (i[2] * grid->cellsY + i[1]) * grid->cellsX + i[0];
  if (index < 0 || index >= grid->binCount) return nullptr;
  TetMesherNode* best = nullptr;
  double bound = 1e10;
  for (int s = 0; s < grid->fill[index]; ++s) {
    TetMesherNode* m = grid->bins[index][s];
    if (m == node || m->kind == kNodeDeleted || m->kind == kNodeUnlinked) continue;
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += (m->xyz[k] - node->xyz[k]) * (m->xyz[k] - node->xyz[k]);
    const double d = std::sqrt(d2);
    if (d < bound) {
      bound = d;
      best = m;
    }
  }
  return best;
}

// Starts at faces without a neighbour, which at first are the outer faces of the box, and deletes
// inwards until a pass deletes none. Surface triangles stop it, so a gap in the surface would let
// the deletion run on into the interior.
int RemoveExteriorTetras(TetMesherModel* model) {
  for (TetMesherTetra* t = model->tetras; t != nullptr; t = t->next) t->visited = 0;
  for (bool deleted = true; deleted;) {
    deleted = false;
    for (TetMesherTetra* t = model->tetras; t != nullptr;) {
      // Read before the deletion, after which t must not be followed.
      TetMesherTetra* next = t->next;
      if (t->visited == 0) {
        for (int k = 0; k < 4; ++k) {
          if (t->neighbours[k] != nullptr) continue;
          // The three nodes other than k span the face opposite node k: k = 2 gives nodes 3, 0 and
          // 1.
          const TetMesherNode* a = t->nodes[(k + 1) % 4];
          if (IsSurfaceTriangle(a, t->nodes[(k + 2) % 4], t->nodes[(k + 3) % 4])) {
            t->visited = 1;
            // The remaining faces are still checked: an open face that is no surface triangle
            // deletes the tetrahedron despite the mark. A marked one that survives is passed over
            // in later passes.
            continue;
          }
          TetMesherDeleteTetra(model, t);
          deleted = true;
          break;
        }
      }
      t = next;
    }
  }
  return 1;
}

// Tries smooth nodes first, then feature nodes, then corners, and afterwards repeats over whatever
// still waits, regardless of class. The result is that of the closing flip pass, not a count of
// inserted nodes.
int InsertBoundaryNodes(TetMesherModel* model) {
  const TetMesherParams* params = model->params;
  model->stage = kStageSurfaceNodes;
  for (int cls : {kClassSmooth, kClassFeature, kClassCorner})
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (n->surfaceClass != cls || !WaitsForInsertion(n)) continue;
      // A refused node is shifted in z and tried again only in the retry passes. With one shift
      // here and at most one in each of 11 passes, it moves by at most 12 * 2e-6 = 2.4e-5.
      if (InsertNodeDelaunay(model, n) == 0 && params->noPerturbation == 0) n->xyz[2] += kPerturbation;
    }
  for (int pass = 0; pass < kRetryPasses; ++pass) {
    bool busy = false;
    for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
      if (!WaitsForInsertion(n)) continue;
      if (InsertNodeDelaunay(model, n) != 0) {
        // A success changes the mesh and may open the way for a node refused earlier, so another
        // pass is worthwhile. With perturbation off, a pass without any success ends the loop.
        busy = true;
      } else if (params->noPerturbation == 0) {
        n->xyz[2] += kPerturbation;
        busy = true;
      }
    }
    if (!busy) break;
  }
  if (model->extraPoints != nullptr) {
    model->stage = kStageExtraPoints;
    for (int pass = 0; pass < kExtraPointPasses; ++pass) {
      int inserted = 0;
      for (TetMesherCell* c = model->extraPoints; c != nullptr; c = c->next) {
        const TetMesherPoint* p = static_cast<const TetMesherPoint*>(c->item);
        TetMesherNode* n = TetMesherCreateNode(model, p->xyz, ++model->lastNodeId);
        if (n != nullptr) inserted += InsertNodeDelaunay(model, n);
      }
      if (inserted > 0) TetMesherMessage(params, "Inserted extra points: %d\n", inserted);
    }
  }
  // Each recovered node adds tetrahedra in which another missing node may be found, so passes go
  // on until one recovers none, six at most.
  for (int pass = 0; pass < kRecoveryPasses; ++pass)
    if (RecoverMissingNodes(model) == 0) break;
  UpdateAspectStatistics(model);
  model->aspectLimit = 200.0;
  return FlipThreeToTwoPass(model);
}

// Searches the tetrahedra of each missing node's neighbours for one that holds it, then splits an
// edge, splits a face or refills that tetrahedron, depending on where the node lies.
int RecoverMissingNodes(TetMesherModel* model) {
  int missing = 0, recovered = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (n->triangles == nullptr || n->tetras != nullptr) continue;
    ++missing;
    TetMesherCell* around = CollectNodeNeighbours(n);
    TetMesherTetra* holder = nullptr;
    int i = -1, j = -1;
    for (const TetMesherCell* c = around; c != nullptr && holder == nullptr; c = c->next) {
      const TetMesherNode* m = static_cast<const TetMesherNode*>(c->item);
      for (const TetMesherCell* tc = m->tetras; tc != nullptr; tc = tc->next) {
        TetMesherTetra* t = static_cast<TetMesherTetra*>(tc->item);
        int edge[2] = {-1, -1}, face = -1;
        // Reset for each tetrahedron, since the pair later selects the split: both set means an
        // edge, only i a face, neither the inside.
        i = j = -1;
        // The narrowest case is tested first, because a point on an edge also lies on the two
        // faces that share it.
        if (IsPointOnTetraEdge(n->xyz, t, edge)) {
          i = edge[0];
          j = edge[1];
        } else if (IsPointOnTetraFace(n->xyz, t, &face)) {
          i = face;
        } else if (!AllFacesAcceptPoint(n->xyz, t)) {
          continue;
        }
        holder = t;
        break;
      }
    }
    // Frees the list cells only; holder points to a tetrahedron and remains usable.
    FreeCells(around);
    if (holder == nullptr) continue;
    int done = 0;
    if (i >= 0 && j >= 0) {
      done = SplitEdge(model, holder->nodes[i], holder->nodes[j], n);
    } else if (i >= 0) {
      TetMesherCavityFace* face = MakeCavityFace(holder, i);
      done = SplitFaceWithNeighbour(model, face, n);
      TetMesherPool::Release(face);
    } else if (i == -1) {
      TetMesherRegion* region = CreateRegion(model);
      AddTetraToRegion(region, holder);
      ComputeRegionBoundary(region);
      done = FillRegionFromNode(model, region, n);
      FreeRegion(region);
    }
    if (done == 1) ++recovered;
  }
  const TetMesherPrinter report = TetMesherGlobalSlots().recoveryReport;
  if (missing > 0 && model->params->verbose != 0 && report != nullptr) {
    char text[128];
    std::snprintf(text, sizeof(text), "  Number of missing nodes recovered / Total: %d / %d\n", recovered,
                  missing);
    report(text, model->params->callbackData);
  }
  return recovered;
}

void RemoveOrphanNodes(TetMesherModel* model) {
  for (TetMesherNode* n = model->nodes; n != nullptr;) {
    // Taken first because the node may be released in the next statement.
    TetMesherNode* next = n->next;
    if (n->tetras == nullptr && n->triangles == nullptr) TetMesherFreeNode(model, n);
    n = next;
  }
}

// Looks only at node's own triangles, so node, a and b must be three different nodes for the
// answer to hold.
int IsSurfaceTriangle(const TetMesherNode* node, const TetMesherNode* a, const TetMesherNode* b) {
  for (const TetMesherCell* c = node->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    int hits = 0;
    for (const TetMesherNode* m : t->nodes) hits += (m == a) + (m == b);
    if (hits == 2 && a != b) return 1;
  }
  return 0;
}

}  // namespace tetmesher
