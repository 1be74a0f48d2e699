#pragma once
// The geometric value classes that many schema classes embed: a vector, a point
// and a plane given by its normal and signed distance.
#include "schema/SchemaCommon.h"

namespace ObrentisDataModel {

#define OBRENTIS_VECTOR3D_MEMBERS(F) \
  F(Double, double, X, "X", 0.0)     \
  F(Double, double, Y, "Y", 0.0)     \
  F(Double, double, Z, "Z", 0.0)

// A direction or vector in space.
class Vector3d : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Vector3d, ObrentisUniqueObject, OBRENTIS_VECTOR3D_MEMBERS,
                                OBRENTIS_NO_KIND)
};

#define OBRENTIS_POINT3D_MEMBERS(F) \
  F(Double, double, X, "X", 0.0)    \
  F(Double, double, Y, "Y", 0.0)    \
  F(Double, double, Z, "Z", 0.0)

// A point in space.
class Point3d : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Point3d, ObrentisUniqueObject, OBRENTIS_POINT3D_MEMBERS,
                                OBRENTIS_NO_KIND)
};

#define OBRENTIS_PLANE3D_MEMBERS(F)             \
  F(Double, double, Distance, "Distance", 0.0) \
  F(Object, Vector3d, Normal, "Normal", )

// A plane: its normal and its signed distance.
class Plane3d : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Plane3d, ObrentisUniqueObject, OBRENTIS_PLANE3D_MEMBERS,
                                OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisObjectArrays.cpp and ObrentisSecondPartArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Vector3d>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Point3d>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Plane3d>;
