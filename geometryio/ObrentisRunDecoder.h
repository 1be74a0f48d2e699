#pragma once
// Reads the geometry schema's run records (NodeData, ValueData, ElementData)
// in place, without building an object per item: the parse a generated class
// would do, item by item. Accepts what the generated parser accepts for
// these messages (fields in any order, the last ref and offset winning,
// packed or unpacked repeated numbers, unknown fields skipped) and refuses
// what it refuses (cut or malformed wire data).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ObrentisRunDecoder {
 public:
  // Checks the record's top level and takes its ref and offset; false for
  // malformed bytes.
  [[nodiscard]] bool Open(const std::string& payload);

  std::uint32_t Ref() const { return mRef; }
  std::uint64_t Offset() const { return mOffset; }
  // Number of items (field 3).
  std::size_t Items() const { return mItems; }

  // The next item's bytes; false after the last one.
  bool NextItem(const std::uint8_t*& begin, const std::uint8_t*& end);

  // A Tuple's values (field 1). False for malformed bytes.
  [[nodiscard]] static bool DecodeTuple(const std::uint8_t* begin, const std::uint8_t* end, std::vector<double>& values);
  // A Cell's type (field 1) and nodes (field 2). False for malformed bytes.
  [[nodiscard]] static bool DecodeCell(const std::uint8_t* begin, const std::uint8_t* end, std::int32_t& type,
                         std::vector<std::uint64_t>& nodes);

 private:
  const std::uint8_t* mBegin = nullptr;
  const std::uint8_t* mEnd = nullptr;
  const std::uint8_t* mNext = nullptr;
  std::uint32_t mRef = 0;
  std::uint64_t mOffset = 0;
  std::size_t mItems = 0;
};
