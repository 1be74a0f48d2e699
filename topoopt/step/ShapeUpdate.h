#pragma once
// Rules of the shape update that the update applies per triangle, per voxel
// and per pass.
#include <array>
#include <vector>

class MeshGrid;

// The signed advection speed of a triangle with normalised value v at the
// velocity scale s: positive (growth) above the threshold, down to -0.85
// (removal) below it; a negative v (held back) never recedes.
double SignedAdvectionSpeed(double v, double s);

// What the volume-step adaptation asks of the update.
enum class VolumeStepAction { kDone, kOvershoot };

// Adapts the relative volume step after an update that removed `achieved`
// where `wanted` was asked (volumes; negative achieved means growth).
// kOvershoot: the update removed too much and the step could shrink without
// reaching its floor; the caller may roll back and repeat. After growth the
// step grows by 25 %, or stays as it was with holdAfterRegrowth.
VolumeStepAction AdaptVolumeStep(double& volumeStep, double wanted, double achieved, double maxReductionRatio,
                                 bool holdAfterRegrowth = false);

// The most passes of the volume control before it takes its last scale.
inline constexpr int kVolumeControlPasses = 50;
// Re-entries of the shape update end when the pass counter reaches this.
inline constexpr int kShapeUpdatePasses = 15;

// A voxel's level-set value after one advection: lowered by the speed of its
// source triangle clamped to [-step, step], when the value lies within 2.9
// voxels of the zero level and the source is one of the speeds.
double AdvectedValue(double phi, int source, const std::vector<double>& speeds, double step);

// Replaces every voxel whose value `before` lies within 2.9 voxels of the zero
// level by the mean of its value in phi and phi sampled at its mirror images
// in the planes (a, b, c, d: a x + b y + c z + d = 0).
void SymmetrizeLevelSet(double* phi, const std::vector<double>& before, const MeshGrid& grid,
                        const std::vector<std::array<double, 4>>& planes);
