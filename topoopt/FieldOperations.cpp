#include "topoopt/FieldOperations.h"

#include <stdexcept>

void SweepFieldAlongDirection(const MeshGrid&, GridField&, GridField&, GridField&, double, double, const MPoint&,
                              int, float, float, int) {
  throw std::logic_error("SweepFieldAlongDirection is not part of this build");
}

void RegularizeSignedDistance(const MeshGrid&, GridField&, GridField&, GridField&, double, double,
                              const std::vector<MPoint>&, const std::vector<std::vector<double>>&, float, bool,
                              std::vector<double>, double) {
  throw std::logic_error("RegularizeSignedDistance is not part of this build");
}

void DiffuseField(const MeshGrid&, GridField&, GridField&, GridField&, double, double, const std::vector<MPoint>&,
                  const std::vector<std::vector<double>>&, float) {
  throw std::logic_error("DiffuseField is not part of this build");
}
