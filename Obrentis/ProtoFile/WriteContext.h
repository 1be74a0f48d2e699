#pragma once
// Writing side of the record container: the metadata text, the registry of
// message types, the queue of writer tasks that produce the records, and the
// numbers that records use to refer to objects.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Obrentis/ProtoFile/MessageRegistry.h"

namespace hlvn::ProtoFile {

// Transforms a record's payload in place (compression on write, decompression on read).
using PayloadFilter = std::function<void(std::string&)>;

class WriteContext {
 public:
  // A task: the context, the call index (0, 1, ... for repeated calls) and the
  // more flag, which is true on entry; a task that leaves it true is called
  // again before any later task.
  using Task = std::function<void(WriteContext&, std::int32_t callIndex, bool& more)>;

  // Size at which a chunk of output is handed to the stream.
  static constexpr std::size_t kChunkSize = 8192;
  static constexpr std::int32_t kPreambleValue = 6514;

  WriteContext();
  ~WriteContext();
  WriteContext(const WriteContext&) = delete;
  WriteContext& operator=(const WriteContext&) = delete;

  void SetMetadata(const std::string& text) { mMetadata = text; }
  const std::string& Metadata() const { return mMetadata; }
  MessageRegistry& Registry() { return mRegistry; }

  // Queues a one-shot task.
  void AddTask(std::function<void(WriteContext&)> task);
  // Queues a task that may ask to be called again.
  void AddTask(Task task);
  bool HasTasks() const { return !mTasks.empty(); }

  // The payload through the context's payload filter.
  void FilterPayload(std::string& payload) const;
  // Appends one framed record of a registered type to the pending output.
  // Throws std::logic_error for a name that was never registered.
  void WriteRecord(const std::string& name, const std::string& payload);

  // A new reference number for an object (1, 2, ... in call order); 0 for
  // null. An object that already has a number gets that number back.
  std::uint32_t NewRef(const void* object);
  // The number NewRef gave the object; 0 for null or an unnumbered object.
  std::uint32_t GetRef(const void* object) const;

  // The next piece of output: the preamble and header first, then at least
  // kChunkSize bytes of records per call until the queue runs empty.
  std::string NextChunk();

  void AddFinishingCallback(std::function<void()> callback) { mFinishing.push_back(std::move(callback)); }

 private:
  friend void SetPayloadFilter(WriteContext& context, PayloadFilter filter);

  struct TaskRecord {
    Task mTask;
    std::int32_t mCalls = 0;
  };

  std::int32_t mPreamble = kPreambleValue;
  std::string mMetadata;
  MessageRegistry mRegistry;
  std::deque<TaskRecord> mTasks;
  std::string mPending;
  std::map<const void*, std::uint32_t> mRefs;
  std::int32_t mRefCounter = 0;
  std::vector<std::function<void()>> mFinishing;
  bool mHeaderWritten = false;
  PayloadFilter mFilter;
};

// Replaces the context's payload filter; an empty filter leaves payloads as they are.
void SetPayloadFilter(WriteContext& context, PayloadFilter filter);

}  // namespace hlvn::ProtoFile
