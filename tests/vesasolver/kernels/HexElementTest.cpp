/*
 * Checks the trilinear cube element against a reference built here from first principles.
 * Elasticity and BMatrix feed GaussKe, whose quadrature gives the stiffness that ComputeKe must
 * reproduce, while LinearField supplies nodal displacements whose strain is known exactly. The
 * helpers share one numbering: bits 0, 1 and 2 of a corner index pick its x, y and z side, and DOF
 * 3k + c is component c at corner k. Strain order is xx, yy, zz, xy, yz, zx, with engineering
 * shears.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "vesasolver/kernels/HexElement.h"

namespace {

constexpr double kE = 2e11;
// The literals 9.04 and 23.48 in the Jacobi weight test hold for this ratio only; modulus and edge
// cancel there. The ratio must also stay below 0.5, where the elasticity factor divides by zero.
constexpr double kNu = 0.29;
constexpr double kH = 0.5;

// Isotropic elasticity matrix for engineering shear strains.
void Elasticity(double e, double nu, double d[6][6]) {
  const double m = e / ((1.0 + nu) * (1.0 - 2.0 * nu));
  for (int r = 0; r < 6; ++r)
    for (int q = 0; q < 6; ++q) d[r][q] = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 3; ++q) d[r][q] = m * (r == q ? 1.0 - nu : nu);
  // m (0.5 - nu) equals e / (2 (1 + nu)), the shear modulus, because 1 - 2 nu cancels; no factor 2
  // is needed with engineering shears.
  for (int r = 3; r < 6; ++r) d[r][r] = m * (0.5 - nu);
}

// Strain-displacement matrix of the trilinear cube of edge h at a natural point.
void BMatrix(const double p[3], double h, double b[6][24]) {
  for (int r = 0; r < 6; ++r)
    for (int j = 0; j < 24; ++j) b[r][j] = 0.0;
  for (int k = 0; k < 8; ++k) {
    // Corner 5, binary 101, gets the signs (1, -1, 1).
    const double s[3] = {(k & 1) ? 1.0 : -1.0, (k & 2) ? 1.0 : -1.0, (k & 4) ? 1.0 : -1.0};
    const double f[3] = {1.0 + s[0] * p[0], 1.0 + s[1] * p[1], 1.0 + s[2] * p[2]};
    // 0.125 belongs to the shape function and 2 / h converts a derivative over the natural range
    // [-1, 1] to one over the edge length.
    const double dx = 2.0 / h * 0.125 * s[0] * f[1] * f[2];
    const double dy = 2.0 / h * 0.125 * s[1] * f[0] * f[2];
    const double dz = 2.0 / h * 0.125 * s[2] * f[0] * f[1];
    b[0][3 * k] = dx;
    b[1][3 * k + 1] = dy;
    b[2][3 * k + 2] = dz;
    // Each shear row takes two crossed derivatives per corner, so the row gives du/dy + dv/dx and
    // not half of it.
    b[3][3 * k] = dy;
    b[3][3 * k + 1] = dx;
    b[4][3 * k + 1] = dz;
    b[4][3 * k + 2] = dy;
    b[5][3 * k] = dz;
    b[5][3 * k + 2] = dx;
  }
}

// 2 x 2 x 2 Gauss quadrature of B^T D B.
std::vector<double> GaussKe(double e, double nu, double h) {
  double d[6][6];
  Elasticity(e, nu, d);
  std::vector<double> ke(576, 0.0);
  const double g = 1.0 / std::sqrt(3.0);
  for (int q = 0; q < 8; ++q) {
    const double p[3] = {(q & 1) ? g : -g, (q & 2) ? g : -g, (q & 4) ? g : -g};
    double b[6][24];
    BMatrix(p, h, b);
    for (int i = 0; i < 24; ++i)
      for (int j = 0; j < 24; ++j) {
        double sum = 0.0;
        for (int r = 0; r < 6; ++r)
          for (int s = 0; s < 6; ++s) sum += b[r][i] * d[r][s] * b[s][j];
        // h^3 / 8 is the Jacobian determinant (h / 2)^3; the two-point rule has unit weights. For
        // h = 0.5 the factor is 0.015625.
        ke[i * 24 + j] += sum * h * h * h / 8.0;
      }
  }
  return ke;
}

// Eigenvalues of a symmetric matrix by cyclic Jacobi rotations.
std::vector<double> SymmetricEigenvalues(std::vector<double> a, int n) {
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    // The threshold is absolute, not relative to the size of the entries; the cap of 100 sweeps
    // ends the loop when it is not met.
    if (off < 1e-30) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        // Theta divides by this entry, so one that is practically zero is left alone.
        if (std::abs(apq) < 1e-300) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
        // This is the smaller root of t^2 + 2 theta t - 1 = 0, which keeps the rotation within 45
        // degrees. Equal diagonal entries give theta = 0 and t = 1, so zero must count as positive
        // here.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        // Columns p and q are rotated first, then the rows on that result. Both old values are
        // read before either is written, and the two passes together zero the pair (p, q) up to
        // rounding and keep the matrix symmetric.
        for (int k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
      }
  }
  std::vector<double> eig(n);
  for (int i = 0; i < n; ++i) eig[i] = a[i * n + i];
  // Ascending order lets the caller find the rigid modes in the first six places.
  std::sort(eig.begin(), eig.end());
  return eig;
}

// Nodal displacements of the linear field u(x) = A x over the cube of edge h.
void LinearField(const double a[3][3], double h, double u[24]) {
  for (int k = 0; k < 8; ++k) {
    // Coordinates start at corner 0, so corner 6 lies at (0, h, h).
    const double x[3] = {(k & 1) * h, ((k >> 1) & 1) * h, ((k >> 2) & 1) * h};
    for (int c = 0; c < 3; ++c) u[3 * k + c] = a[c][0] * x[0] + a[c][1] * x[1] + a[c][2] * x[2];
  }
}

TEST(HexElement, StiffnessIsExactQuadratureWithRigidModes) {
  HexElement element;
  double ke[576];
  element.ComputeKe(kE, kNu, kH, ke);
  const std::vector<double> gauss = GaussKe(kE, kNu, kH);
  // Stiffness entries are of order 1e10, so tolerances are taken relative to the largest one.
  double scale = 0.0;
  for (double v : gauss) scale = std::max(scale, std::abs(v));
  for (int i = 0; i < 24; ++i) {
    double rowSum = 0.0;
    for (int j = 0; j < 24; ++j) {
      EXPECT_NEAR(ke[i * 24 + j], gauss[i * 24 + j], 1e-12 * scale) << i << " " << j;
      EXPECT_EQ(ke[i * 24 + j], ke[j * 24 + i]);
      // A row sum is the force under a unit translation along all three axes at once, which must
      // vanish.
      rowSum += ke[i * 24 + j];
    }
    EXPECT_NEAR(rowSum, 0.0, 1e-12 * scale);
  }
  // With the constants above this is 1e11 * 1.13 / 4.8762, about 2.317e10.
  EXPECT_NEAR(ke[0], kE * kH * (2.0 - 3.0 * kNu) / (9.0 * (1.0 + kNu) * (1.0 - 2.0 * kNu)), 1e-13 * ke[0]);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(ke[i * 25], ke[0]);
  EXPECT_EQ(element.Ke()[5], ke[5]);

  const std::vector<double> eig = SymmetricEigenvalues(std::vector<double>(ke, ke + 576), 24);
  // Three translations and three rotations cost no energy. The other 18 modes must be clearly
  // positive, which rules out spurious zero-energy modes such as those of one-point integration.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(eig[i], 0.0, 1e-10 * scale) << i;
  for (int i = 6; i < 24; ++i) EXPECT_GT(eig[i], 1e-3 * scale) << i;

  // The integer table behind Ke: symmetric, (8, 0, 16) on the diagonal, and row 0.
  const int row0[24][3] = {{8, 0, 16}, {0, 6, 6},  {0, 6, 6},  {-8, 0, 8},  {0, 6, -6},  {0, 6, -6},
                           {4, 0, -4}, {0, -6, 6}, {0, 3, 3},  {-4, 0, -2}, {0, -6, -6}, {0, 3, -3},
                           {4, 0, -4}, {0, 3, 3},  {0, -6, 6}, {-4, 0, -2}, {0, 3, -3},  {0, -6, -6},
                           {2, 0, -8}, {0, -3, 3}, {0, -3, 3}, {-2, 0, -4}, {0, -3, -3}, {0, -3, -3}};
  // The three integers multiply 1 - nu, nu and 0.5 - nu, in units of E h / (72 (1 - 2 nu)(1 +
  // nu)). The diagonal (8, 0, 16) gives 16 - 24 nu, or 9.04 at nu = 0.29.
  for (int j = 0; j < 24; ++j)
    for (int t = 0; t < 3; ++t) EXPECT_EQ(element.StiffnessCoefficients(0, j)[t], row0[j][t]) << j;
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(element.StiffnessCoefficients(i, i)[0], 8);
    EXPECT_EQ(element.StiffnessCoefficients(i, i)[1], 0);
    EXPECT_EQ(element.StiffnessCoefficients(i, i)[2], 16);
    for (int j = 0; j < 24; ++j)
      for (int t = 0; t < 3; ++t)
        EXPECT_EQ(element.StiffnessCoefficients(i, j)[t], element.StiffnessCoefficients(j, i)[t]);
  }
}

TEST(HexElement, GradientProductsMatchQuadrature) {
  HexElement element;
  // Six products for each of the 8 x 8 ordered corner pairs.
  std::vector<double> ninj(384);
  element.ComputeNiNj(ninj.data(), kH);
  EXPECT_NEAR(ninj[0], kH / 9.0, 1e-15);
  EXPECT_NEAR(ninj[3], kH / 6.0, 1e-15);
  EXPECT_NEAR(ninj[5], kH / 6.0, 1e-15);
  // Gradients of N_k are the x, y, z strain entries of B at the node's x DOF.
  std::vector<double> ref(384, 0.0);
  const double g = 1.0 / std::sqrt(3.0);
  for (int q = 0; q < 8; ++q) {
    const double p[3] = {(q & 1) ? g : -g, (q & 2) ? g : -g, (q & 4) ? g : -g};
    double b[6][24];
    BMatrix(p, kH, b);
    const double w = kH * kH * kH / 8.0;
    for (int a = 0; a < 8; ++a)
      for (int c = 0; c < 8; ++c) {
        const double ga[3] = {b[0][3 * a], b[1][3 * a + 1], b[2][3 * a + 2]};
        const double gc[3] = {b[0][3 * c], b[1][3 * c + 1], b[2][3 * c + 2]};
        double* o = &ref[(8 * a + c) * 6];
        o[0] += w * ga[0] * gc[0];
        o[1] += w * ga[1] * gc[1];
        o[2] += w * ga[2] * gc[2];
        // The mixed products add both orders of the axes, so for a corner with itself they hold
        // twice the integral: h / 6 where the plain one is h / 12.
        o[3] += w * (ga[0] * gc[1] + ga[1] * gc[0]);
        o[4] += w * (ga[2] * gc[1] + ga[1] * gc[2]);
        o[5] += w * (ga[0] * gc[2] + ga[2] * gc[0]);
      }
  }
  for (int i = 0; i < 384; ++i) EXPECT_NEAR(ninj[i], ref[i], 1e-15) << i;
}

TEST(HexElement, RecoveredStrainAndStressOfLinearFields) {
  HexElement element;
  double ke[576];
  element.ComputeKe(kE, kNu, kH, ke);
  // This call takes no material or edge length, so ComputeKe has to come first.
  element.ComputeStressMatrices();
  const double m = kE / ((1.0 - 2.0 * kNu) * (1.0 + kNu));

  // Uniform stretch: each node's x displacement equals its x coordinate.
  const double stretch[3][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double u[24];
  LinearField(stretch, kH, u);
  for (int k = 0; k < 8; ++k) {
    double s[6];
    element.Stress(k, u, s, 1.0);
    // The strain is (1, 0, 0, 0, 0, 0), so the stress is the first column of D.
    const double expected[6] = {m * (1 - kNu), m * kNu, m * kNu, 0, 0, 0};
    for (int r = 0; r < 6; ++r) EXPECT_NEAR(s[r], expected[r], 1e-12 * m) << k << " " << r;
    // With two equal lateral stresses, von Mises is the axial minus the lateral one: 0.71 m - 0.29
    // m = 0.42 m.
    EXPECT_NEAR(element.VonMises(k, u, 1.0), m * (1.0 - 2.0 * kNu), 1e-12 * m);
    EXPECT_NEAR(element.MeanStress(k, u, 2.0), 2.0 * m * (1.0 + kNu) / 3.0, 1e-12 * m);
    EXPECT_NEAR(element.EquivalentStrain(k, u), 2.0 / 9.0 * std::sqrt(2.0), 1e-12);
  }
  EXPECT_NEAR(element.EquivalentStrain(0, u), 0.3143, 5e-5);

  // Rigid translation: no stress anywhere.
  for (int k = 0; k < 8; ++k) {
    for (int c = 0; c < 3; ++c) u[3 * k + c] = 1e-3 * (c + 1);
  }
  for (int k = 0; k < 8; ++k) {
    double s[6];
    element.Stress(k, u, s, 1.0);
    for (double v : s) EXPECT_NEAR(v, 0.0, 1e-15 * m);
  }

  // A general linear field: the strain at every node is the symmetric gradient, the
  // energy is half of strain . D strain times the volume, and both mean stress
  // matrices equal D times the centre strain matrix.
  const double a[3][3] = {{0.3, -0.2, 0.5}, {0.1, -0.4, 0.7}, {-0.6, 0.25, 0.15}};
  LinearField(a, kH, u);
  // The values are (0.3, -0.4, 0.15, -0.1, 0.95, -0.1). The antisymmetric part of the gradient is
  // a rotation and must not show up in the strain.
  const double eps[6] = {a[0][0], a[1][1], a[2][2], a[0][1] + a[1][0], a[1][2] + a[2][1], a[2][0] + a[0][2]};
  for (int k = 0; k < 8; ++k) {
    double e[6];
    element.Strain(k, u, e);
    for (int r = 0; r < 6; ++r) EXPECT_NEAR(e[r], eps[r], 1e-12) << k << " " << r;
  }
  double d[6][6];
  Elasticity(kE, kNu, d);
  double energy = 0.0;
  for (int r = 0; r < 6; ++r)
    for (int q = 0; q < 6; ++q) energy += 0.5 * eps[r] * d[r][q] * eps[q];
  energy *= kH * kH * kH;
  EXPECT_NEAR(element.StrainEnergy(u, 1.0), energy, 1e-12 * energy);
  EXPECT_NEAR(element.StrainEnergy(u, 0.5), 0.5 * energy, 1e-12 * energy);
  for (int r = 0; r < 6; ++r)
    for (int j = 0; j < 24; ++j) {
      double centre = 0.0;
      // Each entry of B is a product of two factors 1 + s p. Over eight points placed
      // symmetrically about the centre their mean is 1, the centre value, which is why averaged
      // matrices can be compared with this one.
      for (int q = 0; q < 6; ++q) centre += d[r][q] * element.CentreStrainMatrix()[q * 24 + j];
      EXPECT_NEAR(element.CornerMeanStressMatrix()[r * 24 + j], centre, 1e-12 * m);
      EXPECT_NEAR(element.PointMeanStressMatrix()[r * 24 + j], centre, 1e-12 * m);
    }
}

// Pure shear in each coordinate plane: the only stress is tau = G gamma, and the
// von Mises stress of pure shear is sqrt(3) tau, which weighs the shear terms
// against the normal ones that the uniaxial case above checks.
TEST(HexElement, VonMisesOfPureShearIsRootThreeTimesTheShearStress) {
  HexElement element;
  double ke[576];
  element.ComputeKe(kE, kNu, kH, ke);
  element.ComputeStressMatrices();
  const double g = kE / (2.0 * (1.0 + kNu));
  const double gamma = 2e-3;
  // Displacement component c grows along axis a; the engineering shear strain of
  // the plane (c, a) is gamma, stored at index `component`.
  struct Case {
    int c, a, component;
  };
  for (const Case& shear : {Case{0, 1, 3}, Case{1, 2, 4}, Case{2, 0, 5}}) {
    double grad[3][3] = {};
    // Only one of the two crossed gradients is set, so the field is a shear plus a rotation, and
    // the engineering strain is still the full gamma.
    grad[shear.c][shear.a] = gamma;
    double u[24];
    LinearField(grad, kH, u);
    for (int k = 0; k < 8; ++k) {
      double s[6];
      element.Stress(k, u, s, 1.0);
      for (int r = 0; r < 6; ++r)
        EXPECT_NEAR(s[r], r == shear.component ? g * gamma : 0.0, 1e-12 * g) << shear.component << " " << k;
      // G is about 7.752e10, so tau is about 1.550e8 and von Mises about 2.685e8.
      EXPECT_NEAR(element.VonMises(k, u, 1.0), std::sqrt(3.0) * g * gamma, 1e-12 * g) << shear.component;
      EXPECT_NEAR(element.VonMises(k, u, 0.5), 0.5 * std::sqrt(3.0) * g * gamma, 1e-12 * g) << shear.component;
    }
  }
}

TEST(HexElement, JacobiWeight) {
  HexElement element;
  double ke[576];
  element.ComputeKe(kE, kNu, kH, ke);
  // 9.04 / 23.48 in units of E h / (72 (1 - 2 nu)(1 + nu)).
  EXPECT_NEAR(HexElement::JacobiWeight(ke), 9.04 / 23.48, 1e-12);
  EXPECT_NEAR(HexElement::JacobiWeight(ke), 0.385, 5e-4);
  // A zero diagonal leaves no usable ratio and must yield the fallback 0.5.
  ke[0] = 0.0;
  EXPECT_EQ(HexElement::JacobiWeight(ke), 0.5);
  // Clamped to [0.1, 2/3].
  double diagonalOnly[576] = {};
  diagonalOnly[0] = 1.0;
  // By the same ratio this row would give 2, above the upper bound.
  EXPECT_NEAR(HexElement::JacobiWeight(diagonalOnly), 2.0 / 3.0, 1e-15);
  double weak[576] = {};
  weak[0] = 1.0;
  weak[1] = -100.0;
  // Here the ratio would be 2 / 101, about 0.02, below the lower bound.
  EXPECT_NEAR(HexElement::JacobiWeight(weak), 0.1, 1e-15);
}

}  // namespace
