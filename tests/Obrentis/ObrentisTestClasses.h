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

#include "Obrentis/framework/ObrentisCache.h"
#include "Obrentis/framework/ObrentisFileHelpers.h"
#include "Obrentis/framework/ObrentisSchemaClass.h"
#include "Obrentis/framework/ObrentisTextHelpers.h"
#include "Obrentis/framework/SeparatedJsonFilesSerializer.h"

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

// Saves a tree into a folder in the separated layout, everything when the folder is
// not the root's last one.
std::int32_t SaveTree(obrentis::ObrentisUniqueObject& root, const std::string& folder);

// Loads the object with the identifier from a folder into the root.
std::int32_t LoadTree(obrentis::ObrentisUniqueObject& root, const std::string& folder,
                      const std::string& id, const obrentis::BoardPtr& board);

// The texts of the board's messages, in order.
std::vector<std::string> MessageTexts(const obrentis::BoardPtr& board);

}  // namespace obrentis_test
