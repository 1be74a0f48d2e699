#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "json/JsonNode.h"
#include "json/JsonText.h"
#include "tests/fuzz/JsonRoundTrip.h"

namespace {

// Decodes a whole tree, as a reader that looks at every value would.
void FetchAll(JsonNode* node) {
  node->Fetch();
  for (std::size_t i = 0; i < node->Size(); ++i) FetchAll(node->At(i));
}

std::string Formatted(const std::string& text) { return JsonParseText(text)->WriteFormatted(); }

}  // namespace

TEST(JsonNode, WritesTheFormattedAndCompactLayouts) {
  JsonNodeRef root(JsonType::Object);
  root->AddInteger("a", 1);
  JsonNode* b = root->AddArray("b");
  b->AddBool("", true);
  b->AddNull("");

  const std::string formatted = "{\n\t\"a\" : 1,\n\t\"b\" : [\n\t\ttrue,\n\t\tnull\n\t]\n}";
  const std::string compact = "{\"a\":1,\"b\":[true,null]}";
  EXPECT_EQ(root->WriteFormatted(), formatted);
  EXPECT_EQ(root->WriteCompact(), compact);

  // The same document read back gives the same texts.
  EXPECT_EQ(Formatted(compact), formatted);
  EXPECT_EQ(JsonParseText(formatted)->WriteCompact(), compact);

  // Empty containers, and a member's name unless it is left out.
  EXPECT_EQ(JsonNodeRef(JsonType::Object)->WriteFormatted(), "{}");
  EXPECT_EQ(JsonNodeRef(JsonType::Array)->WriteCompact(), "[]");
  std::string named;
  root->At(0)->Write(-1, false, named);
  root->At(0)->Write(0, false, named);
  EXPECT_EQ(named, "\"a\":1\"a\" : 1");
}

TEST(JsonNode, TextsRoundTripThroughBothForms) {
  const char* documents[] = {
      "{\"a\":1,\"b\":[true,null]}",
      "[]",
      "{}",
      "[1,-2.5,\"s\",false,null,[],{}]",
      "{\"o\":{\"x\":[1,[2,{\"deep\":[[[]]]}]],\"s\":\"t\\\"q\\\\z\\/w\\n\"},\"e\":[0x1F,012,1.5E-3]}",
      " [ \"spaced out\" , { \"k\" : \"v\" } ] ",
      "[1,,2]",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    // The prepared text with its escaped quotation marks given back.
    std::string prepared = JsonStripText(text);
    std::replace(prepared.begin(), prepared.end(), kJsonQuotePlaceholder, '"');
    // Untouched, the compact form is that text itself.
    EXPECT_EQ(JsonParseText(text)->WriteCompact(), prepared);
    // Decoded and written again, it is unchanged.
    JsonNodeRef decoded = JsonParseText(text);
    FetchAll(decoded.Get());
    EXPECT_EQ(decoded->WriteCompact(), prepared);
    // The formatted text reads back to the same document and is a fixed point.
    const std::string formatted = Formatted(text);
    EXPECT_EQ(Formatted(formatted), formatted);
    EXPECT_EQ(JsonParseText(formatted)->WriteCompact(), prepared);
  }
}

TEST(JsonNode, CommentsAreKeptThroughFormattedWrites) {
  // The comment before the root comes out as a line comment before it.
  EXPECT_EQ(JsonParseDocument(std::string("#top#{\"a\":1}"))->WriteFormatted(), "\n//top\n{\n\t\"a\" : 1\n}");

  const std::string text =
      "// top\n"
      "{\n"
      "  \"a\": 1, // after a\n"
      "  /* multi\n"
      "     line */\n"
      "  \"b\": [true, /* in array */ null] // trailing\n"
      "}\n";
  JsonNodeRef root = JsonParseText(text);
  EXPECT_EQ(root->mComment, " top");
  EXPECT_DOUBLE_EQ(root->GetMemberNumber("a"), 1.0);
  JsonNode* b = root->Find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mComment, " after a\nmulti\n    line \n trailing");
  ASSERT_EQ(b->Size(), 2u);
  EXPECT_EQ(b->At(1)->mComment, " in array ");
  EXPECT_EQ(b->At(1)->Type(), JsonType::Null);

  const std::string formatted = root->WriteFormatted();
  EXPECT_NE(formatted.find("\n\t/*\n\t\t after a\n\t\tmulti\n\t\t    line \n\t\t trailing\n\t*/\n\t\"b\" : ["),
            std::string::npos)
      << formatted;
  EXPECT_NE(formatted.find("\n\t\t// in array \n\t\tnull"), std::string::npos) << formatted;
  // Read back, every comment is the one that was written.
  EXPECT_EQ(Formatted(formatted), formatted);
  JsonNodeRef again = JsonParseText(formatted);
  EXPECT_EQ(again->mComment, root->mComment);
  EXPECT_EQ(again->Find("b")->mComment, b->mComment);

  // The compact form carries no comments, also for a container nobody decoded.
  EXPECT_EQ(JsonParseText(text)->WriteCompact(), "{\"a\":1,\"b\":[true,null]}");
}

TEST(JsonNode, CommentsNeverHideOrSplitValues) {
  struct Case {
    const char* text;
    const char* compact;  // the values, decoded and written compact
    const char* comment;  // the comment of the root
  };
  const Case cases[] = {
      // Separators, brackets, quotes and '#' inside comments.
      {"[1, /* a, b: [c] \"d\" {e} */ 2, // note: x, y\n 3]", "[1,2,3]", ""},
      {"/* rev #12 */ {\"a\": 1}", "{\"a\":1}", " rev #12 "},
      // Between a name and its value, and after the last value.
      {"{\"a\": /* unit: mm */ 5, \"b\" /* b */ : 6}", "{\"a\":5,\"b\":6}", ""},
      {"[1, 2 // two\n]", "[1,2]", ""},
      {"{\"a\": 1} // end", "{\"a\":1}", " end"},
      // Containers that hold nothing but a comment.
      {"[ /* nothing yet */ ]", "[]", " nothing yet "},
      {"{ // empty\n}", "{}", " empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonNodeRef root = JsonParseText(c.text);
    FetchAll(root.Get());
    EXPECT_EQ(root->WriteCompact(), c.compact);
    EXPECT_EQ(root->mComment, c.comment);
    const std::string formatted = root->WriteFormatted();
    EXPECT_EQ(Formatted(formatted), formatted);
  }
  JsonNodeRef root = JsonParseText("{\"a\": /* unit: mm */ 5, \"b\" /* b */ : 6}");
  EXPECT_EQ(root->Find("a")->mComment, " unit: mm ");
  EXPECT_EQ(root->Find("b")->mComment, " b ");
}

TEST(JsonNode, CommentLayoutOfTheWriter) {
  JsonNodeRef node(JsonType::Object);
  node->mComment = "one line";
  EXPECT_EQ(node->WriteFormatted(), "\n//one line\n{}");
  node->mComment = "l1\r\nl2";
  EXPECT_EQ(node->WriteFormatted(), "\n/*\n\tl1\n\tl2\n*/\n{}");
  EXPECT_EQ(node->WriteCompact(), "{}");
  // A block comment would end at an inner "*/": such lines go as line
  // comments, and a lone carriage return ends a line as readers take it.
  node->mComment = "a */ b\nc";
  EXPECT_EQ(node->WriteFormatted(), "\n//a */ b\n//c\n{}");
  node->mComment = "a\rb";
  EXPECT_EQ(node->WriteFormatted(), "\n/*\n\ta\n\tb\n*/\n{}");

  // Read back, the comment is the one that was written, and the value stays
  // a value (an independent reader agrees).
  JsonNodeRef root = JsonParseText("{ // a */ b\n // c\n \"k\": 1 }");
  ASSERT_NE(root->Find("k"), nullptr);
  EXPECT_EQ(root->Find("k")->mComment, " a */ b\n c");
  const std::string formatted = root->WriteFormatted();
  EXPECT_EQ(formatted, "{\n\t\n\t// a */ b\n\t// c\n\t\"k\" : 1\n}");
  EXPECT_EQ(JsonParseText(formatted)->Find("k")->mComment, " a */ b\n c");
  Json::Value values;
  ASSERT_TRUE(ReadWithJsonCpp(formatted, &values)) << formatted;
  EXPECT_EQ(values["k"].asDouble(), 1.0);
}

TEST(JsonNode, HostileTextsAreReadAndWrittenWithoutACrash) {
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& inner,
                         const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::string nestingRefused = "JSON nesting deeper than 1000 levels";
  const std::string controlRefused = "JSON control character inside a string";
  const struct {
    std::string name;
    std::string text;
    bool accepted;
    std::string refusal;  // the message of a refused text
  } cases[] = {
      {"1,000 levels", nested(1000, "[", "", "]"), true, ""},
      {"1,000 levels of objects", "{\"a\":" + nested(998, "[", "7", "]") + "}", true, ""},
      {"1,001 levels", nested(1001, "[", "", "]"), false, nestingRefused},
      {"100,000 levels", nested(100000, "[", "", "]"), false, nestingRefused},
      {"100,000 object levels", nested(100000, "{\"a\":", "1", "}"), false, nestingRefused},
      {"100,000 levels, cut off", nested(100000, "[", "", "]").substr(0, 150000), false, nestingRefused},
      {"100,000 levels, cut off in the brackets", std::string(100000, '['), false, ""},
      {"top level that does not split", "[1,\"k\":2]", false, "JSON document whose top level does not split into values"},
      {"100,000 unclosed brackets", std::string(100000, '[') + "]", false, nestingRefused},
      {"depth inside a string", "[\"" + std::string(100000, '[') + "\"]", true, ""},
      {"depth inside a comment", "[/*" + std::string(100000, '{') + "*/1]", true, ""},
      {"comment holding */", "{ // a */ b\n // c\n \"k\": 1 }", true, ""},
      {"raw byte 1 in a string", "{\"a\":\"x\\\"y\",\"b\":\"p\x01q\"}", false, controlRefused},
      {"raw tab in a string", "[\"a\tb\"]", false, controlRefused},
      {"raw line feed in a name", "{\"a\nb\":1}", false, controlRefused},
      {"escaped raw byte", "[\"a\\\x01\"]", false, controlRefused},
      {"escaped control byte is fine", "[\"p\\u0001q\"]", true, ""},
      {"truncated object", "{\"a\":[1,2,{\"b\":\"tex", false, ""},
      {"truncated at a bracket inside a string", "[\"]", false, "JSON string without its closing quotation mark"},
      {"truncated, closed by chance", "{\"a\":{\"b\":1}", true, ""},
      {"truncated number", "[1,2", false, ""},
      {"empty", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      JsonNodeRef root = JsonParseText(c.text);
      EXPECT_TRUE(c.accepted);
      FetchAll(root.Get());
      const std::string formatted = root->WriteFormatted();
      const std::string compact = root->WriteCompact();
      EXPECT_FALSE(compact.empty());
      EXPECT_EQ(JsonParseText(formatted)->WriteCompact(), compact);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.accepted);
      EXPECT_EQ(e.what(), c.refusal);
    }
    // Whatever was accepted writes text that reads again, by this library
    // and, for JSON, by an independent reader, to the same values.
    EXPECT_EQ(JsonRoundTripFault(c.text), "");
  }

  // The deepest document keeps its shape through both writers.
  JsonNodeRef deep = JsonParseText(nested(1000, "[", "", "]"));
  JsonNode* node = deep.Get();
  int depth = 1;
  while (node->Size() == 1) {
    node = node->At(0);
    ++depth;
  }
  EXPECT_EQ(depth, 1000);
  EXPECT_EQ(deep->WriteCompact(), nested(1000, "[", "", "]"));
}

namespace {

// Random JSON texts with everything the reader must keep apart: escapes of
// every kind, UTF-8, comments with separators and comment markers, white
// space between all tokens and repeated member names.
class JsonTextGenerator {
 public:
  explicit JsonTextGenerator(std::uint32_t seed) : mRandom(seed) {}

  std::string Document() {
    std::string text = Gap();
    text += Pick(2) ? Container(true, 0) : Container(false, 0);
    text += Gap();
    return text;
  }

 private:
  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(mRandom); }

  std::string Blank() {
    static const char* const blanks[] = {"", "", " ", "\t", "\n", "\r\n ", "  "};
    return blanks[Pick(7)];
  }

  // Blanks with now and then a comment (JsonCpp takes none between a name
  // and its colon, so the generator puts none there).
  std::string Gap() {
    static const char* const comments[] = {"// a, b: [c] \"d\" {e}\n", "/* x */", "/* two\n lines */",
                                           "// c */ d\n",              "/* # 12 */", "// // /* \n",
                                           "/**/",                       "/* a\r\nb */"};
    std::string gap = Blank();
    if (Pick(6) == 0) gap += comments[Pick(8)];
    return gap + Blank();
  }

  std::string String() {
    static const char* const pieces[] = {"a",      "Z",      " ",        ",",      ":",       "[",
                                         "}",      "#",      "/",        "*/",     "//",      "\\\"",
                                         "\\\\", "\\/",  "\\b",    "\\f",  "\\n",   "\\r",
                                         "\\t",  "\\u0001", "\\u00e9", "\\u4E2D", "\\ud83d\\ude00",
                                         "\\u0000", "\xC3\xA9", "\xE4\xB8\xAD", "\x7F", "'"};
    std::string text = "\"";
    const std::size_t n = Pick(6);
    for (std::size_t i = 0; i < n; ++i) text += pieces[Pick(28)];
    return text + "\"";
  }

  std::string Number() {
    static const char* const numbers[] = {"0",    "-0",    "7",       "-12",     "3.25",     "-0.5",
                                          "1e5",  "1E-3",  "2.5e+20", "1.0",     "123456789012345678901",
                                          "0.1",  "-1e-7", "100",     "9007199254740993"};
    return numbers[Pick(15)];
  }

  std::string Value(int depth) {
    switch (Pick(depth < 5 ? 9 : 6)) {
      case 0: return "null";
      case 1: return Pick(2) ? "true" : "false";
      case 2:
      case 3: return Number();
      case 4:
      case 5: return String();
      case 6:
      case 7: return Container(true, depth + 1);
      default: return Container(false, depth + 1);
    }
  }

  std::string Container(bool array, int depth) {
    std::string text = array ? "[" : "{";
    const std::size_t n = Pick(5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) text += ",";
      text += Gap();
      if (!array) {
        text += Pick(4) == 0 ? std::string("\"k\"") : String();
        text += Blank() + ":" + Gap();
      }
      text += Value(depth) + Gap();
    }
    return text + (array ? "]" : "}");
  }

  std::mt19937 mRandom;
};

}  // namespace

TEST(JsonNode, AcceptedDocumentsRoundTripThroughAnIndependentReader) {
  JsonTextGenerator generator(20260415);
  std::mt19937 mutate(7);
  static const char* const insertions[] = {"\x01", "*/", "[", "]", "{", "}", ",", ":", "\"", "\\", "\t", "#", "/"};
  int json = 0;
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = generator.Document();
    // Every tenth document deep enough that its brackets are paired first.
    if (i % 10 == 0) text = std::string(20, '[') + text + std::string(20, ']');
    Json::Value values;
    if (ReadWithJsonCpp(text, &values)) ++json;
    // The document itself: the library reads what JsonCpp reads, and writes
    // text that both read back to those values.
    ASSERT_EQ(JsonRoundTripFault(text, true), "") << text;
    // And broken copies of it, as a careless editor or an attacker makes them.
    for (int k = 0; k < 3; ++k) {
      std::string broken = text;
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, broken.size())(mutate);
      switch (mutate() % 3) {
        case 0: broken.insert(at, insertions[mutate() % 13]); break;
        case 1: broken.erase(at, 1 + mutate() % 3); break;
        default: broken.resize(at); break;
      }
      try {
        JsonParseText(broken);
        ++accepted;
      } catch (const std::invalid_argument&) {
      }
      ASSERT_EQ(JsonRoundTripFault(broken), "") << broken;
    }
  }
  // The generator gives mostly JSON, and the broken copies include some that
  // the library still accepts, so both halves of the property are exercised.
  EXPECT_GT(json, 2900);
  EXPECT_GT(accepted, 500);
}

TEST(JsonNode, ValuesThatCannotBeReadBecomeNull) {
  const char* unreadable[] = {"tru", "True", "nul", "08", "1e", "-0x1F", "1.2.3", "abc", "'s'", "[1]x", "{}1"};
  for (const char* value : unreadable) {
    SCOPED_TRACE(value);
    JsonNodeRef root = JsonParseText(std::string("[7,") + value + ",8]");
    ASSERT_EQ(root->Size(), 3u);
    EXPECT_EQ(root->At(1)->Type(), JsonType::Null);
    EXPECT_EQ(root->WriteCompact(), "[7,null,8]");
  }

  // Containers that do not split become null; their neighbours stay.
  struct Case {
    const char* text;
    const char* compact;
  };
  const Case containers[] = {
      {"{\"arr\":[1,\"k\":2],\"ok\":3}", "{\"arr\":null,\"ok\":3}"},    // a member inside an array
      {"{\"o\":{\"a\":1,\"b\"},\"ok\":3}", "{\"o\":null,\"ok\":3}"},    // a comma not followed by a name
      {"{\"o\":{1},\"ok\":3}", "{\"o\":null,\"ok\":3}"},                // no name at all
      // An unclosed bracket runs to the end of its container.
      {"{\"o\":[1,\"ok\":3}", "{\"o\":null}"},
  };
  for (const Case& c : containers) {
    SCOPED_TRACE(c.text);
    JsonNodeRef root = JsonParseText(c.text);
    FetchAll(root.Get());
    EXPECT_EQ(root->WriteCompact(), c.compact);
    EXPECT_EQ(root->Find("o") ? root->Find("o")->Size() : root->Find("arr")->Size(), 0u);
  }

  // An empty value is kept as nothing at all.
  EXPECT_EQ(Formatted("[1,,2]"), "[\n\t1,\n\t,\n\t2\n]");
}

TEST(JsonNode, DocumentsThatAreNotOneContainerAreRefused) {
  const char* texts[] = {"", "1", "\"a\"", "true", "[1", "{]", "# only a comment", "[1]x", "x[1]", "  "};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    try {
      JsonParseText(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "");
    }
  }
  const std::string prepared = "[1][2]";
  EXPECT_THROW(JsonParseDocument(prepared.data(), prepared.data() + 2), std::invalid_argument);
  EXPECT_EQ(JsonParseDocument(prepared.data(), prepared.data() + 3)->WriteCompact(), "[1]");
}

TEST(JsonNode, NumbersKeepTheirTextAndSettersFormatThem) {
  JsonNodeRef root = JsonParseText("{\"n\":0x1F,\"o\":012,\"e\":1.5E-3}");
  EXPECT_DOUBLE_EQ(root->GetMemberNumber("n"), 31.0);
  EXPECT_DOUBLE_EQ(root->GetMemberNumber("o"), 12.0);
  EXPECT_DOUBLE_EQ(root->GetMemberNumber("e"), 1.5e-3);
  EXPECT_EQ(root->WriteFormatted(), "{\n\t\"n\" : 0x1F,\n\t\"o\" : 012,\n\t\"e\" : 1.5E-3\n}");

  struct IntegerCase {
    std::int32_t value;
    const char* text;
  };
  const IntegerCase integers[] = {{std::numeric_limits<std::int32_t>::min(), "-2147483648"},
                                  {std::numeric_limits<std::int32_t>::max(), "2147483647"},
                                  {0, "0"},
                                  {-7, "-7"}};
  for (const IntegerCase& c : integers) {
    JsonNodeRef node(JsonType::Null);
    node->SetInteger(c.value);
    EXPECT_EQ(node->WriteCompact(), c.text);
    EXPECT_EQ(node->GetNumber(), static_cast<double>(c.value));
  }
  struct RealCase {
    double value;
    const char* text;
  };
  const RealCase reals[] = {{0.1, "0.1"}, {100.0, "100"}, {1.5e-10, "1.5e-10"}, {2.5e20, "2.5e+20"}};
  for (const RealCase& c : reals) {
    JsonNodeRef node(JsonType::String);
    node->SetNumber(c.value);
    EXPECT_EQ(node->Type(), JsonType::Number);
    EXPECT_EQ(node->WriteFormatted(), c.text);
  }
  // Nodes made without a value still write valid JSON.
  EXPECT_EQ(JsonNodeRef(JsonType::Number)->WriteCompact(), "0");
  EXPECT_EQ(JsonNodeRef(JsonType::Bool)->WriteCompact(), "false");
  EXPECT_EQ(JsonNodeRef(JsonType::Null)->WriteCompact(), "null");
  EXPECT_EQ(JsonNodeRef(JsonType::String)->WriteCompact(), "\"\"");
}

TEST(JsonNode, EscapesInNamesAndValuesAreWrittenBack) {
  const std::string text = "{\"n\\tame\":\"say \\\"hi\\\"\",\"plain\":\"a/b\",\"slash\":\"a\\/b\"}";
  JsonNodeRef root = JsonParseText(text);
  EXPECT_EQ(root->GetMemberString("n\tame"), "say \"hi\"");
  EXPECT_EQ(root->GetMemberString("slash"), "a/b");
  FetchAll(root.Get());
  EXPECT_EQ(root->WriteCompact(), text);

  // Built strings are always escaped.
  JsonNodeRef node(JsonType::Object);
  node->AddString("k/\"", "v\\\b");
  EXPECT_EQ(node->WriteCompact(), "{\"k\\/\\\"\":\"v\\\\\\b\"}");
}

TEST(JsonNode, Utf8TextAndByteOrderMarkAreReadAndWrittenWithoutLoss) {
  const std::string text =
      "\xEF\xBB\xBF{\n"
      "\t// caf\xC3\xA9 comment\n"
      "\t\"caf\xC3\xA9\" : \"\xE4\xB8\xAD\xE6\x96\x87\",\n"
      "\t\"esc\" : \"\\u00e9\\u0001/\"\n"
      "}";
  JsonNodeRef root = JsonParseText(text);
  EXPECT_EQ(root->GetMemberString("caf\xC3\xA9"), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(root->Find("caf\xC3\xA9")->mComment, " caf\xC3\xA9 comment");
  EXPECT_EQ(root->GetMemberString("esc"), "\xC3\xA9\x01/");

  // The formatted text is the document as it was, without the byte-order mark
  // and with the escaped value written by the escaping rules.
  const std::string expected =
      "{\n"
      "\t\n"
      "\t// caf\xC3\xA9 comment\n"
      "\t\"caf\xC3\xA9\" : \"\xE4\xB8\xAD\xE6\x96\x87\",\n"
      "\t\"esc\" : \"\xC3\xA9\\u0001\\/\"\n"
      "}";
  EXPECT_EQ(root->WriteFormatted(), expected);
  EXPECT_EQ(root->WriteCompact(),
            "{\"caf\xC3\xA9\":\"\xE4\xB8\xAD\xE6\x96\x87\",\"esc\":\"\xC3\xA9\\u0001\\/\"}");
  EXPECT_EQ(Formatted(expected), expected);

  // Undecoded, the UTF-8 bytes pass through the compact form unchanged.
  EXPECT_EQ(JsonParseText("\xEF\xBB\xBF[\"\xC3\xA9\"]")->WriteCompact(), "[\"\xC3\xA9\"]");
}

TEST(JsonNode, SharedNodesAreCopiedOnWrite) {
  JsonNodeRef a(JsonType::Object);
  a->AddInteger("n", 1);
  JsonNodeRef b = a;
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(a->mRefCount, 2u);

  b.Mutable()->SetMemberInteger("n", 2);
  ASSERT_NE(a.Get(), b.Get());
  EXPECT_EQ(a->mRefCount, 1u);
  EXPECT_EQ(b->mRefCount, 1u);
  EXPECT_EQ(a->WriteCompact(), "{\"n\":1}");
  EXPECT_EQ(b->WriteCompact(), "{\"n\":2}");

  // One child shared by two containers: a change through one leaves the other.
  JsonNodeRef child = JsonMakeString("x", "v");
  JsonNodeRef first(JsonType::Object);
  JsonNodeRef second(JsonType::Object);
  first->AddChild("x", child);
  second->AddChild("x", child);
  EXPECT_EQ(child->mRefCount, 3u);
  EXPECT_EQ(first->At(0), child.Get());
  first->SetMemberString("x", "changed");
  EXPECT_EQ(first->WriteCompact(), "{\"x\":\"changed\"}");
  EXPECT_EQ(second->WriteCompact(), "{\"x\":\"v\"}");
  EXPECT_EQ(child->mRefCount, 2u);

  // A handle's push makes it unique first.
  JsonNodeRef list(JsonType::Array);
  JsonNodeRef alias = list;
  alias.PushBack(child);
  EXPECT_EQ(list->Size(), 0u);
  EXPECT_EQ(alias->Size(), 1u);
  EXPECT_EQ(child->mRefCount, 3u);

  // A renamed child is a copy; the caller's node keeps its name.
  first->AddChild("y", child);
  EXPECT_EQ(child->mName, "x");
  EXPECT_EQ(first->Find("y")->mRefCount, 1u);

  // Copies are deep and never share a child with their source.
  JsonNodeRef copy = JsonNodeRef::CopyUnique(second);
  ASSERT_NE(copy.Get(), second.Get());
  EXPECT_NE(copy->At(0), second->At(0));
  EXPECT_EQ(copy->At(0)->mRefCount, 1u);
  EXPECT_EQ(child->mRefCount, 3u);
  EXPECT_EQ(copy->WriteCompact(), second->WriteCompact());

  // The same on plain pointers: a raw share traded for a private copy.
  JsonNode* shared = second.Get();
  ++shared->mRefCount;
  JsonNode* unique = JsonNode::MakeUnique(shared);
  EXPECT_NE(unique, shared);
  EXPECT_EQ(shared->mRefCount, 1u);
  EXPECT_EQ(JsonNode::MakeUnique(unique), unique);
  JsonNode::ReleaseRef(unique);

  JsonNodeRef extra = second;
  EXPECT_EQ(second->mRefCount, 2u);
  extra.Release();
  EXPECT_FALSE(extra);
  EXPECT_EQ(second->mRefCount, 1u);

  // A node owned outright goes with Destroy, releasing its children's shares.
  JsonNode* owned = JsonNode::Create(JsonType::Array);
  owned->PushBack(child);
  EXPECT_EQ(child->mRefCount, 4u);
  JsonNode::Destroy(owned);
  EXPECT_EQ(child->mRefCount, 3u);
}

TEST(JsonNode, ChildListsGrowByDoublingAndCopyAtTheirSize) {
  JsonNodeRef list(JsonType::Array);
  EXPECT_EQ(list->mChildren->mCapacity, 0u);
  for (int i = 0; i < 8; ++i) list->AddInteger("", i);
  EXPECT_EQ(list->mChildren->mCapacity, 8u);
  list->AddInteger("", 8);
  EXPECT_EQ(list->mChildren->mSize, 9u);
  EXPECT_EQ(list->mChildren->mCapacity, 16u);

  JsonNodeRef copy = JsonNodeRef::CopyUnique(list);
  EXPECT_EQ(copy->mChildren->mSize, 9u);
  EXPECT_EQ(copy->mChildren->mCapacity, 9u);
  EXPECT_EQ(copy->WriteCompact(), "[0,1,2,3,4,5,6,7,8]");

  JsonNodeRef empty = JsonNodeRef::CopyUnique(JsonNodeRef(JsonType::Object));
  ASSERT_NE(empty->mChildren, nullptr);
  EXPECT_EQ(empty->mChildren->mItems, nullptr);
  EXPECT_EQ(empty->mChildren->mCapacity, 0u);
}

TEST(JsonNode, MembersAreFoundReadAndSetByName) {
  JsonNodeRef root =
      JsonParseText("{\"a\":1,\"s\":\" 12.5mm\",\"b\":true,\"a\":2,\"arr\":[10,\"x\"],\"z\":null}");
  EXPECT_DOUBLE_EQ(root->Find("a")->GetNumber(), 2.0);  // the later one wins
  EXPECT_EQ(root->Find("A"), nullptr);
  EXPECT_DOUBLE_EQ(root->GetMemberNumber("s"), 12.5);
  EXPECT_DOUBLE_EQ(root->GetMemberNumber("b"), 1.0);
  EXPECT_DOUBLE_EQ(root->GetMemberNumber("z"), 0.0);
  EXPECT_DOUBLE_EQ(root->GetMemberNumber("missing", 7.0), 7.0);
  EXPECT_TRUE(root->GetMemberBool("b"));
  EXPECT_TRUE(root->GetMemberBool("a"));
  EXPECT_TRUE(root->GetMemberBool("s", true));
  EXPECT_EQ(root->GetMemberString("a"), "2");
  EXPECT_EQ(root->GetMemberString("arr", "fallback"), "fallback");

  JsonNode* arr = root->Find("arr");
  ASSERT_EQ(arr->Size(), 2u);
  EXPECT_EQ(arr->Type(), JsonType::Array);
  EXPECT_DOUBLE_EQ(arr->At(0)->GetNumber(), 10.0);
  EXPECT_EQ(arr->At(1)->Text(), "x");
  EXPECT_EQ(arr->At(2), nullptr);
  EXPECT_EQ(arr->Find("x"), nullptr);
  EXPECT_EQ(arr->SetMemberInteger("x", 1), nullptr);

  root->SetMemberNumber("a", 3.5);
  root->SetMemberString("new", "v");
  root->SetMemberBool("b", false);
  JsonNodeRef replacement(JsonType::Array);
  replacement->AddNumber("", 0.25);
  root->SetMember("z", std::move(replacement));
  EXPECT_EQ(root->WriteCompact(),
            "{\"a\":1,\"s\":\" 12.5mm\",\"b\":false,\"a\":3.5,\"arr\":[10,\"x\"],\"z\":[0.25],\"new\":\"v\"}");

  // A container read from text takes new members after its own.
  JsonNodeRef parsed = JsonParseText("{\"a\":1}");
  parsed->AddInteger("b", 2);
  EXPECT_EQ(parsed->WriteCompact(), "{\"a\":1,\"b\":2}");
  // Values take no children.
  JsonNodeRef text = JsonMakeCString("t", "x");
  EXPECT_EQ(text->AddInteger("c", 1), nullptr);
  EXPECT_EQ(text->Size(), 0u);
}

TEST(JsonNode, EventLineCarriesParsedDataCompact) {
  JsonNodeRef event(JsonType::Object);
  event->AddString("when", "2020-03-31 14:05:09");
  event->AddString("why", "error");
  event->AddString("what", "ERROR(1016): at C:/x \"q\" caf\xC3\xA9\x01");
  event->AddString("where", "");

  JsonNodeRef data(JsonType::Object);
  data->AddString("type", "ERROR");
  data->AddString("code", "1016");
  data->AddArray("parameters")->AddString("", "p/1");
  data->AddString("context", "tovrane");
  std::string dataText;
  data->Write(-1, true, dataText);

  JsonNodeRef parsed = JsonParseText(dataText);
  event->AddChild("data", std::move(parsed));
  EXPECT_EQ(event->WriteCompact(),
            "{\"when\":\"2020-03-31 14:05:09\",\"why\":\"error\","
            "\"what\":\"ERROR(1016): at C:\\/x \\\"q\\\" caf\xC3\xA9\\u0001\",\"where\":\"\","
            "\"data\":{\"type\":\"ERROR\",\"code\":\"1016\",\"parameters\":[\"p\\/1\"],\"context\":\"tovrane\"}}");
}
