#pragma once
// The material values a run can solve with, checked where a study is read so
// that a bad material is refused as input instead of failing in the solver.
#include <string>

// Empty when density, Young's modulus and strength are positive numbers up to
// 1e15 and the Poisson ratio lies in the open range (-1, 0.5); otherwise the
// first value that is not, e.g. "Young's modulus [0] is not a positive number
// up to 1e+15".
std::string MaterialFault(double density, double youngModulus, double poissonRatio, double strength);
