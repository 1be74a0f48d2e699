#pragma once
// Exact arithmetic on floating-point expansions.
//
// An expansion is an array of doubles whose exact (unrounded) sum is the value
// it stands for. The arrays here are nonoverlapping and ordered by increasing
// magnitude, so the last component is the largest and carries the sign of the
// whole. The two-term operations below return the rounded result x and its
// rounding error y, with x + y exactly equal to the true result.
//
// Every step relies on each operation being rounded exactly once, to nearest:
// files that compute with these functions are compiled with
// -ffp-contract=off (no fused multiply-add) and never with -ffast-math.
// Exactness holds as long as no intermediate overflows or underflows.

namespace expansion {

// a + b = x + y, given |a| >= |b| (or a == 0).
inline void FastTwoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bVirtual = x - a;
  y = b - bVirtual;
}

// a + b = x + y for any a and b.
inline void TwoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bVirtual = x - a;
  const double aVirtual = x - bVirtual;
  const double bRoundoff = b - bVirtual;
  const double aRoundoff = a - aVirtual;
  y = aRoundoff + bRoundoff;
}

// The error y of x = fl(a - b), so that a - b = x + y.
inline double TwoDiffTail(double a, double b, double x) {
  const double bVirtual = a - x;
  const double aVirtual = x + bVirtual;
  const double bRoundoff = bVirtual - b;
  const double aRoundoff = a - aVirtual;
  return aRoundoff + bRoundoff;
}

// a - b = x + y for any a and b.
inline void TwoDiff(double a, double b, double& x, double& y) {
  x = a - b;
  y = TwoDiffTail(a, b, x);
}

// a = hi + lo with both halves of at most 26 significant bits, so that products
// of halves are exact. splitter is 2^27 + 1.
inline void Split(double a, double splitter, double& hi, double& lo) {
  const double c = splitter * a;
  const double aBig = c - a;
  hi = c - aBig;
  lo = a - hi;
}

// a * b = x + y, with b already split into bHi + bLo.
inline void TwoProductPresplit(double a, double b, double bHi, double bLo, double splitter,
                               double& x, double& y) {
  x = a * b;
  double aHi, aLo;
  Split(a, splitter, aHi, aLo);
  const double err1 = x - aHi * bHi;
  const double err2 = err1 - aLo * bHi;
  const double err3 = err2 - aHi * bLo;
  y = aLo * bLo - err3;
}

// a * b = x + y (Dekker's product).
inline void TwoProduct(double a, double b, double splitter, double& x, double& y) {
  double bHi, bLo;
  Split(b, splitter, bHi, bLo);
  TwoProductPresplit(a, b, bHi, bLo, splitter, x, y);
}

// (a1 + a0) - b = x2 + x1 + x0, a three-component expansion (zeros kept).
inline void TwoOneDiff(double a1, double a0, double b, double& x2, double& x1, double& x0) {
  double i;
  TwoDiff(a0, b, i, x0);
  TwoSum(a1, i, x2, x1);
}

// (a1 + a0) - (b1 + b0) = x[3] + x[2] + x[1] + x[0], a four-component
// expansion in increasing magnitude (zeros kept).
inline void TwoTwoDiff(double a1, double a0, double b1, double b0, double x[4]) {
  double j, k;
  TwoOneDiff(a1, a0, b0, j, k, x[0]);
  TwoOneDiff(j, k, b1, x[3], x[2], x[1]);
}

// p * q - r * s exactly, as a four-component expansion: the 2x2 determinant
// that every predicate is built from.
inline void CrossDifference(double p, double q, double r, double s, double splitter,
                            double x[4]) {
  double pq1, pq0, rs1, rs0;
  TwoProduct(p, q, splitter, pq1, pq0);
  TwoProduct(r, s, splitter, rs1, rs0);
  TwoTwoDiff(pq1, pq0, rs1, rs0, x);
}

}  // namespace expansion

// h = e + f exactly (fast expansion sum with zero elimination). e and f are
// nonoverlapping and ordered by increasing magnitude (zero components
// allowed); h gets the same properties, without zeros, and room for
// elen + flen components. Returns the number of components written, at least
// one: a zero sum is the single component 0.
int ExpansionSum(int elen, const double* e, int flen, const double* f, double* h);

// h = e * b exactly, with zero elimination; h has room for 2 * elen
// components. Returns the number written, at least one.
int ScaleExpansion(int elen, const double* e, double b, double* h);

// The sum of the components, added from the smallest up: an approximation of
// the expansion's value.
double ExpansionEstimate(int elen, const double* e);

// h = -e, component by component (exact); h may be e.
void NegateExpansion(int elen, const double* e, double* h);
