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

  // The most bytes an entry may expand to, and how many times its compressed
  // size. An entry that declares more is refused before anything is inflated
  // (Refusal says why), and inflating stops at the limit whatever the entry
  // declared. Set before Open; no limit by default.
  void SetExpansionLimits(std::uint64_t maxBytes, std::uint64_t maxRatio);
  // Why the entry was refused; empty when it was not.
  const std::string& Refusal() const { return mRefusal; }

  // Opens the archive and its first entry; an empty handle when the file is
  // no readable archive. An archive without entries reads as empty.
  StreamHandle Open(const std::string& path) override;
  [[nodiscard]] bool Close() override;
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
  std::uint64_t mMaxBytes = UINT64_MAX;
  std::uint64_t mMaxRatio = UINT64_MAX;
  std::string mRefusal;
};

}  // namespace hlvn::ProtoFile
