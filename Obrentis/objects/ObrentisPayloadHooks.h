#pragma once
// The property walks' steps for payload members (kinds ExternalSerializer, Binary
// and ExternalFile): saving, loading and visiting them from their owner. Each
// goes through the member's own virtual call (SavePayload, LoadPayload,
// AcceptPayload), which the payload classes override, so the walks need not know
// those classes.
#include <cstdint>
#include <string>

#include <json/value.h>

#include "Obrentis/objects/ObrentisObject.h"

namespace obrentis {

// Saves the member into the serializer's folder. A Binary member is first named
// after the owner, and its owner then records the attribute that names the
// payload file ("" when there is none).
std::int32_t SavePayloadMember(ObrentisObject& owner, const PropertyInfo& entry,
                               ObrentisObject& member, IObrentisSerializer& serializer, int level,
                               std::int32_t flags, const std::string& ownerPath,
                               ObrentisObject* keepTree);

// Loads the member: ExternalSerializer and ExternalFile through the owner's
// relationships, Binary from the attribute of the entry's name.
std::int32_t LoadPayloadMember(ObrentisObject& owner, ObrentisCache& cache,
                               const Json::Value& attributes, const PropertyInfo& entry,
                               ObrentisObject& member, const std::string& ownerPath,
                               const BoardPtr& board);

// The visitor's call for the member's kind.
void VisitPayloadMember(const PropertyInfo& entry, ObrentisObject& member,
                        ObrentisObjectVisitor& visitor, ObjectPath& path);

}  // namespace obrentis
