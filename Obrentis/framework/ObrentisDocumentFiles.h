#pragma once
// The two file helpers of a save in the separated layout: recording a member
// object in its owner's relationships document, and carrying the stored documents
// of an object with kept unknown data into a new folder.
#include <cstdint>
#include <string>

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

}  // namespace obrentis
