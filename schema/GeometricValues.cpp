// The geometric value classes: their constructors, tables and creators.
#include "schema/GeometricValues.h"

namespace ObrentisDataModel {

OBRENTIS_SCHEMA_CLASS_DEFINE(Vector3d, OBRENTIS_VECTOR3D_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(Point3d, OBRENTIS_POINT3D_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(Plane3d, OBRENTIS_PLANE3D_MEMBERS)

}  // namespace ObrentisDataModel
