#pragma once
// The settings of the die-casting filter chain (ejectability and thickness),
// filled by the level-set step before every build of the chain.
#include <cstdint>
#include <memory>

#include "MeshCommon/core/MPoint.h"
#include "grid/MeshGrid.h"

class CompositeFilterOperator;
class TopoOptModel;

struct ManufacturingFilterSettings {
  // Copy of the model's solution grid; its voxel size is h.
  MeshGrid mGrid;
  // Bit 1 or 2: ejectability filter; bit 4: maximum thickness; bit 8: minimum
  // thickness.
  std::int32_t mFilterFlags = 0;
  // Die opening (pull) direction.
  MPoint mPartingDirection;
  // Radians.
  double mDraftAngle = 0.0;
  double mMaxThickness = 0.0;
  double mMinThickness = 0.0;
  // The chain built from these settings. It is shared rather than uniquely
  // owned so that this record needs only the chain's declaration; the record
  // is its only holder.
  std::shared_ptr<CompositeFilterOperator> mFilterChain;
  std::int32_t mGridVoxelCount = 0;
  // Current iteration; index into the filter histories.
  std::uint64_t mIteration = 0;
  std::int32_t mEjectScheme = 0;
  std::int32_t mThicknessScheme = 0;
  // Violation measures of the two thickness bounds.
  double mMaxThicknessFactor = 0.0;
  double mMinThicknessFactor = 0.0;
  TopoOptModel* mModel = nullptr;
};
