#pragma once
// Data-model objects built in code for the translation tests: a study and the
// loads, constraints, materials and conditions placed in it.
#include <memory>
#include <string>

#include "schema/Attributes.h"
#include "schema/GeometricValues.h"
#include "schema/LoadCasesAndLimits.h"
#include "schema/Studies.h"
#include "appbase/TranslatedStudy.h"

namespace schemastudy {

namespace odm = ObrentisDataModel;

template <class T>
std::shared_ptr<T> WithId(const std::string& id) {
  auto object = std::make_shared<T>();
  object->GetId() = obrentis::ObrentisUniqueId(id);
  return object;
}

inline void SetVector(odm::Vector3d& vector, double x, double y, double z) {
  vector.SetX(x);
  vector.SetY(y);
  vector.SetZ(z);
}

inline std::shared_ptr<odm::Vector3d> MakeVector(double x, double y, double z) {
  auto vector = std::make_shared<odm::Vector3d>();
  SetVector(*vector, x, y, z);
  return vector;
}

// A load of class T with a magnitude and a direction, in load case `loadCase`.
template <class T>
std::shared_ptr<T> DirectedLoad(const std::string& id, const std::string& loadCase, double magnitude, double x,
                                double y, double z) {
  auto load = WithId<T>(id);
  load->SetLoadCaseId(obrentis::ObrentisUniqueId(loadCase));
  load->SetMagnitude(magnitude);
  SetVector(load->GetDirectionUnitVector(), x, y, z);
  return load;
}

inline TranslatedDatum FacesDatum(const std::string& reference, std::int32_t face) {
  TranslatedDatum datum;
  datum.kind = kDatumFaces;
  datum.referenceId = reference;
  datum.geometryId = "geometry";
  datum.faceIds = {face};
  return datum;
}

// A faces datum on a cylinder of radius 2 whose axis runs from z0 to z1 along z.
inline TranslatedDatum CylinderDatum(const std::string& reference, double z0, double z1) {
  TranslatedDatum datum = FacesDatum(reference, 4);
  datum.axisStart = {1.0, 1.0, z0};
  datum.axisEnd = {1.0, 1.0, z1};
  datum.radius = 2.0;
  return datum;
}

inline TranslatedDatum PointDatum(const std::string& reference) {
  TranslatedDatum datum;
  datum.kind = kDatumPoint;
  datum.referenceId = reference;
  datum.geometryId = "geometry";
  datum.points = {{0.5, 0.5, 0.5}};
  return datum;
}

}  // namespace schemastudy
