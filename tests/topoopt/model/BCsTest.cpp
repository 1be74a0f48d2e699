/*
 * Checks how fixtures, loads, body loads and whole load cases are written to JSON records and read
 * back. A test typically builds an object, writes and reparses it, compares the member names in
 * order, and then reads the record into a second object that starts with different contents, so
 * matching fields can only come from the record. Other tests cover the magnitude a load derives
 * from its vector, what copies share, and how odd or missing values are read.
 */
#include "topoopt/model/BCs.h"

#include <gtest/gtest.h>

#include "RecordTestSupport.h"

namespace {

using recordtest::MemberNames;
using recordtest::WriteAndReparse;
using Names = std::vector<std::string>;

// Makes a small mesh whose name is derived from its id, "clamp" giving "clamp-name", so that a
// mix-up of the two fields shows in a round trip.
std::shared_ptr<GeoMesh> Region(const std::string& id) {
  auto mesh = std::make_shared<GeoMesh>();
  mesh->GeoMesh_id = id;
  mesh->GeoMesh_Name = id + "-name";
  mesh->GeoMesh_scale = 2.0;
  return mesh;
}

TEST(FixedBoundary, RecordRoundTripsWithItsKeysInOrder) {
  FixedBoundary fixture(Region("clamp"), {1.0, 0.0, 1.0}, kFixtureCodePin, {3, 9, 27}, {0, 0, 0, 0, 0, 1}, 0.004);
  JsonNodeRef record = WriteAndReparse(fixture);
  EXPECT_EQ(MemberNames(record.Get()),
            (Names{"fixedType", "fixedVector", "fixedFaces", "fixedPoint", "fixPinRadius", "class_BCs"}));
  // The type code is stored as a JSON number, not as text; the pin code is 4.
  EXPECT_EQ(record->Find("fixedType")->Type(), JsonType::Number);
  EXPECT_EQ(record->Find("fixedType")->Text(), "4");
  EXPECT_EQ(MemberNames(record->Find("class_BCs")),
            (Names{"GeoMesh_id", "GeoMesh_Name", "TransMatrix", "GeoMesh_scale", "externalRigid"}));

  // Starts with another type, empty lists and no geometry, so ReadJson has to create the mesh
  // itself.
  FixedBoundary back(nullptr, {}, kFixtureCodeVolume, {}, {}, 0.0);
  back.ReadJson(record.Get());
  EXPECT_EQ(back.fixedType, kFixtureCodePin);
  EXPECT_EQ(back.fixedVector, fixture.fixedVector);
  EXPECT_EQ(back.fixedFaces, fixture.fixedFaces);
  EXPECT_EQ(back.fixedPoint, fixture.fixedPoint);
  EXPECT_EQ(back.fixPinRadius, 0.004);
  // Stops the test here if no mesh was created, before the pointer is followed.
  ASSERT_TRUE(back.geometry);
  EXPECT_EQ(back.geometry->GeoMesh_id, "clamp");
  EXPECT_EQ(back.geometry->GeoMesh_Name, "clamp-name");
  EXPECT_EQ(back.geometry->GeoMesh_scale, 2.0);
}

TEST(FixedBoundary, EmptyListsLeaveOutFacesAndPointsButNotTheMask) {
  FixedBoundary fixture(Region("r"), {}, kFixtureCodeVolume, {}, {}, 0.0);
  JsonNodeRef record = WriteAndReparse(fixture);
  // fixedFaces and fixedPoint disappear when empty, but fixedVector keeps its key.
  EXPECT_EQ(MemberNames(record.Get()), (Names{"fixedType", "fixedVector", "fixPinRadius", "class_BCs"}));
  EXPECT_EQ(record->Find("fixedVector")->Text(), "");
}

TEST(Load, RecordRoundTripsWithItsKeysInOrder) {
  Load load(Region("hub"), {10.0, -20.0, 30.0}, kLoadCodePinned, {1, 2}, {0, 0, 0, 1, 0, 0}, 0.01);
  // A pinned load derives no magnitude from its vector, although the vector is not zero.
  EXPECT_EQ(load.loadValue, 0.0);
  JsonNodeRef record = WriteAndReparse(load);
  EXPECT_EQ(MemberNames(record.Get()), (Names{"loadType", "loadValue", "loadActDist", "pressureVec", "loadFaces",
                                              "loadPoint", "class_BCs"}));
  EXPECT_EQ(record->Find("loadType")->Text(), "5");

  Load back(nullptr, {}, kLoadCodeVolume, {}, {}, 0.0);
  back.ReadJson(record.Get());
  EXPECT_EQ(back.loadType, kLoadCodePinned);
  EXPECT_EQ(back.pressureVec, load.pressureVec);
  EXPECT_EQ(back.loadFaces, load.loadFaces);
  EXPECT_EQ(back.loadPoint, load.loadPoint);
  EXPECT_EQ(back.loadActDist, 0.01);
  ASSERT_TRUE(back.geometry);
  EXPECT_EQ(back.geometry->GeoMesh_id, "hub");

  // Empty lists are left out; the two single reals always stand.
  JsonNodeRef bare = WriteAndReparse(Load(Region("v"), {}, kLoadCodeVolume, {}, {}, 0.0));
  EXPECT_EQ(MemberNames(bare.Get()), (Names{"loadType", "loadValue", "loadActDist", "class_BCs"}));
}

TEST(Load, MagnitudeOfPressureAndMomentIsTheFirstValue) {
  // Pressure and torque take the first component as it stands, 5.0 here, and not the length of the
  // vector, which would be about 5.48. The other codes listed give 0.
  const std::pair<std::int32_t, double> cases[] = {
      {kLoadCodePressure, 5.0}, {kLoadCodeTorque, 5.0}, {kLoadCodeFaces, 0.0}, {kLoadCodeVolume, 0.0}, {kLoadCodeLine, 0.0}};
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(Load(Region("r"), {5.0, 1.0, 2.0}, code, {}, {}, 0.0).loadValue, expected) << code;
  }
  // With an empty vector there is no first value to take, and the magnitude is 0.
  EXPECT_EQ(Load(Region("r"), {}, kLoadCodePressure, {}, {}, 0.0).loadValue, 0.0);
}

TEST(Load, CopiesShareTheGeometryAndCopyTheVoxelLists) {
  std::shared_ptr<GeoMesh> region = Region("r");
  Load load(region, {1.0}, kLoadCodeTorque, {4}, {}, 0.0);
  load.voxels = {5, 6};
  load.voxelLoadVectors = {{1.0, 2.0, 3.0}};
  const Load copy(load);
  EXPECT_EQ(copy.geometry.get(), region.get());
  // The three owners are the local pointer, the load and its copy. A deep copy of the mesh would
  // leave the count at 2.
  EXPECT_EQ(region.use_count(), 3);
  EXPECT_EQ(copy.voxels, load.voxels);
  EXPECT_EQ(copy.voxelLoadVectors, load.voxelLoadVectors);
}

TEST(BCsRecords, ReadingFollowsTheValueRules) {
  Load load(Region("keep"), {1.0, 2.0, 3.0}, kLoadCodeFaces, {7}, {}, 0.5);
  // A code given as text or bool, an undecodable list, an unknown key and a
  // repeated key (the later wins); missing keys keep their values.
  load.ReadJson(JsonParseText(R"({"loadType":"4.9","loadFaces":"not b64","what":3,"loadType":true})").Get());
  // The bool true reads as 1. Had the earlier "4.9" won, the code would be 4.
  EXPECT_EQ(load.loadType, 1);
  // The list held 7 before, so undecodable text empties it instead of leaving the old faces in
  // place.
  EXPECT_TRUE(load.loadFaces.empty());
  EXPECT_EQ(load.pressureVec, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(load.loadActDist, 0.5);
  EXPECT_EQ(load.geometry->GeoMesh_id, "keep");

  // Read again without the repeated key, so that the text value takes effect: "4.9" is cut to 4,
  // not rounded to 5.
  load.ReadJson(JsonParseText(R"({"loadType":"4.9"})").Get());
  EXPECT_EQ(load.loadType, 4);

  // A record that is a plain value has no members to read.
  FixedBoundary fixture(nullptr, {1.0}, kFixtureCodeLine, {}, {}, 0.0);
  JsonNodeRef text = JsonMakeString("x", "fixedType");
  fixture.ReadJson(text.Get());
  EXPECT_EQ(fixture.fixedType, kFixtureCodeLine);
  // Reading a plain value must not create an empty mesh either.
  EXPECT_FALSE(fixture.geometry);
}

TEST(BodyForceLoad, RecordRoundTripsWithoutGeometry) {
  const BodyForceLoad body(kLoadCodeLinearAcceleration, {3.0, 0.0, -4.0});
  // A body load takes the length of its vector, sqrt(9 + 0 + 16) = 5, unlike a Load, which takes
  // the first component or 0.
  EXPECT_EQ(body.loadValue, 5.0);
  JsonNodeRef record = WriteAndReparse(body);
  EXPECT_EQ(MemberNames(record.Get()), (Names{"loadType", "loadValue", "pressureVec"}));
  EXPECT_EQ(record->Find("loadType")->Text(), "8");
  BodyForceLoad back;
  back.ReadJson(record.Get());
  EXPECT_EQ(back.loadType, 8);
  EXPECT_EQ(back.loadValue, 5.0);
  EXPECT_EQ(back.pressureVec, body.pressureVec);

  // An empty vector is left out, while the magnitude is still written.
  EXPECT_EQ(MemberNames(WriteAndReparse(BodyForceLoad(8, {})).Get()), (Names{"loadType", "loadValue"}));
}

TEST(LoadCaseRecord, RoundTripsEveryListInOrder) {
  LoadCase loadCase;
  // The list types are spelled out because emplace_back forwards its arguments and cannot deduce a
  // type from bare braces.
  loadCase.loadPorts.emplace_back(Region("a"), std::vector<double>{1, 2, 3}, kLoadCodePoint, std::vector<std::int32_t>{},
                                  std::vector<double>{0.1, 0.2, 0.3}, 0.0);
  loadCase.loadPorts.emplace_back(Region("b"), std::vector<double>{2e5}, kLoadCodePressure,
                                  std::vector<std::int32_t>{0, 1}, std::vector<double>{}, 0.0);
  loadCase.fixedPorts.emplace_back(Region("c"), std::vector<double>{0, 0, 0}, kFixtureCodeVolume,
                                   std::vector<std::int32_t>{}, std::vector<double>{}, 0.0);
  loadCase.bodyLoads.emplace_back(kLoadCodeLinearAcceleration, std::vector<double>{0, 0, -9.81});

  // WriteLoadCaseJson fills an object supplied by the caller, so the test makes the root and does
  // the trip through text itself.
  JsonNodeRef root(JsonType::Object);
  WriteLoadCaseJson(loadCase, root.Get());
  JsonNodeRef record = JsonParseText(root->WriteCompact());
  EXPECT_EQ(MemberNames(record.Get()), (Names{"loadPorts", "fixedPorts", "bodyLoads"}));
  EXPECT_EQ(record->Find("loadPorts")->Type(), JsonType::Array);
  EXPECT_EQ(record->Find("loadPorts")->Size(), 2u);

  LoadCase back;
  ReadLoadCaseJson(record.Get(), back);
  // The sizes are asserted first because the checks below index into the lists.
  ASSERT_EQ(back.loadPorts.size(), 2u);
  ASSERT_EQ(back.fixedPorts.size(), 1u);
  ASSERT_EQ(back.bodyLoads.size(), 1u);
  // The two loads differ in type, region and lists, so a swapped order would fail these checks.
  EXPECT_EQ(back.loadPorts[0].loadType, kLoadCodePoint);
  EXPECT_EQ(back.loadPorts[0].loadPoint, loadCase.loadPorts[0].loadPoint);
  EXPECT_EQ(back.loadPorts[0].geometry->GeoMesh_id, "a");
  EXPECT_EQ(back.loadPorts[1].loadType, kLoadCodePressure);
  // The pressure load has a single component, and its magnitude 2e5 equals that first value.
  EXPECT_EQ(back.loadPorts[1].loadValue, 2e5);
  EXPECT_EQ(back.loadPorts[1].loadFaces, loadCase.loadPorts[1].loadFaces);
  EXPECT_EQ(back.fixedPorts[0].fixedVector, loadCase.fixedPorts[0].fixedVector);
  EXPECT_EQ(back.fixedPorts[0].geometry->GeoMesh_id, "c");
  EXPECT_EQ(back.bodyLoads[0].pressureVec, loadCase.bodyLoads[0].pressureVec);

  // An empty load case writes three empty lists.
  JsonNodeRef empty(JsonType::Object);
  WriteLoadCaseJson(LoadCase{}, empty.Get());
  // The three lists of a load case keep their keys when empty, unlike the empty lists inside a
  // load or fixture record.
  EXPECT_EQ(empty->WriteCompact(), R"({"loadPorts":[],"fixedPorts":[],"bodyLoads":[]})");
}

}  // namespace
