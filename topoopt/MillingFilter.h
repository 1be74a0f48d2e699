#pragma once
// The multi-axis milling tool-access filter: one velocity factor per voxel
// that freezes the surface where the tool cannot reach.
class GridField;
struct MillingFilterGrid;

// Fills the record's mFactors and mCodes. phi is the design level set in
// length units; the velocity field is handed through.
void ApplyMillingFilter(MillingFilterGrid& grid, GridField& phi, GridField& velocity);
