#include "tetmesh/queries/MeshStatistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/queries/GeometricMeasures.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/records/ScratchStore.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherKernel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"
#include "tetmesh/records/VectorOps.h"
#include "tetmesh/kernel/GeometryKernel.h"

namespace tetmesher {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxDepthSteps = 99;
// Surface classes that the defect and depth checks leave out.
constexpr int kClassOneSided = 1;
constexpr int kClassPinned = 9;
constexpr int kClassExcluded = 11;

int IndexInTriangle(const TetMesherTriangle* t, const TetMesherNode* n) {
  for (int i = 0; i < 3; ++i)
    if (t->nodes[i] == n) return i;
  return -1;
}

const TetMesherParams* ParamsOf(const TetMesherModel* model) {
  return model != nullptr ? model->params : nullptr;
}

bool Verbose(const TetMesherModel* model) {
  const TetMesherParams* p = ParamsOf(model);
  return p != nullptr && p->verbose != 0;
}

}  // namespace

int ComputeBoundaryEdgeStats(TetMesherSurface* surface) {
  for (TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next) t->mark = 0;
  double sum = 0.0, hi = -1e9, lo = 1e9;
  int n = 0;
  for (TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next) {
    t->mark = 1;
    for (int k = 0; k < 3; ++k) {
      const TetMesherTriangle* nb = t->neighbours[k];
      if (nb == nullptr || nb->mark != 0) continue;
      const double d = Distance(t->nodes[(k + 1) % 3]->xyz, t->nodes[(k + 2) % 3]->xyz);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
      sum += d;
      ++n;
    }
  }
  if (n == 0) {
    // No linked neighbour: every edge of every triangle counts.
    for (const TetMesherTriangle* t = surface->triangles; t != nullptr; t = t->next)
      for (int k = 0; k < 3; ++k) {
        const double d = Distance(t->nodes[(k + 1) % 3]->xyz, t->nodes[(k + 2) % 3]->xyz);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        sum += d;
        ++n;
      }
  }
  const double mean = n > 0 ? sum / n : 0.0;
  if (n == 0) lo = hi = 0.0;
  surface->minEdgeLength = lo;
  surface->maxEdgeLength = hi;
  surface->meanEdgeLength = mean;
  surface->angleTolerance = 1e-6;
  surface->flatAngle = 0.001;
  surface->tolerance = mean * 1e-10;
  surface->mergeDistance = mean * 1e-5;
  if (surface->model != nullptr)
    TetMesherMessage(surface->model->params, "Max/Avg/Min boundary edge length (m): %10.4e %10.4e %10.4e\n",
                     hi, mean, lo);
  return 1;
}

namespace {

// Breadth first over the node balls: the nodes numbered i are the
// unnumbered ball nodes of those numbered i - 1, whatever the order they are
// reached in (a node's own depth marks it taken).
int NumberDepthsByBalls(std::vector<TetMesherNode*>& frontier) {
  std::vector<TetMesherNode*> next;
  int deepest = 0;
  for (int i = 1; i <= kMaxDepthSteps; ++i) {
    next.clear();
    for (const TetMesherNode* n : frontier)
      for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
        for (TetMesherNode* m : static_cast<const TetMesherTetra*>(c->item)->nodes)
          if (m->depth < 0 && m->surfaceClass != kClassExcluded) {
            m->depth = i;
            next.push_back(m);
          }
    if (next.empty()) break;
    deepest = i;
    frontier.swap(next);
  }
  return deepest;
}

// The same over a compact copy: every tetrahedron as four node ids, the
// copied tetrahedra filed by node id, depths in a table by id. The pointer
// chasing through the balls of a large mesh (a cache miss per cell,
// tetrahedron and node) costs far more than the copy.
// Returns -1, having changed nothing, when the node ids are not distinct
// ids up to the model's last one or a tetrahedron lacks a node. The copied
// ids of the tetrahedra, in list order, go to tetraIds when given, and the
// numbered nodes of each depth from 1 on, in list order, to byDepth.
//
// With averaged given, the sizes are averaged too (AverageDepthSizes) from
// the same copy. A node's own list holds its tetrahedra in the order of the
// tetra list while tetrahedra are only added at the heads of both lists and
// taken out of them: the walk that copies the tetrahedra follows each
// node's list along with it and tells, node by node. A node whose list is
// in another order (a tetrahedron given another node moves to the head of
// that node's list) is averaged from its own list instead. *averaged then
// says true and byDepth is left empty; otherwise (a list of such a node
// reaches a node outside the node list) the caller averages.
using NodesByDepth = std::vector<std::vector<TetMesherNode*>>;
bool AverageByCopy(const ScratchVector<std::array<int, 4>>& quads, const ScratchVector<int>& first,
                   const ScratchArray<int>& filed, const ScratchVector<int>& depth,
                   const ScratchVector<std::pair<TetMesherNode*, int>>& listed,
                   const ScratchVector<unsigned char>& ownOrder, int deepest, ScratchStore* scratch);

// The depth of a node id before the numbering: kDepthUnnumbered for a node
// to be numbered, kDepthNever for an excluded one; kIdAbsent: no listed node
// has the id (yet), by which the walk over the node list tells a repeated id.
constexpr int kDepthUnnumbered = -1, kDepthNever = -2, kIdAbsent = -3;

// The mark of a node whose tetrahedra the tetra list met out of the order of
// its own list.
const TetMesherCell kOutOfOrderCell{nullptr, nullptr};

// The arrays by node id that the walk over the node list fills: the depth
// to start from, the nodes in list order with their ids (the depths found
// are written back through these, each write independent of the others,
// instead of through a second walk along the node links), with tracking
// the cell of the node's own list that the next tetrahedron of the node met
// along the tetra list must be (kOutOfOrderCell once one was not), and with
// a copy the listed node that carries each id (a tetrahedron's node must be
// that one for the copy to be handed on).
struct ListedNodes {
  ScratchVector<int> depth;
  ScratchVector<std::pair<TetMesherNode*, int>> listed;
  ScratchVector<const TetMesherCell*> expected;
  ScratchVector<const TetMesherNode*> nodeOfId;
};

// Files the nodes of the node list by id into `nodes` (depth already sized
// and kIdAbsent, expected and nodeOfId sized when tracked and with a copy),
// the nodes also to the copy. False when the ids are not distinct ids up to
// lastId.
bool FileListedNodes(TetMesherModel* model, int lastId, bool tracked, TetraListCopy* copy, ListedNodes& nodes) {
  bool distinct = true;
  WalkNodeList(model, [&](TetMesherNode* n) {
    if (!distinct) return;
    if (n->id < 0 || n->id > lastId || nodes.depth[static_cast<std::size_t>(n->id)] != kIdAbsent) {
      distinct = false;
      return;
    }
    nodes.depth[static_cast<std::size_t>(n->id)] =
        n->depth == 0 ? 0 : n->surfaceClass != kClassExcluded ? kDepthUnnumbered : kDepthNever;
    nodes.listed.emplace_back(n, n->id);
    if (tracked) nodes.expected[static_cast<std::size_t>(n->id)] = n->tetras;
    if (copy != nullptr) {
      nodes.nodeOfId[static_cast<std::size_t>(n->id)] = n;
      copy->nodes.push_back(n);
    }
  });
  return distinct;
}

// Copies the tetra list as four node ids each into quads, the ids of the
// tetrahedra to tetraIds when given and the tetrahedra to the copy while
// *listedNodes holds (it stops holding at a tetrahedron whose node is not
// the listed node of its id). With tracking, follows each node's own list
// along (nodes.expected). False when a tetrahedron lacks a node or has one
// outside the node list.
bool CopyTetraNodes(TetMesherModel* model, int lastId, bool tracked, std::vector<int>* tetraIds, TetraListCopy* copy,
                    bool* listedNodes, ListedNodes& nodes, ScratchVector<std::array<int, 4>>& quads) {
  bool copied = true;
  WalkTetraList(model, true, [&](const TetMesherTetra* t) {
    std::array<int, 4> q;
    for (int k = 0; k < 4 && copied; ++k) {
      const TetMesherNode* m = t->nodes[k];
      if (m == nullptr || m->id < 0 || m->id > lastId || nodes.depth[static_cast<std::size_t>(m->id)] == kIdAbsent)
        copied = false;
      else q[static_cast<std::size_t>(k)] = m->id;
    }
    if (copied) quads.push_back(q);
    if (tetraIds != nullptr) tetraIds->push_back(t->id);
    if (*listedNodes && copied) {
      copy->tetras.push_back(const_cast<TetMesherTetra*>(t));
      for (int k = 0; k < 4; ++k)
        *listedNodes =
            *listedNodes && nodes.nodeOfId[static_cast<std::size_t>(q[static_cast<std::size_t>(k)])] == t->nodes[k];
    }
    if (tracked && copied) {
      // The cells lie at the end of the record, past what the walk fetches
      // ahead: those of a tetrahedron a few steps on (its links are at
      // hand, the walk has passed it) are asked for now.
      const TetMesherTetra* ahead = t;
      for (int step = 0; step < 4 && ahead->next != nullptr; ++step) ahead = ahead->next;
      const char* cells = reinterpret_cast<const char*>(ahead->cells);
      for (std::size_t b = 0; b < sizeof ahead->cells; b += 64) __builtin_prefetch(cells + b);
      __builtin_prefetch(cells + sizeof ahead->cells - 1);
      for (int k = 0; k < 4; ++k) {
        const TetMesherTetraCell& c = t->cells[k];
        const TetMesherCell*& at = nodes.expected[static_cast<std::size_t>(q[static_cast<std::size_t>(k)])];
        at = c.node == t->nodes[k] && c.item == t && at == &c ? c.next : &kOutOfOrderCell;
      }
    }
  });
  return copied;
}

// Files the copied tetrahedra by node id: those of id u are
// filed[first[u] .. first[u + 1]), in copy order (counted, then filed).
void FileTetrasByNode(const ScratchVector<std::array<int, 4>>& quads, ScratchVector<int>& first,
                      ScratchArray<int>& filed, ScratchStore* scratch) {
  for (const std::array<int, 4>& q : quads)
    for (int id : q) ++first[static_cast<std::size_t>(id) + 1];
  for (std::size_t id = 0; id + 1 < first.size(); ++id) first[id + 1] += first[id];
  // Every entry is written below: the storage is not cleared first, which
  // on a large mesh would touch every page of it once more.
  filed.Reset(scratch, static_cast<std::size_t>(first.back()));
  ScratchVector<int> at(first.begin(), first.end() - 1, ScratchAllocator<int>(scratch));
  // The four places written for a tetrahedron lie far apart: those of the
  // tetrahedron a few places ahead are asked for meanwhile.
  constexpr std::size_t kWriteAhead = 8;
  for (std::size_t j = 0; j < quads.size(); ++j) {
    if (j + kWriteAhead < quads.size())
      for (int id : quads[j + kWriteAhead]) __builtin_prefetch(filed.get() + at[static_cast<std::size_t>(id)], 1);
    for (int id : quads[j]) filed[static_cast<std::size_t>(at[static_cast<std::size_t>(id)]++)] = static_cast<int>(j);
  }
}

// Numbers the depths by id from the nodes at depth 0 on: the nodes numbered
// i are the unnumbered nodes of the tetrahedra of those numbered i - 1.
// Returns the deepest depth numbered.
int NumberDepthSteps(const ScratchVector<std::array<int, 4>>& quads, const ScratchVector<int>& first,
                     const ScratchArray<int>& filed, ScratchVector<int>& depth, ScratchStore* scratch) {
  ScratchVector<int> frontier{ScratchAllocator<int>(scratch)}, next{ScratchAllocator<int>(scratch)};
  for (std::size_t id = 0; id < depth.size(); ++id)
    if (depth[id] == 0) frontier.push_back(static_cast<int>(id));
  // The copied tetrahedra of a node lie scattered over the copy: those of
  // the node a few places ahead are asked for while a node is looked at.
  auto fetchAhead = [&first, &filed, &quads](const auto& ids, std::size_t at) {
    if (at >= ids.size()) return;
    const std::size_t u = static_cast<std::size_t>(ids[at]);
    for (int k = first[u]; k < first[u + 1]; ++k)
      __builtin_prefetch(&quads[static_cast<std::size_t>(filed[static_cast<std::size_t>(k)])]);
  };
  constexpr std::size_t kAhead = 4;
  int deepest = 0;
  for (int i = 1; i <= kMaxDepthSteps; ++i) {
    next.clear();
    for (std::size_t f = 0; f < frontier.size(); ++f) {
      fetchAhead(frontier, f + kAhead);
      const int u = frontier[f];
      for (int k = first[static_cast<std::size_t>(u)]; k < first[static_cast<std::size_t>(u) + 1]; ++k)
        for (int x : quads[static_cast<std::size_t>(filed[static_cast<std::size_t>(k)])]) {
          int& d = depth[static_cast<std::size_t>(x)];
          if (d == kDepthUnnumbered) {
            d = i;
            next.push_back(x);
          }
        }
    }
    if (next.empty()) break;
    deepest = i;
    frontier.swap(next);
  }
  return deepest;
}

int NumberDepthsByCopy(TetMesherModel* model, std::vector<int>* tetraIds, NodesByDepth* byDepth,
                       bool* averaged = nullptr, TetraListCopy* copy = nullptr) {
  if (copy != nullptr) {
    copy->tetras.clear();
    copy->nodeIds.clear();
    copy->nodes.clear();
  }
  const int lastId = model->lastNodeId;
  if (lastId < 0) return -1;
  ScratchStore* const scratch = model->scratch;
  ListedNodes nodes{
      ScratchVector<int>(static_cast<std::size_t>(lastId) + 1, kIdAbsent, ScratchAllocator<int>(scratch)),
      ScratchVector<std::pair<TetMesherNode*, int>>{ScratchAllocator<std::pair<TetMesherNode*, int>>(scratch)},
      ScratchVector<const TetMesherCell*>{ScratchAllocator<const TetMesherCell*>(scratch)},
      ScratchVector<const TetMesherNode*>{ScratchAllocator<const TetMesherNode*>(scratch)}};
  const std::size_t ids = nodes.depth.size();
  nodes.listed.reserve(ids);
  const bool tracked = averaged != nullptr;
  if (tracked) nodes.expected.resize(ids, nullptr);
  bool listedNodes = copy != nullptr;
  if (listedNodes) {
    nodes.nodeOfId.resize(ids, nullptr);
    copy->tetras.reserve(static_cast<std::size_t>(std::max(model->tetraCount, 0)));
    copy->nodes.reserve(ids);
  }
  if (!FileListedNodes(model, lastId, tracked, copy, nodes)) {
    if (copy != nullptr) copy->nodes.clear();
    return -1;
  }
  ScratchVector<std::array<int, 4>> quads{ScratchAllocator<std::array<int, 4>>(scratch)};
  quads.reserve(static_cast<std::size_t>(std::max(model->tetraCount, 0)));
  if (tetraIds != nullptr) tetraIds->reserve(quads.capacity());
  const bool copied = CopyTetraNodes(model, lastId, tracked, tetraIds, copy, &listedNodes, nodes, quads);
  const bool handOn = copied && listedNodes;
  if (copy != nullptr && !handOn) {
    copy->tetras.clear();
    copy->nodes.clear();
  }
  if (!copied) {
    if (tetraIds != nullptr) tetraIds->clear();
    return -1;
  }
  // Every list must end with the last tetrahedron of its node: by id, 1
  // for a node averaged from its own list.
  ScratchVector<unsigned char> ownOrder{ScratchAllocator<unsigned char>(scratch)};
  if (tracked) {
    ownOrder.resize(nodes.expected.size());
    for (std::size_t id = 0; id < nodes.expected.size(); ++id) ownOrder[id] = nodes.expected[id] != nullptr ? 1 : 0;
  }
  ScratchVector<int> first(ids + 1, 0, ScratchAllocator<int>(scratch));
  ScratchArray<int> filed;
  FileTetrasByNode(quads, first, filed, scratch);
  const int deepest = NumberDepthSteps(quads, first, filed, nodes.depth, scratch);
  for (const auto& [n, id] : nodes.listed) {
    const int d = nodes.depth[static_cast<std::size_t>(id)];
    if (d > 0) n->depth = d;
  }
  const bool done =
      tracked && AverageByCopy(quads, first, filed, nodes.depth, nodes.listed, ownOrder, deepest, scratch);
  if (averaged != nullptr) *averaged = done;
  if (byDepth != nullptr) {
    byDepth->clear();
    if (!done) {
      byDepth->resize(static_cast<std::size_t>(deepest) + 1);
      for (const auto& [n, id] : nodes.listed) {
        const int d = nodes.depth[static_cast<std::size_t>(id)];
        if (d > 0) (*byDepth)[static_cast<std::size_t>(d)].push_back(n);
      }
    }
  }
  if (handOn) copy->nodeIds = std::move(quads);
  return deepest;
}

// AverageDepthSizes on the copy of NumberDepthsByCopy, whose filed
// tetrahedra of each node are in the order of the node's own list unless
// ownOrder names the node: the neighbours a node averages are met in the
// same order as along its cells, and their sizes are summed in the same
// order. A node that ownOrder names is averaged along its own cells, the
// ids of their nodes read from the tetrahedra. The sizes are kept in a
// table by id while the depths are done one after the other, and written
// back to the numbered nodes at the end. False, having changed nothing,
// when such a node's tetrahedra hold a node that is not the listed node of
// its id: its depth and size are not in the tables.
bool AverageByCopy(const ScratchVector<std::array<int, 4>>& quads, const ScratchVector<int>& first,
                   const ScratchArray<int>& filed, const ScratchVector<int>& depth,
                   const ScratchVector<std::pair<TetMesherNode*, int>>& listed,
                   const ScratchVector<unsigned char>& ownOrder, int deepest, ScratchStore* scratch) {
  ScratchVector<double> size(depth.size(), 0.0, ScratchAllocator<double>(scratch));
  std::vector<std::vector<int>> level(static_cast<std::size_t>(std::max(deepest, 0)) + 1);
  // By id, the listed node, for the nodes averaged along their own cells.
  std::vector<const TetMesherNode*> nodeOf;
  for (const auto& [n, id] : listed) {
    const std::size_t i = static_cast<std::size_t>(id);
    size[i] = n->size;
    if (depth[i] >= 1 && depth[i] <= deepest) {
      level[static_cast<std::size_t>(depth[i])].push_back(id);
      if (ownOrder[i] != 0 && nodeOf.empty()) nodeOf.resize(depth.size(), nullptr);
    }
  }
  if (!nodeOf.empty())
    for (const auto& [n, id] : listed) nodeOf[static_cast<std::size_t>(id)] = n;
  std::vector<int> counted;
  constexpr std::size_t kAhead = 4;
  for (int i = 1; i <= deepest; ++i) {
    const std::vector<int>& nodes = level[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      // The copied tetrahedra of the node a few places ahead are asked for
      // meanwhile: they lie scattered over the copy.
      if (j + kAhead < nodes.size()) {
        const std::size_t ahead = static_cast<std::size_t>(nodes[j + kAhead]);
        for (int k = first[ahead]; k < first[ahead + 1]; ++k)
          __builtin_prefetch(&quads[static_cast<std::size_t>(filed[static_cast<std::size_t>(k)])]);
      }
      const int u = nodes[j];
      const std::size_t at = static_cast<std::size_t>(u);
      counted.clear();
      auto count = [&](int x) {
        const std::size_t m = static_cast<std::size_t>(x);
        if (x != u && depth[m] == i - 1 && size[m] > 0.0 &&
            std::find(counted.begin(), counted.end(), x) == counted.end())
          counted.push_back(x);
      };
      if (ownOrder[at] != 0) {
        for (const TetMesherCell* c = nodeOf[at]->tetras; c != nullptr; c = c->next)
          for (const TetMesherNode* m : static_cast<const TetMesherTetra*>(c->item)->nodes) {
            if (m == nullptr || m->id < 0 || static_cast<std::size_t>(m->id) >= nodeOf.size() ||
                nodeOf[static_cast<std::size_t>(m->id)] != m)
              return false;
            count(m->id);
          }
      } else {
        for (int k = first[at]; k < first[at + 1]; ++k)
          for (const int x : quads[static_cast<std::size_t>(filed[static_cast<std::size_t>(k)])]) count(x);
      }
      if (counted.empty()) continue;
      double sum = 0.0;
      for (auto it = counted.rbegin(); it != counted.rend(); ++it) sum += size[static_cast<std::size_t>(*it)];
      size[at] = sum / static_cast<int>(counted.size());
    }
  }
  for (const auto& [n, id] : listed)
    if (depth[static_cast<std::size_t>(id)] >= 1) n->size = size[static_cast<std::size_t>(id)];
  return true;
}

// The depth-0 nodes (surface nodes that are neither one-sided nor excluded)
// and every other node at -1: the start of the numbering.
void SeedDepths(TetMesherModel* model) {
  WalkNodeList(model, [](TetMesherNode* n) {
    n->depth =
        (n->triangles != nullptr && n->surfaceClass != kClassOneSided && n->surfaceClass != kClassExcluded)
            ? 0
            : -1;
  });
}

// The nodes of each depth from 1 to deepest in list order.
NodesByDepth CollectByDepth(const TetMesherModel* model, int deepest) {
  NodesByDepth byDepth(static_cast<std::size_t>(std::max(deepest, 0)) + 1);
  WalkNodeList(model, [&byDepth, deepest](TetMesherNode* n) {
    if (n->depth >= 1 && n->depth <= deepest) byDepth[static_cast<std::size_t>(n->depth)].push_back(n);
  });
  return byDepth;
}

// The numbering from the seeded depths; the numbered nodes of each depth,
// in list order, go to byDepth when given.
int NumberSeededDepths(TetMesherModel* model, std::vector<int>* tetraIds, NodesByDepth* byDepth,
                       bool* averaged = nullptr, TetraListCopy* copy = nullptr) {
  const int deepest = NumberDepthsByCopy(model, tetraIds, byDepth, averaged, copy);
  if (deepest >= 0) return deepest;
  if (averaged != nullptr) *averaged = false;
  std::vector<TetMesherNode*> frontier;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next)
    if (n->depth == 0) frontier.push_back(n);
  const int reached = NumberDepthsByBalls(frontier);
  if (byDepth != nullptr) *byDepth = CollectByDepth(model, reached);
  return reached;
}

// The averaged size of n (depth i) from its tetrahedra in the order of its
// own list: the mean of the sizes of its neighbours of depth i - 1 with a
// positive size, or its own size when it has none.
double AveragedSize(const TetMesherNode* n, int i, const std::vector<TetMesherTetra*>& tetras,
                    std::vector<const TetMesherNode*>& counted) {
  // The neighbours that count in the order of the collected neighbour
  // list: the order of first meeting over the node's tetra list. Leaving
  // the others out keeps the order of those kept.
  counted.clear();
  for (const TetMesherTetra* t : tetras)
    for (const TetMesherNode* m : t->nodes)
      if (m != n && m->depth == i - 1 && m->size > 0.0 &&
          std::find(counted.begin(), counted.end(), m) == counted.end())
        counted.push_back(m);
  double sum = 0.0;
  // Summed in the order of the collected neighbour list.
  for (auto it = counted.rbegin(); it != counted.rend(); ++it) sum += (*it)->size;
  return counted.empty() ? n->size : sum / static_cast<int>(counted.size());
}

// Averages the sizes of the nodes of depth i listed in level, which read
// only the final sizes of depth i - 1: a run of them at a time, with their
// lists gathered side by side. After each node, averaged(node, its tetras).
template <class Averaged>
void AverageLevel(const std::vector<TetMesherNode*>& level, int i, NodeBallRun& run,
                  std::vector<const TetMesherNode*>& counted, Averaged averaged) {
  for (std::size_t first = 0; first < level.size(); first += NodeBallRun::kWidth) {
    const std::size_t width = std::min(NodeBallRun::kWidth, level.size() - first);
    run.GatherTetras(level.data() + first, width);
    for (std::size_t j = 0; j < width; ++j)
      for (const TetMesherTetra* t : run.Tetras(j))
        for (const TetMesherNode* m : t->nodes) __builtin_prefetch(m);
    for (std::size_t j = 0; j < width; ++j) {
      TetMesherNode* n = level[first + j];
      n->size = AveragedSize(n, i, run.Tetras(j), counted);
      averaged(n, run.Tetras(j));
    }
  }
}

// AverageDepthSizes over the nodes of each depth, depth 1 to deepest.
void AverageByDepth(const NodesByDepth& byDepth, int deepest) {
  NodeBallRun run;
  std::vector<const TetMesherNode*> counted;
  for (int i = 1; i <= deepest; ++i)
    AverageLevel(byDepth[static_cast<std::size_t>(i)], i, run, counted,
                 [](const TetMesherNode*, const std::vector<TetMesherTetra*>&) {});
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the last refresh of depths and sizes started from and gave: the ids
// of the tetrahedra in list order, each node id's start of the numbering,
// and each node id's depth and size at its end. Tetrahedron ids are never
// given twice (lastTetraId only grows), and a tetrahedron's nodes change
// only when it is made, unlinked or given another node (counted in
// replacedTetraNodes): with neither a new tetrahedron nor a replaced node
// since, the same ids in the same order are the same tetrahedra with the
// same nodes, and every node's own list is as it was. A refresh that finds
// that and the same nodes with the same start numbers the depths as before,
// and takes them from here. A node's averaged size is then what the last
// refresh left it unless the size of a neighbour it averages, or (when it
// has none to average) its own size, differs from what the last refresh
// left: only such nodes are averaged again, depth by depth, and a change
// found passes on to the depth below.
class LastDepthsAndSizes {
 public:
  static LastDepthsAndSizes& Of(const TetMesherModel* model) {
    thread_local LastDepthsAndSizes last;
    if (last.model_ != model || last.serial_ != model->serial) {
      last.Forget();
      last.model_ = model;
      last.serial_ = model->serial;
    }
    return last;
  }
  void Forget() {
    valid_ = false;
    tetraIds_.clear();
  }
  // After SeedDepths: the nodes, each with the same start, are those of
  // the last refresh but for nodes since taken out of the list, and the
  // tetrahedra are the same, in the same order. A node taken out lay in
  // none of them (the list held every node of a tetrahedron then): it
  // reached no node and gave no size to any.
  bool SameMesh(const TetMesherModel* model) const {
    if (!valid_ || model->lastNodeId != lastId_ || model->lastTetraId != lastTetraId_ ||
        model->replacedTetraNodes != replacedTetraNodes_)
      return false;
    std::vector<unsigned char> met(start_.size(), 0);
    bool kept = true;
    WalkNodeList(model, [&](const TetMesherNode* n) {
      if (!kept) return;
      if (n->id < 0 || n->id > lastId_) {
        kept = false;
        return;
      }
      const std::size_t id = static_cast<std::size_t>(n->id);
      if (met[id] != 0 || start_[id] == kAbsent || start_[id] != StartOf(n)) kept = false;
      met[id] = 1;
    });
    if (!kept) return false;
    std::size_t t = 0;
    bool same = true;
    WalkTetraList(model, false, [&](const TetMesherTetra* x) {
      same = same && t < tetraIds_.size() && x->id == tetraIds_[t];
      ++t;
    });
    return same && t == tetraIds_.size();
  }
  // After a full numbering and averaging; tetraIds are those the numbering
  // met (none when it could not copy the tetrahedra).
  void Keep(const TetMesherModel* model, std::vector<int>& tetraIds) {
    valid_ = false;
    tetraIds_.swap(tetraIds);
    lastId_ = model->lastNodeId;
    lastTetraId_ = model->lastTetraId;
    replacedTetraNodes_ = model->replacedTetraNodes;
    if (tetraIds_.empty() || lastId_ < 0) return;
    const std::size_t ids = static_cast<std::size_t>(lastId_) + 1;
    start_.assign(ids, kAbsent);
    depth_.assign(ids, -1);
    size_.assign(ids, 0.0);
    WalkNodeList(model, [this](const TetMesherNode* n) {
      const std::size_t id = static_cast<std::size_t>(n->id);
      start_[id] = StartOf(n);
      depth_[id] = n->depth;
      size_[id] = n->size;
    });
    maxDepth_ = model->maxDepth;
    valid_ = true;
  }
  // In place of the numbering and the averaging when SameMesh holds.
  void Renew(TetMesherModel* model) {
    std::vector<unsigned char> start(start_.size(), kAbsent);
    WalkNodeList(model, [this, &start](TetMesherNode* n) {
      start[static_cast<std::size_t>(n->id)] = StartOf(n);
      n->depth = depth_[static_cast<std::size_t>(n->id)];
    });
    start_.swap(start);
    model->maxDepth = maxDepth_;
    const int deepest = std::max(maxDepth_, 0);
    std::vector<std::vector<TetMesherNode*>> below(static_cast<std::size_t>(deepest) + 1);
    std::vector<unsigned char> queued(size_.size(), 0);
    std::vector<TetMesherTetra*> tetras;
    // The nodes one depth below n (its tetrahedra given) that average its
    // size.
    auto queueBelow = [&](const TetMesherNode* n, const std::vector<TetMesherTetra*>& around) {
      if (n->depth < 0 || n->depth >= deepest) return;
      for (const TetMesherTetra* t : around)
        for (TetMesherNode* m : t->nodes) {
          const std::size_t id = static_cast<std::size_t>(m->id);
          if (m->depth != n->depth + 1 || queued[id] != 0) continue;
          queued[id] = 1;
          below[static_cast<std::size_t>(m->depth)].push_back(m);
        }
    };
    // A numbered node whose size changed since (a one-sided surface node is
    // numbered from inside, and its size comes from the surface first) is
    // averaged again itself; any other node whose size changed passes the
    // change on.
    WalkNodeList(model, [&](TetMesherNode* n) {
      double& kept = size_[static_cast<std::size_t>(n->id)];
      if (SameBits(n->size, kept)) return;
      if (n->depth >= 1) {
        queued[static_cast<std::size_t>(n->id)] = 1;
        below[static_cast<std::size_t>(n->depth)].push_back(n);
        return;
      }
      kept = n->size;
      tetras.clear();
      for (const TetMesherCell* c = n->tetras; c != nullptr; c = c->next)
        tetras.push_back(static_cast<TetMesherTetra*>(c->item));
      queueBelow(n, tetras);
    });
    // Depth by depth, as AverageDepthSizes does it: the nodes queued at a
    // depth are all known before the first of them is averaged, and their
    // lists are gathered a run at a time.
    NodeBallRun run;
    std::vector<const TetMesherNode*> counted;
    for (int i = 1; i <= deepest; ++i)
      AverageLevel(below[static_cast<std::size_t>(i)], i, run, counted,
                   [&](const TetMesherNode* n, const std::vector<TetMesherTetra*>& around) {
                     double& kept = size_[static_cast<std::size_t>(n->id)];
                     if (SameBits(n->size, kept)) return;
                     kept = n->size;
                     queueBelow(n, around);
                   });
  }

 private:
  enum : unsigned char { kAbsent, kSeed, kOpen, kNever };
  static unsigned char StartOf(const TetMesherNode* n) {
    return n->depth == 0 ? kSeed : n->surfaceClass == kClassExcluded ? kNever : kOpen;
  }
  const TetMesherModel* model_ = nullptr;
  std::uint64_t serial_ = 0;
  bool valid_ = false;
  int lastId_ = -1, maxDepth_ = 0, lastTetraId_ = 0, replacedTetraNodes_ = 0;
  std::vector<int> tetraIds_;
  std::vector<unsigned char> start_;
  std::vector<int> depth_;
  std::vector<double> size_;
};

}  // namespace

void NodeBallRun::GatherTetras(TetMesherNode* const* nodes, std::size_t count) {
  const TetMesherCell* at[kWidth];
  for (std::size_t j = 0; j < count; ++j) {
    tetras_[j].clear();
    at[j] = nodes[j]->tetras;
  }
  for (bool more = true; more;) {
    more = false;
    for (std::size_t j = 0; j < count; ++j) {
      if (at[j] == nullptr) continue;
      TetMesherTetra* t = static_cast<TetMesherTetra*>(at[j]->item);
      __builtin_prefetch(t);
      tetras_[j].push_back(t);
      at[j] = at[j]->next;
      more = more || at[j] != nullptr;
    }
  }
}

void NodeBallRun::Gather(TetMesherNode* const* nodes, std::size_t count) {
  GatherTetras(nodes, count);
  for (std::size_t j = 0; j < count; ++j)
    for (const TetMesherTetra* t : tetras_[j])
      for (const TetMesherNode* m : t->nodes) __builtin_prefetch(m);
  for (std::size_t j = 0; j < count; ++j) {
    std::vector<TetMesherNode*>& ball = balls_[j];
    ball.clear();
    for (const TetMesherTetra* t : tetras_[j])
      for (TetMesherNode* m : t->nodes)
        if (m != nodes[j] && std::find(ball.begin(), ball.end(), m) == ball.end()) ball.push_back(m);
  }
}

void NumberDepths(TetMesherModel* model) {
  SeedDepths(model);
  model->maxDepth = NumberSeededDepths(model, nullptr, nullptr);
}

void NumberDepthsAndAverageSizes(TetMesherModel* model) {
  SeedDepths(model);
  bool averaged = false;
  NodesByDepth byDepth;
  model->maxDepth = NumberSeededDepths(model, nullptr, &byDepth, &averaged);
  if (!averaged) AverageByDepth(byDepth, model->maxDepth);
}

void AverageDepthSizes(TetMesherModel* model) {
  // The nodes of each depth in list order, gathered in one sweep: a node of
  // depth i reads only sizes of depth i - 1, final once that depth is done,
  // so the balls of a run of them can be gathered before any is averaged.
  AverageByDepth(CollectByDepth(model, model->maxDepth), model->maxDepth);
}

void RefreshSurfaceAndSizes(TetMesherModel* model) { RefreshSurfaceAndSizes(model, nullptr); }

void RefreshSurfaceAndSizes(TetMesherModel* model, TetraListCopy* copy) {
  if (copy != nullptr) {
    copy->tetras.clear();
    copy->nodeIds.clear();
    copy->nodes.clear();
  }
  FreeSurfaceTriangles(model->surface);
  RebuildSurfaceFromTetras(model);
  model->surface->linked = 1;
  LastDepthsAndSizes& last = LastDepthsAndSizes::Of(model);
  ComputeNodeSizes(model->surface);
  SeedDepths(model);
  if (last.SameMesh(model)) {
    last.Renew(model);
    return;
  }
  last.Forget();
  // The numbering hands over the nodes of each depth, which the averaging
  // would otherwise gather in another walk over the node list.
  std::vector<int> tetraIds;
  NodesByDepth byDepth;
  bool averaged = false;
  model->maxDepth = NumberSeededDepths(model, &tetraIds, &byDepth, &averaged, copy);
  if (!averaged) AverageByDepth(byDepth, model->maxDepth);
  last.Keep(model, tetraIds);
}

namespace {

// Whether the test of q against the face a b c with its unit normal (the
// dot product of q - a and the normal of TriangleNormal) surely finds it
// positive, told without the root and the divisions: the same cross
// product unscaled, and its dot product with q - a above its rounding by
// far (1e-9 of the sum of the terms' sizes). A cross product whose squared
// length lies outside the range of normal numbers is left to the test.
bool SurelyAbove(const double* a, const double* b, const double* c, const double* q) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  if (!(n2 > 1e-280 && n2 < 1e280)) return false;
  const double w[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
  const double t[3] = {w[0] * n[0], w[1] * n[1], w[2] * n[2]};
  return t[0] + t[1] + t[2] > 1e-9 * (std::fabs(t[0]) + std::fabs(t[1]) + std::fabs(t[2]));
}

}  // namespace

namespace {

// FindInvertedPairs once every tetrahedron's visited mark is 0.
int FindInvertedPairsCleared(TetMesherModel* model) {
  ReleaseStatsArrays(model->stats);
  // Each tetrahedron reads its neighbours and their opposite nodes: the
  // list walk fetches t and its nodes early, and the neighbours of t are
  // fetched here a few tetrahedra before t is looked at. The order of the
  // checks is the list order, as the visited marks need.
  constexpr std::size_t kLag = 8, kMid = 6;
  TetMesherTetra* lagged[kLag];
  std::size_t met = 0;
  bool inverted = false;
  auto check = [&inverted](TetMesherTetra* t) {
    if (inverted || t->state == kTetraDeleted || t->state == kTetraSpecial) return;
    t->visited = 1;
    for (int k = 0; k < 4; ++k) {
      const TetMesherTetra* p = t->neighbours[k];
      if (p == nullptr || p->visited != 0 || p->state == kTetraSpecial) continue;
      int j = 0;
      while (j < 4 && p->neighbours[j] != t) ++j;
      if (j == 4) continue;
      TetMesherNode* face[3];
      TetMesherTetraFaceNodes(t, k, face);
      const TetMesherNode* q = p->nodes[j];
      if (q == nullptr || face[0] == nullptr || face[1] == nullptr || face[2] == nullptr) continue;
      if (SurelyAbove(face[0]->xyz, face[1]->xyz, face[2]->xyz, q->xyz)) continue;
      double n[3], w[3];
      TriangleNormal(face[0]->xyz, face[1]->xyz, face[2]->xyz, n);
      Sub(q->xyz, face[0]->xyz, w);
      if (Dot(w, n) <= 0.0) {
        inverted = true;
        return;
      }
    }
  };
  WalkTetraList(model, true, TetraLines::kBoth, [&](TetMesherTetra* t) {
    // A neighbour's visited mark and links are on its second record line,
    // its state and nodes on the first: both are read.
    for (const TetMesherTetra* p : t->neighbours)
      if (p != nullptr) {
        __builtin_prefetch(p);
        __builtin_prefetch(p->neighbours);
      }
    // A couple of steps before its check, the neighbours of a tetrahedron
    // are at hand: the check reads the position of each neighbour's node
    // opposite the shared face, which lies anywhere. The nodes of each
    // neighbour are asked for then, all four: telling the opposite one
    // would wait for the neighbour's links on its second line.
    if (met >= kMid) {
      const TetMesherTetra* soon = lagged[(met - kMid) % kLag];
      for (const TetMesherTetra* p : soon->neighbours) {
        if (p == nullptr) continue;
        for (const TetMesherNode* m : p->nodes)
          if (m != nullptr) __builtin_prefetch(m->xyz);
      }
    }
    TetMesherTetra*& slot = lagged[met % kLag];
    if (met >= kLag) check(slot);
    slot = t;
    ++met;
  });
  for (std::size_t k = met > kLag ? met - kLag : 0; k < met; ++k) check(lagged[k % kLag]);
  if (inverted) {
    if (model->stats != nullptr) model->stats->defectFound = 1;
    return 1;
  }
  if (model->stats != nullptr) model->stats->invertedPairs = 0;
  return 0;
}

}  // namespace

int FindInvertedPairs(TetMesherModel* model) {
  WalkTetraList(model, false, TetraLines::kBoth, [](TetMesherTetra* t) { t->visited = 0; });
  return FindInvertedPairsCleared(model);
}

int IsNodeFanSplit(const TetMesherNode* node) {
  int count = 0;
  for (const TetMesherCell* c = node->triangles; c != nullptr; c = c->next) ++count;
  if (count == 0) return 0;
  const TetMesherTriangle* first = static_cast<const TetMesherTriangle*>(node->triangles->item);
  int at = IndexInTriangle(first, node);
  if (at < 0) return 0;
  const TetMesherNode* q = first->nodes[(at + 2) % 3];
  const TetMesherTriangle* r = first;
  int k = 1;
  // One step per triangle of the node: consistent links close the fan by
  // then, so a longer walk runs around a cycle that misses the first one.
  for (int step = 0; step < count; ++step) {
    at = IndexInTriangle(r, node);
    if (at < 0) return 0;
    const TetMesherNode* next = r->nodes[(at + 1) % 3];
    int third = (at + 2) % 3;
    if (next == q) {
      next = r->nodes[(at + 2) % 3];
      third = (at + 1) % 3;
    }
    const TetMesherTriangle* across = r->neighbours[third];
    if (across == nullptr) return 0;
    if (across == first) return k != count ? 1 : 0;
    ++k;
    q = next;
    r = across;
  }
  return 1;
}

int FindNonManifoldNodes(TetMesherModel* model) {
  ReleaseStatsArrays(model->stats);
  std::vector<int> ids;
  WalkNodeList(model, [model, &ids](const TetMesherNode* n) {
    if (n->triangles == nullptr || n->surfaceClass == kClassPinned || n->surfaceClass == kClassExcluded)
      return;
    if (IsNodeFanSplit(n) == 0) return;
    if (model->stats != nullptr) model->stats->nonManifoldNodes = model->stats->defectFound = 1;
    ids.push_back(n->id);
  });
  TetMesherStats* stats = model->stats;
  if (stats == nullptr) return static_cast<int>(ids.size());
  if (ids.empty()) {
    stats->nonManifoldNodes = 0;
    return 0;
  }
  TetMesherPool* pool = TetMesherPool::OwnerOf(stats);
  stats->reportIds = static_cast<int*>(pool->Allocate(sizeof(int) * ids.size()));
  stats->reportValues = static_cast<double*>(pool->Allocate(sizeof(double) * ids.size()));
  if (stats->reportIds != nullptr) std::copy(ids.begin(), ids.end(), stats->reportIds);
  return static_cast<int>(ids.size());
}

bool FarthestNeighboursByWalk(const TetMesherModel* model, const std::vector<TetMesherNode*>& all,
                              const std::vector<TetMesherNode*>& nodes, std::vector<double>& far,
                              std::vector<TetMesherNode*>& farthest) {
  constexpr double kNear = 1e-12;
  const int lastId = model->lastNodeId;
  if (lastId < 0) return false;
  constexpr int kNotListed = -1, kAbsent = -2;
  // By node id, all a node's walk reads and writes in one record: its place
  // in nodes (or kNotListed, kAbsent), the farthest so far and its square.
  struct Entry {
    TetMesherNode* farthest;
    double far2;
    int slot;
    unsigned char tied;       // another neighbour may be as far
    unsigned char undecided;  // a distance was not a number
  };
  std::vector<Entry> entries(static_cast<std::size_t>(lastId) + 1, Entry{nullptr, 0.0, kAbsent, 0, 0});
  for (const TetMesherNode* n : all) {
    if (n->id < 0 || n->id > lastId || entries[static_cast<std::size_t>(n->id)].slot != kAbsent) return false;
    entries[static_cast<std::size_t>(n->id)].slot = kNotListed;
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) entries[static_cast<std::size_t>(nodes[i]->id)].slot = static_cast<int>(i);
  bool valid = true;
  auto visit = [&](const TetMesherTetra* t) {
    if (!valid) return;
    Entry* e[4];
    for (int k = 0; k < 4; ++k) {
      const TetMesherNode* m = t->nodes[k];
      if (m == nullptr || m->id < 0 || m->id > lastId || entries[static_cast<std::size_t>(m->id)].slot == kAbsent) {
        valid = false;
        return;
      }
      e[k] = &entries[static_cast<std::size_t>(m->id)];
    }
    // Each edge's square once: (a - b)^2 and (b - a)^2 are the same number.
    double d2[4][4];
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) d2[i][j] = d2[j][i] = SquaredDistance(t->nodes[j]->xyz, t->nodes[i]->xyz);
    for (int i = 0; i < 4; ++i) {
      if (e[i]->slot < 0) continue;
      Entry& at = *e[i];
      const TetMesherNode* n = t->nodes[i];
      for (int j = 0; j < 4; ++j) {
        TetMesherNode* m = t->nodes[j];
        if (m == n || m->size < 0.0 || m == at.farthest) continue;
        const double d = d2[i][j];
        if (d != d) {
          // A distance that is not a number: the ball's own walk decides,
          // whatever comes later.
          at.undecided = 1;
          continue;
        }
        if (at.farthest == nullptr || d > at.far2 * (1.0 + kNear)) {
          at.far2 = d;
          at.farthest = m;
          at.tied = 0;
        } else if (d >= at.far2 * (1.0 - kNear)) {
          // The roots of the two may be equal: left to the ball.
          at.tied = 1;
          if (d > at.far2) {
            at.far2 = d;
            at.farthest = m;
          }
        }
      }
    }
  };
  // The records of a tetrahedron's nodes are at hand when the list walk
  // hands it over, and their entries are scattered by id: they are asked
  // for then, and the tetrahedron is looked at a few steps later.
  constexpr std::size_t kLag = 4;
  const TetMesherTetra* lagged[kLag];
  std::size_t met = 0;
  WalkTetraList(model, true, [&](const TetMesherTetra* t) {
    for (const TetMesherNode* m : t->nodes)
      if (m != nullptr && m->id >= 0 && m->id <= lastId) __builtin_prefetch(&entries[static_cast<std::size_t>(m->id)], 1);
    const TetMesherTetra*& slot = lagged[met % kLag];
    if (met >= kLag) visit(slot);
    slot = t;
    ++met;
  });
  for (std::size_t k = met > kLag ? met - kLag : 0; k < met; ++k) visit(lagged[k % kLag]);
  if (!valid) return false;
  far.assign(nodes.size(), 0.0);
  farthest.assign(nodes.size(), nullptr);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Entry& at = entries[static_cast<std::size_t>(nodes[i]->id)];
    if (at.tied != 0 || at.undecided != 0) continue;
    farthest[i] = at.farthest;
    far[i] = std::sqrt(at.far2);
  }
  return true;
}

int ComputeEdgeLengthRatio(TetMesherModel* model) { return ComputeEdgeLengthRatio(model, nullptr); }

int ComputeEdgeLengthRatio(TetMesherModel* model, FarthestNeighbours* kept) {
  ReleaseStatsArrays(model->stats);
  const TetMesherParams* params = ParamsOf(model);
  const double limit = params != nullptr ? params->edgeRatioLimit : 2.0;
  double best = 1.0;
  bool found = false;
  int over = 0;
  // The node list is followed once: its records lie scattered, and each
  // step waits for the one before.
  std::vector<TetMesherNode*> all;
  all.reserve(static_cast<std::size_t>(std::max(model->nodeCount, 0)));
  WalkNodeList(model, [&all](TetMesherNode* n) { all.push_back(n); });
  // The nodes walked for: the interior ones, and with kept the other
  // long-edge candidates too (depth above 0 and a size, not excluded);
  // inner lists the places of the interior ones.
  std::vector<TetMesherNode*> nodes;
  std::vector<std::size_t> inner;
  for (TetMesherNode* n : all) {
    if (n->depth <= 0 || n->surfaceClass == kClassExcluded || !(n->size > 0.0)) continue;
    if (n->triangles != nullptr && kept == nullptr) continue;
    if (n->triangles == nullptr) inner.push_back(nodes.size());
    nodes.push_back(n);
  }
  // Nothing changes the mesh here. Each node's farthest neighbour comes from
  // one walk over the tetrahedra; the balls of the interior nodes the walk
  // leaves open (equally far neighbours, or every node when the walk cannot
  // be used) are gathered a run at a time.
  std::vector<double> far;
  std::vector<TetMesherNode*> farthest;
  const bool walked = FarthestNeighboursByWalk(model, all, nodes, far, farthest);
  std::vector<std::size_t> open;
  for (std::size_t i : inner)
    if (!walked || farthest[i] == nullptr) open.push_back(i);
  if (!walked) {
    far.assign(nodes.size(), 0.0);
    farthest.assign(nodes.size(), nullptr);
  }
  NodeBallRun run;
  TetMesherNode* runNodes[NodeBallRun::kWidth];
  for (std::size_t first = 0; first < open.size(); first += NodeBallRun::kWidth) {
    const std::size_t count = std::min(NodeBallRun::kWidth, open.size() - first);
    for (std::size_t j = 0; j < count; ++j) runNodes[j] = nodes[open[first + j]];
    run.Gather(runNodes, count);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t i = open[first + j];
      farthest[i] = FarthestBallNode(runNodes[j], run.Ball(j), &far[i]);
    }
  }
  for (std::size_t i : inner) {
    const TetMesherNode* n = nodes[i];
    const TetMesherNode* q = farthest[i];
    if (q == nullptr || q->triangles != nullptr || q->surfaceClass == kClassExcluded) continue;
    const double e = far[i] / std::max(q->size, n->size);
    if (e > limit) ++over;
    if (e > best) {
      best = e;
      found = true;
    }
  }
  if (model->stats != nullptr) model->stats->edgeLengthRatio = best;
  if (found && (best > limit || model->stage == 45))
    TetMesherMessage(params, "Maximum edge length ratio (internal/surface): %.1f.\n", best);
  if (kept != nullptr) {
    // A node without a farthest neighbour is marked open too: it is looked
    // up in its ball when asked for.
    kept->nodes.swap(nodes);
    kept->farthest.swap(farthest);
    kept->far.swap(far);
  }
  return over;
}

int UpdateAspectStatistics(TetMesherModel* model) {
  ReleaseStatsArrays(model->stats);
  double sum = 0.0, worst = 0.0;
  WalkTetraList(model, false, [&sum, &worst](TetMesherTetra* t) {
    if (t->state == kTetraSpecial) return;
    if (t->aspectRatio < 0.0)
      t->aspectRatio =
          TetraAspectRatio(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz);
    sum += t->aspectRatio;
    worst = std::max(worst, t->aspectRatio);
  });
  model->meanAspectRatio = model->tetraCount > 0 ? sum / model->tetraCount : 0.0;
  model->worstAspectRatio = worst;
  return 1;
}

namespace {

// The smallest and the largest dihedral angle over the tetrahedra (deleted
// and special ones left out), as TetraDihedralRange measures each: lo stays
// at pi and hi at 0 where no angle is below or above them. Each face normal
// is computed once instead of once for each of its three edges, and the
// angle, pi - acos(c) of the cosine c of the two normals, is taken only for
// an edge that can change lo or hi: the angle grows with c, and its slope is
// at least 1, so a cosine above that of the present smallest angle by
// kMargin gives an angle above it by far more than the rounding of acos and
// of the subtraction, and likewise below that of the present largest.
// The tetrahedra are handed over one by one, in list order.
class DihedralExtremes {
 public:
  DihedralExtremes(double lo, double hi) : low_(lo), high_(hi) {}
  double Low() const { return low_; }
  double High() const { return high_; }
  void Add(const TetMesherTetra* t) {
    constexpr double kMargin = 1e-9;
    constexpr int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    if (t->state == kTetraDeleted || t->state == kTetraSpecial) return;
    double normal[4][3];
    for (int k = 0; k < 4; ++k) {
      const int* f = kTetraFaceNodes[k];
      TriangleNormal(t->nodes[f[0]]->xyz, t->nodes[f[1]]->xyz, t->nodes[f[2]]->xyz, normal[k]);
    }
    for (const auto& e : kEdges) {
      const double c = Dot(normal[e[0]], normal[e[1]]);
      if (c > lowBar_ && c < highBar_) continue;
      const double d = kPi - UnitVectorAngle(normal[e[0]], normal[e[1]]);
      if (d < low_) {
        low_ = d;
        lowBar_ = c + kMargin;
      }
      if (d > high_) {
        high_ = d;
        highBar_ = c - kMargin;
      }
    }
  }

 private:
  double low_, high_;
  // A cosine above lowBar cannot lower low, one below highBar cannot raise
  // high; neither bar holds before an angle has set its bound.
  double lowBar_ = HUGE_VAL, highBar_ = -HUGE_VAL;
};

}  // namespace

int ReportMeshStatistics(TetMesherModel* model) {
  RefreshSurfaceAndSizes(model);
  const TetMesherParams* params = ParamsOf(model);
  TetMesherStats* stats = model->stats;
  double sum = 0.0, smallest = 1e307;
  int zero = 0;
  // The checks below change neither a position nor a tetrahedron: the one
  // walk over the tetrahedra also clears their visited marks for the search
  // for inverted pairs and, when the angles are reported, measures them.
  const bool angles = params != nullptr && params->verbose != 0;
  DihedralExtremes range(kPi, 0.0);
  WalkTetraList(model, true, TetraLines::kBoth, [&](TetMesherTetra* t) {
    const double v =
        std::fabs(TetraSignedVolume(t->nodes[0]->xyz, t->nodes[1]->xyz, t->nodes[2]->xyz, t->nodes[3]->xyz));
    sum += v;
    smallest = std::min(smallest, v);
    if (v <= 3e-308) ++zero;
    t->visited = 0;
    if (angles) range.Add(t);
  });
  if (stats != nullptr) stats->totalVolume = sum;
  if (Verbose(model)) {
    if (zero == 0) {
      TetMesherMessage(params, "Min Volume = %e\n", smallest);
    } else {
      TetMesherMessage(params, "Zero Volume Elements = %5d\n", zero);
      if (stats != nullptr) stats->defectFound = 1;
    }
  }
  FindInvertedPairsCleared(model);
  FindNonManifoldNodes(model);
  if (CheckSurfaceEdges(model) == 0 && CheckTetraList(model) == 0) model->meshValid = 1;
  if (params != nullptr && (params->angleStatistics != 0 || params->verbose != 0)) {
    ComputeEdgeLengthRatio(model);
    if (params->verbose != 0) {
      ReleaseStatsArrays(stats);
      const double lo = range.Low(), hi = range.High();
      TetMesherMessage(params, "Min/Max interfacial angle: %.2f %.1f\n", lo * 180.0 / kPi, hi * 180.0 / kPi);
      if (stats != nullptr) {
        stats->maxInterfacialAngle = hi;
        stats->minInterfacialAngle = lo;
      }
    }
  }
  return 1;
}

}  // namespace tetmesher
