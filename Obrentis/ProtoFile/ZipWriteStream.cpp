#include "Obrentis/ProtoFile/ZipWriteStream.h"

#include <zip.h>

#include <climits>

namespace hlvn::ProtoFile {

namespace {
// The name of the archive's one entry.
const char* const kEntryName = "protofile.dat";
}  // namespace

ZipWriteStream::ZipWriteStream() = default;

ZipWriteStream::~ZipWriteStream() {
  // A stream whose handle was never released still stops its thread; the
  // writer that wants the archive closes it itself and checks the result.
  if (mThread.joinable()) static_cast<void>(Close());
}

StreamHandle ZipWriteStream::Open(const std::string& path) {
  zipFile archive = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (archive == nullptr) return StreamHandle();
  zip_fileinfo info{};
  if (zipOpenNewFileInZip(archive, kEntryName, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION) != ZIP_OK) {
    mFailed = true;
  }
  mArchive = archive;
  mOpened = true;
  mStop = false;
  mThread = std::thread(&ZipWriteStream::WriterThread, this);
  return MakeHandle();
}

std::size_t ZipWriteStream::Write(const char* data, std::size_t size) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mPending.emplace_back(data, size);
  }
  mWake.notify_one();
  return size;
}

void ZipWriteStream::WriterThread() {
  std::list<std::string> taken;
  std::unique_lock<std::mutex> guard(mLock);
  for (;;) {
    mWake.wait(guard, [this] { return mStop || !mPending.empty(); });
    if (mPending.empty() && mStop) return;
    taken.swap(mPending);
    guard.unlock();
    // Buffers go into the entry in the order they were written.
    for (const std::string& buffer : taken) {
      const char* data = buffer.data();
      std::size_t left = buffer.size();
      while (left > 0 && !mFailed) {
        const unsigned part = left > UINT_MAX ? UINT_MAX : static_cast<unsigned>(left);
        if (zipWriteInFileInZip(static_cast<zipFile>(mArchive), data, part) != ZIP_OK) mFailed = true;
        data += part;
        left -= part;
      }
    }
    taken.clear();
    guard.lock();
  }
}

bool ZipWriteStream::Close() {
  if (!mThread.joinable()) return true;
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStop = true;
  }
  mWake.notify_one();
  // The thread drains what is pending before it sees the stop.
  mThread.join();
  auto archive = static_cast<zipFile>(mArchive);
  if (zipCloseFileInZip(archive) != ZIP_OK) mFailed = true;
  if (zipClose(archive, nullptr) != ZIP_OK) mFailed = true;
  mArchive = nullptr;
  return true;
}

bool ZipWriteStream::Good() { return mOpened && !mFailed; }

}  // namespace hlvn::ProtoFile
