#pragma once
// The enclosing box of five tetrahedra with its bin grid of nodes (10 bins
// per axis, nine covering the box, the tenth beyond its upper faces), from
// which the insertion takes its start tetrahedra, and the test whether three
// nodes form a surface triangle.
#include <vector>

#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// The eight corners (kind 6) from model->bounds, the five tetrahedra of the
// box and the bin grid holding the corners.
void CreateEnclosingBox(TetMesherModel* model);
// Stores the node in every bin whose wall it lies on (within 1e-7), up to
// eight; each axis index is clamped into 0..9. Returns the node; null when
// the grid is null.
TetMesherNode* AddNodeToBins(TetMesherBinGrid* grid, TetMesherNode* node);
// The nearest other live node of the node's own bin (the first of equally
// near ones); null outside the grid or when there is none.
TetMesherNode* FindNearestBinNode(const TetMesherBinGrid* grid, const TetMesherNode* node);
// FindNearestBinNode for a run in which no node of the grid moves: the
// coordinates of each bin's nodes are copied once, in bin order, into an
// array per coordinate beside one of their addresses, so that a search
// reads those arrays instead of every node's record. Nodes added to a bin
// are copied when that bin is next searched.
// The answers are FindNearestBinNode's as long as no node moves and no bin
// loses a node; Reset starts afresh (for a new run or a new grid).
class BinNodeCoordinates {
 public:
  void Reset();
  TetMesherNode* Nearest(const TetMesherBinGrid* grid, const TetMesherNode* node);

 private:
  // One bin's copy, a coordinate to an array, so that the squared distances
  // are computed two at a time.
  struct Bin {
    std::vector<double> x, y, z;
    std::vector<TetMesherNode*> nodes;
  };
  const TetMesherBinGrid* grid_ = nullptr;
  std::vector<Bin> bins_;
  std::vector<double> squares_;  // of the bin last searched, in bin order
};

// 1 when one of the node's surface triangles has a and b as its other two
// nodes, in either order.
int IsSurfaceTriangle(const TetMesherNode* node, const TetMesherNode* a, const TetMesherNode* b);

}  // namespace tetmesher
