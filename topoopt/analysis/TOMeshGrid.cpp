/*
 * Samples triangles and segments at steps shorter than a voxel and collects the voxels that hold
 * the samples. A call loads the corners, derives length, step count and step vector per edge, and
 * walks the edges; a triangle with at least two steps on each edge is then swept inside as well.
 * The working state lives in the object's edge arrays, which the next call overwrites, so an
 * object can serve only one call at a time.
 */
#include "topoopt/analysis/TOMeshGrid.h"
#include "grid/TriangleSteps.h"
#include "grid/VoxelFlags.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSamplesPerVoxel = 1.75;

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

double Length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

TOMeshGrid::TOMeshGrid(const MeshGrid& grid) : MeshGrid(grid) {
  mDensity = mH > 0.0 ? kSamplesPerVoxel / mH : 0.0;
}

void TOMeshGrid::Insert(const Vec3& p, std::set<int>& voxels) const {
  const int index = IndexOfPoint(p[0], p[1], p[2]);
  if (index != -1) voxels.insert(index);
}

void TOMeshGrid::SetEdgeSteps(int e) {
  const double x = mDensity * mEdgeLengths[e];
  // Written as a negated test so that a NaN length also ends up with one step.
  if (!(x >= 1.0)) {
    mSteps[e] = 1;
    mStepLengths[e] = mEdgeLengths[e];
  } else {
    // Rounds up past x, so a step stays shorter than 1/1.75 voxel: an edge of 2 voxels gives x =
    // 3.5 and 4 steps of half a voxel, and x = 1 gives 2 steps.
    mSteps[e] = static_cast<std::int32_t>(std::trunc(x + 1.0));
    mStepLengths[e] = mEdgeLengths[e] / mSteps[e];
  }
}

void TOMeshGrid::BuildEdge(int i, const Vec3& end) {
  const Vec3 v = Sub(end, mCorners[i]);
  mEdgeLengths[i] = Length(v);
  SetEdgeSteps(i);
  const double divisor = mSteps[i] > 1 ? mSteps[i] : 1.0;
  for (int a = 0; a < 3; ++a) mStepVectors[i][a] = v[a] / divisor;
}

void TOMeshGrid::WalkEdge(int e, std::set<int>& voxels) const {
  // Leaves out both ends: the corners are inserted separately, and during a sweep they lie on
  // neighbouring edges already walked.
  for (int k = 1; k < mSteps[e]; ++k) {
    const Vec3 p = {mCorners[e][0] + k * mStepVectors[e][0], mCorners[e][1] + k * mStepVectors[e][1],
                    mCorners[e][2] + k * mStepVectors[e][2]};
    Insert(p, voxels);
  }
}

void TOMeshGrid::RasterizeTriangle(const Vec3& a, const Vec3& b, const Vec3& c, std::set<int>& voxels) {
  mCorners[0] = a;
  mCorners[1] = b;
  mCorners[2] = c;
  BuildEdge(0, b);
  BuildEdge(1, c);
  BuildEdge(2, a);
  Insert(a, voxels);
  Insert(b, voxels);
  Insert(c, voxels);
  const int total = mSteps[0] + mSteps[1] + mSteps[2];
  // One step per edge means the triangle is so small that its corners are enough.
  if (total == 3) return;
  for (int e = 0; e < 3; ++e)
    if (mSteps[e] >= 2) WalkEdge(e, voxels);
  if (mSteps[0] < 2 || mSteps[1] < 2 || mSteps[2] < 2) return;
  SweepTriangle(trianglesteps::SweepCorner(mEdgeLengths), total, voxels);
}

void TOMeshGrid::SweepTriangle(int s, int total, std::set<int>& voxels) {
  // A zero edge at corner s turns the triangle into a quadrilateral whose
  // shortest edge then sweeps across it, one step of its neighbours at a time.
  trianglesteps::HoldCornerTwice(s, mSteps, mEdgeLengths, mStepLengths, mCorners, mStepVectors);
  trianglesteps::ClearEdge(s, mSteps, mEdgeLengths, mStepLengths, mStepVectors);
  // Each advance takes one step from two edges; the bound only guards against
  // degenerate input that would keep the sum from falling.
  int guard = 4 * (total + 4);
  while (total > 4 && guard-- > 0) {
    AdvanceEdge(s, voxels);
    total = mSteps[0] + mSteps[1] + mSteps[2] + mSteps[3];
    s = 0;
    for (int e = 1; e < 4; ++e)
      if (mEdgeLengths[e] < mEdgeLengths[s]) s = e;
  }
}

void TOMeshGrid::AdvanceEdge(int i, std::set<int>& voxels) {
  const int next = (i + 1) % 4;
  const int previous = (i + 3) % 4;
  // Edge i moves inwards: its far corner goes forward along the next edge and its near corner back
  // along the previous one. Edge i is rebuilt only after both have moved, because its length and
  // steps follow from them.
  mSteps[next] -= 1;
  mEdgeLengths[next] -= mStepLengths[next];
  for (int a = 0; a < 3; ++a) mCorners[next][a] += mStepVectors[next][a];
  mSteps[previous] -= 1;
  mEdgeLengths[previous] -= mStepLengths[previous];
  for (int a = 0; a < 3; ++a) mCorners[i][a] -= mStepVectors[previous][a];
  BuildEdge(i, mCorners[next]);
  if (mSteps[i] > 1) WalkEdge(i, voxels);
}

void TOMeshGrid::RasterizeSegment(const Vec3& a, const Vec3& b, std::set<int>& voxels) {
  std::set<int> samples;
  mCorners[0] = a;
  BuildEdge(0, b);
  Insert(a, samples);
  Insert(b, samples);
  WalkEdge(0, samples);
  for (int v : samples) {
    // Only neighbours are added; a sampled voxel gets in itself only as the neighbour of another
    // sample.
    for (int n = kFaceBegin; n < kSelf; ++n) {
      const int w = v + mOffsets[n];
      if (w >= 0 && w < mCount && VoxelFlags::IsSolid(mFlags[w])) voxels.insert(w);
    }
  }
}
