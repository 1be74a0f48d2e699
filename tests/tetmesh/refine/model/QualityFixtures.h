#pragma once
// Models for the quality-pass tests: a block of unit cubes with random
// interior nodes pushed toward their opposite faces into slivers and caps,
// and the Delaunay tetrahedra of the sphere, the L-bracket and a thin plate;
// each with the driver's boundary description and layer numbers. Plus a dump
// of everything a refused operation must leave alone.
#include <memory>
#include <string>
#include <vector>

#include "tests/tetmesh/refine/model/ModelChecker.h"
#include "tetmesh/refine/model/MTmModel.h"
#include "tetmesh/refine/model/MTmParameters.h"

struct QualityFixture {
  std::string name;
  std::unique_ptr<MTmParameters> parameters;
  std::unique_ptr<MTmModel> model;
  ModelExpectation expect;
  // Every boundary face is planar: the volume may only change by strips.
  bool planar = false;
};

// The 4 x 4 x 4 block with 300 random interior nodes inserted, then interior
// nodes moved toward the opposite face of a ball tetra until it becomes a
// sliver or cap of quality 100 to 10000 (all volumes stay positive). Interior
// nodes get the spacing 0.3.
QualityFixture DisturbedBlock();
// The Delaunay tetrahedra of the named surface: "sphere", "lbracket" or
// "plate" (10 x 10 x 0.2, its large faces split into 20 x 20 squares).
QualityFixture DelaunayFixture(const std::string& name);

// Pairs of neighbouring tetrahedra that lie on the same side of their shared
// face by exact orientation, that is overlap; one line each, empty when none.
// The model checker sees stored volumes and links only, so a star joined
// across a face onto the wrong side passes it. Tetrahedra whose stored volume
// is zero (the Delaunay fixtures have some) have no side and are skipped.
std::vector<std::string> OverlappingNeighbours(const MTmModel& model);

// Node positions, states, kinds, layers and settled flags; tetra nodes,
// neighbours, kinds, locks, layer stamps; in id order, positions bit for bit.
std::string DumpModel(const MTmModel& model);
