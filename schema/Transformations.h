#pragma once
// The transformations, attributes of a study that move geometry: the base and the
// translation by a vector. Their "Type" starts Undefined, not Transformation.
#include "schema/Attributes.h"

namespace ObrentisDataModel {

#define OBRENTIS_TRANSFORMATION_BASE_MEMBERS(F) \
  F(String, std::string, Name, "Name", )         \
  F(String, std::string, Description, "Description", )

class TransformationBase : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(TransformationBase, Attribute,
                                OBRENTIS_TRANSFORMATION_BASE_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Undefined))
};

#define OBRENTIS_TRANSFORMATION_TRANSLATION_MEMBERS(F) F(Object, Vector3d, Vector, "Vector", )

class TransformationTranslation : public TransformationBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(TransformationTranslation, TransformationBase,
                                OBRENTIS_TRANSFORMATION_TRANSLATION_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Undefined))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisContainerInstances.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::TransformationBase>;
