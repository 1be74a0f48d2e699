/*
 * Items are encoded into mBody as they are added, while ref and offset stay apart until
 * SerializeToString puts them in front, so they may be set before or after the items. Every length
 * precedes its content on the wire, so sizes are computed first and must match the bytes appended
 * afterwards.
 */
#include "geometryio/ObrentisRunEncoder.h"

#include <cstring>

namespace {

// Tags of the run records and their items (field number << 3 | wire type).
constexpr char kRefTag = 0x08;       // 1, varint
constexpr char kOffsetTag = 0x10;    // 2, varint
constexpr char kItemTag = 0x1A;      // 3, length-delimited
constexpr char kValuesTag = 0x0A;    // Tuple.values 1, packed
constexpr char kTypeTag = 0x08;      // Cell.type 1, varint
constexpr char kNodesTag = 0x12;     // Cell.nodes 2, packed

// Must agree with AppendVarint: 127 takes one byte, 128 takes two.
std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

void AppendVarint(std::string& out, std::uint64_t value) {
  char bytes[10];
  std::size_t n = 0;
  while (value >= 0x80) {
    bytes[n++] = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  bytes[n++] = static_cast<char>(value);
  out.append(bytes, n);
}

// A zero ref or offset takes no bytes, matching the tests in SerializeToString; protobuf readers
// see a missing field as zero.
std::size_t HeaderSize(std::uint32_t ref, std::uint64_t offset) {
  return (ref != 0 ? 1 + VarintSize(ref) : 0) + (offset != 0 ? 1 + VarintSize(offset) : 0);
}

}  // namespace

void ObrentisRunEncoder::AddTuple(const double* values, std::size_t count) {
  mBody.push_back(kItemTag);
  // An empty tuple is still written, as an item of length 0, so the item count stays right.
  if (count == 0) {
    mBody.push_back('\0');
    return;
  }
  const std::size_t packed = 8 * count;
  // Two values: packed is 16 and the item length 1 + 1 + 16 = 18, so the bytes start 1A 12 0A 10.
  AppendVarint(mBody, 1 + VarintSize(packed) + packed);
  mBody.push_back(kValuesTag);
  AppendVarint(mBody, packed);
  // Doubles travel as little-endian IEEE 754, as on this platform.
  const std::size_t at = mBody.size();
  mBody.resize(at + packed);
  std::memcpy(&mBody[at], values, packed);
}

void ObrentisRunEncoder::AddCell(std::uint32_t type, const long long* nodes, std::size_t count) {
  std::size_t packed = 0;
  // Type 5 with nodes 1 and 300 has packed 1 + 2 = 3 and inner 2 + 5 = 7. A negative node would
  // take ten bytes.
  for (std::size_t k = 0; k < count; ++k) packed += VarintSize(static_cast<std::uint64_t>(nodes[k]));
  const std::size_t inner =
      (type != 0 ? 1 + VarintSize(type) : 0) + (count != 0 ? 1 + VarintSize(packed) + packed : 0);
  mBody.push_back(kItemTag);
  AppendVarint(mBody, inner);
  if (type != 0) {
    mBody.push_back(kTypeTag);
    AppendVarint(mBody, type);
  }
  if (count != 0) {
    mBody.push_back(kNodesTag);
    AppendVarint(mBody, packed);
    for (std::size_t k = 0; k < count; ++k) AppendVarint(mBody, static_cast<std::uint64_t>(nodes[k]));
  }
}

std::size_t ObrentisRunEncoder::ByteSizeLong() const { return HeaderSize(mRef, mOffset) + mBody.size(); }

void ObrentisRunEncoder::SerializeToString(std::string* out) const {
  out->clear();
  out->reserve(ByteSizeLong());
  if (mRef != 0) {
    out->push_back(kRefTag);
    AppendVarint(*out, mRef);
  }
  if (mOffset != 0) {
    out->push_back(kOffsetTag);
    AppendVarint(*out, mOffset);
  }
  out->append(mBody);
}
