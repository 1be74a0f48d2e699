#pragma once
// Refiner models for the tests: blocks of unit cubes and models read from
// point and tetra arrays the way the tetrahedraliser front end reads them.
#include <array>
#include <functional>
#include <vector>

class MTmModel;

using Cubes = std::vector<std::array<int, 3>>;

// The corners of an nx x ny x nz block of unit cubes.
Cubes Box(int nx, int ny, int nz);
// An L three cubes high, two wide and three deep.
Cubes LShape();

// Unit cubes at the given integer corners, six tetrahedra each (every cube
// split along its (0,0,0)-(1,1,1) diagonal, so neighbouring cubes share their
// face diagonals), with the neighbours linked.
void AddCubes(MTmModel& model, const std::vector<std::array<int, 3>>& corners);

// The front end's reading of flat arrays: one node per point (kind 6), one
// tetra per group of four point indices (layer stamp -1, lock 0), then every
// tetra's neighbours linked without re-verification, in id order.
void ReadTetraArrays(MTmModel& model, const std::vector<double>& coordinates, const std::vector<int>& connectivity);

// One boundary face record per free tetra face, nodes in the boundary-face
// order (normals into the part), appended to the model's face list.
void AddBoundaryFaceRecords(MTmModel& model);

// The boundary description the refinement driver derives before its passes:
// faces rebuilt from nothing, face size, feature edges, node classes,
// patches, normals, bounds, convexity, node edge lists, feature pairs and
// flat boundary slivers. A test may change the feature edges once the nodes
// have their classes (afterClasses). With patchSizes the patches get their
// areas and sizes, else their areas are left at 0.
void DescribeBoundary(MTmModel& model, const std::function<void(MTmModel&)>& afterClasses = {},
                      bool patchSizes = false);

// The description with patch sizes, then the layer numbering. Afterwards
// only the nodes with faces count as boundary nodes.
void DescribeBoundaryAndLayers(MTmModel& model);
