// The transformation base: constructors, table and creator.
#include "Obrentis/schema/Transformations.h"

namespace ObrentisDataModel {

OBRENTIS_SCHEMA_CLASS_DEFINE(TransformationBase, OBRENTIS_TRANSFORMATION_BASE_MEMBERS)

}  // namespace ObrentisDataModel
