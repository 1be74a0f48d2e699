#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "MeshCommon/core/TetraMesh.h"
#include "MeshCommon/topology/TriMesh.h"

class GridField;
class MPoint;

// Tetrahedron store of the Delaunay context: one record of 8 int32 per slot (the
// corners v0..v3, then the neighbours n0..n3 across the faces opposite them, -1 for
// none). Records live in blocks that are never moved, so a record pointer stays
// valid while the store grows. A removed tetrahedron has v0 = -1.
class TetraStore {
 public:
  static constexpr int kRecordSize = 8;

  [[nodiscard]] bool Init(int count, int step);
  bool Grow(int needed);
  void Release();

  // Slots of the first block are found without the slot table, which saves a
  // memory access on the hot paths of the insertion.
  int* Record(int slot) {
    return slot < mFirstBlockCount ? mFirstBlock + kRecordSize * static_cast<std::size_t>(slot)
                                   : mSlots[static_cast<std::size_t>(slot)];
  }
  const int* Record(int slot) const {
    return slot < mFirstBlockCount ? mFirstBlock + kRecordSize * static_cast<std::size_t>(slot)
                                   : mSlots[static_cast<std::size_t>(slot)];
  }
  int GetSlotCount() const { return mSlotCount; }

  std::vector<int*> mSlots;
  int mHighestUsed = -1;
  int mSlotCount = 0;
  int mStep = 0;
  std::vector<std::unique_ptr<int[]>> mBlocks;
  std::vector<int> mMarks;

 private:
  bool AddBlock(int count);
  int* mFirstBlock = nullptr;
  int mFirstBlockCount = 0;
};

// The face of the record whose corners are a, b and c in any order, or -1.
int TetFaceIndex(const int* record, int a, int b, int c);

// Delaunay tetrahedralisation of a point set by incremental Bowyer-Watson
// insertion inside an enclosing octahedron of six auxiliary points; from it the
// inside tetrahedra of a closed surface (Tetrahedralize) and the convex hull of
// the points (BuildConvexHull).
//
// Faces of a record: face 0 = (v1, v3, v2), face 1 = (v2, v3, v0), face 2 =
// (v3, v1, v0), face 3 = (v0, v1, v2); every tetrahedron has
// TetraVolume(v0; v1, v2, v3) > 0 and the right-hand normal of a listed face
// points into its tetrahedron.
//
// Every sign the insertion decides is exact: the walk's face volumes and the
// cavity's visibility by the orientation predicate, the conflict test by the
// insphere predicate. The cavity is made star-shaped from the new point before
// it is filled, so every new tetrahedron is positively oriented and every
// interior face is shared by exactly two tetrahedra, also on lattice points and
// other cospherical or coplanar input.
class TetMeshContext {
 public:
  // Order modes of the insertion run.
  static constexpr int kOrderNone = 0;
  static constexpr int kOrderRandom = 1;
  static constexpr int kOrderFarthest = 2;
  static constexpr int kOrderSurface = 3;
  static constexpr int kOrderInput = 4;

  TetMeshContext();
  TetMeshContext(const TetMeshContext&) = delete;
  TetMeshContext& operator=(const TetMeshContext&) = delete;
  ~TetMeshContext();

  // Replaces the input by the triangles over the points; points closer than the
  // merge tolerance merge, triangles that collapse are dropped.
  void SetSurface(int triangleCount, const int* triangles, int pointCount, const double* points);
  // The Delaunay tetrahedra inside the input surface (every tetrahedron of input
  // points with the keep-all flag); the mesh belongs to the context.
  TetraMesh* Tetrahedralize();
  // The convex hull of the input points, faces oriented into the hull; the mesh
  // belongs to the context.
  TriMesh* BuildConvexHull();

  // Settings.
  void SetTolerance(double tolerance) { mTolerance = tolerance; }
  // Stores the flag; the radius factor becomes 25 when it is set, 2.5 otherwise.
  double SetKeepAll(bool keepAll);
  void SetSpacing(double spacing) { mSpacing = spacing; }
  void SetOrderMode(int mode) { mOrderMode = mode; }
  void SetLevelSetField(GridField* field) { mLevelSetField = field; }

  // Steps of the insertion run.
  void InsertAllPoints();
  void CreateEnclosingOctahedron();
  void OrderPointsBySurface();
  void InsertPoint(int point);
  int FindCavity(int point);
  int LocatePoint(const MPoint& p, int start, std::vector<int>& list);
  bool InSphere(const MPoint& p, int slot) const;
  void LinkCavityFaces();
  void ClassifyBySurface();
  void ClassifyByLevelSet();

  // The seeded permutation of the insertion run for n points.
  static void RandomOrder(int n, std::vector<int>& order);

  // Read access for callers and tests.
  const TetraStore& GetStore() const { return mStore; }
  TriMesh& GetInputMesh() { return mInput; }
  TetraMesh& GetOutputMesh() { return mOutput; }
  TriMesh& GetHullMesh() { return mHull; }
  const std::vector<int>& GetOrder() const { return mOrder; }
  int GetPointCount() const { return mPointCount; }
  double GetRadiusFactor() const { return mRadiusFactor; }
  // Input points that the run left out.
  int CountMissingPoints() const;
  // Input points left out for no stated reason: neither coinciding with an
  // inserted point nor, with the keep-all flag, inside the hull of the points
  // inserted before. A caller reports them as a failure.
  int CountFailedPoints() const;
  // Input triangles that the boundary of the last Tetrahedralize does not
  // contain (a flat quad split by its other diagonal counts as contained).
  int GetMissingBoundaryTriangles() const { return mMissingBoundaryTriangles; }

  double mTolerance = 0.001;
  double mRadiusFactor = 2.5;
  double mSpacing = 0.0;
  std::vector<int> mCavityTets;
  std::vector<int> mCavityFaces;
  std::vector<int> mOutsideNeighbours;
  std::vector<int> mFacePartners;
  std::vector<int> mPartnerEdges;
  std::deque<int> mFreeSlots;
  TriMesh mInput;
  GridField* mLevelSetField = nullptr;
  int mStamp = 0;
  int mPointCount = 0;
  std::uint8_t mKeepAll = 0;
  int mOrderMode = kOrderNone;
  std::vector<int> mPointMarks;
  std::vector<int> mPointCounts;
  std::vector<int> mIncident;
  std::vector<int> mParents;
  std::vector<int> mOrder;
  int mLastTet = -1;
  TetraStore mStore;
  TetraMesh mOutput;
  TriMesh mHull;

 private:
  // The exact signs. Walk volumes of P against the faces of a record (positive
  // on the record's side, as TetraVolume (P; v3, v1, v2) and so on); the
  // insphere value of P against a record (positive inside its circumsphere);
  // and whether the tetrahedron (a, b, c, P) over a face listed in face order is
  // positively oriented.
  void FaceVolumes(const MPoint& p, const int* r, double vol[4]) const;
  double InSphereValue(const MPoint& p, int slot) const;
  bool FaceSeesPoint(const int* face, const MPoint& p) const;
  // Fallback of a walk that found nothing: looks for a tetrahedron that holds p
  // (on its boundary included) among the tetrahedra around the last one visited,
  // then among all live ones; appends it when p is in conflict with it. A point
  // equal to a corner of that tetrahedron is counted as coinciding.
  bool SearchAround(const MPoint& p, int from, std::vector<int>& list);
  bool HoldsPoint(const MPoint& p, int slot, std::vector<int>& list);
  // Decision after the breadth-first growth: every cavity face must see p
  // strictly. A face that does not takes its outside neighbour into the cavity
  // when p lies on or inside that neighbour's circumsphere, else gives up its
  // inside tetrahedron (never one of the first `located`, which hold p). False
  // when no star-shaped cavity was reached.
  bool MakeCavityStarShaped(const MPoint& p, int s, std::size_t located);

  // Whether the slot holds a live tetrahedron of input points only.
  bool IsInputTetrahedron(int slot) const;
  // Inside and outside as the input triangles divide the tetrahedra: the faces
  // that are input triangles (or the two halves of a flat quad of input
  // triangles, split by its other diagonal) separate the regions, and crossing
  // one switches between outside and inside, starting outside at the auxiliary
  // points. Counts the input triangles that no face matches; sets the keep flags
  // and returns true only when every triangle is matched and the regions are
  // consistent (a closed surface).
  bool ClassifyByInputTriangles();
  // Drops kept slivers on the boundary whose volume is below what double
  // precision resolves (a flat quad of the surface bent by rounding, filled by
  // a tetrahedron of its four points): the boundary takes their two other
  // faces, and no element of next to no volume reaches a finite-element mesh.
  void DropSurfaceSlivers();
  // A quad of input triangles (p, q, x) and (p, q, y) that the tetrahedralisation
  // splits by the other diagonal x-y, with the four points not in one plane:
  // the tetrahedra around x-y between the faces (x, y, p) and (x, y, q), on the
  // side of the sliver (p, q, x, y), are replaced by that sliver and the
  // tetrahedra joining x and y to a fan of the polygon p, a1, ..., ak, q of
  // their other corners, so that both input triangles become faces. False when
  // no fan gives a valid replacement.
  bool RecoverQuadByFlip(int p, int q, int x, int y);
  // The live tetrahedra that have corner a, and among them those with the face
  // (a, b, c): at most two, -1 for none.
  void TetrahedraAround(int a, std::vector<int>& star);
  void TetrahedraOfFace(int a, int b, int c, int found[2]);
  // Input triangles that are missing in groups over one plane: whether faces of
  // the tetrahedralisation in that plane tile the same polygon; appends them.
  // A face counts as in the plane when its tetrahedron with a group corner
  // is no thicker than 1e-12 of its longest edge cubed: a plane cut into
  // smaller triangles (points at fractions of its edges) is flat but for
  // rounding.
  bool CoverFlatGroup(const std::vector<std::array<int, 3>>& group, std::vector<std::array<int, 3>>& cover);
  // A group of missing input triangles (joined by edges, or the part of a flat
  // polygon that is not flat quads split the other way): the tetrahedra that
  // the group's triangles cut are taken out, the hole is divided by the group
  // into parts on its two sides, and each part is filled from one of its
  // corners that sees all its other faces, or else taken off tetrahedron by
  // tetrahedron; a part that neither fills takes in the tetrahedra beyond its
  // faces, a few rounds at most. Faces listed in `kept` (sorted) stay faces:
  // one inside the tetrahedra taken out joins the group. The replacement is
  // made only when its tetrahedra are all positive and have exactly the
  // removed ones' outer faces as boundary. True when the group's triangles are
  // faces afterwards; the mesh is unchanged otherwise.
  bool RecoverGroupByCavity(const std::vector<std::array<int, 3>>& group,
                            const std::vector<std::array<int, 3>>& kept);
  // One attempt of RecoverGroupByCavity over the sheet of triangles: 1 when
  // refilled, 2 when faces in `kept` lie inside the tetrahedra to take out
  // (appended to `more`, to join the sheet), 0 otherwise.
  int RefillAcrossSheet(const std::vector<std::array<int, 3>>& group, const std::vector<std::array<int, 3>>& kept,
                        std::vector<std::array<int, 3>>& more);
  // Replaces the tetrahedra in the slots by the new ones (corners in any order:
  // each is stored positively oriented), linking them among themselves and to
  // the neighbours of the old ones across the same faces.
  void ReplaceTetrahedra(const std::vector<int>& slots, const std::vector<std::array<int, 4>>& tets);
  // Looks for a tetrahedron that holds p by visiting every live one.
  void SearchAllTetrahedra(const MPoint& p, std::vector<int>& list);
  // The near-face rule of the walk at a tetrahedron that contains p within
  // tolerance.
  void AppendConflicts(const MPoint& p, int slot, int face, std::vector<int>& list) const;
  const MPoint* Pos(int point) const;

  // Steps of CreateEnclosingOctahedron: the insertion order of the mode, the
  // extreme points of the six faces of the bounds moved to its front, the six
  // corners of the octahedron (x-, x+, y-, y+, z-, z+) and its four tetrahedra
  // with the run's tables.
  void ChooseInsertionOrder(int mode, const MPoint& c);
  void PutFaceExtremesFirst(const MPoint& lo, const MPoint& hi, const MPoint& c);
  void InsertOctahedronCorners(const MPoint& c, double radius, int corners[6]);
  void BuildStartTetrahedra(const int corners[6]);
  // Steps of FindCavity: where the walk to the point starts, the growth of the
  // cavity by the circumsphere test and its boundary faces (stamp s).
  int WalkStart(int point, const MPoint& p);
  void GrowCavity(const MPoint& p, int s);
  void CollectCavityFaces(int s);

  // Coarse grid over the input bounds holding the last inserted point of each
  // cell: a walk without a parent starts next to that point.
  // Coarser levels halve the cells per axis, so that a point finds an inserted
  // neighbour early in the run too.
  struct StartLevel {
    std::vector<int> cells;
    int dims[3] = {1, 1, 1};
    double scale[3] = {0.0, 0.0, 0.0};
  };
  int CellOf(const StartLevel& level, const MPoint& p) const;
  int HintedStart(const MPoint& p) const;
  void InitStartGrid();
  void RecordStart(int point);
  std::vector<StartLevel> mStartLevels;
  double mStartOrigin[3] = {0.0, 0.0, 0.0};

  // The tetrahedron inside each cavity face; tetrahedra taken out of the cavity
  // while it is made star-shaped (they do not join it again for this point).
  std::vector<int> mFaceOwners;
  std::vector<int> mRemovedTets;
  // Visit marks of the fallback search, apart from the insertion's stamps.
  std::vector<int> mSearchMarks;
  std::vector<int> mSearchQueue;
  int mSearchStamp = 0;
  int mLastVisited = -1;
  // Points left out because they coincide with an inserted point, or lie inside
  // the hull with the keep-all flag.
  int mCoincidentPoints = 0;
  int mInsideHullPoints = 0;
  int mMissingBoundaryTriangles = 0;

  // Records as they were before the flips of the surface recovery.
  std::vector<std::pair<int, std::array<int, 8>>> mUndo;

  std::vector<int> mListStart;
  std::vector<int> mFaceLists;
  std::vector<int> mCorners;
  std::vector<int> mNewSlots;
};
