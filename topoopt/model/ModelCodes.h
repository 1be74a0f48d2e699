#pragma once

#include <cstdint>

// Integer codes the optimisation model stores in its records and fields. The
// values are those of the stored records and files and never change; code
// compares and writes these names, never the bare numbers.

// One byte per voxel of the solution grid (`TopoOptModel::mVoxelMask`).
namespace VoxelMask {
constexpr std::uint8_t kKeepIn = 0;  // inside a keep-in region: material is never removed
constexpr std::uint8_t kDesign = 1;  // free design space
constexpr std::uint8_t kVoid = 2;    // outside the allowed domain: material never grows
}  // namespace VoxelMask

// `TopoAlgrithomParams::millingType` (and the milling grid's copy of it).
namespace MillingType {
constexpr int kTwoAndAHalfAxis = 0;
constexpr int kThreeAxis = 1;
constexpr int kFourAxis = 2;  // refused at set-up
constexpr int kFiveAxis = 3;
constexpr int kTwoAxisCutting = 4;

// Three-, four- and five-axis milling: the tool reaches the surface along rays.
inline bool IsToolAccess(int type) { return type >= kThreeAxis && type <= kFiveAxis; }
}  // namespace MillingType

// `ManufacturingFilterSettings::mFilterFlags`: which manufacturing filters run.
namespace FilterBits {
constexpr std::int32_t kEjectability = 1 | 2;  // both bits are always set together
constexpr std::int32_t kMaxThickness = 4;
constexpr std::int32_t kMinThickness = 8;
constexpr std::int32_t kThickness = kMaxThickness | kMinThickness;
}  // namespace FilterBits

// `TopoOptModel::mVelocityBase`: the field the surface velocity is sampled from.
namespace VelocityBase {
constexpr std::int32_t kVonMisesStress = 0;  // also every value other than the two below
constexpr std::int32_t kStrainEnergy = 1;
constexpr std::int32_t kDistortionEnergy = 2;
}  // namespace VelocityBase
