#pragma once
// Wire form of the geometry schema's run records (NodeData, ValueData,
// ElementData), built straight into one reused byte buffer: ref (field 1),
// offset (field 2), then one length-delimited item (field 3) per tuple or
// cell. The bytes equal the generated classes' serialisation of the same
// record; building them directly saves an object per item, which dominates
// the cost of writing large meshes.
#include <cstddef>
#include <cstdint>
#include <string>

class ObrentisRunEncoder {
 public:
  void SetRef(std::uint32_t ref) { mRef = ref; }
  void SetOffset(std::uint64_t offset) { mOffset = offset; }
  // A Tuple item: its values as a packed double field.
  void AddTuple(const double* values, std::size_t count);
  // A Cell item: its element type and its nodes as a packed varint field.
  void AddCell(std::uint32_t type, const long long* nodes, std::size_t count);
  // Forgets the items; the buffer keeps its storage.
  void ClearItems() { mBody.clear(); }

  // Exact encoded size of the record.
  std::size_t ByteSizeLong() const;
  // The record's bytes into out (replacing its contents).
  void SerializeToString(std::string* out) const;

 private:
  std::uint32_t mRef = 0;
  std::uint64_t mOffset = 0;
  std::string mBody;
};
