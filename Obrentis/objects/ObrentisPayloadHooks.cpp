/*
 * Passes the save, load and visit steps of a payload member on to that member's virtual calls,
 * handing back their status codes unchanged.
 */
#include "Obrentis/objects/ObrentisPayloadHooks.h"

#include "Obrentis/objects/ObrentisObjectVisitor.h"

namespace obrentis {

std::int32_t SavePayloadMember(ObrentisObject& owner, const PropertyInfo& entry,
                               ObrentisObject& member, IObrentisSerializer& serializer, int level,
                               std::int32_t flags, const std::string& ownerPath,
                               ObrentisObject* keepTree) {
  // An empty path becomes null, the form in which Save takes an owner without a relationships
  // document. The pointer borrows the caller's string, so it must not be kept after the call.
  const std::string* path = ownerPath.empty() ? nullptr : &ownerPath;
  return member.SavePayload(owner, entry, serializer, level, flags, path, keepTree);
}

std::int32_t LoadPayloadMember(ObrentisObject& owner, ObrentisCache& cache,
                               const Json::Value& attributes, const PropertyInfo& entry,
                               ObrentisObject& member, const std::string& ownerPath,
                               const BoardPtr& board) {
  // LoadProperties posts a nonzero status with the entry's name and stops reading that table.
  return member.LoadPayload(owner, cache, attributes, entry, ownerPath, board);
}

void VisitPayloadMember(const PropertyInfo& entry, ObrentisObject& member,
                        ObrentisObjectVisitor& visitor, ObjectPath& path) {
  switch (entry.mKind) {
    case PropertyKind::ExternalSerializer:
    case PropertyKind::Binary:
    case PropertyKind::ExternalFile:
      member.AcceptPayload(visitor, path);
      break;
    // Other kinds, such as Object or Ptr, get no call here.
    default:
      break;
  }
}

}  // namespace obrentis
