// Designations and assignments: constructors, tables and creators.
#include "schema/Designations.h"

namespace ObrentisDataModel {

// Expands each member list from Designations.h into the out-of-class part of its class. The base
// Designation comes before its generative-design subclass, and the list given here must be the one
// used in the class declaration.
OBRENTIS_SCHEMA_CLASS_DEFINE(Designation, OBRENTIS_DESIGNATION_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(DesignationGenerativeDesignGeometry,
                             OBRENTIS_DESIGNATION_GENERATIVE_DESIGN_GEOMETRY_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(DesignationAssignment, OBRENTIS_DESIGNATION_ASSIGNMENT_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(AttributeGeometryAssignment,
                             OBRENTIS_ATTRIBUTE_GEOMETRY_ASSIGNMENT_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(AttributeAssignment, OBRENTIS_ATTRIBUTE_ASSIGNMENT_MEMBERS)

}  // namespace ObrentisDataModel
