#include "tests/fuzz/JsonRoundTrip.h"

#include <json/reader.h>

#include <memory>
#include <stdexcept>

#include "json/JsonNode.h"

namespace {

Json::Value AsReals(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return Json::Value(value.asDouble());
    case Json::arrayValue: {
      Json::Value result(Json::arrayValue);
      for (const Json::Value& item : value) result.append(AsReals(item));
      return result;
    }
    case Json::objectValue: {
      Json::Value result(Json::objectValue);
      for (auto it = value.begin(); it != value.end(); ++it) result[it.name()] = AsReals(*it);
      return result;
    }
    default: return value;
  }
}

std::string Describe(const char* what, std::string_view text) {
  std::string out = what;
  out += " [";
  out.append(text.substr(0, 400));
  if (text.size() > 400) out += "...";
  out += "]";
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at `at`, or -1.
long EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = HexDigit(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Whether the text escapes a surrogate that is not part of a pair. Such a
// code unit stands for no character, and readers differ in the bytes they
// give it (the library a replacement character, JsonCpp the unit itself).
bool HoldsUnpairedSurrogate(std::string_view text) {
  for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      ++i;  // an escaped backslash
      continue;
    }
    const long unit = EscapedUnit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = EscapedUnit(text, i + 6);
      if (low < 0xDC00 || low > 0xDFFF) return true;
      i += 11;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// Whether a number outside strings and comments is no JSON number although
// JsonCpp reads it: a minus sign without its digit (read as 0) or an integer
// part with a leading zero ("09", read as 9).
bool HoldsNumberJsonLacks(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else if (c == '-' && (i + 1 >= text.size() || !IsDigitByte(text[i + 1]))) {
      return true;
    } else if (c == '0' && i + 1 < text.size() && IsDigitByte(text[i + 1])) {
      // The start of an integer part: not inside a number, a fraction or an
      // exponent.
      const char before = i > 0 ? text[i - 1] : ' ';
      const bool inside = IsDigitByte(before) || before == '.' || before == 'e' || before == 'E' ||
                          before == '+' || (before == '-' && i > 1 && (text[i - 2] == 'e' || text[i - 2] == 'E'));
      if (!inside) return true;
    }
  }
  return false;
}

}  // namespace

Json::Value JsonNodeValues(JsonNode* node) {
  switch (node->Type()) {
    case JsonType::String: return Json::Value(node->Text());
    case JsonType::Number: return Json::Value(node->GetNumber());
    case JsonType::Bool: return Json::Value(node->GetBool());
    case JsonType::Array: {
      Json::Value result(Json::arrayValue);
      for (std::size_t i = 0; i < node->Size(); ++i) result.append(JsonNodeValues(node->At(i)));
      return result;
    }
    case JsonType::Object: {
      Json::Value result(Json::objectValue);
      for (std::size_t i = 0; i < node->Size(); ++i) {
        JsonNode* member = node->At(i);
        result[member->Name()] = JsonNodeValues(member);
      }
      return result;
    }
    default: return Json::Value();
  }
}

bool ReadWithJsonCpp(std::string_view text, Json::Value* values) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder.settings_["allowComments"] = true;
  builder.settings_["rejectDupKeys"] = false;
  builder.settings_["stackLimit"] = 4000;  // above the library's own limit
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value read;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &read, &errors)) return false;
  *values = AsReals(read);
  return true;
}

std::string JsonRoundTripFault(std::string_view input, bool compareWithInput) {
  JsonNodeRef root;
  try {
    root = JsonParseText(input);
  } catch (const std::invalid_argument&) {
    return {};  // refused as unreadable: nothing is written
  } catch (const std::exception& e) {
    return Describe((std::string("refused with a foreign error: ") + e.what()).c_str(), input);
  }
  // An untouched document written compact, then the decoded one both ways.
  const std::string untouched = root->WriteCompact();
  const Json::Value values = JsonNodeValues(root.Get());
  const std::string texts[] = {untouched, root->WriteFormatted(), root->WriteCompact()};

  Json::Value input_values;
  const bool inputIsJson = ReadWithJsonCpp(input, &input_values) && !HoldsNumberJsonLacks(input);
  const bool sameCharacters = !HoldsUnpairedSurrogate(input);
  if (inputIsJson && sameCharacters && compareWithInput && !(input_values == values)) {
    return Describe("the library reads other values than JsonCpp from", input);
  }
  for (const std::string& text : texts) {
    JsonNodeRef again;
    try {
      again = JsonParseText(text);
    } catch (const std::exception&) {
      return Describe("the library refuses its own text", text);
    }
    if (!(JsonNodeValues(again.Get()) == values)) return Describe("the library reads other values from its text", text);
    if (!inputIsJson) continue;
    Json::Value written;
    if (!ReadWithJsonCpp(text, &written)) return Describe("JsonCpp refuses the text written for JSON", text);
    if (sameCharacters && !(written == values)) return Describe("JsonCpp reads other values from the text written", text);
  }
  return {};
}
