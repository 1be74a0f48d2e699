#pragma once
// Small helpers of the record tests: member names of a JSON object, a record
// written to text and parsed back, and the decoded lists of b64 members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/JsonNode.h"
#include "topoopt/model/JsonArrays.h"

namespace recordtest {

inline std::vector<std::string> MemberNames(JsonNode* node) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < node->Size(); ++i) names.push_back(node->At(i)->Name());
  return names;
}

// Writes a record into a new object, then returns that object as it reads
// back from its compact text: every check sees what a file would hold.
template <class Record>
JsonNodeRef WriteAndReparse(const Record& record) {
  JsonNodeRef root(JsonType::Object);
  record.WriteJson(root.Get());
  return JsonParseText(root->WriteCompact());
}

inline std::vector<double> Doubles(JsonNode* node) {
  std::vector<double> values;
  EXPECT_TRUE(ReadDoubleArrayJson(node, values));
  return values;
}

inline std::vector<std::int32_t> Ints(JsonNode* node) {
  std::vector<std::int32_t> values;
  EXPECT_TRUE(ReadIntArrayJson(node, values));
  return values;
}

inline double Double(JsonNode* node) {
  double value = -12345.0;
  EXPECT_TRUE(ReadDoubleJson(node, value));
  return value;
}

}  // namespace recordtest
