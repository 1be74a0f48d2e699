/*
 * Tests how a GeoMesh is written to JSON and read back, and how unusual values are decoded. The
 * writing test goes through compact text and a fresh parse, so its record checks mostly see what
 * the text holds and not the tree in memory. The surface travels one way only: WriteJson adds it
 * when its flag is set, and ReadJson leaves the mesh pointer empty.
 */
#include "topoopt/model/GeoMesh.h"

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkPolyData.h>

#include "RecordTestSupport.h"
#include "topoopt/model/SurfaceArrays.h"

namespace {

using recordtest::MemberNames;

// One triangle with corners (0,0,0), (1,0,0) and (0,1,0). The leading 1 and 3 count triangles and
// points, not list entries.
vtkSmartPointer<vtkPolyData> Triangle() {
  return SurfaceArrays::ToPolyData(1, {0, 1, 2}, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0});
}

TEST(GeoMesh, DefaultsAreIdentityAndUnitScale) {
  const GeoMesh mesh;
  // In a flat 4 x 4 matrix the diagonal sits at 0, 5, 10 and 15, the indices that divide by 5.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mesh.TransMatrix[i], i % 5 == 0 ? 1.0 : 0.0) << i;
  EXPECT_EQ(mesh.GeoMesh_scale, 1.0);
  EXPECT_FALSE(mesh.externalRigid);
  EXPECT_FALSE(mesh.mesh);
  EXPECT_TRUE(mesh.GeoMesh_id.empty() && mesh.GeoMesh_Name.empty());
}

TEST(GeoMesh, RecordRoundTripsWithItsKeysInOrder) {
  GeoMesh mesh;
  // The quotes must be escaped by the writer and restored by the parser, or the ids compared below
  // differ.
  mesh.GeoMesh_id = "port/1 \"a\"";
  mesh.GeoMesh_Name = "Bolt";
  // Multiples of 1/8 from -1.0 to 0.875: exact in binary and all different, so the matrices can be
  // compared exactly and a swapped entry shows.
  for (int i = 0; i < 16; ++i) mesh.TransMatrix[i] = 0.125 * i - 1.0;
  mesh.GeoMesh_scale = 0.001;
  mesh.externalRigid = true;
  mesh.mesh = Triangle();

  JsonNodeRef withoutSurface(JsonType::Object);
  mesh.WriteJson(withoutSurface.Get(), false);
  JsonNodeRef record = JsonParseText(withoutSurface->WriteCompact());
  EXPECT_EQ(MemberNames(record.Get()), (std::vector<std::string>{"GeoMesh_id", "GeoMesh_Name", "TransMatrix",
                                                                  "GeoMesh_scale", "externalRigid"}));
  EXPECT_EQ(record->Find("TransMatrix")->Size(), 16u);
  EXPECT_EQ(record->Find("TransMatrix")->At(1)->Type(), JsonType::Number);
  EXPECT_EQ(record->Find("externalRigid")->Type(), JsonType::Bool);
  // 0.001 has no exact binary form, yet plain equality holds because the scale travels as the
  // base64 of its bytes, not as a decimal number like the matrix entries.
  EXPECT_EQ(recordtest::Double(record->Find("GeoMesh_scale")), 0.001);

  GeoMesh back;
  back.ReadJson(record.Get());
  EXPECT_EQ(back.GeoMesh_id, mesh.GeoMesh_id);
  EXPECT_EQ(back.GeoMesh_Name, mesh.GeoMesh_Name);
  EXPECT_EQ(back.TransMatrix, mesh.TransMatrix);
  EXPECT_EQ(back.GeoMesh_scale, mesh.GeoMesh_scale);
  EXPECT_TRUE(back.externalRigid);
  EXPECT_FALSE(back.mesh);

  // With the surface flag the flat arrays of the surface follow.
  JsonNodeRef withSurface(JsonType::Object);
  mesh.WriteJson(withSurface.Get(), true);
  record = JsonParseText(withSurface->WriteCompact());
  ASSERT_EQ(MemberNames(record.Get()).back(), "GeoMesh_mesh");
  JsonNode* surface = record->Find("GeoMesh_mesh");
  EXPECT_EQ(recordtest::Doubles(surface->Find("meshVertices")), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(recordtest::Ints(surface->Find("meshVertexIndices")), (std::vector<std::int32_t>{0, 1, 2}));
  // ... and are never read back.
  GeoMesh again;
  again.ReadJson(record.Get());
  EXPECT_FALSE(again.mesh);

  // Without a surface the flag writes nothing more.
  GeoMesh bare;
  JsonNodeRef bareRecord(JsonType::Object);
  bare.WriteJson(bareRecord.Get(), true);
  EXPECT_EQ(bareRecord->Size(), 5u);
}

TEST(GeoMesh, ReadingFollowsTheValueRules) {
  GeoMesh mesh;
  // Null reads as 0, a numeric string as its number and true as 1. The list stops after three
  // entries, so the other thirteen keep their identity values.
  mesh.ReadJson(JsonParseText(R"({"TransMatrix":[null,"2.5",true],"unknown":1,"GeoMesh_Name":"only"})").Get());
  EXPECT_EQ(mesh.TransMatrix[0], 0.0);
  EXPECT_EQ(mesh.TransMatrix[1], 2.5);
  EXPECT_EQ(mesh.TransMatrix[2], 1.0);
  for (int i = 3; i < 16; ++i) EXPECT_EQ(mesh.TransMatrix[i], i % 5 == 0 ? 1.0 : 0.0) << i;
  // A name without an identifier becomes the identifier too, and back.
  EXPECT_EQ(mesh.GeoMesh_id, "only");
  GeoMesh byId;
  // Of a repeated key the later value wins, and the name, missing from the text, takes that value
  // too.
  byId.ReadJson(JsonParseText(R"({"GeoMesh_id":"id7","GeoMesh_id":"id8"})").Get());
  EXPECT_EQ(byId.GeoMesh_Name, "id8");
  EXPECT_EQ(byId.GeoMesh_id, "id8");

  // More than 16 matrix entries fill the 16 that exist.
  GeoMesh longMatrix;
  longMatrix.ReadJson(JsonParseText(R"({"TransMatrix":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]})").Get());
  EXPECT_EQ(longMatrix.TransMatrix[15], 16.0);

  // Numbers count as true by magnitude, so -2 is true, but 0.000001 is already taken as zero.
  // Strings, null and arrays give false, even the string "true".
  const std::pair<const char*, bool> rigid[] = {{"0.5", true},      {"-2", true},   {"0.000001", false},
                                                {"true", true},     {"false", false}, {"\"true\"", false},
                                                {"null", false},    {"[1]", false}};
  for (const auto& [value, expected] : rigid) {
    GeoMesh m;
    // Starting from the opposite value shows that the reader assigns the flag in each case, rather
    // than leaving it alone.
    m.externalRigid = !expected;
    m.ReadJson(JsonParseText(std::string(R"({"externalRigid":)") + value + "}").Get());
    EXPECT_EQ(m.externalRigid, expected) << value;
  }

  // A scale that does not decode keeps the current scale.
  GeoMesh scale;
  // "AAAA" is well-formed base64 but holds three bytes, too few for the eight of a real.
  scale.ReadJson(JsonParseText(R"({"GeoMesh_scale":"AAAA"})").Get());
  EXPECT_EQ(scale.GeoMesh_scale, 1.0);
}

}  // namespace
