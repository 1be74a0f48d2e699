/*
 * Gives the writers of the optimisation records one shared set of compile-time string keys, which
 * they pass to the JSON node calls when they add a child. Each constant is a view of a string
 * literal, so it owns nothing and stays valid for the whole run, and being inline it is one object
 * however many sources include it. The text in quotes is what ends up in a record. Renaming a
 * constant therefore leaves the records alone, while changing its text changes them.
 */
#pragma once
// The one vocabulary of keys and names of the optimisation model's JSON
// records: boundary conditions, loads, load cases, parameters, material and
// the model dump. Some entries name enumerations that no record writes; they
// are kept so the vocabulary stays whole.
#include <string_view>

namespace keys {

// Boundary-condition and load records.
inline constexpr std::string_view kClassBCs = "class_BCs";
inline constexpr std::string_view kClassFixedBC = "class_FixedBC";
inline constexpr std::string_view kClassLoadBC = "class_LoadBC";
inline constexpr std::string_view kClassGeoMesh = "class_GeoMesh";
inline constexpr std::string_view kClassLoadCase = "class_LoadCase";
inline constexpr std::string_view kTypeString = "TypeString";
inline constexpr std::string_view kFixedType = "fixedType";
inline constexpr std::string_view kFixedVector = "fixedVector";
inline constexpr std::string_view kFixedFaces = "fixedFaces";
inline constexpr std::string_view kFixedPoint = "fixedPoint";
inline constexpr std::string_view kFixPinRadius = "fixPinRadius";
inline constexpr std::string_view kLoadType = "loadType";
inline constexpr std::string_view kPressureVec = "pressureVec";
inline constexpr std::string_view kLoadValue = "loadValue";
inline constexpr std::string_view kLoadFaces = "loadFaces";
inline constexpr std::string_view kLoadPoint = "loadPoint";
inline constexpr std::string_view kLoadActDist = "loadActDist";
inline constexpr std::string_view kTransMatrix = "TransMatrix";
inline constexpr std::string_view kGeoMeshId = "GeoMesh_id";
inline constexpr std::string_view kGeoMeshName = "GeoMesh_Name";
// The model dump puts the optimised shape under this key, inside the "OptGeometry" object. Without
// a shape the key is absent and that object gets no child.
inline constexpr std::string_view kGeoMeshMesh = "GeoMesh_mesh";
inline constexpr std::string_view kGeoMeshScale = "GeoMesh_scale";
inline constexpr std::string_view kExternalRigid = "externalRigid";
inline constexpr std::string_view kLoadPorts = "loadPorts";
inline constexpr std::string_view kFixedPorts = "fixedPorts";
inline constexpr std::string_view kBodyLoads = "bodyLoads";
// A flat list of x, y, z, so point i starts at entry 3 * i; point 2 takes entries 6, 7 and 8.
inline constexpr std::string_view kMeshVertices = "meshVertices";
// Three zero-based point numbers per triangle. They count points, not entries of the vertex list:
// the number 5 stands for entries 15 to 17 there.
inline constexpr std::string_view kMeshVertexIndices = "meshVertexIndices";

// Load names, in load-code order.
inline constexpr std::string_view kLoadNames[] = {"LOAD_VOLUME",  "LOAD_POINT",    "LOAD_FACES",
                                                  "LOAD_GRAVITY", "LOAD_PRESSURE", "LOAD_PINNED",
                                                  "LOAD_LINE",    "LOAD_TORQUE",   "LOAD_LINEARACCELERATION"};
// Fixture names; not tied to the fixture codes.
inline constexpr std::string_view kFixedNames[] = {"FIXED_VOLUME",  "FIXED_POINT",   "FIXED_LINE",
                                                   "FIXED_FACES",   "FIXED_BEARING", "FIXED_PINNED",
                                                   "FIXED_SLIDFACE"};
inline constexpr std::string_view kDesignVoid = "DESIGN_VOID";
inline constexpr std::string_view kDesignLimit = "DESIGN_LIMIT";
inline constexpr std::string_view kSymPlaneXY = "SymPlaneXY";
inline constexpr std::string_view kSymPlaneYZ = "SymPlaneYZ";
inline constexpr std::string_view kSymPlaneZX = "SymPlaneZX";

// Parameter record.
inline constexpr std::string_view kClassTopoAlgrithomParams = "class_TopoAlgrithomParams";
inline constexpr std::string_view kLevelSetVoxelSize = "levelSetVoxelSize";
inline constexpr std::string_view kSolutionVoxelSize = "solutionVoxelSize";
inline constexpr std::string_view kAdditiveConstraints = "additiveConstraints";
inline constexpr std::string_view kDraftAngle = "draftAngle";
inline constexpr std::string_view kEjectScheme = "ejectScheme";
inline constexpr std::string_view kThicknessControlMax = "thicknessControlMax";
inline constexpr std::string_view kThicknessControlMin = "thicknessControlMin";
// The spelling follows the member thcknessControlScheme and is part of the stored record; a
// respelled text would be a different key.
inline constexpr std::string_view kThcknessControlScheme = "thcknessControlScheme";
inline constexpr std::string_view kCalcThickness = "calcThickness";
inline constexpr std::string_view kMaxOverhangAngleDeg = "maxOverhangAngleDeg";
inline constexpr std::string_view kMinThickness = "minThickness";
// Left out of the record when the direction vector is empty, so its absence is a normal case;
// "openDirection" behaves the same way.
inline constexpr std::string_view kMakeDirection = "makeDirection";
inline constexpr std::string_view kOpenDirection = "openDirection";
// Can occur several times in one parameter record. With safety factor levels 3 and 2 the writer
// adds the key twice, first with 3 and then with 2, and the single value is not written.
inline constexpr std::string_view kSafetyFactor = "safetyFactor";
inline constexpr std::string_view kTargetVolume = "targetVolume";
// Repeated in the same way, once per volume reduction level in ascending order. The single value
// appears only while the level list is empty.
inline constexpr std::string_view kTargetVolumeReductionInPercent = "targetVolumeReductionInPercent";
inline constexpr std::string_view kMaxReductionRatioPerIter = "maxReductionRatioPerIter";
// Written through the floating-point call although the setting is an integer, unlike
// "maxIterations", which is written as an integer.
inline constexpr std::string_view kNoTopoOptRuns = "noTopoOptRuns";
inline constexpr std::string_view kMaxIterations = "maxIterations";
inline constexpr std::string_view kGPUdeviceId = "GPUdeviceId";
inline constexpr std::string_view kTolerance = "tolerance";
inline constexpr std::string_view kUseGPUSolver = "useGPUSolver";
inline constexpr std::string_view kMultiGrid = "MultiGrid";
inline constexpr std::string_view kSolverType = "SolverType";
inline constexpr std::string_view kSmoothType = "SmoothType";
// Present only while gravity is on, because TopoOptModel::SetGravity empties the underlying list
// otherwise.
inline constexpr std::string_view kGravityFactor = "gravityFactor";

// Material record.
inline constexpr std::string_view kClassMaterialProperties = "class_MaterialProperties";
// This key and the six after it make up the material object, which is nested inside the parameter
// record. The material name and matAuxValue have no key here.
inline constexpr std::string_view kMatDensity = "matDensity";
inline constexpr std::string_view kMatEModulus = "matEModulus";
inline constexpr std::string_view kMatPoissonRatio = "matPoissonRatio";
inline constexpr std::string_view kMatStrength = "matStrength";
inline constexpr std::string_view kMatViscosity = "matViscosity";
inline constexpr std::string_view kMatThermalConductivity = "matThermalConductivity";
inline constexpr std::string_view kMatSpecificHeat = "matSpecificHeat";

// Model dump.
inline constexpr std::string_view kProbDefineFileName = "ProbDefineFileName";
// Written together with "ProbDefineFileName" and under the same condition, that the problem file
// name is not empty. An algorithm file name alone does not reach the dump.
inline constexpr std::string_view kAlgoDefineFileName = "AlgoDefineFileName";
inline constexpr std::string_view kOptModelPath = "OptModelPath";
inline constexpr std::string_view kOptPortIds = "OptPortIds";
// An object with one child per region, keyed by the region's name. A region without a mesh is
// still listed, with nothing written into its child.
inline constexpr std::string_view kOptVoidMap = "OptVoidMap";
inline constexpr std::string_view kOptPortMap = "OptPortMap";
inline constexpr std::string_view kOptGeometry = "OptGeometry";
inline constexpr std::string_view kOptSeedMap = "OptSeedMap";
inline constexpr std::string_view kOptVoid = "OptVoid";
inline constexpr std::string_view kOptPort = "OptPort";
inline constexpr std::string_view kOptSeed = "OptSeed";
// An array with one unnamed object per load case, in the order of the model's list, so position is
// what tells the entries apart.
inline constexpr std::string_view kOptLoadCases = "OptLoadCases";
// An array of four-number arrays, one per plane; the key is missing when the model has no such
// planes.
inline constexpr std::string_view kSymmetryPlanes = "SymmetryPlanes";
// A flat array of integers rather than of planes, also missing when it would be empty.
inline constexpr std::string_view kSymmetryPlanesUCS = "SymmetryPlanesUCS";
inline constexpr std::string_view kOptAlgoParams = "OptAlgoParams";
inline constexpr std::string_view kInitialVolume = "InitialVolume";
inline constexpr std::string_view kCurrentVolume = "CurrentVolume";
inline constexpr std::string_view kOptStrainEnergy = "OptStrainEnergy";
inline constexpr std::string_view kOptConvergence = "OptConvergence";
inline constexpr std::string_view kOptVolume = "OptVolume";
inline constexpr std::string_view kOptVelocityBase = "OptVelocityBase";
inline constexpr std::string_view kCurrentFoS = "CurrentFoS";
inline constexpr std::string_view kAutoRefineMesh = "AutoRefineMesh";
inline constexpr std::string_view kReductionPerRefine = "ReductionPerRefine";
inline constexpr std::string_view kRefinePowerScale = "RefinePowerScale";
inline constexpr std::string_view kNextRefineReduction = "NextRefineReduction";
// The stored text begins with "m", unlike the other keys of the dump, so a lookup has to include
// that letter.
inline constexpr std::string_view kDomainExpensionScaleOnMeshRefine = "mDomainExpensionScaleOnMeshRefine";
inline constexpr std::string_view kOptLogText = "OptLogText";

}  // namespace keys
