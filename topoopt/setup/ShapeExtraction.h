#pragma once
// Surfaces from level sets and triangle meshes: extraction, quadric
// decimation and feature-preserving smoothing, orientation, and the largest
// connected part. A result without triangles counts as no shape: these
// helpers then return null.
#include <vtkSmartPointer.h>

#include <vector>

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

// The points of a port region at which it is tried against a surface, in the
// order they are tried: the centre of its bounds, the centres of its cells'
// bounds, its points (x, y, z in turn). None for no region.
std::vector<double> PortProbePoints(vtkPolyData* port);
// Whether every port has one of its probe points inside the closed surface
// (an oriented-bounding-box tree of it with the given tolerance); a port
// without probe points is not inside. The probes are plain values, so that the
// test can run beside other work on the surface alone.
bool PortsInsideSurface(vtkPolyData* surface, const std::vector<std::vector<double>>& probes, double tolerance);
