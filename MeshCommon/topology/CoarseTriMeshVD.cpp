#include "MeshCommon/topology/CoarseTriMeshVD.h"

#include <algorithm>
#include <cmath>

#include "MeshCommon/core/MeshConstants.h"
#include "MeshCommon/topology/TriMesh.h"

namespace {
// A dihedral cosine at or above this counts as flat: no curvature size.
constexpr double kFlatCosine = 0.999999;
}  // namespace

CoarseTriMeshVD::CoarseTriMeshVD(TriMesh* mesh) : CoarseTriMeshGarLandEdge(mesh) {}

CoarseTriMeshVD::~CoarseTriMeshVD() = default;

void CoarseTriMeshVD::SetParameters(int targetTriangles, double maxEdgeLength, double minEdgeLength,
                                    double featureAngle) {
  CoarseTriMeshGarLandEdge::SetParameters(targetTriangles, maxEdgeLength, minEdgeLength, featureAngle);
  mValues.assign(static_cast<std::size_t>(mMesh ? mMesh->mPointCount : 0), mMaxEdgeLength);
}

void CoarseTriMeshVD::SetVertexValues(const double* values) {
  if (!values || !mMesh) return;
  mValues.assign(values, values + mMesh->mPointCount);
}

void CoarseTriMeshVD::GetVertexValues(double* values) {
  if (!values || !mMesh) return;
  const int n = std::min(mMesh->mPointCount, static_cast<int>(mValues.size()));
  std::copy(mValues.begin(), mValues.begin() + n, values);
}

void CoarseTriMeshVD::LowerVertexValues(const double* values) {
  if (!values || !mMesh) return;
  const int n = std::min(mMesh->mPointCount, static_cast<int>(mValues.size()));
  for (int i = 0; i < n; ++i) {
    if (values[i] > mMinEdgeLength && values[i] < mValues[i]) mValues[i] = values[i];
  }
}

void CoarseTriMeshVD::ReleaseWork() {
  CoarseTriMeshGarLandEdge::ReleaseWork();
  mValues.shrink_to_fit();
}

void CoarseTriMeshVD::RemoveEdge(int edge) {
  const DecimationEdge& record = mEdges[edge];
  const int v0 = record.v0, v1 = record.v1;
  const int n = static_cast<int>(mValues.size());
  if (v0 < n && v1 < n) mValues[v0] = mValues[v1] = std::min(mValues[v0], mValues[v1]);
  CoarseTriMeshGarLandEdge::RemoveEdge(edge);
}

void CoarseTriMeshVD::RenumberVertices(const std::vector<int>& map) {
  CoarseTriMeshGarLandEdge::RenumberVertices(map);
  const int old = std::min(static_cast<int>(map.size()), static_cast<int>(mValues.size()));
  for (int i = 0; i < old; ++i) {
    if (map[i] >= 0) mValues[map[i]] = mValues[i];
  }
  mValues.resize(static_cast<std::size_t>(mMesh->mPointCount), mMaxEdgeLength);
}

double CoarseTriMeshVD::CollapseCost(const DecimationEdge& edge, double length) const {
  const double len = edge.Length(*mMesh);
  const double m = mMinEdgeLength, W = mLengthWeight;
  const double V = std::min(ValueOf(edge.v0), ValueOf(edge.v1));
  if (length <= V) {
    if (len < 2.0 * m) return (len * 0.5 / m - 1.0) * edge.error;
    return W * (0.5 * length + 0.5 * len);
  }
  if (len < 2.0 * m && length < 2.0 * V) return W * (0.9 * len + 0.1 * length);
  return mRejectCost;
}

void CoarseTriMeshVD::ComputeCurvatureSizes(std::vector<double>& sizes, std::vector<double>& lengths) const {
  const TriMesh& mesh = *mMesh;
  const double m = mMinEdgeLength, M = mMaxEdgeLength;
  const double cMin = 1.0 - 2.0 * (m / M) * (m / M);
  const double cFeature = std::cos(mFeatureAngle * kLibraryPi / 180.0);
  const int count = static_cast<int>(mEdges.size());
#pragma omp parallel
  {
    std::vector<int> triangles;
#pragma omp for schedule(static)
    for (int e = 0; e < count; ++e) {
      const int a = mEdges[e].v0, b = mEdges[e].v1;
      const double g = mesh.EdgeDihedralCosine(a, b, triangles);
      if (triangles.size() == 1) {
        // A boundary edge: its ends keep the largest size.
        sizes[e] = -1.0;
        continue;
      }
      if (triangles.size() != 2 || !(g < kFlatCosine)) continue;
      const double l = std::sqrt((*mesh.Point(b) - *mesh.Point(a)).LengthSquared());
      if (!(l > 0.0)) continue;
      lengths[e] = l;
      // Heights of the two triangles over the edge; the size is four times the
      // radius of the circle through the heights' ends and the edge.
      const double u = mesh.mCellDoubleAreas[triangles[0]] / l;
      const double v = mesh.mCellDoubleAreas[triangles[1]] / l;
      if (!(u > 0.0) || !(v > 0.0)) continue;
      const double A = std::sqrt(std::max(0.0, u * u + v * v + 2.0 * u * v * g));
      const double q = (u - v + A) * (u + v + A) * (v - u + A) * (u + v - A);
      if (!(q > 0.0)) continue;
      double s = 4.0 * u * v * A / std::sqrt(q);
      if (cMin > g && g > cFeature) s = std::min(s, 6.0 * m / std::sqrt((1.0 - g) / 2.0));
      sizes[e] = std::max(8.0 * m, s);
    }
  }
}

void CoarseTriMeshVD::RequeueVertexEdges(int v, IndexedHeap<AscendingHeapIterm>& queue) const {
  ForEachIncidentEdge(v, [&](int id) {
    if (!queue.Contains(id)) return;
    queue.Update(std::min(ValueOf(mEdges[id].v0), ValueOf(mEdges[id].v1)), id);
  });
}

void CoarseTriMeshVD::ComputeSizeField(double x) {
  if (!mMesh) return;
  TriMesh& mesh = *mMesh;
  RebuildEdges();
  const double r = std::max(1.5, x);
  mesh.UpdateFacetNormals();
  const double M = mMaxEdgeLength;
  mValues.resize(static_cast<std::size_t>(mesh.mPointCount), M);

  const int count = static_cast<int>(mEdges.size());
  std::vector<double> lengths(static_cast<std::size_t>(count), M);
  std::vector<double> sizes(static_cast<std::size_t>(count), 0.0);
  ComputeCurvatureSizes(sizes, lengths);
  // The proposals are applied in one fixed order, so the values never depend on
  // the thread count: the ends of boundary edges first take the largest size,
  // then every curved edge lowers its ends to its size when that is smaller (a
  // vertex on both keeps the smallest curvature size).
  for (int e = 0; e < count; ++e) {
    if (sizes[e] < 0.0) mValues[mEdges[e].v0] = mValues[mEdges[e].v1] = M;
  }
  for (int e = 0; e < count; ++e) {
    const double s = sizes[e];
    if (!(s > 0.0)) continue;
    double& a = mValues[mEdges[e].v0];
    double& b = mValues[mEdges[e].v1];
    a = std::min(a, s);
    b = std::min(b, s);
  }

  // Grading: one sweep in ascending order of the edges' smaller end value; an
  // edge leaves the queue once and limits its larger end to
  // min((r - 1) l + k, r k).
  IndexedHeap<AscendingHeapIterm> queue;
  queue.Reset(count);
  for (int e = 0; e < count; ++e) queue.Insert(std::min(mValues[mEdges[e].v0], mValues[mEdges[e].v1]), e);
  double k;
  int e;
  while (queue.Pop(&k, &e)) {
    const int v0 = mEdges[e].v0, v1 = mEdges[e].v1;
    const double h = std::min((r - 1.0) * lengths[e] + k, r * k);
    if (mValues[v0] > h) {
      mValues[v0] = h;
      RequeueVertexEdges(v0, queue);
    } else if (mValues[v1] > h) {
      mValues[v1] = h;
      RequeueVertexEdges(v1, queue);
    }
  }
}
