#pragma once
// JSON text helpers shared by the writers and readers of the data-model documents:
// the number and string forms of hand-written JSON, reading a whole document, and a
// JSON value as indented text.
#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace obrentis {

// A number of kind Double: null when not finite, else 17 significant digits
// ("%.17g" in the C locale) with ".0" appended when the text holds none of '.', 'e'
// and 'E': 0.1 gives 0.10000000000000001, 1e20 gives 1e+20, -0.0 gives -0.0.
std::string FormatDouble(double value);

// A number of kind Float: the value widened to double and printed like FormatDouble
// with 9 significant digits: 1e10 gives 1e+10, 3 gives 3.0.
std::string FormatFloat(float value);

// The escaped body of a JSON string, without the quotes. Quote, backslash and the
// control bytes 8, 9, 10, 12 and 13 get their two-character escapes, every other
// byte below 32 (NUL included) is written as \u00xx, as JsonCpp writes it; bytes of
// 128 and above are copied unchanged.
std::string EscapeJsonString(const std::string& text);

// The text as a JSON string: EscapeJsonString between double quotes.
std::string QuoteJsonString(const std::string& text);

// The result of ReadJsonFile: whether the document parsed, and its root.
struct LoadedJson {
  bool mOk = false;
  Json::Value mRoot;
  // Why the file was not read although it exists: it is no regular file or
  // larger than kMaxDocumentBytes ("document [<file>] has [<n>] bytes, more
  // than the limit of [67108864]"). Empty otherwise.
  std::string mRefusal;
};

// The largest document file that is read.
inline constexpr std::uint64_t kMaxDocumentBytes = 64ull << 20;
// The most values (numbers, texts, arrays, objects, ...) one document may
// hold. A parsed value takes some hundred bytes, so a document of small
// numbers within the byte limit would otherwise cost gigabytes; the documents
// a study and its outcomes hold have a few thousand.
inline constexpr std::uint64_t kMaxDocumentValues = 1000000;

// Reads and parses a whole document (comments allowed, any value at the top level).
// A missing or unreadable file, a parse error and nesting deeper than the parser
// accepts all give ok false; nothing is thrown. Only regular files are opened
// (a pipe or a device named like a document is refused, never waited on), and
// none larger than kMaxDocumentBytes; a document holding more than
// kMaxDocumentValues values is refused before it is parsed ("document
// [<file>] holds more than [1000000] values").
LoadedJson ReadJsonFile(const std::string& path);

// The refusal of the latest ReadJsonFile call on this thread that refused a file
// (see LoadedJson::mRefusal), for callers that reach the reader through loaders
// that only return a status; ClearJsonFileRefusal empties it.
const std::string& LastJsonFileRefusal();
void ClearJsonFileRefusal();

// While one is alive, ReadJsonFile on this thread reads only documents that
// lie within the folder once links are resolved (a project's real folder): a
// document that is a link leading out of it, or reached through one, is
// refused ("document [<file>] lies outside the project root [<folder>]"),
// never read. An empty folder confines nothing. Confinements nest; the
// innermost applies.
class ReadConfinement {
 public:
  explicit ReadConfinement(const std::string& folder);
  ~ReadConfinement();
  ReadConfinement(const ReadConfinement&) = delete;
  ReadConfinement& operator=(const ReadConfinement&) = delete;
  // The folder of the innermost confinement of this thread; empty for none.
  static const std::string& Folder();

 private:
  std::string mPrevious;
};

// Parses a text the way ReadJsonFile parses a file.
LoadedJson ParseJsonText(const std::string& text);

// JsonCpp's styled text of the value (one tab per level, " : " between a name and
// its value, members in ascending byte order, no LF at the end) with every line
// indented by depth more tabs.
std::string JsonValueToText(const Json::Value& value, int depth);

// The member of an object value, or null when the value is not an object or has no
// such member. The documents are outside input: every look-up goes through here, so
// that a value of an unexpected JSON type never reaches a JsonCpp accessor that
// would throw.
const Json::Value* FindMember(const Json::Value& value, const char* key);
const Json::Value* FindMember(const Json::Value& value, const std::string& key);

// The member that a look-up of a known key takes: the key's exact spelling, else
// the first member in ascending byte order whose name matches it after lower-casing
// A-Z on both sides; null when there is none. The documents' writers spell keys as
// the property tables do, other producers may not.
const Json::Value* FindMemberAnyCase(const Json::Value& value, const std::string& key);
// The name of that member; "" when there is none.
std::string MemberNameAnyCase(const Json::Value& value, const std::string& key);

// True when the value converts to a text the way JsonCpp's asString does (null,
// string, number, boolean).
bool IsTextLike(const Json::Value& value);

// The entries that a relationships object lists: for each member in ascending name
// order, the elements of its "data" array, or its "data" value itself when that is
// no array. A member without "data" gives none, and so does a value that is no
// object. The pointers point into `relationships`.
std::vector<const Json::Value*> RelationshipEntries(const Json::Value& relationships);

}  // namespace obrentis
