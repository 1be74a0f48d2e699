#pragma once
// Reads the uncompressed bytes of the first entry of a zip archive.
#include <cstdint>
#include <string>

#include "Obrentis/ProtoFile/Streams.h"

namespace hlvn::ProtoFile {

class ZipReadStream final : public IReadStream {
 public:
  ZipReadStream() = default;
  ~ZipReadStream();
  ZipReadStream(const ZipReadStream&) = delete;
  ZipReadStream& operator=(const ZipReadStream&) = delete;

  // Opens the archive and its first entry; an empty handle when the file is
  // no readable archive. An archive without entries reads as empty.
  StreamHandle Open(const std::string& path) override;
  bool Close() override;
  // Bytes remain to be read and no read has failed.
  bool Good() override;
  // A failed read of the archive counts 0 and makes Good false.
  std::size_t Read(char* buffer, std::size_t capacity) override;
  // The whole entry has been read.
  bool Eof() override;

 private:
  void* mArchive = nullptr;
  bool mEntryOpen = false;
  bool mFailed = false;
  std::int64_t mRemaining = 0;
};

}  // namespace hlvn::ProtoFile
