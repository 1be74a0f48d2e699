#pragma once
// Base64 text of raw little-endian numbers, the form in which the model's
// JSON records carry numeric arrays and most single reals: 8 bytes per real
// (IEEE-754 binary64), 4 per 32-bit integer (two's complement), encoded with
// the standard alphabet, "=" padding and no line breaks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/JsonNode.h"

std::string EncodeBase64(const std::uint8_t* bytes, std::size_t size);
std::string EncodeBase64(const std::vector<std::uint8_t>& bytes);
// The bytes of a base64 text; empty when the text is empty, its length is
// not a multiple of 4, or it holds a character outside the alphabet other
// than "=" as its last or last two characters.
std::vector<std::uint8_t> DecodeBase64(std::string_view text);

// New string nodes named by key whose text is the base64 of the values.
JsonNodeRef WriteDoubleArrayJson(std::string_view key, const std::vector<double>& values);
JsonNodeRef WriteIntArrayJson(std::string_view key, const std::vector<std::int32_t>& values);
JsonNodeRef WriteDoubleJson(std::string_view key, double value);
// Add such a node to `node` as its child `key`.
void AddDouble(JsonNode* node, std::string_view key, double value);
void AddDoubles(JsonNode* node, std::string_view key, const std::vector<double>& values);

// Clear the list and fill it from the node's text. A text that does not
// decode, or whose bytes are not a whole number of elements, leaves the list
// empty and gives false.
bool ReadDoubleArrayJson(JsonNode* node, std::vector<double>& values);
bool ReadIntArrayJson(JsonNode* node, std::vector<std::int32_t>& values);
// The real in the node's text. A text that decodes to fewer than 8 bytes
// leaves value as it was and gives false; of a longer one the first 8 bytes
// count.
bool ReadDoubleJson(JsonNode* node, double& value);

// The integer value of a record member: null 0, a string its leading decimal
// real, true 1 and false 0, a number its value; reals are truncated toward
// zero and limited to the 32-bit range (not-a-number gives 0).
std::int32_t ReadIntegerJson(JsonNode* node);
