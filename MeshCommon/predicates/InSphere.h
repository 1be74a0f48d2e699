#pragma once
// The exact insphere test: on which side of the sphere through a, b, c, d the
// point e lies, with the correct sign for every input of finite doubles.
//
// Each point is three consecutive doubles x, y, z; nothing is written.
//
// Sign: with a, b, c, d positively oriented (Orient3D(a, b, c, d) > 0, that
// is det[a - d; b - d; c - d] > 0, the orientation in which both meshers
// store their tetrahedra) the result is positive when e lies strictly inside
// the sphere, negative when strictly outside, and exactly zero when the five
// points are cospherical. With a, b, c, d negatively oriented the sign is
// reversed; swapping any two of a, b, c, d reverses it.
//
// The value is the 4x4 determinant of the rows (p - e, |p - e|^2) for p = a,
// b, c, d, or an approximation of it with the correct sign. Callers use only
// the sign.
//
// It works in stages: a floating-point filter that decides almost every
// call, the same filter in extended precision, an adaptive stage on floating-point expansions for nearly cospherical
// input, and an exact stage. No stage allocates.

// The filter: computes the determinant in double precision together with a
// bound on its rounding error, and returns the determinant unchanged when its
// sign is certain; otherwise hands over to InSphereAdaptive.
double InSphere(const double* a, const double* b, const double* c, const double* d,
                const double* e);

// The sign of InSphere for the same points, not its value: the filter's
// determinant when certain, else a value of the same sign as the exact
// determinant (zero exactly when the points are cospherical). Callers that
// read only the sign get the same answers as from InSphere; nearly
// cospherical input costs far less, as the exact determinant is tried in
// fixed-width integer arithmetic (see InSphereSignByIntegers) before the
// extended filter and the expansions.
double InSphereSign(const double* a, const double* b, const double* c, const double* d,
                    const double* e);

// The exact sign of the determinant in integers: every coordinate is an
// integer multiple of 2^q for the smallest q of the fifteen, and where all
// of them are also below 2^(q + 61) in magnitude, the translated coordinates
// times 2^-q are 64-bit integers and the determinant (times 2^-5q) fits in
// 320 bits. Returns false (sign untouched) where the coordinates span more
// bits than that; else true with sign set to -1, 0 or 1.
bool InSphereSignByIntegers(const double* a, const double* b, const double* c, const double* d,
                            const double* e, int& sign);

// The filter once more in the widest hardware floating-point type (long
// double), run when the double filter is not certain. Nearly cospherical
// points whose determinant lies below the double filter's error bound but well
// above the rounding of a longer mantissa (points on circles whose coordinates
// were rounded to doubles, as on meshed surfaces of revolution) get their sign
// here, far cheaper than from expansions. The bound is the double filter's,
// (16 + 224 eps) eps times the permanent, with eps the unit roundoff of the
// wider type: it holds for any binary type rounding to nearest, the inputs
// being doubles and so exact in it, and the wider exponent range leaves no
// underflow for any finite doubles. Returns true with the determinant in
// result when certain (and nonzero in double); false where long double is no
// wider than double or the sign is not certain.
bool InSphereExtended(const double* a, const double* b, const double* c, const double* d,
                      const double* e, double& result);

// The adaptive stage: the determinant of the translated coordinates computed
// exactly, then with a first-order correction for the rounding of the
// translation, each tried against its error bound before going on; falls back
// to InSphereExact. permanent is the filter's magnitude bound (the
// determinant's expression with every product taken in absolute value).
double InSphereAdaptive(const double* a, const double* b, const double* c, const double* d,
                        const double* e, double permanent);

// The exact stage: the 5x5 lifted determinant of the untranslated points as
// an exact expansion; returns its most significant component, so the sign is
// exact.
double InSphereExact(const double* a, const double* b, const double* c, const double* d,
                     const double* e);
