/*
 * Ties a stream's open state to a shared handle and implements the plain-file streams. The
 * handle's deleter calls Close instead of delete, so the stream object must outlive every copy of
 * its handle.
 */
#include "Obrentis/ProtoFile/Streams.h"

namespace hlvn::ProtoFile {

void CloseStream(IStream* stream) {
  if (stream != nullptr) stream->Close();
}

StreamHandle IStream::MakeHandle() { return StreamHandle(this, &CloseStream); }

StreamHandle WriteStream::Open(const std::string& path) {
  mFile.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!mFile.is_open()) return StreamHandle();
  return MakeHandle();
}

// A flush that fails while closing sets the file's failbit, so it shows in Good, not in the return
// value.
bool WriteStream::Close() {
  if (mFile.is_open()) mFile.close();
  return true;
}

bool WriteStream::Good() { return !mFile.fail() && !mFile.bad(); }

std::size_t WriteStream::Write(const char* data, std::size_t size) {
  mFile.write(data, static_cast<std::streamsize>(size));
  return size;
}

StreamHandle ReadStream::Open(const std::string& path) {
  mFile.open(path, std::ios::binary | std::ios::in);
  if (!mFile.is_open()) return StreamHandle();
  mEof = false;
  mFailed = false;
  return MakeHandle();
}

bool ReadStream::Close() {
  if (mFile.is_open()) mFile.close();
  return true;
}

bool ReadStream::Good() { return mFile.is_open() && !mFailed; }

std::size_t ReadStream::Read(char* buffer, std::size_t capacity) {
  if (mEof || mFailed || capacity == 0) return 0;
  mFile.read(buffer, static_cast<std::streamsize>(capacity));
  const std::size_t count = static_cast<std::size_t>(mFile.gcount());
  // A short read sets eofbit and failbit together, so the end is tested first. With blocks of
  // 8192, a 10000-byte file ends on a read of 1808, an 8192-byte file on a second read of 0.
  if (mFile.eof()) {
    mEof = true;
  } else if (mFile.fail()) {
    mFailed = true;
  }
  return count;
}

bool ReadStream::Eof() { return mEof; }

}  // namespace hlvn::ProtoFile
