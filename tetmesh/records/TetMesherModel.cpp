#include "tetmesh/records/TetMesherModel.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "MeshCommon/predicates/PredicateConstants.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/NodeListWalk.h"
#include "tetmesh/records/ScratchStore.h"
#include "tetmesh/records/SurfaceTriangles.h"

namespace tetmesher {

void LinkLayerNodes(TetMesherNode* a, TetMesherNode* b) {
  a->layerLinks = PushCell(a->model->pool, b, a->layerLinks);
  b->layerLinks = PushCell(b->model->pool, a, b->layerLinks);
}

TetMesherModel* TetMesherCreateModel() {
  InitPredicateConstants();
  TetMesherPool* pool = TetMesherPool::Create();
  if (pool == nullptr) return nullptr;
  TetMesherModel* model = PoolNew<TetMesherModel>(pool);
  TetMesherSurface* surface = model != nullptr ? PoolNew<TetMesherSurface>(pool) : nullptr;
  if (surface == nullptr) {
    TetMesherPool::Destroy(pool);
    return nullptr;
  }
  static std::atomic<std::uint64_t> made{0};
  model->serial = ++made;
  model->pool = pool;
  model->scratch = new (std::nothrow) ScratchStore();
  model->stage = 3;
  model->currentLayer = -1;
  model->middleLayer = -1;
  model->errorNodeId = -1;
  for (double& b : model->bounds) b = -1e38;
  model->worstAspectRatio = model->meanAspectRatio = -1e38;
  model->aspectLimit = -1e38;
  model->worstTriangleShape = model->meanTriangleShape = -1e38;
  model->surface = surface;
  surface->model = model;
  surface->minEdgeLength = surface->maxEdgeLength = surface->meanEdgeLength = -1.0;
  return model;
}

int TetMesherFreeModel(TetMesherModel* model) {
  if (model == nullptr) return 1;
  FreeBinGrid(model->bins);
  model->bins = nullptr;
  ClearNodePairs(model);
  FreeCells(model->missingFaces);
  FreeCells(model->missingEdges);
  model->missingFaces = model->missingEdges = nullptr;
  // The tetrahedra (with the cells of the nodes' tetra lists in them) and
  // the nodes come from the model's pool (TetMesherNewTetra and the list
  // helpers, which take the pool of a list's cells or of its item) and go
  // with it: a large mesh has millions of them, scattered in memory, and
  // giving them back one by one only to free the pool after costs a second
  // or so. The other lists of the nodes are short; a cell of another pool
  // on them goes back to its pool, as does a node of another pool.
  TetMesherPool* pool = model->pool;
  model->tetras = nullptr;
  FreeSurfaceTriangles(model->surface);
  TetMesherPool::Release(model->surface);
  model->surface = nullptr;
  std::vector<TetMesherNode*> foreign;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) {
    if (TetMesherPool::OwnerOf(n) != pool) {
      foreign.push_back(n);
      continue;
    }
    for (TetMesherCell* list : {n->triangles, n->partners, n->featureNeighbours, n->layerLinks})
      for (TetMesherCell* c = list; c != nullptr;) {
        TetMesherCell* next = c->next;
        if (TetMesherPool::OwnerOf(c) != pool) TetMesherPool::Release(c);
        c = next;
      }
  }
  // Those of another pool as before: unlinked, their lists freed.
  for (TetMesherNode* n : foreign) {
    TetMesherUnlinkNode(model, n);
    TetMesherFreeNode(model, n);
  }
  // Whatever is left (deleted tetrahedra and nodes, cavity lists, cells
  // that lists no longer hold) goes with the pool.
  delete model->scratch;
  model->scratch = nullptr;
  TetMesherPool::Release(model);
  TetMesherPool::Destroy(pool);
  return 1;
}

TetMesherNode* TetMesherCreateNode(TetMesherModel* model, const double* xyz, int id) {
  TetMesherNode* node = PoolNew<TetMesherNode>(model->pool);
  if (node == nullptr) return nullptr;
  if (xyz != nullptr) {
    node->xyz[0] = xyz[0];
    node->xyz[1] = xyz[1];
    node->xyz[2] = xyz[2];
  }
  node->id = id;
  if (id >= model->lastNodeId) model->lastNodeId = id;
  node->size = -1.0;
  node->layer = -1;
  node->depth = -1;
  node->kind = (model->stage >= 10 && model->stage <= 19) ? kNodeRecovery : kNodeNew;
  node->model = model;
  node->next = model->nodes;
  if (model->nodes != nullptr) model->nodes->prev = node;
  model->nodes = node;
  ++model->nodeCount;
  return node;
}

namespace {

// Takes the node out of the model's node list where it is still in it.
void UnlinkFromNodeList(TetMesherModel* model, TetMesherNode* node) {
  if (node->prev != nullptr) node->prev->next = node->next;
  else if (model->nodes == node) model->nodes = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  node->next = node->prev = nullptr;
}

}  // namespace

void TetMesherDeleteNode(TetMesherModel* model, TetMesherNode* node) {
  TetMesherUnlinkNode(model, node);
  ReleaseTetraList(node);
  node->kind = kNodeDeleted;
  --model->nodeCount;
}

int TetMesherUnlinkNode(TetMesherModel* model, TetMesherNode* node) {
  UnlinkFromNodeList(model, node);
  FreeCells(node->triangles);
  FreeCells(node->partners);
  FreeCells(node->featureNeighbours);
  node->triangles = node->partners = node->featureNeighbours = nullptr;
  for (TetMesherCell* c = node->layerLinks; c != nullptr; c = c->next) {
    TetMesherNode* other = static_cast<TetMesherNode*>(c->item);
    if (other == nullptr || other == node) continue;
    while (ListContains(other->layerLinks, node)) other->layerLinks = RemoveFirstCell(other->layerLinks, node);
  }
  FreeCells(node->layerLinks);
  node->layerLinks = nullptr;
  node->kind = kNodeUnlinked;
  return 0;
}

void TetMesherFreeNode(TetMesherModel* model, TetMesherNode* node) {
  UnlinkFromNodeList(model, node);
  ReleaseTetraList(node);
  FreeCells(node->partners);
  FreeCells(node->featureNeighbours);
  --model->nodeCount;
  TetMesherPool::Release(node);
}

void FreeBinGrid(TetMesherBinGrid* grid) {
  if (grid == nullptr) return;
  if (grid->bins != nullptr)
    for (int i = 0; i < grid->binCount; ++i) TetMesherPool::Release(grid->bins[i]);
  TetMesherPool::Release(grid->bins);
  TetMesherPool::Release(grid->capacity);
  TetMesherPool::Release(grid->fill);
  TetMesherPool::Release(grid);
}

void ClearNodeWorkLists(TetMesherModel* model) {
  // Most nodes hold no list: their records are only read.
  WalkNodeList(model, [](TetMesherNode* n) {
    if (n->layerLinks == nullptr) return;
    FreeCells(n->layerLinks);
    n->layerLinks = nullptr;
  });
}

void ClearNodePairs(TetMesherModel* model) {
  for (TetMesherNodePair* p = model->pairs; p != nullptr;) {
    TetMesherNodePair* next = p->next;
    FreeCells(p->layerNodes);
    TetMesherPool::Release(p);
    p = next;
  }
  model->pairs = nullptr;
  model->pairCount = 0;
  for (TetMesherNode* n = model->nodes; n != nullptr; n = n->next) n->firstPair = nullptr;
}

}  // namespace tetmesher
