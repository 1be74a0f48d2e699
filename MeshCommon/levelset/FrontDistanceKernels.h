#pragma once

#include <cstdint>

struct DistanceTriangle;

// Signed distances from one triangle to a batch of points, as the distance front
// needs them for the neighbours of a node it passes on: every lane runs exactly
// the operations of DistanceTriangle::Distance (multiplies and adds apart, no
// fused multiply-add, square root and division correctly rounded), so a lane's
// result has the bits of the scalar call whichever instruction set computes it.
namespace frontkernels {

// The instruction sets of the batch; kScalar calls DistanceTriangle::Distance per
// point and runs everywhere.
enum class Isa { kScalar, kAvx2, kAvx512 };

// Whether this processor runs the set.
bool Supported(Isa isa);
// The widest set this processor runs, probed once.
Isa Best();

// Points one call takes at most; the coordinate arrays hold this many entries.
constexpr int kMaxPoints = 32;

// t[q] = r.Distance((x[q], y[q], z[q])) * scale for q < count (count <= kMaxPoints);
// bit q of the result tells whether the foot of point q lies in the triangle.
// The vector sets read and write whole vectors: x, y, z and t have kMaxPoints
// entries, initialised, and the lanes past count receive values of no meaning.
std::uint32_t Distances(Isa isa, const DistanceTriangle& r, int count, const double* x, const double* y,
                        const double* z, double scale, double* t);

}  // namespace frontkernels
