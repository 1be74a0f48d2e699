/*
 * Replaces input triangles, one at a time, with smaller ones whose edges approach a target length.
 * Triangulate loads the corners and divides the edges, SweepFromApex turns the triangle into a
 * four-corner polygon, and CutStrip is called repeatedly to move the shortest edge across it and
 * fill the band left behind. Corners, steps, counts and lengths are shared working state, so an
 * edge must be divided after its corners are set and before a strip uses it. Points become output
 * indices through the locator.
 */
#include "MeshCommon/topology/TriangleMesher.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/core/PointLocator.h"
#include "grid/TriangleSteps.h"

TriangleMesher::TriangleMesher(double targetEdgeLength, int expectedTriangles, PointLocator* locator)
    : mTarget(targetEdgeLength), mLocator(locator) {
  if (mLocator) mLocator->AddReference();
  // A negative estimate is raised to 0, because converting it to an unsigned size would request a
  // huge reservation.
  const std::size_t n = static_cast<std::size_t>(std::max(0, expectedTriangles));
  mTriangles.reserve(3 * n);
  mIds.reserve(n);
}

TriangleMesher::~TriangleMesher() { PointLocator::Release(mLocator); }

void TriangleMesher::DeleteLocator() {
  delete mLocator;
  mLocator = nullptr;
}

TriangleMesher* TriangleMesher::CreateForBox(int count, const double bounds[6], double x) {
  if (!bounds) throw MMeshNULLArgumentException(__FILE__, __LINE__, "TriangleMesher::CreateForBox");
  const double dx = bounds[3] - bounds[0], dy = bounds[4] - bounds[1], dz = bounds[5] - bounds[2];
  // For extents 10, 10, 10 the default target is 0.15 and the surface term 2400, giving g =
  // 106666. With count = 1000 the budget is 40000, so x grows by sqrt(2.667) to about 0.245 and g
  // drops to about 40000.
  if (x == 0.0) x = (dx + dy + dz) / 200.0;
  const double surface = 8.0 * (dx * dy + dy * dz + dz * dx);
  const double budget = std::max(40000.0, 1.2 * count);
  double g = std::trunc(surface / (x * x));
  if (g > budget) {
    x *= std::sqrt(g / budget);
    g = std::trunc(surface / (x * x));
  }
  // The cap keeps the cast within int range, since a budget of 1.2 * count can exceed the largest
  // int.
  const int triangles = static_cast<int>(std::min(g, 2.0e9));
  // Buckets per axis for about 20 triangles' worth of points each (at least 10000
  // buckets). A flat box gets a thin but non-zero extent on its flat axes for the
  // sizing only.
  const double largest = std::max(dx, std::max(dy, dz));
  const double floor = largest > 0.0 ? 1e-3 * largest : 1.0;
  const double volume = std::max(dx, floor) * std::max(dy, floor) * std::max(dz, floor);
  // A 10 x 10 x 10 box with 40000 triangles asks for 10000 buckets in a volume of 1000, so m is
  // about 2.15 and each axis gets 22. A flat axis gets 1.
  const double m = std::cbrt(std::max(static_cast<double>(triangles / 20), 10000.0) / volume);
  int counts[3];
  const double extent[3] = {dx, dy, dz};
  for (int a = 0; a < 3; ++a) {
    const double c = std::trunc(std::max(0.0, extent[a]) * m) + 1.0;
    counts[a] = static_cast<int>(std::min(c, 4096.0));
  }
  PointLocator* locator = new PointLocator();
  locator->SetTolerance(1e-6);
  locator->SetSearchHalfWidth(2e-6);
  const double box[6] = {bounds[0], bounds[3], bounds[1], bounds[4], bounds[2], bounds[5]};
  locator->Init(counts, box, triangles / 2);
  TriangleMesher* mesher = nullptr;
  try {
    mesher = new TriangleMesher(x, triangles, locator);
  } catch (...) {
    // The destructor does not run when the constructor throws, so a share already raised there is
    // not given back; the locator is deleted outright instead.
    delete locator;
    throw;
  }
  // The mesher holds the locator's only share.
  PointLocator* own = locator;
  PointLocator::Release(own);
  return mesher;
}

int TriangleMesher::Insert(const MPoint& p) { return mLocator->InsertUniquePoint(p.x, p.y, p.z); }

void TriangleMesher::AddTriangle(int a, int b, int c) {
  // Distinct positions can come back from the locator as one index, which would leave a triangle
  // without area.
  if (a == b || b == c || a == c) return;
  // Capacity grows by about a tenth, for example from 3000 to 3303; the extra 3 leaves room for
  // one triangle even at size 0.
  if (mTriangles.size() == mTriangles.capacity()) mTriangles.reserve(mTriangles.size() + mTriangles.size() / 10 + 3);
  mTriangles.push_back(a);
  mTriangles.push_back(b);
  mTriangles.push_back(c);
  mIds.push_back(mCurrentId);
}

int TriangleMesher::DivideEdgeFor(int k, double t) {
  const int next = (k + 1) & 3;
  mSteps[k] = mCorners[next] - mCorners[k];
  const double L = mSteps[k].Length();
  mLengths[k] = L;
  if (L == 0.0) {
    mCounts[k] = 0;
    mSegmentLengths[k] = 0.0;
    return 0;
  }
  // The negated comparison also catches NaN, which then gives one segment and does not reach the
  // integer cast.
  if (!(L >= t)) {
    mCounts[k] = 1;
    mSegmentLengths[k] = L;
    return 1;
  }
  // With L = 10 and t = 4, n is 2: segments of 5 miss by 1 and segments of 3.33 by 0.67, so the
  // count is 3. With L = 9 the misses are 0.5 and 1, so it stays 2.
  const double n = std::trunc(L / t);
  // The count whose segment length lies closer to the target; a tie takes n + 1.
  const int count = (t - L / (n + 1.0) > L / n - t) ? static_cast<int>(n) : static_cast<int>(n) + 1;
  mCounts[k] = count;
  mSegmentLengths[k] = L / count;
  mSteps[k] *= 1.0 / count;
  return count;
}

void TriangleMesher::DivideEdge(int k) { DivideEdgeFor(k, mTarget); }

void TriangleMesher::Triangulate(const double* p0, const double* p1, const double* p2) {
  mCorners[0].SetCoord(p0);
  mCorners[1].SetCoord(p1);
  mCorners[2].SetCoord(p2);
  // Corner 3 repeats corner 0 so that edge 2, whose end is found as (k + 1) & 3, closes the
  // triangle.
  mCorners[3].SetCoord(p0);
  if (!mLocator) throw MMeshNULLArgumentException(__FILE__, __LINE__, "TriangleMesher::Triangulate");
  for (int k = 0; k < 3; ++k) DivideEdge(k);
  const int sum = mCounts[0] + mCounts[1] + mCounts[2];
  if (sum == 3) {
    const int i0 = Insert(mCorners[0]);
    const int i1 = Insert(mCorners[1]);
    const int i2 = Insert(mCorners[2]);
    AddTriangle(i0, i1, i2);
    return;
  }
  // The apex is the corner opposite the shortest edge.
  SweepFromApex(trianglesteps::SweepCorner(mLengths), sum);
}

void TriangleMesher::SweepFromApex(int c, int sum) {
  // Corner c is held twice: the polygon gets an edge of length 0 at the apex.
  trianglesteps::HoldCornerTwice(c, mCounts, mLengths, mSegmentLengths, mCorners, mSteps);
  trianglesteps::ClearEdge(c, mLengths, mCounts, mSegmentLengths, mSteps);
  if (sum <= 2) return;
  int k = c;
  // Every strip uses up at least one segment of the polygon, so the sum bounds
  // the number of strips.
  for (int guard = 0; guard <= sum + 4; ++guard) {
    if (!CutStrip(k)) return;
    const int total = mCounts[0] + mCounts[1] + mCounts[2] + mCounts[3];
    // Two segments cannot enclose any area, so nothing is left to fill.
    if (total <= 2) return;
    k = 0;
    for (int i = 1; i < 4; ++i) {
      if (mLengths[i] < mLengths[k]) k = i;
    }
  }
}

bool TriangleMesher::CutStrip(int k) {
  // Edge e ends at the base's start and edge s begins at its end; for k = 0 they are edges 3 and
  // 1.
  const int e = (k + 3) & 3;
  const int s = (k + 1) & 3;
  // The old base: its start point, segment count and step.
  MPoint P = mCorners[k];
  int pIndex = Insert(P);
  // The old base is copied out because DivideEdge(k) below overwrites these entries for the new
  // one.
  int i = mCounts[k];
  const MPoint oldStep = mSteps[k];
  const double g = mSegmentLengths[k];

  // Which ends advance: the start moves back along edge e, the end forward along
  // edge s, each by one segment of its edge.
  const MPoint A = mCorners[k] - mSteps[e];
  const MPoint B = mCorners[s] + mSteps[s];
  // A new base much longer than a diagonal of the strip moves one end only. With |A - B| = 10 and
  // g = 1, d is 6.5, so a diagonal of 5 from the old start to B holds the end back.
  const double d = 0.75 * (A - B).Length() - g;
  bool advanceStart = mCounts[e] > 0;
  bool advanceEnd = mCounts[s] > 0;
  if (d > (mCorners[k] - B).Length() && mCounts[e] > 0) {
    advanceEnd = false;
  } else if (d > (A - mCorners[s]).Length() && mCounts[s] > 0) {
    advanceStart = false;
  }
  if (!advanceStart && !advanceEnd) return false;
  if (advanceStart) {
    // Count, length and corner change together, so the side edge still describes its remaining
    // segments without being divided again.
    --mCounts[e];
    mLengths[e] -= mSegmentLengths[e];
    mCorners[k] -= mSteps[e];
  }
  if (advanceEnd) {
    --mCounts[s];
    mLengths[s] -= mSegmentLengths[s];
    mCorners[s] += mSteps[s];
  }
  MPoint Q = mCorners[k];
  int qIndex = Insert(Q);
  DivideEdge(k);
  int j = mCounts[k];
  const MPoint newStep = mSteps[k];

  // A sharp corner at the start: its first triangle takes the old base's first
  // segment.
  if (i > 0 && oldStep.Dot(mSteps[e]) < 0.0) {
    const MPoint next = P + oldStep;
    const int nextIndex = Insert(next);
    AddTriangle(qIndex, pIndex, nextIndex);
    --i;
    P = next;
    pIndex = nextIndex;
  }
  // The side with more segments left goes next, the new base on a tie, which spreads the triangles
  // evenly. For i = 2 and j = 3 the order is new, new, old, new, old: i + j triangles.
  while (i + j > 0) {
    if (j >= i) {
      const MPoint next = Q + newStep;
      const int nextIndex = Insert(next);
      AddTriangle(pIndex, nextIndex, qIndex);
      --j;
      Q = next;
      qIndex = nextIndex;
    } else {
      const MPoint next = P + oldStep;
      const int nextIndex = Insert(next);
      AddTriangle(qIndex, pIndex, nextIndex);
      --i;
      P = next;
      pIndex = nextIndex;
    }
  }
  return true;
}

// ---- Per-point target lengths ----

TriangleMesherVD::TriangleMesherVD(double targetEdgeLength, int expectedTriangles, PointLocator* locator)
    : TriangleMesher(targetEdgeLength, expectedTriangles, locator) {}

TriangleMesherVD::~TriangleMesherVD() = default;

void TriangleMesherVD::SetPointValue(int index, double value) {
  if (index < 0) return;
  if (index >= static_cast<int>(mPointValues.size())) {
    const int size = std::max(index + 1, mLocator ? mLocator->GetPointCount() : 0);
    mPointValues.resize(static_cast<std::size_t>(size), mTarget);
  }
  mHighestIndex = std::max(mHighestIndex, index);
  if (index > mCommittedIndex) mPointValues[index] = value;
}

double TriangleMesherVD::ValueOf(int index) {
  if (index >= static_cast<int>(mPointValues.size())) SetPointValue(index, mTarget);
  return mPointValues[index];
}

void TriangleMesherVD::DivideEdge(int k) {
  const int next = (k + 1) & 3;
  const int a = Insert(mCorners[k]);
  const int b = Insert(mCorners[next]);
  const double va = ValueOf(a), vb = ValueOf(b);
  const int count = DivideEdgeFor(k, std::min(va, vb));
  if (count > 1) {
    MPoint p = mCorners[k];
    for (int r = 1; r < count; ++r) {
      // Computed from the corner each time, so rounding does not build up along the edge.
      p = mCorners[k] + mSteps[k] * r;
      // With va = 1, vb = 4 and count = 3, the inner points get 2 and 3.
      SetPointValue(Insert(p), va + r * (vb - va) / count);
    }
  }
  // An edge at least as long as its target freezes the values stored so far, so later edges
  // meeting these points do not overwrite them.
  if (mLengths[k] != 0.0 && mLengths[k] >= std::min(va, vb)) mCommittedIndex = mHighestIndex;
}
