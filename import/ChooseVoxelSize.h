#pragma once
// The voxel size of a translated study: from the command line, the study's
// resolution setting or a voxel budget, then bounded by the additive wall
// thickness and by the smallest and largest voxel counts.
#include <cstdint>
#include <string>

#include "import/SolutionDomain.h"

class RunContext;
struct TranslatedStudy;

// The voxel size h, reported as "<mode> resolution [h]". Writes the study's
// resolutionMode when the command line decides (3 for a voxel size, 4 for a
// voxel division). `keepIn` is the keep-in region list of the study
// application, for the feature-size warning. Throws the errors of the
// solution domain, and "ERROR(1014): ..." when h ends up not a positive
// finite number (keep-in and seed surfaces in one plane).
double ChooseVoxelSize(const RunContext& context, TranslatedStudy& study, const RegionSurfaces& keepIn);

// The line for a voxel size asked for (command line or study) that a bound
// replaced: what was asked, what is used and why, and the voxel division that
// comes nearest the size asked, since a division is taken as it is.
std::string VoxelSizeReplacedLine(double asked, double used, const std::string& reason, std::int32_t division,
                                  double divisionSize);
