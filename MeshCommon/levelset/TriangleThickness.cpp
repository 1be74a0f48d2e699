/*
 * Measures wall thickness on a voxel grid and hands each triangle the value found at its centroid.
 * Compute voxelises the mesh, counts the solid voxels, has the voxelizer fill one thickness per
 * voxel, and then samples that array. The voxelizer owns the mesher and its grid, so both must
 * outlive the sampling loop.
 */
#include "MeshCommon/levelset/TriangleThickness.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "MeshCommon/core/MMesh.h"
#include "MeshCommon/core/PointLocator.h"
#include "MeshCommon/voxel/PolyhedronVoxelizer.h"
#include "MeshCommon/voxel/VoxelNeighbourhood.h"
#include "MeshCommon/voxel/VoxelizerBase.h"
#include "grid/VoxelFlags.h"

bool TriangleThickness::Compute(MMesh* mesh, double* out) {
  if (!mesh) return false;
  if (!out) throw MMeshNULLArgumentException(__FILE__, __LINE__, "TriangleThickness::Compute");
  const int triangles = mesh->GetCellCount();
  // A mesh with a locator reads its points from the locator's array, so the pointer is refreshed
  // before any point is used.
  if (mesh->GetLocator()) mesh->mPoints = mesh->GetLocator()->GetPoints();

  // Voxeliser with per-voxel planes over the mesh.
  std::unique_ptr<PolyhedronVoxelizer> voxelizer(new PolyhedronVoxelizer(2));
  voxelizer->CreateMesher();
  VoxelizerBase* mesher = voxelizer->GetMesher();
  if (!mesher) return false;
  mesher->SetMesh(mesh);
  int counts[3];
  double origin[3], h = 0.0;
  std::uint8_t* bytes = nullptr;
  mesher->Voxelize(kRefinement, counts, origin, &h, &bytes);
  int solid = 0;
  // Without voxel bytes the loop does not run, the count stays 0 and the call fails before out is
  // written.
  for (int v = 0; bytes && v < mesher->GetVoxelCount(); ++v) {
    if (bytes[v] & VoxelFlags::kSolidBit) ++solid;
  }
  voxelizer->SetFilledCount(solid);
  if (solid == 0) return false;

  std::vector<float> thickness(static_cast<std::size_t>(mesher->GetVoxelCount()), 0.0f);
  float largest = 0.0f, smallest = 0.0f, mean = 0.0f;
  if (!voxelizer->ComputeThickness(thickness.data(), &largest, &smallest, &mean)) return false;

  const MeshGrid& grid = mesher->GetGrid();
  const VoxelNeighbourhood nb(grid);
  for (int t = 0; t < triangles; ++t) {
    const int* v = mesh->GetCell(t);
    const MPoint c = (*mesh->Point(v[0]) + *mesh->Point(v[1]) + *mesh->Point(v[2])) * (1.0 / 3.0);
    const int voxel = grid.IndexOfPoint(c.x, c.y, c.z);
    double value = 0.0;
    if (voxel >= 0) {
      value = thickness[voxel];
      if (value == 0.0) {
        // A centroid in a voxel without a value takes its neighbours' mean.
        double sum = 0.0;
        int count = 0;
        // The loop stops before the entry of the voxel itself, which is already known to be 0.
        for (int e = 0; e < MeshGrid::kSelf; ++e) {
          const int w = nb.Neighbour(voxel, e);
          if (w <= 0 || !(thickness[w] > 0.0f)) continue;
          sum += thickness[w];
          ++count;
        }
        // Only positive neighbours count: two values 2 and 3 among 26 give 2.5, not 5/26.
        value = count > 0 ? sum / count : 0.0;
      }
    }
    out[t] = value;
  }
  // Released last, after the grid has served the final lookup.
  mesher->ReleaseWork();
  return true;
}
