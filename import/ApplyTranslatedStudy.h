#pragma once
// Feeding a translated study into the optimiser facade: regions, the restart
// shape, the voxel size, objective, material, symmetry planes, manufacturing
// conditions, every load and constraint of every load case, the restart
// values and the gravity, in that order.
class ITovrane;
class RunContext;
struct TranslatedStudy;

// True when the whole study reached the facade; every failure is thrown as a
// tovrane::RunError with its error text, and the facade then keeps what was
// fed before. Writes the study's resolutionMode when the command line sets
// the voxel size or division.
[[nodiscard]] bool ApplyTranslatedStudy(RunContext& context, TranslatedStudy& study, ITovrane& facade);
