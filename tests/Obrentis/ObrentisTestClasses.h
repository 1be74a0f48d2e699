#pragma once
// Small data-model classes for the framework's tests, each from one description:
// a vector of three doubles, a plane that embeds one, and a three-level chain that
// covers the property kinds the schema uses for values, with a stored name that
// ends in a blank.
#include <json/value.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Obrentis/containers/BinarySerializer.h"
#include "Obrentis/containers/ExternalFile.h"
#include "Obrentis/containers/ExternalSerializer.h"
#include "Obrentis/containers/ObrentisArray.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/containers/ObrentisObjectsArray.h"
#include "Obrentis/project/ObrentisProject.h"
#include "Obrentis/containers/ObrentisPtr.h"
#include "Obrentis/objects/ObrentisSchemaClass.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/serializers/SeparatedJsonFilesSerializer.h"

namespace obrentis_test {

#define TEST_VECTOR_MEMBERS(F)    \
  F(Double, double, X, "X", 0.0) \
  F(Double, double, Y, "Y", 0.0) \
  F(Double, double, Z, "Z", 0.0)

class TestVector3d : public obrentis::ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS(TestVector3d, obrentis::ObrentisUniqueObject, TEST_VECTOR_MEMBERS)
};

#define TEST_PLANE_MEMBERS(F)                     \
  F(Double, double, Distance, "Distance", 0.0)   \
  F(Object, TestVector3d, Normal, "Normal", )

class TestPlane3d : public obrentis::ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS(TestPlane3d, obrentis::ObrentisUniqueObject, TEST_PLANE_MEMBERS)
};

// Sparse values: the largest is 8.
#define TEST_RUN_STATE_VALUES(V) \
  V(Created, "Created", 0)       \
  V(Running, "Running", 1)       \
  V(Stopped, "Stopped", 2)       \
  V(Finished, "Finished", 8)
OBRENTIS_ENUM_CLASS(TestRunState, TEST_RUN_STATE_VALUES)

#define TEST_CHAIN_ROOT_MEMBERS(F)                                       \
  F(String, std::string, Name, "Name", )                                 \
  F(Enum, TestRunState, RunState, "State", TestRunState::Running)        \
  F(Version, obrentis::ObrentisVersion, Version, "Version", )

class TestChainRoot : public obrentis::ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS(TestChainRoot, obrentis::ObrentisUniqueObject, TEST_CHAIN_ROOT_MEMBERS)
};

#define TEST_CHAIN_MIDDLE_MEMBERS(F)                                 \
  F(Bool, bool, Enabled, "Enabled", true)                            \
  F(Int32, std::int32_t, Count, "Count", 3)                          \
  F(Int64, std::int64_t, Offset, "Offset", -5)                       \
  F(UInt64, std::uint64_t, Volume, "ProductionVolume", 0)            \
  F(UniqueId, obrentis::ObrentisUniqueId, MaterialId, "MaterialId", )

class TestChainMiddle : public TestChainRoot {
  OBRENTIS_SCHEMA_CLASS(TestChainMiddle, TestChainRoot, TEST_CHAIN_MIDDLE_MEMBERS)
};

#define TEST_CHAIN_LEAF_MEMBERS(F)                                   \
  F(Double, double, Magnitude, "Magnitude", 9.809655)                \
  F(String, std::string, FinPath, "FinPath ", )                      \
  F(Json, Json::Value, Data, "Data", )                               \
  F(Object, TestVector3d, Direction, "DirectionUnitVector", )

class TestChainLeaf : public TestChainMiddle {
  OBRENTIS_SCHEMA_CLASS(TestChainLeaf, TestChainMiddle, TEST_CHAIN_LEAF_MEMBERS)
};

// A load-like family: a base with a name and a magnitude, and a derived class.
#define TEST_LOAD_MEMBERS(F)              \
  F(String, std::string, Name, "Name", )  \
  F(Double, double, Magnitude, "Magnitude", 0.0)

class TestLoad : public obrentis::ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS(TestLoad, obrentis::ObrentisUniqueObject, TEST_LOAD_MEMBERS)
};

#define TEST_FORCE_LOAD_MEMBERS(F) F(Double, double, Force, "Force", 0.0)

class TestForceLoad : public TestLoad {
  OBRENTIS_SCHEMA_CLASS(TestForceLoad, TestLoad, TEST_FORCE_LOAD_MEMBERS)
};

// A pointee family whose base name holds "Base".
#define TEST_BEHAVIOR_BASE_MEMBERS(F)

class TestBehaviorBase : public obrentis::ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS(TestBehaviorBase, obrentis::ObrentisUniqueObject,
                        TEST_BEHAVIOR_BASE_MEMBERS)
};

#define TEST_BEHAVIOR_ISOTROPIC_MEMBERS(F) F(Double, double, Modulus, "Modulus", 0.0)

class TestBehaviorIsotropic : public TestBehaviorBase {
  OBRENTIS_SCHEMA_CLASS(TestBehaviorIsotropic, TestBehaviorBase, TEST_BEHAVIOR_ISOTROPIC_MEMBERS)
};

// A class with the three payload members and an embedded object of its own.
#define TEST_GEOMETRY_MEMBERS(F)                                                     \
  F(String, std::string, Name, "Name", )                                             \
  F(Object, TestVector3d, Origin, "Origin", )                                        \
  F(ExternalSerializer, obrentis::ExternalSerializer, Component, "Component", )      \
  F(ExternalFile, obrentis::ExternalFile, ExternalGeometry, "ExternalGeometry", )    \
  F(Binary, obrentis::BinarySerializer, Data, "Data", )

class TestGeometry : public obrentis::ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS(TestGeometry, obrentis::ObrentisUniqueObject, TEST_GEOMETRY_MEMBERS)
};

// A study-like owner of every container.
#define TEST_STUDY_MEMBERS(F)                                                              \
  F(String, std::string, Name, "Name", )                                                   \
  F(ObjectsArray, obrentis::ObrentisObjectsArray<TestLoad>, Loads, "Loads", )              \
  F(ObjectsArray, obrentis::ObrentisObjectsArray<TestLoad>, Archive, "Archive", )          \
  F(ObjectsArray, obrentis::ObrentisObjectsArray<TestGeometry>, Geometry, "Geometry", )    \
  F(Ptr, obrentis::ObrentisPtr<TestBehaviorBase>, Behavior, "Behavior", )                  \
  F(ObjectsArray, obrentis::ObrentisArray<obrentis::ObrentisUniqueId>, LoadIds, "LoadIds", ) \
  F(ObjectsArray, obrentis::ObrentisArray<double>, Coefficients, "Coefficients", )

class TestStudy : public obrentis::ObrentisUniqueObject {
  OBRENTIS_SCHEMA_CLASS(TestStudy, obrentis::ObrentisUniqueObject, TEST_STUDY_MEMBERS)
};

// Registers the test classes with the type registry (TestLoad, TestForceLoad,
// TestBehaviorBase, TestBehaviorIsotropic, TestVector3d, TestGeometry, TestStudy).
void RegisterTestClasses();

// A serializer of the one-file layout that only records: its attributes, its
// relationship entries and the documents handed to WriteObject (identifier and
// type name).
class OneFileRecorder : public obrentis::FileObrentisSerializer {
 public:
  explicit OneFileRecorder(const std::string& folder)
      : obrentis::FileObrentisSerializer(folder, std::string()) {}
  std::int32_t GetFormat() const override { return 1; }
  bool Finish() override { return true; }
  std::int32_t WriteObject(obrentis::ObrentisUniqueObject& object,
                           const std::string& typeName) override;
  std::vector<std::pair<std::string, std::string>> mWritten;
};

// A fresh folder per test, removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name);
  ~ScratchFolder();
  const std::string& Path() const { return mPath; }
  std::string File(const std::string& name) const { return mPath + "/" + name; }

 private:
  std::string mPath;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The names of the folder's entries, sorted.
std::vector<std::string> FolderNames(const std::string& folder);

// Gives the geometry's component a payload writer that writes "shape" to the path
// it is asked for and succeeds.
void WriteShapePayload(TestGeometry& geometry);

// Writes "<id>.json" with the type and the attributes (a JSON object), and, when
// relationships is not null, "<id>.relationships.json" with them.
void WriteDocument(const std::string& folder, const std::string& id, const std::string& type,
                   const Json::Value& attributes, const Json::Value& relationships = Json::Value());

// {"data": {"id", "type"}} and {"data": [{"id", "type"}, ...]}.
Json::Value SingleEntry(const std::string& id, const std::string& type);
Json::Value ListEntry(const std::vector<std::pair<std::string, std::string>>& entries);

// The parsed document at the path (null when it cannot be read).
Json::Value ReadJson(const std::string& path);

// The texts of the board's messages, in order.
std::vector<std::string> MessageTexts(const obrentis::BoardPtr& board);

}  // namespace obrentis_test
