#pragma once
// Small vector arithmetic on three doubles, shared by the geometry kernel and
// the mesher core.
#include <cmath>

namespace vec3 {

inline void Sub(const double* a, const double* b, double* out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

inline double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Cross(const double* u, const double* v, double* out) {
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
}

inline double Length(const double* v) { return std::sqrt(Dot(v, v)); }

// The square of Distance(a, b), which is its root.
inline double SquaredDistance(const double* a, const double* b) {
  double d[3];
  Sub(a, b, d);
  return Dot(d, d);
}

inline double Distance(const double* a, const double* b) { return std::sqrt(SquaredDistance(a, b)); }

inline void Copy(const double* a, double* out) {
  out[0] = a[0];
  out[1] = a[1];
  out[2] = a[2];
}

}  // namespace vec3
