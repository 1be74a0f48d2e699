/*
 * Serves objects' JSON documents by identifier, from one project file or from a folder with a file
 * per object. Create chooses the layout: a project file is read whole at once, while a cache over
 * separate files starts empty. GetObjectJson and GetRelationships look in the shared mDocuments
 * map and let ReadDocument fill a gap from the folder. Documents are checked before they enter the
 * map, so lookups rely on valid identifiers as keys.
 */
#include "Obrentis/objects/ObrentisCache.h"

#include <algorithm>

#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/base/ObrentisUniqueId.h"

namespace obrentis {
namespace {

// A static value, so that functions returning a reference have something lasting to point to when
// nothing was found.
const Json::Value& NullValue() {
  static const Json::Value null;
  return null;
}

// The text of a member that is a JSON string; "" otherwise.
std::string StringMember(const Json::Value& value, const char* key) {
  const Json::Value* member = FindMember(value, key);
  return member && member->isString() ? member->asString() : std::string();
}

// The object document of "<id>.json": the first element of its "data".
const Json::Value* FirstDataElement(const Json::Value& root) {
  const Json::Value* data = FindMember(root, "data");
  if (!data || !data->isArray() || data->empty()) return nullptr;
  const Json::Value& element = (*data)[0];
  return element.isObject() ? &element : nullptr;
}

// Whether the parsed root of a file is an object document: "data" holds exactly one
// object with text "type" and "id", the id equal to the file's stem ignoring case.
bool IsObjectDocument(const PathParts& parts, const Json::Value& root) {
  const Json::Value* data = FindMember(root, "data");
  if (!data || !data->isArray() || data->size() != 1) return false;
  const Json::Value& element = (*data)[0];
  if (!element.isObject()) return false;
  const Json::Value* type = FindMember(element, "type");
  const Json::Value* id = FindMember(element, "id");
  if (!type || !type->isString() || !id || !id->isString()) return false;
  return ToLower(parts.mStem) == ToLower(id->asString());
}

}  // namespace

// Returns null when the path is neither a "project.json" nor a folder, or when the project file
// cannot be read. Matching identifiers are appended to idsFound only by the folder scan, which
// runs when no identifier is given.
std::unique_ptr<ObrentisCache> ObrentisCache::Create(const std::string& path,
                                                     const std::string& typeName,
                                                     std::vector<std::string>& idsFound,
                                                     const std::string& identifier) {
  const PathParts parts = SplitPath(path);
  if (parts.mStem == "project" && parts.mExtension == ".json") return FromProjectFile(path);
  if (!IsDirectory(path)) return nullptr;

  // A load by identifier reads the documents the object reaches and no others:
  // a stray file of the folder (a pipe, a device, a huge array) is never opened.
  if (!identifier.empty()) {
    const std::string projectFile = JoinFolderAndName(path, "project.json");
    // The validity test comes first, so no path is built from a malformed identifier. The project
    // file is used only if the object has no file of its own and "project.json" exists.
    if (!IsValidId(identifier, true) || PathExists(JoinFolderAndName(path, identifier + ".json")) ||
        !PathExists(projectFile)) {
      return std::make_unique<ObrentisCache>(path, SaveFormat::SeparatedFiles);
    }
    return FromProjectFile(projectFile);
  }

  const std::string lowerType = ToLower(typeName);
  int documents = 0;
  std::string projectFile;
  // Sorted by bytes, so that the file system's order never decides which
  // "project.json" is taken.
  for (const std::string& entry : SortedFolderListing(path)) {
    const PathParts entryParts = SplitPath(entry);
    if (entryParts.mExtension.empty() || ToLower(entryParts.mExtension) != ".json") continue;
    const std::string stem = ToLower(entryParts.mStem);
    // Names such as "ab.file1.json" are passed over without being opened.
    if (stem.find(".file") != std::string::npos) continue;
    if (stem == "project") {
      projectFile = entry;
      continue;
    }
    // Each candidate is parsed once: the object-file check runs on the parsed root.
    if (!PathExists(entry) || EndsWith(entryParts.mStem, ".relationships")) continue;
    const LoadedJson loaded = ReadJsonFile(entry);
    if (!loaded.mOk || !IsObjectDocument(entryParts, loaded.mRoot)) continue;
    // Counted before the type is compared: a folder of objects of other types is still a separated
    // layout, only with no identifiers found.
    ++documents;
    const Json::Value* element = FirstDataElement(loaded.mRoot);
    if (!element) continue;
    const std::string id = StringMember(*element, "id");
    if (ToLower(StringMember(*element, "type")) == lowerType && IsValidId(id, true)) {
      idsFound.push_back(id);
    }
  }
  // A single object document outweighs a "project.json" beside it; the project file is used only
  // when the scan counted none.
  if (documents > 0 || projectFile.empty()) {
    return std::make_unique<ObrentisCache>(path, SaveFormat::SeparatedFiles);
  }
  return FromProjectFile(projectFile);
}

// Reads all documents of the project file into the map. Elements without a valid text id are
// skipped silently, and of two with the same id the later one replaces the earlier.
std::unique_ptr<ObrentisCache> ObrentisCache::FromProjectFile(const std::string& path) {
  const PathParts parts = SplitPath(path);
  if (parts.mStem != "project" || parts.mExtension != ".json") return nullptr;
  LoadedJson loaded = ReadJsonFile(path);
  if (!loaded.mOk) return nullptr;
  auto cache = std::make_unique<ObrentisCache>(parts.mFolder, SaveFormat::OneFile);
  const Json::Value* data = FindMember(loaded.mRoot, "data");
  if (data && (data->isArray() || data->isObject())) {
    for (const Json::Value& element : *data) {
      const Json::Value* idValue = FindMember(element, "id");
      if (!idValue || !IsTextLike(*idValue)) continue;
      const std::string id = idValue->asString();
      if (IsValidId(id, true)) cache->mDocuments[id] = element;
    }
  }
  return cache;
}

// Reads "<id>.json", merges in its relationships file and stores the result only after every
// check. A failed read leaves no entry, so the next request tries the disk again. Callers must
// have validated the id, as it becomes part of a path.
std::int32_t ObrentisCache::ReadDocument(const std::string& id) {
  const std::string path = JoinFolderAndName(mFolder, id + ".json");
  if (!PathExists(path)) return status::kNotFound;
  const LoadedJson loaded = ReadJsonFile(path);
  if (!loaded.mOk) return status::kCannotLoad;
  const Json::Value* element = FirstDataElement(loaded.mRoot);
  if (!element) return status::kIncorrectSyntax;
  Json::Value document = *element;

  const std::string relationshipsPath = JoinFolderAndName(mFolder, id + ".relationships.json");
  if (PathExists(relationshipsPath)) {
    const LoadedJson related = ReadJsonFile(relationshipsPath);
    if (!related.mOk) return status::kCannotLoad;
    if (!related.mRoot.isObject() && !related.mRoot.isNull()) return status::kIncorrectSyntax;
    const Json::Value* relationships = FindMember(related.mRoot, "relationships");
    // Relationships from the separate file replace any that the object document holds itself; a
    // missing or null member leaves those in place.
    if (relationships && !relationships->isNull()) document["relationships"] = *relationships;
  }
  // Checked after the merge, so it covers both sources, and GetRelationships can return what this
  // function stored without testing its type.
  if (const Json::Value* relationships = FindMember(document, "relationships");
      relationships && !relationships->isNull() && !relationships->isObject()) {
    return status::kIncorrectSyntax;
  }

  const Json::Value* idValue = FindMember(document, "id");
  if (idValue && !IsTextLike(*idValue)) return status::kIncorrectSyntax;
  const std::string storedId = idValue ? idValue->asString() : std::string();
  if (!IsValidId(storedId, true)) return status::kInvalidId;
  // A document stored under another identifier than its file name would shadow
  // that object: it is refused, not stored.
  if (storedId != id) return status::kIncorrectSyntax;
  mDocuments[id] = std::move(document);
  return 0;
}

// Hands out a copy, which the caller may keep or change without affecting the cache.
std::int32_t ObrentisCache::GetObjectJson(const std::string& id, Json::Value& document) {
  // No path is formed from an identifier that is not one.
  if (id.empty() || !IsValidId(id, true)) return status::kInvalidId;
  auto found = mDocuments.find(id);
  if (found == mDocuments.end()) {
    // A project file was read whole, so an unknown identifier there cannot be found later and no
    // disk access is made.
    if (mFormat == SaveFormat::OneFile) return status::kInvalidId;
    const std::int32_t result = ReadDocument(id);
    if (result != 0) return result;
    found = mDocuments.find(id);
  }
  document = found->second;
  return 0;
}

// Returns a reference into the stored document, not a copy, so it must not outlive the cache.
// Invalid identifiers, read errors and documents without relationships all give the same null
// value; a caller that needs the error code must use GetObjectJson.
const Json::Value& ObrentisCache::GetRelationships(const std::string& id) {
  if (id.empty() || !IsValidId(id, true)) return NullValue();
  auto found = mDocuments.find(id);
  if (found == mDocuments.end()) {
    if (ReadDocument(id) != 0) return NullValue();
    found = mDocuments.find(id);
  }
  const Json::Value* relationships = FindMember(found->second, "relationships");
  return relationships ? *relationships : NullValue();
}

// Searches only the documents held so far. Over separate files that means those already requested,
// not the whole folder. The type is compared ignoring case.
std::vector<std::string> ObrentisCache::FindObjectsByType(const std::string& typeName) const {
  std::vector<std::string> ids;
  const std::string lowerType = ToLower(typeName);
  for (const auto& [id, document] : mDocuments) {
    const Json::Value* type = FindMember(document, "type");
    const std::string text = type && IsTextLike(*type) ? type->asString() : std::string();
    if (ToLower(text) == lowerType) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> SortedFolderListing(const std::string& folder) {
  std::vector<std::string> entries = ListFolder(folder, "*");
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Cuts the stem at its first dot, so "/p/ab.json" and "/p/ab.relationships.json" both give "ab". A
// result that is not a valid identifier becomes an empty string.
std::string IdFromFileName(const std::string& path) {
  const PathParts parts = SplitPath(path);
  const std::string stem = parts.mStem.substr(0, parts.mStem.find('.'));
  if (stem.empty() || !IsValidId(stem, true)) return std::string();
  return stem;
}

// The tests on the name come first, so that files ruled out by name are not read and parsed.
bool IsObjectFileName(const std::string& path) {
  if (!PathExists(path)) return false;
  const PathParts parts = SplitPath(path);
  if (EndsWith(parts.mStem, ".relationships")) return false;
  if (ToLower(parts.mExtension) != ".json") return false;
  const LoadedJson loaded = ReadJsonFile(path);
  return loaded.mOk && IsObjectDocument(parts, loaded.mRoot);
}

}  // namespace obrentis
