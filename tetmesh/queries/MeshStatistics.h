#pragma once
// Measures of the surface and of the finished mesh: the surface edge lengths
// and the tolerances derived from them, the volume, defect and angle report
// of the finished mesh, the depth numbering of the nodes with the depth-wise
// averaging of their sizes, and the model's worst and mean aspect ratio.
#include <array>
#include <cstddef>
#include <vector>

#include "tetmesh/records/ScratchStore.h"
#include "tetmesh/records/TetMesherRecords.h"

namespace tetmesher {

// Lengths of the edges shared by two triangles (each once) and the
// tolerances: tolerance = mean x 1e-10, mergeDistance = mean x 1e-5. Without
// any linked neighbour the mean runs over every edge of every triangle;
// without triangles every length and tolerance is 0. Returns 1.
int ComputeBoundaryEdgeStats(TetMesherSurface* surface);
// Rebuilds the surface from the mesh's hull, recomputes the node sizes and
// numbers the depths with their averaged sizes.
void RefreshSurfaceAndSizes(TetMesherModel* model);
// The tetrahedra in list order with the ids of their nodes, every one of
// them a node of the list under an id no other node of the list carries,
// and the nodes of the list in list order. Its arrays come from the store
// given (the model's), as the numbering's own do, so that the numbering's
// copy of the ids is handed over as it is.
struct TetraListCopy {
  explicit TetraListCopy(ScratchStore* scratch = nullptr)
      : tetras(ScratchAllocator<TetMesherTetra*>(scratch)),
        nodeIds(ScratchAllocator<std::array<int, 4>>(scratch)),
        nodes(ScratchAllocator<TetMesherNode*>(scratch)) {}
  ScratchVector<TetMesherTetra*> tetras;
  ScratchVector<std::array<int, 4>> nodeIds;
  ScratchVector<TetMesherNode*> nodes;
};
// The same; when the numbering copied the tetrahedra on its way, the copy
// goes to copy, which is left empty otherwise. It stays true while no
// tetrahedron is made, deleted or given another node and no node is made,
// taken out of the list or given another id.
void RefreshSurfaceAndSizes(TetMesherModel* model, TetraListCopy* copy);
// The final report: total volume, zero volumes, defects, validity, edge ratio
// and interfacial angles. Returns 1.
int ReportMeshStatistics(TetMesherModel* model);
// 1 at the first pair of face neighbours on the same side of their face.
int FindInvertedPairs(TetMesherModel* model);
// 1 when the surface triangles around the node form a closed fan that does
// not hold all of them, or a walk that does not close within one step per
// triangle.
int IsNodeFanSplit(const TetMesherNode* node);
// The number of surface nodes with a split fan; their ids go to the report.
int FindNonManifoldNodes(TetMesherModel* model);
// Farthest neighbours found for a list of nodes: farthest[i] (at distance
// far[i]) for nodes[i], null where it was not found.
struct FarthestNeighbours {
  std::vector<TetMesherNode*> nodes;
  std::vector<TetMesherNode*> farthest;
  std::vector<double> far;
};
// The largest ratio of an interior node's farthest tetra neighbour to the
// node sizes into the stats record; returns how many interior nodes exceed
// edgeRatioLimit.
int ComputeEdgeLengthRatio(TetMesherModel* model);
// The same, handing over (in kept) the farthest neighbours found on the way
// for every node of depth above 0 with a positive size that is not
// excluded, as FarthestNeighbour gives them, for the long-edge treatment
// that follows on the same mesh.
int ComputeEdgeLengthRatio(TetMesherModel* model, FarthestNeighbours* kept);
// The farthest neighbour (of size at least 0) of every listed node, found in
// one walk over the tetrahedron list instead of a gather of each node's
// ball: far[i] and farthest[i] for nodes[i]. A node's ball is searched in
// its collected order and the first of equally far nodes wins; the walk
// meets the neighbours in another order, so a node with two different
// neighbours at its largest distance (or a distance that is not a number)
// gets a null here, to be looked up in its ball, as does a node without
// such a neighbour. Returns false, having found nothing, when the node ids
// are not distinct ids up to the model's last one or a tetrahedron holds a
// node outside the list.
//
// The walk compares squared distances (the distance is the root of the
// square, and the root keeps the order): a square above the largest so far
// by more than a relative 1e-12 surely has the larger root, and one below
// it by more than that the smaller; a square closer to the largest may have
// an equal root and sends the node to its ball as a tie does.
// all holds every node of the model's list.
bool FarthestNeighboursByWalk(const TetMesherModel* model, const std::vector<TetMesherNode*>& all,
                              const std::vector<TetMesherNode*>& nodes, std::vector<double>& far,
                              std::vector<TetMesherNode*>& farthest);
// Depth 0 on the surface, then the tetrahedron-edge distance from it.
void NumberDepths(TetMesherModel* model);
// Each deeper node takes the mean size of its shallower tetra neighbours.
void AverageDepthSizes(TetMesherModel* model);
// NumberDepths followed by AverageDepthSizes.
void NumberDepthsAndAverageSizes(TetMesherModel* model);
// The ball nodes of a run of nodes, each list as GatherTetraNeighbours gives
// it: every node of the node's tetrahedra but itself, once, in the order of
// its tetra list and of each tetrahedron's nodes. The tetra lists of the run
// are walked side by side and the records they lead to fetched ahead, so
// that on a large mesh the cache misses of several nodes overlap instead of
// coming one after another. Nothing is written to the mesh.
class NodeBallRun {
 public:
  static constexpr std::size_t kWidth = 16;
  // Gathers the balls of nodes[0, count), count at most kWidth.
  void Gather(TetMesherNode* const* nodes, std::size_t count);
  const std::vector<TetMesherNode*>& Ball(std::size_t j) const { return balls_[j]; }
  // Only the first half of Gather: the tetra lists of the run, each in its
  // own order, the tetrahedra fetched ahead.
  void GatherTetras(TetMesherNode* const* nodes, std::size_t count);
  const std::vector<TetMesherTetra*>& Tetras(std::size_t j) const { return tetras_[j]; }
  // Takes the surface triangles from next on, at most kWidth, into run,
  // leaves next at the one after them and gathers the tetra lists of their
  // first nodes. Returns how many were taken.
  template <class Triangle>
  std::size_t GatherTriangleRun(Triangle*& next, Triangle** run) {
    TetMesherNode* firsts[kWidth];
    std::size_t size = 0;
    for (; next != nullptr && size < kWidth; next = next->next, ++size) {
      run[size] = next;
      firsts[size] = next->nodes[0];
    }
    GatherTetras(firsts, size);
    return size;
  }

 private:
  std::vector<TetMesherTetra*> tetras_[kWidth];
  std::vector<TetMesherNode*> balls_[kWidth];
};

// The worst and mean aspect ratio (state 3 left out, the mean over the full
// tetraCount). Returns 1.
int UpdateAspectStatistics(TetMesherModel* model);

}  // namespace tetmesher
