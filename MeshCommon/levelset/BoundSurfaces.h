#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "MeshCommon/core/LargeArray.h"
#include "MeshCommon/core/MPoint.h"
#include "MeshCommon/levelset/FrontDistanceKernels.h"
#include "MeshCommon/topology/TriMesh.h"
#include "grid/MeshGrid.h"
#include "grid/VoxelFlags.h"

struct DistanceTriangle;
class PolyhedronVoxelizer;
class VoxelMesherTriEId;
class VoxelNeighbourhood;

// A signed-distance field sampled at the nodes of a regular grid around closed
// triangle surfaces, with the id of the input triangle that gave each node its
// distance, and the triangle mesh extracted from the field.
//
// Node (i, j, k) has the index i + nx (j + ny k) and lies at origin + h (i, j, k),
// the lower corner of the voxel with the same index; that index also addresses the
// node's source id, its state byte and the grid's flag byte of that voxel. Values
// are distances in voxels, negative inside the surfaces and positive outside, and
// hold -band / +band away from them. A source id is the triangle id when the
// node's nearest point lies inside the triangle and its ones' complement when it
// lies on an edge or a vertex; kNoSource means none.
//
// The base holds the data and the shared behaviour; LevelSetSurface is the class
// the library creates, the wrapping surfaces derive from it too.
class BoundSurfaces {
 public:
  static constexpr std::int32_t kNoSource = static_cast<std::int32_t>(0x80000001u);
  // The level-set code always cuts its grids into this many chunks, so that its
  // results never depend on the number of threads.
  static constexpr int kChunkCount = 32;
  // Node states.
  static constexpr std::uint8_t kUndecided = 0;
  static constexpr std::uint8_t kOutsideState = 1;
  static constexpr std::uint8_t kInsideState = 2;
  static constexpr std::uint8_t kRefinedBit = 4;
  // Option bits.
  static constexpr int kSecondIsoOption = 2;
  static constexpr int kWorldIsoOption = 4;

  BoundSurfaces();
  BoundSurfaces(const BoundSurfaces&) = delete;
  BoundSurfaces& operator=(const BoundSurfaces&) = delete;
  virtual ~BoundSurfaces();

  // Deletes the surface; nothing for null.
  static void Delete(BoundSurfaces* surface) { delete surface; }

  // Virtual operations, in slot order (the extraction adds Build, InitSurfaceMesh
  // and RemoveNarrowGaps).
  // Voxelises the stored polyhedron on a grid the voxeliser chooses and builds the
  // distance field.
  [[nodiscard]] virtual bool Voxelize(int refinement, int maxVoxels);
  // Grid resolution estimate for the stored input (the point clouds' spacing
  // levels); the base returns 256.
  virtual int PrepareSurfacePoints(double /*fraction*/) { return 256; }
  virtual int FindClosestTriangle(const MPoint* point) = 0;
  [[nodiscard]] virtual bool MapSurfaceThickness(int /*count*/, const double* /*points*/, double* /*values*/) {
    return false;
  }
  virtual void SetPointCloudOption(int /*option*/) {}
  // Input points around each query point (point clouds); the base returns 1 and
  // writes nothing.
  virtual int CountSurfaceSamples(int /*count*/, const double* /*points*/, int* /*out*/) { return 1; }
  virtual const double* GetSurfaceSamples(int* count) {
    if (count) *count = 0;
    return nullptr;
  }
  virtual void SetPointCloudFlag() {}
  // Moves a point of the output mesh onto the plane of its node's source triangle
  // when no triangle around the point turns by more than 75 degrees or collapses;
  // returns the triangle id, -1 when the point's node has none.
  virtual int ProjectToSurface(int pointIndex, MPoint* point);
  // Decoded source id of a node; -1 for none, an id not below the triangle count
  // or an index outside the grid.
  virtual int GetVoxelSourceId(int index) const;
  virtual void ComputeThicknessField() {}
  // Sign initialisation, then the front propagation of the distance mode.
  virtual void PropagateDistances();
  // Resolves the sign of listed nodes next to the surface from a decided face
  // neighbour and a triangle they share; the unresolved nodes stay listed.
  virtual void ComputeNearDistances(std::vector<int>& nodes);
  virtual int ClassifyWrapVoxel(int /*node*/) { return 0; }
  // Gives listed nodes the side of a decided face neighbour when both project into
  // a shared triangle on the same side of it; the refined nodes leave the list.
  virtual void RefineNearDistances(std::vector<int>& nodes);
  // Voxelises, extracts the iso-surface at |offset| offset and converts it to world
  // coordinates; the field and the state bytes are released afterwards.
  [[nodiscard]] virtual bool Build(int refinement, int maxVoxels);
  // Gives the output mesh a new point locator sized for the expected surface.
  virtual void InitSurfaceMesh();
  // Pulls nodes of thin outside slits below the iso value; the number changed.
  virtual int RemoveNarrowGaps(double iso, bool reverse);

  // ---- Post-processing against the input polyhedron ----
  // Snaps points of the output mesh onto the sharp (75 to 105 degrees) and open
  // edges of the input, repairs the triangles along them and cleans the result.
  // edgeLengthThreshold becomes the output mesh's; a and b are not used by the
  // thickness fields of this library. Returns true.
  [[nodiscard]] bool PostProcessSurface(double edgeLengthThreshold, double a, double b);
  // Swaps the first two corners of input triangles (in the caller's array) whose
  // normal opposes the summed normals of the output triangles made from them.
  void OrientInputTriangles();
  // Appends every input triangle to the output mesh with its index as source id
  // and its unit normal.
  void CopyInputToMesh();
  // The first steps of PostProcessSurface: the input as mInputMesh with its
  // feature edges (open edges, and edges whose faces meet at 75 to 105 degrees) in
  // mFeatureEdges; then the use counts of the input points and the voxel marks.
  void SelectFeatureEdges();
  void MarkFeatureEdges();

  // ---- Iso-surface extraction ----
  // Clips the field by the stored cut planes (a, b, c, d per plane), then
  // InitSurfaceMesh.
  void ApplyCutPlanes();
  // Marching cubes over the cells of nodes 2 .. n - 3 in 32 fixed chunks, merged in
  // chunk order through the output mesh's locator; writes the voxel classes (or
  // fill-fraction bytes) into the grid's flag bytes. The mesh is in voxel units.
  void BuildISOSurface(double iso);
  // Moves values within 0.01 of the iso value off it, so no vertex lies on a node.
  void SeparateIsoValues(double iso);
  // Output mesh from voxel to world coordinates.
  void ToWorldCoordinates();
  // Wall thickness of the extracted surface per point (flag bit 1) or per
  // triangle (bit 2); bit 4 takes the smallest positive value around the voxel.
  // True when measured (or nothing to measure); false or an exception when the
  // voxeliser could not measure, the values then not written.
  [[nodiscard]] bool ComputeThickness(double* values, int flags);
  // Thickness of a voxel from the thickness field; neighbours outside the grid are
  // not read.
  double SampleThickness(const std::vector<float>& thickness, int index, bool neighbourhood) const;
  // Fill-fraction byte of a cell from its corner values.
  static std::uint8_t FractionByte(const double values[8], double iso);

  // Grid set-up: a grid of its own without flag bytes, the field at -band.
  void InitGrid(int nx, int ny, int nz, double h, const double origin[3]);
  // Takes over the geometry and the flag bytes of a voxeliser's grid; the caller
  // fills the field and the state bytes.
  void AdoptGrid(const MeshGrid& grid);
  // Widens the band for the iso offset and the second iso value.
  void WidenBand();

  // Stores a closed triangle surface (borrowed) for Voxelize.
  void StorePolyhedron(int triangleCount, const int* triangles, int pointCount, const double* points);
  // Voxelises a closed triangle surface onto this surface's grid and builds its
  // distance field. The arrays are borrowed: they must outlive the surface's use
  // of them. With fractions set, ComputeVoxelFractions is enabled from now on.
  [[nodiscard]] bool SetPolyhedron(int triangleCount, const int* triangles, int pointCount, const double* points,
                     bool fractions);
  // Writes one fill-fraction byte per voxel from its 8 corner values.
  void ComputeVoxelFractions();

  // Sign of every node: by the voxel classes (and triangles next to the surface),
  // or per node from its nearest listed triangle in the init-from-triangles mode.
  void InitDistances();
  // Classifies the nodes [start, end); undecided nodes next to the surface are
  // appended to the list.
  void ClassifyGridPoints(int start, int end, std::vector<int>& list);
  // The wrapping surfaces' sign pass: floods the outside through large values and
  // settles the regions it does not reach.
  void FloodOutside();
  // Signed distance in world units from x to the triangle (plane: unit normal,
  // offset, area); inside tells whether the foot lies in the triangle.
  static double PointToTriangleDistance(const MPoint& x, const double plane[5], const MPoint& p0, const MPoint& p1,
                                        const MPoint& p2, bool* inside);

  // Settings.
  void SetIsoValue(double value) { mIsoOffset = value; }
  void EnableSecondIsoValue(bool on, double value);
  void EnableIsoOffset(bool on, double value);
  int SetSurfaceFlags(int flags);
  void SetBandWidth(double x);
  void SetBandAndDistanceMode(double band, int mode);
  void SetInitMode(int mode) { mInitFromTriangles = mode != 0 ? 1 : 0; }
  // The instruction set of the front's batched distances (one Supported() accepts;
  // the widest by default). Every set gives the same field bit for bit.
  void SetDistanceKernel(frontkernels::Isa isa) { mDistanceIsa = isa; }

  // Read access.
  double* GetLevelSet() { return mLevelSet.empty() ? nullptr : mLevelSet.data(); }
  const double* GetLevelSet() const { return mLevelSet.empty() ? nullptr : mLevelSet.data(); }
  MeshGrid& GetGrid() { return mGrid; }
  const MeshGrid& GetGrid() const { return mGrid; }
  TriMesh* GetSurfaceMesh() { return &mSurfaceMesh; }
  double GetVoxelSize() const { return mGrid.mH; }
  int GetVoxelCount() const { return mGrid.mCount; }
  int GetTriangleCount() const { return mTriangleCount; }
  double GetBand() const { return mBand; }
  const LargeArray<std::uint8_t>& GetVoxelStates() const { return mVoxelState; }
  const LargeArray<std::int32_t>& GetSourceIds() const { return mSourceIds; }
  PolyhedronVoxelizer* GetVoxelizer() const { return mVoxelizer.get(); }

  MeshGrid mGrid;
  // Voxel count, nx and nx ny, copied whenever the grid is set.
  std::int32_t mCachedCount = 0;
  std::int32_t mCachedNx = 0;
  std::int32_t mCachedNxy = 0;
  // Input triangles; grows by the other surface's count in every union, so that
  // source ids index the concatenated inputs.
  std::int32_t mTriangleCount = 0;
  // Triangles in mTriangles, this surface's own input.
  std::int32_t mInputTriangleCount = 0;
  std::int32_t mPointCount = 0;
  const int* mTriangles = nullptr;
  const double* mPoints = nullptr;
  // The voxeliser of the last SetPolyhedron or Voxelize; it owns the flag bytes
  // the grid points to.
  std::unique_ptr<PolyhedronVoxelizer> mVoxelizer;
  // Its mesher with the per-voxel triangle lists, set while distances are built.
  VoxelMesherTriEId* mMesher = nullptr;
  double mInvVoxelSize = 0.0;
  double mBandSetting = 1.0;
  double mBand = 2.0;
  std::int32_t mDistanceMode = 1;
  double mIsoOffset = 0.0;
  std::int32_t mOptions = 1;
  double mSecondIsoValue = -1.5;
  double mWorldIsoOffset = 0.0;
  LargeArray<std::uint8_t> mVoxelState;
  LargeArray<double> mLevelSet;
  LargeArray<std::int32_t> mSourceIds;
  std::vector<float> mThicknessField;
  std::vector<double> mCutPlanes;
  std::vector<std::pair<int, double>> mGapCandidates;
  TriMesh mSurfaceMesh;
  // Work data of PostProcessSurface: the input as a mesh, its feature edges (point
  // pairs), per input point the number of feature edges using it, per voxel the
  // edge mark, and the largest snapping distance (1.25 h).
  std::unique_ptr<TriMesh> mInputMesh;
  std::vector<std::pair<int, int>> mFeatureEdges;
  std::vector<int> mEdgeUseCounts;
  std::vector<std::int32_t> mEdgeVoxelMap;
  double mMatchDistance = 0.0;
  std::uint8_t mInitFromTriangles = 0;
  // Which region the voxeliser's fill marked with 0x88: the enclosed voxels after
  // SetPolyhedron (inside fill), the outside after Voxelize (outside fill). The
  // sign of every node is read through it, so the field is negative inside on
  // both paths.
  bool mInsideMarked = true;
  frontkernels::Isa mDistanceIsa = frontkernels::Best();

 protected:
  // Marks, and lists the triangle in, every voxel a triangle meets that the
  // rasteriser's samples missed (a triangle that only clips a voxel's corner or
  // edge), so that no voxel the surface passes through counts as inside or
  // outside.
  void CompleteSurfaceVoxels();
  // Whether every triangle around the output-mesh point keeps its normal within
  // 75 degrees and 0.001 of its doubled area when the point moves to target.
  bool StrictMoveAccepted(int point, const MPoint& target);
  // Voxel classes of the flag bytes left by the last fill.
  bool IsOutsideVoxel(std::uint8_t b) const { return mInsideMarked ? b < 2 : VoxelFlags::InMarkerRegion(b); }
  bool IsInsideVoxel(std::uint8_t b) const { return mInsideMarked ? VoxelFlags::InMarkerRegion(b) : b < 2; }

 private:
  // ---- Snapping of PostProcessSurface ----
  struct SnapContext;
  // Feature edge number of a voxel's edge mark; -1 for none or outside the map.
  int DecodedEdge(int voxel) const;
  bool EdgesShareVertex(int e, int f) const;
  // Cosine of the turn from edge e into edge f at their shared end point.
  double EdgeTurnCosine(int e, int f) const;
  // Unsigned distance from p to the plane of the input triangle.
  double DistanceToInputPlane(int triangle, const MPoint& p) const;
  bool IsInputTriangle(int triangle) const;
  bool IsEdgeCompatible(SnapContext& context, int e, const MPoint& p) const;
  bool IsNearFeatureEdge(SnapContext& context, int point, int e);
  void MarkEdgeVertices(SnapContext& context, int first, int second, int e, const MPoint& target,
                        std::vector<int>& candidates);
  void SnapVertexToEdge(SnapContext& context, int point);
  // The steps of PostProcessSurface after the feature edges are marked: every
  // point snapped once, then the unsnapped ones in marked voxels again while a
  // pass snaps something; the flips and collapses along the snapped chains; the
  // folds along the output's own sharp edges collapsed onto their midpoints.
  void SnapPointsToFeatureEdges(SnapContext& context);
  void RepairSnappedChains();
  void CollapseFolds();

  // ---- Steps of FloodOutside (f: the level above which a node counts as far) ----
  void SeedOutsideFlood(double f, std::vector<int>& list);
  void SpreadOutsideFlood(double f, std::vector<int>& list);
  // Unreached nodes above f become inside and negative; returns how many.
  int MarkUnreachedInside(double f);
  void SettleUndecidedLayers(double f);
  void SettleUndecidedNode(const VoxelNeighbourhood& nb, int n);

  // One record per input triangle; a large array, so that a million triangles'
  // records do not cost a page fault per 4 kB.
  using TriangleRecords = LargeArray<DistanceTriangle>;
  void BuildTriangleRecords(TriangleRecords& records) const;
  double NodeDistance(const TriangleRecords& records, int node, int triangle, bool* inside) const;
  bool UpdateNode(int node, double t, int triangle, bool inside);
  void RunFront(const TriangleRecords& records);
  // The two stages of RunFront: the queue of the surface voxels' corner nodes
  // in the order of their first update, and the front advanced from it.
  std::vector<int> SeedFront(const TriangleRecords& records, LargeArray<std::uint8_t>& work);
  void AdvanceFront(const TriangleRecords& records, LargeArray<std::uint8_t>& work, std::vector<int>& queue);
  void InitDistances(const TriangleRecords& records);
  void ResolveNearNodes(std::vector<int>& nodes, const TriangleRecords& records);
  void InitDistancesFromTriangles(const TriangleRecords& records);
  void CopyCachedCounts();
};
