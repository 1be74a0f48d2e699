#include "vesasolver/kernels/QuadElement.h"

#include <cmath>

namespace {

// Derivatives of the shape function of node k in natural coordinates at (xi, eta).
void NaturalGradient(int k, double xi, double eta, double& dXi, double& dEta) {
  const double sx = (k & 1) ? 1.0 : -1.0;
  const double sy = (k & 2) ? 1.0 : -1.0;
  dXi = 0.25 * sx * (1.0 + sy * eta);
  dEta = 0.25 * sy * (1.0 + sx * xi);
}

// The 3 x 8 strain-displacement matrix at (xi, eta) of a square of edge h.
void StrainMatrix(double xi, double eta, double h, double b[3][8]) {
  const double scale = 2.0 / h;
  for (int k = 0; k < 4; ++k) {
    double dXi, dEta;
    NaturalGradient(k, xi, eta, dXi, dEta);
    const double dx = dXi * scale, dy = dEta * scale;
    b[0][2 * k] = dx;
    b[0][2 * k + 1] = 0.0;
    b[1][2 * k] = 0.0;
    b[1][2 * k + 1] = dy;
    b[2][2 * k] = dy;
    b[2][2 * k + 1] = dx;
  }
}

}  // namespace

void QuadElement::ComputeKe(double youngsModulus, double poissonRatio, double h, double out[kDofs * kDofs]) {
  const double nu = poissonRatio;
  const double m = youngsModulus / (1.0 - nu * nu);
  const double d[3][3] = {{m, m * nu, 0.0}, {m * nu, m, 0.0}, {0.0, 0.0, m * 0.5 * (1.0 - nu)}};
  const double g = 1.0 / std::sqrt(3.0);
  // Jacobian determinant (h / 2)^2 times the thickness h; the Gauss weights are 1.
  const double factor = 0.25 * h * h * h;
  for (int i = 0; i < kDofs * kDofs; ++i) out[i] = 0.0;
  for (int q = 0; q < 4; ++q) {
    double b[3][8];
    StrainMatrix((q & 1) ? g : -g, (q & 2) ? g : -g, h, b);
    double db[3][8];
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < kDofs; ++j) db[r][j] = d[r][0] * b[0][j] + d[r][1] * b[1][j] + d[r][2] * b[2][j];
    for (int i = 0; i < kDofs; ++i)
      for (int j = 0; j < kDofs; ++j)
        out[kDofs * i + j] += factor * (b[0][i] * db[0][j] + b[1][i] * db[1][j] + b[2][i] * db[2][j]);
  }
}

void QuadElement::CentreStrain(const double u[kDofs], double h, double out[3]) {
  double b[3][8];
  StrainMatrix(0.0, 0.0, h, b);
  for (int r = 0; r < 3; ++r) {
    out[r] = 0.0;
    for (int j = 0; j < kDofs; ++j) out[r] += b[r][j] * u[j];
  }
}
