/*
 * Checks the text-level helpers beneath the JSON tree on literal inputs with exact expected
 * outputs, without building a node. Raw text is first stripped into a prepared form, where blanks
 * are gone, comments are runs between '#' marks and an escaped quotation mark is a backslash plus
 * byte 1. Bracket pairing then checks that prepared text and can fill a span table, which the
 * element and name scanners use to jump over nested containers. Number and string conversions are
 * covered separately. Tables of cases drive most tests, and the expectations inside their loops
 * mostly let later rows run after a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/JsonText.h"

using namespace std::string_literals;

// The whole text must match, so "1 " and "1.2.3" fail. A leading zero may be followed by octal
// digits, as in "012", but "08", "018" and "00" are refused. The 0x prefix takes a small x and no
// sign, while a bare "0x", "0e+" or "." still counts as a number.
TEST(JsonText, NumberTestAcceptsExactlyTheLibraryForms) {
  struct Case {
    const char* text;
    bool numeric;
  };
  const Case cases[] = {
      {"1", true},      {"-2.5", true},    {"+3", true},    {"1e5", true},     {"1.5E-3", true},
      {".5", true},     {"5.", true},      {".", true},     {"012", true},     {"-012", true},
      {"0x1F", true},   {"0x", true},      {"0e+", true},   {"0", true},       {"0.25", true},
      {"0e5", true},    {"-0", true},      {"1e+10", true}, {"0xabcDEF", true},
      {"-", false},     {"1e", false},     {"1e+", false},  {"1.2.3", false},  {"08", false},
      {"00", false},    {"0X1F", false},   {"-0x1F", false}, {"-.5", false},   {"1e5.0", false},
      {"", false},      {"+", false},      {"1-2", false},  {"0x1G", false},   {"0e", false},
      {"018", false},   {"abc", false},    {"1 ", false},   {"+e1", false},    {"1e5e5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonIsNumeric(c.text), c.numeric) << '"' << c.text << '"';
}

// A leading zero does not change the base: "012" is 12, not 10. Forms without digits, such as "0x"
// and ".", give 0 rather than an error.
TEST(JsonText, NumberValuesReadOctalAsDecimalAndHexAsHex) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {{"012", 12.0},  {"-012", -12.0}, {"0x1F", 31.0}, {"0x", 0.0},
                        {"+3", 3.0},    {"5.", 5.0},     {".", 0.0},     {".5", 0.5},
                        {"1.5E-3", 1.5e-3}, {"-2.5", -2.5}, {"0e+", 0.0}, {"2.5e+20", 2.5e20}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(JsonNumberValue(c.text), c.value) << c.text;
  // Out-of-range exponents saturate instead of failing: too large gives a signed infinity, too
  // small gives zero. Infinity cannot be written back as a number, because the number writer turns
  // it into null.
  EXPECT_EQ(JsonNumberValue("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(JsonNumberValue("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(JsonNumberValue("1e-400"), 0.0);
}

// Fifteen significant digits do not preserve every double: 123456789012345678 comes out as
// 1.23456789012346e+17. The exponent form starts once the integer part needs sixteen digits, hence
// "1e+15" for 1e15, while 100 stays plain.
TEST(JsonText, NumberTextIsFifteenDigitsWithoutTrailingZeros) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {100.0, "100"},
      {1.5e-10, "1.5e-10"},
      {2.5e20, "2.5e+20"},
      {0.0, "0"},
      {-0.5, "-0.5"},
      {1.0 / 3.0, "0.333333333333333"},
      {1e15, "1e+15"},
      {123456789012345678.0, "1.23456789012346e+17"},
      {-7.25, "-7.25"},
      // Not-finite values would make the document unreadable.
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonNumberToText(c.value), c.text);
}

TEST(JsonText, EscapingKeepsUtf8AndEscapesControlBytes) {
  struct Case {
    // A std::string rather than a char pointer, so that the row made with the s suffix can hold a
    // zero byte; a plain literal would end there and test an empty text.
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a/b", "a\\/b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\x01\x1F\x7F\v", "\\u0001\\u001F\\u007F\\u000B"},
      {"\0"s, "\\u0000"},
      {"caf\xC3\xA9 \xE4\xB8\xAD", "caf\xC3\xA9 \xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    // The output starts non-empty to prove that escaping appends and leaves what the caller
    // already gathered.
    std::string out = "prefix:";
    JsonEscapeString(c.text, true, out);
    EXPECT_EQ(out, "prefix:" + c.escaped);
  }
  std::string raw;
  // With the flag false the bytes are appended as they are, even a quotation mark or a line feed,
  // so the caller must want raw text.
  JsonEscapeString("a/\"\n", false, raw);
  EXPECT_EQ(raw, "a/\"\n");
}

TEST(JsonText, UnescapingFollowsTheEscapeRules) {
  struct Case {
    std::string text;
    std::string value;
    bool sawBackslash;
  };
  const Case cases[] = {
      {"plain", "plain", false},
      {"\\b\\f\\n\\r\\t\\v", "\b\f\n\r\t\v", true},
      {"\\/\\\\\\\"", "/\\\"", true},
      {"\\\x01", "\"", true},  // the quote placeholder of a prepared text
      {"\\101\\060", "A0", true},
      {"\\x41\\x6a", "Aj", true},
      {"\\u0041", "A", true},
      {"\\u00e9", "\xC3\xA9", true},              // U+00E9 as UTF-8
      {"\\u4E2D", "\xE4\xB8\xAD", true},          // U+4E2D as UTF-8
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80", true},  // a surrogate pair
      {"\\q\\'", "q'", true},
      {"end\\", "end", true},                     // a lone backslash at the end is dropped
      {"\\x4", "\0"s + "4", true},                // cut short by the end of the text
      {"\\u12", "\0"s + "12", true},
      {"\\12", "\0"s + "2", true},
      {"\\x41", "A", true},                       // digits reaching exactly to the end
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so a call that never writes the flag fails in
    // both directions.
    bool saw = !c.sawBackslash;
    EXPECT_EQ(JsonUnescape(c.text, &saw), c.value) << c.text;
    EXPECT_EQ(saw, c.sawBackslash) << c.text;
  }
  // An unpaired surrogate has no UTF-8 form and becomes U+FFFD.
  EXPECT_EQ(JsonUnescape("\\ud83d!!!!!!", nullptr), "\xEF\xBF\xBD!!!!!!");
}

// Blanks vanish outside literals but stay inside comments, and a line comment loses its line
// ending. A '#' inside a block comment becomes byte 2, since a real one would close the run early.
// A byte that can start no token ends the output there, so "[1, / 2]" leaves "[1,".
TEST(JsonText, PreparationDropsBlanksAndTurnsCommentsIntoRuns) {
  struct Case {
    std::string text;
    std::string prepared;
  };
  const Case cases[] = {
      {" { \"a b\" :\t1 ,\r\n \"c\" : [ 2 ] } ", "{\"a b\":1,\"c\":[2]}"},
      {"[\"x\\\"y\"]", "[\"x\\\x01y\"]"},
      {"[\"a\\\\\"]", "[\"a\\\\\"]"},
      {"/* top */{}", "# top #{}"},
      {"/* two\n lines */[]", "# two\n lines #[]"},
      {"// line\r\n[1]", "# line#[1]"},
      {"# hash\n[1]", "# hash#[1]"},
      {"[1] // cut off", "[1]# cut off#"},
      {"[1] /* cut off", "[1]# cut off#"},
      {"/* rev #12 */[]", "# rev \x02" "12 #[]"},
      {"[1, / 2]", "[1,"},
      {"[1]\x01[2]", "[1]"},
      {"[1, \xC3\xA9]", "[1,"},                            // non-ASCII outside a literal
      {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},              // a leading byte-order mark
      {"{\"caf\xC3\xA9\":\"\xE4\xB8\xAD\"}", "{\"caf\xC3\xA9\":\"\xE4\xB8\xAD\"}"},
      {"[\"open", "[\"open"},                              // input ends inside a literal
  };
  for (const Case& c : cases) EXPECT_EQ(JsonStripText(c.text), c.prepared) << c.text;
}

TEST(JsonText, PreparedBufferIsZeroTerminatedAndFreed) {
  const std::string text = "[1, 2] # done";
  std::size_t length = 0;
  // The length excludes the terminating zero. The buffer belongs to the caller and goes back
  // through JsonFreeBuffer, which also clears the pointer.
  char* buffer = JsonStripText(text.data(), text.size(), &length);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer, length), "[1,2]# done#");
  EXPECT_EQ(buffer[length], '\0');
  JsonFreeBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);

  // A '#' comment cut off by the end of the input gains a byte.
  buffer = JsonStripText("#", 1, &length);
  // One input byte becomes two, plus the terminator, so a buffer sized as input length plus one
  // would be too small here.
  EXPECT_EQ(std::string(buffer, length), "##");
  JsonFreeBuffer(&buffer);
}

// Both scanners return -1 when they meet a closing bracket, or the end, before their separator. In
// the row with "k" and "n", the name ends at 3 and the element at 15, because the comma at 6 and
// the colon at 11 lie inside brackets.
TEST(JsonText, ScannersStopAtTopLevelSeparatorsOnly) {
  struct Case {
    std::string text;
    std::ptrdiff_t comma;
    std::ptrdiff_t colon;
  };
  const Case cases[] = {
      {"1,2", 1, -1},
      {"\"a,b:c\",1", 7, -1},
      {"[1,2],3", 5, -1},
      {"{\"a\":1,\"b\":2},3", 13, -1},
      {"\"k\":[1,{\"x\":2}],\"n\":3", 15, 3},
      {"[{]},1", -1, -1},          // only brackets of the opening kind count
      {"#a, b: c#1,2", 10, -1},    // comment runs are skipped
      {"1]", -1, -1},
      {"\"open,", -1, -1},
      {"[1,\0],2"s, -1, -1},       // a zero byte inside a bracket run
      {"12", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonFindElementEnd(c.text, 0), c.comma) << c.text;
    EXPECT_EQ(JsonFindNameEnd(c.text, 0), c.colon) << c.text;
  }
  // The result is an index into the whole text, not an offset from the start position: scanning
  // from 2 finds the comma at 3.
  EXPECT_EQ(JsonFindElementEnd("1,2,3", 2), 3);
}

TEST(JsonText, BracketPairsLetTheScannersSkipRunsInOneStep) {
  // The scanners with the pair table stop where the counting scanners stop.
  const std::string texts[] = {
      "1,2",         "\"a,b:c\",1",       "[1,2],3",       "{\"a\":1,\"b\":2},3",
      "\"k\":[1,{\"x\":2}],\"n\":3", "[{]},1", "#a, b: c#1,2", "1]",
      "[[1],[2,[3]]],{\"a\":[{}]}:4", "{[}],5",  "[1,[2,3],4",    "12",
  };
  for (const std::string& text : texts) {
    // One entry per byte of text. The filler is far larger than any real span here, so a scanner
    // relying on an entry that pairing left unset would jump out of range rather than pass by
    // luck.
    std::vector<std::uint32_t> spans(text.size(), 0xFFFFFFFFu);
    ASSERT_EQ(JsonPairBrackets(text, spans.data()), JsonStructure::Readable) << text;
    // Starting at every byte also covers positions inside strings, comments and brackets, where
    // the two versions must still agree.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      EXPECT_EQ(JsonFindElementEnd(text, pos, spans.data()), JsonFindElementEnd(text, pos)) << text << " @" << pos;
      EXPECT_EQ(JsonFindNameEnd(text, pos, spans.data()), JsonFindNameEnd(text, pos)) << text << " @" << pos;
    }
  }
  std::vector<std::uint32_t> spans(16);
  std::size_t depth = 0;
  ASSERT_EQ(JsonPairBrackets("[{]}[]", spans.data(), nullptr, &depth), JsonStructure::Readable);
  EXPECT_EQ(depth, 2u);
  // Each span is the distance from an opening bracket to its partner, so 0 + 2 lands on the "]" at
  // 2 and 1 + 2 on the "}" at 3.
  EXPECT_EQ(spans[0], 2u);  // "[" closes at the first "]", whatever stands between
  EXPECT_EQ(spans[1], 2u);
  EXPECT_EQ(spans[4], 1u);

  // What no level could read is found in the same pass.
  const struct {
    // These are already prepared texts, so '#' delimits a comment. The limit of 1000 counts both
    // bracket kinds together: 600 plus 401 is one too many. Brackets inside strings and comments
    // add no depth.
    std::string text;
    JsonStructure structure;
    bool runs;
  } cases[] = {
      {std::string(1000, '[') + std::string(1000, ']'), JsonStructure::Readable, false},
      {std::string(1001, '[') + std::string(1001, ']'), JsonStructure::TooDeep, false},
      {std::string(600, '[') + std::string(401, '{'), JsonStructure::TooDeep, false},
      {"[\"" + std::string(5000, '[') + "\"]", JsonStructure::Readable, false},
      {"[#" + std::string(5000, '{') + "#1]", JsonStructure::Readable, true},
      {"[\"open]", JsonStructure::UnclosedString, false},
      {"[\"a\tb\"]", JsonStructure::ControlByte, false},
      {"[\"a\\\x01\"]", JsonStructure::Readable, false},  // the quote placeholder after its backslash
      {"[\"a\x01\"]", JsonStructure::ControlByte, false},
      {"[1,\0]"s, JsonStructure::ControlByte, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> table(c.text.size());
    bool runs = !c.runs;
    EXPECT_EQ(JsonPairBrackets(c.text, table.data(), &runs), c.structure) << c.text.substr(0, 40);
    // Without a table the verdict must be the same, so callers can validate text without
    // allocating spans.
    EXPECT_EQ(JsonPairBrackets(c.text, nullptr), c.structure) << c.text.substr(0, 40);  // checking only
    // The comment flag is compared only for readable text; after a refusal this test expects
    // nothing of it.
    if (c.structure == JsonStructure::Readable) {
      EXPECT_EQ(runs, c.runs) << c.text.substr(0, 40);
    }
  }
}

// A raw control byte inside a string cuts the output just before it, and a backslash directly
// ahead is dropped as well. The first row holds both meanings of byte 1: the escaped quotation
// mark yields it as a placeholder, while the raw one later ends the text and sets the flag.
TEST(JsonText, ControlBytesInLiteralsEndThePreparedText) {
  const struct {
    std::string text;
    std::string prepared;
    bool control;
  } cases[] = {
      {"{\"a\":\"x\\\"y\",\"b\":\"p\x01q\"}", "{\"a\":\"x\\\x01y\",\"b\":\"p", true},
      {"[\"tab\there\"]", "[\"tab", true},
      {"[\"a\\\x02\"]", "[\"a", true},          // after a backslash too
      {"[\"fine \\u0001\"]", "[\"fine \\u0001\"]", false},
      {"[\"del \x7F\"]", "[\"del \x7F\"]", false},  // DEL may stand in a JSON string
      {"/* tab\tin a comment */[1]", "# tab\tin a comment #[1]", false},
  };
  for (const auto& c : cases) {
    bool control = !c.control;
    EXPECT_EQ(JsonStripText(c.text, &control), c.prepared) << c.text;
    EXPECT_EQ(control, c.control) << c.text;
  }
}

TEST(JsonText, IndentationRunsAreTabs) {
  // A negative depth must be accepted and give nothing, as depth -1 is what a node's Write takes
  // for the compact form.
  EXPECT_EQ(JsonIndentText(-1), "");
  EXPECT_EQ(JsonIndentText(0), "");
  EXPECT_EQ(JsonIndentText(3), "\t\t\t");
  EXPECT_EQ(JsonIndentText(15), std::string(15, '\t'));
  EXPECT_EQ(JsonIndentText(17), std::string(17, '\t'));
}
