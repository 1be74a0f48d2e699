#pragma once
// Byte streams under the record container, and the plain-file streams.
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

namespace hlvn::ProtoFile {

class IStream;
// Handle returned by Open: it keeps the stream open, and releasing its last
// copy closes the stream (the stream object itself stays with its owner).
using StreamHandle = std::shared_ptr<IStream>;

class IStream {
 public:
  // Opens the path; an empty handle when that fails.
  virtual StreamHandle Open(const std::string& path) = 0;
  [[nodiscard]] virtual bool Close() = 0;
  // The stream is usable (no error so far).
  virtual bool Good() = 0;

 protected:
  ~IStream() = default;
  // A handle whose release calls Close on this stream.
  StreamHandle MakeHandle();
};

// Closes the stream; the deleter of every StreamHandle.
void CloseStream(IStream* stream);

class IWriteStream : public IStream {
 public:
  // Returns the number of bytes taken.
  virtual std::size_t Write(const char* data, std::size_t size) = 0;

 protected:
  ~IWriteStream() = default;
};

class IReadStream : public IStream {
 public:
  // Returns the number of bytes read, 0 when nothing more comes.
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
  // The end of the input was reached.
  virtual bool Eof() = 0;

 protected:
  ~IReadStream() = default;
};

// Plain binary file for writing; an existing file is truncated.
class WriteStream final : public IWriteStream {
 public:
  StreamHandle Open(const std::string& path) override;
  [[nodiscard]] bool Close() override;
  bool Good() override;
  // Always reports the full count; a failed write shows in Good.
  std::size_t Write(const char* data, std::size_t size) override;

 private:
  std::ofstream mFile;
};

// Plain binary file for reading.
class ReadStream final : public IReadStream {
 public:
  StreamHandle Open(const std::string& path) override;
  [[nodiscard]] bool Close() override;
  bool Good() override;
  std::size_t Read(char* buffer, std::size_t capacity) override;
  bool Eof() override;

 private:
  std::ifstream mFile;
  bool mEof = false;
  bool mFailed = false;
};

}  // namespace hlvn::ProtoFile
