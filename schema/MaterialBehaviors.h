/*
 * Declares the concrete behaviours that a material's fluid, thermal and mechanical parts can reach
 * through their Behavior pointers. Each class derives from a base that adds no attributes, so the
 * values particular to a behaviour are all in its own list. None of them has a kind, so a
 * behaviour is told apart by its class and not by a discriminator. Materials.h has to come first:
 * it declares the mechanical base and brings in the fluid and thermal bases.
 */
#pragma once
// The concrete behaviours of a material beyond the isotropic mechanical one: the
// isotropic fluid behaviour, the isotropic and orthotropic thermal behaviours and
// the orthotropic mechanical behaviour. No unit is recorded; the system only
// carries the values.
#include "schema/Materials.h"

namespace ObrentisDataModel {

// "DensityCorrelationCoefficients" is a value array: one attribute of numbers.
#define OBRENTIS_MATERIAL_FLUID_BEHAVIOR_ISOTROPIC_MEMBERS(F)                            \
  F(Double, double, DynamicViscosity, "DynamicViscosity", 0.0)                            \
  F(Double, double, GasConstant, "GasConstant", 0.0)                                      \
  F(ObjectsArray, ObrentisArray<double>, DensityCorrelationCoefficients,                  \
    "DensityCorrelationCoefficients", )

// Reached through the Behavior pointer of MaterialFluid. The coefficients use ObrentisArray of
// double, while arrays of schema objects use ObrentisObjectsArray; both go under the ObjectsArray
// storage kind.
class MaterialFluidBehaviorIsotropic : public MaterialFluidBehaviorBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialFluidBehaviorIsotropic, MaterialFluidBehaviorBase,
                                OBRENTIS_MATERIAL_FLUID_BEHAVIOR_ISOTROPIC_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// Every value starts at 0.0, and no row records whether a value was set, so a stored zero and an
// untouched member look the same. The expansion coefficient is not among them: it belongs to
// MaterialThermal, beside the pointer to this behaviour.
#define OBRENTIS_MATERIAL_THERMAL_BEHAVIOR_ISOTROPIC_MEMBERS(F)             \
  F(Double, double, ThermalConductivity, "ThermalConductivity", 0.0)        \
  F(Double, double, SpecificHeat, "SpecificHeat", 0.0)                      \
  F(Double, double, Emissivity, "Emissivity", 0.0)                          \
  F(Double, double, Permeability, "Permeability", 0.0)                      \
  F(Double, double, Porosity, "Porosity", 0.0)                              \
  F(Double, double, Reflectivity, "Reflectivity", 0.0)                      \
  F(Double, double, ElectricalResistivity, "ElectricalResistivity", 0.0)

class MaterialThermalBehaviorIsotropic : public MaterialThermalBehaviorBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialThermalBehaviorIsotropic, MaterialThermalBehaviorBase,
                                OBRENTIS_MATERIAL_THERMAL_BEHAVIOR_ISOTROPIC_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// The isotropic attributes with the conductivity given per axis.
#define OBRENTIS_MATERIAL_THERMAL_BEHAVIOR_ORTHOTROPIC_MEMBERS(F)           \
  F(Double, double, ThermalConductivityX, "ThermalConductivityX", 0.0)      \
  F(Double, double, ThermalConductivityY, "ThermalConductivityY", 0.0)      \
  F(Double, double, ThermalConductivityZ, "ThermalConductivityZ", 0.0)      \
  F(Double, double, SpecificHeat, "SpecificHeat", 0.0)                      \
  F(Double, double, Emissivity, "Emissivity", 0.0)                          \
  F(Double, double, Permeability, "Permeability", 0.0)                      \
  F(Double, double, Porosity, "Porosity", 0.0)                              \
  F(Double, double, Reflectivity, "Reflectivity", 0.0)                      \
  F(Double, double, ElectricalResistivity, "ElectricalResistivity", 0.0)

// A sibling of the isotropic class, not a subclass, so a pointer to one cannot stand for the
// other. The list is the isotropic one with a single conductivity replaced by three: 7 - 1 + 3 = 9
// rows. The six shared rows are written out in both lists, so a change to one of them has to be
// made twice.
class MaterialThermalBehaviorOrthotropic : public MaterialThermalBehaviorBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialThermalBehaviorOrthotropic, MaterialThermalBehaviorBase,
                                OBRENTIS_MATERIAL_THERMAL_BEHAVIOR_ORTHOTROPIC_MEMBERS,
                                OBRENTIS_NO_KIND)
};

// The study import recognises this behaviour but passes none of its values on.
#define OBRENTIS_MATERIAL_MECHANICAL_BEHAVIOR_ORTHOTROPIC_MEMBERS(F) \
  F(Double, double, Density, "Density", 0.0)                        \
  F(Double, double, YoungModulusX, "YoungModulusX", 0.0)            \
  F(Double, double, YoungModulusY, "YoungModulusY", 0.0)            \
  F(Double, double, YoungModulusZ, "YoungModulusZ", 0.0)            \
  F(Double, double, PoissonRatioX, "PoissonRatioX", 0.0)            \
  F(Double, double, PoissonRatioY, "PoissonRatioY", 0.0)            \
  F(Double, double, PoissonRatioZ, "PoissonRatioZ", 0.0)            \
  F(Double, double, ShearModulusX, "ShearModulusX", 0.0)            \
  F(Double, double, ShearModulusY, "ShearModulusY", 0.0)            \
  F(Double, double, ShearModulusZ, "ShearModulusZ", 0.0)

// Density is a single value, while the two moduli and the Poisson ratio are given per axis: 1 + 3
// * 3 = 10 rows. It shares only the Density name with the isotropic mechanical behaviour, so code
// that reads YoungModulus needs a separate path for this class.
class MaterialMechanicalBehaviorOrthotropic : public MaterialMechanicalBehaviorBase {
  OBRENTIS_SCHEMA_CLASS_DECLARE(MaterialMechanicalBehaviorOrthotropic,
                                MaterialMechanicalBehaviorBase,
                                OBRENTIS_MATERIAL_MECHANICAL_BEHAVIOR_ORTHOTROPIC_MEMBERS,
                                OBRENTIS_NO_KIND)
};

}  // namespace ObrentisDataModel
