#pragma once

// The bilinear 4-node square of the 2D voxel solver: one voxel of a grid layer seen
// as a plane-stress element of edge h and thickness h (the voxel's own depth), with
// 2 degrees of freedom per node and an isotropic linear-elastic material.
//
// Local node k sits at xi = -1 or +1 for bit 0 of k clear or set and at eta = -1 or
// +1 for bit 1: lower-left, lower-right, upper-left, upper-right, the order of the
// element's corners in the layer. Local DOF 2k + c is the displacement of node k
// along the layer's first (c = 0) or second (c = 1) axis.
class QuadElement {
 public:
  static constexpr int kNodes = 4;
  static constexpr int kDofs = 8;

  // Ke (row-major, 8 x 8) of the square of edge h, thickness h, under plane stress.
  // Integrated with 2 x 2 Gauss points, which is exact for the bilinear square.
  static void ComputeKe(double youngsModulus, double poissonRatio, double h, double out[kDofs * kDofs]);
  // Strains (xx, yy, engineering xy) at the element centre for the 8 nodal
  // displacements of an element of edge h.
  static void CentreStrain(const double u[kDofs], double h, double out[3]);
};
