/*
 * Checks that vtkExtObrentisReader restores the data sets WriteGeometry puts on disk, and that
 * damaged, oversized or unsuitable files end in a refusal or a known error. Input comes from two
 * sources: genuine files, which are reread whole, cut or with flipped bytes, and containers that
 * Crafted assembles from hand-made protobuf records. For the damage tests Outcome folds a return
 * value, an exception and a leftover output into one string to compare. The parameterised suites
 * pick their data and storage mode by index into kDataSets and kModes, so table order and suite
 * ranges have to change together. The damage fixtures also swap protobuf's process-wide log
 * handler and put it back in TearDown.
 */
#include "geometryio/vtkExtObrentisReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <google/protobuf/stubs/logging.h>
#include <zlib.h>

#include <vtkDataSetAttributes.h>

#include "tests/geometryio/GeometryTestSupport.h"

using namespace geometry_test;

namespace {

// A factory rather than a finished object: the data set is built inside the running test, and each
// lambda converts its own type to the common vtkDataSet pointer. The name becomes part of the
// gtest name, so it may hold only letters, digits and underscores.
struct DataSetCase {
  const char* name;
  std::function<vtkSmartPointer<vtkDataSet>()> make;
};

const DataSetCase kDataSets[] = {
    {"EmptySurface", [] { return vtkSmartPointer<vtkDataSet>(vtkSmartPointer<vtkPolyData>::New()); }},
    {"TrianglesWithNormals", [] { return vtkSmartPointer<vtkDataSet>(TrianglesWithNormals()); }},
    {"MixedSurfaceEveryType", [] { return vtkSmartPointer<vtkDataSet>(MixedSurface()); }},
    {"QuadraticTetras", [] { return vtkSmartPointer<vtkDataSet>(QuadraticTetras()); }},
};

// The two numbers go to WriteGeometry unchanged. A nonzero zip also tells CutTable that the record
// framing can't be read straight from the file's bytes.
struct Mode {
  const char* name;
  int compression;
  int zip;
};

// Tests refer to these entries by position: Range(0, 5) covers the five of them, and the FlipTable
// tuples name 0 to 4 directly. Inserting an entry in the middle would silently move those tuples
// to other modes.
const Mode kModes[] = {{"Plain", 0, 0}, {"Snappy", 1, 0}, {"Zlib", 2, 0}, {"Zip", 0, 1}, {"ZlibInZip", 2, 1}};

class RoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

// Reads a file with a fresh reader; its Read result.
int ReadGeometry(const std::string& path, vtkSmartPointer<vtkExtObrentisReader>& reader) {
  // The assignment drops the caller's previous reader, so raw output pointers taken from that one
  // must not be used after this call. The new reader goes back through the reference to keep its
  // outputs reachable, even when Read returns 0.
  reader = vtkSmartPointer<vtkExtObrentisReader>::New();
  reader->SetFileName(path.c_str());
  return reader->Read();
}

}  // namespace

TEST_P(RoundTrip, DataSetComesBackIdentically) {
  const DataSetCase& data = kDataSets[std::get<0>(GetParam())];
  const Mode& mode = kModes[std::get<1>(GetParam())];
  const std::string path = TestFolder() + "/shape.obrentis";
  const auto source = data.make();
  ASSERT_EQ(WriteGeometry(source, path, mode.compression, mode.zip), 1);
  vtkSmartPointer<vtkExtObrentisReader> reader;
  ASSERT_EQ(ReadGeometry(path, reader), 1);
  ExpectSameDataSet(source, reader->GetOutput());
}

// Four data sets times five modes give 20 tests, with names such as QuadraticTetras_ZlibInZip.
// Range leaves out its upper bound, so an entry added to either table stays untested until the
// matching bound is raised.
INSTANTIATE_TEST_SUITE_P(DataSetsAndModes, RoundTrip,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 5)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(kDataSets[std::get<0>(info.param)].name) + "_" +
                                  kModes[std::get<1>(info.param)].name;
                         });

// Checks that an array's name alone decides whether it becomes the active scalars or normals, and
// that the surface and volume getters return null for the kind the file lacks. The match is
// case-sensitive.
TEST(vtkExtObrentisReader, RolesComeBackFromTheNames) {
  const std::string path = TestFolder() + "/roles.obrentis";
  ASSERT_EQ(WriteGeometry(MixedSurface(), path), 1);
  vtkSmartPointer<vtkExtObrentisReader> reader;
  ASSERT_EQ(ReadGeometry(path, reader), 1);
  vtkPolyData* surface = reader->GetOutputSurface();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(reader->GetOutputVolume(), nullptr);
  ASSERT_NE(surface->GetCellData()->GetScalars(), nullptr);
  EXPECT_STREQ(surface->GetCellData()->GetScalars()->GetName(), "Colors");
  EXPECT_EQ(surface->GetPointData()->GetNormals(), nullptr);  // "normals" is not "Normals"
  EXPECT_EQ(surface->GetPointData()->GetScalars(), nullptr);

  ASSERT_EQ(WriteGeometry(TrianglesWithNormals(), path), 1);
  // ReadGeometry replaces the reader here, so the surface pointer taken above belongs to the
  // earlier reader and is not used again.
  ASSERT_EQ(ReadGeometry(path, reader), 1);
  ASSERT_NE(reader->GetOutput()->GetPointData()->GetNormals(), nullptr);
  EXPECT_STREQ(reader->GetOutput()->GetPointData()->GetNormals()->GetName(), "Normals");

  ASSERT_EQ(WriteGeometry(QuadraticTetras(), path), 1);
  ASSERT_EQ(ReadGeometry(path, reader), 1);
  EXPECT_EQ(reader->GetOutputSurface(), nullptr);
  ASSERT_NE(reader->GetOutputVolume(), nullptr);
  // With only a volume in the file, the general getter has to hand out that same object and not a
  // copy or null.
  EXPECT_EQ(reader->GetOutput(), reader->GetOutputVolume());
}

// One reader object goes through three reads: a surface, a volume and a missing file. After the
// second the surface must be gone, and after the failed third the volume must be gone too, so no
// result survives from an earlier read. A reader that was never given a file name returns 0.
TEST(vtkExtObrentisReader, ReusedReaderStartsAfresh) {
  const std::string folder = TestFolder();
  ASSERT_EQ(WriteGeometry(TrianglesWithNormals(), folder + "/surface.obrentis"), 1);
  ASSERT_EQ(WriteGeometry(QuadraticTetras(), folder + "/volume.obrentis"), 1);
  vtkNew<vtkExtObrentisReader> reader;
  reader->SetFileName((folder + "/surface.obrentis").c_str());
  ASSERT_EQ(reader->Read(), 1);
  reader->SetFileName((folder + "/volume.obrentis").c_str());
  ASSERT_EQ(reader->Read(), 1);
  EXPECT_EQ(reader->GetOutputSurface(), nullptr);
  ExpectSameDataSet(QuadraticTetras(), reader->GetOutput());
  reader->SetFileName((folder + "/missing.obrentis").c_str());
  EXPECT_EQ(reader->Read(), 0);
  EXPECT_EQ(reader->GetOutput(), nullptr);
  vtkNew<vtkExtObrentisReader> unnamed;
  EXPECT_EQ(unnamed->Read(), 0);
}

// The first two bytes of a zip archive are "PK", so text that starts with them is taken for an
// archive and must fail without an output. The second file is a genuine archive with compression 1
// inside zip, a pairing that kModes does not contain.
TEST(vtkExtObrentisReader, FilesThatBeginWithPKGoThroughTheZipStream) {
  const std::string folder = TestFolder();
  WriteAll(folder + "/fake.obrentis", "PK, but no archive: some text that follows the two letters");
  vtkSmartPointer<vtkExtObrentisReader> reader;
  EXPECT_EQ(ReadGeometry(folder + "/fake.obrentis", reader), 0);
  EXPECT_EQ(reader->GetOutput(), nullptr);
  ASSERT_EQ(WriteGeometry(TrianglesWithNormals(), folder + "/real.obrentis", 1, 1), 1);
  EXPECT_EQ(ReadGeometry(folder + "/real.obrentis", reader), 1);
}

// ---------------------------------------------------------------------------
// Damaged files.

namespace {

// The reader's answer to one file: 1, 0, or the text of the error it raised.
std::string Outcome(const std::string& path, vtkSmartPointer<vtkExtObrentisReader>& reader) {
  reader = vtkSmartPointer<vtkExtObrentisReader>::New();
  reader->SetFileName(path.c_str());
  try {
    const int result = reader->Read();
    if (result == 0 && reader->GetOutput() != nullptr) return "0 with an output";
    return std::to_string(result);
  } catch (const std::runtime_error& error) {
    if (reader->GetOutput() != nullptr) return "error with an output";
    return error.what();
  }
}

// A data set that agrees with itself: cells name existing points, every
// point array has a tuple per point and every cell array one per cell (or none).
void ExpectConsistent(vtkDataSet* data) {
  // A failed ASSERT leaves only this helper, not the calling test, which records the failure and
  // carries on with its next case.
  ASSERT_NE(data, nullptr);
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < data->GetNumberOfCells(); ++c) {
    data->GetCellPoints(c, ids);
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k) {
      ASSERT_GE(ids->GetId(k), 0);
      ASSERT_LT(ids->GetId(k), data->GetNumberOfPoints());
    }
  }
  for (int i = 0; i < data->GetPointData()->GetNumberOfArrays(); ++i) {
    const vtkIdType tuples = data->GetPointData()->GetAbstractArray(i)->GetNumberOfTuples();
    EXPECT_TRUE(tuples == 0 || tuples == data->GetNumberOfPoints());
  }
  for (int i = 0; i < data->GetCellData()->GetNumberOfArrays(); ++i) {
    const vtkIdType tuples = data->GetCellData()->GetAbstractArray(i)->GetNumberOfTuples();
    EXPECT_TRUE(tuples == 0 || tuples == data->GetNumberOfCells());
  }
}

// A small surface with a point, a cell and a field array.
vtkSmartPointer<vtkPolyData> SmallSurface() {
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(GridPoints(5));
  vtkNew<vtkCellArray> triangles;
  const vtkIdType a[3] = {0, 1, 2}, b[3] = {1, 3, 2}, c[3] = {2, 3, 4};
  triangles->InsertNextCell(3, a);
  triangles->InsertNextCell(3, b);
  triangles->InsertNextCell(3, c);
  poly->SetPolys(triangles);
  poly->GetPointData()->AddArray(NumberArray<vtkFloatArray>("Normals", 3, 5, 0.1));
  poly->GetCellData()->AddArray(NumberArray<vtkIntArray>("Region", 1, 3, 1.0));
  poly->GetFieldData()->AddArray(Strings("Names", 2));
  return poly;
}

// Each record of a container file: the offset where it ends and its type index.
struct RecordSpan {
  // Exclusive, so it equals the length of the prefix that keeps this record whole and can be
  // compared directly with a cut position.
  std::size_t end;
  int type;
};

// Walks the framing without looking into payloads, which is why it works on compressed records
// too. It expects a complete file that is not zipped, because nothing here checks offsets against
// the end of the data.
std::vector<RecordSpan> RecordSpans(const std::string& bytes) {
  // Reads a base-128 number, low seven bits first, and moves the offset past it. The top bit says
  // that another byte follows: 0xAC 0x02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
  auto varint = [&bytes](std::size_t& at) {
    std::uint32_t value = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<std::uint8_t>(bytes[at++]);
      value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  };
  // Bytes 4 and 5 hold a little-endian length for the block that follows the 8 fixed bytes. With 2
  // and 0 there, the next number starts at offset 10. The casts to unsigned keep a byte of 0x80 or
  // more from turning negative.
  std::size_t at = 8 + (static_cast<std::uint8_t>(bytes[4]) | static_cast<std::uint8_t>(bytes[5]) << 8);
  const std::uint32_t header = varint(at);
  // Skips the header block, whose length was just read; the records begin right behind it.
  at += header;
  std::vector<RecordSpan> spans;
  while (at < bytes.size()) {
    const int type = static_cast<int>(varint(at));
    const std::uint32_t length = varint(at);
    at += length;
    spans.push_back({at, type});
  }
  return spans;
}

}  // namespace

// The damage table of one mode: the whole file of the small surface.
class DamageFixture : public ::testing::Test {
 protected:
  void Prepare(int mode) {
    mMode = &kModes[mode];
    // Damaged strings make the protocol-buffer library log each failed parse.
    mLogHandler = google::protobuf::SetLogHandler(nullptr);
    mFolder = TestFolder();
    mSource = SmallSurface();
    const std::string whole = mFolder + "/whole.obrentis";
    ASSERT_EQ(WriteGeometry(mSource, whole, mMode->compression, mMode->zip), 1);
    mBytes = ReadAll(whole);
    // The undamaged file must read well first, otherwise a reader that refuses everything would
    // pass the cut table. A fatal failure here or above makes gtest skip the test body.
    ASSERT_EQ(Outcome(whole, mReader), "1");
  }
  // gtest runs this even when SetUp failed, so the handler that Prepare saved is restored for the
  // tests that follow.
  void TearDown() override { google::protobuf::SetLogHandler(mLogHandler); }

  const Mode& Current() const { return *mMode; }
  // Each call overwrites the same file and replaces mReader, so a test has to inspect the output
  // before it damages the next copy.
  std::string Damaged(const std::string& bytes) {
    const std::string path = mFolder + "/damaged.obrentis";
    WriteAll(path, bytes);
    return Outcome(path, mReader);
  }

  const Mode* mMode = nullptr;
  google::protobuf::LogHandler* mLogHandler = nullptr;
  std::string mFolder;
  vtkSmartPointer<vtkPolyData> mSource;
  std::string mBytes;
  vtkSmartPointer<vtkExtObrentisReader> mReader;
};

class CutTable : public DamageFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { Prepare(GetParam()); }
};

// Mode and bit mask.
class FlipTable : public DamageFixture, public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  void SetUp() override { Prepare(std::get<0>(GetParam())); }
  int Mask() const { return std::get<1>(GetParam()); }
};

// Cuts at every byte give nothing, except a cut just before a Scalar record
// once the mesh is whole, which reads as the mesh without that array.
TEST_P(CutTable, CutsAtEveryByte) {
  // These are the positions, counted from zero, of the names Crafted::Write registers: Mesh 0,
  // ElementData 1, NodeData 2, Scalar 3.
  const int kScalarType = 3, kElementDataType = 1;
  std::vector<std::size_t> completePrefixes;
  if (Current().zip == 0) {
    const auto spans = RecordSpans(mBytes);
    bool elementsSeen = false;
    // Writing k + 1 < size instead of k < size - 1 keeps the unsigned bound from wrapping when
    // there are no spans. The last record is left out as a cut point because nothing follows it.
    for (std::size_t k = 0; k + 1 < spans.size(); ++k) {
      // Updated before the test below, so a Scalar directly after the element record counts too. A
      // cut behind a Scalar but before its values is not collected, since an array without its
      // values is refused.
      elementsSeen = elementsSeen || spans[k].type == kElementDataType;
      if (elementsSeen && spans[k + 1].type == kScalarType) completePrefixes.push_back(spans[k].end);
    }
    EXPECT_EQ(completePrefixes.size(), 3u);
  }
  // Starts with the empty file and stops one byte short of the whole one, which Prepare has
  // already read.
  for (std::size_t cut = 0; cut < mBytes.size(); ++cut) {
    const bool complete = std::find(completePrefixes.begin(), completePrefixes.end(), cut) != completePrefixes.end();
    const std::string outcome = Damaged(mBytes.substr(0, cut));
    // For zip modes completePrefixes stays empty, so a cut archive either gives the complete data
    // set here or has to give "0" below.
    if (Current().zip != 0 && outcome == "1") {
      // Only the archive's closing directory record was cut; the entry
      // itself, checked by its CRC, is whole.
      ExpectSameDataSet(mSource, mReader->GetOutput());
      continue;
    }
    ASSERT_EQ(outcome, complete ? "1" : "0") << "cut at " << cut;
    if (complete) {
      ExpectConsistent(mReader->GetOutput());
      EXPECT_EQ(mReader->GetOutput()->GetNumberOfCells(), 3);
    }
  }
}

// Flipped bytes give no result, one of the two errors, or a whole mesh that
// agrees with itself (the format has no checksum).
TEST_P(FlipTable, FlippedBytes) {
  for (std::size_t at = 0; at < mBytes.size(); ++at) {
    std::string flipped = mBytes;
    // The XOR promotes both sides to int; the cast keeps the low eight bits. For a byte 0x05, mask
    // 0x01 gives 0x04, 0x80 gives 0x85 and 0xFF gives 0xFA. Mask 0x80 also toggles the
    // continuation bit of varints, which shifts the framing behind them.
    flipped[at] = static_cast<char>(flipped[at] ^ Mask());
    const std::string outcome = Damaged(flipped);
    ASSERT_TRUE(outcome == "0" || outcome == "1" || outcome == "Unknown mesh type" || outcome == "Cell id mismatch")
        << outcome << " at " << at;
    if (outcome == "1") ExpectConsistent(mReader->GetOutput());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CutTable, ::testing::Range(0, 5),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kModes[info.param].name); });

// Several bit patterns on the plain file, whole bytes on the others.
INSTANTIATE_TEST_SUITE_P(
    Modes, FlipTable,
    ::testing::Values(std::make_tuple(0, 0x01), std::make_tuple(0, 0x80), std::make_tuple(0, 0xFF),
                      std::make_tuple(1, 0xFF), std::make_tuple(2, 0xFF), std::make_tuple(3, 0xFF),
                      std::make_tuple(4, 0xFF)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
      // The mask is printed in decimal, so 0x80 on the plain file is named Plain_Mask128 and 0xFF
      // ends in Mask255.
      return std::string(kModes[std::get<0>(info.param)].name) + "_Mask" + std::to_string(std::get<1>(info.param));
    });

namespace {

// Writes a container of hand-made records under the writer's registry.
class Crafted {
 public:
  // The metadata is only stored. Add serialises to plain protobuf bytes, so a case that declares a
  // compression hands over payloads it has already packed, through Raw.
  explicit Crafted(std::string metadata = "{}") : mMetadata(std::move(metadata)) {}

  template <class Message>
  Crafted& Add(const Message& message) {
    // The message's full protobuf name, such as Obrentis.Mesh, doubles as the record name, so it
    // has to be among those Write registers.
    mRecords.push_back({Message::descriptor()->full_name(), message.SerializeAsString()});
    return *this;
  }
  // Takes the payload bytes as they are, which allows records that no message could serialise to.
  Crafted& Raw(const std::string& name, const std::string& payload) {
    mRecords.push_back({name, payload});
    return *this;
  }

  // Const and repeatable, because the case tables hold their files as constants. Records go out in
  // the order they were added, which lets a table place a Scalar before its mesh.
  void Write(const std::string& path) const {
    hlvn::ProtoFile::WriteContext context;
    context.SetMetadata(mMetadata);
    for (const char* name : {"Obrentis.Mesh", "Obrentis.ElementData", "Obrentis.NodeData", "Obrentis.Scalar",
                             "Obrentis.ValueData", "Obrentis.StringData", "Obrentis.Texture"})
      context.Registry().Add(name, {});
    // The task keeps a pointer to this object, so the object must live until WriteFile returns. A
    // chained temporary does, since it lasts to the end of the full statement.
    context.AddTask([this](hlvn::ProtoFile::WriteContext& c) {
      for (const auto& record : mRecords) c.WriteRecord(record.name, record.payload);
    });
    ASSERT_TRUE(hlvn::ProtoFile::WriteFile(path, context));
  }

 private:
  struct Record {
    std::string name;
    std::string payload;
  };
  std::string mMetadata;
  std::vector<Record> mRecords;
};

// The counts are only declared; nothing ties them to the nodes and cells added later. Type is an
// int so that cases can pass numbers the reader must reject, such as mesh type 2. Ref is the
// number by which later records point at this mesh.
Obrentis::Mesh MakeMesh(std::uint64_t nodes, std::uint64_t elements, int type = 0, std::uint32_t ref = 1) {
  Obrentis::Mesh mesh;
  mesh.set_type(static_cast<Obrentis::Mesh::MeshType>(type));
  mesh.set_nodes(nodes);
  mesh.set_elements(elements);
  mesh.set_ref(ref);
  return mesh;
}

Obrentis::NodeData MakeNodes(std::uint64_t offset, int count, std::uint32_t ref = 1, int values = 3) {
  Obrentis::NodeData nodes;
  nodes.set_ref(ref);
  nodes.set_offset(offset);
  for (int i = 0; i < count; ++i) {
    auto* tuple = nodes.add_data();
    // Coordinates differ by point and axis: point 2 becomes (2, 2.5, 3). Passing 2 for values
    // makes tuples too short for a point.
    for (int k = 0; k < values; ++k) tuple->add_values(i + 0.5 * k);
  }
  return nodes;
}

// The two vectors run in parallel: types needs at least as many entries as cells, since it is
// indexed without a check. Offset is the number of the first cell in this record, so offset 1 in a
// mesh of one element lies past its end.
Obrentis::ElementData MakeCells(std::vector<std::vector<std::uint64_t>> cells, std::vector<int> types,
                                std::uint64_t offset = 0, std::uint32_t ref = 1) {
  Obrentis::ElementData data;
  data.set_ref(ref);
  data.set_offset(offset);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    auto* cell = data.add_data();
    cell->set_type(static_cast<Obrentis::Cell::ElementType>(types[i]));
    for (auto node : cells[i]) cell->add_nodes(node);
  }
  return data;
}

Obrentis::Scalar MakeScalar(const std::string& name, int parent, int type, std::uint64_t tuples,
                            std::uint64_t components, std::uint32_t ref) {
  Obrentis::Scalar scalar;
  scalar.set_name(name);
  scalar.set_parent(static_cast<Obrentis::Scalar::ParentType>(parent));
  scalar.set_type(static_cast<Obrentis::Scalar::ValueType>(type));
  // The total is derived from the other two counts, so 3 tuples of 2 components declare 6 values.
  // What the ValueData records really carry is up to each case.
  scalar.set_values(tuples * components);
  scalar.set_tuples(tuples);
  scalar.set_components(components);
  scalar.set_ref(ref);
  return scalar;
}

Obrentis::ValueData MakeValues(std::uint32_t ref, std::uint64_t offset, int tuples, int components) {
  Obrentis::ValueData values;
  values.set_ref(ref);
  values.set_offset(offset);
  for (int i = 0; i < tuples; ++i) {
    auto* tuple = values.add_data();
    // The tens give the tuple and the units the component, so tuple 2, component 1 holds 21.
    for (int k = 0; k < components; ++k) tuple->add_values(i * 10 + k);
  }
  return values;
}

std::string Zlib(const std::string& bytes) {
  // compressBound gives the worst-case size to allocate; compress then overwrites length with the
  // bytes really used, and the resize below cuts off the rest.
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(length, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
           static_cast<uLong>(bytes.size()));
  out.resize(length);
  return out;
}

// Triangle mesh of 3 points and one cell: the base of the crafted cases.
Crafted Triangle() {
  // Add returns a reference to the temporary, so std::move lets the return value take over its
  // records before the temporary ends with this statement. Further calls to Add extend the
  // triangle; mesh ref 1 is taken, which is why the arrays start at ref 2.
  return std::move(Crafted().Add(MakeMesh(3, 1)).Add(MakeNodes(0, 3)).Add(MakeCells({{0, 1, 2}}, {5})));
}

}  // namespace

TEST(vtkExtObrentisReader, CraftedDamageTable) {
  const std::string path = TestFolder() + "/crafted.obrentis";
  // A zlib payload that would grow beyond 64 MiB.
  const std::string bomb = Zlib(std::string(65u << 20, '\0'));
  // A snappy block that states a length of 1 GiB.
  const std::string snappyBomb = protofile_test::Bytes({0x80, 0x80, 0x80, 0x80, 0x04, 0x00, 0x01, 0x02});

  struct Case {
    const char* what;
    Crafted file;
    const char* outcome;
  };
  // Most cases change one number of the valid triangle. "Nodes past the count" starts at 2 with 2
  // points, reaching 4 of 3. The huge offset is 2^64 - 2, where adding 2 wraps to 0, so a bare sum
  // would look in range. Cell type 0 gives "0" as the last cell but raises "Cell id mismatch" when
  // another cell follows.
  const Case cases[] = {
      {"the triangle itself", Triangle(), "1"},
      {"huge node count", Crafted().Add(MakeMesh(1ull << 60, 1)).Add(MakeNodes(0, 3)).Add(MakeCells({{0, 1, 2}}, {5})),
       "0"},
      {"huge element count", Crafted().Add(MakeMesh(3, 1ull << 62)).Add(MakeNodes(0, 3)).Add(MakeCells({{0, 1, 2}}, {5})),
       "0"},
      {"nodes past the count", Triangle().Add(MakeNodes(2, 2)), "0"},
      {"nodes with a huge offset", Triangle().Add(MakeNodes(~0ull - 1, 2)), "0"},
      // Storage follows the offset of the content: without the count limit
      // these three points would allocate 12 TB.
      {"nodes at the end of a huge count",
       Crafted().Add(MakeMesh(1ull << 40, 1)).Add(MakeNodes((1ull << 40) - 3, 3)).Add(MakeCells({{0, 1, 2}}, {5})), "0"},
      {"points left unset", Crafted().Add(MakeMesh(4, 1)).Add(MakeNodes(0, 3)).Add(MakeCells({{0, 1, 2}}, {5})), "0"},
      {"two-value node tuple", Crafted().Add(MakeMesh(3, 1)).Add(MakeNodes(0, 3, 1, 2)).Add(MakeCells({{0, 1, 2}}, {5})),
       "0"},
      {"unknown ref", Triangle().Add(MakeNodes(0, 1, 9)), "0"},
      {"ref zero", Triangle().Add(MakeNodes(0, 1, 0)), "0"},
      {"cell node beyond the nodes", Crafted().Add(MakeMesh(3, 1)).Add(MakeNodes(0, 3)).Add(MakeCells({{0, 1, 3}}, {5})),
       "0"},
      {"cell past the count", Triangle().Add(MakeCells({{0, 1, 2}}, {5}, 1)), "0"},
      {"triangle with four nodes", Crafted().Add(MakeMesh(4, 1)).Add(MakeNodes(0, 4)).Add(MakeCells({{0, 1, 2, 3}}, {5})),
       "0"},
      {"fewer cells than elements", Crafted().Add(MakeMesh(3, 2)).Add(MakeNodes(0, 3)).Add(MakeCells({{0, 1, 2}}, {5})),
       "0"},
      {"unconvertible last cell",
       Crafted().Add(MakeMesh(3, 2)).Add(MakeNodes(0, 3)).Add(MakeCells({{0, 1, 2}, {0, 1, 2}}, {5, 0})), "0"},
      {"unconvertible second of three cells",
       Crafted().Add(MakeMesh(3, 3)).Add(MakeNodes(0, 3)).Add(MakeCells({{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}, {5, 0, 5})),
       "Cell id mismatch"},
      {"volume cell in a surface",
       Crafted().Add(MakeMesh(4, 1)).Add(MakeNodes(0, 4)).Add(MakeCells({{0, 1, 2, 3}}, {10})), "Cell id mismatch"},
      {"mesh type 2", Crafted().Add(MakeMesh(0, 0, 2)), "Unknown mesh type"},
      {"ElementData pointing at an array",
       Triangle().Add(MakeScalar("a", 2, 11, 3, 1, 2)).Add(MakeCells({{0, 1, 2}}, {5}, 0, 2)), "0"},
      {"ValueData pointing at the mesh", Triangle().Add(MakeScalar("a", 2, 11, 3, 1, 2)).Add(MakeValues(1, 0, 3, 1)),
       "0"},
      {"short value tuple", Triangle().Add(MakeScalar("a", 2, 11, 3, 2, 2)).Add(MakeValues(2, 0, 3, 1)), "0"},
      {"values past the count", Triangle().Add(MakeScalar("a", 2, 11, 3, 1, 2)).Add(MakeValues(2, 1, 3, 1)), "0"},
      {"array values left unset", Triangle().Add(MakeScalar("a", 2, 11, 3, 1, 2)).Add(MakeValues(2, 0, 2, 1)), "0"},
      {"array of the wrong length", Triangle().Add(MakeScalar("a", 2, 11, 2, 1, 2)).Add(MakeValues(2, 0, 2, 1)), "0"},
      {"huge array count", Triangle().Add(MakeScalar("a", 0, 11, 1ull << 40, 3, 2)).Add(MakeValues(2, 0, 2, 3)), "0"},
      {"huge component count", Triangle().Add(MakeScalar("a", 0, 11, 1, 1ull << 40, 2)), "0"},
      {"unknown parent", Triangle().Add(MakeScalar("a", 7, 11, 3, 1, 2)).Add(MakeValues(2, 0, 3, 1)), "0"},
      {"array number taken twice",
       Triangle().Add(MakeScalar("a", 2, 11, 3, 1, 2)).Add(MakeValues(2, 0, 3, 1)).Add(MakeScalar("b", 2, 11, 3, 1, 2)),
       "0"},
      {"unknown value type passed over",
       Triangle().Add(MakeScalar("a", 0, 0, 3, 1, 2)).Add(MakeValues(2, 0, 3, 1)), "1"},
      {"scalar before any mesh", Crafted().Add(MakeScalar("a", 0, 11, 1, 1, 2)), "0"},
      {"no mesh at all", Crafted(), "0"},
      {"payload that does not parse", Triangle().Raw("Obrentis.Texture", "\x0F\x01"), "0"},
      {"zlib bomb", Crafted("{\"compression\": \"zip\"}").Raw("Obrentis.Mesh", bomb), "0"},
      {"snappy bomb", Crafted("{\"compression\": \"snappy\"}").Raw("Obrentis.Mesh", snappyBomb), "0"},
  };
  vtkSmartPointer<vtkExtObrentisReader> reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one path, so each is written just before it is read.
    c.file.Write(path);
    EXPECT_EQ(Outcome(path, reader), c.outcome);
    if (std::string(c.outcome) == "1") ExpectConsistent(reader->GetOutput());
  }
}

TEST(vtkExtObrentisReader, TwoMeshesLeaveBothOutputsAndArraysGoToTheSurface) {
  const std::string path = TestFolder() + "/two.obrentis";
  // Mesh 2 has type 1 and four points, which makes it the volume beside the triangle. Thickness
  // has 3 tuples, matching the surface's 3 points and not the volume's 4, and no field names the
  // mesh it belongs to; it must land on the surface. With both meshes present, GetOutput prefers
  // the surface.
  Triangle()
      .Add(MakeMesh(4, 1, 1, 2))
      .Add(MakeNodes(0, 4, 2))
      .Add(MakeCells({{0, 1, 2, 3}}, {10}, 0, 2))
      .Add(MakeScalar("Thickness", 2, 10, 3, 1, 3))
      .Add(MakeValues(3, 0, 3, 1))
      .Write(path);
  vtkSmartPointer<vtkExtObrentisReader> reader;
  ASSERT_EQ(Outcome(path, reader), "1");
  ASSERT_NE(reader->GetOutputSurface(), nullptr);
  ASSERT_NE(reader->GetOutputVolume(), nullptr);
  EXPECT_EQ(reader->GetOutput(), reader->GetOutputSurface());
  EXPECT_NE(reader->GetOutputSurface()->GetPointData()->GetArray("Thickness"), nullptr);
  EXPECT_EQ(reader->GetOutputVolume()->GetCellType(0), VTK_TETRA);
}

TEST(vtkExtObrentisReader, DeclaredCountsOverTheLimitsAreRefusedWithTheirReason) {
  const std::string path = TestFolder() + "/limits.obrentis";
  // One above the limit. The content offsets below are chosen to end exactly at the declared count
  // (over - 3 plus 3 points), so the records agree with the count and only its size is at issue.
  // The expected texts spell the limits out and must change with the constants.
  const std::uint64_t over = vtkExtObrentisReader::kMaxMeshItems + 1;
  const std::uint64_t overValues = vtkExtObrentisReader::kMaxArrayValues + 1;
  const struct {
    Crafted file;
    std::string failure;
  } cases[] = {
      {Crafted().Add(MakeMesh(over, 1)).Add(MakeNodes(over - 3, 3)),
       "geometry file declares 50000001 nodes, more than the limit of 50000000"},
      {Crafted().Add(MakeMesh(3, over)).Add(MakeNodes(0, 3)),
       "geometry file declares 50000001 elements, more than the limit of 50000000"},
      {Triangle().Add(MakeScalar("a", 0, 11, overValues, 1, 2)).Add(MakeValues(2, overValues - 1, 1, 1)),
       "geometry file declares 200000001 array values, more than the limit of 200000000"},
      {Triangle(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    c.file.Write(path);
    vtkNew<vtkExtObrentisReader> reader;
    reader->SetFileName(path.c_str());
    // An empty failure text marks the valid case, which also checks that a successful read leaves
    // GetFailure empty.
    EXPECT_EQ(reader->Read(), c.failure.empty() ? 1 : 0);
    EXPECT_EQ(reader->GetFailure(), c.failure);
  }
}

// Counts within the limits that the file's bytes cannot carry: a file of a
// few hundred bytes whose one point sits at the end of 50,000,000, or whose
// one string sits at the end of 200,000,000, asked for gigabytes before its
// offset was checked. Each is refused, naming the count and the file's size.
TEST(vtkExtObrentisReader, CountsTheFileCannotCarryAreRefusedBeforeStorage) {
  const std::string path = TestFolder() + "/carried.obrentis";
  // Exactly at the limits, not above, so the limit check lets these counts through and the refusal
  // has to come from comparing them with the file's size.
  const std::uint64_t nodes = vtkExtObrentisReader::kMaxMeshItems;
  const std::uint64_t values = vtkExtObrentisReader::kMaxArrayValues;
  Obrentis::Scalar strings = MakeScalar("names", 0, Obrentis::Scalar::STRING, values, 1, 2);
  Obrentis::StringData last;
  last.set_ref(2);
  // The last valid position: one string at 199,999,999 ends exactly at the declared 200,000,000,
  // so its offset alone is no reason to refuse it.
  last.set_offset(values - 1);
  last.add_data("x");
  const struct {
    const char* what;
    Crafted file;
    std::string failure;  // before " [<n>] bytes can hold"
  } cases[] = {
      {"one point at a huge offset", Crafted().Add(MakeMesh(nodes, 1)).Add(MakeNodes(nodes - 1, 1)),
       "geometry file declares 50000000 nodes"},
      {"the same with zlib records",
       Crafted("{\"compression\": \"zip\"}").Raw("Obrentis.Mesh", Zlib(MakeMesh(nodes, 1).SerializeAsString())),
       "geometry file declares 50000000 nodes"},
      {"elements beyond the bytes", Crafted().Add(MakeMesh(3, 1000)).Add(MakeNodes(0, 3)),
       "geometry file declares 1000 elements"},
      {"one string at a huge offset", Triangle().Add(strings).Add(last), "geometry file declares 200000000 array values"},
      {"numbers beyond the bytes", Triangle().Add(MakeScalar("a", 0, 11, 40, 1, 2)).Add(MakeValues(2, 39, 1, 1)),
       "geometry file declares 40 array values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.file.Write(path);
    // Measured after writing, because the expected message quotes the size on disk, framing and
    // header included. For the zlib case that is the packed size.
    const std::uint64_t bytes = std::filesystem::file_size(path);
    vtkNew<vtkExtObrentisReader> reader;
    reader->SetFileName(path.c_str());
    EXPECT_EQ(reader->Read(), 0);
    EXPECT_EQ(reader->GetFailure(), c.failure + ", more than its " + std::to_string(bytes) + " bytes can hold");
    EXPECT_EQ(reader->GetOutput(), nullptr);
  }
}

TEST(vtkExtObrentisReader, OnlyRegularFilesAreOpened) {
  const std::string folder = TestFolder();
  // mkfifo fails if the path already exists, so the folder must not hold a pipe from an earlier
  // run.
  ASSERT_EQ(::mkfifo((folder + "/pipe.obrentis").c_str(), 0600), 0);
  // The link has an ordinary name but leads to a device that never ends, so the check must look at
  // the target and not at the link. A directory and a missing path get the same message as the
  // pipe and the device.
  std::filesystem::create_symlink("/dev/zero", folder + "/zero.obrentis");
  for (const std::string& path : {folder + "/pipe.obrentis", std::string("/dev/zero"), folder + "/zero.obrentis",
                                 folder, folder + "/missing.obrentis"}) {
    SCOPED_TRACE(path);
    vtkNew<vtkExtObrentisReader> reader;
    reader->SetFileName(path.c_str());
    EXPECT_EQ(reader->Read(), 0);  // returns at all: a pipe without a writer would block the open
    EXPECT_EQ(reader->GetFailure(), "geometry file is not a regular file [" + path + "]");
  }
}
