#pragma once
// Writes the container's bytes as the single entry "protofile.dat" of a new
// zip archive. Write only queues a copy of the bytes; a writer thread of the
// stream compresses them into the entry while the caller builds the next chunk.
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "Obrentis/ProtoFile/Streams.h"

namespace hlvn::ProtoFile {

class ZipWriteStream final : public IWriteStream {
 public:
  ZipWriteStream();
  ~ZipWriteStream();
  ZipWriteStream(const ZipWriteStream&) = delete;
  ZipWriteStream& operator=(const ZipWriteStream&) = delete;

  // Creates the archive (replacing a file of that name) and starts the
  // writer thread; an empty handle, and no thread, when that fails.
  StreamHandle Open(const std::string& path) override;
  // Waits until every queued byte is in the entry, stops the thread and
  // closes the entry and the archive.
  [[nodiscard]] bool Close() override;
  // The archive was opened and no archive call has failed so far.
  bool Good() override;
  std::size_t Write(const char* data, std::size_t size) override;

 private:
  void WriterThread();

  void* mArchive = nullptr;
  std::thread mThread;
  std::mutex mLock;
  std::condition_variable mWake;
  std::list<std::string> mPending;
  bool mStop = false;
  std::atomic<bool> mFailed{false};
  bool mOpened = false;
};

}  // namespace hlvn::ProtoFile
