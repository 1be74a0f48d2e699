// The transformations: constructors, tables and creators.
#include "schema/Transformations.h"

namespace ObrentisDataModel {

OBRENTIS_SCHEMA_CLASS_DEFINE(TransformationBase, OBRENTIS_TRANSFORMATION_BASE_MEMBERS)
OBRENTIS_SCHEMA_CLASS_DEFINE(TransformationTranslation, OBRENTIS_TRANSFORMATION_TRANSLATION_MEMBERS)

}  // namespace ObrentisDataModel
