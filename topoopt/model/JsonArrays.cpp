/*
 * Packs lists of reals and integers into base64 text for JSON string nodes and unpacks them again.
 * Writing splits each number into little-endian bytes, encodes the bytes and wraps the text in a
 * node; reading runs the same steps backwards. The decoder reports bad text as an empty byte list,
 * so the array readers look at the node's text again to tell an empty list from a failure.
 * ReadIntegerJson stands apart and converts the node's plain numeric value.
 */
#include "topoopt/model/JsonArrays.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character, -1 for anything outside the alphabet.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  // The index goes through unsigned char, since a plain char may be negative and would fall
  // outside the table.
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();

// The bytes are written and read in little-endian order whatever the host.
void AppendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t bits, int size) {
  // Lowest byte first: 0x01020304 with size 4 is appended as 04 03 02 01.
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

std::uint64_t LoadLittleEndian(const std::uint8_t* bytes, int size) {
  std::uint64_t bits = 0;
  // Each byte is widened before the shift; as a plain int it could not be shifted by up to 56
  // bits.
  for (int i = 0; i < size; ++i) bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return bits;
}

// Copying the bytes keeps the exact bit pattern, including negative zero and not-a-number, without
// breaking the aliasing rules.
std::uint64_t DoubleBits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double BitsDouble(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::vector<std::uint8_t> DecodeNodeText(JsonNode* node) {
  if (!node) return {};
  return DecodeBase64(node->Text());
}

}  // namespace

std::string EncodeBase64(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  // Each started group of three bytes takes four characters, so 8 bytes need 12.
  text.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    // Three bytes split into four 6-bit indices: 77, 97, 110 give 19, 22, 5, 46, which is "TWFu".
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(kAlphabet[(group >> 6) & 63]);
    text.push_back(kAlphabet[group & 63]);
  }
  // One or two bytes may be left over. They are padded with zero bits, and "=" replaces each
  // character that would carry no data: the single byte 255 gives "/w==".
  const std::size_t rest = size - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::string EncodeBase64(const std::vector<std::uint8_t>& bytes) {
  return EncodeBase64(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
  const std::size_t length = text.size();
  if (length == 0 || length % 4 != 0) return {};
  // "=" may stand only as the last character or as the last two.
  std::size_t padding = 0;
  // The length is at least 4 here, so looking two characters back stays inside the text.
  if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
  // Checking before decoding means the loop below never meets a -1 entry. An "=" in any earlier
  // place has no table value either and rejects the whole text.
  for (std::size_t i = 0; i < length - padding; ++i) {
    if (kDecode[static_cast<unsigned char>(text[i])] < 0) return {};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(length / 4 * 3);
  for (std::size_t i = 0; i < length; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      group =
          (group << 6) | (c == '=' ? 0u : static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(c)]));
    }
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    // Padding can only stand in the last group, so leaving the loop here loses nothing: "/w=="
    // yields 255 and stops.
    if (text[i + 2] == '=') break;
    bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    if (text[i + 3] == '=') break;
    bytes.push_back(static_cast<std::uint8_t>(group));
  }
  return bytes;
}

JsonNodeRef WriteDoubleArrayJson(std::string_view key, const std::vector<double>& values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 8);
  for (double v : values) AppendLittleEndian(bytes, DoubleBits(v), 8);
  return JsonMakeString(key, EncodeBase64(bytes));
}

JsonNodeRef WriteIntArrayJson(std::string_view key, const std::vector<std::int32_t>& values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  for (std::int32_t v : values) AppendLittleEndian(bytes, static_cast<std::uint32_t>(v), 4);
  return JsonMakeString(key, EncodeBase64(bytes));
}

// A single real is stored as a list of one, so both forms share the same byte layout.
JsonNodeRef WriteDoubleJson(std::string_view key, double value) {
  return WriteDoubleArrayJson(key, std::vector<double>{value});
}

void AddDouble(JsonNode* node, std::string_view key, double value) {
  node->AddChild(key, WriteDoubleJson(key, value));
}

void AddDoubles(JsonNode* node, std::string_view key, const std::vector<double>& values) {
  node->AddChild(key, WriteDoubleArrayJson(key, values));
}

bool ReadDoubleArrayJson(JsonNode* node, std::vector<double>& values) {
  values.clear();
  const std::vector<std::uint8_t> bytes = DecodeNodeText(node);
  if (bytes.size() % 8 != 0) return false;
  values.reserve(bytes.size() / 8);
  for (std::size_t i = 0; i < bytes.size(); i += 8)
    values.push_back(BitsDouble(LoadLittleEndian(&bytes[i], 8)));
  // No bytes is a success only if the text itself was empty. Non-empty text that failed to decode,
  // or a null node, gives false.
  return !bytes.empty() || (node && node->Text().empty());
}

bool ReadIntArrayJson(JsonNode* node, std::vector<std::int32_t>& values) {
  values.clear();
  const std::vector<std::uint8_t> bytes = DecodeNodeText(node);
  if (bytes.size() % 4 != 0) return false;
  values.reserve(bytes.size() / 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // The detour through the unsigned type restores the sign: FF FF FF FF becomes -1.
    values.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadLittleEndian(&bytes[i], 4))));
  }
  return !bytes.empty() || (node && node->Text().empty());
}

bool ReadDoubleJson(JsonNode* node, double& value) {
  const std::vector<std::uint8_t> bytes = DecodeNodeText(node);
  // Extra bytes are tolerated, unlike in the array readers, so the first element of a longer list
  // can be read as a single real.
  if (bytes.size() < 8) return false;
  value = BitsDouble(LoadLittleEndian(bytes.data(), 8));
  return true;
}

std::int32_t ReadIntegerJson(JsonNode* node) {
  if (!node) return 0;
  const double value = node->GetNumber();
  // Only not-a-number differs from itself. It must be caught here, because it would pass both
  // range tests below and reach the cast.
  if (!(value == value)) return 0;
  // The limits come before the cast, as converting an out-of-range real to an integer is
  // undefined. Inside them the fraction is dropped: 2.9 gives 2 and -2.9 gives -2.
  if (value <= -2147483648.0) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(value);
}
