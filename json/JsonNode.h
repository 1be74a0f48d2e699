#pragma once
// The program's own small JSON document model.
//
// Values are reference-counted nodes shared through JsonNodeRef handles and
// copied on write: a change made through a handle is preceded by making that
// handle unique (JsonNodeRef::Mutable). A document read from text is decoded
// lazily: a container keeps its prepared text until somebody looks inside,
// and a container nobody looked into is written back by copying that text.
// Comments before a value survive a read and a formatted write.
//
// Reading a document:
//     JsonNodeRef root = JsonParseText(text);   // throws std::invalid_argument
//     double mass = root->GetMemberNumber("mass");
// Building and writing one:
//     JsonNodeRef event(JsonType::Object);
//     event->AddString("why", "info");
//     std::string line = event->WriteCompact();
//
// The library is not thread-safe: a tree and all handles on it belong to one
// thread at a time (reading a node may decode it in place).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum class JsonType : std::uint8_t { Null = 0, String = 1, Number = 2, Bool = 3, Array = 4, Object = 5 };

class JsonNode;
struct JsonDocumentText;

// An owning handle on a node. Copying a handle adds one to the node's count,
// destroying or releasing it takes one away; the node goes with its last
// handle.
class JsonNodeRef {
 public:
  JsonNodeRef() noexcept = default;
  // A handle on a new node of the given type (JsonNode::Create).
  explicit JsonNodeRef(JsonType type);
  // Takes over one count that the caller already holds on node.
  static JsonNodeRef Adopt(JsonNode* node) noexcept;
  // Shares node: adds one to its count.
  static JsonNodeRef Share(JsonNode* node) noexcept;

  JsonNodeRef(const JsonNodeRef& other) noexcept;
  JsonNodeRef(JsonNodeRef&& other) noexcept;
  JsonNodeRef& operator=(const JsonNodeRef& other) noexcept;
  JsonNodeRef& operator=(JsonNodeRef&& other) noexcept;
  ~JsonNodeRef();

  JsonNode* Get() const noexcept { return mNode; }
  JsonNode* operator->() const noexcept { return mNode; }
  JsonNode& operator*() const noexcept { return *mNode; }
  explicit operator bool() const noexcept { return mNode != nullptr; }

  // Drops this handle's share; the handle becomes null.
  void Release() noexcept;
  // When the node is shared, this handle takes a private deep copy.
  void MakeUnique();
  // The node, made unique first: the way to change a node through a handle.
  JsonNode* Mutable();
  // A new handle on a private deep copy of source's node.
  static JsonNodeRef CopyUnique(const JsonNodeRef& source);
  // Makes this handle unique, then appends a share of child.
  void PushBack(const JsonNodeRef& child);

 private:
  JsonNode* mNode = nullptr;
};

// Children of an array or object, each held through its own heap-allocated
// handle (so a handle's address stays valid while the list grows). The first
// growth makes room for 8, each later one doubles; a copied list has exactly
// the size of its source.
struct JsonChildList {
  JsonNodeRef** mItems = nullptr;
  std::uint32_t mSize = 0;
  std::uint32_t mCapacity = 0;
};

// One JSON value. The record fields are public: builders may set names and
// escape flags directly. Nodes live on the heap and are made by Create,
// Clone and the parser; they go with their last handle (or Destroy).
class JsonNode {
 public:
  JsonType mType = JsonType::Null;
  std::string mName;          // member name; empty for array elements and roots
  bool mNameEscaped = true;   // the name is escaped when written
  // Before decoding: the value's text as it stood in the document (an
  // undecoded container read from a document keeps its text in the
  // document's shared text instead, see mSource). After: a string's decoded
  // value, a number's, bool's or null's own text, and nothing for a
  // container.
  std::string mText;
  bool mTextEscaped = true;   // a string value is escaped when written
  double mValue = 0.0;        // a number's value; 1 or 0 for a bool
  std::uint64_t mRefCount = 1;
  bool mFetched = true;       // the text has been decoded
  std::string mComment;       // comment before the node; lines joined by '\n'
  JsonChildList* mChildren = nullptr;  // arrays and objects only

  JsonNode(const JsonNode&) = delete;
  JsonNode& operator=(const JsonNode&) = delete;

  // A new decoded node with count 1: null writes "null", a number 0, a bool
  // false, a string "", and a container starts with an empty child list.
  static JsonNode* Create(JsonType type);
  // Frees node and releases its children whatever its count.
  static void Destroy(JsonNode* node);
  // One count less; at zero the node and its children's shares go.
  static void ReleaseRef(JsonNode* node);
  // node itself when unshared, otherwise a new private copy (node loses one).
  static JsonNode* MakeUnique(JsonNode* node);
  // Makes target a deep copy of source with count 1; no child is shared.
  static void Duplicate(JsonNode& target, const JsonNode& source);
  // A new deep copy of source.
  static JsonNode* Clone(const JsonNode& source);

  // Decodes the node's text once; a value that cannot be read becomes null.
  void Fetch();

  // Value setters: the node becomes a decoded value of that type (children
  // of a former container are released). Change only unshared nodes.
  void SetInteger(std::int32_t value);
  void SetNumber(double value);
  void SetNull();
  void SetString(std::string_view value);
  void SetBool(bool value);

  // Appends a share of child (its count + 1); nothing unless this node is an
  // array or object.
  void PushBack(const JsonNodeRef& child);

  // Appends the node's JSON text: formatted with tabs at indentation `level`,
  // or compact for level -1; omitName leaves out the node's own name.
  void Write(int level, bool omitName, std::string& output);
  // The whole text of a root, without its name.
  std::string WriteFormatted();
  std::string WriteCompact();

  // --- Reading (each decodes the node first) ---
  JsonType Type();
  const std::string& Name() const { return mName; }
  // A string's value, or a number's, bool's or null's text.
  const std::string& Text();
  // A number's value; a bool gives 1 or 0, a string its leading decimal real
  // (0 without one), anything else 0.
  double GetNumber();
  // A bool's value; a number is true when not zero; anything else false.
  bool GetBool();
  // Number of children of an array or object; 0 for other values.
  std::size_t Size();
  // Child at index, or null when out of range or not a container.
  JsonNode* At(std::size_t index);
  JsonNodeRef* RefAt(std::size_t index);
  // Member of an object by exact name; with duplicate names the last wins.
  // Null when absent or when this is not an object.
  JsonNode* Find(std::string_view name);
  JsonNodeRef* FindRef(std::string_view name);
  // Member values by name, with a fallback when the member is absent (or,
  // for strings, not a string, number or bool).
  std::string GetMemberString(std::string_view name, std::string_view fallback = {});
  double GetMemberNumber(std::string_view name, double fallback = 0.0);
  bool GetMemberBool(std::string_view name, bool fallback = false);

  // --- Building (change only unshared containers) ---
  // Each appends a new child and returns it (null unless this is an array or
  // an object). Array elements are written without their names.
  JsonNode* AddString(std::string_view name, std::string_view value);
  JsonNode* AddNumber(std::string_view name, double value);
  JsonNode* AddInteger(std::string_view name, std::int32_t value);
  JsonNode* AddBool(std::string_view name, bool value);
  JsonNode* AddNull(std::string_view name);
  JsonNode* AddArray(std::string_view name);
  JsonNode* AddObject(std::string_view name);
  // Appends child under name. When its name has to change and the node is
  // shared, the container gets a renamed copy; pass the handle with std::move
  // to avoid that copy.
  JsonNode* AddChild(std::string_view name, JsonNodeRef child);
  // Setters by name on an object: the last member of that name changes (a
  // shared member is copied first), or a new member is appended. Return the
  // member, or null when this is not an object.
  JsonNode* SetMemberString(std::string_view name, std::string_view value);
  JsonNode* SetMemberNumber(std::string_view name, double value);
  JsonNode* SetMemberInteger(std::string_view name, std::int32_t value);
  JsonNode* SetMemberBool(std::string_view name, bool value);
  JsonNode* SetMember(std::string_view name, JsonNodeRef child);

 private:
  JsonNode() = default;
  ~JsonNode();

  // An undecoded container read from a document refers to its text in the
  // document's prepared text, shared by all of them, instead of holding a
  // copy: reading a document level by level then copies and scans each byte
  // a bounded number of times, however deep it is.
  std::shared_ptr<const JsonDocumentText> mSource;
  std::size_t mBegin = 0;  // the text is mSource's [mBegin, mEnd)
  std::size_t mEnd = 0;
  int mDepth = 0;  // nesting level in its document (the root is 1)

  friend JsonNodeRef JsonParsePrepared(std::string prepared);

  // The undecoded text: the document's range, or mText.
  std::string_view RawText() const;
  JsonNode* FromText(std::string name, std::string_view valueText) const;
  void FreeChildren();
  void BecomeNull();
  void UnescapeValue();
  [[nodiscard]] bool ParseArray(std::string_view text, const std::uint32_t* spans);
  [[nodiscard]] bool ParseObject(std::string_view text, const std::uint32_t* spans);
  void AddParsedChild(std::string_view nameToken, std::string_view valueText, bool isArrayElement);
  void AppendHandle(JsonNodeRef* handle);
  JsonNodeRef* SetOrAdd(std::string_view name, JsonType type);
  void WriteComment(int level, std::string& output) const;
  void WriteName(int level, std::string& output) const;
  void WriteValue(std::string& output) const;
  void WriteChildren(int level, std::string& output);
};

// A new string node (name and value escaped when written).
JsonNodeRef JsonMakeString(std::string_view name, std::string_view value);
JsonNodeRef JsonMakeCString(std::string_view name, const char* value);
// A new bool node with the text "true" or "false".
JsonNodeRef JsonMakeBool(std::string_view name, bool value);

// Parses a prepared text (JsonStripText) into a root array or object, still
// undecoded, carrying the comments that stand before it. Throws
// std::invalid_argument with an empty message when the text is not one
// bracketed array or object, and with a message saying why when it nests
// deeper than kJsonMaxDepth, holds a string without its closing quotation
// mark or a control byte in a string.
JsonNodeRef JsonParseDocument(const char* begin, const char* end);
JsonNodeRef JsonParseDocument(std::string_view prepared);
// Prepares and parses a document text in one call.
JsonNodeRef JsonParseText(std::string_view text);
// Parses a prepared text given over whole.
JsonNodeRef JsonParsePrepared(std::string prepared);
