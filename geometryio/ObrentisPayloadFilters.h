#pragma once
// Per-record payload compression of geometry files: snappy raw blocks or
// zlib streams, named in the file's metadata as "snappy" or "zip".
#include <cstddef>
#include <string>

// Largest decompressed payload accepted; a record cannot hold more.
constexpr std::size_t kMaxUncompressedPayload = 64u << 20;

void SnappyCompressPayload(std::string& payload);
// On a zlib failure the payload stays as it is.
void ZlibCompressPayload(std::string& payload);
// Both leave the payload unchanged when it does not decompress, or when it
// would decompress to more than kMaxUncompressedPayload bytes.
void SnappyUncompressPayload(std::string& payload);
void ZlibUncompressPayload(std::string& payload);
