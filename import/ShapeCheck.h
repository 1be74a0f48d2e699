#pragma once
// Checks on shapes read from files before they reach the voxeliser: every
// coordinate finite and within reach of the grid arithmetic, and a binary STL
// whose size holds the triangles its header declares.
#include <string>

class vtkDataSet;

// Coordinates of a shape beyond this magnitude are refused: differences and
// squared lengths of such points overflow, and no part is that large.
inline constexpr double kMaxShapeCoordinate = 1e9;

// Empty when every point of `data` is finite and within kMaxShapeCoordinate;
// otherwise the first offending point, as "point <n> [x, y, z] is not finite"
// or "... lies beyond the limit of [1e+09]".
std::string ShapeCoordinateFault(vtkDataSet* data);

// Empty when the STL file at `path` is whole and its vertices pass the checks
// above: a binary file holds the 50 bytes of each triangle its count declares,
// an ASCII file ends with "endsolid". Otherwise what is wrong, e.g. "binary STL
// declares 4294967295 triangles, its 134 bytes hold 1".
std::string StlFileFault(const std::string& path);
