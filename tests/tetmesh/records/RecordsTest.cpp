// Records, lists and the pool of the mesher core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/tetmesh/support/MesherChecker.h"
#include "tests/tetmesh/support/MesherFixtures.h"
#include "tetmesh/records/CellLists.h"
#include "tetmesh/records/TetMesherModel.h"
#include "tetmesh/records/TetMesherPool.h"
#include "tetmesh/records/TetraPrimitives.h"

using namespace tetmesher;
using namespace meshertest;

namespace {

std::vector<int> NodeIds(const TetMesherModel* model) {
  std::vector<int> ids;
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) ids.push_back(n->id);
  return ids;
}

std::vector<void*> Items(const TetMesherCell* list) {
  std::vector<void*> items;
  for (; list != nullptr; list = list->next) items.push_back(list->item);
  return items;
}

}  // namespace

TEST(MesherRecords, FreshModel) {
  TetMesherModel* model = TetMesherCreateModel();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->stage, 3);
  EXPECT_EQ(model->nodes, nullptr);
  EXPECT_EQ(model->nodeCount, 0);
  EXPECT_EQ(model->currentLayer, -1);
  EXPECT_EQ(model->middleLayer, -1);
  EXPECT_EQ(model->errorNodeId, -1);
  for (double b : model->bounds) EXPECT_EQ(b, -1e38);
  EXPECT_EQ(model->worstAspectRatio, -1e38);
  EXPECT_EQ(model->meanAspectRatio, -1e38);
  EXPECT_EQ(model->aspectLimit, -1e38);
  EXPECT_EQ(model->worstTriangleShape, -1e38);
  EXPECT_EQ(model->meanTriangleShape, -1e38);
  ASSERT_NE(model->surface, nullptr);
  EXPECT_EQ(model->surface->model, model);
  EXPECT_EQ(model->surface->triangles, nullptr);
  EXPECT_EQ(model->surface->triangleCount, 0);
  EXPECT_EQ(model->surface->minEdgeLength, -1.0);
  EXPECT_EQ(model->surface->maxEdgeLength, -1.0);
  EXPECT_EQ(model->surface->meanEdgeLength, -1.0);
  TetMesherFreeModel(model);
}

TEST(MesherRecords, NodeCreationIdsKindsAndDeletion) {
  TetMesherModel* model = TetMesherCreateModel();
  TetMesherNode* five = AddNode(model, 1, 2, 3, 5);
  TetMesherNode* two = AddNode(model, 0, 0, 0, 2);
  EXPECT_EQ(model->lastNodeId, 5);
  EXPECT_EQ(NodeIds(model), (std::vector<int>{2, 5}));
  EXPECT_EQ(model->nodeCount, 2);
  EXPECT_EQ(five->size, -1.0);
  EXPECT_EQ(five->layer, -1);
  EXPECT_EQ(five->depth, -1);
  EXPECT_EQ(five->model, model);
  EXPECT_EQ(five->xyz[2], 3.0);
  TetMesherNode* origin = TetMesherCreateNode(model, nullptr, 6);
  EXPECT_EQ(origin->xyz[0], 0.0);
  EXPECT_EQ(model->lastNodeId, 6);

  // Recovery stages 10..19 make kind 15, every other stage kind 0.
  const struct {
    int stage, kind;
  } kinds[] = {{3, 0}, {9, 0}, {10, 15}, {12, 15}, {19, 15}, {20, 0}};
  for (const auto& k : kinds) {
    model->stage = k.stage;
    EXPECT_EQ(AddNode(model, 0, 0, 0, 100)->kind, k.kind) << "stage " << k.stage;
  }

  const int before = model->nodeCount;
  TetMesherDeleteNode(model, five);
  EXPECT_EQ(model->nodeCount, before - 1);
  EXPECT_EQ(five->kind, 4);
  EXPECT_EQ(five->id, 5);
  EXPECT_EQ(five->xyz[1], 2.0);
  for (const TetMesherNode* n = model->nodes; n != nullptr; n = n->next) EXPECT_NE(n, five);
  const TetMesherNode* oldest = model->nodes;
  while (oldest->next != nullptr) oldest = oldest->next;
  EXPECT_EQ(oldest, two);
  EXPECT_TRUE(CheckModel(model).empty());
  TetMesherFreeModel(model);
}

TEST(MesherRecords, ListHelpers) {
  TetMesherModel* model = TetMesherCreateModel();
  TetMesherNode* a = AddNode(model, 0, 0, 0, 0);
  TetMesherNode* b = AddNode(model, 1, 0, 0, 1);
  TetMesherNode* c = AddNode(model, 2, 0, 0, 2);
  TetMesherPool* pool = model->pool;

  // (a, b, a, null) without a is (b).
  TetMesherCell* list = PushCell(pool, nullptr, nullptr);
  list = PushCell(pool, a, list);
  list = PushCell(pool, b, list);
  list = PushCell(pool, a, list);
  const long cellsBefore = pool->LiveRecords();
  list = ListCopyExcept(list, a);
  EXPECT_EQ(Items(list), (std::vector<void*>{b}));
  EXPECT_EQ(pool->LiveRecords(), cellsBefore - 3);  // the four old cells freed, one new

  list = ListPushUniqueItem(b, list);
  list = ListPushUniqueItem(nullptr, list);
  list = ListPushUniqueItem(c, list);
  EXPECT_EQ(Items(list), (std::vector<void*>{c, b}));
  list = ListReplaceItem(list, b, a);
  EXPECT_EQ(Items(list), (std::vector<void*>{a, c}));

  // Unlike ListCopyExcept, ListCopyWithout keeps nulls; ListPushUnique pushes one.
  list = ListPushUnique(nullptr, list);
  list = ListPushUnique(nullptr, list);
  EXPECT_EQ(Items(list), (std::vector<void*>{nullptr, a, c}));
  list = ListCopyWithout(list, c);
  EXPECT_EQ(Items(list), (std::vector<void*>{a, nullptr}));
  FreeCells(list);

  LinkLayerNodes(a, b);
  LinkLayerNodes(a, c);
  EXPECT_EQ(Items(a->layerLinks), (std::vector<void*>{c, b}));
  TetMesherUnlinkNode(model, a);
  EXPECT_EQ(a->kind, 5);
  EXPECT_EQ(b->layerLinks, nullptr);
  EXPECT_EQ(c->layerLinks, nullptr);
  EXPECT_EQ(model->nodes, c);
  EXPECT_EQ(b->next, nullptr);
  TetMesherFreeModel(model);
}

TEST(MesherRecords, PoolReleasesEverythingWithTheModel) {
  const long before = TetMesherPool::LiveBlocks();
  TetMesherModel* model = TetMesherCreateModel();
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  LinkLayerNodes(n[0], n[1]);
  const long live = model->pool->LiveRecords();
  // Deleted tetrahedra and nodes keep their records while the model lives.
  TetMesherDeleteTetra(model, model->tetras);
  EXPECT_EQ(model->pool->LiveRecords(), live);  // its node cells are part of its record
  TetMesherDeleteNode(model, n[7]);
  EXPECT_EQ(n[7]->kind, 4);
  EXPECT_GT(TetMesherPool::LiveBlocks(), before);
  TetMesherFreeModel(model);
  EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
}

// The model's own records go with its pool; blocks of the heap pool that its
// nodes hold (a cell on a node's lists, a node record) are given back to the
// heap pool one by one.
TEST(MesherRecords, BlocksOfAnotherPoolAreReleasedWithTheModel) {
  const long before = TetMesherPool::LiveBlocks();
  TetMesherModel* model = TetMesherCreateModel();
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  TetMesherPool& heap = TetMesherPool::Heap();
  n[0]->partners = PushCell(&heap, n[1], n[0]->partners);
  n[2]->featureNeighbours = PushCell(model->pool, n[3], PushCell(&heap, n[4], nullptr));
  TetMesherNode* stray = PoolNew<TetMesherNode>(&heap);
  stray->model = model;
  stray->next = model->nodes;
  model->nodes->prev = stray;
  model->nodes = stray;
  ++model->nodeCount;
  stray->partners = PushCell(&heap, n[5], nullptr);
  stray->tetras = PushCell(model->pool, model->tetras, nullptr);
  const long heapLive = heap.LiveRecords();
  TetMesherFreeModel(model);
  EXPECT_EQ(heap.LiveRecords(), heapLive - 4);
  EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
}

TEST(MesherRecords, FailedAllocationGivesNoNode) {
  TetMesherModel* model = TetMesherCreateModel();
  AddNode(model, 0, 0, 0, 0);
  model->pool->FailAllocation(2);
  EXPECT_NE(AddNode(model, 1, 0, 0, 1), nullptr);
  EXPECT_EQ(AddNode(model, 2, 0, 0, 2), nullptr);
  EXPECT_EQ(model->nodeCount, 2);
  EXPECT_EQ(model->lastNodeId, 1);
  EXPECT_NE(AddNode(model, 3, 0, 0, 3), nullptr);
  TetMesherFreeModel(model);
}

TEST(MesherRecords, PairsBinsAndWorkListsAreReleased) {
  const long before = TetMesherPool::LiveBlocks();
  TetMesherModel* model = TetMesherCreateModel();
  TetMesherNode* a = AddNode(model, 0, 0, 0, 0);
  TetMesherNode* b = AddNode(model, 1, 0, 0, 1);
  for (int i = 0; i < 2; ++i) {
    TetMesherNodePair* pair = PoolNew<TetMesherNodePair>(model->pool);
    pair->id = ++model->pairCount;
    pair->nodeA = a;
    pair->nodeB = b;
    pair->layerNodes = PushCell(model->pool, a, PushCell(model->pool, b, nullptr));
    pair->next = model->pairs;
    if (model->pairs != nullptr) model->pairs->prev = pair;
    model->pairs = pair;
  }
  a->firstPair = b->firstPair = model->pairs;
  a->partners = PushCell(model->pool, b, nullptr);
  a->pairCount = 2;
  LinkLayerNodes(a, b);
  const long live = model->pool->LiveRecords();
  ClearNodePairs(model);
  EXPECT_EQ(model->pool->LiveRecords(), live - 6);
  EXPECT_EQ(model->pairs, nullptr);
  EXPECT_EQ(model->pairCount, 0);
  EXPECT_EQ(a->firstPair, nullptr);
  EXPECT_EQ(b->firstPair, nullptr);
  EXPECT_NE(a->partners, nullptr);  // partners and pair counts stay
  EXPECT_EQ(a->pairCount, 2);
  ClearNodeWorkLists(model);
  EXPECT_EQ(a->layerLinks, nullptr);
  EXPECT_EQ(b->layerLinks, nullptr);

  TetMesherBinGrid* grid = PoolNew<TetMesherBinGrid>(model->pool);
  grid->binCount = 1000;
  grid->bins = static_cast<TetMesherNode***>(model->pool->Allocate(sizeof(TetMesherNode**) * 1000));
  grid->capacity = static_cast<int*>(model->pool->Allocate(sizeof(int) * 1000));
  grid->fill = static_cast<int*>(model->pool->Allocate(sizeof(int) * 1000));
  grid->bins[17] = static_cast<TetMesherNode**>(model->pool->Allocate(sizeof(TetMesherNode*) * 20));
  const long withGrid = model->pool->LiveRecords();
  FreeBinGrid(nullptr);
  FreeBinGrid(grid);
  EXPECT_EQ(model->pool->LiveRecords(), withGrid - 5);
  model->bins = PoolNew<TetMesherBinGrid>(model->pool);  // released with the model
  TetMesherFreeModel(model);
  EXPECT_EQ(TetMesherPool::LiveBlocks(), before);
}

TEST(MesherRecords, NodeTetraListsKeepTheirOrderAsTetrahedraLeave) {
  TetMesherModel* model = TetMesherCreateModel();
  std::vector<TetMesherNode*> n = FiveTetraCube(model);
  // Node 0 is in four of the five tetrahedra, newest first.
  std::vector<void*> all = Items(n[0]->tetras);
  ASSERT_EQ(all.size(), 4u);
  auto without = [](std::vector<void*> v, std::size_t i) {
    v.erase(v.begin() + static_cast<long>(i));
    return v;
  };
  // A middle one leaves: the others keep their order, in both directions of
  // the links (the head and the tail leave next).
  TetMesherDeleteTetra(model, static_cast<TetMesherTetra*>(all[1]));
  std::vector<void*> left = without(all, 1);
  EXPECT_EQ(Items(n[0]->tetras), left);
  TetMesherDeleteTetra(model, static_cast<TetMesherTetra*>(left[0]));
  left = without(left, 0);
  EXPECT_EQ(Items(n[0]->tetras), left);
  TetMesherDeleteTetra(model, static_cast<TetMesherTetra*>(left[1]));
  left = without(left, 1);
  EXPECT_EQ(Items(n[0]->tetras), left);
  for (const std::string& v : CheckModel(model)) ADD_FAILURE() << v;

  // A list rebuilt of plain cells (reversed) and a cell pushed on top of
  // it: tetrahedra still leave it exactly, and the plain cells go back to
  // the pool.
  TetMesherModel* other = TetMesherCreateModel();
  std::vector<TetMesherNode*> m = FiveTetraCube(other);
  std::vector<void*> before = Items(m[0]->tetras);
  TetMesherCell* plain = nullptr;
  for (void* t : before) plain = PushCell(other->pool, t, plain);
  const long withPlain = other->pool->LiveRecords();
  ReleaseTetraList(m[0]);
  m[0]->tetras = plain;
  TetMesherNode* far = AddNode(other, 5, 5, 5, 8);
  TetMesherTetra* extra = AddTetra(other, m[0], m[1], m[2], far);
  std::vector<void*> expected(before.rbegin(), before.rend());
  expected.insert(expected.begin(), extra);
  EXPECT_EQ(Items(m[0]->tetras), expected);
  for (std::size_t i : {2u, 0u, 2u, 0u}) {
    TetMesherDeleteTetra(other, static_cast<TetMesherTetra*>(expected[i]));
    expected = without(expected, i);
    EXPECT_EQ(Items(m[0]->tetras), expected);
  }
  EXPECT_EQ(expected.size(), 1u);
  // The far node and the extra tetrahedron came, three plain cells went.
  EXPECT_EQ(other->pool->LiveRecords(), withPlain + 2 - 3);
  for (const std::string& v : CheckModel(other)) ADD_FAILURE() << v;
  TetMesherFreeModel(other);
  TetMesherFreeModel(model);
}

TEST(MesherRecords, ReleasedBlocksAreReusedZeroFilled) {
  TetMesherModel* model = TetMesherCreateModel();
  TetMesherPool* pool = model->pool;
  auto* first = static_cast<unsigned char*>(pool->Allocate(40));
  for (int i = 0; i < 40; ++i) first[i] = 0xab;
  TetMesherPool::Release(first);
  // A block of the same size class takes the released memory, cleared.
  auto* again = static_cast<unsigned char*>(pool->Allocate(33));
  EXPECT_EQ(again, first);
  for (int i = 0; i < 33; ++i) ASSERT_EQ(again[i], 0) << i;
  EXPECT_EQ(TetMesherPool::OwnerOf(again), pool);
  EXPECT_EQ(TetMesherPool::BlockBytes(again), 48u);
  // Blocks past the chunked sizes live on their own and go the same way.
  void* large = pool->Allocate(100000);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(TetMesherPool::BlockBytes(large), 0u);
  EXPECT_EQ(TetMesherPool::OwnerOf(large), pool);
  const long live = pool->LiveRecords();
  TetMesherPool::Release(large);
  EXPECT_EQ(pool->LiveRecords(), live - 1);
  TetMesherPool::Release(again);
  TetMesherFreeModel(model);
}

namespace {

// Twelve blocks of 150 bytes, each followed by one of another size class.
void AllocateTwoSizes(TetMesherPool* pool, std::vector<void*>& blocks, std::vector<void*>& other) {
  for (int i = 0; i < 12; ++i) {
    blocks.push_back(pool->Allocate(150));
    other.push_back(pool->Allocate(20));
  }
}

// The free blocks of that class come back in address order.
void ExpectReallocatedInAddressOrder(TetMesherPool* pool, const std::vector<void*>& blocks) {
  std::vector<void*> again;
  for (std::size_t i = 0; i < blocks.size(); ++i) again.push_back(pool->Allocate(145));
  std::vector<void*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(again, sorted);
}

}  // namespace

TEST(MesherRecords, SortedFreeBlocksComeBackInAddressOrder) {
  TetMesherModel* model = TetMesherCreateModel();
  TetMesherPool* pool = model->pool;
  std::vector<void*> blocks, other;
  AllocateTwoSizes(pool, blocks, other);
  // Released in a scrambled order; the other size class is left alone.
  for (int i : {7, 2, 11, 0, 5, 9, 1, 3, 10, 4, 8, 6}) TetMesherPool::Release(blocks[static_cast<std::size_t>(i)]);
  for (int i : {3, 1, 2}) TetMesherPool::Release(other[static_cast<std::size_t>(i)]);
  pool->SortFreeBlocks(150);
  ExpectReallocatedInAddressOrder(pool, blocks);
  EXPECT_EQ(pool->Allocate(20), other[2]);
  EXPECT_EQ(pool->Allocate(20), other[1]);
  TetMesherFreeModel(model);
}

// Releasing an array at once leaves the free list that releasing it block by
// block and sorting leaves: the blocks already free merged in, the live
// count down by the array's length; an array that mixes sizes goes the slow
// way and ends the same.
TEST(MesherRecords, BlocksReleasedSortedMergeWithTheFreeOnes) {
  for (const bool mixed : {false, true}) {
    SCOPED_TRACE(mixed ? "mixed sizes" : "one size");
    TetMesherModel* model = TetMesherCreateModel();
    TetMesherPool* pool = model->pool;
    std::vector<void*> blocks, other;
    AllocateTwoSizes(pool, blocks, other);
    for (int i : {9, 1, 4}) TetMesherPool::Release(blocks[static_cast<std::size_t>(i)]);
    std::vector<void*> array;
    for (int i : {7, 2, 11, 0, 5, 3, 10, 8, 6}) array.push_back(blocks[static_cast<std::size_t>(i)]);
    if (mixed) array.push_back(other[5]);
    const long live = pool->LiveRecords();
    pool->ReleaseSorted(array.data(), array.size());
    EXPECT_EQ(pool->LiveRecords(), live - static_cast<long>(array.size()));
    ExpectReallocatedInAddressOrder(pool, blocks);
    if (mixed) {
      EXPECT_EQ(pool->Allocate(20), other[5]);
    }
    TetMesherFreeModel(model);
  }
}

// Blocks whose stride is four or more whole cache lines start on a line
// whatever was cut before them, without overlapping their neighbours; other
// sizes stay 16-byte aligned. A tetrahedron is such a block, and its fields
// fall on the lines its layout promises.
TEST(MesherRecords, LineSizedBlocksStartOnACacheLine) {
  TetMesherModel* model = TetMesherCreateModel();
  TetMesherPool* pool = model->pool;
  const auto offset = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64; };
  std::vector<std::pair<unsigned char*, std::size_t>> cut;
  // The other sizes move the cutting point by 48 and 176 bytes (off the
  // line) and by whole lines (496).
  for (const std::size_t other : {20u, 150u, 20u, 496u, 150u}) {
    for (const std::size_t size : {other, std::size_t{240}, std::size_t{240}, std::size_t{490}}) {
      auto* block = static_cast<unsigned char*>(pool->Allocate(size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(offset(block) % 16, 0u) << size;
      if (size == 240 || size == 490) {
        EXPECT_EQ(offset(block), 0u) << size << " after " << other;
      }
      for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << size;
      std::fill(block, block + size, static_cast<unsigned char>(cut.size() + 1));
      cut.emplace_back(block, size);
    }
  }
  for (std::size_t k = 0; k < cut.size(); ++k)
    for (std::size_t i = 0; i < cut[k].second; ++i) ASSERT_EQ(cut[k].first[i], k + 1) << k;

  TetMesherTetra* t = TetMesherNewTetra(model);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(offset(t), 0u);
  const auto at = [t](const void* field) {
    return static_cast<std::size_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(t));
  };
  for (const void* field : {static_cast<const void*>(&t->state), static_cast<const void*>(&t->stamp),
                            static_cast<const void*>(&t->savedState), static_cast<const void*>(&t->inMatchedRegion),
                            static_cast<const void*>(&t->nodes[0]), static_cast<const void*>(&t->nodes[3] + 1)})
    EXPECT_LE(at(field), 64u);
  EXPECT_EQ(at(&t->neighbours[0]), 64u);
  EXPECT_LE(at(&t->neighbours[3] + 1), 128u);
  TetMesherFreeModel(model);
}

// A pool grown past many huge-page chunks (each cut after the one before
// was prepared ahead) hands out blocks that arrive zero-filled and overlap
// nothing: every block keeps the mark written into it on arrival, and a
// model freed with a chunk still prepared ahead leaves no block behind.
TEST(MesherRecords, BlocksFromChunksPreparedAheadStayTheirs) {
  const long liveBefore = TetMesherPool::LiveBlocks();
  TetMesherModel* model = TetMesherCreateModel();
  TetMesherPool* pool = model->pool;
  const long poolBefore = pool->LiveRecords();
  constexpr std::size_t kBlocks = 60000, kBytes = 240;  // about 15 MB
  std::vector<std::uint32_t*> blocks;
  blocks.reserve(kBlocks);
  for (std::size_t k = 0; k < kBlocks; ++k) {
    auto* block = static_cast<std::uint32_t*>(pool->Allocate(kBytes));
    ASSERT_NE(block, nullptr) << k;
    for (std::size_t i = 0; i < kBytes / 4; ++i) ASSERT_EQ(block[i], 0u) << k;
    std::fill(block, block + kBytes / 4, static_cast<std::uint32_t>(k + 1));
    blocks.push_back(block);
  }
  for (std::size_t k = 0; k < kBlocks; ++k)
    for (std::size_t i = 0; i < kBytes / 4; ++i) ASSERT_EQ(blocks[k][i], k + 1) << k;
  EXPECT_EQ(pool->LiveRecords(), poolBefore + static_cast<long>(kBlocks));
  TetMesherFreeModel(model);
  EXPECT_EQ(TetMesherPool::LiveBlocks(), liveBefore);
}
