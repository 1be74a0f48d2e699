#pragma once
// The round-trip property of the JSON node library, shared by its fuzz
// target and its unit tests: whatever the library accepts, it writes back as
// text that it reads again to the same values, and when the input is JSON
// (an independent reader, JsonCpp, accepts it) that text is JSON too and the
// independent reader finds the same values in it.
#include <string>
#include <string_view>

#include <json/value.h>

class JsonNode;

// The values of a tree as a JsonCpp value: every number a real, members by
// name with the last of a name winning, a value that writes nothing a null.
// Decodes the whole tree.
Json::Value JsonNodeValues(JsonNode* node);

// Reads text with JsonCpp as a strict JSON reader that allows comments and
// duplicate names; false when it refuses the text. Numbers become reals.
bool ReadWithJsonCpp(std::string_view text, Json::Value* values);

// Empty when the property holds for input (a refused input holds it
// trivially), otherwise what failed. With compareWithInput the library's
// reading of a JSON input must also equal JsonCpp's.
std::string JsonRoundTripFault(std::string_view input, bool compareWithInput = false);
