#include "geometryio/ObrentisPayloadFilters.h"

#include <snappy.h>
#include <zlib.h>

#include <algorithm>

namespace {

// The filters swap their result into the payload; the payload's former
// storage stays here for the next record of this thread.
std::string& Scratch() {
  thread_local std::string scratch;
  return scratch;
}

// Records stay near 3 MiB; a larger buffer (left by a payload that would not
// decompress within the cap) is given back rather than kept for the thread.
void TrimScratch() {
  constexpr std::size_t kKeep = 8u << 20;
  if (Scratch().capacity() > kKeep) std::string().swap(Scratch());
}

}  // namespace

void SnappyCompressPayload(std::string& payload) {
  std::string& compressed = Scratch();
  snappy::Compress(payload.data(), payload.size(), &compressed);
  payload.swap(compressed);
}

void ZlibCompressPayload(std::string& payload) {
  uLongf length = compressBound(static_cast<uLong>(payload.size()));
  std::string& compressed = Scratch();
  compressed.resize(length);
  if (compress(reinterpret_cast<Bytef*>(compressed.data()), &length,
               reinterpret_cast<const Bytef*>(payload.data()), static_cast<uLong>(payload.size())) != Z_OK)
    return;
  compressed.resize(length);
  payload.swap(compressed);
}

void SnappyUncompressPayload(std::string& payload) {
  std::size_t length = 0;
  // The stated length is not trusted beyond the cap.
  if (!snappy::GetUncompressedLength(payload.data(), payload.size(), &length) || length == 0 ||
      length > kMaxUncompressedPayload)
    return;
  std::string& output = Scratch();
  if (snappy::Uncompress(payload.data(), payload.size(), &output)) payload.swap(output);
  TrimScratch();
}

void ZlibUncompressPayload(std::string& payload) {
  if (payload.empty()) return;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return;
  stream.next_in = reinterpret_cast<Bytef*>(payload.data());
  stream.avail_in = static_cast<uInt>(payload.size());
  // Grows by doubling from twice the input, never beyond the cap.
  std::string& output = Scratch();
  output.resize(std::min<std::size_t>(2 * payload.size(), kMaxUncompressedPayload));
  std::size_t produced = 0;
  int status = Z_OK;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
    stream.avail_out = static_cast<uInt>(output.size() - produced);
    status = inflate(&stream, Z_FINISH);
    produced = output.size() - stream.avail_out;
    if (status == Z_STREAM_END) break;
    const bool needsRoom = (status == Z_BUF_ERROR || status == Z_OK) && stream.avail_out == 0;
    if (!needsRoom || output.size() >= kMaxUncompressedPayload) break;
    output.resize(std::min<std::size_t>(2 * output.size(), kMaxUncompressedPayload));
  }
  inflateEnd(&stream);
  // Only a complete stream replaces the payload.
  if (status == Z_STREAM_END) {
    output.resize(produced);
    payload.swap(output);
  }
  TrimScratch();
}
