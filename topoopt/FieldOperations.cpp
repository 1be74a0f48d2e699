#include "topoopt/FieldOperations.h"

#include "app/base/NotBuilt.h"

void SweepFieldAlongDirection(const MeshGrid&, GridField&, GridField&, GridField&, double, double, const MPoint&,
                              int, float, float, int) {
  ThrowNotBuilt("SweepFieldAlongDirection");
}

void RegularizeSignedDistance(const MeshGrid&, GridField&, GridField&, GridField&, double, double,
                              const std::vector<MPoint>&, const std::vector<std::vector<double>>&, float, bool,
                              std::vector<double>, double) {
  ThrowNotBuilt("RegularizeSignedDistance");
}

void DiffuseField(const MeshGrid&, GridField&, GridField&, GridField&, double, double, const std::vector<MPoint>&,
                  const std::vector<std::vector<double>>&, float) {
  ThrowNotBuilt("DiffuseField");
}
