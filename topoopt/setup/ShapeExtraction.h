#pragma once
// Surfaces from level sets and triangle meshes: extraction, quadric
// decimation and feature-preserving smoothing, orientation, and the largest
// connected part. A result without triangles counts as no shape: these
// helpers then return null.
#include <vtkSmartPointer.h>

class BoundSurfaces;
class MMesh;
class vtkPolyData;

// Target triangle count, and the factors of the voxel size for the smallest
// edge length and the smoothing length, of every decimation.
inline constexpr int kDecimationTarget = 1000;
inline constexpr double kDecimationFeatureAngle = 30.0;
inline constexpr double kDecimationMinEdgeFactor = 0.1;

// Extracts the zero level of a level set, decimates it with the largest edge
// factor x h (h of its grid) and smooths it.
vtkSmartPointer<vtkPolyData> LevelSetToPolyData(BoundSurfaces* levelSet, double factor);
// Decimates the mesh in place towards 1000 triangles (largest edge factor x h,
// smallest 0.1 h, feature angle 30 degrees), smooths it and returns it as an
// oriented surface.
vtkSmartPointer<vtkPolyData> DecimateAndSmooth(MMesh* mesh, double h, double factor);
// DecimateAndSmooth of a copy of the surface.
vtkSmartPointer<vtkPolyData> SimplifyPolyData(vtkPolyData* surface, double h, double factor);
// DecimateAndSmooth of a mesh handed over to the call, which deletes it.
vtkSmartPointer<vtkPolyData> SimplifyOwnedMesh(MMesh* mesh, double h, double factor);
// A consistently oriented copy with cell and point normals, turned outward
// when the surface encloses a negative volume.
vtkSmartPointer<vtkPolyData> ComputeMassProperties(vtkPolyData* surface);
// The largest connected region of the surface; null for no surface.
vtkSmartPointer<vtkPolyData> ExtractConnectedSurface(vtkPolyData* surface);
