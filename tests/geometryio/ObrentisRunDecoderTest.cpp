/*
 * Tests ObrentisRunDecoder by reading the same payload twice, through the decoder and through the
 * protobuf classes, into the same Decoded structure so that the results compare field by field.
 * Random records are tried whole, cut short and with bytes flipped; handwritten bytes then cover
 * less usual wire forms. The comparison is one-sided: the decoder may refuse more than the parser
 * does.
 */
#include "geometryio/ObrentisRunDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "obrentis.pb.h"

namespace {

// What the decoder reads from a NodeData or ElementData payload; false when it refuses it.
struct Decoded {
  std::uint32_t ref = 0;
  std::uint64_t offset = 0;
  std::vector<std::vector<double>> tuples;
  std::vector<std::pair<std::int32_t, std::vector<std::uint64_t>>> cells;
};

// Ref and Offset are asked for before the items are walked, so Open must already have found them
// wherever they stand in the payload. A false return can leave out partly filled; use it only
// after true.
bool Decode(const std::string& payload, bool cells, Decoded& out) {
  ObrentisRunDecoder run;
  if (!run.Open(payload)) return false;
  out = Decoded();
  out.ref = run.Ref();
  out.offset = run.Offset();
  const std::uint8_t* begin = nullptr;
  const std::uint8_t* end = nullptr;
  std::size_t items = 0;
  while (run.NextItem(begin, end)) {
    ++items;
    if (cells) {
      std::int32_t type = 0;
      std::vector<std::uint64_t> nodes;
      if (!ObrentisRunDecoder::DecodeCell(begin, end, type, nodes)) return false;
      out.cells.emplace_back(type, nodes);
    } else {
      std::vector<double> values;
      if (!ObrentisRunDecoder::DecodeTuple(begin, end, values)) return false;
      out.tuples.push_back(values);
    }
  }
  // A false NextItem is taken as the end, so the count guards against a walk that stops early.
  EXPECT_EQ(items, run.Items());
  return true;
}

// The generated parser's view of the same payload.
bool Expected(const std::string& payload, bool cells, Decoded& out) {
  out = Decoded();
  if (cells) {
    Obrentis::ElementData message;
    if (!message.ParseFromString(payload)) return false;
    out.ref = message.ref();
    out.offset = message.offset();
    for (const auto& cell : message.data())
      out.cells.emplace_back(cell.type(), std::vector<std::uint64_t>(cell.nodes().begin(), cell.nodes().end()));
  } else {
    Obrentis::NodeData message;
    if (!message.ParseFromString(payload)) return false;
    out.ref = message.ref();
    out.offset = message.offset();
    for (const auto& tuple : message.data())
      out.tuples.emplace_back(tuple.values().begin(), tuple.values().end());
  }
  return true;
}

// The decoder never accepts what the generated parser refuses, and what it
// accepts it reads the same way.
void ExpectAgreement(const std::string& payload, bool cells) {
  Decoded decoded, expected;
  const bool ours = Decode(payload, cells, decoded);
  const bool theirs = Expected(payload, cells, expected);
  if (!theirs) {
    EXPECT_FALSE(ours);
    return;
  }
  if (!ours) return;  // stricter only on wire forms no writer produces (groups)
  EXPECT_EQ(decoded.ref, expected.ref);
  EXPECT_EQ(decoded.offset, expected.offset);
  EXPECT_EQ(decoded.tuples, expected.tuples);
  EXPECT_EQ(decoded.cells, expected.cells);
}

}  // namespace

TEST(ObrentisRunDecoder, AgreesWithTheGeneratedParserOnWholeCutAndFlippedRecords) {
  std::mt19937_64 random(5);
  Obrentis::NodeData nodes;
  nodes.set_ref(3);
  nodes.set_offset(1000);
  Obrentis::ElementData cells;
  cells.set_ref(1);
  cells.set_offset(77);
  for (int i = 0; i < 12; ++i) {
    auto* tuple = nodes.add_data();
    for (int k = 0; k < 3; ++k) tuple->add_values(static_cast<double>(random() % 1000) / 7.0);
    auto* cell = cells.add_data();
    cell->set_type(static_cast<Obrentis::Cell::ElementType>(random() % 30));
    // Cells get 1 to 5 nodes, and the random shift spreads the ids over varint lengths from 1 to
    // 10 bytes.
    for (int k = 0; k < 1 + i % 5; ++k) cell->add_nodes(random() >> (random() % 64));
  }
  for (const auto& [payload, isCells] :
       {std::make_pair(nodes.SerializeAsString(), false), std::make_pair(cells.SerializeAsString(), true)}) {
    Decoded decoded;
    // ExpectAgreement alone would pass a decoder that refuses everything, so the whole record must
    // decode first.
    ASSERT_TRUE(Decode(payload, isCells, decoded));
    ExpectAgreement(payload, isCells);
    // Cut 0 is the empty payload, and a cut between two fields is still a valid message, so not
    // every cut is a refusal.
    for (std::size_t cut = 0; cut < payload.size(); ++cut) ExpectAgreement(payload.substr(0, cut), isCells);
    for (std::size_t at = 0; at < payload.size(); ++at) {
      // In a tag byte 0x07 changes the wire type, in a varint 0x80 changes the continuation bit,
      // 0x01 moves a value or length by one, and 0xFF inverts the whole byte.
      for (int mask : {0x01, 0x07, 0x80, 0xFF}) {
        std::string flipped = payload;
        flipped[at] = static_cast<char>(flipped[at] ^ mask);
        ExpectAgreement(flipped, isCells);
      }
    }
  }
}

TEST(ObrentisRunDecoder, ReadsEveryWireFormTheParserAccepts) {
  auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
  };
  // Copies the host's byte order, which matches the wire only on a little-endian machine.
  auto doubleBytes = [](double value) {
    std::string out(8, '\0');
    std::memcpy(out.data(), &value, 8);
    return out;
  };
  // Items before ref and offset, a second ref that wins, an unknown field,
  // and a tuple with its values unpacked.
  const std::string tuple = bytes({0x09}) + doubleBytes(1.5) + bytes({0x09}) + doubleBytes(-2.0) +
                            bytes({0x10, 0x05}) + bytes({0x0A, 0x08}) + doubleBytes(4.0);
  // 0x1A opens field 3 with a length, here 30: two tagged doubles (9 + 9), field 2 as a varint (2)
  // and a packed run of one double (2 + 8). A length must stay below 128 to fit one byte. Then
  // follow ref 2, the unknown field 9 with four fixed bytes (0x4D = 9 * 8 + 5), offset 9 and ref
  // 7.
  const std::string nodeData = bytes({0x1A, static_cast<int>(tuple.size())}) + tuple + bytes({0x08, 0x02}) +
                               bytes({0x4D, 1, 2, 3, 4}) + bytes({0x10, 0x09}) + bytes({0x08, 0x07});
  ExpectAgreement(nodeData, false);
  Decoded decoded;
  ASSERT_TRUE(Decode(nodeData, false, decoded));
  EXPECT_EQ(decoded.ref, 7u);
  EXPECT_EQ(decoded.offset, 9u);
  ASSERT_EQ(decoded.tuples.size(), 1u);
  EXPECT_EQ(decoded.tuples[0], (std::vector<double>{1.5, -2.0, 4.0}));

  // A cell with an unpacked node, then packed ones, and a uid.
  const std::string cell = bytes({0x10, 0x04, 0x12, 0x02, 0x05, 0x06, 0x08, 0x0A, 0x18, 0x01});
  // The cell's type 10 comes after its nodes: 0x10 gives node 4 alone, 0x12 a packed run of 5 and
  // 6, and both must join in that order.
  const std::string elementData = bytes({0x1A, static_cast<int>(cell.size())}) + cell + bytes({0x20, 0x01});
  ExpectAgreement(elementData, true);
  ASSERT_TRUE(Decode(elementData, true, decoded));
  ASSERT_EQ(decoded.cells.size(), 1u);
  EXPECT_EQ(decoded.cells[0].first, 10);
  EXPECT_EQ(decoded.cells[0].second, (std::vector<std::uint64_t>{4, 5, 6}));
}
