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
// It works in three stages: a floating-point filter that decides almost every
// call, an adaptive stage on floating-point expansions for nearly cospherical
// input, and an exact stage. No stage allocates.

// The filter: computes the determinant in double precision together with a
// bound on its rounding error, and returns the determinant unchanged when its
// sign is certain; otherwise hands over to InSphereAdaptive.
double InSphere(const double* a, const double* b, const double* c, const double* d,
                const double* e);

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
