#pragma once
// Refiner models for the tests: blocks of unit cubes and models read from
// point and tetra arrays the way the tetrahedraliser front end reads them.
#include <array>
#include <vector>

class MTmModel;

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

// The boundary description the refinement driver derives before its passes
// (faces rebuilt, face size, feature edges, node classes, patches, normals,
// bounds, convexity, node edge lists, feature pairs, flat boundary slivers),
// then the layer numbering. Afterwards only the nodes with faces count as
// boundary nodes.
void DescribeBoundaryAndLayers(MTmModel& model);
