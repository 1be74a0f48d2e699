#include "tetmesh/records/BinGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"

namespace tetmesher {

namespace {

constexpr int kBinsPerAxis = 10;
constexpr int kBinGrowth = 20;
constexpr double kBinPad = 1.5e-7;
constexpr double kWallTolerance = 1e-7;

// Corner coordinates as indices into bounds (xmin, xmax, ymin, ymax, zmin, zmax).
const int kCornerBounds[8][3] = {{0, 3, 4}, {1, 3, 4}, {0, 2, 4}, {1, 2, 4},
                                 {0, 3, 5}, {1, 3, 5}, {0, 2, 5}, {1, 2, 5}};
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
    grid->binSize[k] = (hi - lo + 2 * kBinPad) / 9.0;
    grid->origin[k] = lo - kBinPad;
  }
  grid->bins = static_cast<TetMesherNode***>(model->pool->Allocate(sizeof(TetMesherNode**) * grid->binCount));
  grid->capacity = static_cast<int*>(model->pool->Allocate(sizeof(int) * grid->binCount));
  grid->fill = static_cast<int*>(model->pool->Allocate(sizeof(int) * grid->binCount));
  model->bins = grid;
  for (TetMesherNode* corner : model->boxCorners) AddNodeToBins(grid, corner);
}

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
        const int index = (iz * grid->cellsY + iy) * grid->cellsX + ix;
        if (grid->fill[index] >= grid->capacity[index]) {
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
  Bin& copy = bins_[static_cast<std::size_t>(index)];
  TetMesherNode* const* bin = grid->bins[index];
  const std::size_t fill = static_cast<std::size_t>(grid->fill[index]);
  for (std::size_t s = copy.nodes.size(); s < fill; ++s) {
    TetMesherNode* m = bin[s];
    copy.x.push_back(m->xyz[0]);
    copy.y.push_back(m->xyz[1]);
    copy.z.push_back(m->xyz[2]);
    copy.nodes.push_back(m);
  }
  const std::size_t count = copy.nodes.size();
  const double* x = copy.x.data();
  const double* y = copy.y.data();
  const double* z = copy.z.data();
  const double px = node->xyz[0], py = node->xyz[1], pz = node->xyz[2];
  // FindNearestBinNode keeps the first node of the least distance among the
  // live nodes other than the query, the distance being the root of the
  // square it sums as ((dx dx + dy dy) + dz dz), and only below 1e10. Here
  // every square is computed first, as that sum, with the least of them; the
  // nodes whose root equals the least root are those whose square lies in
  // [least, top], top the largest square of that root. The first of them is
  // the answer when it is live and not the query (a node of a smaller root
  // would have a smaller square): otherwise, rarely, the search goes node by
  // node as FindNearestBinNode does, reading the kind only of a node that
  // would become the nearest.
  if (squares_.size() < count) squares_.resize(count);
  double* squares = squares_.data();
  double least = std::numeric_limits<double>::infinity();
  std::size_t s = 0;
#ifdef __SSE2__
  const __m128d qx = _mm_set1_pd(px), qy = _mm_set1_pd(py), qz = _mm_set1_pd(pz);
  __m128d low = _mm_set1_pd(least);
  for (; s + 2 <= count; s += 2) {
    const __m128d dx = _mm_sub_pd(_mm_loadu_pd(x + s), qx);
    const __m128d dy = _mm_sub_pd(_mm_loadu_pd(y + s), qy);
    const __m128d dz = _mm_sub_pd(_mm_loadu_pd(z + s), qz);
    const __m128d d2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
    _mm_storeu_pd(squares + s, d2);
    low = _mm_min_pd(d2, low);  // a NaN square (in the first operand) leaves the least as it was
  }
  double lanes[2];
  _mm_storeu_pd(lanes, low);
  least = lanes[1] < lanes[0] ? lanes[1] : lanes[0];
#endif
  for (; s < count; ++s) {
    const double dx = x[s] - px, dy = y[s] - py, dz = z[s] - pz;
    squares[s] = dx * dx + dy * dy + dz * dz;
    if (squares[s] < least) least = squares[s];
  }
  // No root below 1e10 (or no node): nothing passes the distance test.
  const double root = std::sqrt(least);
  if (!(root < 1e10)) return nullptr;
  double top = least;
  for (double up = std::nextafter(top, std::numeric_limits<double>::infinity()); std::sqrt(up) == root;
       up = std::nextafter(up, std::numeric_limits<double>::infinity()))
    top = up;
  std::size_t first = 0;
  while (first < count && !(squares[first] <= top)) ++first;
  if (first < count) {
    TetMesherNode* m = copy.nodes[first];
    if (m != node && m->kind != kNodeDeleted && m->kind != kNodeUnlinked) return m;
  }
  TetMesherNode* best = nullptr;
  double bound = 1e10;
  double bound2 = std::numeric_limits<double>::infinity();
  for (s = 0; s < count; ++s) {
    TetMesherNode* m = copy.nodes[s];
    if (m == node || !(squares[s] < bound2)) continue;
    if (m->kind == kNodeDeleted || m->kind == kNodeUnlinked) continue;
    const double d = std::sqrt(squares[s]);
    if (d < bound) {
      bound = d;
      bound2 = squares[s];
      best = m;
    }
  }
  return best;
}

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
