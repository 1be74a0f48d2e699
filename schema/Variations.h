/*
 * Declares a small family of schema classes, each built from two parts: a member list macro and an
 * `OBRENTIS_SCHEMA_CLASS_DECLARE` line that takes the class, its base and that list. The six
 * concrete kinds derive from `Variation` and so share its name and description, adding identifiers
 * of the objects they concern. `VariationSpecification` stands outside that hierarchy and holds
 * one object array per concrete kind. The order matters: the element classes come first, then the
 * `extern template` lines for their arrays, then the specification that has those arrays as
 * members.
 */
#pragma once
// Variations of a problem definition: which load, constraint, material, objective
// or process conditions are varied and, by identifier, the variant objects or the
// transformations that apply; `VariationSpecification` gathers them by kind. Nothing in
// the system interprets them: they are created, loaded, kept, cloned and saved.
#include "schema/SchemaCommon.h"

namespace ObrentisDataModel {

// Each row passes `F` five arguments: a kind tag, the C++ type, the member name, its quoted name
// and an empty last one. The preprocessor splits at commas outside parentheses, so a type with a
// comma in its template arguments would break a row.
#define OBRENTIS_VARIATION_MEMBERS(F)   \
  F(String, std::string, Name, "Name", ) \
  F(String, std::string, Description, "Description", )

class Variation : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Variation, ObrentisUniqueObject, OBRENTIS_VARIATION_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// The identifier lists are value arrays: one attribute each, not relationships.
#define OBRENTIS_LOAD_VARIATION_MEMBERS(F)                               \
  F(UniqueId, ObrentisUniqueId, OriginalLoadId, "OriginalLoadId", )      \
  F(ObjectsArray, ObrentisArray<ObrentisUniqueId>, VariantLoadIds, "VariantLoadIds", )

// One original load is paired with any number of variants. With the inherited pair, an object
// carries four members: `Name`, `Description`, `OriginalLoadId` and `VariantLoadIds`.
class LoadVariation : public Variation {
  OBRENTIS_SCHEMA_CLASS_DECLARE(LoadVariation, Variation, OBRENTIS_LOAD_VARIATION_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// "VariantConstraintId" is a list all the same.
#define OBRENTIS_CONSTRAINT_VARIATION_MEMBERS(F)                         \
  F(UniqueId, ObrentisUniqueId, ConstraintId, "ConstraintId", )          \
  F(ObjectsArray, ObrentisArray<ObrentisUniqueId>, VariantConstraintId, "VariantConstraintId", )

class ConstraintVariation : public Variation {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ConstraintVariation, Variation,
                                OBRENTIS_CONSTRAINT_VARIATION_MEMBERS, OBRENTIS_NO_KIND)
};

// Unlike the load and constraint kinds, this one has no identifier for the object being varied; it
// lists transformations alone.
#define OBRENTIS_GEOMETRY_VARIATION_MEMBERS(F) \
  F(ObjectsArray, ObrentisArray<ObrentisUniqueId>, TransformationsIds, "TransformationsIds", )

class GeometryVariation : public Variation {
  OBRENTIS_SCHEMA_CLASS_DECLARE(GeometryVariation, Variation, OBRENTIS_GEOMETRY_VARIATION_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// A single identifier and no list of variants; the optimization and process conditions kinds below
// have the same shape.
#define OBRENTIS_MATERIAL_VARIATION_MEMBERS(F) \
  F(UniqueId, ObrentisUniqueId, MaterialId, "MaterialId", )

class MaterialVariation : public Variation {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialVariation, Variation, OBRENTIS_MATERIAL_VARIATION_MEMBERS,
                                OBRENTIS_NO_KIND)
};

#define OBRENTIS_OPTIMIZATION_VARIATION_MEMBERS(F) \
  F(UniqueId, ObrentisUniqueId, OptimizationObjectiveId, "OptimizationObjectiveId", )

class OptimizationVariation : public Variation {
  OBRENTIS_SCHEMA_CLASS_DECLARE(OptimizationVariation, Variation,
                                OBRENTIS_OPTIMIZATION_VARIATION_MEMBERS, OBRENTIS_NO_KIND)
};

#define OBRENTIS_PROCESS_CONDITIONS_VARIATION_MEMBERS(F) \
  F(UniqueId, ObrentisUniqueId, ProcessConditionsId, "ProcessConditionsId", )

class ProcessConditionsVariation : public Variation {
  OBRENTIS_SCHEMA_CLASS_DECLARE(ProcessConditionsVariation, Variation,
                                OBRENTIS_PROCESS_CONDITIONS_VARIATION_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisSecondPartArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::GeometryVariation>;
// C++ wants an explicit instantiation in a namespace that encloses its template, so
// `ObrentisDataModel` is closed before these lines and reopened after them. A new kind of
// variation needs its line here and a matching definition in the source file named above.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::LoadVariation>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ConstraintVariation>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::MaterialVariation>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::OptimizationVariation>;
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::ProcessConditionsVariation>;

namespace ObrentisDataModel {

// The variations of a problem definition, by kind; embedded in ProblemDefinitionStudy.
#define OBRENTIS_VARIATION_SPECIFICATION_MEMBERS(F)                                           \
  F(ObjectsArray, ObrentisObjectsArray<GeometryVariation>, GeometryVariations,                \
    "GeometryVariations", )                                                                   \
  F(ObjectsArray, ObrentisObjectsArray<LoadVariation>, LoadVariations, "LoadVariations", )    \
  F(ObjectsArray, ObrentisObjectsArray<ConstraintVariation>, ConstraintVariations,            \
    "ConstraintVariations", )                                                                 \
  F(ObjectsArray, ObrentisObjectsArray<MaterialVariation>, MaterialVariations,                \
    "MaterialVariations", )                                                                   \
  F(ObjectsArray, ObrentisObjectsArray<OptimizationVariation>, OptimizationVariations,        \
    "OptimizationVariations", )                                                               \
  F(ObjectsArray, ObrentisObjectsArray<ProcessConditionsVariation>,                           \
    ProcessConditionsVariations, "ProcessConditionsVariations", )

// Holds the variation objects themselves, where the variations hold identifiers. A new kind also
// needs a row in the list above.
class VariationSpecification : public ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS_DECLARE(VariationSpecification, ObrentisUniqueObject,
                                OBRENTIS_VARIATION_SPECIFICATION_MEMBERS, OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel
