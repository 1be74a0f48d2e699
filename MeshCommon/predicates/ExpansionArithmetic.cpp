#include "MeshCommon/predicates/ExpansionArithmetic.h"

#include <cmath>

#include "MeshCommon/predicates/PredicateConstants.h"

#ifdef __FAST_MATH__
#error "the exact predicates need IEEE arithmetic: build this file without -ffast-math"
#endif

using expansion::FastTwoSum;
using expansion::Split;
using expansion::TwoProductPresplit;
using expansion::TwoSum;

namespace {

double Splitter() {
  static const double splitter = InitPredicateConstants().splitter;
  return splitter;
}

}  // namespace

int ExpansionSum(int elen, const double* e, int flen, const double* f, double* h) {
  // Merge e and f by increasing magnitude and add the merged components into
  // a running sum q, emitting each rounding error below it; the errors come
  // out in increasing magnitude and do not overlap.
  int ei = 0;
  int fi = 0;
  auto takeSmaller = [&]() {
    if (fi >= flen || (ei < elen && std::fabs(e[ei]) <= std::fabs(f[fi]))) return e[ei++];
    return f[fi++];
  };
  const int total = elen + flen;
  int hlen = 0;
  double q = takeSmaller();
  double err;
  if (ei + fi < total) {
    // The second component is at least as large as the first, so the
    // cheaper sum is exact here.
    const double next = takeSmaller();
    FastTwoSum(next, q, q, err);
    if (err != 0.0) h[hlen++] = err;
  }
  while (ei + fi < total) {
    const double next = takeSmaller();
    TwoSum(q, next, q, err);
    if (err != 0.0) h[hlen++] = err;
  }
  if (q != 0.0 || hlen == 0) h[hlen++] = q;
  return hlen;
}

int ScaleExpansion(int elen, const double* e, double b, double* h) {
  const double splitter = Splitter();
  double bHi, bLo;
  Split(b, splitter, bHi, bLo);
  int hlen = 0;
  double q, err;
  TwoProductPresplit(e[0], b, bHi, bLo, splitter, q, err);
  if (err != 0.0) h[hlen++] = err;
  for (int i = 1; i < elen; ++i) {
    double product1, product0, sum;
    TwoProductPresplit(e[i], b, bHi, bLo, splitter, product1, product0);
    TwoSum(q, product0, sum, err);
    if (err != 0.0) h[hlen++] = err;
    FastTwoSum(product1, sum, q, err);
    if (err != 0.0) h[hlen++] = err;
  }
  if (q != 0.0 || hlen == 0) h[hlen++] = q;
  return hlen;
}

double ExpansionEstimate(int elen, const double* e) {
  double sum = e[0];
  for (int i = 1; i < elen; ++i) sum += e[i];
  return sum;
}

void NegateExpansion(int elen, const double* e, double* h) {
  for (int i = 0; i < elen; ++i) h[i] = -e[i];
}
