#pragma once
// Library tovrane_tetmesh_queries (tetmesh/queries/): what the passes ask of
// the model without changing its mesh: the input surface model
// (SurfaceModel.h, TetMesherBuildModel), its classification
// (SurfaceClassification.h), geometric measures, node queries (this
// header), tetrahedron shapes, the insertion acceptance tests and the
// statistics and depth numbering (MeshStatistics.h).
//
// Queries on the mesher model that many passes share: the nodes around a
// node through its tetrahedra, filtered by kind, layer or depth; nearest and
// farthest neighbours; the worst tetrahedron of an edge; tests on a node's
// triangle fan; the surface edge list and node sizes; the enclosing box; a
// flat-tetrahedron test; and the check that no interior edge joins two
// surface nodes. They never create or delete tetrahedra.
//
// The collectors return new cell lists (newest first, the caller frees the
// cells), null when the node has no tetrahedron; they use
// TetMesherNode::visited, so two collections must not be interleaved.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tetmesh/records/TetMesherRecords.h"
#include "tetmesh/records/TetraListWalk.h"

namespace tetmesher {

TetMesherCell* CollectTetraNeighbours(TetMesherNode* n);
// The nodes of CollectTetraNeighbours in the order first reached (the
// reverse of that list), with the same visited marks, into out (cleared
// first), without allocating cells.
void GatherTetraNeighbours(TetMesherNode* n, std::vector<TetMesherNode*>& out);
TetMesherCell* CollectEdgeRingNodes(TetMesherNode* a, TetMesherNode* b);
TetMesherCell* CollectSameLayerNeighbours(TetMesherNode* n);
TetMesherCell* CollectNextDepthNeighbours(TetMesherNode* n);
TetMesherCell* CollectSurfaceNeighboursOffTriangles(TetMesherNode* n);
TetMesherCell* CollectInteriorNeighbours(TetMesherNode* n);

// The nearest next-depth neighbour; each improvement is stored in n->size
// unless its size is locked (2). Null when there is none.
TetMesherNode* NearestNextDepthNeighbour(TetMesherNode* n);
// The farthest tetra neighbour with a size; distance 0 when there is none.
TetMesherNode* FarthestNeighbour(TetMesherNode* n, double* distance);
// The same over a ball already gathered (in GatherTetraNeighbours' order):
// nodes without a size left out, the first of equally far ones taken from
// the end of the list; its distance in *distance (0 with none).
TetMesherNode* FarthestBallNode(const TetMesherNode* n, const std::vector<TetMesherNode*>& ball, double* distance);
// 1e37 when the node has no tetra neighbour.
double NearestNeighbourDistance(TetMesherNode* n);
// Among a's tetrahedra holding b and not in state 3, the one with the
// largest aspect ratio; null when none.
TetMesherTetra* WorstTetraAtEdge(const TetMesherNode* a, const TetMesherNode* b);
bool NodesShareTetra(const TetMesherNode* a, const TetMesherNode* b);
bool NodeInSpecialTetra(const TetMesherNode* a, const TetMesherNode* b);
// Among the list's nodes inside the corner of (a, b, c) at a, the one
// nearest to the plane; null when none.
TetMesherNode* ClosestCornerNode(const TetMesherNode* a, const TetMesherNode* b, const TetMesherNode* c,
                                 const TetMesherCell* list);
// Whether the segment a-b meets the interior, an edge, or a vertex and the
// opposite edge of the face (IntersectSegmentTriangle codes 1, 2 and 4).
bool SegmentCrossesFace(const TetMesherNode* a, const TetMesherNode* b, TetMesherNode* const face[3]);
bool NeighbourHasPartner(TetMesherNode* n);
TetMesherNode* NeighbourClosestToDirection(TetMesherNode* n, const double* v);
void ClearTriangleNodeMarks(TetMesherNode* n);
// Whether every triangle normal of n lies within limit of its first one.
bool IsFlatNode(const TetMesherNode* n, double limit);
bool IsRightAngleFeatureFan(const TetMesherNode* n);
// The feature nodes of a closed feature line around n, or null.
TetMesherCell* FeatureLoopAroundNode(TetMesherNode* n);
// The angle between the direction n to c and the surface at n.
double ElevationAngle(const TetMesherNode* n, const TetMesherNode* c);
// Whether two faces of the tetrahedron are nearly coplanar; pair = their
// indices.
bool FindFlatFaces(const TetMesherModel* model, const TetMesherTetra* tetra, int pair[2]);
// The enclosing box scaled about the nodes' centre into model->bounds, thin
// axes widened to 0.2 of the largest extent; 1 (with the error text, which
// goes out whatever verbose says) when the model has no node.
int ComputeModelBounds(TetMesherModel* model, double scale);
// Rebuilds the surface edge list: one record per surface edge, owned by the
// node that comes first in the node list. Returns 1.
int BuildSurfaceEdges(TetMesherSurface* surface);
// Sets every unlocked surface node's size to its mean neighbour distance.
int ComputeNodeSizes(TetMesherSurface* surface);
// The number of interior edges that join two surface nodes.
int CheckSurfaceEdges(TetMesherModel* model);
int CheckTetraList(TetMesherModel* model);

// The nodes that may hold a tetrahedron whose stored aspect ratio exceeds a
// threshold: one walk over the tetrahedron list marks the four nodes of every
// tetrahedron above it. A pass keeps the marks true by marking again where
// ratios change (MarkBall after a node moved, MarkNewTetras after tetrahedra
// were made). A node left unmarked has no tetrahedron above the threshold, so
// a sweep that looks for such nodes reads the tetrahedra of the marked nodes
// only; a mark may outlive the ratio that set it. Nodes whose id lies outside
// the range known at construction count as marked.
class NodeRatioBounds;

class HighRatioNodes {
 public:
  HighRatioNodes(const TetMesherModel* model, double threshold);
  // The same marks read from bounds instead of a walk (nodes whose bound
  // exceeds the threshold). Every node marked afterwards has its bound
  // raised to the ratios that marked it (MarkBall) or lifted out of reach,
  // so that the bounds stay true for later thresholds.
  HighRatioNodes(const TetMesherModel* model, NodeRatioBounds& bounds, double threshold);
  bool Marked(const TetMesherNode* n) const { return MarkedId(n->id); }
  // The same for the node with this id, without reading the node.
  bool MarkedId(int id) const {
    return id < 0 || static_cast<std::size_t>(id) >= marks_.size() || marks_[id] != 0;
  }
  // Marks every node of the node's tetrahedra (their ratios were recomputed
  // and are the only ones that changed). With bounds, raises the bounds of
  // those nodes to the new ratios, which keeps each bound at least the
  // node's worst ratio without lifting it out of reach, and marks only the
  // nodes whose bound exceeds the threshold.
  void MarkBall(const TetMesherNode* n);
  // The same for a node whose tetrahedra are given as an array.
  void MarkBall(TetMesherTetra* const* tetras, std::size_t count);
  // Takes the mark off a node that a sweep looked at without moving it, when
  // what the sweep does with a node depends only on the node's ball: until
  // a node of that ball moves (MarkBall), a new look would find the same.
  void Unmark(const TetMesherNode* n) {
    if (n->id >= 0 && static_cast<std::size_t>(n->id) < marks_.size()) marks_[n->id] = 0;
  }
  // Marks the nodes of the tetrahedra made since the last look (ids above
  // the last id seen; new tetrahedra are listed first) whose ratio exceeds
  // the threshold or is not computed yet (negative); with bounds, raises
  // their nodes' bounds to each new ratio.
  void MarkNewTetras(const TetMesherModel* model);

 private:
  void Mark(const TetMesherNode* n);
  void MarkTetra(const TetMesherTetra* t);
  void MarkMeasured(const TetMesherTetra* t);
  double threshold_;
  int lastTetraId_;
  std::vector<unsigned char> marks_;
  NodeRatioBounds* bounds_ = nullptr;
};

// For each node (by id), a value at least the largest stored ratio among
// its tetrahedra, from one walk over the tetrahedron list; a tetrahedron
// whose ratio is not computed yet (negative) counts as unbounded. Several
// passes in a row make their marks from it instead of walking the list each:
// HighRatioNodes keeps it true as long as every change of ratios goes
// through it (MarkBall after a move, MarkNewTetras after tetrahedra were
// made; a deleted tetrahedron only leaves a bound too high).
class NodeRatioBounds {
 public:
  explicit NodeRatioBounds(const TetMesherModel* model);

 private:
  friend class HighRatioNodes;
  void Raise(const TetMesherTetra* t);
  void Lift(int id) {
    if (id >= 0 && static_cast<std::size_t>(id) < bound_.size()) bound_[id] = HUGE_VAL;
  }
  // Raises the bound of the node with this id (in range) to r; whether the
  // bound exceeds the threshold.
  bool RaiseTo(int id, double r, double threshold) {
    if (r > bound_[id]) bound_[id] = r;
    return bound_[id] > threshold;
  }
  std::vector<double> bound_;
};

}  // namespace tetmesher
