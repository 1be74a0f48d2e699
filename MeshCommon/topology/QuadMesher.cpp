/*
 * Turns a triangle mesh into quads by joining triangles in pairs, working on a copy of the input.
 * PairTriangles must run first: for each patch it grows a breadth-first tree over neighbouring
 * triangles and matches it from the deepest level up, splitting or flipping triangles where the
 * local count is odd. BuildQuads then turns the collected index pairs into quad cells, and
 * SmoothQuads tidies and moves the points of that result. The steps share the working mesh, the
 * pair list and the point classes, so they depend on this order.
 */
#include "MeshCommon/topology/QuadMesher.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/core/PointLocator.h"

namespace {
constexpr std::uint8_t kFreePoint = 2;
// SmoothQuads moves a point only when its class is at most kFreePoint, so this class pins it.
constexpr std::uint8_t kFixedPoint = 4;
constexpr int kFree = MMesh::kFreeSlot;

// Pair costs per neighbour slot (3 per cell): 2 - quad quality - normal
// agreement across the shared edge; 2 for a slot without a pair.
std::vector<double> PairCosts(TriMesh& mesh, int cells, const std::vector<int>& adjacency) {
  std::vector<double> costs(static_cast<std::size_t>(3 * cells), 2.0);
  for (int j = 0; j < cells; ++j) {
    for (int k = 0; k < 3; ++k) {
      const int h = adjacency[3 * j + k];
      // Each pair is rated once, from its lower index, and the loop below copies the cost to the
      // other side. If no shared edge is found, both slots keep 2.
      if (h < 0 || h == kFree || h <= j) continue;
      int e, f, g, m;
      if (!mesh.FindSharedEdge(j, h, e, f, g, m)) continue;
      const double q = QuadMesher::QuadQuality(*mesh.Point(e), *mesh.Point(f), *mesh.Point(g), *mesh.Point(m));
      const double cost = 2.0 - q - mesh.mCellNormals[h].Dot(mesh.mCellNormals[j]);
      costs[3 * j + k] = cost;
      for (int l = 0; l < 3; ++l) {
        if (adjacency[3 * h + l] == j) costs[3 * h + l] = cost;
      }
    }
  }
  return costs;
}

// Each cell's three neighbour slots and their costs in ascending cost order
// (stable).
void SortSlotsByCost(int cells, std::vector<int>& adjacency, std::vector<double>& costs) {
  // Slot k no longer stands for a particular edge of the cell afterwards. Costs {2, 0.3, 0.3} give
  // the order {1, 2, 0}.
  for (int j = 0; j < cells; ++j) {
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return costs[3 * j + a] < costs[3 * j + b]; });
    int slots[3];
    double sorted[3];
    for (int k = 0; k < 3; ++k) {
      slots[k] = adjacency[3 * j + order[k]];
      sorted[k] = costs[3 * j + order[k]];
    }
    for (int k = 0; k < 3; ++k) {
      adjacency[3 * j + k] = slots[k];
      costs[3 * j + k] = sorted[k];
    }
  }
}

// Root of a patch's tree: the largest positive cost sum, the first on ties; a
// patch without one (every pair a perfect coplanar square) starts at its lowest
// triangle; -1 for an empty patch.
int PatchRoot(const TriMesh& mesh, int patch, const std::vector<double>& costs) {
  const std::vector<int>& offsets = mesh.mPatchTables[0];
  const std::vector<int>& list = mesh.mPatchTables[1];
  int root = -1, lowest = -1;
  double best = 0.0;
  for (int i = offsets[patch]; i < offsets[patch + 1]; ++i) {
    const int t = list[i];
    const double sum = costs[3 * t] + costs[3 * t + 1] + costs[3 * t + 2];
    if (sum > best) {
      best = sum;
      root = t;
    }
    if (lowest < 0 || t < lowest) lowest = t;
  }
  if (root < 0) root = lowest;
  return root;
}

}  // namespace

QuadMesher::QuadMesher(TriMesh* mesh) : mInput(mesh) {
  if (!mesh) throw MMeshNULLArgumentException(__FILE__, __LINE__, "QuadMesher::QuadMesher");
  mMesh.Clear();
  if (mesh->GetLocator()) {
    mMesh.mLocator = new PointLocator(*mesh->GetLocator());
  } else {
    // A mesh without a locator: its points go into one of the copy's own.
    mMesh.ResetLocator(mesh->mBounds, mesh->mPointCount);
    // Points go in in input order, because the cell list copied below refers to them by index.
    for (int i = 0; i < mesh->mPointCount; ++i) {
      const MPoint& p = *mesh->Point(i);
      mMesh.mLocator->InsertUniquePoint(p.x, p.y, p.z);
    }
  }
  std::copy(mesh->mBounds, mesh->mBounds + 6, mMesh.mBounds);
  mMesh.mCells = mesh->mCells;
  mMesh.mCellIds = mesh->mCellIds;
  mMesh.UpdateFromLocator();
  mMesh.mCellCount = mesh->GetCellCount();
  mMesh.mCellIds.resize(static_cast<std::size_t>(mMesh.mCellCount), 0);
}

QuadMesher::~QuadMesher() = default;

// The worst corner decides: 1 for four right angles, falling by 1/90 per degree of the largest
// deviation. A rhombus with corners of 60 and 120 degrees deviates by 30 and scores about 0.67.
double QuadMesher::QuadQuality(const MPoint& p0, const MPoint& p1, const MPoint& p2, const MPoint& p3) {
  const MPoint* p[4] = {&p0, &p1, &p2, &p3};
  double largest = 0.0;
  for (int k = 0; k < 4; ++k) {
    const MPoint& a = *p[(k + 3) % 4];
    const MPoint& c = *p[k];
    const MPoint& b = *p[(k + 1) % 4];
    // The angle at c from its two sides and the diagonal opposite it.
    const double angle =
        TriMesh::AngleFromSquaredSides((a - b).LengthSquared(), (c - a).LengthSquared(), (c - b).LengthSquared());
    largest = std::max(largest, std::fabs(90.0 - angle));
  }
  return 1.0 - largest * 0.011111111111111112;
}

// Counts equal vertex indices: {1, 2, 3} and {3, 2, 7} have two in common and share an edge. Two
// cells on the same three vertices give 3 and are refused. Negative indices return false, so a
// missing child can be passed in directly.
bool QuadMesher::SharesEdge(int a, int b) const {
  if (a == b || a < 0 || b < 0 || a >= mMesh.GetCellCount() || b >= mMesh.GetCellCount()) return false;
  const int* va = mMesh.GetCell(a);
  const int* vb = mMesh.GetCell(b);
  int common = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) common += va[i] == vb[j] ? 1 : 0;
  }
  return common == 2;
}

// Grows the tree on demand for cells made by splits. Growth may move the nodes, so a reference
// taken earlier must not be kept across a call with a new, larger index.
QuadMesher::TreeNode& QuadMesher::Node(int cell) {
  if (cell >= static_cast<int>(mTree.size())) mTree.resize(static_cast<std::size_t>(cell) + 1);
  return mTree[cell];
}

// Also -1 when the parent does not list the child, which happens to the third child of a root with
// three neighbours.
int QuadMesher::OtherChild(int parent, int child) const {
  if (parent < 0) return -1;
  const TreeNode& p = mTree[parent];
  return p.children[0] == child ? p.children[1] : (p.children[1] == child ? p.children[0] : -1);
}

int QuadMesher::LinkCount(int node) const {
  const TreeNode& n = mTree[node];
  return (n.parent >= 0 ? 1 : 0) + (n.children[0] >= 0 ? 1 : 0) + (n.children[1] >= 0 ? 1 : 0);
}

// Cuts only the link upwards, on both sides; the node keeps its own children.
void QuadMesher::Detach(int node) {
  if (node < 0) return;
  TreeNode& n = Node(node);
  if (n.parent >= 0) {
    TreeNode& p = Node(n.parent);
    for (int& c : p.children) {
      if (c == node) c = -1;
    }
  }
  n.parent = -1;
}

// Takes the node out for good. Its children lose their parent, and PairTriangles passes over nodes
// without one, so whatever should still be matched through this node must be handled before.
// Repeated calls and -1 do no harm.
void QuadMesher::Leave(int node) {
  if (node < 0) return;
  Detach(node);
  TreeNode& n = Node(node);
  for (int& c : n.children) {
    if (c >= 0) Node(c).parent = -1;
    c = -1;
  }
  n.matched = true;
}

void QuadMesher::Pair(int a, int b) {
  mPairs.emplace_back(a, b);
  Leave(a);
  Leave(b);
}

// The split adds a point, so the mesh is refreshed from its locator before anyone reads the
// pieces. Touching their nodes extends mTree, which lets callers index it directly.
void QuadMesher::Split(int cell, int corner, int out[3]) {
  mMesh.SplitCellAtCentroid(cell, out, corner);
  mMesh.UpdateFromLocator();
  for (int k = 0; k < 3; ++k) {
    if (out[k] >= 0) Node(out[k]);
  }
}

void QuadMesher::PairTriangles() {
  TriMesh& mesh = mMesh;
  mPointClasses.assign(static_cast<std::size_t>(mesh.mPointCount), kFreePoint);
  mesh.mLinkSpare = 1;
  std::vector<std::pair<int, int>> edges;
  std::vector<int> adjacency;
  const int patches = mesh.SegmentMeshPatches(60.0, edges, adjacency);
  const int cells = mesh.GetCellCount();
  FixBoundingEdgePoints(cells, edges, adjacency);
  std::vector<double> costs = PairCosts(mesh, cells, adjacency);
  SortSlotsByCost(cells, adjacency, costs);

  mTree.assign(static_cast<std::size_t>(cells), TreeNode());
  // Triangles entered by the current patch's tree; the marks are cleared after
  // each patch, so the array is allocated once and not once per patch.
  std::vector<std::uint8_t> entered(static_cast<std::size_t>(cells), 0);
  for (int p = 0; p < patches; ++p) {
    const int root = PatchRoot(mesh, p, costs);
    if (root < 0) continue;
    std::vector<std::vector<int>> levels;
    GrowTree(root, cells, adjacency, entered, levels);
    // Deepest level first, so a node is reached after the levels below it. Level 0 is not visited:
    // the root is only used up as somebody's parent or grandparent. The links are tested afresh
    // for each triangle, since an earlier match may already have taken it.
    for (std::size_t l = levels.size(); l-- > 1;) {
      for (int t : levels[l]) {
        if (t < static_cast<int>(mTree.size()) && mTree[t].parent >= 0 && !mTree[t].matched) MatchNode(t);
      }
    }
    for (const std::vector<int>& level : levels) {
      for (int t : level) entered[t] = 0;
    }
  }
  // Points added by the splits are free.
  mPointClasses.resize(static_cast<std::size_t>(mesh.mPointCount), kFreePoint);
}

void QuadMesher::FixBoundingEdgePoints(int cells, const std::vector<std::pair<int, int>>& edges,
                                       const std::vector<int>& adjacency) {
  for (int s = 0; s < 3 * cells; ++s) {
    const int slot = adjacency[s];
    if (slot >= 0 || slot == kFree) continue;
    // A negative slot is the complement of an index into edges: -1 means edge 0, -3 means edge 2.
    const std::pair<int, int>& e = edges[~slot];
    mPointClasses[e.first] = mPointClasses[e.second] = kFixedPoint;
  }
}

// Since the slots are sorted, the cheapest free neighbour becomes the first child. Negative slots
// end the growth, which keeps the tree inside its patch. Triangles are marked as they are queued,
// so one reachable from two parents goes to the first.
void QuadMesher::GrowTree(int root, int cells, const std::vector<int>& adjacency, std::vector<std::uint8_t>& entered,
                          std::vector<std::vector<int>>& levels) {
  // Breadth-first tree over the sorted neighbour slots, level by level.
  levels.push_back({root});
  entered[root] = 1;
  for (std::size_t l = 0; l < levels.size(); ++l) {
    std::vector<int> next;
    for (int t : levels[l]) {
      for (int k = 0; k < 3; ++k) {
        const int h = adjacency[3 * t + k];
        if (h < 0 || h == kFree || h >= cells || entered[h]) continue;
        entered[h] = 1;
        mTree[h].parent = t;
        // A parent lists at most two children; a third keeps its parent link.
        for (int& c : mTree[t].children) {
          if (c < 0) {
            c = h;
            break;
          }
        }
        next.push_back(h);
      }
    }
    // Appended only after the loop over levels[l] has ended, because growing levels may move the
    // list being read.
    if (!next.empty()) levels.push_back(next);
  }
}

// Matches n together with as many relatives as needed to get an even count. An only child, or a
// child of a parentless node, simply pairs with its parent. Otherwise n, its sibling and p make
// three, and either p or the grandparent g is split to supply the missing triangles.
void QuadMesher::MatchNode(int n) {
  const int p = mTree[n].parent;
  if (p < 0) return;
  const int g = mTree[p].parent;
  const bool pHasBoth = mTree[p].children[0] >= 0 && mTree[p].children[1] >= 0;
  if (g < 0 || !pHasBoth) {
    Pair(n, p);
    return;
  }
  const bool gHasBoth = mTree[g].children[0] >= 0 && mTree[g].children[1] >= 0;
  // Here g has a parent and a second child s. Using g up would cut s off, so s is dealt with too,
  // according to its links: 1 for a leaf, 2 with one child, 3 with two.
  if (mTree[g].parent >= 0 && gHasBoth) {
    const int s = OtherChild(g, p);
    const int links = LinkCount(s);
    if (links == 1) {
      MatchWithLeafSibling(n, p, g, s);
    } else if (links == 2) {
      const int first = mTree[s].children[0] >= 0 ? mTree[s].children[0] : mTree[s].children[1];
      // The node s has a single child, so this call pairs the two at once and goes no deeper. That
      // leaves g with p alone, and g can then be used up.
      MatchNode(first);
      SplitParent(n, p, g);
    } else {
      MatchWithSibling(n, p, g, s);
    }
    return;
  }
  SplitParent(n, p, g);
}

// Cuts p around its centroid so that each piece keeps one of p's edges, behind which lie g, n and
// n's sibling. Three pieces and three neighbours make three quads, and all of them leave the tree.
void QuadMesher::SplitParent(int n, int p, int g) {
  const int other = OtherChild(p, n);
  int pieces[3];
  Split(p, 0, pieces);
  const int partners[3] = {g, n, other};
  bool used[3] = {false, false, false};
  for (int piece : pieces) {
    int partner = -1;
    for (int k = 0; k < 3; ++k) {
      if (!used[k] && partners[k] >= 0 && SharesEdge(piece, partners[k])) {
        partner = k;
        break;
      }
    }
    if (partner < 0) {
      ++mFailures;
      continue;
    }
    used[partner] = true;
    mPairs.emplace_back(piece, partners[partner]);
  }
  for (int t : {g, n, p, other}) Leave(t);
}

void QuadMesher::SplitFacingParent(int g, int pieces[3]) {
  const int up = mTree[g].parent;
  int corner = 0;
  for (int k = 0; k < 3; ++k) {
    // Looks for the side of g that borders its parent; corner stays 0 if none does.
    if (mMesh.FindNeighbourCell(g, k) == up) corner = k;
  }
  Split(g, corner, pieces);
  // G's index stays with the piece facing its parent, which stays in the tree.
  Node(g).children[0] = Node(g).children[1] = -1;
}

// Two pieces of g are used here: one pairs with s, the other joins p, n and n's sibling for two
// more quads. The third piece keeps index g as a childless node and is matched when the loop in
// PairTriangles reaches its level.
void QuadMesher::MatchWithLeafSibling(int n, int p, int g, int s) {
  const int other = OtherChild(p, n);
  int pieces[3];
  SplitFacingParent(g, pieces);
  for (int piece : pieces) {
    if (piece == g) continue;
    if (SharesEdge(piece, s)) {
      Pair(piece, s);
    } else if (SharesEdge(piece, p)) {
      FlipAndPair(piece, p, n, other);
      Leave(p);
      Leave(other);
      Leave(piece);
    } else {
      ++mFailures;
    }
  }
}

void QuadMesher::MatchWithSibling(int n, int p, int g, int s) {
  const int other = OtherChild(p, n);
  // Read before any flip, because FlipAndPair clears the child links of s.
  const int s0 = mTree[s].children[0], s1 = mTree[s].children[1];
  int pieces[3];
  SplitFacingParent(g, pieces);
  for (int piece : pieces) {
    if (piece == g) continue;
    if (SharesEdge(piece, s)) {
      FlipAndPair(piece, s, s0, s1);
      for (int t : {s, s0, s1, piece}) Leave(t);
    } else if (SharesEdge(piece, p)) {
      FlipAndPair(piece, p, n, other);
      for (int t : {p, n, other, piece}) Leave(t);
    } else {
      ++mFailures;
    }
  }
}

// Makes two quads from a, its neighbour b, and c and d, which both border b. With a = {1, 2, 3}, b
// = {2, 1, 4}, c on edge 2-4 and d on 1-4, flipping 1-2 to 3-4 gives {3, 4, 2} and {3, 4, 1}, so
// each now borders one of c and d. Both assignments are tested, as either index may hold either
// triangle. On failure the four still leave the tree, without quads.
void QuadMesher::FlipAndPair(int a, int b, int c, int d) {
  int e, f, g, m;
  if (mMesh.FindSharedEdge(a, b, e, f, g, m)) mMesh.FlipEdge(a, b, e, f, g, m);
  if (SharesEdge(c, b) && SharesEdge(d, a)) {
    mPairs.emplace_back(c, b);
    mPairs.emplace_back(d, a);
  } else if (SharesEdge(d, b) && SharesEdge(c, a)) {
    mPairs.emplace_back(d, b);
    mPairs.emplace_back(c, a);
  } else {
    ++mFailures;
  }
  for (int t : {a, b, c, d}) Leave(t);
}

void QuadMesher::BuildQuads() {
  QuadMesh& quads = mQuads;
  quads.Clear();
  PointLocator* locator = mMesh.GetLocator();
  if (locator && locator->GetShareCount() > 0) {
    quads.mLocator = locator;
    // Both meshes now hold this locator, so the quads take a reference of their own. The tolerance
    // set below therefore applies to the triangle mesh too.
    locator->AddReference();
    locator->SetTolerance(quads.mTolerance);
    locator->SetSearchHalfWidth(2.0 * quads.mTolerance);
  }
  quads.mCells.reserve(4 * mPairs.size());
  int count = 0;
  for (const std::pair<int, int>& pair : mPairs) {
    int e, f, g, m;
    // Corners are looked up only now, after every split and flip, and come in the order
    // QuadQuality expects. A pair without a shared edge yields no quad.
    if (!mMesh.FindSharedEdge(pair.first, pair.second, e, f, g, m)) continue;
    quads.mCells.insert(quads.mCells.end(), {e, f, g, m});
    ++count;
  }
  quads.mCellCount = count;
  quads.UpdateFromLocator();
  quads.InvalidateGeometry();
}

void QuadMesher::SmoothQuads() {
  QuadMesh& quads = mQuads;
  mPointClasses.resize(static_cast<std::size_t>(std::max(mMesh.mPointCount, quads.mPointCount)), kFreePoint);
  quads.BuildLinks(1);
  for (int round = 0; round < 2; ++round) {
    quads.RemoveValence2Vertices(mPointClasses.data());
    quads.RemoveValence3Vertices(mPointClasses.data());
  }
  if (quads.mLinksStale) quads.BuildLinks(1);
  // Projection needs the triangle mesh's normals, which are computed here for the mesh as the
  // splits and flips left it.
  mMesh.BuildLinks(0);
  mMesh.ComputePointNormals();
  const int points = std::min(quads.mPointCount, static_cast<int>(mPointClasses.size()));
  auto move = [&](int p) {
    if (mPointClasses[p] > kFreePoint) return;
    quads.SmoothVertex(p);
    MPoint q = *quads.Point(p);
    mMesh.ProjectAlongNormal(p, &q);
    *quads.Point(p) = q;
  };
  for (int p = 0; p < points; ++p) move(p);
  // Points move in place, so later ones see earlier moves; the backward sweep reverses who goes
  // first.
  for (int p = points; p-- > 0;) move(p);
  // Done last, because move uses one index for the quads, the triangle mesh and mPointClasses.
  quads.Compact(true);
}
