/*
 * Checks the editable triangle mesh: the neighbour and cell lists kept per point, edge collapse,
 * cell orientation, connected shells and the angle helpers. The link and collapse tests build a
 * small mesh, let BuildLinks lay out one block of slots per point (one test writes the blocks by
 * hand), edit the mesh, then read the lists back. Collapses run after both BuildLinks and
 * UpdateFacetNormals. A collapse marks points and cells as deleted and leaves the numbering alone
 * until Compact removes them. Expectations read the mesh's public arrays directly, so they pin the
 * storage layout as well as the results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "MeshCommon/core/MMeshException.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/topology/TriMesh.h"
#include "tests/MeshCommon/topology/TopologyFixtures.h"

namespace {

constexpr int kFree = MMesh::kFreeSlot;

// Walks p's list through ForEachLink, which follows a continuation into another point's block, so
// the result can be longer than p's own block. It returns a copy, which lets callers loop over it
// while a collapse rewrites the links. It serves mNeighbourLinks and mCellLinks alike.
std::vector<int> List(const TriMesh& mesh, const std::vector<int>& links, int p) {
  std::vector<int> out;
  mesh.ForEachLink(links, p, [&](int v) { out.push_back(v); });
  return out;
}

// Mesh over explicit points, numbered as given (cells set directly).
std::unique_ptr<TriMesh> MeshOver(const std::vector<double>& points, const std::vector<int>& triangles) {
  // The order matters: the locator is set up from mBounds, so the bounds come first, and the cells
  // come last because they refer to the point indices. Points go in one by one, so index i is the
  // i-th input point as long as no two coincide; a duplicate would share an index and shift the
  // later ones.
  auto mesh = std::make_unique<TriMesh>();
  const int n = static_cast<int>(points.size() / 3);
  mesh->UpdateBounds(n, points.data());
  mesh->ResetLocator(mesh->mBounds, n);
  for (int i = 0; i < n; ++i) mesh->GetLocator()->InsertUniquePoint(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  mesh->SetCells(static_cast<int>(triangles.size() / 3), triangles.data(), nullptr);
  return mesh;
}

TEST(TriMeshLinks, BlocksFollowTheSpareRule) {
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  auto mesh = MeshOver(p, {0, 1, 2});
  mesh->BuildLinks(0);
  // Each point of a single triangle has one entry, and with spare 0 that gives it a block of 3
  // slots. Point p owns the slots from mLinkOffsets[p] up to mLinkOffsets[p + 1].
  EXPECT_EQ(mesh->mLinkOffsets, (std::vector<int>{0, 3, 6, 9}));
  // A triangle adds one neighbour per corner, the next corner in its winding: (0, 1, 2) gives 0 ->
  // 1, 1 -> 2 and 2 -> 0. On an interior edge the two triangles run in opposite directions, so
  // both ends list each other; on a boundary edge one end does.
  EXPECT_EQ(std::vector<int>(mesh->mNeighbourLinks.begin(), mesh->mNeighbourLinks.begin() + 3),
            (std::vector<int>{1, kFree, kFree}));
  EXPECT_EQ(List(*mesh, mesh->mNeighbourLinks, 2), std::vector<int>{0});
  mesh->BuildLinks(2);
  EXPECT_EQ(mesh->mLinkOffsets, (std::vector<int>{0, 9, 18, 27}));

  // A degenerate triangle (a, a, c) links only c at a and a at c.
  auto degenerate = MeshOver(p, {0, 0, 2});
  degenerate->BuildLinks(0);
  EXPECT_EQ(List(*degenerate, degenerate->mNeighbourLinks, 0), std::vector<int>{2});
  EXPECT_EQ(List(*degenerate, degenerate->mNeighbourLinks, 2), std::vector<int>{0});
  EXPECT_TRUE(List(*degenerate, degenerate->mNeighbourLinks, 1).empty());
}

TEST(TriMeshLinks, AppendsNeedTwoFreeSlotsAndRemovalsCloseGaps) {
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  auto mesh = MeshOver(p, {0, 1, 2, 1, 3, 2});
  mesh->BuildLinks(0);  // point 0: one entry in a block of 3 slots
  // The block holds 1 and two free slots, so this append leaves one slot free. The next one would
  // leave none; it is refused, the list stays as it was and mLinksStale is raised to tell that the
  // links need rebuilding.
  EXPECT_TRUE(mesh->AddNeighbour(0, 3));
  EXPECT_EQ(mesh->mLinksStale, 0);
  EXPECT_FALSE(mesh->AddNeighbour(0, 2));  // would take the block's last slot
  EXPECT_EQ(mesh->mLinksStale, 1);
  EXPECT_EQ(List(*mesh, mesh->mNeighbourLinks, 0), (std::vector<int>{1, 3}));

  // Rebuilding derives the lists from the cells again, so the neighbour 3 appended by hand is gone
  // and point 0 starts over with just 1.
  mesh->BuildLinks(1);  // blocks of 8 slots
  EXPECT_TRUE(mesh->AddNeighbour(0, 3));
  EXPECT_TRUE(mesh->AddNeighbour(0, 3));
  EXPECT_EQ(List(*mesh, mesh->mNeighbourLinks, 0), (std::vector<int>{1, 3, 3}));
  EXPECT_TRUE(mesh->HasEdge(0, 3));
  // AddNeighbour does not look for duplicates, so 3 is listed twice here. One RemoveNeighbour call
  // takes out both entries, and a second call finds nothing and returns false.
  EXPECT_TRUE(mesh->RemoveNeighbour(0, 3));
  EXPECT_FALSE(mesh->RemoveNeighbour(0, 3));
  EXPECT_EQ(List(*mesh, mesh->mNeighbourLinks, 0), std::vector<int>{1});
  EXPECT_FALSE(mesh->HasEdge(0, 3));

  // Detaching a cell takes it out of its corners' lists and marks it deleted.
  mesh->DetachCell(0);
  EXPECT_TRUE(mesh->IsCellDeleted(0));
  EXPECT_TRUE(List(*mesh, mesh->mCellLinks, 0).empty());
  EXPECT_EQ(List(*mesh, mesh->mCellLinks, 1), std::vector<int>{1});
  // Cell 1 shared the edge (1, 2) with cell 0. With cell 0 detached no other cell is left, so the
  // lookup returns -1 and counts the miss in mMissingNeighbourCount.
  EXPECT_EQ(mesh->FindNeighbourCell(1, 1), -1);
  EXPECT_EQ(mesh->mMissingNeighbourCount, 1);
}

TEST(TriMeshLinks, RemovalKeepsTheDeletionMarkOfAFullContinuedBlock) {
  // Point 1's block continues into point 2's, which is full and carries the mark.
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  auto mesh = MeshOver(p, {0, 1, 2});
  mesh->mLinkOffsets = {0, 3, 6, 9};
  // Point 1 owns slots 3 to 5: the entry 7, then -2, which sends the walk on to point 2's block.
  // Slots 6 to 8 hold 8, 9 and the deletion mark, so the list of 1 reads 7, 8, 9. Closing the gap
  // left by 7 must not shift or overwrite slot 8, or point 2 would no longer count as deleted.
  mesh->mNeighbourLinks = {kFree, kFree, kFree, 7, -2, kFree, 8, 9, MMesh::kDeletedMark};
  mesh->mCellLinks.assign(9, kFree);
  EXPECT_TRUE(mesh->RemoveNeighbour(1, 7));
  EXPECT_EQ(List(*mesh, mesh->mNeighbourLinks, 1), (std::vector<int>{8, 9}));
  EXPECT_EQ(mesh->mNeighbourLinks[8], MMesh::kDeletedMark);
  EXPECT_TRUE(mesh->IsPointDeleted(2));
}

TEST(TriMeshCollapse, MergesTheHigherIndexIntoTheLowerAndKeepsTheSurfaceValid) {
  const TestSurface grid = topo::MakeGridSquare(4, 4.0);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(grid));
  mesh->BuildLinks(1);
  mesh->UpdateFacetNormals();
  // An interior edge: both ends have six neighbours.
  int c = -1, x = -1;
  for (int a = 0; a < mesh->mPointCount && c < 0; ++a) {
    for (int b : List(*mesh, mesh->mNeighbourLinks, a)) {
      // Six neighbours at both ends keeps the edge off the rim of the grid, where points have
      // fewer list entries.
      if (List(*mesh, mesh->mNeighbourLinks, a).size() == 6 && List(*mesh, mesh->mNeighbourLinks, b).size() == 6) {
        c = std::min(a, b);
        x = std::max(a, b);
        break;
      }
    }
  }
  ASSERT_GE(c, 0);
  // The survivor c moves to x's position, which shows that the index kept and the position kept
  // are independent of each other. The copy is needed because x is deleted by the call.
  const MPoint target = *mesh->Point(x);
  const double area = topo::Area(*mesh);
  ASSERT_TRUE(mesh->CollapseEdgeTo(x, c, &target, true));
  // The two triangles on either side of the edge shrink to nothing; the others around x are
  // rewritten to use c.
  EXPECT_EQ(mesh->mDeletedCellCount, 2);
  EXPECT_EQ(mesh->GetLiveCellCount(), grid.TriangleCount() - 2);
  EXPECT_EQ(mesh->mDeletedPointCount, 1);
  EXPECT_TRUE(mesh->IsPointDeleted(x));
  EXPECT_FALSE(mesh->IsPointDeleted(c));
  EXPECT_FALSE(mesh->HasEdge(c, x));
  EXPECT_EQ(mesh->Point(c)->x, target.x);
  EXPECT_EQ(mesh->Point(c)->y, target.y);
  // c's lists now hold every remaining neighbour and cell, none of them twice.
  std::vector<int> cells = List(*mesh, mesh->mCellLinks, c);
  std::vector<int> expected;
  for (int t = 0; t < mesh->GetCellCount(); ++t) {
    const int* v = mesh->GetCell(t);
    if (!mesh->IsCellDeleted(t) && (v[0] == c || v[1] == c || v[2] == c)) expected.push_back(t);
    if (!mesh->IsCellDeleted(t)) {
      EXPECT_TRUE(v[0] != x && v[1] != x && v[2] != x);
    }
  }
  std::sort(cells.begin(), cells.end());
  EXPECT_EQ(cells, expected);
  std::vector<int> neighbours = List(*mesh, mesh->mNeighbourLinks, c);
  std::sort(neighbours.begin(), neighbours.end());
  EXPECT_EQ(std::adjacent_find(neighbours.begin(), neighbours.end()), neighbours.end());
  // Without each other the ends have 5 neighbours each, and the 2 points opposite the edge are
  // common to both: 5 + 5 - 2 = 8.
  EXPECT_EQ(neighbours.size(), 8u);
  EXPECT_NEAR(topo::Area(*mesh), area, 1e-12);

  // Until here the deleted point and cells still occupy their places, which is why the counts
  // above are live counts. Compacting drops them, so mPointCount and GetCellCount shrink by 1 and
  // 2.
  mesh->Compact(false);
  EXPECT_EQ(mesh->mPointCount, grid.PointCount() - 1);
  EXPECT_EQ(mesh->GetCellCount(), grid.TriangleCount() - 2);
  int boundary = 0, nonManifold = 0, folded = 0;
  mesh->CheckMeshEdges(boundary, nonManifold, folded, 30.0);
  // Four segments on each of the four sides; an interior collapse leaves the rim untouched.
  EXPECT_EQ(boundary, 16);
  EXPECT_EQ(nonManifold + folded, 0);
  EXPECT_GT(topo::SmallestNormalZ(*mesh), 0.99);
}

TEST(TriMeshCollapse, RefusesFoldsTiltsSharedLinksAndNonEdges) {
  // Fan of six triangles around the centre 0 in z = 0, radius 1.
  std::vector<double> p = {0, 0, 0};
  for (int i = 0; i < 6; ++i) p.insert(p.end(), {std::cos(i * M_PI / 3), std::sin(i * M_PI / 3), 0.0});
  std::vector<int> fan;
  for (int i = 0; i < 6; ++i) fan.insert(fan.end(), {0, 1 + i, 1 + (i + 1) % 6});
  struct Case {
    const char* what;
    int a, b;
    MPoint target;
    bool strict;
    bool accepted;
  } cases[] = {
      {"onto the far end", 0, 1, MPoint(1, 0, 0), true, true},
      {"across the rim folds two triangles", 0, 1, MPoint(-1.5, 0.2, 0), false, false},
      {"lifted 35 degrees: within 75", 0, 1, MPoint(0, 0, 0.6), true, true},
      {"lifted 35 degrees: beyond the 30 degree feature angle", 0, 1, MPoint(0, 0, 0.6), false, false},
      {"lifted 78 degrees", 0, 1, MPoint(0, 0, 4.0), true, false},
      {"no edge between them", 1, 4, MPoint(0, 0, 0), false, false},
  };
  // The rim edges lie cos(30°) = 0.866 from the centre, so lifting the centre by 0.6 tilts the
  // four remaining triangles by atan(0.6 / 0.866) = 35 degrees, and by 4.0 about 78 degrees. With
  // strict set the limit is 75 degrees, without it the mesh's own feature angle, so the same 0.6
  // passes in one case and fails in the other. Each case gets a new mesh because an accepted
  // collapse changes it.
  for (const Case& k : cases) {
    auto mesh = MeshOver(p, fan);
    mesh->BuildLinks(1);
    mesh->UpdateFacetNormals();
    const std::vector<int> cellsBefore = mesh->mCells;
    const std::vector<double> pointsBefore(mesh->mPoints, mesh->mPoints + 3 * mesh->mPointCount);
    const std::vector<int> linksBefore = mesh->mNeighbourLinks;
    EXPECT_EQ(mesh->CollapseEdgeTo(k.a, k.b, &k.target, k.strict), k.accepted) << k.what;
    if (!k.accepted) {
      // A refusal must come before the first write: cells, coordinates and links have to be
      // identical to the copies taken before the call, not merely equivalent.
      EXPECT_EQ(mesh->mCells, cellsBefore) << k.what;
      EXPECT_EQ(std::vector<double>(mesh->mPoints, mesh->mPoints + 3 * mesh->mPointCount), pointsBefore) << k.what;
      EXPECT_EQ(mesh->mNeighbourLinks, linksBefore) << k.what;
    }
  }

  // Triangular bipyramid: the equator edge (0, 1) has three common neighbours,
  // the edge (0, 3) to an apex two. The geometric checks are switched off through
  // the mesh's settings, so only the link condition decides.
  const std::vector<double> q = {1, 0, 0, -0.5, 0.87, 0, -0.5, -0.87, 0, 0, 0, 1, 0, 0, -1};
  const std::vector<int> faces = {0, 1, 3, 1, 2, 3, 2, 0, 3, 1, 0, 4, 2, 1, 4, 0, 2, 4};
  // Collapsing (0, 1) would merge triangles around the third common neighbour 2, which lies on no
  // triangle with that edge; for (0, 3) the common neighbours 1 and 2 are exactly the far corners
  // of its two triangles.
  for (int apex : {1, 3}) {
    auto pyramid = MeshOver(q, faces);
    pyramid->BuildLinks(1);
    pyramid->UpdateFacetNormals();
    // No cosine lies below -1, so a limit of -2 lets every change of direction pass.
    pyramid->mFeatureCosine = -2.0;
    std::fill(pyramid->mCellDoubleAreas.begin(), pyramid->mCellDoubleAreas.end(), 0.0);
    const MPoint target = *pyramid->Point(0);
    EXPECT_EQ(pyramid->CollapseEdgeTo(0, apex, &target, false), apex == 3) << apex;
  }
  auto pyramid = MeshOver(q, faces);
  pyramid->BuildLinks(1);
  // The target is mandatory even for an edge the link condition would refuse; null throws and does
  // not return false.
  EXPECT_THROW(pyramid->CollapseEdgeTo(0, 1, nullptr, false), MMeshNULLArgumentException);
}

TEST(TriMeshCollapse, RefusesWhenTheContinuationWouldTakeTheMarkSlot) {
  // Single triangle: across its edge (0, 1) only 1 lists 0. With spare 0 point 0
  // has a block of three slots; one append fills it up to its last slot.
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0.5, 1, 0, 0.5, -1, 0};
  auto mesh = MeshOver(p, {0, 2, 1});
  mesh->BuildLinks(0);
  mesh->UpdateFacetNormals();
  // The winding 0 -> 2 -> 1 -> 0 makes 0 list 2 and 1 list 0. After the append the block of 0
  // holds 2, 3 and one free slot, the last.
  ASSERT_EQ(List(*mesh, mesh->mNeighbourLinks, 0), std::vector<int>{2});
  ASSERT_TRUE(mesh->AddNeighbour(0, 3));
  const MPoint target(0.5, 0, 0);
  // Merging needs a slot in 0's block to continue into the list of 1, and the one left is the
  // last, which is kept for the deletion mark. The call gives up and point 1 stays alive.
  EXPECT_FALSE(mesh->CollapseEdgeTo(0, 1, &target, false));
  EXPECT_FALSE(mesh->IsPointDeleted(1));
  // One spare entry gives room for the continuation, and the rebuild also drops the neighbour 3
  // that no triangle supports. The same collapse then succeeds and takes the only triangle with
  // it.
  mesh->BuildLinks(1);
  EXPECT_TRUE(mesh->CollapseEdgeTo(0, 1, &target, false));
  EXPECT_TRUE(mesh->IsPointDeleted(1));
  EXPECT_EQ(mesh->GetLiveCellCount(), 0);
}

TEST(TriMeshLinks, CompactVertexListGathersAContinuedList) {
  const TestSurface grid = topo::MakeGridSquare(4, 4.0);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(grid));
  mesh->BuildLinks(2);
  mesh->UpdateFacetNormals();
  // Two collapses into the same survivor chain its list through two blocks.
  int c = -1;
  for (int a = 0; a < mesh->mPointCount && c < 0; ++a) {
    if (List(*mesh, mesh->mNeighbourLinks, a).size() == 6) c = a;
  }
  for (int round = 0; round < 2; ++round) {
    for (int b : List(*mesh, mesh->mNeighbourLinks, c)) {
      const MPoint target = *mesh->Point(c);
      // The lower index survives a collapse, so b > c keeps c alive through both rounds. The loop
      // stops after the first success because the copied list is then out of date; the next round
      // reads a new one.
      if (b > c && mesh->CollapseEdgeTo(c, b, &target, false)) break;
    }
  }
  ASSERT_EQ(mesh->mDeletedPointCount, 2);
  const std::vector<int> before = List(*mesh, mesh->mNeighbourLinks, c);
  mesh->CompactVertexList(c, mesh->mNeighbourLinks);
  // Compacting may move entries between blocks, but their order and number must stay the same.
  EXPECT_EQ(List(*mesh, mesh->mNeighbourLinks, c), before);
  // The first block is filled up to its reserved last two slots before the list
  // continues, and the last slot never holds a continuation.
  const int start = mesh->mLinkOffsets[c], end = mesh->mLinkOffsets[c + 1];
  // Of end - start slots the list may use all but two in the first block: one is for the
  // continuation and the last for the deletion mark. A shorter list simply fits.
  const int own = std::min<int>(static_cast<int>(before.size()), end - start - 2);
  EXPECT_EQ(std::vector<int>(mesh->mNeighbourLinks.begin() + start, mesh->mNeighbourLinks.begin() + start + own),
            std::vector<int>(before.begin(), before.begin() + own));
  EXPECT_GE(mesh->mNeighbourLinks[end - 1], 0);
}

TEST(TriMeshOrientation, PropagatesAcrossEdgesAndFlipsOnlyInwardMeshes) {
  const double centre[3] = {0, 0, 0};
  const TestSurface sphere = MakeSphere(1.0, centre, 3);
  // A correct sphere stays as it is.
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(sphere));
  const std::vector<int> cells = mesh->mCells;
  mesh->OrientCells(true);
  EXPECT_EQ(mesh->mCells, cells);

  // Scrambled orientations: every edge consistent afterwards, volume outward.
  std::mt19937 random(7);
  for (bool inwardSeed : {false, true}) {
    std::unique_ptr<TriMesh> scrambled(topo::NewMesh(sphere));
    for (int t = 0; t < scrambled->GetCellCount(); ++t) {
      int* v = scrambled->GetCell(t);
      // Swapping two corners reverses a triangle. The extra flips of the first three cells in the
      // second round make the start of the propagation likely to be consistent but inward, so the
      // outward flag then has to turn the whole shell.
      if (random() % 3 == 0 || (inwardSeed && t < 3)) std::swap(v[0], v[1]);
    }
    scrambled->OrientCells(true);
    EXPECT_TRUE(topo::IsClosedOrientedManifold(*scrambled));
    // A unit ball has a volume of 4.19 and the inscribed mesh slightly less. An inward result
    // would be negative, so 4.0 checks both direction and completeness.
    EXPECT_GT(topo::Volume(*scrambled), 4.0);
    EXPECT_TRUE(scrambled->mPointClasses.empty());
  }

  // Without the outward flag a fully inward mesh stays inward but consistent,
  // and a single triangle is left alone.
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  const TestSurface box = MakeBox(lo, hi, true);
  std::unique_ptr<TriMesh> inward(topo::NewMesh(box));
  inward->OrientCells(false);
  EXPECT_NEAR(topo::Volume(*inward), -1.0, 1e-12);
  inward->OrientCells(true);
  EXPECT_NEAR(topo::Volume(*inward), 1.0, 1e-12);
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5};
  auto single = MeshOver(p, {2, 1, 0});
  single->OrientCells(false);
  EXPECT_EQ(single->mCells, (std::vector<int>{2, 1, 0}));
}

TEST(TriMeshComponents, CountsShellsAndRemovesTheInvertedOne) {
  const double centre[3] = {0, 0, 0};
  TestSurface nested = MakeSphere(2.0, centre, 3);
  TestSurface inner = MakeSphere(1.0, centre, 2);
  // Reversing each triangle of the inner sphere gives that shell a negative volume, which is what
  // marks it as inverted.
  for (int t = 0; t < inner.TriangleCount(); ++t) std::swap(inner.triangles[3 * t], inner.triangles[3 * t + 1]);
  AppendSurface(nested, inner);
  std::unique_ptr<TriMesh> mesh(topo::NewMesh(nested));
  const int outerPoints = MakeSphere(2.0, centre, 3).PointCount();

  std::vector<int> ids;
  EXPECT_EQ(mesh->LabelPointComponents(ids), 2);
  const std::vector<int>& cellIds = mesh->LabelCellComponents();
  ASSERT_EQ(static_cast<int>(cellIds.size()), mesh->GetCellCount());
  // The corners of a triangle are connected, so its component is that of its first corner.
  for (int t = 0; t < mesh->GetCellCount(); ++t) EXPECT_EQ(cellIds[t], ids[mesh->GetCell(t)[0]]);

  // The result is 2 although one shell is removed, so it is not the number of removed shells. The
  // points of the inner sphere go with its cells.
  EXPECT_EQ(mesh->RemoveInvertedShells(), 2);
  EXPECT_EQ(mesh->mPointCount, outerPoints);
  EXPECT_EQ(mesh->GetCellCount(), 1280);
  EXPECT_TRUE(topo::IsClosedOrientedManifold(*mesh));
  EXPECT_GT(topo::Volume(*mesh), 0.95 * 4.0 / 3.0 * M_PI * 8.0);

  // Isolated points are components of their own.
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  const TestSurface box = MakeBox(lo, hi);
  std::vector<double> points = box.points;
  points.insert(points.end(), {3, 3, 3});
  // The ninth point belongs to no triangle. It is given to the constructor and inserted into the
  // locator as well, yet counts once: the box and the point make two components.
  TriMesh withPoint(box.TriangleCount(), box.triangles.data(), 9, points.data());
  withPoint.GetLocator()->InsertUniquePoint(3, 3, 3);
  withPoint.UpdateFromLocator();
  EXPECT_EQ(withPoint.LabelPointComponents(ids), 2);
}

TEST(TriMeshAngles, TableArccosineAndCornerAngles) {
  // The expected value carries the table's own constant: 60 * pi / 3.1415926 = 60.000001023. The
  // inputs 0, 1 and -1 give exact angles instead, and an input above 1 is treated as 1.
  EXPECT_NEAR(TriMesh::AcosDegrees(0.5), 60.000001023, 1e-12);
  EXPECT_EQ(TriMesh::AcosDegrees(1.0), 0.0);
  EXPECT_EQ(TriMesh::AcosDegrees(1.5), 0.0);
  EXPECT_NEAR(TriMesh::AcosDegrees(-1.0), 180.0, 1e-12);
  EXPECT_EQ(TriMesh::AcosDegrees(0.0), 90.0);
  const double at995 = std::round(std::acos(0.995) * 180.0 / 3.1415926 * 1e9) / 1e9;
  const double at996 = std::round(std::acos(0.996) * 180.0 / 3.1415926 * 1e9) / 1e9;
  // Halfway between two entries 0.001 apart the result is their mean, about (5.732 + 5.126) / 2 =
  // 5.429 degrees, so values in between are interpolated linearly.
  EXPECT_NEAR(TriMesh::AcosDegrees(0.9955), 0.5 * (at995 + at996), 1e-9);
  double worst = 0.0;
  for (int i = -1000; i < 1000; ++i) {
    const double x = i / 1000.0 + 0.0003;
    worst = std::max(worst, std::fabs(TriMesh::AcosDegrees(x) - std::acos(x) * 180.0 / M_PI));
  }
  // The arccosine is steepest near 1 and -1. A straight line from 0.999 to 1 would give 1.79
  // degrees at 0.9993 where the true angle is 2.14, so the bound of 0.1 demands a finer treatment
  // there than the 0.001 step.
  EXPECT_LT(worst, 0.1);

  const std::vector<double> p = {0, 0, 0, 2, 0, 0, 0, 2, 0};
  auto mesh = MeshOver(p, {0, 1, 2});
  MPoint lengths, angles;
  mesh->EdgeLengthsSquared(0, &lengths);
  // Component k belongs to the side opposite corner k: x is the hypotenuse, 2² + 2² = 8, facing
  // the right angle at corner 0.
  EXPECT_EQ(lengths.x, 8.0);
  EXPECT_EQ(lengths.y, 4.0);
  EXPECT_EQ(lengths.z, 4.0);
  mesh->CornerAngles(0, &angles);
  EXPECT_EQ(angles.x, 90.0);
  EXPECT_NEAR(angles.y, 45.0, 0.01);
  EXPECT_NEAR(mesh->CornerAngle(0, 2), 45.0, 0.01);
  // A zero side leaves the law of cosines with a zero divisor; the answer is a definite 180, not a
  // NaN.
  EXPECT_EQ(TriMesh::AngleFromSquaredSides(1.0, 0.0, 1.0), 180.0);
}

}  // namespace
