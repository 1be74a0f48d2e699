#include "json/JsonNode.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "json/JsonText.h"
#include "platform/Error.h"

// The prepared text of one document, shared by its undecoded containers,
// with the pairs of its brackets (JsonPairBrackets).
struct JsonDocumentText {
  std::string text;
  // Bracket pairs of the root's text, which starts at `base` in `text`;
  // null for a shallow document.
  std::unique_ptr<std::uint32_t[]> spans;
  std::size_t base = 0;
  // Comment runs stand inside the top level: an undecoded container is not
  // written compact by leaving them out of its text (see JsonNode::Write).
  bool holdsRuns = false;
};

namespace {

const char* const kControlInStringText = "JSON control character inside a string";

// Nesting up to which splitting scans nested runs again instead of pairing
// the brackets first (the records of the system nest a handful of levels).
constexpr std::size_t kShallowDepth = 16;

bool IsContainer(JsonType type) { return type == JsonType::Array || type == JsonType::Object; }

// Whether a decoded text can only be written as JSON with escapes. A text
// read without any escape keeps its bytes as they were, but a lenient token
// (a name that is not one quoted literal, a string with a stray quotation
// mark) can decode to bytes that would end or break the literal.
bool NeedsEscapes(std::string_view text) {
  for (const char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The comment text of one run: '#' placeholders restored, and a block comment
// that spans lines freed of the blank first and last lines and of the
// indentation common to its lines, so that a comment read back from our own
// formatted text is the comment that was written.
std::string NormaliseRun(std::string_view run) {
  std::string text(run);
  for (char& c : text)
    if (c == kJsonHashPlaceholder) c = '#';
  if (text.find('\n') == std::string::npos) return text;

  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!lines.empty() && IsBlank(lines.front())) lines.erase(lines.begin());
  if (!lines.empty() && IsBlank(lines.back())) lines.pop_back();

  std::string indent;
  bool first = true;
  for (const std::string& line : lines) {
    if (IsBlank(line)) continue;
    const std::string lead = line.substr(0, line.find_first_not_of(" \t"));
    if (first) {
      indent = lead;
      first = false;
    } else {
      std::size_t common = 0;
      while (common < indent.size() && common < lead.size() && indent[common] == lead[common]) ++common;
      indent.resize(common);
    }
  }
  std::string result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) result.push_back('\n');
    if (!IsBlank(lines[i])) result.append(lines[i], indent.size(), std::string::npos);
  }
  return result;
}

void AppendComment(std::string& comment, std::string_view run) {
  if (run.empty()) return;
  const std::string text = NormaliseRun(run);
  if (text.empty()) return;
  if (!comment.empty()) comment.push_back('\n');
  comment += text;
}

// Comment runs at the start of a token go into comment; returns the rest.
std::string_view TakeLeadingRuns(std::string_view token, std::string& comment) {
  while (!token.empty() && token.front() == '#') {
    const std::size_t close = token.find('#', 1);
    if (close == std::string_view::npos) break;
    AppendComment(comment, token.substr(1, close - 1));
    token.remove_prefix(close + 1);
  }
  return token;
}

// Comment runs at the end of a token (after a value, before the comma or the
// closing bracket) go into comment in their order; returns the rest.
std::string_view TakeTrailingRuns(std::string_view token, std::string& comment) {
  std::vector<std::string_view> runs;
  while (token.size() >= 2 && token.back() == '#') {
    const std::size_t open = token.rfind('#', token.size() - 2);
    if (open == std::string_view::npos) break;
    runs.push_back(token.substr(open + 1, token.size() - open - 2));
    token.remove_suffix(token.size() - open);
  }
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) AppendComment(comment, *it);
  return token;
}

bool OnlyRuns(std::string_view text) {
  std::string ignored;
  return !text.empty() && TakeLeadingRuns(text, ignored).empty();
}

void AppendIndentedLine(int level, std::string& output) {
  output += JsonNewlineText();
  if (level > 0) output.append(static_cast<std::size_t>(level), '\t');
}

}  // namespace

// ---------------------------------------------------------------- JsonNodeRef

JsonNodeRef::JsonNodeRef(JsonType type) : mNode(JsonNode::Create(type)) {}

JsonNodeRef JsonNodeRef::Adopt(JsonNode* node) noexcept {
  JsonNodeRef ref;
  ref.mNode = node;
  return ref;
}

JsonNodeRef JsonNodeRef::Share(JsonNode* node) noexcept {
  if (node) ++node->mRefCount;
  return Adopt(node);
}

JsonNodeRef::JsonNodeRef(const JsonNodeRef& other) noexcept : mNode(other.mNode) {
  if (mNode) ++mNode->mRefCount;
}

JsonNodeRef::JsonNodeRef(JsonNodeRef&& other) noexcept : mNode(other.mNode) { other.mNode = nullptr; }

JsonNodeRef& JsonNodeRef::operator=(const JsonNodeRef& other) noexcept {
  if (other.mNode) ++other.mNode->mRefCount;
  Release();
  mNode = other.mNode;
  return *this;
}

JsonNodeRef& JsonNodeRef::operator=(JsonNodeRef&& other) noexcept {
  if (this != &other) {
    Release();
    mNode = other.mNode;
    other.mNode = nullptr;
  }
  return *this;
}

JsonNodeRef::~JsonNodeRef() { Release(); }

void JsonNodeRef::Release() noexcept {
  if (mNode) {
    JsonNode* node = mNode;
    mNode = nullptr;
    JsonNode::ReleaseRef(node);
  }
}

void JsonNodeRef::MakeUnique() {
  if (mNode) mNode = JsonNode::MakeUnique(mNode);
}

JsonNode* JsonNodeRef::Mutable() {
  MakeUnique();
  return mNode;
}

JsonNodeRef JsonNodeRef::CopyUnique(const JsonNodeRef& source) {
  return source ? Adopt(JsonNode::Clone(*source)) : JsonNodeRef();
}

void JsonNodeRef::PushBack(const JsonNodeRef& child) {
  if (!mNode) return;
  // Keep the child alive even when it is this very node being copied.
  const JsonNodeRef keep = child;
  MakeUnique();
  mNode->PushBack(keep);
}

// ------------------------------------------------------------ life and sharing

JsonNode::~JsonNode() { FreeChildren(); }

void JsonNode::FreeChildren() {
  mSource.reset();
  if (!mChildren) return;
  JsonChildList* list = mChildren;
  mChildren = nullptr;
  for (std::uint32_t i = 0; i < list->mSize; ++i) delete list->mItems[i];
  delete[] list->mItems;
  delete list;
}

JsonNode* JsonNode::Create(JsonType type) {
  JsonNode* node = new JsonNode;
  node->mType = type;
  switch (type) {
    case JsonType::Null: node->mText = JsonNullText(); break;
    case JsonType::Number: node->mText = "0"; break;
    case JsonType::Bool: node->mText = JsonFalseText(); break;
    case JsonType::Array:
    case JsonType::Object: node->mChildren = new JsonChildList; break;
    default: break;
  }
  return node;
}

void JsonNode::Destroy(JsonNode* node) { delete node; }

void JsonNode::ReleaseRef(JsonNode* node) {
  if (node && --node->mRefCount == 0) delete node;
}

JsonNode* JsonNode::MakeUnique(JsonNode* node) {
  if (!node || node->mRefCount < 2) return node;
  --node->mRefCount;
  return Clone(*node);
}

void JsonNode::Duplicate(JsonNode& target, const JsonNode& source) {
  if (&target == &source) return;
  target.FreeChildren();
  target.mType = source.mType;
  target.mName = source.mName;
  target.mNameEscaped = source.mNameEscaped;
  target.mText = source.mText;
  target.mTextEscaped = source.mTextEscaped;
  target.mValue = source.mValue;
  target.mRefCount = 1;
  target.mFetched = source.mFetched;
  target.mComment = source.mComment;
  target.mSource = source.mSource;
  target.mBegin = source.mBegin;
  target.mEnd = source.mEnd;
  target.mDepth = source.mDepth;
  if (source.mChildren) {
    auto* list = new JsonChildList;
    target.mChildren = list;
    const std::uint32_t size = source.mChildren->mSize;
    if (size) {
      list->mItems = new JsonNodeRef*[size];
      list->mCapacity = size;
      for (std::uint32_t i = 0; i < size; ++i) {
        const JsonNodeRef& child = *source.mChildren->mItems[i];
        list->mItems[i] = new JsonNodeRef(child ? JsonNodeRef::Adopt(Clone(*child)) : JsonNodeRef());
        list->mSize = i + 1;
      }
    }
  }
}

JsonNode* JsonNode::Clone(const JsonNode& source) {
  JsonNode* node = new JsonNode;
  Duplicate(*node, source);
  return node;
}

void JsonNode::AppendHandle(JsonNodeRef* handle) {
  JsonChildList& list = *mChildren;
  if (list.mSize == list.mCapacity) {
    const std::uint32_t capacity = list.mCapacity ? list.mCapacity * 2 : 8;
    auto* items = new JsonNodeRef*[capacity];
    for (std::uint32_t i = 0; i < list.mSize; ++i) items[i] = list.mItems[i];
    delete[] list.mItems;
    list.mItems = items;
    list.mCapacity = capacity;
  }
  list.mItems[list.mSize++] = handle;
}

void JsonNode::PushBack(const JsonNodeRef& child) {
  // A container read from text is decoded first, so that the new child
  // joins its members instead of being lost behind the undecoded text.
  Fetch();
  if (!IsContainer(mType) || !mChildren || !child) return;
  AppendHandle(new JsonNodeRef(child));
}

// ------------------------------------------------------------------ setters

void JsonNode::BecomeNull() {
  FreeChildren();
  mType = JsonType::Null;
  mText = JsonNullText();
  mFetched = true;
}

void JsonNode::SetInteger(std::int32_t value) {
  FreeChildren();
  mType = JsonType::Number;
  mValue = static_cast<double>(value);
  mText = std::to_string(value);
  mFetched = true;
}

void JsonNode::SetNumber(double value) {
  FreeChildren();
  mType = JsonType::Number;
  mValue = value;
  mText = JsonNumberToText(value);
  mFetched = true;
}

void JsonNode::SetNull() { BecomeNull(); }

void JsonNode::SetString(std::string_view value) {
  FreeChildren();
  mType = JsonType::String;
  mText.assign(value);
  mTextEscaped = true;
  mFetched = true;
}

void JsonNode::SetBool(bool value) {
  FreeChildren();
  mType = JsonType::Bool;
  mValue = value ? 1.0 : 0.0;
  mText = value ? JsonTrueText() : JsonFalseText();
  mFetched = true;
}

// ------------------------------------------------------------------ parsing

std::string_view JsonNode::RawText() const {
  if (!mSource) return mText;
  return std::string_view(mSource->text).substr(mBegin, mEnd - mBegin);
}

JsonNode* JsonNode::FromText(std::string name, std::string_view value) const {
  JsonNode* node = new JsonNode;
  node->mDepth = mDepth + 1;
  node->mName = std::move(name);
  node->mNameEscaped = false;
  node->mTextEscaped = false;
  if (value.empty()) {
    // An empty value (as in "[1,,2]") is kept as nothing at all.
    node->mText.clear();
    return node;
  }
  const char first = value.front();
  const char last = value.back();
  auto literal = [&](JsonType type, bool truth) {
    node->mType = type;
    node->mText.assign(value);
    node->mValue = truth ? 1.0 : 0.0;
  };
  if (first == '"' && value.size() >= 2 && last == '"') {
    node->mType = JsonType::String;
    node->mText.assign(value);
    node->mFetched = false;
    // A token of several literals (a broken document, as in "a"}"b") is one
    // string from its first to its last quotation mark. It is decoded at
    // once, so that it is written as the escaped string it was read as and
    // not as the pieces it stood in.
    if (value.find('"', 1) != value.size() - 1) {
      node->UnescapeValue();
      node->mFetched = true;
    }
  } else if (first == 'f' || first == 'F') {
    if (value == JsonFalseText()) literal(JsonType::Bool, false);
    else node->mText = JsonNullText();
  } else if (first == 't' || first == 'T') {
    if (value == JsonTrueText()) literal(JsonType::Bool, true);
    else node->mText = JsonNullText();
  } else if (first == 'n' || first == 'N') {
    node->mText = JsonNullText();
  } else if ((first == '[' && last == ']') || (first == '{' && last == '}')) {
    node->mType = first == '[' ? JsonType::Array : JsonType::Object;
    if (mSource) {
      // The value is a range of this node's document text.
      node->mSource = mSource;
      node->mBegin = static_cast<std::size_t>(value.data() - mSource->text.data());
      node->mEnd = node->mBegin + value.size();
    } else {
      node->mText.assign(value);
    }
    node->mFetched = false;
    node->mChildren = new JsonChildList;
  } else if (JsonIsNumeric(value)) {
    node->mType = JsonType::Number;
    node->mText.assign(value);
    node->mFetched = false;
  } else {
    node->mText = JsonNullText();
  }
  return node;
}

void JsonNode::UnescapeValue() {
  if (mText.size() < 2 || mText.front() != '"' || mText.back() != '"') {
    BecomeNull();
    return;
  }
  bool sawBackslash = false;
  mText = JsonUnescape(std::string_view(mText).substr(1, mText.size() - 2), &sawBackslash);
  mTextEscaped = sawBackslash || NeedsEscapes(mText);
}

void JsonNode::Fetch() {
  if (mFetched) return;
  mFetched = true;
  switch (mType) {
    case JsonType::String: UnescapeValue(); break;
    case JsonType::Number: mValue = JsonNumberValue(mText); break;
    case JsonType::Array:
    case JsonType::Object: {
      const bool array = mType == JsonType::Array;
      // The text stays alive through `source` or `own` while the children
      // are split off; the node itself lets go of both.
      const std::shared_ptr<const JsonDocumentText> source = mSource;
      const std::string own = std::move(mText);
      mText.clear();
      const std::string_view text = source ? std::string_view(source->text).substr(mBegin, mEnd - mBegin)
                                           : std::string_view(own);
      const std::uint32_t* spans =
          source && source->spans ? source->spans.get() + (mBegin - source->base) : nullptr;
      if (!mChildren) mChildren = new JsonChildList;
      const bool framed = text.size() >= 2 && text.front() == (array ? '[' : '{') &&
                          text.back() == (array ? ']' : '}');
      // A document deeper than the limit is refused when it is read; this
      // holds the limit for containers split off otherwise.
      const bool tooDeep = mDepth > kJsonMaxDepth;
      if (tooDeep || !framed || !(array ? ParseArray(text, spans) : ParseObject(text, spans))) BecomeNull();
      mSource.reset();
      break;
    }
    default: BecomeNull(); break;
  }
}

bool JsonNode::ParseArray(std::string_view text, const std::uint32_t* spans) {
  if (text.size() < 3) return true;
  const std::string_view inner = text.substr(1, text.size() - 2);
  if (spans) ++spans;  // indexed like inner
  if (OnlyRuns(inner)) {
    TakeLeadingRuns(inner, mComment);
    return true;
  }
  std::size_t pos = 0;
  for (;;) {
    const std::ptrdiff_t end = JsonFindElementEnd(inner, pos, spans);
    const std::string_view element =
        end < 0 ? inner.substr(pos) : inner.substr(pos, static_cast<std::size_t>(end) - pos);
    if (JsonFindNameEnd(element, 0, spans ? spans + pos : nullptr) >= 0) return false;  // a member inside an array
    AddParsedChild({}, element, true);
    if (end < 0) return true;
    pos = static_cast<std::size_t>(end) + 1;
  }
}

bool JsonNode::ParseObject(std::string_view text, const std::uint32_t* spans) {
  if (text.size() < 3) return true;
  const std::string_view inner = text.substr(1, text.size() - 2);
  if (spans) ++spans;  // indexed like inner
  if (OnlyRuns(inner)) {
    TakeLeadingRuns(inner, mComment);
    return true;
  }
  std::size_t pos = 0;
  for (;;) {
    const std::ptrdiff_t colon = JsonFindNameEnd(inner, pos, spans);
    if (colon < 0) return false;  // a member without a name
    const std::size_t valueStart = static_cast<std::size_t>(colon) + 1;
    const std::ptrdiff_t end = JsonFindElementEnd(inner, valueStart, spans);
    const std::string_view name = inner.substr(pos, static_cast<std::size_t>(colon) - pos);
    // A comma before the colon ends a member that has no colon.
    if (JsonFindElementEnd(name, 0, spans ? spans + pos : nullptr) >= 0) return false;
    const std::string_view value = end < 0 ? inner.substr(valueStart)
                                           : inner.substr(valueStart, static_cast<std::size_t>(end) - valueStart);
    AddParsedChild(name, value, false);
    if (end < 0) return true;
    pos = static_cast<std::size_t>(end) + 1;
  }
}

void JsonNode::AddParsedChild(std::string_view nameToken, std::string_view valueText, bool isArrayElement) {
  // Comments may stand before a member's name, around its colon and after
  // its value; all of them belong to the member, and none hides its value.
  std::string comment;
  if (!isArrayElement) nameToken = TakeTrailingRuns(TakeLeadingRuns(nameToken, comment), comment);
  valueText = TakeTrailingRuns(TakeLeadingRuns(valueText, comment), comment);

  std::string name;
  bool nameEscaped = false;
  if (!isArrayElement && nameToken.size() >= 2) {
    name = JsonUnescape(nameToken.substr(1, nameToken.size() - 2), &nameEscaped);
    nameEscaped = nameEscaped || NeedsEscapes(name);
  }

  JsonNode* child = FromText(std::move(name), valueText);
  child->mNameEscaped = nameEscaped;
  child->mComment = std::move(comment);
  AppendHandle(new JsonNodeRef(JsonNodeRef::Adopt(child)));
}

JsonNodeRef JsonParsePrepared(std::string prepared) {
  auto source = std::make_shared<JsonDocumentText>();
  source->text = std::move(prepared);
  std::string_view text = source->text;
  std::string comment;
  text = TakeTrailingRuns(TakeLeadingRuns(text, comment), comment);
  const bool framed = text.size() >= 2 && ((text.front() == '[' && text.back() == ']') ||
                                           (text.front() == '{' && text.back() == '}'));
  if (!framed) throw tovrane::InvalidArgumentError("");
  if (source->text.size() >= UINT32_MAX) throw tovrane::InvalidArgumentError("JSON text longer than 4 GiB");

  // One pass refuses what no level could read: too deep a nesting, a string
  // that does not end, a control byte. Splitting a level scans what lies
  // below it; for a deep document a second pass pairs the brackets, so that
  // a level passes each bracketed run in one step and no byte is scanned
  // more than a few times. A shallow document needs no table: its bytes are
  // scanned at most once per level above them.
  bool holdsRuns = false;
  std::size_t depth = 0;
  switch (JsonPairBrackets(text, nullptr, &holdsRuns, &depth)) {
    case JsonStructure::Readable: break;
    case JsonStructure::TooDeep:
      throw tovrane::InvalidArgumentError("JSON nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels");
    case JsonStructure::UnclosedString:
      throw tovrane::InvalidArgumentError("JSON string without its closing quotation mark");
    case JsonStructure::ControlByte:
      throw tovrane::InvalidArgumentError(kControlInStringText);
  }
  const std::size_t begin = static_cast<std::size_t>(text.data() - source->text.data());
  source->base = begin;
  source->holdsRuns = holdsRuns;
  if (depth > kShallowDepth) {
    source->spans.reset(new std::uint32_t[text.size()]);  // entries are written where they are read
    JsonPairBrackets(text, source->spans.get());
  }

  JsonNode* root = JsonNode::Create(text.front() == '[' ? JsonType::Array : JsonType::Object);
  root->mSource = std::move(source);
  root->mBegin = begin;
  root->mEnd = begin + text.size();
  root->mDepth = 1;
  root->mFetched = false;
  root->mComment = std::move(comment);
  JsonNodeRef document = JsonNodeRef::Adopt(root);
  // The top level is split at once: a document whose top level does not
  // split (a member inside an array, a member without a name) would become
  // null and be written as a text that is no document. Deeper levels wait
  // until they are read.
  root->Fetch();
  if (root->mType == JsonType::Null) throw tovrane::InvalidArgumentError("JSON document whose top level does not split into values");
  return document;
}

JsonNodeRef JsonParseDocument(const char* begin, const char* end) {
  return JsonParsePrepared(std::string(begin, begin && end > begin ? static_cast<std::size_t>(end - begin) : 0));
}

JsonNodeRef JsonParseDocument(std::string_view prepared) { return JsonParsePrepared(std::string(prepared)); }

JsonNodeRef JsonParseText(std::string_view text) {
  bool controlInString = false;
  std::string prepared = JsonStripText(text, &controlInString);
  if (controlInString) throw tovrane::InvalidArgumentError(kControlInStringText);
  return JsonParsePrepared(std::move(prepared));
}

// ------------------------------------------------------------------ writing

void JsonNode::WriteComment(int level, std::string& output) const {
  // The comment's lines. A carriage return ends a line as a line feed does
  // (readers end a line comment at either), and the pair of both ends one.
  std::vector<std::string_view> lines;
  const std::string_view comment = mComment;
  std::size_t start = 0;
  for (std::size_t i = 0; i < comment.size(); ++i) {
    if (comment[i] != '\n' && comment[i] != '\r') continue;
    lines.push_back(comment.substr(start, i - start));
    if (comment[i] == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(comment.substr(start));

  // One line, or lines of which one holds "*/" (a block comment would end
  // there and leave the rest of its text outside any comment): a line
  // comment per line. The lines read back as the same comment.
  const bool closesBlock = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
    return line.find("*/") != std::string_view::npos;
  });
  AppendIndentedLine(level, output);
  if (lines.size() == 1 || closesBlock) {
    for (const std::string_view line : lines) {
      output += JsonLineCommentText();
      output += line;
      AppendIndentedLine(level, output);
    }
    return;
  }
  output += "/*";
  for (const std::string_view line : lines) {
    AppendIndentedLine(level + 1, output);
    output += line;
  }
  AppendIndentedLine(level, output);
  output += "*/";
  AppendIndentedLine(level, output);
}

void JsonNode::WriteName(int level, std::string& output) const {
  output.push_back('"');
  JsonEscapeString(mName, mNameEscaped, output);
  output += level == -1 ? "\":" : "\" : ";
}

void JsonNode::WriteValue(std::string& output) const {
  // The stored text as it was read. Escaped quotation marks get their mark
  // back; comment runs inside an undecoded container are left out, since
  // the compact form carries no comments.
  const bool placeholders = JsonQuotePlaceholderSeen();
  const std::string_view text = RawText();
  bool inLiteral = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inLiteral) {
      output.push_back(placeholders && c == kJsonQuotePlaceholder ? '"' : c);
      if (c == '"') inLiteral = false;
    } else if (c == '#') {
      const std::size_t close = text.find('#', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else {
      output.push_back(c);
      if (c == '"') inLiteral = true;
    }
  }
}

void JsonNode::WriteChildren(int level, std::string& output) {
  if (!mChildren || mChildren->mSize == 0) return;
  const bool array = mType == JsonType::Array;
  const int childLevel = level == -1 ? -1 : level + 1;
  for (std::uint32_t i = 0; i < mChildren->mSize; ++i) {
    if (level != -1) AppendIndentedLine(childLevel, output);
    if (JsonNode* child = mChildren->mItems[i]->Get()) child->Write(childLevel, array, output);
    if (i + 1 < mChildren->mSize) output.push_back(',');
  }
  if (level != -1) AppendIndentedLine(level, output);
}

void JsonNode::Write(int level, bool omitName, std::string& output) {
  if (level != -1 && !mComment.empty()) WriteComment(level, output);
  // An undecoded container is written compact as its text, but not when
  // comments stand in it: leaving them out could join the pieces of a token
  // that a comment splits (as in the broken "[tr/*x*/ue]") into another
  // value. Such a container is decoded and written value by value.
  const bool decodeFirst = !mFetched && mSource && mSource->holdsRuns;
  if (level != -1 || mFetched || decodeFirst) {
    if (!omitName) WriteName(level, output);
    switch (mType) {
      case JsonType::Array:
      case JsonType::Object:
        Fetch();
        if (IsContainer(mType)) {
          const bool array = mType == JsonType::Array;
          output.push_back(array ? '[' : '{');
          WriteChildren(level, output);
          output.push_back(array ? ']' : '}');
        } else {
          output += mText;
        }
        break;
      case JsonType::Null:
      case JsonType::Number:
      case JsonType::Bool: output += mText; break;
      default:  // strings, and any unknown type code
        if (mFetched) {
          output.push_back('"');
          JsonEscapeString(mText, mTextEscaped, output);
          output.push_back('"');
        } else {
          WriteValue(output);
        }
        break;
    }
    return;
  }
  if (!omitName) WriteName(-1, output);
  WriteValue(output);
}

std::string JsonNode::WriteFormatted() {
  std::string text;
  Write(0, true, text);
  return text;
}

std::string JsonNode::WriteCompact() {
  std::string text;
  Write(-1, true, text);
  return text;
}

// ------------------------------------------------------------------ reading

JsonType JsonNode::Type() {
  Fetch();
  return mType;
}

const std::string& JsonNode::Text() {
  Fetch();
  return mText;
}

double JsonNode::GetNumber() {
  switch (Type()) {
    case JsonType::Number:
    case JsonType::Bool: return mValue;
    case JsonType::String: {
      // The leading decimal real of the text, as a C reader would take it.
      std::string_view text = mText;
      const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
      if (start == std::string_view::npos) return 0.0;
      text.remove_prefix(start);
      if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
      double value = 0.0;
      if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return 0.0;
      return value;
    }
    default: return 0.0;
  }
}

bool JsonNode::GetBool() {
  switch (Type()) {
    case JsonType::Bool:
    case JsonType::Number: return mValue != 0.0;
    default: return false;
  }
}

std::size_t JsonNode::Size() {
  Fetch();
  return IsContainer(mType) && mChildren ? mChildren->mSize : 0;
}

JsonNodeRef* JsonNode::RefAt(std::size_t index) {
  return index < Size() ? mChildren->mItems[index] : nullptr;
}

JsonNode* JsonNode::At(std::size_t index) {
  JsonNodeRef* ref = RefAt(index);
  return ref ? ref->Get() : nullptr;
}

JsonNodeRef* JsonNode::FindRef(std::string_view name) {
  if (Type() != JsonType::Object || !mChildren) return nullptr;
  for (std::uint32_t i = mChildren->mSize; i-- > 0;) {
    JsonNodeRef* ref = mChildren->mItems[i];
    if (*ref && (*ref)->mName == name) return ref;
  }
  return nullptr;
}

JsonNode* JsonNode::Find(std::string_view name) {
  JsonNodeRef* ref = FindRef(name);
  return ref ? ref->Get() : nullptr;
}

std::string JsonNode::GetMemberString(std::string_view name, std::string_view fallback) {
  JsonNode* member = Find(name);
  if (!member) return std::string(fallback);
  switch (member->Type()) {
    case JsonType::String:
    case JsonType::Number:
    case JsonType::Bool: return member->mText;
    default: return std::string(fallback);
  }
}

double JsonNode::GetMemberNumber(std::string_view name, double fallback) {
  JsonNode* member = Find(name);
  return member ? member->GetNumber() : fallback;
}

bool JsonNode::GetMemberBool(std::string_view name, bool fallback) {
  JsonNode* member = Find(name);
  if (!member) return fallback;
  const JsonType type = member->Type();
  return type == JsonType::Bool || type == JsonType::Number ? member->GetBool() : fallback;
}

// ------------------------------------------------------------------ building

JsonNode* JsonNode::AddChild(std::string_view name, JsonNodeRef child) {
  Fetch();
  if (!IsContainer(mType) || !child) return nullptr;
  JsonNodeRef member = std::move(child);
  if (mType == JsonType::Object && member->mName != name) {
    member.MakeUnique();
    member->mName.assign(name);
    member->mNameEscaped = true;
  }
  PushBack(member);
  return member.Get();
}

namespace {
JsonNodeRef MakeTyped(std::string_view name, JsonType type) {
  JsonNodeRef node(type);
  node->mName.assign(name);
  return node;
}
}  // namespace

JsonNode* JsonNode::AddString(std::string_view name, std::string_view value) {
  return AddChild(name, JsonMakeString(name, value));
}

JsonNode* JsonNode::AddNumber(std::string_view name, double value) {
  JsonNodeRef node = MakeTyped(name, JsonType::Number);
  node->SetNumber(value);
  return AddChild(name, node);
}

JsonNode* JsonNode::AddInteger(std::string_view name, std::int32_t value) {
  JsonNodeRef node = MakeTyped(name, JsonType::Number);
  node->SetInteger(value);
  return AddChild(name, node);
}

JsonNode* JsonNode::AddBool(std::string_view name, bool value) { return AddChild(name, JsonMakeBool(name, value)); }

JsonNode* JsonNode::AddNull(std::string_view name) { return AddChild(name, MakeTyped(name, JsonType::Null)); }

JsonNode* JsonNode::AddArray(std::string_view name) { return AddChild(name, MakeTyped(name, JsonType::Array)); }

JsonNode* JsonNode::AddObject(std::string_view name) { return AddChild(name, MakeTyped(name, JsonType::Object)); }

JsonNodeRef* JsonNode::SetOrAdd(std::string_view name, JsonType type) {
  if (Type() != JsonType::Object) return nullptr;
  if (JsonNodeRef* ref = FindRef(name)) {
    ref->MakeUnique();
    return ref;
  }
  AddChild(name, MakeTyped(name, type));
  return mChildren->mItems[mChildren->mSize - 1];
}

namespace {

// The member named name, made of the given type when missing, given its value by
// set; null when the member cannot be added.
template <class Set>
JsonNode* SetMemberValue(JsonNodeRef* ref, Set set) {
  if (!ref) return nullptr;
  set(**ref);
  return ref->Get();
}

}  // namespace

JsonNode* JsonNode::SetMemberString(std::string_view name, std::string_view value) {
  return SetMemberValue(SetOrAdd(name, JsonType::String), [&](JsonNode& node) { node.SetString(value); });
}

JsonNode* JsonNode::SetMemberNumber(std::string_view name, double value) {
  return SetMemberValue(SetOrAdd(name, JsonType::Number), [&](JsonNode& node) { node.SetNumber(value); });
}

JsonNode* JsonNode::SetMemberInteger(std::string_view name, std::int32_t value) {
  return SetMemberValue(SetOrAdd(name, JsonType::Number), [&](JsonNode& node) { node.SetInteger(value); });
}

JsonNode* JsonNode::SetMemberBool(std::string_view name, bool value) {
  return SetMemberValue(SetOrAdd(name, JsonType::Bool), [&](JsonNode& node) { node.SetBool(value); });
}

JsonNode* JsonNode::SetMember(std::string_view name, JsonNodeRef child) {
  if (Type() != JsonType::Object || !child) return nullptr;
  JsonNodeRef* ref = FindRef(name);
  if (!ref) return AddChild(name, std::move(child));
  JsonNodeRef member = std::move(child);
  if (member->mName != name) {
    member.MakeUnique();
    member->mName.assign(name);
    member->mNameEscaped = true;
  }
  *ref = std::move(member);
  return ref->Get();
}

// ------------------------------------------------------------------ makers

JsonNodeRef JsonMakeString(std::string_view name, std::string_view value) {
  JsonNodeRef node(JsonType::String);
  node->mName.assign(name);
  node->mNameEscaped = true;
  node->mText.assign(value);
  node->mTextEscaped = true;
  return node;
}

JsonNodeRef JsonMakeCString(std::string_view name, const char* value) {
  return JsonMakeString(name, value ? std::string_view(value) : std::string_view());
}

JsonNodeRef JsonMakeBool(std::string_view name, bool value) {
  JsonNodeRef node(JsonType::Bool);
  node->mName.assign(name);
  node->mNameEscaped = true;
  node->SetBool(value);
  return node;
}
