#include "Obrentis/objects/ObrentisObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"
#include "Obrentis/objects/ObrentisPayloadHooks.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

namespace {

// A plane whose own identifier is drawn for the vector's type name, so that the
// order in which owner and member draw shows in the counter values.
class PlaneNamedAsVector : public TestPlane3d {
 public:
  PlaneNamedAsVector() : TestPlane3d(std::string("TestVector3d")) {}
};

int CounterOf(const std::string& id, const std::string& typeName) {
  const std::size_t at = id.rfind(typeName);
  return std::stoi(id.substr(at + typeName.size()));
}

// Records the walk: "U:<type>" and "O:<type>@<depth>" per object, "S", "B" and
// "F" with the depth for the payload members.
class RecordingVisitor : public ObrentisObjectVisitor {
 public:
  explicit RecordingVisitor(int stopAfter) : mStopAfter(stopAfter) {}
  void VisitObject(ObrentisObject& object, ObjectPath& path) override {
    mSeen.push_back("O:" + object.GetTypeName() + "@" + std::to_string(path.size()));
    ++mObjects;
  }
  void VisitUniqueObject(ObrentisUniqueObject& object, ObjectPath&) override {
    mSeen.push_back("U:" + object.GetTypeName());
  }
  void VisitExternalSerializer(ExternalSerializer&, ObjectPath& path) override {
    mSeen.push_back("S@" + std::to_string(path.size()));
  }
  void VisitBinary(BinarySerializer&, ObjectPath& path) override {
    mSeen.push_back("B@" + std::to_string(path.size()));
  }
  void VisitExternalFile(ExternalFile&, ObjectPath& path) override {
    mSeen.push_back("F@" + std::to_string(path.size()));
  }
  bool IsDone() const override { return mStopAfter > 0 && mObjects >= mStopAfter; }

  std::vector<std::string> mSeen;

 private:
  int mStopAfter;
  int mObjects = 0;
};

}  // namespace

TEST(ObrentisObject, TablesFollowTheDescriptions) {
  // Each class's own table, chained to its base's; stored names exact.
  const PropertyTableRef leaf = TestChainLeaf::StaticProperties();
  ASSERT_NE(leaf.mTable, nullptr);
  EXPECT_STREQ(leaf.mTable[1].mName, "FinPath ");
  EXPECT_STREQ(leaf.mTable[1].mSecondName, "FinPath ");
  EXPECT_EQ(leaf.mTable[3].mKind, PropertyKind::Object);
  EXPECT_EQ(leaf.mTable[4].mKind, PropertyKind::End);
  EXPECT_EQ(leaf.mBase().mTable, TestChainMiddle::StaticProperties().mTable);
  EXPECT_EQ(TestChainRoot::StaticProperties().mBase().mTable,
            ObrentisUniqueObject::StaticProperties().mTable);
  EXPECT_EQ(ObrentisUniqueObject::StaticProperties().mBase().mTable, nullptr);

  TestChainLeaf object;
  // Own names first, then the base classes' from the root down, never "Id".
  EXPECT_EQ(object.GetPropertyNames(),
            (std::vector<std::string>{"magnitude", "finpath ", "data", "directionunitvector",
                                      "name", "state", "version", "enabled", "count", "offset",
                                      "productionvolume", "materialid"}));
  // Defaults of the descriptions; identifier members start empty.
  EXPECT_EQ(object.GetRunState(), TestRunState::Running);
  EXPECT_EQ(object.GetCount(), 3);
  EXPECT_EQ(object.GetOffset(), -5);
  EXPECT_TRUE(object.GetEnabled());
  EXPECT_DOUBLE_EQ(object.GetMagnitude(), 9.809655);
  EXPECT_TRUE(object.GetMaterialId().empty());
  EXPECT_TRUE(object.GetData().isNull());
  EXPECT_EQ(object.GetVersion().mText, "14.12.0");
  EXPECT_EQ(object.GetDirection().GetId().size(), 36u);

  object.SetName("bracket");
  ASSERT_NE(object.GetProperties().mTable, nullptr);
  const std::string* name = static_cast<const ObrentisObject&>(object).GetName();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(*name, "bracket");
  EXPECT_EQ(static_cast<const ObrentisObject&>(TestVector3d()).GetName(), nullptr);
  EXPECT_TRUE(ObrentisObject().GetPropertyNames().empty());
}

TEST(ObrentisObject, OwnersDrawTheirIdentifiersBeforeTheirMembers) {
  SetDeterministicIds(true);
  const int before = CounterOf(NewDeterministicId("TestVector3d"), "TestVector3d");
  PlaneNamedAsVector plane;
  TestPlane3d second;
  SetDeterministicIds(false);
  // The plane part draws first, its embedded normal next.
  EXPECT_EQ(CounterOf(plane.GetId(), "TestVector3d"), before + 1);
  EXPECT_EQ(CounterOf(plane.GetNormal().GetId(), "TestVector3d"), before + 2);
  EXPECT_EQ(CounterOf(second.GetNormal().GetId(), "TestVector3d"), before + 3);
  EXPECT_NE(second.GetId().find("TestPlane3d"), std::string::npos);
  EXPECT_EQ(second.GetId().size(), 36u);
}

TEST(ObrentisObject, EqualityWalksTheTables) {
  TestChainLeaf a;
  a.SetName("first");
  a.SetData(Json::Value("payload"));
  auto copy = std::static_pointer_cast<TestChainLeaf>(a.Clone());
  EXPECT_TRUE(a.Equals(*copy));
  // "Name" does not count.
  copy->SetName("second");
  EXPECT_TRUE(a.Equals(*copy));
  // Every other member does, embedded objects included.
  copy->GetDirection().SetX(1.0);
  EXPECT_FALSE(a.Equals(*copy));
  copy->GetDirection().SetX(0.0);
  copy->SetVolume(std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(a.Equals(*copy));
  a.SetVolume(std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(a.Equals(*copy));
  copy->SetRunState(TestRunState::Finished);
  EXPECT_FALSE(a.Equals(*copy));
  copy->SetRunState(TestRunState::Running);
  copy->SetData(Json::Value("other"));
  EXPECT_FALSE(a.Equals(*copy));

  // NaN differs from itself; 0.0 equals -0.0.
  TestVector3d v;
  auto w = std::static_pointer_cast<TestVector3d>(v.Clone());
  w->SetZ(-0.0);
  EXPECT_TRUE(v.Equals(*w));
  v.SetX(std::nan(""));
  w->SetX(std::nan(""));
  EXPECT_FALSE(v.Equals(*w));
  EXPECT_FALSE(v.Equals(v));

  // Classes differ even with equal members.
  TestChainMiddle middle;
  EXPECT_FALSE(middle.Equals(a));
  EXPECT_FALSE(a.Equals(middle));
}

TEST(ObrentisObject, StatesClonesAndNames) {
  TestPlane3d plane;
  EXPECT_TRUE(plane.IsNew());
  plane.SetDistance(2.0);
  EXPECT_EQ(plane.GetState(), ObjectState::New);
  for (ObjectState state :
       {ObjectState::Loaded, ObjectState::LoadedOtherVersion, ObjectState::Saved}) {
    plane.SetState(state);
    plane.SetDistance(3.0);
    EXPECT_EQ(plane.GetState(), ObjectState::Modified);
    EXPECT_TRUE(plane.IsModified());
  }

  auto clone = std::static_pointer_cast<TestPlane3d>(plane.Clone());
  EXPECT_EQ(clone->GetId(), plane.GetId());
  EXPECT_EQ(clone->GetNormal().GetId(), plane.GetNormal().GetId());
  EXPECT_EQ(clone->GetMessageBoard(), plane.GetMessageBoard());
  clone->GetNormal().SetY(5.0);
  EXPECT_EQ(plane.GetNormal().GetY(), 0.0);

  EXPECT_EQ(plane.GetTypeName(), "TestPlane3d");
  plane.SetDerivedTypeName("FancyPlane");
  EXPECT_EQ(plane.GetTypeName(), "FancyPlane");
  EXPECT_EQ(ObrentisObject().GetTypeName(), "ObrentisObject");
  EXPECT_EQ(ObrentisUniqueObject().GetTypeName(), "ObrentisUniqueObject");

  ObrentisUniqueObject named("Any");
  SetId(named.GetId(), "abc");
  EXPECT_EQ(named.GetFileName(1), "abc.relationships.json");
  EXPECT_EQ(named.GetFileName(0), "abc.json");
  EXPECT_EQ(ObrentisObject().GetFileName(0), "");
  EXPECT_EQ(ObrentisObject().Clone(), nullptr);

  // Installing a board empties it; an empty pointer keeps the own board.
  auto board = plane.GetMessageBoard();
  PostError(board, -1, "old");
  plane.SetMessageBoard(nullptr);
  EXPECT_EQ(plane.GetMessageBoard(), board);
  EXPECT_TRUE(board->GetMessages().empty());
}

TEST(ObrentisObject, VisitorWalkDescendsUnlessDone) {
  TestChainLeaf leaf;
  RecordingVisitor all(0);
  leaf.Traverse(all);
  EXPECT_EQ(all.mSeen, (std::vector<std::string>{"U:TestChainLeaf", "O:TestChainLeaf@0",
                                                 "U:TestVector3d", "O:TestVector3d@1"}));

  RecordingVisitor first(1);
  leaf.Traverse(first);
  EXPECT_EQ(first.mSeen, (std::vector<std::string>{"U:TestChainLeaf", "O:TestChainLeaf@0"}));
}

TEST(ObrentisObject, VisitorWalkGivesPayloadMembersTheirOwnCalls) {
  // Payload members reach the call of their kind, in table order, with their
  // owner on the path, and are not visited as objects; the embedded object is.
  TestGeometry geometry;
  RecordingVisitor all(0);
  geometry.Traverse(all);
  EXPECT_EQ(all.mSeen, (std::vector<std::string>{"U:TestGeometry", "O:TestGeometry@0",
                                                 "U:TestVector3d", "O:TestVector3d@1", "S@1",
                                                 "F@1", "B@1"}));
}

TEST(ObrentisObject, OnlyPayloadClassesLoadAsPayloadMembers) {
  // A table whose payload entry holds an object of another class is a programming
  // error, named as such instead of loading nothing.
  TestGeometry owner;
  TestVector3d notPayload;
  ObrentisCache cache("", SaveFormat::SeparatedFiles);
  const PropertyInfo* entry = TestGeometry::StaticProperties().mTable;
  while (entry->mKind != PropertyKind::Binary) ++entry;
  try {
    LoadPayloadMember(owner, cache, Json::Value(), *entry, notPayload, "", nullptr);
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "ObrentisObject::LoadPayload: TestVector3d is not a payload member");
  }
}
