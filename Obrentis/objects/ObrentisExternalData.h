#pragma once
// The "ExternalData" attribute of every unique object: a store of texts by key and
// name, written first among the attributes, rewritten into "<id>.json" after a save
// when the framework's own key is present, and read back on load.
#include <cstdint>
#include <map>
#include <string>

#include "Obrentis/base/ObrentisMessage.h"
#include "Obrentis/objects/ObrentisObject.h"

namespace obrentis {

class ObrentisCache;
class IObrentisSerializer;

struct ExternalDataStore {
  ObjectState mState = ObjectState::New;
  std::map<std::string, std::map<std::string, std::string>> mEntries;
};

// The key under which the framework keeps its own entries.
const std::string& FrameworkDataKey();

// The "ExternalData" block of a hand-written document; "" for an empty store.
std::string ExternalDataToText(const ExternalDataStore& store);

// After an object's save: when the store is due (New, Modified, save-everything or
// force) and holds the framework's key, rewrites "<id>.json" with it (separated
// layout) and marks the store Saved. A document that cannot be written gives
// 0x8800000d "Cannot write " + path and leaves the store's state as it was.
std::int32_t SaveExternalData(ExternalDataStore& store, const std::string& id,
                              IObrentisSerializer& serializer, std::int32_t flags, bool force,
                              const BoardPtr& board);

// Reads "ExternalData" of the object's document into the store. An "ExternalData"
// that is not an object of objects of texts gives 0x88000006 and leaves the store
// as it was.
std::int32_t LoadExternalData(ExternalDataStore& store, ObrentisCache& cache,
                              const std::string& id);

}  // namespace obrentis
