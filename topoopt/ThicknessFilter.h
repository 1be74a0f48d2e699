#pragma once
// The thickness filter of the die-casting chain: corrections that keep members
// between the settings' lower and upper thickness bounds.
#include <cstdint>
#include <vector>

class AdditiveFilterOperator;
class GridField;
class TopoOptModel;
struct ManufacturingFilterSettings;

// A new operator (owned by the caller) with one correction per voxel of phi's
// grid; updates the settings' thickness factors and the model's histories.
AdditiveFilterOperator* ThicknessFilter(ManufacturingFilterSettings& settings, void* surface, GridField& phi,
                                        const std::vector<std::int32_t>& voxels, TopoOptModel* model);
