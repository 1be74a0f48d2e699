/*
 * Formats numbers and strings as JSON, reads documents under limits, and looks up members of
 * parsed values. A read passes the checks of existence, confinement, file kind, size and value
 * count before ParseJsonText builds anything. The latest refusal and the confinement folder are
 * kept per thread, so they reach ReadJsonFile and its indirect callers without being passed along.
 * Member look-ups return pointers into the value they were given, which must outlive them and stay
 * unchanged.
 */
#include "Obrentis/base/ObrentisJsonHelpers.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "platform/FileSystem.h"

namespace obrentis {
namespace {

std::string FormatReal(double value, int precision) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(value)) return "null";
  // Ample room: 17 digits with sign, point and exponent take at most 24 characters, as in
  // -1.2345678901234567e-308.
  char buffer[100];
  // to_chars in general form is printf's "%.*g" in the C locale, whatever the
  // user's locale says about the decimal separator.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::general, precision);
  std::string text(buffer, result.ptr);
  // Keeps a whole number recognisable as a real: 3 is printed as "3" and becomes "3.0".
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// 17 significant digits are enough to read back exactly the same double.
std::string FormatDouble(double value) { return FormatReal(value, 17); }

// 9 significant digits identify a float. More would show digits of the widened value: 0.1f gives
// 0.100000001.
std::string FormatFloat(float value) { return FormatReal(static_cast<double>(value), 9); }

std::string EscapeJsonString(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  // The reserve is only an estimate, since a control byte grows to six characters; the string
  // still grows when needed.
  escaped.reserve(text.size() * 2 + 3);
  for (const char c : text) {
    switch (c) {
      case '\b': escaped += "\\b"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\f': escaped += "\\f"; break;
      case '\r': escaped += "\\r"; break;
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      default: {
        // Without the cast, bytes of 128 and above would be negative where char is signed and
        // would pass for control bytes.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          escaped += "\\u00";
          escaped += kHex[byte >> 4];
          escaped += kHex[byte & 0xF];
        } else {
          escaped += c;
        }
      }
    }
  }
  return escaped;
}

std::string QuoteJsonString(const std::string& text) {
  return "\"" + EscapeJsonString(text) + "\"";
}

LoadedJson ParseJsonText(const std::string& text) {
  LoadedJson loaded;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    // The parser's error text is dropped; callers learn of a failure from mOk alone and must test
    // it before using the root.
    loaded.mOk = reader->parse(text.data(), text.data() + text.size(), &loaded.mRoot, &errors);
  } catch (const std::exception&) {
    // The parser throws when the nesting passes its limit.
    loaded.mOk = false;
    // Drops whatever the parser had built before it threw.
    loaded.mRoot = Json::Value();
  }
  return loaded;
}

namespace {

// Set by Refused and emptied only by ClearJsonFileRefusal; a later successful read leaves it, so
// clear it before the read whose refusal is wanted.
thread_local std::string gLastRefusal;
thread_local std::string gConfinement;

// Records the reason twice: in the result for direct callers and in the thread's variable for
// those behind a loader.
LoadedJson Refused(std::string refusal) {
  LoadedJson refused;
  refused.mRefusal = std::move(refusal);
  gLastRefusal = refused.mRefusal;
  return refused;
}

// Whether the JSON text holds more than `limit` values: each value but the
// first follows a comma, an opening bracket or a colon outside texts, which a
// scan counts without building anything.
bool HoldsMoreValues(const std::string& text, std::uint64_t limit) {
  // Starts at 1 for the top-level value: [1,2] adds one for the bracket and one for the comma,
  // giving 3. Member names are charged too, as {"a":1} also gives 3 through its brace and colon.
  std::uint64_t values = 1;
  bool inText = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inText) {
      // Skips the escaped character, so that an escaped quote does not end the text.
      if (c == '\\') ++i;
      else if (c == '"') inText = false;
      continue;
    }
    if (c == '"') inText = true;
    if (c == ',' || c == '[' || c == '{' || c == ':') {
      if (++values > limit) return true;
    }
  }
  return false;
}

}  // namespace

const std::string& LastJsonFileRefusal() { return gLastRefusal; }

// Saves the folder in force so that the destructor can restore it. Confinements must therefore end
// in reverse order of creation, on the thread that created them.
ReadConfinement::ReadConfinement(const std::string& folder) : mPrevious(gConfinement) { gConfinement = folder; }

ReadConfinement::~ReadConfinement() { gConfinement = mPrevious; }

const std::string& ReadConfinement::Folder() { return gConfinement; }

void ClearJsonFileRefusal() { gLastRefusal.clear(); }

LoadedJson ReadJsonFile(const std::string& path) {
  // A missing document is a plain failure without a refusal, so callers can tell it from one that
  // was turned away.
  if (!PathExists(path)) return LoadedJson();
  std::string text;
  std::uint64_t size = 0;
  std::string systemPath(path);
  std::replace(systemPath.begin(), systemPath.end(), '\\', '/');
  if (!gConfinement.empty()) {
    const std::string real = platform::RealPath(systemPath);
    // A device or a pipe is named as what it is, wherever it lies.
    if (!real.empty() && !platform::IsWithinFolder(gConfinement, real) && platform::IsRegularFile(systemPath)) {
      return Refused("document [" + path + "] lies outside the project root [" + gConfinement + "]");
    }
  }
  switch (platform::ReadRegularFile(systemPath, kMaxDocumentBytes, text, size)) {
    case platform::ReadFileResult::Read:
      break;
    case platform::ReadFileResult::NotRegular:
      return Refused("document [" + path + "] is not a regular file");
    case platform::ReadFileResult::TooLarge:
      return Refused("document [" + path + "] has [" + std::to_string(size) + "] bytes, more than the limit of [" +
                     std::to_string(kMaxDocumentBytes) + "]");
    // Other outcomes count as unreadable: not ok, and no refusal recorded.
    default:
      return LoadedJson();
  }
  // Byte 255 never occurs in UTF-8 text; the document ends before it.
  const std::size_t stop = text.find('\xff');
  if (stop != std::string::npos) text.resize(stop);
  // Counts after the cut above, so only the bytes that will be parsed weigh against the limit.
  if (HoldsMoreValues(text, kMaxDocumentValues)) {
    return Refused("document [" + path + "] holds more than [" + std::to_string(kMaxDocumentValues) + "] values");
  }
  return ParseJsonText(text);
}

std::string JsonValueToText(const Json::Value& value, int depth) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  std::ostringstream stream;
  std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  writer->write(value, &stream);
  // A negative depth counts as 0.
  const std::string tabs(static_cast<std::size_t>(depth > 0 ? depth : 0), '\t');
  const std::string styled = stream.str();
  std::string text = tabs;
  text.reserve(styled.size() + tabs.size());
  // The writer escapes line feeds inside strings, so indenting after each LF changes the layout
  // and not the texts. At depth 1 the first line gets one tab and a member one level down gets
  // two.
  for (const char c : styled) {
    text += c;
    if (c == '\n') text += tabs;
  }
  return text;
}

const Json::Value* FindMember(const Json::Value& value, const char* key) {
  if (!value.isObject()) return nullptr;
  return value.find(key, key + std::char_traits<char>::length(key));
}

const Json::Value* FindMember(const Json::Value& value, const std::string& key) {
  if (!value.isObject()) return nullptr;
  // The length comes from the string itself, so a key holding a NUL is looked up whole.
  return value.find(key.data(), key.data() + key.size());
}

std::string MemberNameAnyCase(const Json::Value& value, const std::string& key) {
  if (!value.isObject()) return std::string();
  if (FindMember(value, key)) return key;
  const std::string lowered = ToLower(key);
  // getMemberNames gives the names in ascending byte order.
  for (const std::string& name : value.getMemberNames()) {
    // The first match wins: for the key "name", a member "NAME" is taken before "Name", as
    // capitals sort first.
    if (ToLower(name) == lowered) return name;
  }
  return std::string();
}

const Json::Value* FindMemberAnyCase(const Json::Value& value, const std::string& key) {
  // Trying the exact key first also finds a member named "" for an empty key; further down an
  // empty name means no match.
  if (const Json::Value* exact = FindMember(value, key)) return exact;
  const std::string name = MemberNameAnyCase(value, key);
  return name.empty() ? nullptr : FindMember(value, name);
}

bool IsTextLike(const Json::Value& value) {
  // Leaves out arrays and objects, for which asString throws.
  return value.isNull() || value.isString() || value.isNumeric() || value.isBool();
}

std::vector<const Json::Value*> RelationshipEntries(const Json::Value& relationships) {
  std::vector<const Json::Value*> entries;
  if (!relationships.isObject()) return entries;
  for (const std::string& key : relationships.getMemberNames()) {
    // A member that is itself no object gives null here and is passed over like one without
    // "data".
    const Json::Value* data = FindMember(relationships[key], "data");
    if (!data) continue;
    if (data->isArray()) {
      // The reference matters: the address of a copy would dangle once the loop moves on.
      for (const Json::Value& element : *data) entries.push_back(&element);
    } else {
      // A "data" of JSON null is listed too, so callers must check an entry's type before using
      // it.
      entries.push_back(data);
    }
  }
  return entries;
}

}  // namespace obrentis
