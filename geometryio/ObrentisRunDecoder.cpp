/*
 * Walks protobuf wire data without copying it. Open scans the record's whole top level, counts the
 * items and rejects bad framing; NextItem then walks the same bytes again from the start, and the
 * static decoders turn one item's range into numbers. The decoder keeps pointers into the string
 * given to Open, so that string must stay alive and unchanged during the walk. The inside of an
 * item is checked only when it is decoded.
 */
#include "geometryio/ObrentisRunDecoder.h"

#include <cstring>

namespace {

enum WireType { kVarint = 0, kFixed64 = 1, kDelimited = 2, kFixed32 = 5 };

// Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 gives 44
// + (2 << 7) = 300. Ten bytes cover 64 bits, so a tenth byte that still asks for more is refused.
bool ReadVarint(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < 10; ++i) {
    if (at == end) return false;
    const std::uint8_t byte = *at++;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// One field: its number, wire type and, for varints, the value; for
// delimited fields the bytes [data, data + length). Moves past the field.
struct Field {
  std::uint32_t number = 0;
  int wireType = 0;
  std::uint64_t value = 0;
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
};

bool ReadField(const std::uint8_t*& at, const std::uint8_t* end, Field& field) {
  std::uint64_t tag = 0;
  if (!ReadVarint(at, end, tag) || tag > 0xFFFFFFFFu) return false;
  // The low three bits are the wire type, the rest the field number: tag 0x1A is field 3,
  // delimited.
  field.number = static_cast<std::uint32_t>(tag >> 3);
  field.wireType = static_cast<int>(tag & 7);
  if (field.number == 0) return false;
  // Only the members that belong to the wire type are set. The others keep what an earlier field
  // left there, so callers test wireType before they use value or data.
  switch (field.wireType) {
    case kVarint:
      return ReadVarint(at, end, field.value);
    case kFixed64:
    case kFixed32: {
      const std::size_t size = field.wireType == kFixed64 ? 8 : 4;
      if (static_cast<std::size_t>(end - at) < size) return false;
      field.data = at;
      field.length = size;
      at += size;
      return true;
    }
    case kDelimited: {
      std::uint64_t length = 0;
      // The length is compared with the bytes left before the pointer moves, so a huge length
      // fails here instead of carrying the pointer past the end.
      if (!ReadVarint(at, end, length) || length > static_cast<std::uint64_t>(end - at)) return false;
      field.data = at;
      field.length = static_cast<std::size_t>(length);
      at += length;
      return true;
    }
    default:
      return false;  // groups and unused wire types
  }
}

double LoadDouble(const std::uint8_t* data) {
  double value;
  std::memcpy(&value, data, sizeof value);  // little-endian on the wire and here
  return value;
}

}  // namespace

bool ObrentisRunDecoder::Open(const std::string& payload) {
  mBegin = reinterpret_cast<const std::uint8_t*>(payload.data());
  mEnd = mBegin + payload.size();
  mNext = mBegin;
  // A field missing from the record reads as zero, and one decoder can be opened on record after
  // record.
  mRef = 0;
  mOffset = 0;
  mItems = 0;
  const std::uint8_t* at = mBegin;
  Field field;
  while (at != mEnd) {
    if (!ReadField(at, mEnd, field)) return false;
    if (field.number == 1 && field.wireType == kVarint) mRef = static_cast<std::uint32_t>(field.value);
    if (field.number == 2 && field.wireType == kVarint) mOffset = field.value;
    if (field.number == 3 && field.wireType == kDelimited) ++mItems;
  }
  return true;
}

bool ObrentisRunDecoder::NextItem(const std::uint8_t*& begin, const std::uint8_t*& end) {
  Field field;
  while (mNext != mEnd) {
    // Advances mNext past ref, offset and unknown fields too, until an item turns up.
    if (!ReadField(mNext, mEnd, field)) return false;  // checked by Open
    if (field.number == 3 && field.wireType == kDelimited) {
      begin = field.data;
      end = field.data + field.length;
      return true;
    }
  }
  return false;
}

// The vector is cleared, not replaced, so a caller that passes the same one for each item reuses
// its storage.
bool ObrentisRunDecoder::DecodeTuple(const std::uint8_t* begin, const std::uint8_t* end, std::vector<double>& values) {
  values.clear();
  Field field;
  while (begin != end) {
    if (!ReadField(begin, end, field)) return false;
    if (field.number != 1) continue;
    if (field.wireType == kFixed64) {
      values.push_back(LoadDouble(field.data));
    } else if (field.wireType == kDelimited) {
      // A packed block must hold whole doubles: 24 bytes give three values, 20 bytes fail.
      if (field.length % 8 != 0) return false;
      for (std::size_t k = 0; k < field.length; k += 8) values.push_back(LoadDouble(field.data + k));
    }
  }
  return true;
}

bool ObrentisRunDecoder::DecodeCell(const std::uint8_t* begin, const std::uint8_t* end, std::int32_t& type,
                                    std::vector<std::uint64_t>& nodes) {
  type = 0;
  nodes.clear();
  Field field;
  while (begin != end) {
    if (!ReadField(begin, end, field)) return false;
    if (field.number == 1 && field.wireType == kVarint) {
      type = static_cast<std::int32_t>(field.value);
    } else if (field.number == 2 && field.wireType == kVarint) {
      // Single and packed entries append to the same list, so a cell that mixes them keeps its
      // nodes in wire order.
      nodes.push_back(field.value);
    } else if (field.number == 2 && field.wireType == kDelimited) {
      const std::uint8_t* at = field.data;
      const std::uint8_t* stop = field.data + field.length;
      std::uint64_t node = 0;
      while (at != stop) {
        // Bounded by the packed block, not by the cell: a node number cut at stop fails rather
        // than reading on into the next field.
        if (!ReadVarint(at, stop, node)) return false;
        nodes.push_back(node);
      }
    }
  }
  return true;
}
