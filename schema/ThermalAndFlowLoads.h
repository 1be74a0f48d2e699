#pragma once
// Thermal and flow conditions of a study: four attributes (heat sink, vent,
// temperature, critical component temperature), whose "Type" starts Undefined, and
// two loads (total heat generation, volumetric flow source). Five stored names end
// in a blank that is part of the name; the study import refuses the two loads.
#include "schema/Attributes.h"

namespace ObrentisDataModel {

#define OBRENTIS_HEAT_SINK_MEMBERS(F)                 \
  F(Double, double, FinPath, "FinPath ", 0.0)         \
  F(Double, double, FinGapSize, "FinGapSize ", 0.0)   \
  F(Bool, bool, Simplify, "Simplify ", true)

class HeatSink : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(HeatSink, Attribute, OBRENTIS_HEAT_SINK_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Undefined))
};

#define OBRENTIS_VENT_MEMBERS(F)                  \
  F(Double, double, PassRatio, "PassRatio", 0.0)  \
  F(Double, double, GapSize, "GapSize", 0.0)      \
  F(Bool, bool, Simplify, "Simplify ", true)

class Vent : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Vent, Attribute, OBRENTIS_VENT_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Undefined))
};

#define OBRENTIS_TEMPERATURE_MEMBERS(F) F(Double, double, Temperature, "Temperature", 0.0)

class Temperature : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(Temperature, Attribute, OBRENTIS_TEMPERATURE_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Undefined))
};

#define OBRENTIS_CRITICAL_COMPONENT_TEMPERATURE_MEMBERS(F) \
  F(Double, double, CriticalComponentTemperature, "CriticalComponentTemperature", 0.0)

class CriticalComponentTemperature : public Attribute {
  OBRENTIS_SCHEMA_CLASS_DECLARE(CriticalComponentTemperature, Attribute,
                                OBRENTIS_CRITICAL_COMPONENT_TEMPERATURE_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Undefined))
};

#define OBRENTIS_TOTAL_HEAT_GENERATION_LOAD_MEMBERS(F) \
  F(Double, double, Magnitude, "Magnitude ", 0.0)

class TotalHeatGenerationLoad : public LoadBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(TotalHeatGenerationLoad, LoadBase,
                                OBRENTIS_TOTAL_HEAT_GENERATION_LOAD_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Load))
};

// "Simplify" here has no trailing blank.
#define OBRENTIS_VOLUMETRIC_FLOW_SOURCE_MEMBERS(F)  \
  F(Double, double, FlowRate, "FlowRate", 0.0)      \
  F(Bool, bool, Simplify, "Simplify", true)         \
  F(Object, Vector3d, DirectionUnitVector, "DirectionUnitVector", )

class VolumetricFlowSource : public LoadBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(VolumetricFlowSource, LoadBase,
                                OBRENTIS_VOLUMETRIC_FLOW_SOURCE_MEMBERS,
                                OBRENTIS_KIND(Type, AttributeType::Load))
};

}  // namespace ObrentisDataModel

// Compiled once, in ObrentisSecondPartArrays.cpp.
extern template class obrentis::ObrentisObjectsArray<ObrentisDataModel::Temperature>;
