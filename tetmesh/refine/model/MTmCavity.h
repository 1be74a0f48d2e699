#pragma once
// A cavity of the refiner: a connected set of tetrahedra taken out of the mesh
// for a local change, with the triangles that bound it. The star tests decide
// whether a point joined to every boundary triangle gives valid tetrahedra of
// acceptable shape; the growth and shrink operations move the cavity across
// the triangles that failed such a test.
//
// While a tetra is in the cavity its kind is 4 (6 while it moves in or out);
// the caller returns it to kind 1 (Unmark) or removes it from the mesh before
// the cavity goes. The boundary triangles are owned by the cavity; their
// normals point into it.
#include <memory>
#include <vector>

#include "tetmesh/refine/model/MTmSets.h"

class MTmNode;
class MTmSurfaceTriangle;
class MTmTetra;

// The boundary triangles of a cavity, in the order they joined it. A vector:
// the star tests and the growth walk it for every change of the cavity, and
// the triangles that leave go in passes that keep the others' order.
using MTmTriangleList = std::vector<MTmSurfaceTriangle*>;

class MTmCavity {
 public:
  // Status of a boundary triangle that failed a star test.
  static constexpr int kFailed = 272;
  // Node marks of MarkInteriorNodes.
  static constexpr int kInteriorMark = 272;
  static constexpr int kBoundaryMark = 1;

  MTmCavity() = default;
  // Clear, then the containers' storage goes with them.
  ~MTmCavity();
  MTmCavity(const MTmCavity&) = delete;
  MTmCavity& operator=(const MTmCavity&) = delete;

  // Collectors: they put tetrahedra (kind 4) into the cavity and compute its
  // boundary.
  // The node's ball; false, with nothing taken, when the ball is empty or,
  // with lockTest, holds a locked tetra.
  bool CollectNodeBall(MTmNode* node, bool lockTest);
  // The tetrahedra of a's ball that hold b; false when there are none or,
  // with lockTest, when one of them is locked (nothing taken then).
  bool CollectEdgeShell(MTmNode* a, MTmNode* b, bool lockTest);
  // A new cavity of the shell of edge (a, b) without t, whose boundary
  // triangles holding both a and b are excluded (kind 3); none when the
  // shell holds no other tetra.
  static std::unique_ptr<MTmCavity> CollectEdgeShellExcept(MTmNode* a, MTmNode* b, MTmTetra* t);
  // Both tetrahedra.
  void CollectTetraPair(MTmTetra* t, MTmTetra* u);
  // The tetras of v's ball never stamped by a layer (stamp below 1), with
  // the boundary; false when there are none.
  bool CollectFreeBall(MTmNode* v);
  // The first node of the cavity (id order), not strictly inside it, that
  // stands right ahead of n: within two spacings, within 30 degrees of n's
  // direction, and close to n's line less than a spacing on.
  MTmNode* FindBlockingNode(const MTmNode* n) const;
  // Whether x lies in front of every boundary triangle with a tetra of
  // quality at most 1000, and, on the triangles of kind 6, at most the
  // limit or within the cones of the cosine from their nodes.
  bool AcceptsPoint(const double* x, double qualityLimit, double minCosine) const;

  // Deletes the boundary triangles; empties tetras and nodes; faceCounter,
  // worstQuality and chosenNode back to their initial values. accepted and
  // the scores stay.
  void Clear();
  // Appends the triangle (the cavity owns it from now on); std::length_error
  // when the list cannot grow.
  void AddFace(MTmSurfaceTriangle* face);
  void EraseTetra(MTmTetra* tetra);
  // Every tetra of the cavity gets kind 1 again.
  void Unmark();
  // The boundary of a cavity whose tetras (kind 4) are in place and whose
  // face list is empty: one triangle per tetra face whose neighbour is
  // missing or not in the cavity, in tetra id then face order; nodes and
  // worstQuality from the tetras.
  void ComputeBoundary();

  // Star tests. A point is strictly inside a triangle when it lies more than
  // 1e-12 beyond its plane along its normal. Every test fails on a cavity
  // without triangles.
  // Every triangle in order, stopping at the first failure: p inside, quality
  // of (triangle, p) below the limit, and, for a positive flatness limit,
  // apex dihedral measure within it. worst is written only on success.
  bool EvaluateStar(const double* p, double qualityLimit, double flatnessLimit, double& worst) const;
  // As EvaluateStar without flatness, skipping excluded triangles (kind 3);
  // a quality equal to the limit passes.
  bool CheckStar(const double* p, double qualityLimit) const;
  // Tests every non-excluded triangle in full; those that fail (outside,
  // quality above the limit, or too flat) get status 272. True when none
  // failed.
  bool MarkFailingFaces(const double* p, double qualityLimit, double flatnessLimit);
  // The star test at a node: triangles of kind 5, those holding the node and
  // those of kind 3 are skipped. Without recompute a positive cached quality
  // is taken as it is; otherwise a triangle fails when the node is not inside
  // it or the quality exceeds 1000; a quality above the limit still passes
  // when the flatness limit is positive and the apex dihedral measure is
  // within it. Passing triangles cache their quality, failing ones get status
  // 272. worst (the largest accepted quality, from 0) is always written.
  bool EvaluateStarAt(const MTmNode* p, double qualityLimit, double flatnessLimit, bool recompute,
                      double& worst);
  // Whether the node is inside every triangle that is not excluded and does
  // not hold it; the first one it is not inside gets status 272. worst (the
  // largest quality, from 0) is written on success.
  bool StarQuality(const MTmNode* p, double& worst);
  // Whether no such triangle has an apex dihedral measure above a positive
  // limit.
  bool CheckDihedrals(const MTmNode* p, double flatnessLimit) const;

  // Takes, for every failed triangle, the tetra beyond it when that tetra is
  // free (kind 1), unlocked and, with onlyUnlayered, of a negative layer
  // stamp; the boundary follows. True when a tetra was taken.
  bool GrowAcrossFailedFaces(bool onlyUnlayered);
  // Adds the listed tetras (kind 6) to the cavity: triangles between them and
  // the cavity go, their other faces facing free tetras or the outside join
  // the boundary.
  void AddTetras(const std::vector<MTmTetra*>& added);
  // Gives the owners of the failed triangles back to the mesh and rebuilds
  // the boundary and the node set. False, with nothing changed, when no
  // triangle failed.
  bool ShrinkAtFailedFaces();
  // Every triangle holding the node gets kind 6.
  void MarkFacesAtNode(const MTmNode* node);

  // Nodes of the cavity get mark 272, then the nodes of the triangles mark 1,
  // leaving 272 on the nodes strictly inside.
  void MarkInteriorNodes();
  bool HasInteriorNode();
  // Valid after MarkInteriorNodes.
  bool IsInteriorNode(const MTmNode* node) const;
  // The interior node (of the layer, unless it is negative) nearest to p, the
  // first in id order on ties; distance = its distance (1e100 when none).
  MTmNode* NearestInteriorNode(const MTmNode* p, int layer, double& distance) const;
  // The same over every node of the cavity, p itself included.
  MTmNode* NearestNode(const MTmNode* p, double& distance) const;
  // The mean position of the nodes; point unchanged when there are none.
  void Centroid(double* point) const;
  // The largest MTmTetra::LargestDihedral dot product of the tetras, at least 0.
  double WorstDihedral() const;
  // The first triangle (list order) facing against the node's direction that
  // the line through the node along it meets: inside the triangle, or on one
  // of its edges (within 0.001 of the edge length) seen from the hit point at
  // more than 135 degrees. distance = the distance to the hit; null (distance
  // untouched) when no triangle is met.
  MTmSurfaceTriangle* RayHit(const MTmNode* p, double& distance) const;

  MTmNodeVector nodes;
  MTmTriangleList faces;
  MTmTetraVector tetras;
  // An existing node a caller chose instead of a new point.
  MTmNode* chosenNode = nullptr;
  int faceCounter = 0;
  bool accepted = false;
  // Largest quality of the cavity's tetras.
  double worstQuality = 0.0;
  // Free for the callers' best candidate.
  double scoreA = -1.0;
  double scoreB = -1.0;
  // When set, GrowAcrossFailedFaces appends every tetra it takes.
  std::vector<MTmTetra*>* takenLog = nullptr;

  // Whether the triangle's cachedQuality and cachedVolume are those
  // TetraQualityAndVolume gives now for its nodes and the node's position,
  // in that order: EvaluateStarAt computed them for this node at this
  // position. The re-meshing from the node takes them in place of computing
  // them again. (The cavity's nodes stay in place while it lives: its
  // triangles' normals are taken once as well.)
  bool HasStarShape(const MTmSurfaceTriangle* face, const MTmNode* node) const;

 private:
  // AddTetras, where known (when not null) gives three nodes of the cavity
  // per listed tetra: those need no look in the node set.
  void AddTetras(const std::vector<MTmTetra*>& added, MTmNode* const* known);
  // Makes face k of the tetra a boundary triangle.
  void AddBoundaryFace(MTmTetra* tetra, int k);
  // Deletes the triangles the predicate holds for; the others keep their
  // order.
  template <class Predicate>
  void EraseFacesIf(Predicate drop);
  // Makes nodes the found ones, which are the nodes of the tetras, each
  // once, flagged with visit mark 1; the marks go back to 0.
  void KeepFoundNodes(std::vector<MTmNode*>& found);

  // The node, and its position, of the triangles' cached volumes: a star
  // test at another node or position drops them first.
  const MTmNode* starNode_ = nullptr;
  double starPoint_[3] = {0.0, 0.0, 0.0};
};

// Whether joining p (the position of centre, or a new point when centre is
// null) to the cavity's boundary triangles (kind 3 skipped) gives a mesh
// without overlap, decided by exact orientation: every new tetra strictly
// positive, and across every boundary triangle the tetra outside strictly on
// the other side. The floating-point star tests cannot decide this when the
// cavity or its surroundings hold tetrahedra of (nearly) zero volume.
bool JoinsWithoutOverlap(const MTmCavity& cavity, const double* p, const MTmNode* centre);
