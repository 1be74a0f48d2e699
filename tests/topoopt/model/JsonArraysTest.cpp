/*
 * Tests the base64 codec and the JSON readers and writers built on it. Lists are packed as raw
 * little-endian bytes, eight for a real and four for an integer, and stored as one string member,
 * so they survive bit for bit. On refusal the list readers leave an empty list, while the reader
 * of a single real leaves its target alone. Callers need the returned flag, because an empty list
 * is also a valid result.
 */
#include "topoopt/model/JsonArrays.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Compares what == cannot: 0.0 and -0.0 are equal to it, and NaN differs from itself. The copy
// through memcpy avoids the aliasing violation of a pointer cast.
std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The test vectors of RFC 4648, section 10, and both ways through them.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // The last pair reaches the end of the alphabet: FF FE FD splits into the 6-bit values 63, 63,
  // 59 and 61, which gives two slashes, then 7 and 9.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(EncodeBase64(Bytes(plain)), encoded) << plain;
    EXPECT_EQ(DecodeBase64(encoded), Bytes(plain)) << encoded;
  }
}

TEST(Base64, RefusesMalformedText) {
  // A valid text with two pads comes first, so the refusals below are not caused by padding as
  // such.
  EXPECT_EQ(DecodeBase64("QQ=="), std::vector<std::uint8_t>{0x41});
  // Covers lengths that are not a multiple of four, too many pads, pads before the end, white
  // space, foreign characters and the minus sign of the URL-safe alphabet.
  const char* refused[] = {"QQ=",   "QQ=A",  "Q===",    "====",     "QQ==QQ==", "Q Q=", "QQ==\n",
                           "QQ\n=", "Q*==",  "QUJD QQ", "Zm9v\r\n", "Zg=\"",   "Zm-v"};
  // A refusal looks the same as the decoding of an empty text: both give an empty vector.
  for (const char* text : refused) EXPECT_TRUE(DecodeBase64(text).empty()) << '"' << text << '"';
}

TEST(JsonArrays, OneRealIsTwelveCharactersOfLittleEndianBytes) {
  // 1.0 is 0x3FF0000000000000: bytes 00 00 00 00 00 00 F0 3F.
  JsonNodeRef node = WriteDoubleJson("v", 1.0);
  EXPECT_EQ(node->Name(), "v");
  EXPECT_EQ(node->Type(), JsonType::String);
  // 64 bits need eleven characters of 6 bits and one pad. The last two bytes, F0 3F, give the
  // values 60, 3 and 60, hence "8D8=".
  EXPECT_EQ(node->Text(), "AAAAAAAA8D8=");
  // The bytes are 01 00 00 00 and, in two's complement, FE FF FF FF.
  EXPECT_EQ(WriteIntArrayJson("i", {1, -2})->Text(), "AQAAAP7///8=");
  EXPECT_EQ(WriteDoubleArrayJson("e", {})->Text(), "");
}

TEST(JsonArrays, ListsRoundTripBitForBit) {
  // Infinities and NaN have no JSON number form, and the sign of zero and the smallest denormal
  // are easily lost in decimal text.
  const std::vector<double> reals = {0.0,
                                     -0.0,
                                     1.5,
                                     -2.25e-300,
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::max()};
  // The stale entry shows that the reader replaces the list and does not append to it.
  std::vector<double> readReals = {42.0};
  ASSERT_TRUE(ReadDoubleArrayJson(WriteDoubleArrayJson("r", reals).Get(), readReals));
  ASSERT_EQ(readReals.size(), reals.size());
  for (std::size_t i = 0; i < reals.size(); ++i) EXPECT_EQ(Bits(readReals[i]), Bits(reals[i])) << i;

  const std::vector<std::int32_t> ints = {0, -1, 7, INT32_MIN, INT32_MAX};
  std::vector<std::int32_t> readInts = {9};
  ASSERT_TRUE(ReadIntArrayJson(WriteIntArrayJson("i", ints).Get(), readInts));
  EXPECT_EQ(readInts, ints);

  // An empty text is an empty list.
  ASSERT_TRUE(ReadIntArrayJson(JsonMakeString("i", "").Get(), readInts));
  EXPECT_TRUE(readInts.empty());
}

TEST(JsonArrays, ReadersRefuseShortOrMalformedText) {
  // 12 bytes are not a whole number of reals, 6 not of integers: refused, and
  // the list ends empty rather than holding a truncated decode.
  const std::string twelveBytes = EncodeBase64(std::vector<std::uint8_t>(12, 0x11));
  std::vector<double> reals = {1.0};
  EXPECT_FALSE(ReadDoubleArrayJson(JsonMakeString("r", twelveBytes).Get(), reals));
  EXPECT_TRUE(reals.empty());
  std::vector<std::int32_t> ints = {1};
  EXPECT_FALSE(ReadIntArrayJson(JsonMakeString("i", EncodeBase64(std::vector<std::uint8_t>(6, 1))).Get(), ints));
  EXPECT_TRUE(ints.empty());
  ints = {1};
  // The text has eight characters, a proper length, so only the space inside it makes it
  // malformed.
  EXPECT_FALSE(ReadIntArrayJson(JsonMakeString("i", "AQAA AA=").Get(), ints));
  EXPECT_TRUE(ints.empty());

  // A single real needs 8 bytes; short or malformed text leaves it alone.
  double value = 3.5;
  EXPECT_FALSE(ReadDoubleJson(JsonMakeString("v", EncodeBase64(std::vector<std::uint8_t>(4, 0))).Get(), value));
  // This is the text of 1.0 without its pad: eleven characters are refused, not completed.
  EXPECT_FALSE(ReadDoubleJson(JsonMakeString("v", "AAAAAAAA8D8").Get(), value));
  EXPECT_FALSE(ReadDoubleJson(JsonMakeString("v", "").Get(), value));
  EXPECT_FALSE(ReadDoubleJson(nullptr, value));
  EXPECT_EQ(value, 3.5);
  // Of a longer text the first 8 bytes count.
  EXPECT_TRUE(ReadDoubleJson(WriteDoubleArrayJson("v", {-4.0, 9.0}).Get(), value));
  EXPECT_EQ(value, -4.0);
}

TEST(JsonArrays, IntegerMembersFollowTheValueRules) {
  JsonNodeRef doc = JsonParseText(
      R"({"a":null,"b":"4.9","c":true,"d":false,"e":-3.7,"f":1e12,"g":-1e12,"h":"x","i":[1],"j":12})");
  // Fractions are cut towards zero, so "4.9" gives 4 and -3.7 gives -3. Numbers beyond 32 bits
  // stop at the nearest limit instead of wrapping, and text that is no number or an array gives 0.
  const std::pair<const char*, std::int32_t> cases[] = {{"a", 0},         {"b", 4},         {"c", 1},
                                                        {"d", 0},         {"e", -3},        {"f", INT32_MAX},
                                                        {"g", INT32_MIN}, {"h", 0},         {"i", 0},
                                                        {"j", 12}};
  for (const auto& [key, expected] : cases) EXPECT_EQ(ReadIntegerJson(doc->Find(key)), expected) << key;
  // A null node reads as 0, so the result of Find can be passed on unchecked when a key may be
  // absent.
  EXPECT_EQ(ReadIntegerJson(nullptr), 0);
}

}  // namespace
