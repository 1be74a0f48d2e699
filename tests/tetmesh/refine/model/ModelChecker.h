#pragma once
// Validation of a refiner model, independent of the refiner's own code: every
// geometric value is recomputed from the node positions here. The tests run it
// after each operation they call.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

class MTmModel;

// What the model is expected to be, beyond being a valid mesh.
struct ModelExpectation {
  // V - E + F - T of the tetrahedral complex: 1 for a ball, 0 for a solid torus.
  int eulerCharacteristic = 1;
  // The genus of every shell of the boundary surface, in any order.
  std::vector<int> shellGenera = {0};
  // Total volume, not checked when negative.
  double volume = -1.0;
  double volumeTolerance = 1e-9;
  // Tetrahedra of zero volume are faults unless the input has some.
  bool allowZeroVolume = false;
};

// Every fault found, one line each (empty for a valid model):
// - a negative or (unless allowed) zero volume, a stored volume or face normal
//   that differs from the nodes;
// - a neighbour k that does not hold exactly face k's nodes, is no tetra of
//   the model or does not link back;
// - a face held by more than two tetrahedra, a face without a neighbour that
//   another tetra holds;
// - a node's ball other than the tetrahedra holding it;
// - a node whose ray list keeps a first-ray kind other than its first ray's;
// - a tetra of kind 4 or 6, a node of kind 8 with tetrahedra;
// - free tetra faces that do not form a closed, consistently oriented
//   2-manifold, boundary face records with an open or non-manifold edge;
// - V - E + F - T or a shell's genus other than expected, a total volume off
//   the expected one.
std::vector<std::string> CheckModel(const MTmModel& model, const ModelExpectation& expectation);

// gtest form: fails with the first faults listed.
::testing::AssertionResult ModelIsValid(const MTmModel& model, const ModelExpectation& expectation);

// Every tetra's four neighbour ids (0 for none), by tetra id: two models
// whose links agree give equal maps.
std::map<int, std::array<int, 4>> TetraLinkIds(const MTmModel& model);
