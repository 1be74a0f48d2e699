/*
 * Turns fixtures, loads and body forces into JSON object nodes and back, and groups them into the
 * three lists of a load case. Reading goes through ReadMembers, which hands each child to the
 * lambda for its key, so a field whose key is absent keeps its value. Writing appends members in a
 * fixed order, but reading does not depend on that order. The region that fixtures and loads share
 * sits in a nested object handled by the BCs base. ReadRecords starts each list element from a
 * blank record, so nothing carries over from one element to the next.
 */
#include "topoopt/model/BCs.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "json/JsonNode.h"
#include "topoopt/model/JsonArrays.h"
#include "topoopt/model/RecordKeys.h"

namespace {

// A null node counts as having no children, so the loops over it simply do not run.
std::size_t ChildCount(JsonNode* node) { return node ? node->Size() : 0; }

void AddInts(JsonNode* node, std::string_view key, const std::vector<std::int32_t>& values) {
  node->AddChild(key, WriteIntArrayJson(key, values));
}

// The reader of one member of a record, by the member's key.
using MemberReader = std::pair<std::string_view, std::function<void(JsonNode*)>>;

// Reads the members of a record's object node: each child goes to the reader of
// its name, in the order the children come; children without one are skipped.
void ReadMembers(JsonNode* node, std::initializer_list<MemberReader> readers) {
  // When a key occurs twice both children are read, and the later one overwrites what the earlier
  // one set.
  for (std::size_t i = 0; i < ChildCount(node); ++i) {
    JsonNode* child = node->At(i);
    if (!child) continue;
    const std::string& name = child->Name();
    for (const auto& [key, read] : readers) {
      if (name == key) {
        read(child);
        break;
      }
    }
  }
}

}  // namespace

// ------------------------------------------------------------------ BCs

BCs::BCs(std::shared_ptr<GeoMesh> geometryMesh) : geometry(std::move(geometryMesh)) {}

// An existing geometry is updated in place, so everything else that shares the pointer sees the
// new values. The condition gets a GeoMesh of its own only when it had none.
void BCs::ReadJson(JsonNode* node) {
  if (!geometry) geometry = std::make_shared<GeoMesh>();
  geometry->ReadJson(node);
}

// A condition without geometry leaves node empty. Reading that empty object back creates a default
// GeoMesh, so a null geometry does not survive a round trip.
void BCs::WriteJson(JsonNode* node) const {
  if (geometry) geometry->WriteJson(node, false);
}

// ------------------------------------------------------------------ FixedBoundary

FixedBoundary::FixedBoundary(std::shared_ptr<GeoMesh> geometryMesh, std::vector<double> dofMask,
                             std::int32_t code, std::vector<std::int32_t> faces, std::vector<double> points,
                             double pinRadius)
    : BCs(std::move(geometryMesh)),
      fixedType(code),
      fixedVector(std::move(dofMask)),
      fixedFaces(std::move(faces)),
      fixedPoint(std::move(points)),
      fixPinRadius(pinRadius) {}

// A list whose text does not decode ends up empty, while a bad pin radius keeps its former value,
// because the array and single-real readers treat failure differently. The covered voxels and
// slidingNormals are not restored here; they come from mapping onto a grid.
void FixedBoundary::ReadJson(JsonNode* node) {
  ReadMembers(node,
              {
                  {keys::kFixedType, [&](JsonNode* child) { fixedType = ReadIntegerJson(child); }},
                  {keys::kFixedVector, [&](JsonNode* child) { ReadDoubleArrayJson(child, fixedVector); }},
                  {keys::kFixedFaces, [&](JsonNode* child) { ReadIntArrayJson(child, fixedFaces); }},
                  {keys::kFixedPoint, [&](JsonNode* child) { ReadDoubleArrayJson(child, fixedPoint); }},
                  {keys::kFixPinRadius, [&](JsonNode* child) { ReadDoubleJson(child, fixPinRadius); }},
                  {keys::kClassBCs, [&](JsonNode* child) { BCs::ReadJson(child); }},
              });
}

void FixedBoundary::WriteJson(JsonNode* node) const {
  if (!node) return;
  node->AddInteger(keys::kFixedType, fixedType);
  AddDoubles(node, keys::kFixedVector, fixedVector);
  // Empty face and point lists are left out. Reading such a record into a fixture that already has
  // faces or points would keep the old ones, which is why ReadRecords begins with empty lists.
  if (!fixedFaces.empty()) AddInts(node, keys::kFixedFaces, fixedFaces);
  if (!fixedPoint.empty()) AddDoubles(node, keys::kFixedPoint, fixedPoint);
  AddDouble(node, keys::kFixPinRadius, fixPinRadius);
  // The qualified name is essential: a plain WriteJson call is virtual and would enter this
  // override again without end.
  BCs::WriteJson(node->AddObject(keys::kClassBCs));
}

// ------------------------------------------------------------------ Load

Load::Load(std::shared_ptr<GeoMesh> geometryMesh, std::vector<double> values, std::int32_t code,
           std::vector<std::int32_t> faces, std::vector<double> points, double actionDistance)
    : BCs(std::move(geometryMesh)),
      loadType(code),
      pressureVec(std::move(values)),
      loadFaces(std::move(faces)),
      loadPoint(std::move(points)),
      loadActDist(actionDistance) {
  // Only pressures and moments keep their magnitude in the first value: a pressure of {2.5} gives
  // loadValue 2.5, while a force {0, 0, -100} leaves it at 0. The test must use pressureVec, since
  // values has already been moved from.
  if ((code == kLoadCodePressure || code == kLoadCodeTorque) && !pressureVec.empty())
    loadValue = pressureVec.front();
}

// loadValue comes from its own key and is not derived again from pressureVec, unlike in the
// constructor. A record without that key keeps the value the load already had.
void Load::ReadJson(JsonNode* node) {
  ReadMembers(node,
              {
                  {keys::kLoadType, [&](JsonNode* child) { loadType = ReadIntegerJson(child); }},
                  {keys::kLoadValue, [&](JsonNode* child) { ReadDoubleJson(child, loadValue); }},
                  {keys::kLoadActDist, [&](JsonNode* child) { ReadDoubleJson(child, loadActDist); }},
                  {keys::kPressureVec, [&](JsonNode* child) { ReadDoubleArrayJson(child, pressureVec); }},
                  {keys::kLoadFaces, [&](JsonNode* child) { ReadIntArrayJson(child, loadFaces); }},
                  {keys::kLoadPoint, [&](JsonNode* child) { ReadDoubleArrayJson(child, loadPoint); }},
                  {keys::kClassBCs, [&](JsonNode* child) { BCs::ReadJson(child); }},
              });
}

// The type and the two reals are written unconditionally, the three lists only when they hold
// something. voxelLoadVectors stays out, so a load that was read back has to be mapped again.
void Load::WriteJson(JsonNode* node) const {
  if (!node) return;
  node->AddInteger(keys::kLoadType, loadType);
  AddDouble(node, keys::kLoadValue, loadValue);
  AddDouble(node, keys::kLoadActDist, loadActDist);
  if (!pressureVec.empty()) AddDoubles(node, keys::kPressureVec, pressureVec);
  if (!loadFaces.empty()) AddInts(node, keys::kLoadFaces, loadFaces);
  if (!loadPoint.empty()) AddDoubles(node, keys::kLoadPoint, loadPoint);
  BCs::WriteJson(node->AddObject(keys::kClassBCs));
}

// ------------------------------------------------------------------ BodyForceLoad

BodyForceLoad::BodyForceLoad(std::int32_t code, std::vector<double> vector)
    : loadType(code), pressureVec(std::move(vector)) {
  // Sums the squares from the member, because the parameter has been moved from: {3, 4, 0} gives
  // 5, and an empty vector gives 0.
  double sum = 0.0;
  for (double v : pressureVec) sum += v * v;
  loadValue = std::sqrt(sum);
}

// Takes the magnitude as recorded, so a record that changes only the vector leaves loadValue at
// its former length. There is no region to read, as a body force has no geometry.
void BodyForceLoad::ReadJson(JsonNode* node) {
  ReadMembers(node,
              {
                  {keys::kLoadType, [&](JsonNode* child) { loadType = ReadIntegerJson(child); }},
                  {keys::kLoadValue, [&](JsonNode* child) { ReadDoubleJson(child, loadValue); }},
                  {keys::kPressureVec, [&](JsonNode* child) { ReadDoubleArrayJson(child, pressureVec); }},
              });
}

void BodyForceLoad::WriteJson(JsonNode* node) const {
  if (!node) return;
  node->AddInteger(keys::kLoadType, loadType);
  AddDouble(node, keys::kLoadValue, loadValue);
  if (!pressureVec.empty()) AddDoubles(node, keys::kPressureVec, pressureVec);
}

// ------------------------------------------------------------------ LoadCase

namespace {

// Writes the records in list order as unnamed objects. The array is added even for an empty list,
// so that reading it back clears the target list instead of leaving it untouched.
template <class Record>
void WriteRecords(JsonNode* node, std::string_view key, const std::vector<Record>& records) {
  JsonNode* list = node->AddArray(key);
  for (const Record& record : records) record.WriteJson(list->AddObject({}));
}

// Replaces the list with the object children of the node. The caller supplies make because Load
// and FixedBoundary have no default constructor.
template <class Record, class Make>
void ReadRecords(JsonNode* list, std::vector<Record>& records, Make make) {
  records.clear();
  for (std::size_t i = 0; i < ChildCount(list); ++i) {
    JsonNode* item = list->At(i);
    // Other kinds of element are dropped without a gap, so later records move up: an object, a
    // number and an object give two records, at indices 0 and 1.
    if (!item || item->Type() != JsonType::Object) continue;
    Record record = make();
    record.ReadJson(item);
    records.push_back(std::move(record));
  }
}

}  // namespace

void WriteLoadCaseJson(const LoadCase& loadCase, JsonNode* node) {
  if (!node) return;
  WriteRecords(node, keys::kLoadPorts, loadCase.loadPorts);
  WriteRecords(node, keys::kFixedPorts, loadCase.fixedPorts);
  WriteRecords(node, keys::kBodyLoads, loadCase.bodyLoads);
}

// A list whose key is absent from the node keeps its present records; a key that is there with no
// elements empties it.
void ReadLoadCaseJson(JsonNode* node, LoadCase& loadCase) {
  ReadMembers(
      node,
      {
          {keys::kLoadPorts,
           [&](JsonNode* child) {
             // The null geometry makes BCs::ReadJson allocate a separate GeoMesh for each load.
             // Passing a shared one here would let each record overwrite the region of those
             // before it. A record without the nested base object keeps the null pointer.
             ReadRecords(child, loadCase.loadPorts,
                         [] { return Load(nullptr, {}, kLoadCodeVolume, {}, {}, 0.0); });
           }},
          {keys::kFixedPorts,
           [&](JsonNode* child) {
             ReadRecords(child, loadCase.fixedPorts,
                         [] { return FixedBoundary(nullptr, {}, kFixtureCodeVolume, {}, {}, 0.0); });
           }},
          {keys::kBodyLoads,
           [&](JsonNode* child) { ReadRecords(child, loadCase.bodyLoads, [] { return BodyForceLoad(); }); }},
      });
}
