#pragma once
// Registry of the message types of one record container: their full names,
// their type indices and the handlers that reading runs for each record.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace google::protobuf {
class MessageLite;
}

namespace hlvn::ProtoFile {

class ReadContext;

// A reading handler: the context and the record's payload after the payload filter.
using RecordHandler = std::function<void(ReadContext&, const std::string&)>;

// Parses a payload into message with a coded input stream at the library's
// default limits. A failed parse marks the context damaged and gives false.
// Defined in ReadContext.cpp, beside the context it marks, so that the
// registry stays below both contexts.
[[nodiscard]] bool ParsePayload(ReadContext& context, google::protobuf::MessageLite& message,
                  const std::string& payload);

class MessageRegistry {
 public:
  struct Entry {
    std::vector<RecordHandler> mHandlers;
    std::int32_t mTypeIndex = -1;
  };

  // A new name gets the next type index; a known name gets one more handler.
  void Add(const std::string& name, RecordHandler handler);

  // Enters message type T under its full name. The typed handler (may be
  // empty, as on the writing side) receives each record of the type parsed
  // into a fresh T; records that do not parse reach no handler.
  template <class T>
  void Register(std::function<void(ReadContext&, T&)> handler) {
    // descriptor() builds the schema's descriptors once per process.
    const std::string name(T::descriptor()->full_name());
    // One message per registration, parsed anew for every record: parsing
    // clears it first, and its cleared items are refilled instead of being
    // allocated again for each record.
    auto message = std::make_shared<T>();
    Add(name, [handler, message](ReadContext& context, const std::string& payload) {
      if (!handler) return;
      if (ParsePayload(context, *message, payload)) handler(context, *message);
    });
  }

  // Null when the name was never registered.
  const Entry* Find(const std::string& name) const;
  // Names in type-index order (the writing side's header).
  std::vector<std::string> Names() const;

  // Reading side: rebuilds the index table from a file's header. Position i
  // names the registry entry that records of type index i go to; names this
  // registry does not know leave their position empty.
  void BindFileNames(const std::vector<std::string>& names);
  // Entry for a type index of the file; null for an unknown or empty position.
  const Entry* EntryAt(std::uint32_t index) const;

 private:
  std::map<std::string, Entry> mEntries;
  std::vector<Entry*> mIndexTable;
};

}  // namespace hlvn::ProtoFile
