#pragma once
// The solution domain of a translated study and the voxel budget that turns a
// resolution setting into a voxel edge length. The domain is the axis-aligned
// box around every keep-in and seed surface; keep-out surfaces never widen it.
#include <vtkSmartPointer.h>

#include <array>
#include <map>
#include <string>

class vtkPolyData;
struct TranslatedStudy;

// Region name -> surface: the region lists of the study application.
using RegionSurfaces = std::map<std::string, vtkSmartPointer<vtkPolyData>>;

// Minimum x, y, z, then maximum x, y, z. A new box is empty: minima 1e299,
// maxima -1e299.
struct DomainBox {
  std::array<double, 6> bounds{1.0e299, 1.0e299, 1.0e299, -1.0e299, -1.0e299, -1.0e299};

  // On every axis the maximum is at least the minimum.
  bool IsValid() const;
  double Extent(int axis) const { return bounds[axis + 3] - bounds[axis]; }
  // Merges bounds in VTK's order (xmin, xmax, ymin, ymax, zmin, zmax); bounds
  // with a minimum above its maximum (a surface without points) are ignored.
  void Merge(const double vtkBounds[6]);
};

// The box around the keep-in and seed surfaces; throws tovrane::RunError
// "ERROR(1002): ..." when no such surface has a point.
DomainBox ComputeSolutionDomain(const TranslatedStudy& study);

// The smallest extent, over every surface and axis, above voxelSize x 1e-9;
// the largest finite double when there is none.
double RegionListBounds(const RegionSurfaces& surfaces, double voxelSize);

// The voxel count of the budget table for a resolution factor, clamped to
// [0, 1]: 0 gives 600000, 0.5 gives 6000000, 1 gives 64000000.
double VoxelBudget(double factor);

// The edge of the cubic voxel of which count x factor voxels fill the
// solution domain, the count kept within 600000 and factor x 64000000.
// Throws the error of ComputeSolutionDomain.
double VoxelSizeForCount(const TranslatedStudy& study, double count, double factor);

// Reports the solution domain, the estimated grid, voxel count and memory at
// the voxel size. Throws "ERROR(1003): ..." without a domain and
// "ERROR(1014): ..." for a voxel size that is not a positive finite number.
void SetupSolutionDomain(const TranslatedStudy& study, double voxelSize);
