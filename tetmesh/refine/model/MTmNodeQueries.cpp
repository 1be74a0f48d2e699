// The node operations that read other records: the upkeep of the ball, the
// collections of neighbouring records, the lookups among them and the tests
// on the ball.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tetmesh/refine/model/MTmEdge.h"
#include "tetmesh/refine/model/MTmFace.h"
#include "tetmesh/refine/model/MTmNode.h"
#include "tetmesh/refine/model/MTmRay.h"
#include "tetmesh/refine/model/MTmSurfaceTriangle.h"
#include "tetmesh/refine/model/MTmTetra.h"

namespace {

// Compares pointers, so a null node would match an empty slot; SharesFace, SharesTriangle and
// FindFace deal with null before they call it.
template <class Record>
bool Holds(const Record* record, const MTmNode* node) {
  for (const MTmNode* n : record->nodes) {
    if (n == node) return true;
  }
  return false;
}

// Inserts the nodes of the records other than self.
template <class Records>
int InsertOthers(const Records& records, const MTmNode* self, MTmNodeSet& out) {
  for (const auto* record : records) {
    if (!record) continue;
    for (MTmNode* node : record->nodes) {
      if (node && node != self) out.insert(node);
    }
  }
  // The size counts what out already held, because the set is not cleared here.
  return static_cast<int>(out.size());
}

}  // namespace

void MTmNode::RemoveTetra(MTmTetra* tetra) {
  if (tetra) tetras.erase(tetra);
}

void MTmNode::NoteEdit() {
  tetras.NoteChange();
  for (MTmTetra* tetra : tetras) tetra->NoteChangeAtNodes();
}

void MTmNode::UpdateTetras() {
  // Called after the node moved.
  NoteEdit();
  for (MTmTetra* tetra : tetras) tetra->UpdateGeometry();
}

// Kind 1 is what the flat-edge and top-layer repairs ask of a tetra before they rebuild around it.
void MTmNode::FreeTetras() {
  for (MTmTetra* tetra : tetras) tetra->kind = 1;
}

// With a node given, only the tetras around the edge to it are unlocked; null unlocks the whole
// ball.
void MTmNode::UnlockTetras(const MTmNode* node) {
  for (MTmTetra* tetra : tetras) {
    if (!node || tetra->NodeIndex(node) >= 0) tetra->SetLock(0);
  }
}

int MTmNode::RebuildNeighboursFromFaces() {
  // The collectors only add, so without this the old neighbours would stay.
  neighbours.clear();
  return CollectFaceNeighbours(neighbours);
}

int MTmNode::RebuildNeighboursFromTriangles() {
  neighbours.clear();
  return CollectTriangleNeighbours(neighbours);
}

int MTmNode::CollectEdges(MTmEdgeSet& out) const {
  for (const MTmFace* face : faces) {
    if (!face) continue;
    for (MTmEdge* edge : face->edges) {
      // A face's edges can include one that does not touch this node, which is left out here; an
      // edge shared by two faces enters the set once.
      if (edge && (edge->a == this || edge->b == this)) out.insert(edge);
    }
  }
  return static_cast<int>(out.size());
}

int MTmNode::CollectFaceNeighbours(MTmNodeSet& out) const { return InsertOthers(faces, this, out); }

int MTmNode::CollectTriangleNeighbours(MTmNodeSet& out) const { return InsertOthers(triangles, this, out); }

int MTmNode::CollectTetraNeighbours(MTmNodeSet& out) const { return InsertOthers(tetras, this, out); }

int MTmNode::CollectDeeperNeighbours(int layer, MTmNodeSet& out) const {
  for (const MTmTetra* tetra : tetras) {
    for (MTmNode* node : tetra->nodes) {
      if (node && node != this && (layer < 0 || node->layerIndex > layer)) out.insert(node);
    }
  }
  return static_cast<int>(out.size());
}

int MTmNode::CollectTetraNeighbours(std::vector<MTmNode*>& out) const { return CollectDeeperNeighbours(-1, out); }

// Unlike the set version, this one empties out first. The visit marks must be 0 on entry: a node
// still flagged would be skipped and, not being in out, would keep its flag.
int MTmNode::CollectDeeperNeighbours(int layer, std::vector<MTmNode*>& out) const {
  out.clear();
  // Each node once: the visit mark flags the nodes taken, and is cleared
  // again before the sort.
  for (const MTmTetra* tetra : tetras) {
    for (MTmNode* node : tetra->nodes) {
      if (!node || node == this || node->visitMark != 0 || !(layer < 0 || node->layerIndex > layer)) continue;
      node->visitMark = 1;
      out.push_back(node);
    }
  }
  for (MTmNode* node : out) node->visitMark = 0;
  std::sort(out.begin(), out.end(), MTmIdLess());
  return static_cast<int>(out.size());
}

double MTmNode::GetRaySpacing() const {
  if (rays.empty() || !rays.front()) return -1.0;
  return rays.front()->spacing;
}

MTmRay* MTmNode::FindRayForPatch(int patch, bool exact) const {
  if (rays.empty()) return nullptr;
  // Without exact, a lone ray serves any patch. With several rays and a positive patch that none
  // of them carries, the result is null either way.
  if (!exact && (patch <= 0 || rays.size() == 1)) return rays.front();
  for (MTmRay* ray : rays) {
    if (ray && ray->patch == patch) return ray;
  }
  return nullptr;
}

MTmRay* MTmNode::FindRayAlong(const double* direction, double floor) const {
  MTmRay* found = nullptr;
  double best = floor;
  for (MTmRay* ray : rays) {
    if (!ray) continue;
    const double* d = ray->direction;
    const double dot = d[0] * direction[0] + d[1] * direction[1] + d[2] * direction[2];
    // The test is strict, so a ray exactly at the floor is refused and the first of equal rays
    // stays: with floor 0.5, products 0.5, 0.7 and 0.7 give the second ray.
    if (dot > best) {
      best = dot;
      found = ray;
    }
  }
  return found;
}

MTmEdge* MTmNode::FindEdgeTo(const MTmNode* node) const {
  if (!node) return nullptr;
  for (const MTmFace* face : faces) {
    if (!face) continue;
    for (MTmEdge* edge : face->edges) {
      if (edge && ((edge->a == this && edge->b == node) || (edge->a == node && edge->b == this))) return edge;
    }
  }
  return nullptr;
}

MTmSurfaceTriangle* MTmNode::FindTriangleWith(const MTmNode* a, const MTmNode* b) const {
  for (MTmSurfaceTriangle* triangle : triangles) {
    if (Holds(triangle, a) && Holds(triangle, b)) return triangle;
  }
  return nullptr;
}

MTmFace* MTmNode::FindFace(const MTmNode* node, int patch) const {
  for (MTmFace* face : faces) {
    if (!face || (patch > 0 && face->patch != patch)) continue;
    if (!node || Holds(face, node)) return face;
  }
  return nullptr;
}

// A larger quality value is a worse tetra, so the maximum is sought; -1 comes back when no tetra
// of the ball holds the given node.
double MTmNode::WorstTetraQuality(const MTmNode* node) const {
  double worst = -1.0;
  for (const MTmTetra* tetra : tetras) {
    if (node && tetra->NodeIndex(node) < 0) continue;
    if (tetra->quality > worst) worst = tetra->quality;
  }
  return worst;
}

double MTmNode::MeanNeighbourDepth(int patch) const {
  double sum = 0.0;
  int count = 0;
  for (const MTmNode* node : neighbours) {
    // Depths not above zero count as unset: 2, 4 and -1 average to 3. When nothing is left the
    // result is -1, which the patch sizing tests for.
    if (node->featureEdgeCount > 0 || (patch > 0 && node->patch != patch) || !(node->depth > 0.0)) continue;
    sum += node->depth;
    ++count;
  }
  return count > 0 ? sum / count : -1.0;
}

bool MTmNode::SharesFace(const MTmNode* a, const MTmNode* b) {
  if (!a) return false;
  // A null b asks only whether a lies on any face.
  if (!b) return !a->faces.empty();
  if (a == b) return false;
  for (const MTmFace* face : a->faces) {
    if (face && Holds(face, b)) return true;
  }
  return false;
}

bool MTmNode::SharesTetra(const MTmNode* node) const {
  // Every tetra of the ball holds this node, so asking about itself would otherwise succeed.
  if (!node || node == this) return false;
  for (const MTmTetra* tetra : tetras) {
    if (tetra->NodeIndex(node) >= 0) return true;
  }
  return false;
}

bool MTmNode::SharesTriangle(const MTmNode* node) const {
  if (!node) return false;
  for (const MTmSurfaceTriangle* triangle : triangles) {
    if (Holds(triangle, node)) return true;
  }
  return false;
}

// The rays searched are this node's own; the given node is looked for on them.
bool MTmNode::IsOnRayOf(const MTmNode* node) const {
  if (!node) return false;
  for (const MTmRay* ray : rays) {
    if (ray && ray->Contains(node)) return true;
  }
  return false;
}

bool MTmNode::IsInnerEdge(const MTmNode* other) const {
  if (layerIndex >= 1 || (other && other->layerIndex >= 1)) return true;
  for (const MTmTetra* tetra : tetras) {
    if (tetra->NodeIndex(other) < 0) continue;
    for (int j = 0; j < 4; ++j) {
      // Face j holds both nodes when node j is neither of them.
      if (tetra->nodes[j] == this || tetra->nodes[j] == other) continue;
      // For an edge at slots 0 and 1, faces 2 and 3 are tested; one without a neighbour lies on
      // the boundary, and so does the edge.
      if (!tetra->neighbours[j]) return false;
    }
  }
  return true;
}

// The products are compared from 0 up, so a ball with none above it yields null and face slots of
// -1. MTmQualityPass::FlattestOfBallReaching repeats this comparison and must pick the same tetra,
// so the two have to change together, ties included: the first tetra in ball order wins.
MTmTetra* MTmNode::FindWorstTetra(double& value, int& faceA, int& faceB) const {
  MTmTetra* worst = nullptr;
  value = 0.0;
  faceA = faceB = -1;
  for (MTmTetra* tetra : tetras) {
    double dot = 0.0;
    int pair[4];
    tetra->LargestDihedral(dot, pair);
    if (dot > value) {
      value = dot;
      worst = tetra;
      faceA = pair[2];
      faceB = pair[3];
    }
  }
  return worst;
}
