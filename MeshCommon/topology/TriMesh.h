#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "MeshCommon/core/MMesh.h"

// Triangle mesh: the library's working surface. Cells are 3 point indices; a
// deleted triangle has its first index equal to its second.
class TriMesh : public MMesh {
 public:
  TriMesh();
  // Builds from arrays (see BuildFromArrays).
  TriMesh(int triangleCount, const int* triangles, int pointCount, const double* points, const int* ids = nullptr);
  ~TriMesh() override;

  void ComputeAreaVolume() override;
  void Clear() override;
  int* GetCell(int cell) override { return mCells.data() + 3 * static_cast<long>(cell); }
  const int* GetCell(int cell) const { return mCells.data() + 3 * static_cast<long>(cell); }
  void BuildLinks(int spare) override;
  void CompactCells(std::vector<int>& pointMap) override;
  bool CollapseEdge(int a, int b, const MPoint* target, bool strict) override;
  // Collapses the edge (a, b) onto the target: the lower index survives there, the
  // other point and the triangles on the edge are deleted. Refused (false, mesh
  // unchanged) when the points share no edge, when a surrounding triangle would turn
  // or shrink too much (strict: beyond 75 degrees or below 0.001 of its double-area;
  // otherwise beyond the feature cosine or below 0.01), when the two points have
  // three or more common neighbours, or when the link blocks have no room left for
  // the continuation of the survivor's neighbour list.
  bool CollapseEdgeTo(int a, int b, const MPoint* target, bool strict) override;
  // Angle-weighted unit point normals (corners of at most 1 degree do not count).
  void ComputePointNormals() override;
  void DeleteCell(int cell) override;
  void ComputeComponentVolumes(std::vector<int>& pointComponents, std::vector<double>& sums) override;
  int GetLiveCellCount() const override { return mCellCount - mDeletedCellCount; }

  // Builds the mesh from triangles over a point array: the corners of each triangle
  // are merged through a new locator, third corner first. Triangles that lose a
  // corner by merging or that name a point outside the input are dropped; the cell
  // ids (ids[i], or the input position i) stay aligned with the kept cells.
  bool BuildFromArrays(int triangleCount, const int* triangles, int pointCount, const double* points,
                       const int* ids);
  // Replaces the connectivity by the given triangles over the locator's points.
  // With ids they become the cell ids; without, the ids are resized to the count.
  void SetCells(int triangleCount, const int* triangles, const int* ids);

  // Position (0 to 2) of the point among the triangle's corners; -1 when absent.
  static int CornerIndex(const int* v, int point) {
    return v[0] == point ? 0 : (v[1] == point ? 1 : (v[2] == point ? 2 : -1));
  }
  bool IsCellDeleted(int cell) const {
    const int* v = GetCell(cell);
    return v[0] == v[1];
  }
  // Whether the point carries the deletion mark in its neighbour block.
  bool IsPointDeleted(int point) const {
    return !mNeighbourLinks.empty() && point >= 0 && point + 1 < static_cast<int>(mLinkOffsets.size()) &&
           mNeighbourLinks[mLinkOffsets[point + 1] - 1] == kDeletedMark;
  }

  // ---- Links ----
  // Removes every key from p's neighbour list; whether it was there.
  bool RemoveNeighbour(int p, int key);
  void RemoveCellLink(int cell, int p);
  // Appends in place when the first free slot of p's list is followed by another
  // free slot; otherwise nothing is written, links-stale is set and false returned.
  bool AddNeighbour(int p, int value);
  bool AddCellLink(int p, int cell);
  // Removes the cell from its corners' cell lists and marks it deleted.
  void DetachCell(int cell);
  // Joins the neighbour list of the removed point x to the survivor c's list.
  void MergeLinks(int survivor, int removed);
  // False when links exist and p or q is deleted; otherwise whether either point
  // lists the other.
  bool HasEdge(int p, int q) const;
  // The cell across the edge opposite corner k of cell t, or -1 (counted as missing).
  int FindNeighbourCell(int cell, int corner);
  // Compacts p's list in the given link array into as few blocks as possible,
  // keeping the last two slots of every block for a continuation and a mark.
  void CompactVertexList(int p, std::vector<int>& links);

  // ---- Orientation and components ----
  // Orients every edge-connected patch consistently with its first cell (the first
  // cell of the lowest point's list); with outward, the whole mesh is flipped when
  // its volume comes out negative.
  void OrientCells(bool outward);
  // Component id per point (breadth-first over the neighbour lists); the count.
  int LabelPointComponents(std::vector<int>& ids);
  // Component id per cell (mCellComponents), seeded at the lowest unreached point.
  std::vector<int>& LabelCellComponents();
  // Deletes the components of negative signed volume, compacts; the component count.
  int RemoveInvertedShells();

  // ---- Angles ----
  // Squared lengths of the edges opposite v0, v1, v2 as x, y, z.
  void EdgeLengthsSquared(int cell, MPoint* out) const;
  // Angle in degrees opposite the side of squared length a (180 when b c <= 0).
  static double AngleFromSquaredSides(double a, double b, double c);
  double CornerAngle(int cell, int corner) const;
  void CornerAngles(int cell, MPoint* out) const;
  // Arccosine in degrees by table interpolation.
  static double AcosDegrees(double x);

  // ---- Normals, edges and smoothing ----
  // Unit normal and double-area of every stored triangle (parallel).
  void UpdateFacetNormals();
  // Every undirected edge once as (a, b) with a < b, numbered as first met by point
  // and link order; incidence lists the edge ids per point in the link layout.
  void BuildEdgeList(std::vector<std::pair<int, int>>& edges, std::vector<int>& incidence);
  void GetEdges(std::vector<std::pair<int, int>>& edges);
  // The triangles of u's cell list that have w as a corner; their count.
  int EdgeTriangles(int u, int w, std::vector<int>& triangles) const;
  // Cosine between the normals of the edge's triangles (negated when the two run
  // the edge the same way); the smallest pairwise value for three or more; 0 for
  // fewer than two.
  double EdgeDihedralCosine(int u, int w, std::vector<int>& triangles) const;
  // Moves vertices towards the mean of their neighbours, keeping boundary,
  // non-manifold and sharp edges; angle in degrees.
  void SmoothFeaturePreserving(double angle, double length);
  void SmoothVertex(int point, bool noProjection);
  // Moves q along the point normal of i onto the first (unsmoothed) triangle of
  // i's cell list that the line meets inside.
  void ProjectAlongNormal(int point, MPoint* q) const;
  // Whether moving the point to q keeps every surrounding triangle within the
  // feature angle of its stored normal and at least a tenth of its double-area.
  bool IsValidMove(int point, const MPoint* q) const;
  // Boundary, non-manifold and folded (beyond 180 - angle degrees) edge counts;
  // returns their sum.
  int CheckMeshEdges(int& boundary, int& nonManifold, int& folded, double angle);
  // record: boundary, non-manifold and folded edge counts, largest and mean aspect,
  // then the number of triangles at or above each threshold (5 + count doubles).
  int MeshQualityReport(double* record, int thresholdCount, const double* thresholds);

  // ---- Quality pass ----
  // Flips and collapses badly shaped triangles, then removes flat low-valence
  // vertices (collapses only when allowed).
  void ImproveQuality(bool allowCollapses, bool forceFlips);
  // Longest squared edge over the double-area; 1e10 without area.
  double AspectRatio(int cell) const;
  // Rotates a's corners (e, f, g) until b holds the half-edge e -> g; m is b's apex.
  bool FindSharedEdge(int a, int b, int& e, int& f, int& g, int& m) const;
  // Replaces (e, f, g), (e, g, m) by (m, e, f), (f, g, m) and edits the links.
  bool FlipEdge(int a, int b, int e, int f, int g, int m);
  bool TryFlip(int a, int b, double qa, double qb);
  bool CollapseShortestEdge(int cell);
  bool TryFlipOrCollapse(int a, int b);

  // ---- Patches and local edits ----
  // Splits the mesh into smooth patches bounded by boundary, non-manifold and
  // sharp edges (dihedral angle beyond `angle` degrees). edges receives the unique
  // edges; adjacency three slots per cell (a neighbour across a smooth edge, ~l for
  // a bounding edge l, kFreeSlot when free) plus a final kFreeSlot. The patch
  // tables stay in the mesh; returns the patch count.
  int SegmentMeshPatches(double angle, std::vector<std::pair<int, int>>& edges, std::vector<int>& adjacency);
  // The unique edges that the flags select by their dihedral angle (degrees):
  // 8 boundary edges, 16 non-manifold edges, 4 folded edges (with other flags any
  // sharp edge), otherwise the sharp edges that are not folded.
  void FilterFeatureEdges(std::vector<std::pair<int, int>>& edges, double angle, int flags);
  // Splits the cell into three triangles around its centroid; out[i] is the
  // triangle whose corner i is the centroid, out[corner] the cell itself.
  void SplitCellAtCentroid(int cell, int out[3], int corner);
  // Moves the point to the position when it lies nearer than limit and no
  // surrounding triangle turns by more than 75 degrees or keeps less than 0.001
  // of its double-area; the point is left unchanged otherwise.
  bool MoveVertexIfValid(int point, const MPoint* position, double limit);
  // Per edge around the point: (the apex across the edge, the cell on p's side,
  // the cell across); out is emptied first.
  void CollectNeighbourTriangles(int point, std::vector<int>& out);
  // Patch cell list of a patch and its cell count (after SegmentMeshPatches).
  int* GetPatchCells(int patch);
  int GetPatchCellCount(int patch) const;

  std::vector<MPoint> mCellNormals;
  std::vector<double> mCellDoubleAreas;
  std::vector<int> mWorkQueue;
  std::vector<bool> mCellMarks;
  std::vector<std::uint8_t> mPointClasses;
  int mPatchCount = 0;
  // Patch cell offsets, patch cell list, patch edge offsets (in edges) and the
  // patch edge list (two point indices per edge).
  std::vector<int> mPatchTables[4];
  std::vector<int> mCellComponents;
  int mDeletedCellCount = 0;
  double mFeatureCosine = 0.8660254037844386;
  double mEdgeLengthThreshold = 0.001;
  double mAspectLimit = 20.0;

 protected:
  std::vector<MPoint>* CellNormalArray() override { return &mCellNormals; }

 private:
  // The triangles on the edge of the collapse in progress.
  std::vector<int> mCollapsedCells;
  // The quality pass's move for a cell without repeated corners: the cell to
  // flip with, -10 - k to collapse it (k: its longest edge's corner) or -1;
  // aspect receives its aspect ratio.
  int QualityMove(int t, int cells, double tau2, bool forceFlips, double* aspect);
  // Flips and collapses of one quality pass in cell order; returns the flips.
  int ApplyQualityMoves(bool allowCollapses, int cells, std::vector<double>& q, std::vector<int>& candidate);
  // Replaces every entry `from` of p's list by `to`.
  void ReplaceLinkEntry(std::vector<int>& links, int p, int from, int to);
  // Whether p lists q in the given link array.
  bool ListContains(const std::vector<int>& links, int p, int q) const;
  // Whether the continuation written by collapsing x into c fits in front of the
  // last slot of a block.
  bool NeighbourContinuationFits(int c, int x) const;
  bool MovedNormalsAccepted(int moving, int other, const MPoint& target, bool strict) const;
  // Announces the reads of the cells around the point (connectivity, normals,
  // areas, corners) and of its neighbours' lists ahead of a collapse's checks.
  void PrefetchCellsAround(int point) const;
  void MarkBoundaryPointClasses();
  void RemoveLowValencePoints();
  // BuildEdgeList's pass on freshly built links with a cheaper test for edges met
  // before; false when an incidence block runs full (the outputs are then partial).
  bool BuildEdgeListFromFreshLinks(std::vector<std::pair<int, int>>& edges, std::vector<int>& incidence);
  // Marks the cells of one edge-connected patch oriented like the seed cell.
  bool OrientFromSeed(int seed);
};
