#include "Obrentis/project/ObrentisProject.h"

#include <memory>
#include <vector>

#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/objects/ObrentisObject.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/base/ObrentisVersion.h"
#include "Obrentis/serializers/OneJsonFileSerializer.h"
#include "Obrentis/serializers/SeparatedJsonFilesSerializer.h"

namespace obrentis {
namespace {

constexpr const char* kProjectFileName = "project.json";
constexpr const char* kEmptyPath = "Empty path.";
constexpr const char* kEmptyId = "Empty Id.";
constexpr const char* kUnsupportedFileType = "Unsupported file type in ";
constexpr const char* kCannotLoadProjectFrom = "Cannot load project from ";
constexpr const char* kCannotFindByType = "Cannot find object by type: ";
constexpr const char* kTooManyOfType = "Too many object found of type: ";
constexpr const char* kCannotFindInPath = "Cannot find object in path: ";
constexpr const char* kCannotGetJsonFile = "Can't get json file for object id: ";
constexpr const char* kCorruptedVersion =
    "Corrupted Version member in Json file. Not proper file format.";
constexpr const char* kIncorrectVersionFormat =
    "Incorrect version format. Should be major.minor.patch (e.g. 9.1.0)";
constexpr const char* kHigherMinorBegin = "Project with higher Minor version (";
constexpr const char* kHigherMinorEnd =
    ") than current ObrentisDataModel library version loaded (";
constexpr const char* kHigherMajorBegin = "Unable to load project saved with higher Major version (";
constexpr const char* kHigherMajorEnd = ") then current ObrentisDataModel library version (";
constexpr const char* kCannotCreateDirectory = "Cannot create directory ";
constexpr const char* kErrorWhileSaving = "Error while saving";
constexpr const char* kErrorDuringSaveTo = "Error during save to ";
constexpr const char* kDirectory = " directory";

// The code of the first warning on the board; 0 when it holds none.
std::int32_t FirstWarningCode(const BoardPtr& board) {
  if (!board) return 0;
  for (const auto& message : board->GetMessages()) {
    if (message->GetSeverity() == kSeverityWarning) return message->GetCode();
  }
  return 0;
}

}  // namespace

std::int32_t LoadFromFolderById(ObrentisObject& root, const char* path, const std::string& id,
                                const BoardPtr& board) {
  root.SetMessageBoard(board);
  const BoardPtr chosen = board ? board : root.GetMessageBoard();
  if (!path) return PostError(chosen, status::kNotFound, kEmptyPath);
  if (id.empty()) return PostError(chosen, status::kInvalidId, kEmptyId);

  const std::string given(path);
  if (IsDirectory(given)) {
    // The object's own document wins over a "project.json" of the same folder.
    std::string projectEntry;
    for (const std::string& entry : SortedFolderListing(given)) {
      if (EndsWith(entry, kProjectFileName)) projectEntry = entry;
      if (SplitPath(entry).mStem == id && IsObjectFileName(entry)) {
        projectEntry.clear();
        break;
      }
    }
    if (!projectEntry.empty()) return LoadFromFolderById(root, projectEntry.c_str(), id, chosen);
  }
  return LoadProject(root, path, id, chosen);
}

std::int32_t LoadProject(ObrentisObject& root, const char* path, const std::string& id,
                         const BoardPtr& board) {
  const std::string given = path ? std::string(path) : std::string();
  const bool isFolder = IsDirectory(given);
  const PathParts parts = SplitPath(given);
  if (!isFolder && parts.mExtension != ".json") {
    return PostError(board, status::kCannotLoad, kUnsupportedFileType + given);
  }

  // A path "<folder>/<id>.json" loads from its folder, by default the object it names.
  std::string source = given;
  std::string identifier = id;
  if (!isFolder && parts.mStem != "project" && parts.mStem.find('.') == std::string::npos) {
    if (identifier.empty() && IsValidId(parts.mStem, true)) identifier = parts.mStem;
    source = parts.mFolder;
  }

  const std::string typeName = ToLower(root.GetTypeName());
  std::vector<std::string> idsFound;
  const std::unique_ptr<ObrentisCache> cache = ObrentisCache::Create(source, typeName, idsFound, identifier);
  if (!cache) return PostError(board, status::kNotFound, kCannotLoadProjectFrom + source);

  if (identifier.empty()) {
    const std::vector<std::string> ids =
        idsFound.empty() ? cache->FindObjectsByType(typeName) : idsFound;
    if (ids.empty()) return PostError(board, status::kNothingFound, kCannotFindByType + typeName);
    if (ids.size() > 1) return PostError(board, status::kNothingFound, kTooManyOfType + typeName);
    identifier = ids.front();
  }
  if (identifier.empty()) return PostError(board, status::kNotFound, kCannotFindInPath + given);

  // The cache refuses an identifier that fails the strict check before any path is
  // made of it, so "../x" reads nothing outside the folder.
  Json::Value document;
  const std::int32_t lookup = cache->GetObjectJson(identifier, document);
  if (lookup != 0) return PostError(board, lookup, kCannotGetJsonFile + identifier);

  const std::int32_t version = CheckProjectVersion(document, false, board);
  if (version != 0) return version;

  std::int32_t result = root.LoadFromJson(*cache, document, board);
  if (result == 0) result = FirstWarningCode(board ? board : root.GetMessageBoard());
  return result;
}

std::int32_t CheckProjectVersion(const Json::Value& document, bool isProject,
                                 const BoardPtr& board) {
  const Json::Value* value = &document;
  bool project = isProject;
  const Json::Value* versionValue = nullptr;
  while (!versionValue) {
    if (!value->isObject() && !value->isNull()) {
      return PostError(board, status::kCannotLoad, kCorruptedVersion);
    }
    versionValue = FindMember(*value, "Version");
    if (versionValue) break;
    if (FindMember(*value, "data")) {
      return project ? PostError(board, status::kIncorrectVersionFormat, kIncorrectVersionFormat)
                     : 0;
    }
    const Json::Value* type = FindMember(*value, "type");
    if (type && type->isString() && type->asString() == "Project") project = true;
    const Json::Value* attributes = FindMember(*value, "attributes");
    if (!attributes) return 0;
    value = attributes;
  }

  // Only a value with a text form can be a version; any other fails the parse.
  const std::string read = IsTextLike(*versionValue) ? versionValue->asString() : std::string();
  ObrentisVersion version;
  const std::string text = version.Parse(read) ? read : std::string();
  if (version.mMajor < 0 || version.mMinor < 0 || version.mPatch < 0) {
    return PostError(board, status::kIncorrectVersionFormat,
                     std::string(kIncorrectVersionFormat) + text + ")");
  }

  const ObrentisVersion library = GetLibraryVersion();
  if (version.mMajor < library.mMajor) return 0;
  if (version.mMajor > library.mMajor) {
    return PostError(board, status::kHigherMajorVersion,
                     kHigherMajorBegin + text + kHigherMajorEnd + library.mText + ").");
  }
  if (version.mMinor > library.mMinor) {
    PostMessage(board, kSeverityInfo, status::kInfoHigherMinorVersion,
                kHigherMinorBegin + text + kHigherMinorEnd + library.mText + ").");
  }
  // A lower minor version, or a patch level of the same minor version: no message.
  return 0;
}

std::int32_t SaveToFolder(ObrentisObject& root, const char* folder, ObrentisObject* keepTree,
                          std::int32_t format) {
  const BoardPtr board = root.GetMessageBoard();
  if (!folder) return PostError(board, status::kEmptyFolderName, text::kFolderNameEmpty);
  const std::string target(folder);
  if (!CreateFolders(target)) {
    return PostError(board, status::kCannotCreateFolder, kCannotCreateDirectory + target);
  }

  std::string& rootFolder = root.GetFolder();
  AppendSeparator(rootFolder);
  // A tree never stored has no folder, which is never the target.
  std::int32_t flags = !rootFolder.empty() && IsSameFile(rootFolder, target) ? 0 : kSaveAll;

  std::unique_ptr<FileObrentisSerializer> serializer;
  if (format == 1) {
    serializer = std::make_unique<OneJsonFileSerializer>(target, rootFolder);
    flags |= kSaveAll;
  } else if (format == 0) {
    serializer = std::make_unique<SeparatedJsonFilesSerializer>(target, rootFolder);
    if (root.GetSaveFormat() == SaveFormat::OneFile) flags |= kSaveAll;
  } else {
    return PostError(board, status::kWriteFailed, kErrorWhileSaving);
  }

  std::int32_t result = root.Save(PropertyInfo(), *serializer, 0, flags, nullptr, keepTree);
  // After a failed save "project.json" is not touched: the earlier file stays
  // whole rather than being replaced by a part of the tree.
  if (result == 0 && serializer->GetFormat() != 0 && !serializer->Finish()) {
    result = PostError(board, status::kWriteFailed,
                       std::string(kErrorDuringSaveTo) + "\"" + serializer->GetFolder() + "\"" + kDirectory);
  }
  return result;
}

}  // namespace obrentis
