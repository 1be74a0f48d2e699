#include "Obrentis/ProtoFile/ReadContext.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include "ProtoFile.pb.h"

namespace hlvn::ProtoFile {

// Declared beside the registry, whose typed handlers call it; defined here
// because a failed parse is the reading context's damage.
bool ParsePayload(ReadContext& context, google::protobuf::MessageLite& message,
                  const std::string& payload) {
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                               static_cast<int>(payload.size()));
  const bool ok = message.ParseFromCodedStream(&input) && input.ConsumedEntireMessage();
  if (!ok) context.MarkDamaged();
  return ok;
}

namespace {

// Bytes to wait for before a stage runs, unless the input has ended.
constexpr std::size_t kPreambleSize = 8;
constexpr std::size_t kHeaderWait = 24;
constexpr std::size_t kRecordWait = 32;
constexpr std::size_t kMaxVarintBytes = 10;

enum class VarintResult { Ok, Short, Bad };

// Base-128 varint of up to ten bytes; bits above 32 are dropped.
VarintResult ReadVarint(const std::string& buffer, std::size_t& position, std::uint32_t& value) {
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
    if (position + i >= buffer.size()) return VarintResult::Short;
    const auto byte = static_cast<std::uint8_t>(buffer[position + i]);
    if (i < 5) result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      position += i + 1;
      value = static_cast<std::uint32_t>(result);
      return VarintResult::Ok;
    }
  }
  return VarintResult::Bad;
}

std::uint32_t ReadUint32(const std::string& buffer, std::size_t position) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(buffer[position + i])) << (8 * i);
  return value;
}

}  // namespace

ReadContext::ReadContext() = default;

ReadContext::~ReadContext() {
  for (auto& callback : mFinishing) {
    if (callback) callback();
  }
}

void ReadContext::Append(const char* data, std::size_t size) {
  if (mDamaged) return;  // nothing more is parsed; do not hold the rest of the file
  mInput.append(data, size);
}

bool ReadContext::Complete() const {
  return mPreambleParsed && mHeaderParsed && !mDamaged && mInput.size() == mConsumed;
}

void ReadContext::Parse(bool final) {
  if (mDamaged) return;
  if (!mPreambleParsed) ParsePreamble(final);
  if (mDamaged || !mPreambleParsed || mInput.empty()) return;
  if (!mHeaderParsed) ParseHeader(final);
  if (mDamaged || !mHeaderParsed || mInput.empty()) return;
  ParseRecords(final);
}

void ReadContext::ParsePreamble(bool final) {
  if (mInput.size() < kPreambleSize) {
    if (final) mDamaged = true;
    return;
  }
  // The preamble value (bytes 0-3) is not compared: any four bytes are read the same way.
  const std::uint32_t length = ReadUint32(mInput, 4);
  if (length > kMaxRecordSize) {
    mDamaged = true;
    return;
  }
  if (mInput.size() - kPreambleSize < length) {
    if (final) mDamaged = true;
    return;
  }
  mMetadata.assign(mInput, kPreambleSize, length);
  mInput.erase(0, kPreambleSize + length);
  mPreambleParsed = true;
  if (mMetadataHandler) mMetadataHandler(*this, mMetadata);
}

void ReadContext::ParseHeader(bool final) {
  if (!final && mInput.size() < kHeaderWait) return;
  std::size_t position = 0;
  std::uint32_t length = 0;
  const VarintResult result = ReadVarint(mInput, position, length);
  if (result == VarintResult::Bad || length > kMaxRecordSize) {
    mDamaged = true;
    return;
  }
  if (result == VarintResult::Short || mInput.size() - position < length) {
    if (final) mDamaged = true;
    return;
  }
  hlvn::ProtoFilePB::Header header;
  google::protobuf::io::CodedInputStream input(
      reinterpret_cast<const std::uint8_t*>(mInput.data() + position), static_cast<int>(length));
  if (!header.ParseFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
    mDamaged = true;
    return;
  }
  const auto& names = header.registry().message();
  mRegistry.BindFileNames(std::vector<std::string>(names.begin(), names.end()));
  mInput.erase(0, position + length);
  mHeaderParsed = true;
}

void ReadContext::ParseRecords(bool final) {
  while (!mDamaged) {
    if (mConsumed == mInput.size()) {
      mInput.clear();
      mConsumed = 0;
      return;
    }
    if (!final && mInput.size() - mConsumed < kRecordWait) break;
    std::size_t position = mConsumed;
    std::uint32_t typeIndex = 0;
    std::uint32_t length = 0;
    VarintResult result = ReadVarint(mInput, position, typeIndex);
    if (result == VarintResult::Ok) result = ReadVarint(mInput, position, length);
    if (result == VarintResult::Bad) {
      mDamaged = true;
      break;
    }
    if (result == VarintResult::Short) {
      if (final) mDamaged = true;
      break;
    }
    // A record beyond the limit is refused at once instead of being buffered.
    if (length > kMaxRecordSize) {
      mDamaged = true;
      break;
    }
    if (mInput.size() - position < length) {
      if (final) mDamaged = true;
      break;
    }
    // Types the reader did not register, and indices beyond the header's
    // list, are passed over.
    const MessageRegistry::Entry* entry = mRegistry.EntryAt(typeIndex);
    if (entry != nullptr && !entry->mHandlers.empty()) {
      // One payload buffer for all records: its storage is reused.
      mPayload.assign(mInput, position, length);
      if (mFilter) mFilter(mPayload);
      for (const RecordHandler& handler : entry->mHandlers) {
        if (mDamaged) break;
        if (handler) handler(*this, mPayload);
      }
    }
    mConsumed = static_cast<std::uint32_t>(position + length);
  }
  DropConsumed();
}

void ReadContext::DropConsumed() {
  if (mConsumed == 0) return;
  mInput.erase(0, mConsumed);
  mConsumed = 0;
}

void SetPayloadFilter(ReadContext& context, PayloadFilter filter) { context.mFilter = std::move(filter); }

}  // namespace hlvn::ProtoFile
