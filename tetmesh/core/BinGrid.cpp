/*
 * Builds the starting mesh, a box of five tetrahedra around the model's bounds, along with a 10 x
 * 10 x 10 grid of node bins, and answers nearest-node queries from that grid. CreateEnclosingBox
 * comes first, since it makes the grid that AddNodeToBins fills and both searches read. A search
 * looks into one bin only, which is why a node close to a bin wall is stored on both sides of it.
 * BinNodeCoordinates answers the same query from its own copy of the coordinates, extended bin by
 * bin as queries arrive. The surface triangle test works on the node's triangle list and does not
 * use the grid.
 */
#include "tetmesh/core/BinGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tetmesh/core/CellLists.h"
#include "tetmesh/core/TetMesherModel.h"
#include "tetmesh/core/TetMesherPool.h"
#include "tetmesh/core/TetraPrimitives.h"

namespace tetmesher {

namespace {

constexpr int kBinsPerAxis = 10;
constexpr int kBinGrowth = 20;
// Larger than kWallTolerance, so a node exactly on a lower bound lies 1.5e-7 from the first wall
// and is not treated as a wall node.
constexpr double kBinPad = 1.5e-7;
constexpr double kWallTolerance = 1e-7;

// Corner coordinates as indices into bounds (xmin, xmax, ymin, ymax, zmin, zmax).
const int kCornerBounds[8][3] = {{0, 3, 4}, {1, 3, 4}, {0, 2, 4}, {1, 2, 4},
                                 {0, 3, 5}, {1, 3, 5}, {0, 2, 5}, {1, 2, 5}};
// Corners 0, 3, 5 and 6 form the middle tetrahedron; the other four each cut off one of the
// corners 1, 2, 4 and 7.
const int kBoxTetras[5][4] = {{0, 4, 5, 6}, {3, 0, 5, 6}, {2, 0, 3, 6}, {0, 1, 3, 5}, {5, 3, 6, 7}};

}  // namespace

void CreateEnclosingBox(TetMesherModel* model) {
  for (int i = 0; i < 8; ++i) {
    TetMesherNode* corner = TetMesherCreateNode(model, nullptr, ++model->lastNodeId);
    corner->kind = kNodeBoxCorner;
    model->boxCorners[i] = corner;
  }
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
    // Nine bins span the padded extent and the tenth takes nodes beyond the upper end. For bounds
    // 0 to 9 the bin size is just over 1, so a node at 9 gets index 8.
    grid->binSize[k] = (hi - lo + 2 * kBinPad) / 9.0;
    grid->origin[k] = lo - kBinPad;
  }
  // Pool memory comes zero-filled, so each bin starts with a null array, capacity 0 and fill 0,
  // and receives its array with its first node.
  grid->bins = static_cast<TetMesherNode***>(model->pool->Allocate(sizeof(TetMesherNode**) * grid->binCount));
  grid->capacity = static_cast<int*>(model->pool->Allocate(sizeof(int) * grid->binCount));
  grid->fill = static_cast<int*>(model->pool->Allocate(sizeof(int) * grid->binCount));
  model->bins = grid;
  for (TetMesherNode* corner : model->boxCorners) AddNodeToBins(grid, corner);
}

// Finds a range lo..hi of bins on each axis and appends the node to every bin in the product of
// the three ranges: one bin away from walls, up to eight where three walls meet.
TetMesherNode* AddNodeToBins(TetMesherBinGrid* grid, TetMesherNode* node) {
  if (grid == nullptr) return nullptr;
  const int cells[3] = {grid->cellsX, grid->cellsY, grid->cellsZ};
  int lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    const double c = node->xyz[k];
    const int i = static_cast<int>((c - grid->origin[k]) / grid->binSize[k]);
    const double wall = i * grid->binSize[k] + grid->origin[k];
    lo[k] = hi[k] = i;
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
        // x runs fastest, then y, then z: with 10 cells per axis, ix 3, iy 2, iz 1 gives (1 * 10 +
        // 2) * 10 + 3 = 123. Both searches use the same formula.
        const int index = (iz * grid->cellsY + iy) * grid->cellsX + ix;
        if (grid->fill[index] >= grid->capacity[index]) {
          const int capacity = grid->capacity[index] + grid->growth;
          TetMesherPool* pool = TetMesherPool::OwnerOf(grid);
          auto* grown = static_cast<TetMesherNode**>(pool->Allocate(sizeof(TetMesherNode*) * capacity));
          // Only this bin misses the node; its old array stays valid and the remaining bins are
          // still served.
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

TetMesherNode* FindNearestBinNode(const TetMesherBinGrid* grid, const TetMesherNode* node) {
  int i[3];
  for (int k = 0; k < 3; ++k) i[k] = static_cast<int>((node->xyz[k] - grid->origin[k]) / grid->binSize[k]);
  const int index = (i[2] * grid->cellsY + i[1]) * grid->cellsX + i[0];
  if (index < 0 || index >= grid->binCount) return nullptr;
  TetMesherNode* best = nullptr;
  double bound = 1e10;
  // The square of the best distance so far: sqrt never decreases, so a
  // node at no smaller square cannot pass the test d < bound and needs no
  // square root (the nearest node and the ties stay as the distances give).
  double bound2 = std::numeric_limits<double>::infinity();
  TetMesherNode* const* bin = grid->bins[index];
  const int fill = grid->fill[index];
  for (int s = 0; s < fill; ++s) {
    if (s + 8 < fill) __builtin_prefetch(bin[s + 8]);
    TetMesherNode* m = bin[s];
    // Nodes are not taken out of their bins here, so dead ones are recognised by kind.
    if (m == node || m->kind == kNodeDeleted || m->kind == kNodeUnlinked) continue;
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += (m->xyz[k] - node->xyz[k]) * (m->xyz[k] - node->xyz[k]);
    if (!(d2 < bound2)) continue;
    const double d = std::sqrt(d2);
    if (d < bound) {
      bound = d;
      bound2 = d2;
      best = m;
    }
  }
  return best;
}

void BinNodeCoordinates::Reset() {
  grid_ = nullptr;
  bins_.clear();
}

// Gives the nearest node of one bin, or null when the index is out of range or no usable node is
// nearer than 1e10. Coordinates are copied once per bin slot, so Reset must be called after a
// binned node has moved.
TetMesherNode* BinNodeCoordinates::Nearest(const TetMesherBinGrid* grid, const TetMesherNode* node) {
  int i[3];
  for (int k = 0; k < 3; ++k) i[k] = static_cast<int>((node->xyz[k] - grid->origin[k]) / grid->binSize[k]);
  const int index = (i[2] * grid->cellsY + i[1]) * grid->cellsX + i[0];
  if (index < 0 || index >= grid->binCount) return nullptr;
  if (grid != grid_) {
    Reset();
    grid_ = grid;
    bins_.resize(static_cast<std::size_t>(grid->binCount));
  }
  std::vector<Entry>& copy = bins_[static_cast<std::size_t>(index)];
  TetMesherNode* const* bin = grid->bins[index];
  const std::size_t fill = static_cast<std::size_t>(grid->fill[index]);
  // Bins only grow at the end, so the entries already copied still match the front of the bin and
  // just the new tail is read.
  for (std::size_t s = copy.size(); s < fill; ++s) {
    TetMesherNode* m = bin[s];
    copy.push_back(Entry{{m->xyz[0], m->xyz[1], m->xyz[2]}, m});
  }
  // As FindNearestBinNode, with the distance tested before the kind: a
  // skipped node never moves the bound, so only a node that would become
  // the nearest needs its record read.
  TetMesherNode* best = nullptr;
  double bound = 1e10;
  double bound2 = std::numeric_limits<double>::infinity();
  for (const Entry& e : copy) {
    if (e.node == node) continue;
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += (e.xyz[k] - node->xyz[k]) * (e.xyz[k] - node->xyz[k]);
    if (!(d2 < bound2)) continue;
    if (e.node->kind == kNodeDeleted || e.node->kind == kNodeUnlinked) continue;
    const double d = std::sqrt(d2);
    if (d < bound) {
      bound = d;
      bound2 = d2;
      best = e.node;
    }
  }
  return best;
}

int IsSurfaceTriangle(const TetMesherNode* node, const TetMesherNode* a, const TetMesherNode* b) {
  for (const TetMesherCell* c = node->triangles; c != nullptr; c = c->next) {
    const TetMesherTriangle* t = static_cast<const TetMesherTriangle*>(c->item);
    int hits = 0;
    for (const TetMesherNode* m : t->nodes) hits += (m == a) + (m == b);
    // With a equal to b, a single matching node would count twice, hence the extra test.
    if (hits == 2 && a != b) return 1;
  }
  return 0;
}

}  // namespace tetmesher
