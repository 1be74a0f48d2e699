/*
 * Turns queued tasks into the container's bytes, one chunk at a time. NextChunk runs the tasks,
 * their WriteRecord calls append framed records to mPending, and NextChunk moves those bytes into
 * the chunk it returns. The first call writes the registry's names into the header, so types
 * registered later are missing from it.
 */
#include "Obrentis/ProtoFile/WriteContext.h"

#include <stdexcept>

#include "ProtoFile.pb.h"
#include "platform/Error.h"

namespace hlvn::ProtoFile {

namespace {

// Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes AC 02
// in hex.
void AppendVarint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Lowest byte first whatever the machine's byte order: 6514 becomes 72 19 00 00 in hex.
void AppendUint32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

WriteContext::WriteContext() = default;

// Callbacks run in the order they were added, before any member is destroyed.
WriteContext::~WriteContext() {
  for (auto& callback : mFinishing) {
    if (callback) callback();
  }
}

void WriteContext::AddTask(std::function<void(WriteContext&)> task) {
  mTasks.push_back({[task = std::move(task)](WriteContext& context, std::int32_t, bool& more) {
                      if (task) task(context);
                      more = false;
                    },
                    0});
}

void WriteContext::AddTask(Task task) { mTasks.push_back({std::move(task), 0}); }

void WriteContext::FilterPayload(std::string& payload) const {
  if (mFilter) mFilter(payload);
}

// The length counts the bytes as passed in, so any filtering has to happen before this call.
void WriteContext::WriteRecord(const std::string& name, const std::string& payload) {
  const MessageRegistry::Entry* entry = mRegistry.Find(name);
  if (entry == nullptr) throw tovrane::LogicError("WriteRecord: message type not registered: " + name);
  AppendVarint(mPending, static_cast<std::uint32_t>(entry->mTypeIndex));
  AppendVarint(mPending, static_cast<std::uint32_t>(payload.size()));
  mPending += payload;
}

// Objects are told apart by address alone; one freed during writing could pass its number to
// another object at the same address.
std::uint32_t WriteContext::NewRef(const void* object) {
  if (object == nullptr) return 0;
  const auto found = mRefs.find(object);
  if (found != mRefs.end()) return found->second;
  const auto number = static_cast<std::uint32_t>(++mRefCounter);
  mRefs.emplace(object, number);
  return number;
}

std::uint32_t WriteContext::GetRef(const void* object) const {
  if (object == nullptr) return 0;
  const auto found = mRefs.find(object);
  return found == mRefs.end() ? 0 : found->second;
}

std::string WriteContext::NextChunk() {
  std::string chunk;
  if (!mHeaderWritten) {
    mHeaderWritten = true;
    AppendUint32(chunk, static_cast<std::uint32_t>(mPreamble));
    AppendUint32(chunk, static_cast<std::uint32_t>(mMetadata.size()));
    chunk += mMetadata;
    hlvn::ProtoFilePB::Header header;
    for (const std::string& name : mRegistry.Names()) header.mutable_registry()->add_message(name);
    const std::string bytes = header.SerializeAsString();
    AppendVarint(chunk, static_cast<std::uint32_t>(bytes.size()));
    chunk += bytes;
    return chunk;
  }
  while (!mTasks.empty() && chunk.size() < kChunkSize) {
    // A task may queue more tasks while it runs: push_back on a deque keeps this reference valid
    // and the front in place.
    TaskRecord& record = mTasks.front();
    bool more = true;
    const std::int32_t index = record.mCalls++;
    record.mTask(*this, index, more);
    if (chunk.empty()) {
      chunk.swap(mPending);
    } else {
      chunk += mPending;
      mPending.clear();
    }
    if (!more) mTasks.pop_front();
  }
  return chunk;
}

void SetPayloadFilter(WriteContext& context, PayloadFilter filter) { context.mFilter = std::move(filter); }

}  // namespace hlvn::ProtoFile
