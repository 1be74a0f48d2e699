/*
 * Builds the stiffness, gradient-product and strain and stress recovery matrices of the cube
 * element and evaluates nodal results from them. Init turns the derivative bytes into a strain
 * pattern and reduces the exact integrals to integer coefficients that depend on neither material
 * nor edge; ComputeKe scales these and stores E, nu and h. ComputeStressMatrices reads the stored
 * values, so it has to run after ComputeKe and again whenever they change. The corner results
 * multiply its matrices by the element's displacements, while StrainEnergy needs only Ke.
 * ComputeNiNj takes its own h and depends on neither call.
 */
#include "vesasolver/kernels/HexElement.h"

#include <cmath>
#include <cstring>

namespace {

// 8 dN_k/dxi, 8 dN_k/deta, 8 dN_k/dzeta of nodes 0 to 7 as derivative-term bytes:
// bit 7 the sign, bits 0-1 the factor in xi (1: 1 - xi, 2: 1 + xi), bits 2-3 in eta
// (4, 8), bits 4-5 in zeta (16, 32).
const std::uint8_t kDx[8] = {0x94, 0x14, 0x98, 0x18, 0xA4, 0x24, 0xA8, 0x28};
const std::uint8_t kDy[8] = {0x91, 0x92, 0x11, 0x12, 0xA1, 0xA2, 0x21, 0x22};
const std::uint8_t kDz[8] = {0x85, 0x86, 0x89, 0x8A, 0x05, 0x06, 0x09, 0x0A};

// Integral over the natural cube of the product of two terms, times 27: per
// coordinate 8 for equal factors, 4 for opposite ones, 6 when a term has none.
int ProductIntegral(std::uint8_t a, std::uint8_t b) {
  // A zero byte marks an entry absent from the strain pattern, not a constant term; without this
  // test it would integrate to 6 x 6 x 6 = 216.
  if (a == 0 || b == 0) return 0;
  int value = 1;
  for (int shift = 0; shift < 6; shift += 2) {
    const int fa = (a >> shift) & 3, fb = (b >> shift) & 3;
    // In the order xi, eta, zeta, dN0/dxi (0x94) with itself gives 6 x 8 x 8 = 384, and with
    // dN0/deta (0x91) 6 x 6 x 8 = 288. The 1/8 of each shape function is left to the callers'
    // scales.
    value *= (fa == 0 || fb == 0) ? 6 : (fa == fb ? 8 : 4);
  }
  return ((a ^ b) & 0x80) ? -value : value;
}

// The term at a natural point, times the scale.
double EvaluateTerm(std::uint8_t term, const double p[3], double scale) {
  if (term == 0) return 0.0;
  double value = scale;
  for (int axis = 0; axis < 3; ++axis) {
    const int f = (term >> (2 * axis)) & 3;
    if (f == 1) value *= 1.0 - p[axis];
    if (f == 2) value *= 1.0 + p[axis];
  }
  return (term & 0x80) ? -value : value;
}

const std::uint8_t* Descriptor(int index) {
  // Rows 0-7 x derivatives, 8-15 y, 16-23 z.
  static const std::uint8_t* const kRows[3] = {kDx, kDy, kDz};
  return &kRows[index / 8][index % 8];
}

}  // namespace

void HexElement::Init() {
  mH = 1.0;
  mE = 2.8e10;
  mNu = 0.35;
  // Ke stays zero until ComputeKe has run and the recovery matrices until ComputeStressMatrices
  // has, so results asked for earlier come out as zero.
  std::memset(mStrainPattern, 0, sizeof(mStrainPattern));
  std::memset(mCoefficients, 0, sizeof(mCoefficients));
  std::memset(mMaterialPattern, 0, sizeof(mMaterialPattern));
  std::memset(mKe, 0, sizeof(mKe));
  std::memset(mCornerStrain, 0, sizeof(mCornerStrain));
  std::memset(mCornerStress, 0, sizeof(mCornerStress));
  std::memset(mCentreStrain, 0, sizeof(mCentreStrain));
  std::memset(mCornerMeanStress, 0, sizeof(mCornerMeanStress));
  std::memset(mPointMeanStress, 0, sizeof(mPointMeanStress));

  for (int k = 0; k < 8; ++k) {
    mStrainPattern[0][3 * k] = kDx[k];
    mStrainPattern[1][3 * k + 1] = kDy[k];
    mStrainPattern[2][3 * k + 2] = kDz[k];
    // Engineering shear xy is du/dy + dv/dx, so a shear row holds two derivatives per node, each
    // in the column of the displacement it differentiates.
    mStrainPattern[3][3 * k] = kDy[k];
    mStrainPattern[3][3 * k + 1] = kDx[k];
    mStrainPattern[4][3 * k + 1] = kDz[k];
    mStrainPattern[4][3 * k + 2] = kDy[k];
    mStrainPattern[5][3 * k] = kDz[k];
    mStrainPattern[5][3 * k + 2] = kDx[k];
  }

  // 1 = (1 - nu), 2 = nu, 3 = (1/2 - nu).
  const std::uint8_t material[kStrains][kStrains] = {{1, 2, 2, 0, 0, 0}, {2, 1, 2, 0, 0, 0},
                                                     {2, 2, 1, 0, 0, 0}, {0, 0, 0, 3, 0, 0},
                                                     {0, 0, 0, 0, 3, 0}, {0, 0, 0, 0, 0, 3}};
  std::memcpy(mMaterialPattern, material, sizeof(material));

  for (int i = 0; i < kDofs; ++i) {
    for (int j = 0; j < kDofs; ++j) {
      int sums[3] = {0, 0, 0};
      for (int r = 0; r < kStrains; ++r) {
        for (int q = 0; q < kStrains; ++q) {
          const int t = mMaterialPattern[r][q];
          if (t == 0) continue;
          // Sums the integral of B^T D B separately per material term. For i = j = 0 the strain
          // rows 0, 3 and 5 give 384 each, the first under 1 - nu and the other two under 1/2 -
          // nu, so the coefficients become (8, 0, 16).
          sums[t - 1] += ProductIntegral(mStrainPattern[r][j], mStrainPattern[q][i]);
        }
      }
      // Every sum is a multiple of 48.
      for (int t = 0; t < 3; ++t) mCoefficients[i][j][t] = sums[t] / 48;
    }
  }
}

void HexElement::ComputeKe(double youngsModulus, double poissonRatio, double h, double out[kDofs * kDofs]) {
  mE = youngsModulus;
  mNu = poissonRatio;
  mH = h;
  // The divisor vanishes at nu = 1/2 and nu = -1, so nu has to lie between them. The 72 is the
  // 3456 of ComputeNiNj over the 48 already divided out of the coefficients.
  const double d = youngsModulus * h / ((1.0 - 2.0 * poissonRatio) * (1.0 + poissonRatio)) / 72.0;
  const double terms[3] = {1.0 - poissonRatio, poissonRatio, 0.5 - poissonRatio};
  for (int i = 0; i < kDofs; ++i) {
    for (int j = 0; j < kDofs; ++j) {
      const std::int32_t* c = mCoefficients[i][j];
      mKe[i * kDofs + j] = d * (c[0] * terms[0] + c[1] * terms[1] + c[2] * terms[2]);
    }
  }
  // When out is the element's own array the result is already in place, and memcpy must not get
  // overlapping ranges.
  if (out != mKe) std::memcpy(out, mKe, sizeof(mKe));
}

void HexElement::ComputeNiNj(double out[8 * 8 * 6], double h) const {
  int n[kDofs][kDofs];
  for (int a = 0; a < kDofs; ++a)
    for (int b = 0; b < kDofs; ++b) n[a][b] = ProductIntegral(*Descriptor(a), *Descriptor(b));
  // Two derivatives bring (1/8 x 2/h)^2, the volume (h/2)^3 and ProductIntegral its 27, which
  // together make h / 3456.
  const double scale = h / 3456.0;
  for (int a = 0; a < 8; ++a) {
    const int xa = a, ya = 8 + a, za = 16 + a;
    for (int b = 0; b < 8; ++b) {
      const int xb = b, yb = 8 + b, zb = 16 + b;
      double* o = out + (8 * a + b) * 6;
      o[0] = n[xa][xb] * scale;
      o[1] = n[ya][yb] * scale;
      o[2] = n[za][zb] * scale;
      // The mixed entries hold both orders added, not averaged: for a = b = 0 this is (288 + 288)
      // / 3456 h = h / 6, where o[0] is 384 / 3456 h = h / 9.
      o[3] = (n[xa][yb] + n[ya][xb]) * scale;
      o[4] = (n[za][yb] + n[ya][zb]) * scale;
      o[5] = (n[xa][zb] + n[za][xb]) * scale;
    }
  }
}

void HexElement::Evaluate(const double point[3], double out[kStrains * kDofs]) const {
  // The 1/8 of the shape function times the 2/h that converts natural to physical derivatives,
  // with the stored edge.
  const double s = 1.0 / (4.0 * mH);
  for (int r = 0; r < kStrains; ++r)
    for (int j = 0; j < kDofs; ++j) out[r * kDofs + j] = EvaluateTerm(mStrainPattern[r][j], point, s);
}

void HexElement::MaterialMatrix(double d[kStrains][kStrains]) const {
  const double m = mE / ((1.0 - 2.0 * mNu) * (1.0 + mNu));
  // Indexed directly by the pattern codes, so the order has to match the codes set in Init, with 0
  // for an empty entry.
  const double values[4] = {0.0, 1.0 - mNu, mNu, 0.5 - mNu};
  for (int r = 0; r < kStrains; ++r)
    for (int q = 0; q < kStrains; ++q) d[r][q] = m * values[mMaterialPattern[r][q]];
}

void HexElement::ComputeStressMatrices() {
  double d[kStrains][kStrains];
  MaterialMatrix(d);
  auto applyMaterial = [&](const double* b, double* out) {
    for (int r = 0; r < kStrains; ++r)
      for (int j = 0; j < kDofs; ++j) {
        double sum = 0.0;
        for (int q = 0; q < kStrains; ++q) sum += d[r][q] * b[q * kDofs + j];
        out[r * kDofs + j] = sum;
      }
  };

  // Both means are accumulated over the corners below, so a repeated call has to start from zero
  // again.
  std::memset(mCornerMeanStress, 0, sizeof(mCornerMeanStress));
  std::memset(mPointMeanStress, 0, sizeof(mPointMeanStress));
  const double inner = 0.57735;
  double strain[kStrains * kDofs];
  double stress[kStrains * kDofs];
  for (int k = 0; k < 8; ++k) {
    const double sign[3] = {(k & 1) ? 1.0 : -1.0, (k & 2) ? 1.0 : -1.0, (k & 4) ? 1.0 : -1.0};
    Evaluate(sign, mCornerStrain[k]);
    applyMaterial(mCornerStrain[k], mCornerStress[k]);
    const double point[3] = {inner * sign[0], inner * sign[1], inner * sign[2]};
    Evaluate(point, strain);
    applyMaterial(strain, stress);
    for (int e = 0; e < kStrains * kDofs; ++e) {
      mCornerMeanStress[e] += 0.125 * mCornerStress[k][e];
      // The parts linear and bilinear in the coordinates cancel over the eight sign combinations,
      // so both means equal D times the centre strain matrix apart from rounding.
      mPointMeanStress[e] += 0.125 * stress[e];
    }
  }
  // At the centre every factor is 1.
  const double centre[3] = {0.0, 0.0, 0.0};
  Evaluate(centre, mCentreStrain);
}

void HexElement::Strain(int node, const double u[kDofs], double out[kStrains]) const {
  const double* b = mCornerStrain[node];
  for (int r = 0; r < kStrains; ++r) {
    double sum = 0.0;
    for (int j = 0; j < kDofs; ++j) sum += b[r * kDofs + j] * u[j];
    out[r] = sum;
  }
}

void HexElement::Stress(int node, const double u[kDofs], double out[kStrains], double factor) const {
  const double* db = mCornerStress[node];
  for (int r = 0; r < kStrains; ++r) {
    double sum = 0.0;
    for (int j = 0; j < kDofs; ++j) sum += db[r * kDofs + j] * u[j];
    // Stress is linear in E, so an element with the same nu but another modulus can share these
    // matrices and pass the ratio of the moduli as factor.
    out[r] = factor * sum;
  }
}

double HexElement::VonMises(int node, const double u[kDofs], double factor) const {
  double s[kStrains];
  Stress(node, u, s, factor);
  const double a = s[0] - s[1], b = s[1] - s[2], c = s[2] - s[0];
  // A single normal stress of 100 gives differences 100, 0 and -100 and thus sqrt(0.5 x 20000) =
  // 100; three equal normal stresses without shear give 0.
  return std::sqrt(0.5 * (a * a + b * b + c * c + 6.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
}

double HexElement::MeanStress(int node, const double u[kDofs], double factor) const {
  double s[kStrains];
  Stress(node, u, s, factor);
  return (s[0] + s[1] + s[2]) / 3.0;
}

double HexElement::EquivalentStrain(int node, const double u[kDofs]) const {
  double e[kStrains];
  Strain(node, u, e);
  const double a = e[0] - e[1], b = e[1] - e[2], c = e[2] - e[0];
  return (2.0 / 9.0) * std::sqrt(1.5 * (e[3] * e[3] + e[4] * e[4] + e[5] * e[5]) + a * a + b * b + c * c);
}

double HexElement::StrainEnergy(const double u[kDofs], double factor) const {
  double energy = 0.0;
  for (int i = 0; i < kDofs; ++i) {
    double row = 0.0;
    for (int j = 0; j < kDofs; ++j) row += mKe[i * kDofs + j] * u[j];
    energy += u[i] * row;
  }
  // Half of u^T Ke u; like the stress it scales linearly with the modulus, so factor is applied
  // once at the end.
  return factor * 0.5 * energy;
}

double HexElement::JacobiWeight(const double ke[kDofs * kDofs]) {
  // Written as a negated comparison so that a NaN diagonal takes the default too, as does a matrix
  // still all zero.
  if (!(ke[0] > 0.0)) return 0.5;
  double negativeSum = 0.0;
  for (int j = 1; j < kDofs; ++j)
    if (ke[j] < 0.0) negativeSum -= ke[j];
  // Only the first row is examined. Without negative entries the quotient is infinite and the
  // upper clamp brings it to 2/3; a diagonal of 8 against a negative sum of 16 gives 0.5.
  double weight = ke[0] / negativeSum;
  if (weight < 0.1) weight = 0.1;
  if (weight > 2.0 / 3.0) weight = 2.0 / 3.0;
  return weight;
}
