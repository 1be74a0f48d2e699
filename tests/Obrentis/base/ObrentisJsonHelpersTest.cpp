/*
 * Checks the JSON helpers in both directions: numbers, strings and values turned into text, and
 * documents parsed from text or files. Escaped strings are parsed again to prove that they survive
 * the round trip. File reading reports failure through mOk instead of throwing, and a document
 * with too many values also gets a text in mRefusal. The files live in a ScratchFolder local to
 * the test.
 */
#include "Obrentis/base/ObrentisJsonHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/Obrentis/ObrentisTestClasses.h"

using namespace obrentis;
using namespace obrentis_test;

TEST(ObrentisJsonHelpers, NumberTextsOfDoubleAndFloat) {
  // Doubles carry up to 17 significant digits, enough to read back the same value, hence
  // 0.10000000000000001 for 0.1. A text with neither point nor exponent gets ".0", so 100 becomes
  // "100.0" but 1e20 stays "1e+20". JSON has no NaN or infinity, so these become null.
  const struct {
    double value;
    const char* text;
  } doubles[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {100.0, "100.0"},
      {2.5, "2.5"},
      {0.1, "0.10000000000000001"},
      {1e20, "1e+20"},
      {-0.0, "-0.0"},
      {1e-7, "9.9999999999999995e-08"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : doubles) EXPECT_EQ(FormatDouble(c.value), c.text) << c.text;

  EXPECT_EQ(FormatFloat(1e10f), "1e+10");
  EXPECT_EQ(FormatFloat(0.5f), "0.5");
  EXPECT_EQ(FormatFloat(3.0f), "3.0");
  // Floats need only 9 significant digits, so 0.1f ends after 0.100000001.
  EXPECT_EQ(FormatFloat(0.1f), "0.100000001");
  EXPECT_EQ(FormatFloat(std::numeric_limits<float>::infinity()), "null");
}

TEST(ObrentisJsonHelpers, EscapedTextsReadBackThroughJsonCpp) {
  EXPECT_EQ(EscapeJsonString("a\"b\\c\td"), "a\\\"b\\\\c\\td");
  EXPECT_EQ(EscapeJsonString("\b\f\n\r"), "\\b\\f\\n\\r");
  // Other control bytes as JsonCpp writes them; an inner NUL does not end the text.
  const std::string withControls("x\x01y\0z\x1f", 6);
  EXPECT_EQ(EscapeJsonString(withControls), "x\\u0001y\\u0000z\\u001f");
  // UTF-8 stays as it is.
  EXPECT_EQ(EscapeJsonString("\xc3\xa9"), "\xc3\xa9");

  for (const std::string& text :
       {withControls, std::string("quote \" and \\ backslash"), std::string("\xc3\xa9\t\n")}) {
    const LoadedJson parsed = ParseJsonText("\"" + EscapeJsonString(text) + "\"");
    ASSERT_TRUE(parsed.mOk);
    EXPECT_EQ(parsed.mRoot.asString(), text);
  }
}

TEST(ObrentisJsonHelpers, ValueTextIsIndentedByDepth) {
  Json::Value value(Json::objectValue);
  value["a"] = 1;
  // The depth indents the first line too: at depth 2 the braces have two tabs and the member
  // three.
  EXPECT_EQ(JsonValueToText(value, 2), "\t\t{\n\t\t\t\"a\" : 1\n\t\t}");
  EXPECT_EQ(JsonValueToText(value, 0), "{\n\t\"a\" : 1\n}");
}

TEST(ObrentisJsonHelpers, ReadingRefusesWhatCannotBeParsedWithoutThrowing) {
  ScratchFolder folder("read");
  WriteFile(folder.File("comment.json"), "// note\n{\"a\" : 1}");
  LoadedJson loaded = ReadJsonFile(folder.File("comment.json"));
  EXPECT_TRUE(loaded.mOk);
  EXPECT_EQ(loaded.mRoot["a"].asInt(), 1);

  // Reading stops at byte 255.
  WriteFile(folder.File("stop.json"), std::string("[1]\xff garbage"));
  EXPECT_TRUE(ReadJsonFile(folder.File("stop.json")).mOk);

  EXPECT_FALSE(ReadJsonFile(folder.File("missing.json")).mOk);
  EXPECT_FALSE(ReadJsonFile(folder.Path()).mOk);
  // The text breaks off before the member's value, so the parse has to fail.
  WriteFile(folder.File("broken.json"), "{\"a\" : ");
  EXPECT_FALSE(ReadJsonFile(folder.File("broken.json")).mOk);

  // Nesting past the parser's limit is a failed read, not an exception.
  WriteFile(folder.File("deep.json"), std::string(100000, '['));
  LoadedJson deep;
  EXPECT_NO_THROW(deep = ReadJsonFile(folder.File("deep.json")));
  EXPECT_FALSE(deep.mOk);
}

// A document may hold a million values: more would cost gigabytes once
// parsed, however few bytes it takes. Commas, brackets and colons inside
// texts count for nothing.
TEST(ObrentisJsonHelpers, DocumentsWithMoreValuesThanTheLimitAreRefusedUnparsed) {
  ScratchFolder folder("values");
  // Builds an array of count zeros: 3 gives "[0,0,0]". The array counts as a value as well, so the
  // document holds count + 1.
  const auto numbers = [](std::uint64_t count) {
    std::string text = "[0";
    for (std::uint64_t i = 1; i < count; ++i) text += ",0";
    return text + "]";
  };
  // The array and its values.
  WriteFile(folder.File("limit.json"), numbers(kMaxDocumentValues - 1));
  EXPECT_TRUE(ReadJsonFile(folder.File("limit.json")).mOk);
  // One zero more than above makes kMaxDocumentValues + 1 values with the array, the smallest
  // document that is refused.
  WriteFile(folder.File("over.json"), numbers(kMaxDocumentValues));
  const LoadedJson over = ReadJsonFile(folder.File("over.json"));
  EXPECT_FALSE(over.mOk);
  EXPECT_EQ(over.mRefusal, "document [" + folder.File("over.json") + "] holds more than [1000000] values");
  // Two million commas sit inside one string. The escaped quote after them does not end it, so the
  // brackets and colon that follow are still text and the document holds just two values.
  WriteFile(folder.File("text.json"), "[\"" + std::string(2 * kMaxDocumentValues, ',') + "\\\"[{:\"]");
  EXPECT_TRUE(ReadJsonFile(folder.File("text.json")).mOk);
}
