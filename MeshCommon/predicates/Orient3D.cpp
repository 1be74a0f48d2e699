/*
 * Finds the sign of det[a - d; b - d; c - d] in stages, each returning as soon as its error bound
 * settles the sign. Orient3D evaluates it in plain doubles and hands its permanent to
 * Orient3DAdaptive, which scales its own bounds by the same number. That stage expands the
 * determinant of the rounded differences, then corrects for their rounding, and as a last resort
 * calls Orient3DExact, which starts again from the untranslated coordinates. Values from different
 * stages differ in accuracy, so only the sign is comparable between calls.
 */
#include "MeshCommon/predicates/Orient3D.h"

#include <cmath>

#include "MeshCommon/predicates/ExpansionArithmetic.h"
#include "MeshCommon/predicates/PredicateConstants.h"
#include "MeshCommon/predicates/PredicateCounters.h"

#ifdef __FAST_MATH__
#error "the exact predicates need IEEE arithmetic: build this file without -ffast-math"
#endif

using expansion::CrossDifference;
using expansion::TwoDiffTail;

namespace {

const PredicateConstants& Constants() {
  // Bound on the first call only; later calls reuse the reference without running the
  // initialisation again.
  static const PredicateConstants& constants = InitPredicateConstants();
  return constants;
}

}  // namespace

double Orient3D(const double* a, const double* b, const double* c, const double* d) {
  predicate_counting::Count(predicate_counting::kOrient3DCalls);

  const double adx = a[0] - d[0], ady = a[1] - d[1], adz = a[2] - d[2];
  const double bdx = b[0] - d[0], bdy = b[1] - d[1], bdz = b[2] - d[2];
  const double cdx = c[0] - d[0], cdy = c[1] - d[1], cdz = c[2] - d[2];

  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;

  // Expanded along z: adz (b x c)_z + bdz (c x a)_z + cdz (a x b)_z.
  const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);

  // The same products without cancellation, which gives the scale of the rounding error. With
  // bdxcdy = cdxbdy = 6 and adz = 2, the first term adds 0 to det but 24 here.
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
  const double errbound = Constants().o3derrboundA * permanent;
  // Strict, so det = 0 with a zero bound goes on to the adaptive stage, whose >= test then returns
  // 0.
  if (det > errbound || -det > errbound) return det;

  predicate_counting::Count(predicate_counting::kOrient3DAdaptive);
  return Orient3DAdaptive(a, b, c, d, permanent);
}

// permanent must come from these same four points, since every bound below is a multiple of it.
double Orient3DAdaptive(const double* a, const double* b, const double* c, const double* d,
                        double permanent) {
  const PredicateConstants& k = Constants();
  const double s = k.splitter;

  const double adx = a[0] - d[0], ady = a[1] - d[1], adz = a[2] - d[2];
  const double bdx = b[0] - d[0], bdy = b[1] - d[1], bdz = b[2] - d[2];
  const double cdx = c[0] - d[0], cdy = c[1] - d[1], cdz = c[2] - d[2];

  // The determinant of the rounded differences, exactly.
  double bc[4], ca[4], ab[4];
  // The cyclic order bc, ca, ab lets all three scaled minors be added with a plus sign.
  CrossDifference(bdx, cdy, cdx, bdy, s, bc);
  CrossDifference(cdx, ady, adx, cdy, s, ca);
  CrossDifference(adx, bdy, bdx, ady, s, ab);
  // Scaling doubles the 4 components to at most 8; the sums then need 8 + 8 = 16 and 16 + 8 = 24.
  double adet[8], bdet[8], cdet[8], abdet[16], fin[24];
  const int aLen = ScaleExpansion(4, bc, adz, adet);
  const int bLen = ScaleExpansion(4, ca, bdz, bdet);
  const int cLen = ScaleExpansion(4, ab, cdz, cdet);
  const int abLen = ExpansionSum(aLen, adet, bLen, bdet, abdet);
  const int finLen = ExpansionSum(abLen, abdet, cLen, cdet, fin);

  double det = ExpansionEstimate(finLen, fin);
  double errbound = k.o3derrboundB * permanent;
  if (det >= errbound || -det >= errbound) return det;

  // The differences were rounded; their errors are all that separates this
  // determinant from the true one.
  const double adxtail = TwoDiffTail(a[0], d[0], adx);
  const double adytail = TwoDiffTail(a[1], d[1], ady);
  const double adztail = TwoDiffTail(a[2], d[2], adz);
  const double bdxtail = TwoDiffTail(b[0], d[0], bdx);
  const double bdytail = TwoDiffTail(b[1], d[1], bdy);
  const double bdztail = TwoDiffTail(b[2], d[2], bdz);
  const double cdxtail = TwoDiffTail(c[0], d[0], cdx);
  const double cdytail = TwoDiffTail(c[1], d[1], cdy);
  const double cdztail = TwoDiffTail(c[2], d[2], cdz);
  // With no tails the differences were exact, so fin is the true determinant. For example 3 - 1
  // leaves no tail, while 1 - 2^-60 rounds to 1 and leaves -2^-60.
  if (adxtail == 0.0 && adytail == 0.0 && adztail == 0.0 && bdxtail == 0.0 && bdytail == 0.0 &&
      bdztail == 0.0 && cdxtail == 0.0 && cdytail == 0.0 && cdztail == 0.0) {
    return det;
  }

  // First-order correction along the tails.
  errbound = k.o3derrboundC * permanent + k.resulterrbound * std::fabs(det);
  // The product rule on each minor: terms with one tail are kept, and products of two tails are
  // left to the error bound.
  const double bcEps = (bdx * cdytail + cdy * bdxtail) - (bdy * cdxtail + cdx * bdytail);
  const double caEps = (cdx * adytail + ady * cdxtail) - (cdy * adxtail + adx * cdytail);
  const double abEps = (adx * bdytail + bdy * adxtail) - (ady * bdxtail + bdx * adytail);
  // Each row adds z times the change of its minor, plus the tail of z times the minor itself.
  det += (adz * bcEps + adztail * (bdx * cdy - bdy * cdx)) +
         (bdz * caEps + bdztail * (cdx * ady - cdy * adx)) +
         (cdz * abEps + cdztail * (adx * bdy - ady * bdx));
  if (det >= errbound || -det >= errbound) return det;

  predicate_counting::Count(predicate_counting::kOrient3DExact);
  return Orient3DExact(a, b, c, d);
}

double Orient3DExact(const double* a, const double* b, const double* c, const double* d) {
  // The determinant of the rows (x, y, z, 1), equal to det[a - d; b - d; c - d],
  // expanded along z:
  //   a_z T(b, c, d) - b_z T(a, c, d) + c_z T(a, b, d) - d_z T(a, b, c),
  // where T(p, q, r) = pq + qr - pr is the determinant of the rows (x, y, 1)
  // and pq = p_x q_y - q_x p_y.
  const double s = Constants().splitter;
  double ab[4], ac[4], ad[4], bc[4], bd[4], cd[4];
  CrossDifference(a[0], b[1], b[0], a[1], s, ab);
  CrossDifference(a[0], c[1], c[0], a[1], s, ac);
  CrossDifference(a[0], d[1], d[0], a[1], s, ad);
  CrossDifference(b[0], c[1], c[0], b[1], s, bc);
  CrossDifference(b[0], d[1], d[0], b[1], s, bd);
  CrossDifference(c[0], d[1], d[0], c[1], s, cd);

  // Arguments must come as pq, qr, pr, because the third is subtracted. For (0,0), (1,0), (0,1)
  // the minors are 0, 1, 0 and the result is 1.
  auto triple = [](const double* pq, const double* qr, const double* pr, double* out) {
    double negPr[4], sum8[8];
    NegateExpansion(4, pr, negPr);
    const int n = ExpansionSum(4, pq, 4, qr, sum8);
    return ExpansionSum(n, sum8, 4, negPr, out);
  };
  double bcd[12], acd[12], abd[12], abc[12];
  const int bcdLen = triple(bc, cd, bd, bcd);
  const int acdLen = triple(ac, cd, ad, acd);
  const int abdLen = triple(ab, bd, ad, abd);
  const int abcLen = triple(ab, bc, ac, abc);

  double aTerm[24], bTerm[24], cTerm[24], dTerm[24], abTerms[48], cdTerms[48], det[96];
  // The alternating signs go into the z factor, as negating a double is exact.
  const int aLen = ScaleExpansion(bcdLen, bcd, a[2], aTerm);
  const int bLen = ScaleExpansion(acdLen, acd, -b[2], bTerm);
  const int cLen = ScaleExpansion(abdLen, abd, c[2], cTerm);
  const int dLen = ScaleExpansion(abcLen, abc, -d[2], dTerm);
  const int abLen = ExpansionSum(aLen, aTerm, bLen, bTerm, abTerms);
  const int cdLen = ExpansionSum(cLen, cTerm, dLen, dTerm, cdTerms);
  const int detLen = ExpansionSum(abLen, abTerms, cdLen, cdTerms, det);
  // Components run from smallest to largest, and the last outweighs the rest together, so it
  // carries the sign. This needs detLen >= 1 even for a zero determinant.
  return det[detLen - 1];
}
