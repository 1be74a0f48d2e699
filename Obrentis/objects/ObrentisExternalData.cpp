/*
 * Keeps texts in a two-level map, by key and then by name, and moves them between memory and an
 * object's JSON document. ExternalDataToText renders the map as a block of text, while
 * SaveExternalData patches the framework's own entries into a document that is already on disk.
 * LoadExternalData replaces the map with what the cached document holds. The store's mState ties
 * these together: it helps decide whether a save is due, and changes to Saved or Loaded.
 */
#include "Obrentis/objects/ObrentisExternalData.h"

#include <json/value.h>

#include "Obrentis/objects/IObrentisSerializer.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"

namespace obrentis {

const std::string& FrameworkDataKey() {
  static const std::string key("3f6c2a9e-8b1d-4e57-a0c4-9d2e7b61f5a8");
  return key;
}

std::string ExternalDataToText(const ExternalDataStore& store) {
  if (store.mEntries.empty()) return std::string();
  std::string text = "\n\t\t\t\"ExternalData\" : \n\t\t\t{";
  bool firstKey = true;
  // std::map iterates in sorted order, so equal stores give equal text. The comma goes before each
  // entry but the first, which leaves none behind the last.
  for (const auto& [key, names] : store.mEntries) {
    if (!firstKey) text += ",";
    firstKey = false;
    text += "\n\t\t\t\t\"" + EscapeJsonString(key) + "\" : \n\t\t\t\t{";
    bool firstName = true;
    for (const auto& [name, value] : names) {
      if (!firstName) text += ",";
      firstName = false;
      text += "\n\t\t\t\t\t\"" + EscapeJsonString(name) + "\" : \"" + EscapeJsonString(value) + "\"";
    }
    text += "\n\t\t\t\t}";
  }
  text += "\n\t\t\t}";
  return text;
}

std::int32_t SaveExternalData(ExternalDataStore& store, const std::string& id,
                              IObrentisSerializer& serializer, std::int32_t flags, bool force,
                              const BoardPtr& board) {
  const std::string& folder = serializer.GetFolder();
  const bool due = store.mState == ObjectState::New || store.mState == ObjectState::Modified ||
                   (flags & kSaveAll) != 0 || force;
  const auto own = store.mEntries.find(FrameworkDataKey());
  // In format 0 a store without the framework's key ends here with its state unchanged. The test
  // also guarantees that own can be dereferenced further down.
  if (store.mEntries.empty() || !due ||
      (serializer.GetFormat() == 0 && own == store.mEntries.end())) {
    return 0;
  }
  // A folder that could not be made is caught by the check below.
  if (!folder.empty() && !IsDirectory(folder)) static_cast<void>(CreateFolders(folder));
  if (!IsDirectory(folder.empty() ? std::string(".") : folder)) return 0;
  // In the other format no file is touched; the store just counts as saved.
  if (serializer.GetFormat() != 0) {
    store.mState = ObjectState::Saved;
    return 0;
  }

  const std::string path = JoinFolderAndName(folder, id + ".json");
  Json::Value entries(Json::objectValue);
  for (const auto& [name, value] : own->second) entries[name] = value;
  LoadedJson loaded = ReadJsonFile(path);
  if (loaded.mOk) {
    Json::Value& root = loaded.mRoot;
    const Json::Value* data = FindMember(root, "data");
    // The shape is checked before the non-const operator[] below, which would otherwise create
    // missing members.
    const bool shaped = data && data->isArray() && !data->empty() && (*data)[0].isObject();
    if (!shaped) return PostError(board, status::kIncorrectSyntax, text::kIncorrectSyntax + path);
    Json::Value& attributes = root["data"][0]["attributes"];
    if (!attributes.isObject()) attributes = Json::Value(Json::objectValue);
    Json::Value& external = attributes["ExternalData"];
    if (!external.isObject()) external = Json::Value(Json::objectValue);
    // Replaces the framework's entries as a whole, so a name no longer in the store disappears
    // from the file; other keys under "ExternalData" stay.
    external[FrameworkDataKey()] = entries;
    if (!WriteFileContents(path, JsonValueToText(root, 0))) {
      return PostError(board, status::kWriteFailed, text::kCannotWrite + path);
    }
  }
  store.mState = ObjectState::Saved;
  return 0;
}

std::int32_t LoadExternalData(ExternalDataStore& store, ObrentisCache& cache,
                              const std::string& id) {
  Json::Value document;
  const std::int32_t result = cache.GetObjectJson(id, document);
  if (result != 0) return result;
  const Json::Value* attributes = FindMember(document, "attributes");
  const Json::Value* external = attributes ? FindMember(*attributes, "ExternalData") : nullptr;
  if (external) {
    // Checked whole before anything changes: an object of objects of texts.
    if (!external->isObject()) return status::kIncorrectSyntax;
    for (const Json::Value& names : *external) {
      if (!names.isObject()) return status::kIncorrectSyntax;
      for (const Json::Value& value : names) {
        if (!IsTextLike(value)) return status::kIncorrectSyntax;
      }
    }
  }
  // Runs after the checks, so a malformed document leaves the old entries in place. A document
  // without "ExternalData" empties the store but keeps its state.
  store.mEntries.clear();
  if (external) {
    for (const std::string& key : external->getMemberNames()) {
      const Json::Value& names = (*external)[key];
      for (const std::string& name : names.getMemberNames()) {
        // The outer key comes into being with its first name, so a key holding an empty object is
        // not carried into the store.
        store.mEntries[key][name] = names[name].asString();
      }
    }
    store.mState = ObjectState::Loaded;
  }
  return 0;
}

}  // namespace obrentis
