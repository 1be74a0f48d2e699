/*
 * Compares ObrentisRunEncoder byte for byte with the protobuf classes. Each pair of ref and offset
 * gets a fresh tuple run and a fresh cell run, fed the same random items as the expected messages;
 * then the bytes and the reported size must match. Last, the tuple run is cleared and must give
 * the header alone.
 */
#include "geometryio/ObrentisRunEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "obrentis.pb.h"

// The encoder's bytes equal the generated classes' serialisation of the same
// record, for tuples and cells of every shape, defaults included.
TEST(ObrentisRunEncoder, BytesEqualTheGeneratedSerialisation) {
  std::mt19937_64 random(17);
  const std::uint32_t refs[] = {0, 1, 300, std::numeric_limits<std::uint32_t>::max()};
  // 127 and 128 sit on either side of the step from one varint byte to two; 1 << 40 needs six.
  const std::uint64_t offsets[] = {0, 1, 127, 128, 1ull << 40};
  for (std::uint32_t ref : refs) {
    for (std::uint64_t offset : offsets) {
      ObrentisRunEncoder tuples, cells;
      Obrentis::NodeData expectedTuples;
      Obrentis::ElementData expectedCells;
      for (auto* run : {&tuples, &cells}) {
        run->SetRef(ref);
        run->SetOffset(offset);
      }
      expectedTuples.set_ref(ref);
      expectedTuples.set_offset(offset);
      expectedCells.set_ref(ref);
      expectedCells.set_offset(offset);
      for (int item = 0; item < 40; ++item) {
        const std::size_t count = random() % 12;  // 0 gives an empty tuple or a cell without nodes
        std::vector<double> values(count);
        std::vector<long long> nodes(count);
        for (std::size_t k = 0; k < count; ++k) {
          // An integer scaled by a power of two stays exact here. Both sides get the same stored
          // values, so the order in which the two random calls run does not matter.
          values[k] = std::ldexp(static_cast<double>(random() % 100000) - 50000.0, static_cast<int>(random() % 80) - 40);
          // A shift of 63 leaves 0 or 1, while a shift of 0 may set the top bit and give a
          // negative id.
          nodes[k] = static_cast<long long>(random() >> (random() % 64));
        }
        if (item == 7) nodes.assign(count, -1);  // negative ids travel as their 64-bit pattern
        const std::uint32_t type = static_cast<std::uint32_t>(random() % 40);
        tuples.AddTuple(values.data(), values.size());
        cells.AddCell(type, nodes.data(), nodes.size());
        auto* tuple = expectedTuples.add_data();
        for (double v : values) tuple->add_values(v);
        auto* cell = expectedCells.add_data();
        cell->set_type(static_cast<Obrentis::Cell::ElementType>(type));
        for (long long n : nodes) cell->add_nodes(static_cast<std::uint64_t>(n));
      }
      std::string bytes;
      tuples.SerializeToString(&bytes);
      EXPECT_EQ(bytes, expectedTuples.SerializeAsString());
      EXPECT_EQ(tuples.ByteSizeLong(), expectedTuples.ByteSizeLong());
      // The string still holds the tuple bytes, so SerializeToString must replace its content, not
      // append.
      cells.SerializeToString(&bytes);
      EXPECT_EQ(bytes, expectedCells.SerializeAsString());
      EXPECT_EQ(cells.ByteSizeLong(), expectedCells.ByteSizeLong());

      // Cleared items leave the header alone.
      tuples.ClearItems();
      Obrentis::NodeData header;
      header.set_ref(ref);
      header.set_offset(offset);
      tuples.SerializeToString(&bytes);
      EXPECT_EQ(bytes, header.SerializeAsString());
    }
  }
}
