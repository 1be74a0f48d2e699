#pragma once
// A small optimisation model on a real design level set: a box inside a cube,
// its zero surface extracted as the design surface and the level set rebuilt
// as the signed distance of that surface, as the shape extraction leaves it.
#include <algorithm>
#include <vector>

#include <vtkPolyData.h>

#include "MeshCommon/MeshLibApi.h"
#include "topoopt/SurfaceArrays.h"
#include "topoopt/TopoOptModel.h"

namespace steptest {

inline const MeshLibApi* Api() { return GetMeshLibApi(); }

struct BoxModel {
  TopoOptModel model;
  std::vector<double> boxPoints;
  std::vector<int> boxTriangles;

  // Box [lo, hi]^3 in a design domain [0, 1]^3 with voxel size h; the
  // extracted surface is also the optimised and the previous shape.
  explicit BoxModel(double h = 0.05, double lo = 0.25, double hi = 0.75) {
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) boxPoints.insert(boxPoints.end(), {i ? hi : lo, j ? hi : lo, k ? hi : lo});
    boxTriangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                    2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    const double bounds[6] = {0, 0, 0, 1, 1, 1};
    BoundSurfaces* s = Api()->CreateLevelSetSurfaceFromBounds(bounds, h);
    model.mDesignLevelSet = s;
    Api()->SetSurfacePolyhedron(s, 12, boxTriangles.data(), 8, boxPoints.data(), false);
    Api()->SetSurfaceInitMode(s, 1);
    Api()->BuildSurface(s, 0, 0);
    MMesh* mesh = Api()->GetSurfaceMesh(s);
    Api()->SetSurfacePolyhedron(s, Api()->GetCellCount(mesh), Api()->GetCells(mesh), Api()->GetPointCount(mesh),
                                Api()->GetPoints(mesh), true);
    Api()->ComputeVoxelFractions(s);
    std::vector<std::int32_t> cells(Api()->GetCells(mesh), Api()->GetCells(mesh) + 3 * Api()->GetCellCount(mesh));
    std::vector<double> points(Api()->GetPoints(mesh), Api()->GetPoints(mesh) + 3 * Api()->GetPointCount(mesh));
    model.mOptimizedShape =
        SurfaceArrays::ToPolyData(Api()->GetCellCount(mesh), cells, Api()->GetPointCount(mesh), points);
    model.mPreviousShape = model.mOptimizedShape;
    model.mParams.levelSetVoxelSize = h;
    model.mGrid.AssignGeometry(*Api()->GetSurfaceGrid(s));
    model.mVoxelCount = model.mGrid.mCount;
    const std::size_t n = static_cast<std::size_t>(model.mVoxelCount);
    model.mVoxelMask.assign(n, 1);
    model.mVonMisesStress.assign(n, 0.0);
    model.mEnergyDensity.assign(n, 0.0);
    for (int i = 0; i < model.mVoxelCount; ++i) {
      if (model.mGrid.mFlags[i] & 0x80) model.mElementVoxels.push_back(i);
    }
  }

  BoundSurfaces* Surface() const { return static_cast<BoundSurfaces*>(model.mDesignLevelSet); }
  MMesh* Mesh() const { return Api()->GetSurfaceMesh(Surface()); }
  int TriangleCount() const { return Api()->GetCellCount(Mesh()); }
  double* Values() const { return Api()->GetLevelSetValues(Surface()); }
};

}  // namespace steptest
