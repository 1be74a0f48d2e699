#pragma once
// The thickness filter of the die-casting chain: corrections that keep members
// between the settings' lower and upper thickness bounds.
#include <cstdint>
#include <memory>
#include <vector>

class AdditiveFilterOperator;
class BoundSurfaces;
class GridField;
class TopoOptModel;
struct ManufacturingFilterSettings;

// A new operator with one correction per voxel of phi's
// grid; updates the settings' thickness factors and the model's histories.
std::unique_ptr<AdditiveFilterOperator> ThicknessFilter(ManufacturingFilterSettings& settings, BoundSurfaces* surface, GridField& phi,
                                        const std::vector<std::int32_t>& voxels, TopoOptModel* model);

// Fills out with one correction per voxel of the settings' grid: negative
// (removal) where a member is thicker than mMaxThickness, positive (growth)
// where it is thinner than mMinThickness. Scheme 3 measures every surface
// triangle's wall thickness; scheme 4 erodes and covers the voxelised solid
// (the listed voxels that are not keep-in on settings.mModel's mask). Sets the
// two thickness factors and appends them to the model's histories.
void ComputeThicknessCorrections(ManufacturingFilterSettings& settings, const std::vector<std::int32_t>& voxels,
                                 BoundSurfaces* surface, std::vector<double>& out);

// Margin of the signed-distance scheme between its erosion and cover tests:
// the largest of 3h, 2h, h, 0 that leaves the bounds, each moved inwards by
// it, still apart.
double ThicknessMargin(double minThickness, double maxThickness, double h);
