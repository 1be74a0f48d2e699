// Geometry, references and idealisations: constructors, tables and creators.
#include "Obrentis/schema/Geometry.h"

namespace ObrentisDataModel {

OBRENTIS_SCHEMA_CLASS_DEFINE(Geometry, OBRENTIS_GEOMETRY_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(GeometryIdealizationBase, OBRENTIS_GEOMETRY_IDEALIZATION_BASE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(CylinderIdealization, OBRENTIS_CYLINDER_IDEALIZATION_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(GeometryReference, OBRENTIS_GEOMETRY_REFERENCE_MEMBERS)

}  // namespace ObrentisDataModel
