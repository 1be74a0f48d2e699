#pragma once
// A tetrahedron of the refiner model. Its nodes are kept positively oriented
// ((n0 - n3) . ((n1 - n3) x (n2 - n3)) >= 0), so every stored face normal
// points out of it. Face k is the face opposite node k, with the nodes
// kFaceNodes[k]; neighbour k is the tetra across face k, null on the boundary.
#include <cstddef>
#include <cstdint>
#include <limits>

class MTmNode;
class MTmSurfaceTriangle;

// The reset count a model's tetra kinds follow, and how many of the tetras
// following it read a kind other than 1 (a reset brings that to 0).
struct MTmTetraKindClock {
  std::uint64_t resets = 0;
  std::int64_t marked = 0;
};

// A tetra's kind, which its model can set back to 1 for all its tetras at
// once: the model counts its resets, and a value written before the last
// reset reads as 1. Without a clock it is a plain value. Only the low 32
// bits of the count are kept with the value (the record stays 16 bytes, the
// tetra 8 smaller); the model writes 1 into every tetra of its set at the
// reset that brings those bits back to 0, so a value written 2^32 resets
// earlier never reads as current. With a clock, every write and every
// attach keeps the clock's count of kinds other than 1.
class MTmTetraKind {
 public:
  MTmTetraKind() = default;
  MTmTetraKind(const MTmTetraKind&) = delete;
  ~MTmTetraKind() {
    if (clock_ && Marked()) --clock_->marked;
  }
  MTmTetraKind& operator=(const MTmTetraKind& other) { return *this = static_cast<int>(other); }
  MTmTetraKind& operator=(int value) {
    if (clock_) {
      clock_->marked += (value != 1 ? 1 : 0) - (Marked() ? 1 : 0);
      written_ = Low(clock_->resets);
    } else {
      written_ = 0;
    }
    value_ = value;
    return *this;
  }
  operator int() const { return clock_ && written_ != Low(clock_->resets) ? 1 : value_; }
  // Follows the clock (none: keeps its value from now on), with the value
  // it reads now.
  void Attach(MTmTetraKindClock* clock) {
    const int value = *this;
    if (clock_ && Marked()) --clock_->marked;
    clock_ = clock;
    value_ = value;
    written_ = clock_ ? Low(clock_->resets) : 0;
    if (clock_ && value != 1) ++clock_->marked;
  }
  // Whether the reset that brought the counter to this value must write 1
  // into every tetra following it.
  static bool WrapsAt(std::uint64_t resets) { return Low(resets) == 0; }

 private:
  static std::uint32_t Low(std::uint64_t resets) { return static_cast<std::uint32_t>(resets); }
  // Whether it follows a clock and reads other than 1.
  bool Marked() const { return written_ == Low(clock_->resets) && value_ != 1; }
  MTmTetraKindClock* clock_ = nullptr;
  std::uint32_t written_ = 0;
  int value_ = 1;
};

class MTmTetra {
 public:
  // Node slots of face k in outward order: (1, 3, 2), (2, 3, 0), (3, 1, 0), (0, 1, 2).
  static const int kFaceNodes[4][3];

  // A tetra with kind 1, no neighbours, zero normals, layer stamp -1 and lock
  // state 0, entered in the ball of each of its nodes. Volume, quality and
  // normals come from UpdateGeometry.
  MTmTetra(int id, MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3);
  // The same for an id larger than that of every tetra in the nodes' balls
  // (a model's next id): it is appended to each ball.
  struct Newest {};
  MTmTetra(Newest, int id, MTmNode* n0, MTmNode* n1, MTmNode* n2, MTmNode* n3);
  // Clears the neighbours' links back to it and leaves its nodes' balls; the
  // caller has erased it from the model.
  ~MTmTetra();
  MTmTetra(const MTmTetra&) = delete;
  MTmTetra& operator=(const MTmTetra&) = delete;
  // Tetras are made and destroyed by the million while layers go in: their
  // memory comes from a shared pool of equal blocks (MTmTetra.cpp).
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);
  // Blocks taken from the pool and not given back, once a model being
  // deleted on the helper thread is gone.
  static std::size_t PooledCount();

  // Quality and volume from the nodes; a negative volume swaps nodes 0 and 1
  // (and with them neighbours 0 and 1, which lie across the faces opposite
  // them); then the four outward unit face normals (zero for a degenerate face).
  void UpdateGeometry();
  // UpdateGeometry with the quality and signed volume that
  // TetraQualityAndVolume gives for the nodes in their order, known already.
  void SetGeometry(double tetraQuality, double signedVolume);
  // For each face, links the tetra across it both ways: a recorded neighbour
  // stays unless verify is set and it no longer holds the face; then the
  // smallest ball of the face's nodes is scanned in id order for another tetra
  // holding the face (the first of them in id order). A stale neighbour that has no replacement is dropped, and with
  // it its link back, so no one-way or false link survives.
  void LinkNeighbours(bool verify);
  // The first tetra in id order other than this one that holds face k
  // (scanned in the smallest ball of the face's nodes); null when none.
  MTmTetra* FindFaceHolder(int k) const;
  // Neighbour k becomes other, and other links back across its face that
  // holds no node outside face k.
  void LinkFaceTo(int k, MTmTetra* other);
  // The slot whose neighbour is t, -1 when t is no neighbour.
  int NeighbourIndex(const MTmTetra* t) const;
  // The slot of the node, -1 when the tetra does not hold it. Inline: the
  // ball walks call it for every tetra they pass.
  int NodeIndex(const MTmNode* node) const {
    for (int i = 0; i < 4; ++i) {
      if (nodes[i] == node) return i;
    }
    return -1;
  }
  // A new triangle for face k facing into the tetra (its nodes b, a, c for the
  // face's outward a, b, c; normal minus the face normal; area 0; owner this
  // tetra), owned by the caller; null for k outside 0..3.
  MTmSurfaceTriangle* MakeSurfaceTriangle(int k, int id);
  // Puts newNode in oldNode's slot, updates the geometry, relinks with
  // verification and moves the tetra from oldNode's ball to newNode's. False,
  // with nothing changed, when the tetra does not hold oldNode.
  bool ReplaceNode(MTmNode* oldNode, MTmNode* newNode);
  // Sets the lock state; a change raises the version of its nodes' balls
  // (MTmNode::Version), which the layer insertion's records of failed tries
  // go by.
  void SetLock(int state) {
    if (lockState == state) return;
    lockState = state;
    NoteChangeAtNodes();
  }
  // Raises the version of its nodes' balls (after a change of its lock, its
  // links or its node order).
  void NoteChangeAtNodes();
  // The largest dot product of two outward face normals over the pairs (0,1),
  // (0,2), (0,3), (1,2), (1,3), (2,3), from -1 and replaced only when strictly
  // greater: the pair with the largest dihedral angle. pair receives -1, -1
  // and the two faces (-1, -1 when no pair exceeds -1).
  void LargestDihedral(double& dot, int pair[4]) const;
  // The largest dot product of two outward face normals, at least 0.
  double DihedralMeasure() const;
  // The smallest positive step of the four nodes (a node's step is the
  // spacing of its first ray when that is not negative, else its own
  // spacing); -1 when no step is positive.
  double MinNodeSize() const;

  // Per node slot, the node's distance from the plane of the opposite face
  // (-1 for a node of layer index 0); returns the smallest one (1e200 when
  // every node has layer index 0).
  double NodeHeights(double heights[4]) const;
  // Whether the flattest face pair (dot product of the normals above 0.866)
  // comes with a second flat pair on the two other faces (above 0.7): slots
  // receives the flattest pair then the other two faces, dot the flattest
  // pair's dot product.
  bool IsSliver(int slots[4], double& dot) const;
  // The smallest distance of a node from the plane of its opposite face, with
  // the node's slot and its foot on that plane.
  double ShortestHeight(int& slot, double* foot) const;
  // The edge of face k nearest to node k (distance to the edge's line): the slots of
  // its two nodes, the distance of node k from its line and the foot there.
  void NearestOppositeEdge(int k, int edge[2], double& distance, double* foot) const;

  // Whether the point lies inside or on the tetra (a point on a face plane
  // counts as inside); otherwise false with the first face it lies beyond.
  bool ContainsPoint(const double* x, int& face) const;
  // Whether face k joins three ray tips of one layer whose rays run along
  // one ray of the face's first node (dot products above 0.866).
  bool IsLayerFace(int k) const;
  // Whether face k stops the cavity of layer node p (layer L): a face of the
  // layer that p lies in front of against its direction, or a face across
  // two neighbouring rays' consecutive layers.
  bool IsBarrierFace(int k, const MTmNode* p, int layer) const;

  // The fields a cavity's growth reads of every tetra it passes (kind, lock,
  // stamp, nodes, neighbours, quality) come first, within the first two
  // cache lines; the face normals last.
  // The lock and the layer stamp sit side by side: the sweep that locks and
  // stamps the finished tetras after each layer reads both of every tetra
  // of the model, and of most of them nothing else.
  int id;
  // 0 free, 2 locked; other values as the passes define. The layer steps
  // change it through SetLock.
  int lockState = 0;
  int layerStamp = -1;
  // 1 ordinary, 4 in a cavity, 6 moving between a cavity and the mesh.
  MTmTetraKind kind;
  MTmNode* nodes[4];
  MTmTetra* neighbours[4] = {nullptr, nullptr, nullptr, nullptr};
  // Aspect ratio (1 regular, larger is worse).
  double quality = 0.0;
  // Absolute volume.
  double volume = 0.0;
  // Its slot in the model's tetra list, kept by the list.
  std::size_t listSlot = std::numeric_limits<std::size_t>::max();
  double faceNormals[4][3] = {};

 private:
  bool HoldsAll(MTmNode* const face[3]) const;
  // Drops the links of other that point back here across a face this tetra
  // does not hold.
  void DropStaleLinkBack(MTmTetra* other);
};
