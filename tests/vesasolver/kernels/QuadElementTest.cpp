// The plane-stress square against rigid motions, uniform strains and its closed-form
// diagonal.
#include <gtest/gtest.h>

#include <cmath>

#include "vesasolver/kernels/QuadElement.h"

namespace {

constexpr double kE = 2e11;
constexpr double kNu = 0.3;
constexpr double kH = 0.02;

// Nodal displacements of the field u = (a x + b y, c x + d y) over the element's
// corners, x and y measured from its lower-left corner.
void LinearField(double a, double b, double c, double d, double u[8]) {
  for (int k = 0; k < 4; ++k) {
    const double x = (k & 1) * kH, y = ((k >> 1) & 1) * kH;
    u[2 * k] = a * x + b * y;
    u[2 * k + 1] = c * x + d * y;
  }
}

double Energy(const double ke[64], const double u[8]) {
  double e = 0.0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) e += 0.5 * u[i] * ke[8 * i + j] * u[j];
  return e;
}

TEST(QuadElement, SymmetricWithRigidMotionsInItsNullSpaceAndItsClosedFormDiagonal) {
  double ke[64];
  QuadElement::ComputeKe(kE, kNu, kH, ke);
  const double scale = kE * kH / (1.0 - kNu * kNu);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(ke[9 * i] / scale, 0.5 - kNu / 6.0, 1e-12) << i;
    for (int j = 0; j < 8; ++j) EXPECT_NEAR(ke[8 * i + j], ke[8 * j + i], 1e-9 * scale);
  }
  // Translations along both axes and the infinitesimal rotation produce no force.
  double motions[3][8];
  for (int k = 0; k < 4; ++k) {
    motions[0][2 * k] = 1e-3, motions[0][2 * k + 1] = 0.0;
    motions[1][2 * k] = 0.0, motions[1][2 * k + 1] = 1e-3;
  }
  LinearField(0.0, -1e-3, 1e-3, 0.0, motions[2]);
  for (int m = 0; m < 3; ++m)
    for (int i = 0; i < 8; ++i) {
      double f = 0.0;
      for (int j = 0; j < 8; ++j) f += ke[8 * i + j] * motions[m][j];
      EXPECT_NEAR(f / scale, 0.0, 1e-15) << "motion " << m << " row " << i;
    }
}

TEST(QuadElement, UniformStrainsStoreThePlaneStressEnergyAndAreRecovered) {
  double ke[64];
  QuadElement::ComputeKe(kE, kNu, kH, ke);
  const double m = kE / (1.0 - kNu * kNu);
  const double volume = kH * kH * kH;
  // (exx, eyy, gxy) with the field u = (exx x + gxy y, eyy y).
  const double cases[][3] = {{1e-3, 0, 0}, {0, 1e-3, 0}, {0, 0, 1e-3}, {2e-4, -5e-4, 3e-4}};
  for (const auto& e : cases) {
    double u[8];
    LinearField(e[0], e[2], 0.0, e[1], u);
    const double sxx = m * (e[0] + kNu * e[1]), syy = m * (kNu * e[0] + e[1]), sxy = m * 0.5 * (1 - kNu) * e[2];
    const double expected = 0.5 * (sxx * e[0] + syy * e[1] + sxy * e[2]) * volume;
    EXPECT_NEAR(Energy(ke, u) / expected, 1.0, 1e-12);
    double strain[3];
    QuadElement::CentreStrain(u, kH, strain);
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(strain[q], e[q], 1e-15);
  }
}

}  // namespace
