#pragma once

class TriMesh;

// Base of the edge-collapse decimators: the mesh it reduces in place (borrowed,
// never deleted) and the parameters. The length weight is derived from the edge
// lengths only by SetParameters and SetMinEdgeLength; a new decimator keeps 0.01.
class CoarseTriMesh {
 public:
  explicit CoarseTriMesh(TriMesh* mesh) : mMesh(mesh) {}
  CoarseTriMesh(const CoarseTriMesh&) = delete;
  CoarseTriMesh& operator=(const CoarseTriMesh&) = delete;
  virtual ~CoarseTriMesh() = default;

  // Per-vertex values of the value-driven decimator; nothing here.
  virtual void SetVertexValues(const double*) {}
  virtual void GetVertexValues(double*) {}
  virtual void ComputeSizeField(double) {}
  virtual void LowerVertexValues(const double*) {}
  // Target triangle count, maximum and minimum edge length, feature angle in
  // degrees; the length weight becomes 1.5 min^2 / max.
  virtual void SetParameters(int targetTriangles, double maxEdgeLength, double minEdgeLength, double featureAngle);
  virtual void SetMinEdgeLength(double length);
  // Decimates the mesh in place; it is compacted and renumbered afterwards.
  virtual void Run() = 0;
  // Drops the work that a finished run no longer needs.
  virtual void ReleaseWork() {}

  TriMesh* GetMesh() const { return mMesh; }
  int GetTargetTriangleCount() const { return mTargetTriangleCount; }
  double GetMaxEdgeLength() const { return mMaxEdgeLength; }
  double GetMinEdgeLength() const { return mMinEdgeLength; }
  double GetFeatureAngle() const { return mFeatureAngle; }
  double GetLengthWeight() const { return mLengthWeight; }

 protected:
  TriMesh* mMesh;
  int mTargetTriangleCount = 50000;
  double mMaxEdgeLength = 1.0;
  double mMinEdgeLength = 0.01;
  double mFeatureAngle = 30.0;
  double mLengthWeight = 0.01;
};
