/*
 * Loads an object tree from a project folder or a single document, saves a tree in either layout,
 * and deletes documents that nothing names any longer. Loading narrows the path to one document,
 * fetches it through an ObrentisCache, checks its version and only then fills the root. Saving
 * picks a serializer by format and lets the root write its tree through it. Load and save failures
 * are posted on a message board and returned as a code, while the clean-up reports just the names
 * it removed. CollectObjectIds yields an identifier set in the form the clean-up takes.
 */
#include "Obrentis/project/ObrentisProject.h"

#include <map>
#include <memory>
#include <vector>

#include "Obrentis/containers/BinarySerializer.h"
#include "Obrentis/containers/ExternalFile.h"
#include "Obrentis/containers/ExternalSerializer.h"
#include "Obrentis/objects/ObrentisObjectVisitor.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"
#include "platform/FileSystem.h"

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
  // Without a board from the caller, the root's own board serves from here on, so the errors found
  // below still have a place to go.
  const BoardPtr chosen = board ? board : root.GetMessageBoard();
  if (!path) return PostError(chosen, status::kNotFound, kEmptyPath);
  if (id.empty()) return PostError(chosen, status::kInvalidId, kEmptyId);

  const std::string given(path);
  if (IsDirectory(given)) {
    // The object's own document wins over a "project.json" of the same folder.
    std::string projectEntry;
    // With id "a1", a folder holding "a1.json" and "project.json" leaves projectEntry empty, so
    // the folder itself is loaded. With "project.json" alone, that file becomes the path.
    for (const std::string& entry : SortedFolderListing(given)) {
      if (EndsWith(entry, kProjectFileName)) projectEntry = entry;
      if (SplitPath(entry).mStem == id && IsObjectFileName(entry)) {
        projectEntry.clear();
        break;
      }
    }
    // A file path skips this block in the second call and goes straight on to LoadProject.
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
  // With no id given, "/p/a1.json" becomes source "/p" and identifier "a1" if that is a valid
  // identifier; a given id "b2" is kept and looked up in "/p" instead. A stem of "project", or one
  // with a dot such as "a1.relationships", leaves the path as the source.
  if (!isFolder && parts.mStem != "project" && parts.mStem.find('.') == std::string::npos) {
    if (identifier.empty() && IsValidId(parts.mStem, true)) identifier = parts.mStem;
    source = parts.mFolder;
  }

  const std::string typeName = ToLower(root.GetTypeName());
  std::vector<std::string> idsFound;
  const std::unique_ptr<ObrentisCache> cache = ObrentisCache::Create(source, typeName, idsFound, identifier);
  if (!cache) return PostError(board, status::kNotFound, kCannotLoadProjectFrom + source);

  // Without an identifier the root's type decides, and just one object of that type may exist:
  // none or several end in kNothingFound rather than in an arbitrary pick. Identifiers reported
  // while the cache was made take precedence over a search by type.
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

  // Checked before the root reads anything, so a refused version leaves the root's properties
  // unread.
  const std::int32_t version = CheckProjectVersion(document, false, board);
  if (version != 0) return version;

  std::int32_t result = root.LoadFromJson(*cache, document, board);
  // A load that worked can still return a nonzero code, so callers must not take every nonzero
  // result as a failure. The info message about a higher minor version is not a warning and does
  // not change the result.
  if (result == 0) result = FirstWarningCode(board ? board : root.GetMessageBoard());
  return result;
}

std::int32_t CheckProjectVersion(const Json::Value& document, bool isProject,
                                 const BoardPtr& board) {
  const Json::Value* value = &document;
  bool project = isProject;
  const Json::Value* versionValue = nullptr;
  // Each round looks for "Version" at one level and then steps down into "attributes". A level
  // with neither "Version", "data" nor "attributes" ends the search with 0, as there is no version
  // to check.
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
    // The flag stays set on the way down. In {"type":"Project","attributes":{"data":[]}} the first
    // round sets it and the second meets "data" without a version, which is an error; with another
    // type the same document passes.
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
  // The major version settles the matter before the minor one is compared. Against library
  // 14.12.0, a document of 13.20.0 passes without a message although 20 exceeds 12, 14.13.0 passes
  // with the info message, and 15.0.0 is refused.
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

  // A reference, so the separator is appended to the root's own stored folder and not to a copy.
  std::string& rootFolder = root.GetFolder();
  AppendSeparator(rootFolder);
  // A tree never stored has no folder, which is never the target.
  std::int32_t flags = !rootFolder.empty() && IsSameFile(rootFolder, target) ? 0 : kSaveAll;

  std::unique_ptr<FileObrentisSerializer> serializer;
  if (format == 1) {
    serializer = std::make_unique<OneJsonFileSerializer>(target, rootFolder);
    // One document has to hold the whole tree, so unchanged objects must be written too, even when
    // saving back to the same folder.
    flags |= kSaveAll;
  } else if (format == 0) {
    serializer = std::make_unique<SeparatedJsonFilesSerializer>(target, rootFolder);
    // A tree last kept in one file may have no separate documents yet, so even its unchanged
    // objects need writing.
    if (root.GetSaveFormat() == SaveFormat::OneFile) flags |= kSaveAll;
  } else {
    return PostError(board, status::kWriteFailed, kErrorWhileSaving);
  }

  // The root is saved at level 0, with an empty property entry and no owner path, because no other
  // object holds it. Finish is called only for a serializer whose format is not 0.
  std::int32_t result = root.Save(PropertyInfo(), *serializer, 0, flags, nullptr, keepTree);
  // After a failed save "project.json" is not touched: the earlier file stays
  // whole rather than being replaced by a part of the tree.
  if (result == 0 && serializer->GetFormat() != 0 && !serializer->Finish()) {
    result = PostError(board, status::kWriteFailed,
                       std::string(kErrorDuringSaveTo) + "\"" + serializer->GetFolder() + "\"" + kDirectory);
  }
  return result;
}

namespace {

// Gathers the identifiers of the objects and payload members of a tree.
class IdCollector : public ObrentisObjectVisitor {
 public:
  void VisitObject(ObrentisObject&, ObjectPath&) override {}
  // An ObrentisUniqueObject is announced twice, here and then through VisitObject; only this call
  // carries an identifier, which is why VisitObject does nothing.
  void VisitUniqueObject(ObrentisUniqueObject& object, ObjectPath&) override { Add(object.GetId()); }
  void VisitExternalSerializer(ExternalSerializer& member, ObjectPath&) override { Add(member.GetId()); }
  void VisitBinary(BinarySerializer&, ObjectPath&) override {}
  void VisitExternalFile(ExternalFile& member, ObjectPath&) override { Add(member.GetId()); }
  // Keeps the traversal from ending early, since a partial set would miss identifiers.
  bool IsDone() const override { return false; }
  std::set<std::string> mIds;

 private:
  void Add(const std::string& id) {
    if (!id.empty()) mIds.insert(id);
  }
};

// The object a file of the folder belongs to: its name up to the first dot.
std::string OwnerOf(const std::string& name) { return name.substr(0, name.find('.')); }

// A text shorter than the prefix compares as unequal, so short names need no length check first.
bool HasPrefix(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::set<std::string> CollectObjectIds(ObrentisObject& object) {
  IdCollector collector;
  object.Traverse(collector);
  return collector.mIds;
}

// Works in three passes: list the candidate files, find which candidates the folder's documents
// name, then delete those not kept. Nothing is deleted until all documents have been read.
std::vector<std::string> RemoveUnnamedDocuments(const std::string& folder, const std::set<std::string>& ids) {
  std::vector<std::string> removed;
  const std::vector<std::string> entries = platform::FolderEntryNames(folder);
  // The files of each identified object that are there.
  std::map<std::string, std::vector<std::string>> files;
  for (const std::string& name : entries) {
    const std::string owner = OwnerOf(name);
    // An empty owner never becomes a key of files; the marking below relies on this.
    if (owner.empty() || ids.count(owner) == 0) continue;
    const bool temporary = platform::IsReplaceFileTemporary(name);
    if (temporary ? platform::IsLeftoverTemporary(name)
                  : name == owner + ".json" || name == owner + ".relationships.json" ||
                        HasPrefix(name, owner + ".file.")) {
      files[owner].push_back(name);
    }
  }
  if (files.empty()) return removed;

  // Which of those objects each document of the folder names.
  std::map<std::string, std::set<std::string>> named;  // by the document's owner
  for (const std::string& name : entries) {
    // The length test comes first, because size() - 5 would wrap around for a shorter name.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    std::string text;
    std::uint64_t size = 0;
    if (platform::ReadRegularFile(JoinFolderAndName(folder, name), kMaxDocumentBytes, text, size) !=
        platform::ReadFileResult::Read) {
      continue;
    }
    // The empty owner is never a candidate, so whatever "project.json" names is kept, even if
    // "project" were among the identifiers.
    const std::string owner = name == kProjectFileName ? std::string() : OwnerOf(name);
    for (const auto& [id, unused] : files) {
      // A document's mention of its own identifier does not count, or each object would keep
      // itself. A plain text search errs towards keeping: a document naming "a12" also keeps a
      // candidate "a1".
      if (id != owner && text.find(id) != std::string::npos) named[owner].insert(id);
    }
  }
  // Kept: what a document of a kept object, or of no identified one, names.
  std::set<std::string> kept;
  // Repeats until a pass adds nothing, and ends because kept only grows within a finite set. Say
  // "x.json" is no candidate and names a, a names b, and c and d name each other. The first pass
  // keeps a, the second b, the third adds nothing; c and d go, despite their mutual references.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [owner, ids] : named) {
      if (files.count(owner) != 0 && kept.count(owner) == 0) continue;
      // The insert must stand before the "or": with grew first, identifiers after the first new
      // one would be skipped in that pass.
      for (const std::string& id : ids) grew = kept.insert(id).second || grew;
    }
  }
  for (const auto& [id, names] : files) {
    if (kept.count(id) != 0) continue;
    // A file that cannot be deleted is just absent from the result, and the loop goes on with the
    // next.
    for (const std::string& name : names) {
      // unlink removes a link, never what it points to, and no folder.
      if (platform::DeleteFile(JoinFolderAndName(folder, name))) removed.push_back(name);
    }
  }
  return removed;
}

}  // namespace obrentis
