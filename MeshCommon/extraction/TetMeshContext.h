#pragma once

#include <cstdint>
#include <deque>
#include <memory>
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

  bool Init(int count, int step);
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
  // Whether the slot holds a live tetrahedron of input points only.
  bool IsInputTetrahedron(int slot) const;
  // Looks for a tetrahedron that contains p by visiting every live one, for a
  // point the walk could not locate; appends the tetrahedra in conflict with p
  // there as LocatePoint does.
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
  // The four walk volumes of p against the faces of the record.
  void FaceVolumes(const MPoint& p, const int* r, double vol[4]) const;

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

  std::vector<int> mListStart;
  std::vector<int> mFaceLists;
  std::vector<int> mCorners;
  std::vector<int> mNewSlots;
};
