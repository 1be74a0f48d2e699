/*
 * Collects in memory what a save produces, keyed by object identifier: document streams,
 * relationship entries and attribute texts. The layouts derived from it read these records back
 * when they compose their JSON, so an object's attributes must be recorded before its document is
 * written. It also copies payload files from the source folder, using the name list taken at
 * construction.
 */
#include "Obrentis/serializers/FileObrentisSerializer.h"

#include <algorithm>
#include <json/value.h>

#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {
namespace {

// A sink for texts that nobody reads.
std::ostream& DiscardStream() {
  // A stream without a buffer is in a failed state from the start, so whatever is inserted is
  // dropped.
  static std::ostream stream(nullptr);
  return stream;
}

}  // namespace

FileObrentisSerializer::FileObrentisSerializer(const std::string& targetFolder,
                                               const std::string& sourceFolder)
    : mTargetFolder(targetFolder), mSourceFolder(sourceFolder) {
  if (mSourceFolder.empty()) return;
  for (const std::string& entry : ListFolder(mSourceFolder, "*")) {
    const PathParts parts = SplitPath(entry);
    // The comparison is exact, so a name ending in ".JSON" counts as a payload.
    if (parts.mExtension != ".json") mPayloadNames.push_back(parts.mStem + parts.mExtension);
  }
}

std::ostream& FileObrentisSerializer::GetStream(const std::string& id) {
  if (mStreams.count(id)) return DiscardStream();
  // The identifier is registered along with its stream, because the one-file layout puts its
  // documents together in the order of the written identifiers.
  AddWrittenId(id);
  return mStreams[id];
}

std::int32_t FileObrentisSerializer::WriteObject(ObrentisUniqueObject&, const std::string&) {
  return 0;
}

void FileObrentisSerializer::AddRelationshipEntry(const std::string& ownerId,
                                                  const std::string& key,
                                                  const std::string& typeName,
                                                  const std::string& id, bool isList) {
  std::vector<RelationshipEntry>& entries = mRelationships[ownerId][key];
  for (RelationshipEntry& entry : entries) {
    // A repeated identifier keeps its place and its first list flag; just the type name is
    // replaced.
    if (entry.mId == id) {
      entry.mTypeName = typeName;
      return;
    }
  }
  entries.push_back(RelationshipEntry{typeName, id, isList});
}

void FileObrentisSerializer::AddAttribute(const std::string& ownerId, const std::string& name,
                                          const std::string& valueText) {
  AttributeList& attributes = mAttributes[ownerId];
  for (const auto& attribute : attributes) {
    if (attribute.first == name) return;
  }
  attributes.emplace_back(name, valueText);
}

AttributeList FileObrentisSerializer::GetAttributes(const std::string& ownerId) const {
  const auto found = mAttributes.find(ownerId);
  return found == mAttributes.end() ? AttributeList() : found->second;
}

bool FileObrentisSerializer::CopyExternalPayloads(const ObrentisUniqueObject& object) const {
  // With one folder for both, the payloads are already in place.
  if (IsSameFile(mSourceFolder, mTargetFolder)) return true;
  // Every payload file that belongs to a kept related document is brought, not
  // only the first: a payload left behind would be lost to the new folder.
  for (const Json::Value& document : object.GetForwardDocuments()) {
    const Json::Value* idValue = FindMember(document, "id");
    if (!idValue || !idValue->isString()) continue;
    const std::string id = idValue->asString();
    // An empty identifier is a prefix of any name and would bring all payloads.
    if (id.empty()) continue;
    for (const std::string& name : mPayloadNames) {
      // Names are matched by prefix: the identifier "a1" takes both "a1.bin" and "a1_2.bin".
      if (name.compare(0, id.size(), id) != 0) continue;
      if (!CopyFileContents(JoinFolderAndName(mSourceFolder, name),
                            JoinFolderAndName(mTargetFolder, name))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace obrentis
