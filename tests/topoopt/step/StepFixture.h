#pragma once
// A small optimisation model on a real design level set: a box inside a cube,
// its zero surface extracted as the design surface and the level set rebuilt
// as the signed distance of that surface, as the shape extraction leaves it.
#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include <vtkPolyData.h>

#include "MeshCommon/MeshLibApi.h"
#include "topoopt/model/SurfaceArrays.h"
#include "topoopt/model/TopoOptModel.h"

namespace steptest {

inline const MeshLibApi* Api() { return GetMeshLibApi(); }

// The model's design level set from a closed, outward-oriented triangle
// surface (the arrays must outlive the model) in the box bounds with voxel size
// h: the surface is voxelised, its zero surface extracted and the level set
// rebuilt as the signed distance of that extracted surface. The extracted
// surface is also the optimised and the previous shape; the voxel mask is 1
// everywhere and the solid voxels are the analysed ones.
inline void BuildFromPolyhedron(TopoOptModel& model, const double bounds[6], double h,
                                const std::vector<double>& points, const std::vector<int>& triangles) {
  BoundSurfaces* s = Api()->CreateLevelSetSurfaceFromBounds(bounds, h);
  model.mDesignLevelSet = s;
  Api()->SetSurfacePolyhedron(s, static_cast<int>(triangles.size() / 3), triangles.data(),
                              static_cast<int>(points.size() / 3), points.data(), false);
  Api()->SetSurfaceInitMode(s, 1);
  Api()->BuildSurface(s, 0, 0);
  MMesh* mesh = Api()->GetSurfaceMesh(s);
  Api()->SetSurfacePolyhedron(s, Api()->GetCellCount(mesh), Api()->GetCells(mesh), Api()->GetPointCount(mesh),
                              Api()->GetPoints(mesh), true);
  Api()->ComputeVoxelFractions(s);
  std::vector<std::int32_t> cells(Api()->GetCells(mesh), Api()->GetCells(mesh) + 3 * Api()->GetCellCount(mesh));
  std::vector<double> meshPoints(Api()->GetPoints(mesh), Api()->GetPoints(mesh) + 3 * Api()->GetPointCount(mesh));
  model.mOptimizedShape =
      SurfaceArrays::ToPolyData(Api()->GetCellCount(mesh), cells, Api()->GetPointCount(mesh), meshPoints);
  model.mPreviousShape = model.mOptimizedShape;
  model.mParams.levelSetVoxelSize = h;
  model.mGrid.AssignGeometry(*Api()->GetSurfaceGrid(s));
  model.mVoxelCount = model.mGrid.mCount;
  const std::size_t n = static_cast<std::size_t>(model.mVoxelCount);
  model.mVoxelMask.assign(n, 1);
  model.mVonMisesStress.assign(n, 0.0);
  model.mEnergyDensity.assign(n, 0.0);
  model.mElementVoxels.clear();
  for (int i = 0; i < model.mVoxelCount; ++i) {
    if (model.mGrid.mFlags[i] & 0x80) model.mElementVoxels.push_back(i);
  }
}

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
    BuildFromPolyhedron(model, bounds, h, boxPoints, boxTriangles);
  }

  BoundSurfaces* Surface() const { return static_cast<BoundSurfaces*>(model.mDesignLevelSet); }
  MMesh* Mesh() const { return Api()->GetSurfaceMesh(Surface()); }
  int TriangleCount() const { return Api()->GetCellCount(Mesh()); }
  double* Values() const { return Api()->GetLevelSetValues(Surface()); }
};

// A union of axis-aligned boxes in the design domain bounds with voxel size
// h. The boxes are cut along every box face into a lattice of cells, and the
// closed surface is made of the cell faces between occupied and empty cells,
// each face two triangles counter-clockwise seen from outside.
struct BlockModel {
  TopoOptModel model;
  std::vector<double> points;
  std::vector<int> triangles;

  BlockModel(const std::vector<std::array<double, 6>>& boxes, const std::array<double, 6>& bounds, double h) {
    std::array<std::vector<double>, 3> cuts;
    for (const auto& b : boxes)
      for (int a = 0; a < 3; ++a) cuts[a].insert(cuts[a].end(), {b[a], b[a + 3]});
    for (auto& c : cuts) {
      std::sort(c.begin(), c.end());
      c.erase(std::unique(c.begin(), c.end()), c.end());
    }
    const int n[3] = {static_cast<int>(cuts[0].size()) - 1, static_cast<int>(cuts[1].size()) - 1,
                      static_cast<int>(cuts[2].size()) - 1};
    const auto occupied = [&](int i, int j, int k) {
      if (i < 0 || j < 0 || k < 0 || i >= n[0] || j >= n[1] || k >= n[2]) return false;
      const double c[3] = {0.5 * (cuts[0][i] + cuts[0][i + 1]), 0.5 * (cuts[1][j] + cuts[1][j + 1]),
                           0.5 * (cuts[2][k] + cuts[2][k + 1])};
      for (const auto& b : boxes) {
        if (b[0] < c[0] && c[0] < b[3] && b[1] < c[1] && c[1] < b[4] && b[2] < c[2] && c[2] < b[5]) return true;
      }
      return false;
    };
    std::map<std::array<int, 3>, int> nodes;
    const auto node = [&](std::array<int, 3> at) {
      const auto found = nodes.find(at);
      if (found != nodes.end()) return found->second;
      const int id = static_cast<int>(nodes.size());
      nodes.emplace(at, id);
      points.insert(points.end(), {cuts[0][at[0]], cuts[1][at[1]], cuts[2][at[2]]});
      return id;
    };
    for (int k = 0; k < n[2]; ++k)
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) {
          if (!occupied(i, j, k)) continue;
          const int cell[3] = {i, j, k};
          for (int a = 0; a < 3; ++a)
            for (int side = 0; side < 2; ++side) {
              int next[3] = {i, j, k};
              next[a] += side ? 1 : -1;
              if (occupied(next[0], next[1], next[2])) continue;
              const int u = (a + 1) % 3, v = (a + 2) % 3;
              std::array<int, 4> c{};
              const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
              for (int q = 0; q < 4; ++q) {
                std::array<int, 3> at{};
                at[a] = cell[a] + side;
                at[u] = cell[u] + du[q];
                at[v] = cell[v] + dv[q];
                c[q] = node(at);
              }
              // (u, v, a) is right-handed: this order faces +a.
              if (side) triangles.insert(triangles.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
              else triangles.insert(triangles.end(), {c[0], c[2], c[1], c[0], c[3], c[2]});
            }
        }
    const double box[6] = {bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]};
    BuildFromPolyhedron(model, box, h, points, triangles);
    // The analysed voxels as the solver lists its nodal results: every corner
    // node of a solid voxel.
    const MeshGrid& grid = model.mGrid;
    int corners[8];
    MeshGrid::CornerOffsets(grid, corners);
    std::vector<std::uint8_t> listed(static_cast<std::size_t>(grid.mCount), 0);
    for (std::int32_t v : model.mElementVoxels) {
      for (int c : corners) {
        if (v + c < grid.mCount) listed[v + c] = 1;
      }
    }
    model.mElementVoxels.clear();
    for (int v = 0; v < grid.mCount; ++v) {
      if (listed[v]) model.mElementVoxels.push_back(v);
    }
  }

  BoundSurfaces* Surface() const { return static_cast<BoundSurfaces*>(model.mDesignLevelSet); }
  MMesh* Mesh() const { return Api()->GetSurfaceMesh(Surface()); }
  double* Values() const { return Api()->GetLevelSetValues(Surface()); }
};

// A model whose design level set is a given field (voxel units, negative in
// the material) on an nx x ny x nz grid of voxel size h at the origin, its zero
// surface extracted. Voxels whose value is below 0.5 carry the solid flag and
// are the analysed ones, as the solver lists the nodes of its solid voxels.
struct FieldModel {
  TopoOptModel model;
  std::vector<std::uint8_t> flags;

  template <class Field>
  FieldModel(int nx, int ny, int nz, double h, Field field) {
    const double origin[3] = {0.0, 0.0, 0.0};
    std::vector<double> values(static_cast<std::size_t>(nx) * ny * nz);
    flags.assign(values.size(), 0);
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const std::size_t v = i + static_cast<std::size_t>(nx) * (j + static_cast<std::size_t>(ny) * k);
          values[v] = field(i * h, j * h, k * h);
          if (values[v] < 0.5) flags[v] = 0x88;
        }
    BoundSurfaces* s = Api()->CreateLevelSetSurface(nx, ny, nz, h, origin, values.data());
    model.mDesignLevelSet = s;
    Api()->BuildSurface(s, 0, 0);
    model.mParams.levelSetVoxelSize = h;
    model.mGrid = MeshGrid(flags.data(), nx, ny, nz, h, 0.0, 0.0, 0.0);
    model.mVoxelCount = model.mGrid.mCount;
    model.mVoxelMask.assign(values.size(), 1);
    model.mVonMisesStress.assign(values.size(), 0.0);
    model.mEnergyDensity.assign(values.size(), 0.0);
    for (int v = 0; v < model.mVoxelCount; ++v) {
      if (flags[v]) model.mElementVoxels.push_back(v);
    }
  }

  BoundSurfaces* Surface() const { return static_cast<BoundSurfaces*>(model.mDesignLevelSet); }
  MMesh* Mesh() const { return Api()->GetSurfaceMesh(Surface()); }
  double* Values() const { return Api()->GetLevelSetValues(Surface()); }
};

}  // namespace steptest
