/*
 * Stores the decimation parameters and has both setters rederive the length weight from the edge
 * lengths.
 */
#include "MeshCommon/topology/CoarseTriMesh.h"

void CoarseTriMesh::SetParameters(int targetTriangles, double maxEdgeLength, double minEdgeLength,
                                  double featureAngle) {
  mTargetTriangleCount = targetTriangles;
  mMaxEdgeLength = maxEdgeLength;
  mMinEdgeLength = minEdgeLength;
  mFeatureAngle = featureAngle;
  mLengthWeight = (mMinEdgeLength * 1.5) * mMinEdgeLength / mMaxEdgeLength;
}

void CoarseTriMesh::SetMinEdgeLength(double length) {
  mMinEdgeLength = length;
  // Uses the maximum already stored: with its default 1.0, a length of 0.2 gives 0.06.
  mLengthWeight = (mMinEdgeLength * 1.5) * mMinEdgeLength / mMaxEdgeLength;
}
