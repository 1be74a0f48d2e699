// Work of the extracted surface against the input polyhedron: snapping onto the
// input's sharp and open edges, orienting the input like the extracted surface,
// and copying the input into the output mesh.
#include <stdexcept>

#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/levelset/BoundSurfaces.h"

bool BoundSurfaces::PostProcessSurface(double, double, double) {
  throw std::logic_error("BoundSurfaces::PostProcessSurface is not built yet");
}

void BoundSurfaces::OrientInputTriangles() {
  if (!mTriangles || !mPoints || mInputTriangleCount <= 0) return;
  TriMesh& mesh = mSurfaceMesh;
  mesh.UpdateFromLocator();
  mesh.UpdateFacetNormals();
  // Summed unit normals of the output triangles per input triangle they came from.
  std::vector<MPoint> sums(static_cast<std::size_t>(mInputTriangleCount));
  const int cells = mesh.GetCellCount();
  const int ids = static_cast<int>(mesh.mCellIds.size());
  for (int t = 0; t < cells && t < ids; ++t) {
    const int id = mesh.mCellIds[t];
    if (id < 0 || id >= mInputTriangleCount || mesh.IsCellDeleted(t)) continue;
    sums[id] += mesh.mCellNormals[t];
  }
  // The caller's triangle array is turned in place.
  int* triangles = const_cast<int*>(mTriangles);
  for (int i = 0; i < mInputTriangleCount; ++i) {
    if (!(sums[i].LengthSquared() > 0.0)) continue;
    int* v = triangles + 3 * static_cast<long>(i);
    if (v[0] < 0 || v[0] >= mPointCount || v[1] < 0 || v[1] >= mPointCount || v[2] < 0 || v[2] >= mPointCount) continue;
    const MPoint* p0 = MPoint::At(mPoints + 3 * static_cast<long>(v[0]));
    const MPoint* p1 = MPoint::At(mPoints + 3 * static_cast<long>(v[1]));
    const MPoint* p2 = MPoint::At(mPoints + 3 * static_cast<long>(v[2]));
    MPoint normal = (*p1 - *p0).Cross(*p2 - *p0);
    normal.Normalize();
    if (normal.Dot(sums[i]) < 0.0) std::swap(v[0], v[1]);
  }
}

void BoundSurfaces::CopyInputToMesh() {
  if (!mTriangles || !mPoints || mInputTriangleCount <= 0) return;
  // Each triangle's corners go through the output mesh's locator third corner
  // first; the triangle keeps its input position as source id and its unit normal.
  mSurfaceMesh.AppendTriangles(mInputTriangleCount, mTriangles, mPoints, nullptr);
}
