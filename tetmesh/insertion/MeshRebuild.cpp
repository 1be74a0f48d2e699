#include "tetmesh/insertion/MeshRebuild.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "tetmesh/records/CellLists.h"
#include "tetmesh/insertion/DelaunayInsertion.h"
#include "tetmesh/queries/MeshStatistics.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/queries/NodeQueries.h"
#include "tetmesh/insertion/RegionOps.h"
#include "tetmesh/records/ScratchStore.h"
#include "tetmesh/queries/SurfaceModel.h"
#include "tetmesh/records/SurfaceTriangles.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherParams.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraListWalk.h"
#include "tetmesh/records/TetraPrimitives.h"

namespace tetmesher {

namespace {

double Distance(const double* a, const double* b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Whether a tetrahedron of x that holds p is kept apart (state 3).
bool EdgeInSpecialTetra(const TetMesherNode* x, const TetMesherNode* p) {
  for (const TetMesherCell* c = x->tetras; c != nullptr; c = c->next) {
    const TetMesherTetra* t = static_cast<const TetMesherTetra*>(c->item);
    if (t->state == kTetraSpecial && TetraHasNode(t, p)) return true;
  }
  return false;
}

bool Treatable(const TetMesherNode* x) { return x->depth > 0 && x->surfaceClass != 11 && x->size > 0.0; }

// The farthest neighbours of the treatable nodes, as FarthestNeighbour gives
// them, found for all of them by one walk over the tetrahedron list when
// the table is made (FarthestNeighboursByWalk) instead of a gather of every
// ball. A treatment replaces the tetrahedra of one edge's shell and so
// changes the balls of their nodes only: the treatment names those
// (Changed). Such a node, a node the walk left open, a node made since and
// every node when the walk could not be used are looked up in their own
// balls when asked for, together with the next such nodes of the list
// (NodeBallRun), which a walk along the list asks for soon. Positions and
// sizes of the nodes met do not change meanwhile (a split gives a size only
// to its new node, before any ball holding it is looked at).
class FarthestTable {
 public:
  explicit FarthestTable(const TetMesherModel* model) {
    std::vector<TetMesherNode*> all;
    FarthestNeighbours found;
    WalkNodeList(model, [&all, &found](TetMesherNode* n) {
      all.push_back(n);
      if (Treatable(n)) found.nodes.push_back(n);
    });
    if (FarthestNeighboursByWalk(model, all, found.nodes, found.far, found.farthest)) Take(model, found);
  }
  // From the farthest neighbours found on the present mesh.
  FarthestTable(const TetMesherModel* model, const FarthestNeighbours& found) { Take(model, found); }
  // The farthest neighbour of x and its distance, as FarthestNeighbour gives
  // them on the present mesh; x is treatable, and the nodes after it in the
  // list are those asked for next.
  TetMesherNode* Of(TetMesherNode* x, double* distance) {
    const Entry* e = Find(x);
    if (e == nullptr) {
      Resolve(x);
      e = Find(x);
      if (e == nullptr) return FarthestNeighbour(x, distance);  // an id that cannot be filed
    }
    *distance = e->distance;
    return e->farthest;
  }
  // The ball of every node of t is about to change.
  void Changed(const TetMesherTetra* t) {
    for (const TetMesherNode* m : t->nodes)
      if (m != nullptr && m->id >= 0 && static_cast<std::size_t>(m->id) < entries_.size())
        entries_[static_cast<std::size_t>(m->id)].node = nullptr;
  }
  // The balls of the nodes of every tetrahedron listed are about to change.
  void Changed(const TetMesherCell* tetras) {
    for (const TetMesherCell* c = tetras; c != nullptr; c = c->next) Changed(static_cast<const TetMesherTetra*>(c->item));
  }

 private:
  // A node whose ball has not changed since its farthest neighbour was
  // found (node null: none kept).
  struct Entry {
    const TetMesherNode* node = nullptr;
    TetMesherNode* farthest = nullptr;
    double distance = 0.0;
  };
  static constexpr int kScan = 64;  // list places looked along for a run
  void Take(const TetMesherModel* model, const FarthestNeighbours& found) {
    entries_.assign(static_cast<std::size_t>(std::max(model->lastNodeId, 0)) + 1, Entry{});
    for (std::size_t i = 0; i < found.nodes.size(); ++i) {
      const TetMesherNode* n = found.nodes[i];
      if (found.farthest[i] == nullptr || n->id < 0 || static_cast<std::size_t>(n->id) >= entries_.size()) continue;
      entries_[static_cast<std::size_t>(n->id)] = Entry{n, found.farthest[i], found.far[i]};
    }
  }
  const Entry* Find(const TetMesherNode* n) const {
    if (n->id < 0 || static_cast<std::size_t>(n->id) >= entries_.size()) return nullptr;
    const Entry& e = entries_[static_cast<std::size_t>(n->id)];
    return e.node == n ? &e : nullptr;
  }
  // Looks up x and the treatable nodes without an entry among the next
  // places of the list in their balls, a run at a time.
  void Resolve(TetMesherNode* x) {
    run_.clear();
    int places = 0;
    for (TetMesherNode* n = x; n != nullptr && places < kScan && run_.size() < NodeBallRun::kWidth;
         n = n->next, ++places)
      if (n == x || (Treatable(n) && n->id >= 0 && Find(n) == nullptr)) run_.push_back(n);
    balls_.Gather(run_.data(), run_.size());
    for (std::size_t j = 0; j < run_.size(); ++j) {
      TetMesherNode* n = run_[j];
      if (n->id < 0) continue;
      const std::size_t id = static_cast<std::size_t>(n->id);
      if (id >= entries_.size()) entries_.resize(std::max(id + 1, entries_.size() + entries_.size() / 2));
      Entry& e = entries_[id];
      e.node = n;
      e.farthest = FarthestBallNode(n, balls_.Ball(j), &e.distance);
    }
  }
  std::vector<Entry> entries_;  // by node id
  std::vector<TetMesherNode*> run_;
  NodeBallRun balls_;
};

// A face of the compact copy, filed under its smallest node number: the two
// other numbers, and the tetrahedron and the place in its four numbers of
// the node opposite the face, packed as 4 * tetrahedron + place. Twelve
// bytes rather than sixteen: the array has four entries a tetrahedron and
// is written afresh by every rebuild, so its size is pages to clear and
// bandwidth. Ordered by the packed value, faces of equal b and c come in
// tetrahedron order (one tetrahedron has no two faces of the same nodes).
struct FiledFace {
  int b, c;
  int tetraAndPlace;
  int Tetra() const { return tetraAndPlace >> 2; }
  int Opposite() const { return tetraAndPlace & 3; }
};

// The faces of the compact copy grouped by smallest node number, each group
// sorted by its other two numbers (twins side by side). Returns false when a
// face belongs to more than two tetrahedra (then which tetrahedron a face
// links to depends on the order they are added in) or a tetrahedron repeats
// a node.
bool FileFaces(const ScratchVector<std::array<int, 4>>& quads, std::size_t nodeCount,
               ScratchVector<int>& start, ScratchArray<FiledFace>& faces, ScratchStore* scratch) {
  // The packed tetrahedron and place must fit an int.
  if (quads.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4)) return false;
  start.assign(nodeCount + 1, 0);
  for (const std::array<int, 4>& q : quads) {
    // A tetrahedron with a repeated node has faces of fewer than three nodes.
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j)
        if (q[i] == q[j]) return false;
    for (int k = 0; k < 4; ++k) {
      int lowest = -1;
      for (int i = 0; i < 4; ++i)
        if (i != k && (lowest < 0 || q[i] < lowest)) lowest = q[i];
      ++start[static_cast<std::size_t>(lowest) + 1];
    }
  }
  for (std::size_t i = 0; i < nodeCount; ++i) start[i + 1] += start[i];
  ScratchVector<int> fill(start.begin(), start.end() - 1, ScratchAllocator<int>(scratch));
  // Every entry is written below: the storage is not cleared first, which
  // on a large mesh would touch every page of it once more.
  faces.Reset(scratch, quads.size() * 4);
  for (std::size_t t = 0; t < quads.size(); ++t)
    for (int k = 0; k < 4; ++k) {
      int f[3], n = 0;
      for (int i = 0; i < 4; ++i)
        if (i != k) f[n++] = quads[t][i];
      std::sort(f, f + 3);
      faces[static_cast<std::size_t>(fill[static_cast<std::size_t>(f[0])]++)] = {f[1], f[2], static_cast<int>(4 * t) + k};
    }
  for (std::size_t a = 0; a < nodeCount; ++a) {
    FiledFace* first = faces.get() + start[a];
    FiledFace* last = faces.get() + start[a + 1];
    std::sort(first, last, [](const FiledFace& x, const FiledFace& y) {
      return x.b != y.b ? x.b < y.b : (x.c != y.c ? x.c < y.c : x.tetraAndPlace < y.tetraAndPlace);
    });
    for (auto it = first; it + 2 < last; ++it)
      if (it->b == (it + 2)->b && it->c == (it + 2)->c) return false;
  }
  return true;
}

// Empties the tetra list of every node as ReleaseTetraList does. Following
// one list waits on memory at every cell; the lists of a run of nodes are
// followed side by side, so that those waits overlap. (Plain cells go back
// to the pool in another order than list by list, which changes where later
// cells are put, not what they hold.)
void FreeTetraLists(const ScratchVector<TetMesherNode*>& nodes) {
  constexpr std::size_t kWidth = 16;
  TetMesherCell* at[kWidth];
  for (std::size_t first = 0; first < nodes.size(); first += kWidth) {
    const std::size_t count = std::min(kWidth, nodes.size() - first);
    for (std::size_t j = 0; j < count; ++j) {
      at[j] = nodes[first + j]->tetras;
      nodes[first + j]->tetras = nullptr;
    }
    for (bool more = true; more;) {
      more = false;
      for (std::size_t j = 0; j < count; ++j) {
        TetMesherCell* c = at[j];
        if (c == nullptr) continue;
        TetMesherCell* next = c->next;
        if (next != nullptr) {
          __builtin_prefetch(next);
          more = true;
        }
        DropTetraCell(c);
        at[j] = next;
      }
    }
  }
}

// The slot of a new tetrahedron holding the node given at place k of its
// four: the same, or with places 0 and 1 exchanged when the tetrahedron was
// turned to a positive volume.
int SlotOf(int k, bool turned) { return turned && k < 2 ? 1 - k : k; }

}  // namespace

int RebuildTetraMesh(TetMesherModel* model) {
  ComputeSurfaceCentroid(model->surface);
  // The compact copy: every node under its running number, every tetrahedron
  // as four numbers. Positions are not touched at all: rounding them would
  // move input points and could turn a nearly flat tetrahedron inside out.
  ScratchStore* const scratch = model->scratch;
  ScratchVector<TetMesherNode*> nodes{ScratchAllocator<TetMesherNode*>(scratch)};
  nodes.reserve(static_cast<std::size_t>(model->nodeCount > 0 ? model->nodeCount : 0));
  WalkNodeList(model, [&nodes](TetMesherNode* n) {
    n->number = static_cast<int>(nodes.size());
    nodes.push_back(n);
  });
  ScratchVector<std::array<int, 4>> quads{ScratchAllocator<std::array<int, 4>>(scratch)};
  ScratchVector<void*> old{ScratchAllocator<void*>(scratch)};
  quads.reserve(static_cast<std::size_t>(model->tetraCount > 0 ? model->tetraCount : 0));
  old.reserve(quads.capacity());
  WalkTetraList(model, true, [&quads, &old](TetMesherTetra* t) {
    quads.push_back({t->nodes[0]->number, t->nodes[1]->number, t->nodes[2]->number, t->nodes[3]->number});
    old.push_back(t);
  });

  // Release every list-based record of the old mesh.
  ClearCavity(model);
  for (TetMesherNode* n : nodes) {
    n->firstPair = nullptr;
    FreeCells(n->partners);
    FreeCells(n->featureNeighbours);
    FreeCells(n->layerLinks);
    n->partners = n->featureNeighbours = n->layerLinks = nullptr;
    n->tetraHint = nullptr;
  }
  FreeTetraLists(nodes);
  ClearNodePairs(model);
  FreeSurfaceTriangles(model->surface);
  model->surface->triangleCount = 0;
  FreeBinGrid(model->bins);
  model->bins = nullptr;
  // The new records take the released ones in address order: the list of
  // the new mesh then runs through memory in sequence, which every later
  // sweep over the tetrahedra of a large mesh reads far faster than records
  // scattered by the insertions and deletions so far. The records go back
  // sorted at once rather than one by one and then sorted, which would
  // follow the free list through every one of them.
  model->pool->ReleaseSorted(old.data(), old.size());
  model->tetras = nullptr;
  model->tetraHint = nullptr;
  model->tetraCount = 0;

  TetMesherReportProgress(model->params, 60.0);
  model->stage = 42;

  // When every face has at most two tetrahedra, the links do not depend on
  // the order the tetrahedra come back in: each face joins its twin, found
  // among the filed faces instead of by scanning the tetra lists of its
  // nodes for every new tetrahedron.
  ScratchVector<int> start{ScratchAllocator<int>(scratch)};
  ScratchArray<FiledFace> faces;
  const bool filed = FileFaces(quads, nodes.size(), start, faces, scratch);
  ScratchVector<TetMesherTetra*> added{ScratchAllocator<TetMesherTetra*>(scratch)};
  ScratchVector<char> turned{ScratchAllocator<char>(scratch)};
  if (filed) {
    added.reserve(quads.size());
    turned.reserve(quads.size());
  }
  // Each new tetrahedron reads its four nodes (positions for the ratio, the
  // head of the tetra list for its cells), scattered over memory: the nodes
  // of the tetrahedra a few places ahead are fetched meanwhile.
  constexpr std::size_t kNodesAhead = 8;
  // The records of the new list, head first, are what the next walk over
  // it meets: its guess, instead of the order of the records just released.
  std::vector<TetMesherTetra*>& guess = ListGuessOf<TetMesherTetra>(model).guess;
  guess.resize(quads.size());
  for (std::size_t i = 0; i < quads.size(); ++i) {
    if (i + kNodesAhead < quads.size())
      for (int k : quads[i + kNodesAhead]) {
        const char* m = reinterpret_cast<const char*>(nodes[static_cast<std::size_t>(k)]);
        __builtin_prefetch(m + offsetof(TetMesherNode, xyz));
        __builtin_prefetch(m + offsetof(TetMesherNode, tetras), 1);
      }
    const std::array<int, 4>& q = quads[i];
    TetMesherNode* const four[4] = {nodes[q[0]], nodes[q[1]], nodes[q[2]], nodes[q[3]]};
    TetMesherTetra* block = TetMesherNewTetra(model);
    if (block == nullptr) return 0;
    TetMesherTetra* t = TetMesherAddTetra(model, four, filed ? 1 : 0, block);
    t->inMatchedRegion = 1;
    guess[quads.size() - 1 - i] = t;
    if (filed) {
      added.push_back(t);
      turned.push_back(t->nodes[0] != four[0] ? 1 : 0);
    }
  }
  if (filed)
    for (std::size_t a = 0; a < nodes.size(); ++a)
      for (int i = start[a]; i + 1 < start[a + 1]; ++i) {
        const FiledFace& x = faces[static_cast<std::size_t>(i)];
        const FiledFace& y = faces[static_cast<std::size_t>(i) + 1];
        if (x.b != y.b || x.c != y.c) continue;
        const std::size_t xt = static_cast<std::size_t>(x.Tetra()), yt = static_cast<std::size_t>(y.Tetra());
        TetMesherTetra* u = added[xt];
        TetMesherTetra* v = added[yt];
        u->neighbours[SlotOf(x.Opposite(), turned[xt] != 0)] = v;
        v->neighbours[SlotOf(y.Opposite(), turned[yt] != 0)] = u;
        ++i;
      }
  TetMesherReportProgress(model->params, 70.0);
  return 1;
}

bool IsLongEdge(const TetMesherNode* x, const TetMesherNode* p, double limit) {
  const double d = Distance(x->xyz, p->xyz);
  return d > limit * x->size && d > limit * p->size;
}

namespace {

// SplitLongInternalEdges with the farthest neighbours from the table, which
// it keeps true.
int SplitLongEdges(TetMesherModel* model, FarthestTable& table) {
  const double limit = model->params->edgeRatioLimit;
  int count = 0;
  // The nodes made here go to the head of the list, behind the walk.
  WalkNodeList(model, [&](TetMesherNode* x) {
    if (!Treatable(x)) return;
    double distance = 0.0;
    TetMesherNode* p = table.Of(x, &distance);
    if (p == nullptr || p->surfaceClass == 11) return;
    // The tests only read: the walk along x's tetrahedra comes last, for the
    // few long edges.
    if (!IsLongEdge(x, p, limit) || p->depth != x->depth || EdgeInSpecialTetra(x, p)) return;
    // The shell of the edge is the cavity: the midpoint sees every face of it.
    TetMesherCell* shell = EdgeShellTetras(x, p);
    if (shell == nullptr) return;
    // The fill replaces the shell's tetrahedra by tetrahedra of their nodes
    // and the new node (made at the head of the list, behind the walk).
    table.Changed(shell);
    ClearCavity(model);
    for (const TetMesherCell* c = shell; c != nullptr; c = c->next)
      AddTetraToCavity(model, static_cast<TetMesherTetra*>(c->item));
    FreeCells(shell);
    const double mid[3] = {(x->xyz[0] + p->xyz[0]) * 0.5, (x->xyz[1] + p->xyz[1]) * 0.5,
                           (x->xyz[2] + p->xyz[2]) * 0.5};
    TetMesherNode* m = TetMesherCreateNode(model, mid, model->lastNodeId + 1);
    if (m == nullptr) {
      for (TetMesherCell* c = model->cavityTetras; c != nullptr; c = c->next) {
        TetMesherTetra* t = static_cast<TetMesherTetra*>(c->item);
        if (t->state == kTetraInCavity) t->state = t->savedState;
      }
      ClearCavity(model);
      return;
    }
    const int filled = FillCavity(model, m);
    ClearCavity(model);
    if (filled != 1) return;  // m stays without tetrahedra until the orphan removal
    table.Changed(m->tetras);
    m->kind = kNodeMesh;
    m->depth = x->depth;
    m->size = (x->size + p->size) * 0.5;
    m->tag = x->tag;
    for (const TetMesherCell* c = m->tetras; c != nullptr; c = c->next)
      static_cast<TetMesherTetra*>(c->item)->tag = x->tag;
    ++count;
  });
  if (count > 0) {
    TetMesherMessage(model->params, "Split internal long edges: %d\n", count);
    UpdateAspectStatistics(model);
  }
  return count;
}

// SwapLongEdge; before the shell is refilled, its tetrahedra are named to
// the table when one is given.
int SwapLongEdgeNoting(TetMesherModel* model, TetMesherNode* x, TetMesherNode* p, FarthestTable* table) {
  TetMesherRegion* shell = EdgeShellRegion(x, p, 0);
  if (shell == nullptr) return 0;
  const double a = Distance(x->xyz, p->xyz);
  TetMesherNode* winner = nullptr;
  double best = 1e37;
  for (const TetMesherCell* c = shell->nodes; c != nullptr; c = c->next) {
    TetMesherNode* r = static_cast<TetMesherNode*>(c->item);
    if (r == x || r == p || r->depth == x->depth || r->depth == p->depth) continue;
    if (RegionAcceptsNode(shell, r) != 1 || !(shell->worstRatio < 200.0)) continue;
    double e = 0.0;
    for (const TetMesherCell* o = shell->nodes; o != nullptr; o = o->next) {
      const TetMesherNode* s = static_cast<const TetMesherNode*>(o->item);
      if (s == x || s == p || s == r || s->depth == r->depth) continue;
      e = std::fmax(e, Distance(r->xyz, s->xyz));
    }
    if (e < best) {
      best = e;
      winner = r;
    }
  }
  int result = 0;
  if (winner != nullptr && best < 0.8 * a) {
    if (table != nullptr) table->Changed(shell->tetras);
    result = FillRegionFromNode(model, shell, winner);
    for (const TetMesherCell* c = winner->tetras; c != nullptr; c = c->next)
      static_cast<TetMesherTetra*>(c->item)->tag = winner->tag;
  }
  FreeRegionShallow(shell);
  return result;
}

// SwapLongInternalEdges with the farthest neighbours from the table. One
// table serves both walks: the splits keep it true, and the nodes they make
// are looked up in their balls.
int SwapLongEdges(TetMesherModel* model, FarthestTable& table) {
  const int split = SplitLongEdges(model, table);
  const double limit = model->params->edgeRatioLimit;
  int swapped = 0;
  WalkNodeList(model, [&](TetMesherNode* x) {
    if (!Treatable(x)) return;
    double distance = 0.0;
    TetMesherNode* p = table.Of(x, &distance);
    if (p == nullptr || p->depth == x->depth || p->surfaceClass == 11 || !(p->size > 0.0) ||
        !IsLongEdge(x, p, limit) || EdgeInSpecialTetra(x, p))
      return;
    swapped += SwapLongEdgeNoting(model, x, p, &table);
  });
  if (swapped > 0) {
    TetMesherMessage(model->params, "Swapped internal long edges: %d\n", swapped);
    UpdateAspectStatistics(model);
  }
  return split + swapped;
}

}  // namespace

int SplitLongInternalEdges(TetMesherModel* model) {
  FarthestTable table(model);
  return SplitLongEdges(model, table);
}

int SwapLongEdge(TetMesherModel* model, TetMesherNode* x, TetMesherNode* p) {
  return SwapLongEdgeNoting(model, x, p, nullptr);
}

int SwapLongInternalEdges(TetMesherModel* model) {
  FarthestTable table(model);
  return SwapLongEdges(model, table);
}

int SwapLongInternalEdges(TetMesherModel* model, const FarthestNeighbours& found) {
  FarthestTable table(model, found);
  return SwapLongEdges(model, table);
}

}  // namespace tetmesher
