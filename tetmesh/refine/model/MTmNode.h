#pragma once
// A node of the refiner model: its position, the scratch codes of the passes,
// and the records that hold it (faces, surface triangles, tetrahedra, rays,
// feature edges). The model owns the node; every link here is non-owning.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"

class MTmFace;
class MTmRay;
class MTmSurfaceTriangle;
class MTmTetra;
class MTmEdge;
class MTmTraceState;

// The rays a node lies on, in the order they came. Read like a vector; it
// changes only through Add and Remove, which count every change: a node's
// cached answers about its rays hold while the count stands. The list also
// keeps the kind of its first ray, so that a test on it need not load the
// list and then the ray, both often far off in memory; a ray whose kind
// changes tells its nodes (MTmRay::SetKind).
class MTmNodeRays {
 public:
  using const_iterator = std::vector<MTmRay*>::const_iterator;
  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  MTmRay* operator[](std::size_t i) const { return list_[i]; }
  MTmRay* front() const { return list_.front(); }
  MTmRay* back() const { return list_.back(); }
  MTmRay* const* data() const { return list_.data(); }
  operator const std::vector<MTmRay*>&() const { return list_; }
  // Appends the ray unless it is listed; true when appended.
  bool Add(MTmRay* ray);
  // Takes the ray out of the list; true when it was listed.
  bool Remove(const MTmRay* ray);
  // The number of changes so far (it wraps after 2^32 of them).
  std::uint32_t Changes() const { return changes_; }
  // The kind of the first ray; kNoFront for an empty list.
  static constexpr int kNoFront = -1;
  int FrontKind() const { return frontKind_; }
  // Reads the first ray's kind again when the ray is the first one (after
  // its kind was set).
  void NoteKindOf(const MTmRay* ray);

 private:
  void ReadFrontKind();

  std::vector<MTmRay*> list_;
  std::uint32_t changes_ = 0;
  int frontKind_ = kNoFront;
};

class MTmNode {
 public:
  // A node at the position with the given id; every other field at its
  // initial value below.
  MTmNode(int id, const double* position);
  // Clears the partner link; the caller has erased the node from the model.
  ~MTmNode();
  MTmNode(const MTmNode&) = delete;
  MTmNode& operator=(const MTmNode&) = delete;
  // Nodes are made by the hundred thousand while layers go in and are
  // rarely freed: their memory comes from a shared pool of equal blocks
  // (MTmNode.cpp) instead of the general heap.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);
  // Blocks taken from the pool and not given back, once a model being
  // deleted on the helper thread is gone.
  static std::size_t PooledCount();

  // List upkeep.
  // Appends the face to the face list unless it is there; false for no face.
  bool AddFace(MTmFace* face);
  // Removes the tetra from the ball (nothing when it is absent or null).
  void RemoveTetra(MTmTetra* tetra);
  // Appends the ray to the ray list unless it is there (nothing for no ray).
  void AddRay(MTmRay* ray);
  // Appends the edge to the feature-edge list (nothing for no edge).
  void AddFeatureEdge(MTmEdge* edge);
  // Recomputes quality, volume and face normals of every tetra of the ball
  // (after the node moved: raises the versions, NoteEdit).
  void UpdateTetras();
  // Every tetra of the ball gets kind 1 (free).
  void FreeTetras();
  // A count raised by every change of the ball's membership, of the locks,
  // node order and links of its tetras, and of the place or the ray list of
  // any node of them: a node whose version has not moved has the ball it had,
  // with the same locks, links, nodes and node places and rays.
  std::uint64_t Version() const { return tetras.Version(); }
  // Raises the version of this node and of every node sharing a tetra with
  // it, after its place or its ray list changed.
  void NoteEdit();
  // Every tetra of the ball gets lock state 0; with a node given, only those
  // that also hold it.
  void UnlockTetras(const MTmNode* node = nullptr);
  // Empties the neighbour set and fills it with the other nodes of the
  // node's faces, respectively surface triangles; returns its size.
  int RebuildNeighboursFromFaces();
  int RebuildNeighboursFromTriangles();

  // Collections into the caller's set; each returns the set's size. The node
  // itself is never inserted.
  // The feature edges at the node: those in its faces' edge slots that hold it.
  int CollectEdges(MTmEdgeSet& out) const;
  // The other nodes of every face, surface triangle or tetra of the node.
  int CollectFaceNeighbours(MTmNodeSet& out) const;
  int CollectTriangleNeighbours(MTmNodeSet& out) const;
  int CollectTetraNeighbours(MTmNodeSet& out) const;
  // As CollectTetraNeighbours, only nodes of a layer index above the given
  // one (all of them for a negative layer).
  int CollectDeeperNeighbours(int layer, MTmNodeSet& out) const;
  // The same two collections into a vector: out is emptied, then gets each
  // node once in id order (the walk order of the set). No heap node per
  // entry, so a caller that reuses one vector over many nodes allocates
  // nothing after the first few.
  int CollectTetraNeighbours(std::vector<MTmNode*>& out) const;
  int CollectDeeperNeighbours(int layer, std::vector<MTmNode*>& out) const;

  // Lookups; null when there is no result.
  // The spacing of the first ray, -1 without rays or when it is null.
  double GetRaySpacing() const;
  // Not exact: the first ray when the patch is 0 or less or the node has one
  // ray. Otherwise the first ray whose patch is the given one.
  MTmRay* FindRayForPatch(int patch, bool exact) const;
  // The ray whose direction has the largest dot product with the given one,
  // when that exceeds the floor (the earlier ray on ties).
  MTmRay* FindRayAlong(const double* direction, double floor) const;
  // The feature edge joining this node and the given one, found through the
  // edge slots of this node's faces (face-list order, then slot order).
  MTmEdge* FindEdgeTo(const MTmNode* node) const;
  // The first surface triangle of the node (id order) that holds a and b.
  MTmSurfaceTriangle* FindTriangleWith(const MTmNode* a, const MTmNode* b) const;
  // The first face of the face list on the patch (any for 0 or less) that
  // holds the node (any face for no node).
  MTmFace* FindFace(const MTmNode* node, int patch) const;
  // The other end of the first feature edge at the node (edge-id order) that
  // does not hold previous and, for a patch above 0, has a face on it.
  MTmNode* NextAlongFeature(const MTmNode* previous, int patch) const;
  // The feature edge at the node whose direction from here makes the
  // smallest angle, below 30 degrees, with the direction from a to b (the
  // earlier edge on ties).
  MTmEdge* FindEdgeAlong(const MTmNode* a, const MTmNode* b) const;
  // A step from s along one of its feature edges (edge-id order) that comes
  // closer to target than s is: the first other end, not target, nearer to
  // it. With check set, an end o is skipped when target already has a
  // feature edge within 30 degrees of the direction from s to o.
  static MTmNode* FindFeatureStepToward(const MTmNode* target, const MTmNode* s, bool check);
  // Among s and its face neighbours (id order) the one strictly closest to
  // target, with its distance.
  static MTmNode* ClosestFaceNeighbour(const MTmNode* target, MTmNode* s, double& distance);
  // The largest quality of the ball's tetrahedra (only those that hold the
  // node, when one is given); -1 when there is none.
  double WorstTetraQuality(const MTmNode* node = nullptr) const;
  // The mean positive depth of the neighbour set's nodes without feature
  // edges on the patch (any for 0 or less); -1 when there is none.
  double MeanNeighbourDepth(int patch) const;

  // Predicates and geometry.
  // Whether a and b differ and some face of a holds b; with no b, whether a
  // has a face.
  static bool SharesFace(const MTmNode* a, const MTmNode* b);
  // Whether the node is another one and some tetra of the ball holds it.
  bool SharesTetra(const MTmNode* node) const;
  // Whether some surface triangle of this node holds the node.
  bool SharesTriangle(const MTmNode* node) const;
  // Whether the node is on one of this node's rays.
  bool IsOnRayOf(const MTmNode* node) const;
  // Whether this node lies on a ray with the base of v's first ray, so that
  // it may stand in for v on that ray.
  bool MatchesColumnOf(const MTmNode* v) const;
  // Whether the edge to the other node is not a boundary edge: true when
  // either node lies inside (layer index 1 or more); otherwise false as soon
  // as a tetra holding both has no neighbour across a face holding both.
  bool IsInnerEdge(const MTmNode* other) const;
  // Whether n lies on a surface triangle through the edge opposite this node
  // in one of this node's triangles.
  bool IsAcrossTriangleEdge(const MTmNode* n) const;
  // IsAcrossTriangleEdge between the boundary nodes behind the two nodes:
  // a node of layer 0 stands for itself, any other for its rays' bases.
  bool IsAcrossTriangleEdgeByRays(const MTmNode* n) const;
  // Whether a base of this node and a base of n share a face (unless
  // skipFaceTest) or a surface triangle; a node of layer 0 is its own base.
  bool AreRayBasesAdjacent(const MTmNode* n, bool skipFaceTest) const;
  // While the layers grow the surface triangles and faces of the nodes do
  // not change: between these two calls AreRayBasesAdjacent answers from a
  // list per base of the nodes it shares a triangle or a face with, built
  // at the base's first question. The end frees the lists.
  static void BeginBaseAdjacencyRound();
  static void EndBaseAdjacencyRound();
  // In such a round, the other two corners of each surface triangle at the
  // node that has two corners besides it (triangle order), pair after pair,
  // with the count of pairs; null outside a round.
  const MTmNode* const* RoundTriangleSides(std::size_t& count) const;
  // The same pairs, appended to out; returns the count of pairs.
  std::size_t AppendTriangleSides(std::vector<const MTmNode*>& out) const;
  // The same pairs with their count: the round's list in a round, else
  // the pairs written to scratch (emptied first).
  const MTmNode* const* TriangleSides(std::size_t& count, std::vector<const MTmNode*>& scratch) const;
  // base->TriangleSides, read from this node's copy of its stand-in base's
  // list range when base is that base and the copy holds for the round.
  const MTmNode* const* StandInTriangleSides(const MTmNode* base, std::size_t& count,
                                             std::vector<const MTmNode*>& scratch) const;

  // Layer repair.
  // Whether a locked tetra of the ball holds b.
  bool SharesLockedTetra(const MTmNode* b) const;
  // Whether a node of the ball's unstamped tetras stands ahead of this node
  // within two spacings and close to the line toward m.
  bool HasNeighbourAhead(const MTmNode* m) const;
  // The node of the ball's tetras most nearly ahead along the direction
  // (above cos 45 degrees) that lies at least 1.5 spacings (its own and this
  // node's) away, and its distance; null when there is none.
  MTmNode* FindNodeAhead(double& distance) const;
  // Whether b (direction db) lies beyond the next layer of the neighbouring
  // rays around this node's ray, within the sector of a surface triangle at
  // the ray's base.
  bool IsBehindRayNeighbour(const MTmRay* ray, const MTmNode* b, const double* db) const;
  // The nodes of the free, never-locked tetras of the ball that the next
  // layer should still connect to (id order); returns the count.
  int CollectLayerNeighbours(const MTmRay* ray, MTmNodeSet& out) const;
  // Whether one free tetra of the ball reaches smooth nodes of two patches
  // through the other rays' bases.
  bool TouchesSeveralPatches(const MTmRay* ray) const;
  // Locks the free tetras of the ball that belong to the finished layer:
  // those with no next-layer node still to be joined (u excepted).
  void LockLayerTetras(const MTmNode* u, const MTmRay* ray, bool flag);
  // Locks the ball; with the flag, not the tetras made of surface nodes
  // only or holding a surface node without depth.
  void LockBallTetras(bool flag);
  // The angle at this node between the directions to a and to b.
  double AngleAt(const MTmNode* a, const MTmNode* b) const;
  // The angle between the normals of the two faces on either side of the
  // boundary edge to the node; -pi when there is no such pair.
  double FaceAngleAcross(const MTmNode* node) const;
  // The sum of the node's face normals on the patch (every face for 0 or
  // less), each weighted by the face's corner angle here, made unit when not
  // zero. With faces oriented into the part the normal points inward.
  // Always true.
  bool ComputeNormal(int patch, double* normal) const;
  // Class 4, or class 0 with two feature edges every one of which has two
  // faces meeting at 30 degrees or more on a convex edge.
  bool IsConvexFeatureNode() const;
  // The mirror: class 5, or class 0 with two such edges, all concave.
  bool IsConcaveFeatureNode() const;

  // Whether a boundary-face neighbour q of the node other than c lies along
  // the direction to c (dot product of the unit directions above 0.9999999,
  // or less than 3 degrees apart) and either shares a face with c or meets
  // the node across an edge of more than 30 degrees (neighbours in id order).
  bool HasAlignedFeatureNeighbour(const MTmNode* c) const;
  // Whether a feature edge at the node not ending at c points within 15
  // degrees of the direction to c.
  bool SharesParallelFeature(const MTmNode* c) const;

  // Whether a feature edge here and one at b run side by side (each within
  // about 80 degrees of square to the direction from here to b, parallel
  // within 5 degrees) with a face of each facing the other (normals within
  // 5 degrees of opposite); edges in feature-edge-list order.
  bool HasOpposedFeatureEdges(const MTmNode* b) const;

  // Moves the node toward the centre of its ball when the ball's worst
  // quality is 5 or more and the ball accepts the new position at 0.95 of
  // it; true when moved or no move is needed. With moved given, it tells
  // whether the node was placed (its ball's tetras recomputed).
  bool RelocateInBall(bool* moved = nullptr);

  // The tetra of the ball (id order) with the largest positive
  // MTmTetra::LargestDihedral value, the first one on ties, with that value
  // and its two face slots; null and value 0 (slots -1) when none is positive.
  MTmTetra* FindWorstTetra(double& value, int& faceA, int& faceB) const;
  // Among the layer-1 nodes of the ball, the one whose unit direction from
  // here has the largest positive dot product with d, and its distance; null
  // when no dot product is positive.
  MTmNode* FindLayerNeighbourAlong(const double* d, double& distance) const;
  // The point where the line from the node along d meets the plane through q
  // with normal n: the node's own position when q lies in the node's plane
  // (normal n), false when d is parallel to the plane.
  bool IntersectRayWithPlane(const double* d, const MTmNode* q, const double* n, double* point) const;

  // Ray walks from this node (the ray node s) along the trace state's
  // direction.
  // Whether the line from the origin along the direction meets the triangle
  // (t0, t1, t2), which must face the ray and not hold this node. The hit is
  // a node of the triangle (within the tolerance, or within 3 degrees seen
  // from here; a smooth node takes it as partner), else an edge (within the
  // tolerance and 0.001 of its direction, seen at more than 135 degrees),
  // else the face itself. The state receives the triangle and the point.
  bool HitFace(const double* origin, MTmNode* t0, MTmNode* t1, MTmNode* t2, MTmTraceState& state);
  // One step from a node, an edge or a face position: the first face ahead,
  // over the tetras there (id order), that HitFace accepts. The end flag is
  // set when no tetra of layer stamp 0 or less lies beyond that face.
  bool TraceFromNode(MTmNode* v, MTmTraceState& state);
  bool TraceFromEdge(MTmNode* a, MTmNode* b, const double* origin, MTmTraceState& state);
  bool TraceFromFace(MTmNode* a, MTmNode* b, MTmNode* c, const double* origin, MTmTraceState& state);
  // Half the distance across the part along the unit direction (1000 steps),
  // shortened by surface nodes and triangles passed that face the ray, then
  // scaled by the ratio of the local sizes on both sides; farSize receives
  // the far side's local size. -1 when the walk finds no far side.
  double MeasureDepth(const double* direction, double& farSize);

  // The fields the layer cavities read of every node they meet come first
  // (position, id, layer index, ball, marks, rays, triangles, next node,
  // spacing, direction), within the first three cache lines.
  double position[3];
  int id;
  // 0 on the boundary; the layer number inside.
  int layerIndex = 0;
  // The node's ball.
  MTmBallSet tetras;
  // Scratch tag of the passes.
  int mark = 0;
  // Scratch mark of one operation, 0 outside it.
  int visitMark = 0;
  MTmNodeRays rays;
  // Triangles of the current surface-triangle index at the node.
  MTmTriangleSet triangles;
  MTmNode* nextNode = nullptr;
  // Step to the next layer.
  double spacing = -1.0;
  // Inward normal or growth direction.
  double direction[3] = {0.0, 0.0, 0.0};
  // Patch of a smooth boundary node (0 = none).
  int patch = 0;
  // Scratch mark of the passes: 1 free, 5 handled.
  int state = 1;
  // Origin: 6 for a node of the input mesh; the passes give their own kinds.
  int kind = 0;
  // Boundary class: 3 smooth, 0 end of a feature line, 4 convex, 5 concave,
  // 6 other feature-line node, 8 corner; 1 ray tip, 2 layer node, 7 extra node.
  int nodeClass = 0;
  int featureEdgeCount = 0;
  // 2 = settled.
  int settled = 0;
  std::vector<MTmFace*> faces;
  double depth = -1.0;
  double localSize = -1.0;
  // Rebuilt on demand by the passes.
  MTmNodeSet neighbours;
  std::vector<MTmEdge*> featureEdges;
  // 1 = end of a thin feature line.
  int lineEnd = 0;
  int boundaryLayers = 0;
  double farSize = -1.0;
  double surfaceNormal[3] = {0.0, 0.0, 0.0};
  MTmNode* tipNode = nullptr;
  MTmNode* partner = nullptr;
  double layerThickness = -1.0;
  // The node at the far end of the depth walk.
  MTmNode* farNode = nullptr;
  // Its slot in the model's node list, kept by the list.
  std::size_t listSlot = std::numeric_limits<std::size_t>::max();
  // The node as a ray base while the layers grow: where its adjacency list
  // starts in the list store of the current round, how many entries share a
  // surface triangle with it (they come first), how many in all, and the
  // round it was built in (see BeginBaseAdjacencyRound).
  mutable unsigned baseAdjacentFirst = 0;
  mutable unsigned baseTriangleNeighbours = 0;
  mutable unsigned baseAdjacentCount = 0;
  // The pairs of other corners of the surface triangles at the node, in
  // triangle order, stored after the adjacency list; the count of pairs.
  mutable unsigned baseTriangleSides = 0;
  mutable unsigned baseAdjacencyStamp = 0;
  // A node on a single ray as a ray base's stand-in: its base, and the
  // round, layer index and count of ray-list changes they were found at (an
  // unchanged count keeps the single ray, whose list need not be read). The
  // ray's first node does not change in a round.
  mutable const MTmNode* roundBase = nullptr;
  mutable unsigned roundBaseStamp = 0;
  mutable int roundBaseLayer = -2;
  mutable std::uint32_t roundBaseRayChanges = 0;
  // What the adjacency test and the triangle sides read of that base's list,
  // copied here once the list is built so that they do not visit the base:
  // where the list starts, its triangle and full counts, the count of side
  // pairs after it, and the round they hold for (0: none; a new stand-in
  // clears it).
  mutable unsigned roundBaseListFirst = 0;
  mutable unsigned roundBaseListTriangle = 0;
  mutable unsigned roundBaseListCount = 0;
  mutable unsigned roundBaseListSides = 0;
  mutable unsigned roundBaseListStamp = 0;
  // With that copy: one bit per node of the base's list (a hash of its
  // address picks the bit), for the nodes sharing a triangle and for the
  // whole list. A node whose bit is clear is not on the list, and the list
  // need not be read to tell.
  mutable std::uint64_t roundBaseTriangleBits = 0;
  mutable std::uint64_t roundBaseListBits = 0;
};
