#pragma once
// The die-casting filter chain of an iteration: the concrete filters that the
// settings' filter bits ask for, built in their order and applied.
#include <cstdint>
#include <vector>

class BoundSurfaces;
class GridField;
struct ManufacturingFilterSettings;

// Builds the chain of the settings' filter bits (ejectability, then thickness)
// into a new settings.mFilterChain, records zero thickness factors for the
// iteration when no thickness filter is built, and applies the chain. phi is
// the design level set in length units on the settings' grid; voxels the
// analysed voxels; surface the design level set.
void BuildManufacturingFilterChain(ManufacturingFilterSettings& settings, GridField& phi,
                                   const std::vector<std::int32_t>& voxels, BoundSurfaces* surface);
