#pragma once
// The exact orientation test of four points, with the correct sign for every
// input of finite doubles.
//
// Each point is three consecutive doubles x, y, z; nothing is written.
//
// Sign: the result has the sign of det[a - d; b - d; c - d], the determinant
// of the three rows a - d, b - d, c - d (six times the signed volume of the
// tetrahedron a, b, c, d). It is positive when d lies on the side of the plane
// through a, b, c opposite to the normal (b - a) x (c - a), that is when a, b,
// c run counter-clockwise seen from the side away from d; negative when d lies
// on the normal's side; exactly zero when the four points are coplanar. For
// example a = (1, 0, 0), b = (0, 1, 0), c = (0, 0, 1), d = (0, 0, 0) gives
// +1. Swapping any two points reverses the sign.
//
// This is the orientation InSphere expects: a tetrahedron a, b, c, d with
// Orient3D > 0 is positively oriented, and then InSphere(a, b, c, d, e) > 0
// means e lies inside its circumsphere.
//
// Like InSphere it works in stages: a floating-point filter, an adaptive
// stage on expansions, and an exact stage. No stage allocates.

// The filter: the determinant in double precision with a bound on its
// rounding error; returned unchanged when its sign is certain, otherwise
// Orient3DAdaptive decides.
double Orient3D(const double* a, const double* b, const double* c, const double* d);

// The adaptive stage: the determinant of the rounded differences computed
// exactly, then corrected to first order for the rounding of the
// differences, each tried against its error bound; falls back to
// Orient3DExact. permanent is the filter's magnitude bound.
double Orient3DAdaptive(const double* a, const double* b, const double* c, const double* d,
                        double permanent);

// The exact stage: the 4x4 determinant of the rows (x, y, z, 1) of the
// untranslated points as an exact expansion; returns its most significant
// component, so the sign is exact.
double Orient3DExact(const double* a, const double* b, const double* c, const double* d);
