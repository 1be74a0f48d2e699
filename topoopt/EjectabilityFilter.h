#pragma once
// The ejectability filter of the die-casting chain: draft and undercut
// corrections against the die opening direction.
#include <cstdint>
#include <vector>

class AdditiveFilterOperator;
class GridField;
class TopoOptModel;
struct ManufacturingFilterSettings;

// A new operator (owned by the caller) with one correction per voxel of phi's
// grid; updates the model's undercut histories.
AdditiveFilterOperator* EjectabilityFilter(ManufacturingFilterSettings& settings, void* surface, GridField& phi,
                                           const std::vector<std::int32_t>& voxels, TopoOptModel* model);
