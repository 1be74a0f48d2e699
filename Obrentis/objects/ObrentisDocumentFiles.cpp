/*
 * Edits and copies the JSON files in which the separated layout keeps an object and its links to
 * other objects. To record or remove a link, ReadRelationshipsDocument loads the document or
 * starts an empty one, the link is changed in memory, and the whole document goes back to disk. A
 * document that exists but does not load ends the change before the write. Copying between folders
 * works differently: it follows the stored links from file to file and does not report a copy that
 * fails.
 */
#include "Obrentis/objects/ObrentisDocumentFiles.h"

#include <algorithm>
#include <set>
#include <vector>

#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/objects/ObrentisObject.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {
namespace {

// Copies a document and, through its relationships document, the documents of
// the objects it refers to. Each identifier is taken once, so rings of
// relationships end.
void CopyRelated(const std::string& sourceFolder, const std::string& targetFolder,
                 const std::string& relationshipsName, std::set<std::string>& taken) {
  // The starting object's identifier has to be in taken before the first call, as CopyObjectFiles
  // arranges. With A naming B and B naming A, taken starts as {A}; B is inserted and copied, its
  // relationships document is read, and A then fails to insert, so the recursion ends.
  const std::string relationshipsPath = JoinFolderAndName(sourceFolder, relationshipsName);
  if (!PathExists(relationshipsPath)) return;
  // Copies are made as far as they can be; a failed copy is not reported.
  static_cast<void>(CopyFileContents(relationshipsPath, JoinFolderAndName(targetFolder, relationshipsName)));
  // Reads the source file and not the new copy, so a failed copy does not cut off the objects
  // behind it.
  const LoadedJson loaded = ReadJsonFile(relationshipsPath);
  if (!loaded.mOk) return;
  const Json::Value* relationships = FindMember(loaded.mRoot, "relationships");
  if (!relationships || !relationships->isObject()) return;
  for (const Json::Value* element : RelationshipEntries(*relationships)) {
    const Json::Value* idValue = FindMember(*element, "id");
    if (!idValue || !idValue->isString()) continue;
    const std::string id = idValue->asString();
    // An identifier is checked before it is recorded, and no file name is built from one that
    // fails. The second part of insert's result is false for an identifier met earlier.
    if (id.empty() || !IsValidId(id, true) || !taken.insert(id).second) continue;
    static_cast<void>(CopyFileContents(JoinFolderAndName(sourceFolder, id + ".json"),
                                       JoinFolderAndName(targetFolder, id + ".json")));
    CopyRelated(sourceFolder, targetFolder, id + ".relationships.json", taken);
  }
}

}  // namespace

std::int32_t UpdateRelationshipsFile(const std::string* ownerPath, ObrentisObject& object,
                                     const std::string& propertyName) {
  if (!ownerPath) return 0;
  const std::string& path = *ownerPath;
  const BoardPtr& board = object.GetMessageBoard();

  // A document that is there but cannot be used is never replaced: it may hold
  // relationships of other members or of a newer version.
  Json::Value root;
  if (!ReadRelationshipsDocument(path, root)) {
    return PostError(board, status::kCannotLoad, text::kCannotLoad + path);
  }

  Json::Value entry(Json::objectValue);
  entry["type"] = object.GetTypeName();
  const auto* unique = dynamic_cast<const ObrentisUniqueObject*>(&object);
  // An object that is not an ObrentisUniqueObject has no identifier to give, so its entry carries
  // the type and an empty "id".
  entry["id"] = unique ? std::string(unique->GetId()) : std::string();
  const std::string key = ToLower(propertyName);

  if (const Json::Value* relationships = FindMember(root, "relationships")) {
    if (const Json::Value* slot = FindMember(*relationships, key)) {
      // Type and id are compared together as one JSON value, so saving an unchanged member leaves
      // the file untouched.
      if (const Json::Value* data = FindMember(*slot, "data"); data && *data == entry) return 0;
    }
  }
  SetRelationshipData(root, key, entry);
  if (!WriteFileContents(path, JsonValueToText(root, 0))) {
    return PostError(board, status::kWriteFailed, text::kCannotWrite + path);
  }
  return 0;
}

std::int32_t CopyObjectFiles(ObrentisObject& object, const std::string& targetFolder,
                             const std::string& id) {
  // This is a reference and not a copy: AppendSeparator works on the string that GetFolder hands
  // out.
  std::string& sourceFolder = object.GetFolder();
  AppendSeparator(sourceFolder);
  // Equal folders return before the existence check, so such a call gives 0 even when the document
  // is missing.
  if (sourceFolder == targetFolder || IsSameFile(sourceFolder, targetFolder)) return 0;

  const std::string documentName = id.empty() ? object.GetFileName(0) : id + ".json";
  const std::string relationshipsName =
      id.empty() ? object.GetFileName(1) : id + ".relationships.json";
  const std::string documentPath = JoinFolderAndName(sourceFolder, documentName);
  if (!PathExists(documentPath)) return status::kNotFound;
  // A failed copy is not reported (the copy of a project goes on with the rest).
  static_cast<void>(CopyFileContents(documentPath, JoinFolderAndName(targetFolder, documentName)));

  std::set<std::string> taken;
  // Cuts the extension off to get the identifier: "ab12.json" has 9 characters, 9 - 5 = 4, which
  // leaves "ab12". The name has to end in ".json" for this to hold.
  taken.insert(documentName.substr(0, documentName.size() - std::string(".json").size()));
  CopyRelated(sourceFolder, targetFolder, relationshipsName, taken);
  return 0;
}

std::int32_t WriteKeptDocuments(ObrentisObject& object, const std::string& targetFolder) {
  const BoardPtr& board = object.GetMessageBoard();
  const Json::Value& kept = object.GetForwardRelationships();
  const std::string relationshipsName = object.GetFileName(1);
  if (kept.isObject() && !kept.empty() && !relationshipsName.empty()) {
    const std::string path = JoinFolderAndName(targetFolder, relationshipsName);
    Json::Value root;
    if (!ReadRelationshipsDocument(path, root)) {
      return PostError(board, status::kCannotLoad, text::kCannotLoad + path);
    }
    // The changes go into a second value so that it can be compared with what was read; when the
    // kept entries are already there in the same form, the file is not rewritten.
    Json::Value updated = root;
    Json::Value& relationships = updated["relationships"];
    if (!relationships.isObject()) relationships = Json::Value(Json::objectValue);
    // A kept entry replaces the target's entry of the same key. Keys that match one of the
    // object's own properties are left out, so an entry the member has recorded there stays.
    for (const std::string& key : KeptRelationshipKeys(object)) relationships[key] = kept[key];
    if (updated != root && !WriteFileContents(path, JsonValueToText(updated, 0))) {
      return PostError(board, status::kWriteFailed, text::kCannotWrite + path);
    }
  }

  for (const Json::Value& document : object.GetForwardDocuments()) {
    const Json::Value* idValue = FindMember(document, "id");
    // Only a valid identifier becomes a file name.
    if (!idValue || !idValue->isString() || !IsValidId(idValue->asString(), true)) continue;
    const std::string id = idValue->asString();
    Json::Value element = document;
    Json::Value relationships;
    // The document is split here: {"id": X, "type": T, "relationships": R} becomes {"data":
    // [{"id": X, "type": T}]} in one file and {"relationships": R} in the other. The isObject test
    // comes first because JsonCpp does not accept isMember on a text or number.
    if (element.isObject() && element.isMember("relationships")) {
      relationships = element["relationships"];
      element.removeMember("relationships");
    }
    Json::Value objectDocument(Json::objectValue);
    // Appending turns the still null "data" into an array of one element, the shape that
    // SaveExternalData looks for when it reopens the file.
    objectDocument["data"].append(element);
    const std::string documentPath = JoinFolderAndName(targetFolder, id + ".json");
    // A failed write ends the loop at once; documents written in earlier rounds stay in the target
    // folder.
    if (!WriteFileContents(documentPath, JsonValueToText(objectDocument, 0))) {
      return PostError(board, status::kWriteFailed, text::kCannotWrite + documentPath);
    }
    if (relationships.isObject() && !relationships.empty()) {
      Json::Value related(Json::objectValue);
      related["relationships"] = relationships;
      const std::string relatedPath = JoinFolderAndName(targetFolder, id + ".relationships.json");
      if (!WriteFileContents(relatedPath, JsonValueToText(related, 0))) {
        return PostError(board, status::kWriteFailed, text::kCannotWrite + relatedPath);
      }
    }
  }
  return 0;
}

bool ReadRelationshipsDocument(const std::string& path, Json::Value& root) {
  // Root is reset before the file is looked at, so the caller's old content is gone in every case,
  // and after a false result root is an empty object.
  root = Json::Value(Json::objectValue);
  if (!PathExists(path)) return true;
  LoadedJson loaded = ReadJsonFile(path);
  if (!loaded.mOk || !loaded.mRoot.isObject()) return false;
  root = std::move(loaded.mRoot);
  return true;
}

std::vector<std::string> KeptRelationshipKeys(const ObrentisObject& object) {
  std::vector<std::string> keys;
  const Json::Value& kept = object.GetForwardRelationships();
  if (!kept.isObject()) return keys;
  const std::vector<std::string> members = object.GetPropertyNames();
  for (const std::string& key : kept.getMemberNames()) {
    // The key is lower-cased but the property names are compared as given: with a property
    // "parts", both "parts" and "Parts" are left out.
    if (std::find(members.begin(), members.end(), ToLower(key)) != members.end()) continue;
    keys.push_back(key);
  }
  return keys;
}

void RemoveOtherCaseTwins(Json::Value& relationships, const std::string& key) {
  if (!relationships.isObject()) return;
  const std::string lowered = ToLower(key);
  // getMemberNames returns a separate list of names, so members can be removed during the loop.
  // For the key "owner", "Owner" and "OWNER" go and "owner" stays.
  for (const std::string& name : relationships.getMemberNames()) {
    if (name != key && ToLower(name) == lowered) relationships.removeMember(name);
  }
}

void SetRelationshipData(Json::Value& root, const std::string& key, const Json::Value& data) {
  if (!root.isObject()) root = Json::Value(Json::objectValue);
  Json::Value& relationships = root["relationships"];
  if (!relationships.isObject()) relationships = Json::Value(Json::objectValue);
  RemoveOtherCaseTwins(relationships, key);
  Json::Value& slot = relationships[key];
  if (!slot.isObject()) slot = Json::Value(Json::objectValue);
  // Replaces "data" alone; other members of the slot and other keys of the document survive.
  slot["data"] = data;
}

bool RemoveRelationship(Json::Value& root, const std::string& key) {
  // Looks without creating: root["relationships"] would add the member to a document that has
  // none, although nothing is to be removed.
  const Json::Value* found = FindMember(root, "relationships");
  if (!found || !FindMemberAnyCase(*found, key)) return false;
  // Two steps make the removal independent of case. For the key "owner" and a stored "Owner", the
  // twin step removes it and removeMember finds nothing left; a stored "owner" is left to
  // removeMember.
  RemoveOtherCaseTwins(root["relationships"], key);
  root["relationships"].removeMember(key);
  return true;
}

std::int32_t StoreRelationshipsDocument(const std::string& path, const Json::Value& root,
                                        const BoardPtr& board) {
  const Json::Value* relationships = FindMember(root, "relationships");
  // Deletion needs a "relationships" that is present, an object and empty. A document without that
  // member is written like one that still has entries.
  if (relationships && relationships->isObject() && relationships->empty()) {
    if (PathExists(path) && !RemoveFile(path)) {
      return PostError(board, status::kCannotRemove, text::kCannotRemove + path);
    }
    return 0;
  }
  if (!WriteFileContents(path, JsonValueToText(root, 0))) {
    return PostError(board, status::kWriteFailed, text::kCannotWrite + path);
  }
  return 0;
}

std::int32_t RemoveRelationshipFromFile(const std::string& path, const std::string& key,
                                        const BoardPtr& board) {
  // Needed because ReadRelationshipsDocument reports a missing file as an empty document.
  if (!PathExists(path)) return 0;
  Json::Value root;
  if (!ReadRelationshipsDocument(path, root)) {
    return PostError(board, status::kCannotLoad, text::kCannotLoad + path);
  }
  if (!RemoveRelationship(root, key)) return 0;
  return StoreRelationshipsDocument(path, root, board);
}

}  // namespace obrentis
