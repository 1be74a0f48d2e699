#pragma once
// The machine constants and error bounds of the exact geometric predicates.
//
// They are derived at run time from the floating-point arithmetic itself
// (epsilon is found by halving until 1 + epsilon rounds to 1), once per
// process, before the first predicate call. The insphere and orientation
// predicates trigger this themselves; the mesher core also runs it when it
// creates a model, so either may come first, from any thread.

struct PredicateConstants {
  // 2^-53 in IEEE double: the largest power of two with 1 + epsilon == 1.
  double epsilon = 0.0;
  // 2^27 + 1: splits a double into two halves of 26 bits each (Dekker).
  double splitter = 0.0;
  // Relative error of rounding a computed expansion to one double.
  double resulterrbound = 0.0;
  // Error bounds of the insphere filter, adaptive stage and first-order correction.
  double isperrboundA = 0.0;
  double isperrboundB = 0.0;
  double isperrboundC = 0.0;
  // The same three bounds for the orientation predicate.
  double o3derrboundA = 0.0;
  double o3derrboundB = 0.0;
  double o3derrboundC = 0.0;
};

// Computes the constants on the first call (std::call_once, so concurrent
// first callers wait for one computation) and returns them; later calls only
// return them. Safe to call on its own, before or without any predicate.
const PredicateConstants& InitPredicateConstants();
