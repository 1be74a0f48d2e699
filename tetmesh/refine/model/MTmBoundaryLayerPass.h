#pragma once
// The boundary-layer pass: thin layers of nodes just inside the boundary of
// the refined mesh. Every boundary node gets a ray of layer nodes placed at
// fixed fractions of the way to the ray's target, and the nodes enter the
// mesh one layer at a time through local cavities. The driver runs it last,
// only when boundary layers are asked for with direct passes.
#include <memory>
#include <vector>

class MTmBoundary;
class MTmCavity;
class MTmModel;
class MTmNode;
class MTmRay;

class MTmBoundaryLayerPass {
 public:
  // Ray kind of the rays made at the border of a flagged boundary region.
  static constexpr int kBorderRay = 6;
  // Boundary-face flag of the faces at nodes of kind 3.
  static constexpr int kFlaggedFace = 5;
  // Node mark every node carries after the pass.
  static constexpr int kFinalMark = 34;

  // Reads the layer count and the total thickness T from the model's
  // parameters and lays out the offsets: 0.25 T for one layer; 0.2 T, 0.4 T
  // for two; 0.15 T, 0.3 T, 0.5 T for three; 0.12 T, 0.24 T, 0.36 T, 0.5 T
  // for four; 0.11 i T (i = 1..n) for more; none for 0 or less.
  explicit MTmBoundaryLayerPass(MTmModel* model);
  // Deletes the boundary when a run was cut short.
  ~MTmBoundaryLayerPass();
  MTmBoundaryLayerPass(const MTmBoundaryLayerPass&) = delete;
  MTmBoundaryLayerPass& operator=(const MTmBoundaryLayerPass&) = delete;

  // The whole pass: states reset, a surface-triangle index of the mesh
  // boundary, the rays and their layer nodes, the layers inserted from the
  // boundary inward (tetrahedra that the locking left behind a layer get its
  // number), the index dropped, and every node marked 34.
  void Run();

  // Steps of Run.
  // Every tetra locked (2) with stamp -1; the tetrahedra at boundary nodes
  // unlocked with stamp 0; the faces of nodes of kind 3 flagged 5 and the
  // nodes on the border of the flagged region given kind 4.
  void Prepare();
  // In node order, three sweeps over the boundary nodes: border nodes get a
  // new ray (kind 6) away from their unflagged faces; the other nodes fill
  // their rays (one layer node only from the first re-aimed ray on); nodes
  // still without a ray get one towards the nearest node of their ball
  // within 30 degrees of the normal.
  void CreateColumns();
  // Places the first a offsets' nodes between the ray's entries 0 and 1 (a
  // from 1 to the offset count); the spacing is scaled by the first offset.
  void FillExistingColumn(MTmRay* column, MTmNode* base, int a);
  // A new ray from base to target with the layer nodes at every offset;
  // null unless a is the offset count.
  MTmRay* FillNewColumn(MTmNode* base, MTmNode* target, int a);
  // The nearest other node of the node's tetrahedra whose direction from
  // the node lies within 30 degrees of d (dot product above 0.866).
  MTmNode* FindLayerTarget(MTmNode* node, const double* d) const;
  // Inserts layer i of the border rays (kind 6) by their base's ball; the
  // number of insertions.
  int InsertFirstLayer(int i);
  // Inserts layer i of every other taking-part ray by a cavity along the
  // ray; the number of insertions (a node the ray took instead counts).
  int InsertLayer(int i);
  // The cavity along the ray from p to v, with a chosen existing node when
  // one stands close enough, else accepted when its star at v passes after
  // at most 20 shrink steps. Null when there is no cavity to take.
  std::unique_ptr<MTmCavity> BuildEdgeCavity(MTmNode* v, MTmNode* p, MTmRay* column, double limit);
  // The unlocked ball of p, grown at failed faces (at most 20 times) until
  // its star at v passes; the flagged boundary faces are left out of the
  // test and out of the new tetrahedra.
  std::unique_ptr<MTmCavity> BuildBallCavity(MTmNode* v, MTmNode* p);

  // The model being refined (not owned).
  MTmModel* model;
  // The surface-triangle index of a run, owned during Run.
  MTmBoundary* boundary = nullptr;
  // Positions of the layer nodes along a ray, as fractions of the way from
  // its base to its target.
  std::vector<double> offsets;
  int layerCount = 0;

 private:
  int InsertLayers(int i, bool first);
};
