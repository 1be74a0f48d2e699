#pragma once
// Geometric functions of the refiner on positions (three doubles each). The
// general ones (TriangleNormal, NormalizeVector, angles, projections) are in
// the geometry kernel; those on tetra records in MTmTetraGeometry.h.
#include "tetmesh/kernel/GeometryKernel.h"

// Scales v to unit length when its length is positive; returns the length.
// The same operation as the kernel's NormalizeVector.
inline double Normalize(double* v) { return NormalizeVector(v); }

// Cosine between the unit directions a -> p and b -> q (a zero direction is
// used as it is, which gives 0).
double CosAngleBetween(const double* a, const double* p, const double* b, const double* q);

// Cosine at a between the directions to p and to b.
double CosAngleAt(const double* a, const double* p, const double* b);

// Whether both |p - a| and |p - b| are at most |a - b|.
bool IsWithinEdgeSpan(const double* p, const double* a, const double* b);

// Whether the normals of (a, b, p), (b, c, p) and (c, a, p) all have a
// non-negative dot product with the given normal n.
bool IsPointInsideTriangle(const double* p, const double* a, const double* b, const double* c, const double* n);

// Aspect ratio of the tetra a, b, c, d: longest edge / (1.2247449 x shortest
// height), 1 for the regular tetrahedron, 1000000 when degenerate (capped
// there). volume receives the signed volume (a - d) . ((b - d) x (c - d)) / 6.
double TetraQualityAndVolume(const double* a, const double* b, const double* c, const double* d, double* volume);
