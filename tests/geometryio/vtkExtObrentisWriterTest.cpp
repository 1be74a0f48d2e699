/*
 * Writes small VTK meshes, one large point cloud and a few unusual inputs to disk, then checks the
 * files at three depths: raw bytes, parsed records, and what outside tools (the protobuf compiler
 * and unzip) make of them. WriteGeometry reports 1 for a written file and 0 for a refusal. ReadAll
 * then gives the raw bytes, while ListRecords splits the file into typed payloads for the
 * generated Obrentis classes to parse. Records are tied together by ref: a Mesh shares its number
 * with its NodeData and ElementData, and a Scalar with its ValueData. Each test takes its folder
 * from TestFolder and builds its paths below it.
 */
#include "geometryio/vtkExtObrentisWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <vtkImageData.h>

#include "tests/geometryio/GeometryTestSupport.h"

using namespace geometry_test;

namespace {

// Renders each byte as two digits and a space, so 0x87 becomes "87 " and a failed comparison
// prints readable text. The loop variable must be unsigned: with a signed char, bytes from 0x80 up
// would shift to a negative index into digits.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// The order is part of the expectation: both the golden bytes and the decoded listing are built by
// walking this array. The header registers the seven names even when the file holds no record of
// those types, as the empty surface shows.
const char* const kTypeNames[] = {"Obrentis.Mesh",      "Obrentis.ElementData", "Obrentis.NodeData",
                                  "Obrentis.Scalar",    "Obrentis.ValueData",   "Obrentis.StringData",
                                  "Obrentis.Texture"};

}  // namespace

TEST(vtkExtObrentisWriter, EmptySurfaceIsTheGolden151Bytes) {
  const std::string folder = TestFolder();
  vtkNew<vtkPolyData> empty;
  ASSERT_EQ(WriteGeometry(empty, folder + "/empty.obrentis"), 1);
  const std::string bytes = ReadAll(folder + "/empty.obrentis");

  // The first twelve bytes are a four-byte start, the little-endian metadata length 2, the
  // metadata "{}" and the header length as a varint: 0x87 0x01 is 7 + 1 * 128 = 135. The header
  // then opens with field 1 (0x0A) of length 0x84 0x01 = 4 + 128 = 132, which is the 118
  // characters of the names plus two prefix bytes for each of the seven.
  std::string expected = protofile_test::Bytes({0x72, 0x19, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x7B, 0x7D,
                                                0x87, 0x01, 0x0A, 0x84, 0x01});
  for (const char* name : kTypeNames) {
    expected += '\x0A';
    // One byte is enough for the length because a varint below 128 takes a single byte; the
    // longest name has 20 characters. A name of 128 or more would need a longer prefix here and
    // would change both lengths above.
    expected += static_cast<char>(std::string(name).size());
    expected += name;
  }
  expected += protofile_test::Bytes({0x00, 0x02, 0x30, 0x01});
  ASSERT_EQ(expected.size(), 151u);
  EXPECT_EQ(Hex(bytes), Hex(expected));

  // The header decodes with the schema compiler and names the seven types in order.
  const std::string header = folder + "/header.bin";
  // Skips the 12 bytes up to and including the header length, then takes the 135 header bytes: 3
  // for the registry tag and length, 132 for its content. The last four bytes of the file, 12 +
  // 135 + 4 = 151, stay out because they are not part of the header message.
  WriteAll(header, bytes.substr(12, 135));
  int status = 0;
  const std::string decoded = RunCommand(std::string(TOVRANE_PROTOC) + " --decode=hlvn.ProtoFilePB.Header -I " +
                                             TOVRANE_SOURCE_DIR "/Obrentis/ProtoFile ProtoFile.proto < " + header,
                                         &status);
  EXPECT_EQ(status, 0);
  std::string listing = "registry {\n";
  for (const char* name : kTypeNames) listing += std::string("  message: \"") + name + "\"\n";
  listing += "}\n";
  EXPECT_EQ(decoded, listing);
}

TEST(vtkExtObrentisWriter, RecordSequenceOfATriangleSurface) {
  const std::string path = TestFolder() + "/shape.obrentis";
  ASSERT_EQ(WriteGeometry(TrianglesWithNormals(), path), 1);
  const auto records = ListRecords(path);
  ASSERT_EQ(records.size(), 5u);

  Obrentis::Mesh mesh;
  ASSERT_EQ(records[0].type, "Obrentis.Mesh");
  ASSERT_TRUE(mesh.ParseFromString(records[0].payload));
  EXPECT_EQ(mesh.type(), Obrentis::Mesh::SURFACE);
  EXPECT_EQ(mesh.nodes(), 100u);
  EXPECT_EQ(mesh.elements(), 50u);
  // The mesh takes number 1, which its node and element records repeat below. Data arrays are
  // numbered from 2.
  EXPECT_EQ(mesh.ref(), 1u);

  Obrentis::NodeData nodes;
  ASSERT_EQ(records[1].type, "Obrentis.NodeData");
  ASSERT_TRUE(nodes.ParseFromString(records[1].payload));
  EXPECT_EQ(nodes.ref(), 1u);
  EXPECT_EQ(nodes.offset(), 0u);
  ASSERT_EQ(nodes.data_size(), 100);
  EXPECT_EQ(nodes.data(99).values_size(), 3);

  Obrentis::ElementData cells;
  ASSERT_EQ(records[2].type, "Obrentis.ElementData");
  ASSERT_TRUE(cells.ParseFromString(records[2].payload));
  EXPECT_EQ(cells.ref(), 1u);
  ASSERT_EQ(cells.data_size(), 50);
  for (const auto& cell : cells.data()) {
    EXPECT_EQ(cell.type(), Obrentis::Cell::TRIANGLE);
    EXPECT_EQ(cell.nodes_size(), 3);
  }
  // Checks the last index of the last triangle, 86, so a shift or truncation anywhere in the cell
  // list is likely to show.
  EXPECT_EQ(cells.data(49).nodes(2), (49u + 37u) % 100u);

  Obrentis::Scalar scalar;
  ASSERT_EQ(records[3].type, "Obrentis.Scalar");
  ASSERT_TRUE(scalar.ParseFromString(records[3].payload));
  EXPECT_EQ(scalar.name(), "Normals");
  EXPECT_EQ(scalar.parent(), Obrentis::Scalar::NODE);
  EXPECT_EQ(scalar.type(), Obrentis::Scalar::FLOAT);
  // Counts single numbers, not tuples: 100 points with 3 components each give 300, whereas
  // ValueData holds one entry per tuple.
  EXPECT_EQ(scalar.values(), 300u);
  EXPECT_EQ(scalar.tuples(), 100u);
  EXPECT_EQ(scalar.components(), 3u);
  EXPECT_EQ(scalar.ref(), 2u);

  Obrentis::ValueData values;
  ASSERT_EQ(records[4].type, "Obrentis.ValueData");
  ASSERT_TRUE(values.ParseFromString(records[4].payload));
  EXPECT_EQ(values.ref(), 2u);
  EXPECT_EQ(values.offset(), 0u);
  ASSERT_EQ(values.data_size(), 100);
  EXPECT_FLOAT_EQ(static_cast<float>(values.data(99).values(2)), 0.8f - 0.099f);
}

TEST(vtkExtObrentisWriter, LeftOutArraysTakeNoNumberAndEmptyArraysNoContent) {
  const std::string path = TestFolder() + "/mixed.obrentis";
  ASSERT_EQ(WriteGeometry(MixedSurface(), path), 1);
  std::vector<std::uint32_t> refs;
  std::vector<std::string> names;
  int contentOfEmpty = 0;
  // Zero matches no array, since numbering starts at 2. It is replaced once the Scalar called
  // "empty" is met, so the count below covers ValueData records that follow that description.
  std::uint32_t emptyRef = 0;
  for (const Listed& record : ListRecords(path)) {
    if (record.type == "Obrentis.Scalar") {
      Obrentis::Scalar scalar;
      ASSERT_TRUE(scalar.ParseFromString(record.payload));
      refs.push_back(scalar.ref());
      names.push_back(scalar.name());
      if (scalar.name() == "empty") {
        emptyRef = scalar.ref();
        EXPECT_EQ(scalar.values(), 0u);
        EXPECT_EQ(scalar.tuples(), 0u);
      }
    } else if (record.type == "Obrentis.ValueData") {
      Obrentis::ValueData values;
      ASSERT_TRUE(values.ParseFromString(record.payload));
      if (values.ref() == emptyRef) ++contentOfEmpty;
    }
  }
  // 13 carried arrays per attribute set, plus "Colors", "normals" and "empty".
  ASSERT_EQ(refs.size(), 3u * 13u + 3u);
  // Numbers must run without gaps: the first array has 2 and the last of the 42 has 43. Had an
  // omitted array used up a number, every later one would be off by at least one.
  for (std::size_t i = 0; i < refs.size(); ++i) EXPECT_EQ(refs[i], i + 2) << names[i];
  for (const std::string& name : names) {
    EXPECT_EQ(name.find("bit"), std::string::npos);
    EXPECT_EQ(name.find("longlong"), std::string::npos);
  }
  EXPECT_EQ(contentOfEmpty, 0);
}

TEST(vtkExtObrentisWriter, FileNamesAndWhatIsReplaced) {
  const std::string folder = TestFolder();
  std::filesystem::create_directories(folder + "/out.d");
  const auto poly = TrianglesWithNormals();
  WriteAll(folder + "/shape.stl", "solid kept\n");
  struct Case {
    std::string name;
    std::string written;
  };
  // The cases cover a foreign extension that is replaced, a dot in the folder name that must not
  // be taken for an extension, a name without extension, and one that already ends in .obrentis
  // and must not get it twice.
  const Case cases[] = {{folder + "/shape.stl", folder + "/shape.obrentis"},
                        {folder + "/out.d/part", folder + "/out.d/part.obrentis"},
                        {folder + "/plain", folder + "/plain.obrentis"},
                        {folder + "/twice.obrentis", folder + "/twice.obrentis"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteGeometry(poly, c.name), 1);
    EXPECT_TRUE(std::filesystem::exists(c.written));
  }
  EXPECT_EQ(ReadAll(folder + "/shape.stl"), "solid kept\n");
  EXPECT_FALSE(std::filesystem::exists(folder + "/out.obrentis"));
  // Nothing is left beside the files written.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) files += entry.is_regular_file();
  // The five are the untouched shape.stl and one output per case. The count relies on the folder
  // being empty at the start, and would also reveal a leftover temporary file.
  EXPECT_EQ(files, 5);
}

TEST(vtkExtObrentisWriter, CellsOutsideTheSchemaAreRefusedAndTheOldFileStays) {
  const std::string path = TestFolder() + "/volume.obrentis";
  ASSERT_EQ(WriteGeometry(QuadraticTetras(), path), 1);
  const std::string before = ReadAll(path);

  auto grid = QuadraticTetras();
  const vtkIdType ids[4] = {0, 1, 2, 3};
  // A single unsupported cell among valid ones must make the whole write fail, rather than being
  // dropped from the output.
  grid->InsertNextCell(VTK_CONVEX_POINT_SET, 4, ids);
  // This switch is global to the process, so it has to be turned on again for later tests. The
  // checks in between use EXPECT, which carries on after a failure; an ASSERT would return early
  // and leave warnings off.
  vtkObject::GlobalWarningDisplayOff();
  EXPECT_EQ(WriteGeometry(grid, path), 0);
  vtkNew<vtkExtObrentisWriter> unnamed;
  unnamed->SetInputData(QuadraticTetras());
  // The update goes through the executive because vtkAlgorithm::Update returns nothing, while the
  // executive's version reports success or failure. No file name was set, so 0 is expected.
  EXPECT_EQ(unnamed->GetExecutive()->Update(), 0);
  vtkObject::GlobalWarningDisplayOn();
  EXPECT_EQ(ReadAll(path), before);
}

TEST(vtkExtObrentisWriter, CompressionAndZipContainerChoices) {
  const std::string folder = TestFolder();
  const auto poly = TrianglesWithNormals();
  // The last two arguments select compression (0 none, 1 snappy, 2 zlib) and whether the result is
  // wrapped in a zip archive.
  ASSERT_EQ(WriteGeometry(poly, folder + "/zlib.obrentis", 2, 0), 1);
  std::string metadata;
  const auto records = ListRecords(folder + "/zlib.obrentis", &metadata);
  EXPECT_NE(metadata.find("\"compression\""), std::string::npos);
  EXPECT_NE(metadata.find("\"zip\""), std::string::npos);
  ASSERT_FALSE(records.empty());
  // 0x78 is the usual first byte of a zlib stream, which shows that ListRecords hands back
  // payloads still compressed. The check before the loop keeps it from passing on an empty list.
  for (const Listed& record : records) EXPECT_EQ(static_cast<unsigned char>(record.payload[0]), 0x78);

  ASSERT_EQ(WriteGeometry(poly, folder + "/snappy.obrentis", 1, 0), 1);
  ListRecords(folder + "/snappy.obrentis", &metadata);
  EXPECT_NE(metadata.find("\"snappy\""), std::string::npos);

  ASSERT_EQ(WriteGeometry(poly, folder + "/plain.obrentis", 0, 0), 1);
  ASSERT_EQ(WriteGeometry(poly, folder + "/zipped.obrentis", 0, 1), 1);
  EXPECT_EQ(ReadAll(folder + "/zipped.obrentis").substr(0, 2), "PK");
  int status = 0;
  RunCommand("unzip -tq '" + folder + "/zipped.obrentis'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunCommand("unzip -Z1 '" + folder + "/zipped.obrentis'", &status), "protofile.dat\n");
  const std::string entry = RunCommand("unzip -p '" + folder + "/zipped.obrentis'", &status);
  EXPECT_EQ(status, 0);
  // The archive is purely a wrapper: its one entry must equal the file written without it, byte
  // for byte.
  EXPECT_EQ(entry, ReadAll(folder + "/plain.obrentis"));
  EXPECT_EQ(entry.substr(4, 6), protofile_test::Bytes({2, 0, 0, 0, '{', '}'}));

  // Two writes of the same data give the same bytes.
  ASSERT_EQ(WriteGeometry(poly, folder + "/again.obrentis", 0, 0), 1);
  EXPECT_EQ(ReadAll(folder + "/again.obrentis"), ReadAll(folder + "/plain.obrentis"));
}

TEST(vtkExtObrentisWriter, MillionsOfPointsAreSlicedNearTheRecordLimit) {
  const std::string folder = TestFolder();
  const vtkIdType count = 2'000'000;
  vtkNew<vtkPolyData> cloud;
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(count);
  for (vtkIdType i = 0; i < count; ++i) points->SetPoint(i, 1e-3 * i, std::sqrt(static_cast<double>(i)), -0.5 * i);
  cloud->SetPoints(points);
  const std::string path = folder + "/cloud.obrentis";
  ASSERT_EQ(WriteGeometry(cloud, path), 1);

  std::uint64_t next = 0;
  std::vector<std::string> payloads;
  for (const Listed& record : ListRecords(path)) {
    if (record.type != "Obrentis.NodeData") continue;
    Obrentis::NodeData nodes;
    ASSERT_TRUE(nodes.ParseFromString(record.payload));
    // Each slice has to begin where the previous one ended, so gaps, overlaps and reordering all
    // fail here. The final total then proves that no points are missing at the end.
    EXPECT_EQ(nodes.offset(), next);
    next += static_cast<std::uint64_t>(nodes.data_size());
    payloads.push_back(record.payload);
  }
  EXPECT_EQ(next, static_cast<std::uint64_t>(count));
  ASSERT_GT(payloads.size(), 2u);
  // The last slice is exempt because it holds whatever remains. The others must fill at least 99
  // percent of the 3 MiB limit, about 3,114,271 bytes, without exceeding it.
  for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
    EXPECT_GE(static_cast<double>(payloads[i].size()), 0.99 * 3145728.0) << "record " << i;
    EXPECT_LE(payloads[i].size(), 3145728u) << "record " << i;
  }

  // A slice decodes with the schema compiler.
  const std::string slice = folder + "/slice.bin";
  WriteAll(slice, payloads.back());
  int status = 0;
  const std::string decoded = RunCommand(std::string(TOVRANE_PROTOC) + " --decode=Obrentis.NodeData -I " +
                                             TOVRANE_SOURCE_DIR "/Obrentis/ObrentisProto obrentis.proto < " + slice,
                                         &status);
  EXPECT_EQ(status, 0);
  Obrentis::NodeData last;
  ASSERT_TRUE(last.ParseFromString(payloads.back()));
  const std::string start = "ref: 1\noffset: " + std::to_string(last.offset()) + "\ndata {\n  values: ";
  // Compares just the opening of the decoded text, as the rest is a long list of coordinates.
  // Using the last slice means the offset is not zero, so its value is really tested.
  EXPECT_EQ(decoded.substr(0, start.size()), start);

}
