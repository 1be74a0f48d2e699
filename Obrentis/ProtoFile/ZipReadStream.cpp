#include "Obrentis/ProtoFile/ZipReadStream.h"

#include <unzip.h>

#include <climits>
#include <cstdint>
#include <string>

namespace hlvn::ProtoFile {

// A destructor has no caller to tell of a failed close; a reader that needs
// the result closes the stream itself.
ZipReadStream::~ZipReadStream() { static_cast<void>(Close()); }

void ZipReadStream::SetExpansionLimits(std::uint64_t maxBytes, std::uint64_t maxRatio) {
  mMaxBytes = maxBytes;
  mMaxRatio = maxRatio > 0 ? maxRatio : 1;
}

StreamHandle ZipReadStream::Open(const std::string& path) {
  unzFile archive = unzOpen64(path.c_str());
  if (archive == nullptr) return StreamHandle();
  mArchive = archive;
  mFailed = false;
  mRemaining = 0;
  mRefusal.clear();
  // Only the first entry is read, whatever its name.
  unz_file_info64 info{};
  if (unzGoToFirstFile(archive) == UNZ_OK &&
      unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
    // The declared sizes are checked before a byte is inflated: a small
    // archive that declares gigabytes of zeros would otherwise cost minutes.
    const std::uint64_t declared = info.uncompressed_size;
    const std::uint64_t packed = info.compressed_size;
    const bool tooLarge = declared > mMaxBytes;
    const bool tooDense = packed < UINT64_MAX / mMaxRatio ? declared > packed * mMaxRatio : false;
    if (tooLarge || tooDense) {
      mRefusal = "compressed entry declares " + std::to_string(declared) + " bytes from " + std::to_string(packed) +
                 (tooLarge ? ", more than the limit of " + std::to_string(mMaxBytes)
                           : ", more than " + std::to_string(mMaxRatio) + " times its compressed size");
      mFailed = true;
    } else if (unzOpenCurrentFile(archive) == UNZ_OK) {
      mEntryOpen = true;
      mRemaining = static_cast<std::int64_t>(info.uncompressed_size);
    } else {
      mFailed = true;
    }
  }
  return MakeHandle();
}

std::size_t ZipReadStream::Read(char* buffer, std::size_t capacity) {
  if (!mEntryOpen || mFailed || mRemaining <= 0 || capacity == 0) return 0;
  const unsigned request = capacity > INT_MAX ? INT_MAX : static_cast<unsigned>(capacity);
  const int count = unzReadCurrentFile(static_cast<unzFile>(mArchive), buffer, request);
  if (count <= 0) {
    // A damaged entry, or one shorter than its recorded size.
    mFailed = true;
    return 0;
  }
  mRemaining -= count;
  if (mRemaining <= 0) {
    // The entry is read: closing it now checks its CRC before Eof is asked.
    if (mRemaining < 0 || unzCloseCurrentFile(static_cast<unzFile>(mArchive)) != UNZ_OK) mFailed = true;
    mEntryOpen = false;
  }
  return static_cast<std::size_t>(count);
}

bool ZipReadStream::Good() { return !mFailed && mRemaining > 0; }

bool ZipReadStream::Eof() { return !mFailed && mRemaining == 0; }

bool ZipReadStream::Close() {
  auto archive = static_cast<unzFile>(mArchive);
  if (archive == nullptr) return true;
  // Closing the entry checks its CRC once it has been read to the end.
  if (mEntryOpen && unzCloseCurrentFile(archive) != UNZ_OK) mFailed = true;
  mEntryOpen = false;
  unzClose(archive);
  mArchive = nullptr;
  return true;
}

}  // namespace hlvn::ProtoFile
