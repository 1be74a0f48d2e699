#pragma once
// The two file helpers of a save in the separated layout: recording a member
// object in its owner's relationships document, and carrying the stored documents
// of an object with kept unknown data into a new folder.
#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Obrentis/base/ObrentisMessage.h"

namespace obrentis {

class ObrentisObject;

// Records the member object under the lower-cased property name in the owner's
// relationships document; nothing is written when the entry is there already. A
// document that exists but cannot be parsed is never replaced: 0x88000005
// "Cannot load " + path. A failed write gives 0x8800000d "Cannot write " + path.
// Messages go to the object's board. No owner path: nothing, 0.
std::int32_t UpdateRelationshipsFile(const std::string* ownerPath, ObrentisObject& object,
                                     const std::string& propertyName);

// Copies "<id>.json" and "<id>.relationships.json" of the object (or of the
// identifier, when not empty) from the object's folder into the target folder, and
// the documents of every object its relationships name, each document once.
// 0x88000007 when the object's own document is missing.
std::int32_t CopyObjectFiles(ObrentisObject& object, const std::string& targetFolder,
                             const std::string& id);

// The separated form of what an object loaded from "project.json" keeps: its kept
// unknown relationships go into its "<id>.relationships.json" in the target folder
// (other keys of that document stay), and each kept related document is split
// into "<id>.json" and, when it has relationships, "<id>.relationships.json".
// Those documents exist only in memory, so there are no files to copy.
// 0x88000005 "Cannot load " + path for a relationships document that cannot be
// read, 0x8800000d "Cannot write " + path; messages go to the object's board.
std::int32_t WriteKeptDocuments(ObrentisObject& object, const std::string& targetFolder);

// The owner's relationships document at the path into root: an empty object when
// no file is there. False when a file is there but is no JSON object document; such
// a document is never replaced.
[[nodiscard]] bool ReadRelationshipsDocument(const std::string& path, Json::Value& root);

// Removes the members of a relationships object whose names differ from the key
// only in letter case: a key that is written replaces its other-case twins.
void RemoveOtherCaseTwins(Json::Value& relationships, const std::string& key);

// Sets relationships.<key>.data of the document, removing the key's other-case
// twins; members that are in the way and are not JSON objects are replaced by
// objects.
void SetRelationshipData(Json::Value& root, const std::string& key, const Json::Value& data);

// Removes relationships.<key> in any letter case; true when it was there.
bool RemoveRelationship(Json::Value& root, const std::string& key);

// The keys of the object's kept relationships that are written back: all but the
// other-case twins of its members' keys, which the members' own entries replace.
std::vector<std::string> KeptRelationshipKeys(const ObrentisObject& object);

// Writes the document through the write helper, or deletes the file when its
// "relationships" has no member left. 0x8800000d "Cannot write " + path or
// 0x88000012 "Cannot remove " + path, posted on the board.
std::int32_t StoreRelationshipsDocument(const std::string& path, const Json::Value& root,
                                        const BoardPtr& board);

// Removes the key from the relationships document at the path, deleting the
// document when no key is left; nothing happens when the key is not there.
// 0x88000005 "Cannot load " + path for a document that cannot be read, else as
// StoreRelationshipsDocument.
std::int32_t RemoveRelationshipFromFile(const std::string& path, const std::string& key,
                                        const BoardPtr& board);

}  // namespace obrentis
