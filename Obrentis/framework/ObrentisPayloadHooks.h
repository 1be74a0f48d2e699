#pragma once
// The property walks' steps for payload members (kinds ExternalSerializer, Binary
// and ExternalFile). The payload classes are not built yet: no table can hold such
// a member (their member types do not exist), and each step raises
// std::logic_error naming itself if it is ever reached.
#include <cstdint>
#include <string>

#include <json/value.h>

#include "Obrentis/framework/ObrentisObject.h"

namespace obrentis {

std::int32_t SavePayloadMember(ObrentisObject& owner, const PropertyInfo& entry,
                               ObrentisObject& member, IObrentisSerializer& serializer, int level,
                               std::int32_t flags, const std::string& ownerPath,
                               ObrentisObject* keepTree);

std::int32_t LoadPayloadMember(ObrentisObject& owner, ObrentisCache& cache,
                               const Json::Value& attributes, const PropertyInfo& entry,
                               ObrentisObject& member, const std::string& ownerPath,
                               const BoardPtr& board);

void VisitPayloadMember(const PropertyInfo& entry, ObrentisObject& member,
                        ObrentisObjectVisitor& visitor, ObjectPath& path);

}  // namespace obrentis
