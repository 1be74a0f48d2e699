#pragma once
// What the deck of an outcome surface must hold, read back from the run's
// output and the deck's text with the independent deck reader: a mesh line
// without missing surface triangles or left-out points, naming the refinement
// or why there was none; a deck without layout faults; and every element
// positive with the exact sign of its corner coordinates as the deck gives
// them. Shared by the deck test (a small outcome) and the deck benchmark (the
// large one), which list the same faults.
#include <array>
#include <cstddef>
#include <regex>
#include <string>
#include <vector>

#include "MeshCommon/predicates/Orient3D.h"
#include "tests/export/deck/NastranDeckParser.h"

namespace nastran {

inline std::vector<std::string> OutcomeDeckFaults(const std::string& runOutput, const std::string& deckText,
                                                  std::size_t minTetrahedra) {
  std::vector<std::string> faults;
  if (runOutput.find("] surface triangles missing from its boundary, [0] surface points left out") ==
      std::string::npos)
    faults.push_back("no mesh line without missing triangles and left-out points in: " + runOutput);
  // Refined, or passed on unrefined with the faults that kept the refiner
  // from it.
  if (!std::regex_search(runOutput, std::regex(R"(surface points left out \((refined from \[[1-9][0-9]*\] Delaunay )"
                                                R"(tetrahedra|Delaunay tetrahedra of the surface, not refined: \[[0-9]+\] )"
                                                R"(faces of three tetrahedra, \[[0-9]+\] open or over-shared boundary )"
                                                R"(edges|Delaunay tetrahedra of the surface, not refined: \[[1-9][0-9]*\] )"
                                                R"(refined tetrahedra not positive|Delaunay tetrahedra of the surface, not )"
                                                R"(refined: \[[1-9][0-9]*\] tetrahedra above the refiner's limit of )"
                                                R"(\[[0-9]+\])\))")))
    faults.push_back("the mesh line names no refinement: " + runOutput);

  const Deck parsed = Parse(deckText);
  for (const std::string& f : parsed.faults) faults.push_back("deck layout: " + f);
  const auto grids = parsed.Named("GRID");
  std::vector<std::array<double, 3>> xyz(grids.size() + 1);
  // Nine significant digits give back the single-precision corners exactly.
  for (const auto* g : grids) {
    const int id = g->Int(0);
    if (id < 1 || static_cast<std::size_t>(id) > grids.size()) {
      faults.push_back("GRID id " + std::to_string(id) + " out of 1.." + std::to_string(grids.size()));
      return faults;
    }
    xyz[static_cast<std::size_t>(id)] = {double(float(g->Real(2))), double(float(g->Real(3))),
                                         double(float(g->Real(4)))};
  }
  const auto tetras = parsed.Named("CTETRA");
  if (tetras.size() <= minTetrahedra)
    faults.push_back(std::to_string(tetras.size()) + " tetrahedra, not above " + std::to_string(minTetrahedra));
  std::size_t notPositive = 0;
  for (const auto* t : tetras) {
    std::array<double, 3> p[4];
    for (int k = 0; k < 4; ++k) {
      const int id = t->Int(2 + static_cast<std::size_t>(k));
      if (id < 1 || static_cast<std::size_t>(id) > grids.size()) {
        faults.push_back("CTETRA corner " + std::to_string(id) + " is no GRID");
        return faults;
      }
      p[k] = xyz[static_cast<std::size_t>(id)];
    }
    if (!(Orient3D(p[1].data(), p[0].data(), p[2].data(), p[3].data()) > 0.0)) ++notPositive;
  }
  if (notPositive != 0) faults.push_back(std::to_string(notPositive) + " tetrahedra not positive");
  return faults;
}

}  // namespace nastran
