#pragma once
// Described refiner models for the surface-pass and ray tests: a model with
// its settings and surface-triangle index, built from unit cubes, from the
// Delaunay tetrahedra of a point set, or from the sphere test surface, then
// given its boundary description the way the refinement driver derives it.
#include <array>
#include <memory>
#include <vector>

#include "tetmesh/refine/model/MTmBoundary.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmParameters.h"

// The settings of the live path: one layer, spacing factor 0.75, rays spaced
// by the size, normal (not direct) passes.
struct DescribedModel {
  DescribedModel();
  MTmParameters parameters;
  MTmModel model;
  // Declared after the model so that it goes first: clearing it touches the
  // nodes' triangle sets.
  MTmBoundary boundary;
};

// Unit cubes at the corners (scaled by the factors per axis afterwards when
// given), described.
std::unique_ptr<DescribedModel> CubeModel(const std::vector<std::array<int, 3>>& corners,
                                          const double* scale = nullptr);
// The Delaunay tetrahedra of the points (x, y, z each), described.
std::unique_ptr<DescribedModel> DelaunayModel(const std::vector<double>& points);
// Points of the box [0, a] x [0, b] x [0, c] faces: the bottom in n x n
// squares, the top in m x m squares, the four sides in rows of the given
// count between them (their points on the top and bottom rims follow those
// faces).
std::vector<double> BoxSurfacePoints(double a, double b, double c, int n, int m, int rows);
// The Delaunay tetrahedra of the sphere test surface of radius 1, described.
std::unique_ptr<DescribedModel> SphereModel();
