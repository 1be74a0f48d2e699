#pragma once
// The separated-files layout: each object's "<id>.json" is written by hand as soon
// as the object is saved.
#include <string>

#include "Obrentis/serializers/FileObrentisSerializer.h"
#include "Obrentis/objects/ObrentisObject.h"

namespace obrentis {

class SeparatedJsonFilesSerializer : public FileObrentisSerializer {
 public:
  using FileObrentisSerializer::FileObrentisSerializer;

  std::int32_t GetFormat() const override { return 0; }
  // Writes "<id>.json" (type name, identifier, "ExternalData", the recorded
  // attributes and the kept unknown ones), then brings the payloads of the kept
  // related documents. A document that cannot be written gives 0x8800000d
  // "Cannot write " + path on the object's board.
  std::int32_t WriteObject(ObrentisUniqueObject& object, const std::string& typeName) override;
  [[nodiscard]] bool Finish() override { return true; }

  // The text of "<id>.json" as WriteObject writes it.
  std::string DocumentText(const ObrentisUniqueObject& object, const std::string& typeName) const;
};

// The attribute lines of the kept unknown attributes that are not recorded: texts
// quoted and escaped, null as null, arrays and objects as JSON text, other scalars
// as JsonCpp prints them. Shared by both layouts.
AttributeList UnknownAttributesToWrite(const ObrentisObject& object,
                                       const AttributeList& recorded);

// The members of an object's document as both layouts write them, every line at
// depth TABs: "type", "id" and the "attributes" object ("ExternalData", then the
// recorded attributes and the kept unknown ones at depth + 1), up to and with the
// brace that closes "attributes".
std::string ObjectMembersText(const FileObrentisSerializer& serializer, const ObrentisUniqueObject& object,
                              const std::string& typeName, int depth);

}  // namespace obrentis
