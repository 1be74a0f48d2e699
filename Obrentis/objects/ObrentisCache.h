#pragma once
// The documents of the project being loaded, by identifier: filled at once from
// "project.json" in the one-file layout, file by file from "<id>.json" and
// "<id>.relationships.json" in the separated layout. The cache posts no message;
// it returns status codes and its callers post their own texts.
#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Obrentis/objects/ObrentisObject.h"

namespace obrentis {

class ObrentisCache {
 public:
  ObrentisCache(std::string folder, SaveFormat format)
      : mFolder(std::move(folder)), mFormat(format) {}
  virtual ~ObrentisCache() = default;

  // The cache of a folder (separated, or the one-file layout when the folder holds
  // only a "project.json") or of a "project.json" path; null when none can be made.
  // Appends the identifiers of the folder's documents of the type to idsFound.
  // With an identifier no other document of the folder is opened: the folder
  // is read separated when "<identifier>.json" is there (or no "project.json"
  // is), and idsFound stays empty.
  static std::unique_ptr<ObrentisCache> Create(const std::string& path,
                                               const std::string& typeName,
                                               std::vector<std::string>& idsFound,
                                               const std::string& identifier = std::string());
  static std::unique_ptr<ObrentisCache> FromProjectFile(const std::string& path);

  // The object's document with its relationships merged in. Codes: 0x88000017 for
  // an empty or invalid identifier (no path is formed) or a one-file project
  // without it, 0x88000007 for a missing "<id>.json", 0x88000005 for a file that
  // cannot be read or parsed, 0x88000006 for a document of the wrong shape or one
  // whose "id" is not its file name.
  std::int32_t GetObjectJson(const std::string& id, Json::Value& document);

  // The object's "relationships", or JSON null when it has none or its documents
  // cannot be had. Valid until the cache changes.
  const Json::Value& GetRelationships(const std::string& id);

  // The identifiers of the stored documents whose "type" equals the type name,
  // both lower-cased, in identifier order.
  std::vector<std::string> FindObjectsByType(const std::string& typeName) const;

  const std::string& GetFolder() const { return mFolder; }
  SaveFormat GetFormat() const { return mFormat; }

 private:
  // Reads "<id>.json" and its relationships document into the map.
  std::int32_t ReadDocument(const std::string& id);

  std::string mFolder;
  SaveFormat mFormat;
  std::map<std::string, Json::Value> mDocuments;
};

// Every entry of the folder (ListFolder with "*"), sorted by bytes: the order in
// which a project folder is searched, whatever order the file system gives.
std::vector<std::string> SortedFolderListing(const std::string& folder);

// The identifier that a document or payload file name names: the stem up to its
// first '.', when it is a valid identifier; else "".
std::string IdFromFileName(const std::string& path);

// True for an existing "<id>.json" (any letter case of the extension, not a
// relationships document) whose "data" holds exactly one object with text "type"
// and "id", the id equal to the stem ignoring case.
bool IsObjectFileName(const std::string& path);

}  // namespace obrentis
