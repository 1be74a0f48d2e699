#pragma once
// Result codes of the voxel solvers' result entries: one character each, as
// the callers pass them through the solver's entry table.
namespace ResultCode {
constexpr int kDisplacementX = '1';
constexpr int kDisplacementY = '2';
constexpr int kDisplacementZ = '3';
constexpr int kDisplacement = '4';  // displacement vectors, three values per node
constexpr int kVonMises = 'G';
constexpr int kMeanStress = 'H';
constexpr int kStress = 'O';  // stress tensor, six values per node
constexpr int kEquivalentStrain = 'W';
constexpr int kStrain = '_';  // strain tensor, six values per node
constexpr int kEnergyDensity = 'a';
}  // namespace ResultCode
