/*
 * Tests the record container by writing it with a WriteContext, reading it back with a
 * ReadContext, and comparing bytes, handler calls and results. Container lets the real writer
 * produce the preamble, metadata and header, then appends records framed by hand, so tests can
 * store records the writer would not produce. ReadBytes feeds such bytes through a memory stream
 * and gathers the payloads by type name. The memory streams also expose the sizes of writes and
 * the number of reads, which the block tests depend on.
 */
#include "Obrentis/ProtoFile/ProtoFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Obrentis/ProtoFile/ProtoFileTestSupport.h"
#include "obrentis.pb.h"

using namespace hlvn::ProtoFile;
using namespace protofile_test;

namespace {

// Framing of one record: varint type index, varint length, payload.
std::string Record(int typeIndex, const std::string& payload) {
  // The type index is stored as a single byte, which is a complete varint only up to 127; the
  // tests use small indices.
  std::string out;
  out.push_back(static_cast<char>(typeIndex));
  std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  // Seven bits go out at a time, lowest first, with the high bit set while more follow. A length
  // of 3000 becomes 0xB8 0x17, and a length below 128 takes one byte.
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
  return out + payload;
}

// The container bytes of the given records under a header of the given names.
std::string Container(const std::vector<std::string>& names, const std::vector<std::string>& records,
                      const std::string& metadata = "{}") {
  WriteContext context;
  context.SetMetadata(metadata);
  for (const auto& name : names) context.Registry().Add(name, {});
  MemoryWriteStream stream;
  // A context without tasks writes an empty file, so a task that does nothing is needed to get the
  // header out.
  context.AddTask([](WriteContext&) {});
  EXPECT_TRUE(WriteFile("memory", context, &stream));
  std::string bytes = stream.mBytes;
  for (const auto& record : records) bytes += record;
  return bytes;
}

// What one registered name received: its payloads in file order, and the file's metadata.
struct Collected {
  std::vector<std::string> payloads;
  std::string metadata;
};

// Reads bytes with one collecting handler per name; the result of ReadFile.
bool ReadBytes(const std::string& bytes, const std::vector<std::string>& names,
               std::vector<Collected>& collected) {
  ReadContext context;
  // Drops the results of an earlier call and fixes the size before the handlers index into it, so
  // one vector can serve several reads.
  collected.assign(names.size(), {});
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The index is captured by value because each handler runs after the loop has ended.
    context.Registry().Add(names[i], [&collected, i](ReadContext&, const std::string& payload) {
      collected[i].payloads.push_back(payload);
    });
  }
  context.SetMetadataHandler([&collected](ReadContext&, const std::string& text) {
    for (auto& c : collected) c.metadata = text;
  });
  MemoryReadStream stream(bytes);
  return ReadFile("memory", context, &stream);
}

}  // namespace

TEST(ProtoFile, GoldenBytesOfTheSmallestContainerAndBack) {
  const std::string folder = TestFolder();
  const std::string path = folder + "/golden.dat";
  WriteContext context;
  context.SetMetadata("{}");
  context.Registry().Add("P.M", {});
  // The task only runs inside WriteFile, so the record follows the header in the file.
  context.AddTask([](WriteContext& c) { c.WriteRecord("P.M", Bytes({1, 2, 3})); });
  ASSERT_TRUE(WriteFile(path, context));
  const std::string expected = Bytes({0x72, 0x19, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x7B, 0x7D, 0x07, 0x0A,
                                      0x05, 0x0A, 0x03, 0x50, 0x2E, 0x4D, 0x00, 0x03, 0x01, 0x02, 0x03});
  EXPECT_EQ(ReadAll(path), expected);

  ReadContext reader;
  int calls = 0;
  std::string metadata;
  reader.Registry().Add("P.M", [&](ReadContext&, const std::string& payload) {
    ++calls;
    EXPECT_EQ(payload, Bytes({1, 2, 3}));
  });
  reader.SetMetadataHandler([&](ReadContext&, const std::string& text) { metadata = text; });
  EXPECT_TRUE(ReadFile(path, reader));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(metadata, "{}");

  // The preamble value is not compared: other first bytes read the same.
  std::string other = expected;
  other[0] = 'X';
  std::vector<Collected> collected;
  EXPECT_TRUE(ReadBytes(other, {"P.M"}, collected));
  EXPECT_EQ(collected[0].payloads.size(), 1u);
}

TEST(ProtoFile, RecordSplitAcrossBlocksIsDispatchedOnceWhenComplete) {
  // Larger than one block, so the first read cannot hold the whole record.
  const std::string payload(10000, 'x');
  MemoryReadStream stream(Container({"A.B"}, {Record(0, payload), Record(0, "tail")}));
  ReadContext context;
  std::vector<int> readsAtCall;
  std::vector<std::string> seen;
  context.Registry().Add("A.B", [&](ReadContext&, const std::string& bytes) {
    // Notes how many reads the stream had answered when the handler ran, which shows whether the
    // record was dispatched too early.
    readsAtCall.push_back(stream.mReads);
    seen.push_back(bytes);
  });
  EXPECT_TRUE(ReadFile("memory", context, &stream));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], payload);
  EXPECT_EQ(seen[1], "tail");
  EXPECT_EQ(readsAtCall[0], 2);  // only once the second block had arrived
}

TEST(ProtoFile, HandlersFollowTheFileHeaderNotTheReadersOrder) {
  // The index in a record is a position in this list of names: 0 is A.One and 1 is B.Two, whatever
  // order the reader registers them in.
  const std::string bytes = Container({"A.One", "B.Two"}, {Record(0, "1"), Record(1, "2"), Record(0, "3")});
  ReadContext context;
  std::vector<std::string> calls;
  // Registered in the other order, and a second handler of one name.
  context.Registry().Add("B.Two", [&](ReadContext&, const std::string& p) { calls.push_back("two:" + p); });
  context.Registry().Add("A.One", [&](ReadContext&, const std::string& p) { calls.push_back("one:" + p); });
  context.Registry().Add("A.One", [&](ReadContext&, const std::string& p) { calls.push_back("one':" + p); });
  MemoryReadStream stream(bytes);
  EXPECT_TRUE(ReadFile("memory", context, &stream));
  // Both handlers of A.One run for each of its records, in the order they were registered.
  EXPECT_EQ(calls, (std::vector<std::string>{"one:1", "one':1", "two:2", "one:3", "one':3"}));
}

TEST(ProtoFile, RepeatedTaskRunsBeforeTheNextAndChunksEndAtTheBlockSize) {
  WriteContext context;
  context.Registry().Add("A.B", {});
  std::vector<std::string> calls;
  const std::string payload(3000, 'p');
  context.AddTask([&](WriteContext& c, std::int32_t index, bool& more) {
    calls.push_back("first" + std::to_string(index));
    c.WriteRecord("A.B", payload);
    // Indices 0 to 3 ask for another run and index 4 does not, which makes five calls before the
    // second task gets its turn.
    more = index < 4;
  });
  context.AddTask([&](WriteContext&) { calls.push_back("second"); });
  MemoryWriteStream stream;
  ASSERT_TRUE(WriteFile("memory", context, &stream));
  EXPECT_EQ(calls, (std::vector<std::string>{"first0", "first1", "first2", "first3", "first4", "second"}));
  // Header chunk, then 3 records (9009 bytes, the first to pass 8192), then the rest.
  const std::size_t record = 3000 + 3;
  ASSERT_EQ(stream.mWrites.size(), 3u);
  EXPECT_EQ(stream.mWrites[1], 3 * record);
  EXPECT_EQ(stream.mWrites[2], 2 * record);
}

TEST(ProtoFile, ReferenceNumbers) {
  WriteContext context;
  int a = 0, b = 0;
  EXPECT_EQ(context.NewRef(&a), 1u);
  EXPECT_EQ(context.NewRef(nullptr), 0u);
  EXPECT_EQ(context.NewRef(&b), 2u);
  EXPECT_EQ(context.NewRef(&a), 1u);  // numbered once
  EXPECT_EQ(context.GetRef(&b), 2u);
  EXPECT_EQ(context.GetRef(nullptr), 0u);
  int c = 0;
  // Looking up an unnumbered object gives 0, the same as for null, and uses up no number: the
  // NewRef below still gets 3.
  EXPECT_EQ(context.GetRef(&c), 0u);
  EXPECT_EQ(context.NewRef(&c), 3u);
}

TEST(ProtoFile, NoTasksWriteAnEmptyFile) {
  const std::string path = TestFolder() + "/empty.dat";
  // Starts with old contents so that the size check proves the file was truncated and not just
  // left alone.
  WriteAll(path, "old contents");
  WriteContext context;
  context.Registry().Add("A.B", {});
  EXPECT_TRUE(WriteFile(path, context));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // An empty file is no container.
  ReadContext reader;
  EXPECT_FALSE(ReadFile(path, reader));
}

TEST(ProtoFile, ShortRecordsAreParsedByTheFinalPass) {
  std::vector<std::string> records;
  // Payload lengths run from 0 to 6, so empty records are covered too, and each must still reach
  // the handler. All 50 records together take 247 bytes, far less than a block.
  for (int i = 0; i < 50; ++i) records.push_back(Record(0, std::string(static_cast<std::size_t>(i % 7), 'a' + i % 26)));
  std::vector<Collected> collected;
  EXPECT_TRUE(ReadBytes(Container({"A.B"}, records), {"A.B"}, collected));
  ASSERT_EQ(collected[0].payloads.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(collected[0].payloads[i].size(), static_cast<std::size_t>(i % 7));
}

TEST(ProtoFile, DamageIsNeverSuccess) {
  const std::string whole = Container({"A.B"}, {Record(0, "first"), Record(0, std::string(40, 'z'))});
  // The size without records is also the offset of the first record, which the cuts below are
  // measured from.
  const std::size_t header = Container({"A.B"}, {}).size();
  std::vector<Collected> collected;
  // The undamaged bytes must read well first, or the failures below would prove nothing about the
  // damage.
  ASSERT_TRUE(ReadBytes(whole, {"A.B"}, collected));

  struct Case {
    const char* what;
    std::string bytes;
    // Payloads handed over before the damage is met; a failed read does not take them back.
    std::size_t dispatched;
  };
  // The length bytes carry seven bits each, so the last one, 0x40, is shifted by 21 bits and gives
  // 2^27, twice the 64 MiB limit.
  std::string bigRecord = Container({"A.B"}, {}) + Bytes({0x00, 0x80, 0x80, 0x80, 0x40});  // 2^27 bytes
  bigRecord += std::string(64, 'q');
  std::string longMetadata = whole;
  // 127 bytes of metadata cannot fit, as the whole container has only 67.
  longMetadata[4] = 0x7F;  // metadata length beyond the end
  // Each 0xFF has the continuation bit set, so the number never ends; twelve of them make it too
  // long rather than merely cut off.
  std::string badVarint = Container({"A.B"}, {}) + std::string(12, '\xFF');
  std::string badHeader = whole;
  // The encoded header for the one name A.B fills the 7 bytes before the first record. The low
  // three bits of 0x0F give wire type 7, which protobuf does not define.
  badHeader[header - 7] = '\x0F';  // the header's first tag becomes an impossible one
  const Case cases[] = {
      {"cut inside the last record", whole.substr(0, whole.size() - 3), 1},
      {"cut inside the header", whole.substr(0, header - 2), 0},
      {"cut inside the preamble", whole.substr(0, 6), 0},
      {"record beyond 64 MiB", bigRecord, 0},
      {"metadata beyond the end", longMetadata, 0},
      {"varint longer than ten bytes", badVarint, 0},
      {"header that does not parse", badHeader, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadBytes(c.bytes, {"A.B"}, collected));
    EXPECT_EQ(collected[0].payloads.size(), c.dispatched);
  }
}

TEST(ProtoFile, UnknownTypesAndIndicesArePassedOver) {
  // The file names a type the reader does not know, and a record has an
  // index beyond the header's list.
  const std::string bytes =
      Container({"X.Unknown", "A.B"}, {Record(0, "skip"), Record(1, "keep"), Record(5, "beyond"), Record(1, "again")});
  std::vector<Collected> collected;
  EXPECT_TRUE(ReadBytes(bytes, {"A.B"}, collected));
  // Skipped records do not fail the read or disturb the framing: the record after the one with
  // index 5 still arrives.
  EXPECT_EQ(collected[0].payloads, (std::vector<std::string>{"keep", "again"}));
}

TEST(ProtoFile, TypedHandlersGetParsedMessagesAndBadPayloadsFail) {
  Obrentis::Texture texture;
  texture.set_id(7);
  texture.set_name("shape.7.png");
  WriteContext context;
  context.Registry().Register<Obrentis::Texture>({});
  // Records are written by name, so this must match the name under which Register files the
  // message type.
  const std::string name = "Obrentis.Texture";
  context.AddTask([&](WriteContext& c) { c.WriteRecord(name, texture.SerializeAsString()); });
  MemoryWriteStream written;
  ASSERT_TRUE(WriteFile("memory", context, &written));

  auto read = [](const std::string& bytes, std::vector<std::string>& names) {
    ReadContext reader;
    reader.Registry().Register<Obrentis::Texture>(
        [&names](ReadContext&, Obrentis::Texture& t) { names.push_back(t.name() + "#" + std::to_string(t.id())); });
    MemoryReadStream stream(bytes);
    return ReadFile("memory", reader, &stream);
  };
  std::vector<std::string> names;
  EXPECT_TRUE(read(written.mBytes, names));
  EXPECT_EQ(names, std::vector<std::string>{"shape.7.png#7"});

  // A string field that is not UTF-8 makes the record fail to parse.
  std::string damaged = written.mBytes;
  // The byte 0xFF never occurs in UTF-8. Replacing a byte keeps the record's length, so the
  // framing still holds and only parsing the message can fail.
  damaged[damaged.size() - 1] = '\xFF';
  names.clear();
  EXPECT_FALSE(read(damaged, names));
  // The handler is not called for a message that does not parse.
  EXPECT_TRUE(names.empty());
}

TEST(ProtoFile, OpenFailures) {
  WriteContext context;
  // Gives the writer something to store, so this is not the case of an empty file without tasks.
  context.AddTask([](WriteContext&) {});
  // The parent folder does not exist, and the writer is expected to fail rather than create it.
  EXPECT_FALSE(WriteFile("/nonexistent-folder/x/file.dat", context));
  ReadContext reader;
  EXPECT_FALSE(ReadFile("/nonexistent-folder/x/file.dat", reader));
}
