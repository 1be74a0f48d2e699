/*
 * Checks the zip streams by writing containers through one and reading them back through the
 * other, with the unzip command and the zip library as independent judges. FillContext gives two
 * contexts identical content, so a plain file and the entry of a zipped one can be compared byte
 * for byte. ReadEntry drains an entry and reports whether it ended cleanly, while MakeArchive
 * builds archives without ZipWriteStream, for cases such as several entries, none, damage or
 * extreme compression.
 */
#include "Obrentis/ProtoFile/ZipReadStream.h"
#include "Obrentis/ProtoFile/ZipWriteStream.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Obrentis/ProtoFile/ProtoFile.h"
#include "tests/Obrentis/ProtoFile/ProtoFileTestSupport.h"

using namespace hlvn::ProtoFile;
using namespace protofile_test;

namespace {

// A container of many records of varied bytes.
void FillContext(WriteContext& context) {
  context.SetMetadata("{}");
  context.Registry().Add("A.B", {});
  // The task runs once per index until it clears more. Indexes 0 to 299 ask for another call and
  // 300 does not, which makes 301 records, the count the reading test expects.
  context.AddTask([](WriteContext& c, std::int32_t index, bool& more) {
    std::string payload(1000 + index * 37, '\0');
    // Since 7 and 251 share no factor, the bytes pass through 251 different values before
    // repeating, and index shifts the start so that neighbouring records differ.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7 + index) % 251);
    c.WriteRecord("A.B", payload);
    more = index < 300;
  });
}

// Reads the first entry's bytes through a ZipReadStream; false when it does not end cleanly.
bool ReadEntry(const std::string& path, std::string& bytes) {
  ZipReadStream stream;
  // Declared after the stream, so the handle is released before the stream is destroyed.
  StreamHandle handle = stream.Open(path);
  if (!handle) return false;
  char block[8192];
  std::size_t n = 0;
  while ((n = stream.Read(block, sizeof block)) > 0) bytes.append(block, n);
  // A Read of 0 ends the loop both at the end of the entry and on a failure; only Eof tells the
  // two apart.
  return stream.Eof();
}

// A failed ASSERT leaves only this function, not the calling test, which then goes on with
// whatever archive is on disk.
void MakeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile archive = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(archive, bytes.data(), static_cast<unsigned>(bytes.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(archive), ZIP_OK);
  }
  ASSERT_EQ(zipClose(archive, nullptr), ZIP_OK);
}

}  // namespace

TEST(ZipStreams, ArchiveHoldsThePlainContainerAsItsOnlyEntry) {
  const std::string folder = TestFolder();
  const std::string plain = folder + "/plain.dat";
  const std::string zipped = folder + "/zipped.dat";
  WriteContext plainContext;
  FillContext(plainContext);
  ASSERT_TRUE(WriteFile(plain, plainContext));
  WriteContext zipContext;
  FillContext(zipContext);
  ZipWriteStream stream;
  ASSERT_TRUE(WriteFile(zipped, zipContext, &stream));
  const std::string plainBytes = ReadAll(plain);
  // Zip files begin with the letters PK, so this shows that the output is not the plain container.
  EXPECT_EQ(ReadAll(zipped).substr(0, 2), "PK");

  int status = 0;
  RunCommand("unzip -t '" + zipped + "'", &status);
  EXPECT_EQ(status, 0);
  const std::string listing = RunCommand("unzip -Z1 '" + zipped + "'", &status);
  EXPECT_EQ(status, 0);
  // The listing has one name per line, so an exact match also rules out a second entry.
  EXPECT_EQ(listing, "protofile.dat\n");
  EXPECT_EQ(RunCommand("unzip -p '" + zipped + "'", &status), plainBytes);

  std::string entry;
  EXPECT_TRUE(ReadEntry(zipped, entry));
  EXPECT_EQ(entry, plainBytes);

  // The container reads back through the stream with the same records.
  ReadContext reader;
  int records = 0;
  reader.Registry().Add("A.B", [&](ReadContext&, const std::string&) { ++records; });
  ZipReadStream readStream;
  EXPECT_TRUE(ReadFile(zipped, reader, &readStream));
  EXPECT_EQ(records, 301);
}

TEST(ZipStreams, ManySmallWritesArriveInOrder) {
  const std::string path = TestFolder() + "/small.zip";
  std::string expected;
  {
    ZipWriteStream stream;
    StreamHandle handle = stream.Open(path);
    ASSERT_TRUE(handle);
    for (int i = 0; i < 5000; ++i) {
      // Pieces run from "0," to "4999," and differ, so a lost, repeated or swapped write changes
      // the joined text.
      const std::string piece = std::to_string(i) + ",";
      expected += piece;
      EXPECT_EQ(stream.Write(piece.data(), piece.size()), piece.size());
    }
    handle.reset();  // closes: every piece is in the entry before this returns
    EXPECT_TRUE(stream.Good());
  }
  std::string entry;
  EXPECT_TRUE(ReadEntry(path, entry));
  EXPECT_EQ(entry, expected);
}

TEST(ZipStreams, OpenFailures) {
  const std::string folder = TestFolder();
  {
    ZipWriteStream stream;
    // The parent folders do not exist and Open does not create them, so the handle comes back
    // empty.
    EXPECT_FALSE(stream.Open(folder + "/missing/sub/file.zip"));
    EXPECT_FALSE(stream.Good());
  }  // destroyed without a thread to stop

  // Begins with "PK" but is no archive.
  const std::string fake = folder + "/fake.dat";
  WriteAll(fake, "PK this is not an archive at all, only text that starts like one");
  ZipReadStream reader;
  EXPECT_FALSE(reader.Open(fake));
  ReadContext context;
  ZipReadStream stream;
  EXPECT_FALSE(ReadFile(fake, context, &stream));
}

TEST(ZipStreams, FirstEntryOnlyAndEmptyArchives) {
  const std::string folder = TestFolder();
  const std::string two = folder + "/two.zip";
  MakeArchive(two, {{"first.bin", "first entry bytes"}, {"second.bin", "second"}});
  std::string entry;
  EXPECT_TRUE(ReadEntry(two, entry));
  EXPECT_EQ(entry, "first entry bytes");

  // An archive without entries (behind a few leading bytes, which the zip
  // library needs to find the directory of an empty archive).
  const std::string none = folder + "/none.zip";
  MakeArchive(none, {});
  WriteAll(none, "SFX:" + ReadAll(none));
  ZipReadStream stream;
  StreamHandle handle = stream.Open(none);
  ASSERT_TRUE(handle);
  char buffer[16];
  // Opening an archive without entries succeeds. The first Read gives 0 with Eof true, as at a
  // normal end, but Good is false.
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(stream.Eof());
  EXPECT_FALSE(stream.Good());
}

TEST(ZipStreams, DamagedEntryIsNoCleanEnd) {
  const std::string path = TestFolder() + "/damaged.zip";
  std::string payload;
  // Varied digits keep the compressed data far longer than 80 bytes, so the damage below cannot
  // reach the zip directory at the end of the file.
  for (int i = 0; i < 20000; ++i) payload += std::to_string(i * 7919 % 10007);
  MakeArchive(path, {{"protofile.dat", payload}});
  std::string bytes = ReadAll(path);
  // Flip bytes inside the compressed data (after the 30-byte local header and the name).
  for (std::size_t i = 60; i < 80; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  WriteAll(path, bytes);
  std::string entry;
  EXPECT_FALSE(ReadEntry(path, entry));
}

// An entry that declares more than the limit, or more than the ratio allows
// from its compressed bytes (zeros pack a thousand to one), is refused before
// anything is inflated; within both it reads whole.
TEST(ZipStreams, EntriesBeyondTheExpansionLimitsAreRefusedBeforeInflating) {
  const std::string path = TestFolder() + "/zeros.zip";
  const std::string zeros(2 << 20, '\0');
  MakeArchive(path, {{"protofile.dat", zeros}});
  // This is the size of the whole archive, which is larger than the entry's compressed bytes. If
  // even this times 100 is below 2097152, the entry surely exceeds the ratio of 100.
  const std::uint64_t packed = ReadAll(path).size();
  ASSERT_LT(packed * 100, zeros.size());
  struct Case {
    std::uint64_t maxBytes, maxRatio;
    std::string refusal;
  };
  const std::string declared = "compressed entry declares " + std::to_string(zeros.size()) + " bytes from ";
  // Each refused case breaks one limit only: 2097152 bytes against 1048576 with a generous ratio,
  // then a ratio of 100 with ample room. The last case sets the limit to exactly the entry's size,
  // which shows that the limit itself is still allowed.
  const Case cases[] = {
      {1 << 20, 2000, ", more than the limit of 1048576"},
      {16 << 20, 100, ", more than 100 times its compressed size"},
      {2 << 20, 2000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ZipReadStream stream;
    stream.SetExpansionLimits(c.maxBytes, c.maxRatio);
    StreamHandle handle = stream.Open(path);
    // Open succeeds even for an entry that is refused; the refusal shows as no bytes read, no Eof
    // and a text in Refusal.
    ASSERT_TRUE(handle);
    std::vector<char> buffer(1 << 16);
    std::uint64_t total = 0;
    for (std::size_t n; (n = stream.Read(buffer.data(), buffer.size())) > 0;) total += n;
    if (c.refusal.empty()) {
      EXPECT_EQ(stream.Refusal(), "");
      EXPECT_EQ(total, zeros.size());
      EXPECT_TRUE(stream.Eof());
      continue;
    }
    EXPECT_EQ(total, 0u);
    EXPECT_FALSE(stream.Eof());
    EXPECT_EQ(stream.Refusal().substr(0, declared.size()), declared);
    // Only the start and end of the text are compared, because the compressed size between them
    // depends on the zip library.
    EXPECT_EQ(stream.Refusal().substr(stream.Refusal().size() - c.refusal.size()), c.refusal);
  }
}
