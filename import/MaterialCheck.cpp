#include "import/MaterialCheck.h"

#include <cmath>
#include <cstdio>

namespace {

std::string Value(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Far above any real material (diamond's modulus is about 1.2e12 Pa), and low
// enough that the element stiffness formed from it stays finite.
constexpr double kLargestValue = 1e15;

bool PositiveFinite(double value) { return std::isfinite(value) && value > 0.0 && value <= kLargestValue; }

}  // namespace

std::string MaterialFault(double density, double youngModulus, double poissonRatio, double strength) {
  if (!PositiveFinite(youngModulus))
    return "Young's modulus [" + Value(youngModulus) + "] is not a positive number up to 1e+15";
  if (!PositiveFinite(density)) return "density [" + Value(density) + "] is not a positive number up to 1e+15";
  // At -1 and 0.5 the elastic constants the solver forms divide by zero.
  if (!(poissonRatio > -1.0 && poissonRatio < 0.5))
    return "Poisson ratio [" + Value(poissonRatio) + "] is not between -1 and 0.5";
  if (!PositiveFinite(strength)) return "strength [" + Value(strength) + "] is not a positive number up to 1e+15";
  return "";
}
