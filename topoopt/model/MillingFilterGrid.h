#pragma once
// The state of the milling tool-access filter: the grid it works on, the tool,
// the attack directions, and per voxel the velocity factor and access code.
// The level-set step fills the tool data before every filter call.
#include <cstdint>
#include <vector>

#include "MeshCommon/core/MPoint.h"
#include "grid/MeshGrid.h"

struct MillingFilterGrid {
  // Copy of the model's solution grid.
  MeshGrid mGrid;
  double mToolTipRadius = 0.0;
  double mToolHeadRadius = 0.0;
  double mToolLength = 0.0;
  // 1 three-axis, 2 four-axis, 3 five-axis.
  std::int32_t mMillingType = 0;
  // Unit attack directions.
  std::vector<MPoint> mDirections;
  // Velocity factor per voxel: 0 freezes the surface, 1 leaves it free.
  std::vector<double> mFactors;
  // Access code per voxel: -1 not tested, 0 facing away, 1 tip path blocked,
  // 2 head blocked, 3 accessible, 4 no normal.
  std::vector<double> mCodes;
  bool mUseSmoothedDirections = false;
  // Per-voxel copy of the tip-offset field.
  std::vector<double> mTipFieldCopy;
};
