#pragma once

#include <vector>

#include "MeshCommon/core/MPoint.h"

class PointLocator;

// Remesher of single triangles: every input triangle is replaced by triangles
// whose edges are close to a target length. Each triangle edge is divided into
// equal segments; the triangle is then cut into strips from the corner opposite
// its shortest edge, the front advancing along the polygon's edges. All points go
// through one shared PointLocator, so two input triangles that share an edge
// produce the same points on it and meet without cracks. The output triangles
// keep the orientation of their input triangle and carry the current id.
//
// Working polygon: corners 0 .. 3, edge k runs from corner k to corner k + 1
// (corner 3 to corner 0); a triangle is held as a polygon of four corners with one
// edge of length 0 at the apex.
class TriangleMesher {
 public:
  // Target edge length, expected number of output triangles (reserved up front)
  // and the shared locator, whose share count the mesher raises for its life.
  TriangleMesher(double targetEdgeLength, int expectedTriangles, PointLocator* locator);
  TriangleMesher(const TriangleMesher&) = delete;
  TriangleMesher& operator=(const TriangleMesher&) = delete;
  virtual ~TriangleMesher();

  // A mesher for a box (xmin, ymin, zmin, xmax, ymax, zmax) with a locator of its
  // own: the target defaults to the sum of the extents / 200 when 0, and grows so
  // that about max(40000, 1.2 count) triangles cover the box's surface.
  static TriangleMesher* CreateForBox(int count, const double bounds[6], double targetEdgeLength);

  // Appends the triangles of the input triangle (p0, p1, p2); a null corner throws
  // the null-argument exception.
  void Triangulate(const double* p0, const double* p1, const double* p2);

  void SetCurrentId(int id) { mCurrentId = id; }
  int GetCurrentId() const { return mCurrentId; }
  double GetTargetEdgeLength() const { return mTarget; }
  void SetTargetEdgeLength(double target) { mTarget = target; }
  const std::vector<int>& GetTriangles() const { return mTriangles; }
  const std::vector<int>& GetIds() const { return mIds; }
  int GetTriangleCount() const { return static_cast<int>(mTriangles.size() / 3); }
  PointLocator* GetLocator() const { return mLocator; }
  // Deletes the locator now (whatever its share count) and clears the pointer.
  void DeleteLocator();

 protected:
  // Divides edge k into segments close to the target; sets its count, length,
  // segment length and step.
  virtual void DivideEdge(int k);
  // Emits the triangle unless two of its indices are equal.
  virtual void AddTriangle(int a, int b, int c);
  // Count and step of edge k for a given target (the rule shared by the
  // subclasses): returns the count.
  int DivideEdgeFor(int k, double target);
  int Insert(const MPoint& p);

  int mCounts[4] = {0, 0, 0, 0};
  double mLengths[4] = {0.0, 0.0, 0.0, 0.0};
  double mSegmentLengths[4] = {0.0, 0.0, 0.0, 0.0};
  MPoint mCorners[4];
  MPoint mSteps[4];
  double mTarget = 0.0;
  PointLocator* mLocator = nullptr;
  std::vector<int> mTriangles;
  int mCurrentId = -1;
  std::vector<int> mIds;

 private:
  void SweepFromApex(int apex, int sum);
  // Cuts one strip off the polygon along base edge k; false when neither end of
  // the base can advance.
  bool CutStrip(int k);
};

// TriangleMesher whose target length is given per point: each edge takes the
// smaller value of its two corners as its target, and its inner points get values
// interpolated along it. Points created by an earlier triangle (up to the
// committed index) keep their values.
class TriangleMesherVD : public TriangleMesher {
 public:
  TriangleMesherVD(double targetEdgeLength, int expectedTriangles, PointLocator* locator);
  ~TriangleMesherVD() override;

  // Stores the value of a locator point unless it is at or below the committed
  // index; the value array grows to the locator's point count when needed, new
  // entries taking the target edge length.
  void SetPointValue(int index, double value);
  void SetCommittedIndex(int index) { mCommittedIndex = index; }
  int GetCommittedIndex() const { return mCommittedIndex; }
  int GetHighestIndex() const { return mHighestIndex; }
  const std::vector<double>& GetPointValues() const { return mPointValues; }

 protected:
  void DivideEdge(int k) override;

 private:
  double ValueOf(int index);

  int mCommittedIndex = -1;
  int mHighestIndex = 0;
  std::vector<double> mPointValues;
};
