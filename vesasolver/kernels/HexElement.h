#pragma once

#include <cstdint>

// The 8-node trilinear voxel hexahedron: a cube of edge h with 3 degrees of freedom
// per node and an isotropic linear-elastic material. All voxels are the same cube, so
// one instance computes the 24 x 24 stiffness matrix, the gradient products and the
// strain and stress recovery matrices once per assembly.
//
// Local node k sits at xi, eta, zeta = -1 or +1 for bit 0, 1, 2 of k clear or set;
// local DOF 3k + c is the displacement of node k along axis c. Strain and stress
// vectors are xx, yy, zz, xy, yz, zx with engineering shear strains.
//
// The integrals are exact: every shape-function derivative is a signed product of
// linear factors held as one byte, and integrals of products of two such terms over
// the cube are small integers.
class HexElement {
 public:
  static constexpr int kDofs = 24;
  static constexpr int kStrains = 6;

  HexElement() { Init(); }
  ~HexElement() {}

  // Defaults h = 1, E = 2.8e10, nu = 0.35; builds the strain pattern, the material
  // pattern and the integer stiffness coefficients.
  void Init();
  // Stores E, nu and h and computes Ke into the element and into out (row-major).
  void ComputeKe(double youngsModulus, double poissonRatio, double h, double out[kDofs * kDofs]);
  // out[(8 a + b) 6 + i]: the element integrals of dNa/dx dNb/dx, dNa/dy dNb/dy,
  // dNa/dz dNb/dz and of the symmetric sums of the mixed products (xy, yz, zx).
  void ComputeNiNj(double out[8 * 8 * 6], double h) const;
  // Strain and stress recovery matrices from the stored E, nu and h.
  void ComputeStressMatrices();

  void Strain(int node, const double u[kDofs], double out[kStrains]) const;
  void Stress(int node, const double u[kDofs], double out[kStrains], double factor) const;
  double VonMises(int node, const double u[kDofs], double factor) const;
  double MeanStress(int node, const double u[kDofs], double factor) const;
  double EquivalentStrain(int node, const double u[kDofs]) const;
  double StrainEnergy(const double u[kDofs], double factor) const;
  // Relaxation weight of the Jacobi smoother for this element matrix.
  static double JacobiWeight(const double ke[kDofs * kDofs]);

  const double* Ke() const { return mKe; }
  const double* CornerStrainMatrix(int node) const { return mCornerStrain[node]; }
  const double* CornerStressMatrix(int node) const { return mCornerStress[node]; }
  const double* CentreStrainMatrix() const { return mCentreStrain; }
  const double* CornerMeanStressMatrix() const { return mCornerMeanStress; }
  // D B averaged over the eight inner points; the matrix the equation solver uses.
  const double* PointMeanStressMatrix() const { return mPointMeanStress; }
  // Integer coefficients (a, b, c) of Ke[i][j] in units of E h / (72 (1 - 2 nu)(1 + nu))
  // for the material terms (1 - nu), nu and (1/2 - nu).
  const std::int32_t* StiffnessCoefficients(int i, int j) const { return mCoefficients[i][j]; }

  double H() const { return mH; }
  double YoungsModulus() const { return mE; }
  double PoissonRatio() const { return mNu; }

 private:
  void Evaluate(const double point[3], double out[kStrains * kDofs]) const;
  void MaterialMatrix(double d[kStrains][kStrains]) const;

  std::uint8_t mStrainPattern[kStrains][kDofs];
  std::int32_t mCoefficients[kDofs][kDofs][3];
  std::uint8_t mMaterialPattern[kStrains][kStrains];
  double mH = 1.0;
  double mE = 2.8e10;
  double mNu = 0.35;
  double mKe[kDofs * kDofs];
  double mCornerStrain[8][kStrains * kDofs];
  double mCornerStress[8][kStrains * kDofs];
  double mCentreStrain[kStrains * kDofs];
  double mCornerMeanStress[kStrains * kDofs];
  double mPointMeanStress[kStrains * kDofs];
};
