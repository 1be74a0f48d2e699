#pragma once
// Reading side of the record container: bytes are pushed in as they arrive
// and parsed incrementally; each complete record goes, after the payload
// filter, to the handlers registered for its type.
//
// Damage is remembered: input that ends inside the preamble, the header or a
// record, a metadata or record length beyond 64 MiB, a header or payload that
// does not parse, all mark the context damaged, and nothing is dispatched
// after that.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Obrentis/ProtoFile/MessageRegistry.h"
#include "Obrentis/ProtoFile/WriteContext.h"

namespace hlvn::ProtoFile {

class ReadContext {
 public:
  using MetadataHandler = std::function<void(ReadContext&, const std::string&)>;

  // Largest metadata text, header or record payload accepted (the coded
  // stream's default limit).
  static constexpr std::uint32_t kMaxRecordSize = 64u << 20;

  ReadContext();
  ~ReadContext();
  ReadContext(const ReadContext&) = delete;
  ReadContext& operator=(const ReadContext&) = delete;

  MessageRegistry& Registry() { return mRegistry; }
  const std::string& Metadata() const { return mMetadata; }
  // Called with the metadata text before any record is parsed.
  void SetMetadataHandler(MetadataHandler handler) { mMetadataHandler = std::move(handler); }

  // Reference numbers of the objects that reading handlers built.
  std::map<std::uint32_t, void*>& Objects() { return mObjects; }

  // Appends received bytes to the input buffer.
  void Append(const char* data, std::size_t size);
  // Parses what is buffered; final marks the end of the input.
  void Parse(bool final);

  void MarkDamaged() { mDamaged = true; }
  bool Damaged() const { return mDamaged; }
  // The input so far forms a whole container: preamble and header parsed,
  // nothing left unconsumed, no damage.
  bool Complete() const;

  void AddFinishingCallback(std::function<void()> callback) { mFinishing.push_back(std::move(callback)); }

 private:
  friend void SetPayloadFilter(ReadContext& context, PayloadFilter filter);

  void ParsePreamble(bool final);
  void ParseHeader(bool final);
  void ParseRecords(bool final);
  void DropConsumed();

  std::int32_t mPreamble = WriteContext::kPreambleValue;
  std::string mMetadata;
  MessageRegistry mRegistry;
  std::map<std::uint32_t, void*> mObjects;
  std::string mInput;
  std::string mPayload;
  std::uint32_t mConsumed = 0;
  std::vector<std::function<void()>> mFinishing;
  bool mPreambleParsed = false;
  bool mHeaderParsed = false;
  bool mDamaged = false;
  PayloadFilter mFilter;
  MetadataHandler mMetadataHandler;
};

void SetPayloadFilter(ReadContext& context, PayloadFilter filter);

}  // namespace hlvn::ProtoFile
