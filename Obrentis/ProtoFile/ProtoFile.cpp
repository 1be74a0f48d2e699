/*
 * Drives a context against a byte stream, the caller's or a local plain file. Writing pulls chunks
 * until the context's tasks run out; reading parses after each block, so handlers run before the
 * whole file is in.
 */
#include "Obrentis/ProtoFile/ProtoFile.h"

#include <vector>

namespace hlvn::ProtoFile {

namespace {
constexpr std::size_t kReadBlockSize = 8192;
}

bool WriteFile(const std::string& path, WriteContext& context, IWriteStream* stream) {
  // Declared before the handle, so an early return releases the handle, and so closes the stream,
  // while the stream still exists.
  WriteStream local;
  IWriteStream& target = stream != nullptr ? *stream : local;
  StreamHandle handle = target.Open(path);
  if (!handle) return false;
  while (context.HasTasks()) {
    const std::string chunk = context.NextChunk();
    if (target.Write(chunk.data(), chunk.size()) != chunk.size()) return false;
  }
  const bool good = target.Good();
  // Closing flushes; an error there (a full disk, a failed archive close) counts too.
  handle.reset();
  return good && target.Good();
}

bool ReadFile(const std::string& path, ReadContext& context, IReadStream* stream) {
  ReadStream local;
  IReadStream& source = stream != nullptr ? *stream : local;
  StreamHandle handle = source.Open(path);
  if (!handle) return false;
  std::vector<char> block(kReadBlockSize);
  for (;;) {
    const std::size_t count = source.Read(block.data(), block.size());
    if (count == 0) break;
    context.Append(block.data(), count);
    context.Parse(false);
    if (context.Damaged()) break;
  }
  bool result = source.Eof() && !context.Damaged();
  if (result) {
    // Non-final parsing waits for 32 bytes per record, so a last record of 10 bytes is dispatched
    // only here.
    context.Parse(true);
    result = context.Complete();
  }
  handle.reset();
  return result;
}

}  // namespace hlvn::ProtoFile
