/*
 * Checks the defaults of the algorithm parameters and the material, and the exact members of their
 * JSON records. The records are parsed from text again before the checks, so key order and value
 * types are seen as a reader of that text gets them. Only part of the parameters reaches the
 * record. A filled level list takes the place of the single value and repeats its key once for
 * each level. Some numbers travel as base64 text and others as plain JSON numbers, so a reader
 * must know the form of each key.
 */
#include "topoopt/model/TopoAlgrithomParams.h"

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using recordtest::Double;
using recordtest::Doubles;
using recordtest::MemberNames;
using Names = std::vector<std::string>;

// Does for a free writing function what WriteAndReparse does for records that have a WriteJson
// method.
JsonNodeRef ParamsRecord(const TopoAlgrithomParams& params) {
  JsonNodeRef root(JsonType::Object);
  WriteAlgorithmParamsJson(params, root.Get());
  return JsonParseText(root->WriteCompact());
}

TEST(TopoAlgrithomParams, Defaults) {
  const TopoAlgrithomParams p;
  // Each row pairs the actual value with the expected one. Integers are cast to double so that one
  // loop can compare them all; values this small convert exactly. The name only labels a failure.
  const std::pair<const char*, std::pair<double, double>> reals[] = {
      {"levelSetVoxelSize", {p.levelSetVoxelSize, 0}},
      {"solutionVoxelSize", {p.solutionVoxelSize, 0}},
      {"safetyFactor", {p.safetyFactor, 2.0}},
      {"targetVolume", {p.targetVolume, 0}},
      {"targetVolumeReductionInPercent", {p.targetVolumeReductionInPercent, 100.0}},
      {"targetMass", {p.targetMass, 0}},
      {"maxReductionRatioPerIter", {p.maxReductionRatioPerIter, 0.025}},
      {"noTopoOptRuns", {double(p.noTopoOptRuns), 100}},
      {"maxIterations", {double(p.maxIterations), 0}},
      {"tolerance", {p.tolerance, 1e-4}},
      {"maxOverhangAngleDeg", {p.maxOverhangAngleDeg, 30.0}},
      {"minThickness", {p.minThickness, 0.002}},
      {"draftAngle", {p.draftAngle, 0}},
      {"thicknessControlMax", {p.thicknessControlMax, 0.01}},
      {"thicknessControlMin", {p.thicknessControlMin, 0.002}},
      {"ejectScheme", {double(p.ejectScheme), 0}},
      {"thcknessControlScheme", {double(p.thcknessControlScheme), 0}},
      {"millingType", {double(p.millingType), 2}},
      {"millingToolTipRadius", {p.millingToolTipRadius, 0}},
      {"millingToolLength", {p.millingToolLength, 0}},
      {"millingToolHeadRadius", {p.millingToolHeadRadius, 0}},
      {"strainStrength", {p.strainStrength, 1.0}},
      {"stressStrength", {p.stressStrength, 0}},
      {"geomStrength", {p.geomStrength, 1.0}},
      {"rampUpIters", {double(p.rampUpIters), 0}},
      {"voidInset", {p.voidInset, -1.0}},
      {"voidThresholdDerating", {p.voidThresholdDerating, 0.1}},
      {"GPUdeviceId", {double(p.GPUdeviceId), 0}},
      {"SolverType", {double(p.SolverType), 1}},
      {"SmoothType", {double(p.SmoothType), 8}}};
  // The comparison is exact: a default must be the very double that the literal in the table
  // gives.
  for (const auto& [name, values] : reals) EXPECT_EQ(values.first, values.second) << name;
  EXPECT_FALSE(p.additiveConstraints);
  EXPECT_TRUE(p.calcThickness);
  EXPECT_FALSE(p.millingEnabled);
  EXPECT_FALSE(p.millingUseSmoothedDirections);
  EXPECT_FALSE(p.useGPUSolver);
  EXPECT_TRUE(p.MultiGrid);
  EXPECT_EQ(p.makeDirection, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(p.openDirection, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(p.voidIters, (std::vector<std::int32_t>{1, 30, 80}));
  EXPECT_EQ(p.voidThresholds, (std::vector<double>{0.2, 0.1, 0.1}));
  EXPECT_TRUE(p.millingDirections.empty() && p.millingHeightLevels.empty() && p.volumeReductionLevels.empty() &&
              p.safetyFactorLevels.empty() && p.gravityFactor.empty());
}

TEST(MaterialProperties, DefaultIsSteel1045WithEightValues) {
  const MaterialProperties m;
  EXPECT_EQ(m.materialName, "Steel 1045");
  // The two lists are matched by position and a failure prints only the index, so a field moved in
  // one must move in the other.
  const double values[] = {m.matDensity,   m.matEModulus,   m.matPoissonRatio,        m.matStrength,
                           m.matViscosity, m.matThermalConductivity, m.matSpecificHeat, m.matAuxValue};
  const double expected[] = {7850.0, 2e11, 0.29, 5.85e8, 1e9, 51.9, 0.486, 287.05};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(values[i], expected[i]) << i;
}

TEST(MaterialProperties, RecordCarriesSevenValuesWithoutTheName) {
  MaterialProperties m;
  // Changing a value from its default of 7850 shows that the record takes it from the object.
  m.matDensity = 2700.0;
  JsonNodeRef root(JsonType::Object);
  WriteMaterialJson(m, root.Get());
  JsonNodeRef record = JsonParseText(root->WriteCompact());
  // The eighth value, matAuxValue, is not written, so a record cannot restore it.
  EXPECT_EQ(MemberNames(record.Get()), (Names{"matDensity", "matEModulus", "matPoissonRatio", "matStrength",
                                              "matViscosity", "matThermalConductivity", "matSpecificHeat"}));
  EXPECT_EQ(Double(record->Find("matDensity")), 2700.0);
  EXPECT_EQ(Double(record->Find("matSpecificHeat")), 0.486);
  // Searching the whole text finds the name under whatever key it might appear.
  EXPECT_EQ(record->WriteCompact().find("Steel"), std::string::npos);
}

TEST(TopoAlgrithomParams, FreshRecordHasItsKeysInOrder) {
  TopoAlgrithomParams p;
  // Milling is switched on and given a direction, yet the list below has no milling key: these
  // settings do not enter this record.
  p.millingEnabled = true;
  p.millingDirections.push_back(MPoint(1, 0, 0));
  JsonNodeRef record = ParamsRecord(p);
  // MemberNames goes by position, so this equality fixes the order as well as the set of keys. A
  // new key has to be added here at its place.
  EXPECT_EQ(MemberNames(record.Get()),
            (Names{"levelSetVoxelSize", "solutionVoxelSize", "additiveConstraints", "draftAngle", "ejectScheme",
                   "thicknessControlMax", "thicknessControlMin", "thcknessControlScheme", "calcThickness",
                   "maxOverhangAngleDeg", "minThickness", "makeDirection", "openDirection", "safetyFactor",
                   "targetVolume", "targetVolumeReductionInPercent", "maxReductionRatioPerIter", "noTopoOptRuns",
                   "maxIterations", "GPUdeviceId", "tolerance", "useGPUSolver", "MultiGrid", "SolverType",
                   "SmoothType", "class_MaterialProperties"}));
  EXPECT_EQ(Double(record->Find("safetyFactor")), 2.0);
  EXPECT_EQ(Double(record->Find("targetVolumeReductionInPercent")), 100.0);
  EXPECT_EQ(Doubles(record->Find("makeDirection")), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(Doubles(record->Find("openDirection")), (std::vector<double>{0, 0, 1}));
  // The run count travels as the b64 of a real, the iteration count as a number.
  EXPECT_EQ(record->Find("noTopoOptRuns")->Type(), JsonType::String);
  // The count is an integer in the object but must be read back as a real, here 100.0.
  EXPECT_EQ(Double(record->Find("noTopoOptRuns")), 100.0);
  EXPECT_EQ(record->Find("maxIterations")->Type(), JsonType::Number);
  // An integer value is written without a decimal point.
  EXPECT_EQ(record->Find("SmoothType")->Text(), "8");
  EXPECT_EQ(record->Find("MultiGrid")->Type(), JsonType::Bool);
  EXPECT_EQ(Double(record->Find("tolerance")), 1e-4);
}

TEST(TopoAlgrithomParams, SchedulesReplaceTheirSingleValues) {
  TopoAlgrithomParams p;
  p.safetyFactorLevels = {3.0, 2.0, 1.5};
  p.volumeReductionLevels = {10.0, 20.0};
  // A fresh record has no gravityFactor key; a filled list adds it as the last member, behind the
  // material.
  p.gravityFactor = {0.0, 0.0, -9.81};
  p.makeDirection.clear();
  JsonNodeRef record = ParamsRecord(p);
  const Names names = MemberNames(record.Get());
  std::vector<double> safety, reduction;
  // The schedules repeat a key, and Find hands back a single node, so the values are gathered by
  // walking the members. The index i fits both names and record.
  for (std::size_t i = 0; i < record->Size(); ++i) {
    if (names[i] == "safetyFactor") safety.push_back(Double(record->At(i)));
    if (names[i] == "targetVolumeReductionInPercent") reduction.push_back(Double(record->At(i)));
  }
  // Equality also shows that the levels keep their order and that the single default, 2.0 here and
  // 100.0 for the reduction, is not written beside them.
  EXPECT_EQ(safety, p.safetyFactorLevels);
  EXPECT_EQ(reduction, p.volumeReductionLevels);
  EXPECT_EQ(names.back(), "gravityFactor");
  EXPECT_EQ(Doubles(record->Find("gravityFactor")), p.gravityFactor);
  // An empty direction leaves its key out, rather than writing an empty text.
  EXPECT_EQ(record->Find("makeDirection"), nullptr);
  // In a fresh record openDirection has index 12; without makeDirection before it, it moves up to
  // 11.
  EXPECT_EQ(names[11], "openDirection");
}

TEST(TopoAlgrithomParams, SymmetryPlaneIsFourNumbers) {
  JsonNodeRef array(JsonType::Array);
  // Appends plain numbers to an array that the caller supplies, in contrast to the base64 lists of
  // the parameter record.
  WriteVectorJson({0.0, 1.0, 0.0, -0.25}, array.Get());
  EXPECT_EQ(array->WriteCompact(), "[0,1,0,-0.25]");
}

}  // namespace
