/*
 * Runs the payload steps of the save, load and visit walks over an object's property table. Each
 * function branches on the entry's kind and downcasts the member to match, so an entry must
 * describe its member truly. Binary members go through the owner's attributes, while the external
 * kinds find their owner by its identifier.
 */
#include "Obrentis/framework/ObrentisPayloadHooks.h"

#include "Obrentis/framework/BinarySerializer.h"
#include "Obrentis/framework/ExternalFile.h"
#include "Obrentis/framework/ExternalSerializer.h"
#include "Obrentis/framework/IObrentisSerializer.h"
#include "Obrentis/framework/ObrentisCache.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/framework/ObrentisObjectVisitor.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/framework/ObrentisUniqueObject.h"

namespace obrentis {

// Members other than Binary are passed straight to their own Save; an empty owner path reaches
// them as a null pointer.
std::int32_t SavePayloadMember(ObrentisObject& owner, const PropertyInfo& entry,
                               ObrentisObject& member, IObrentisSerializer& serializer, int level,
                               std::int32_t flags, const std::string& ownerPath,
                               ObrentisObject* keepTree) {
  const std::string* path = ownerPath.empty() ? nullptr : &ownerPath;
  if (entry.mKind != PropertyKind::Binary) {
    return member.Save(entry, serializer, level, flags, path, keepTree);
  }
  auto& binary = static_cast<BinarySerializer&>(member);
  const auto* unique = dynamic_cast<const ObrentisUniqueObject*>(&owner);
  const std::string ownerId = unique ? std::string(unique->GetId()) : std::string();
  // The owner's identifier must be set before Save runs; an owner that is not a unique object
  // gives an empty one.
  binary.SetOwnerId(ownerId);
  const std::int32_t result = binary.Save(entry, serializer, level, flags, path, keepTree);
  // A failed save records no attribute, so the owner's document does not name a payload that was
  // not written.
  if (result != 0) return result;
  const std::string& payload = binary.GetPayloadPath();
  std::string name;
  // Only a path ending in ".obr" is recorded, without its folder: "/p/ab.obr" gives "ab.obr". For
  // others the attribute holds an empty name.
  if (EndsWith(payload, ".obr")) {
    const PathParts parts = SplitPath(payload);
    name = parts.mStem + parts.mExtension;
  }
  serializer.AddAttribute(ownerId, entry.mName, QuoteJsonString(name));
  return 0;
}

std::int32_t LoadPayloadMember(ObrentisObject& owner, ObrentisCache& cache,
                               const Json::Value& attributes, const PropertyInfo& entry,
                               ObrentisObject& member, const std::string& ownerPath,
                               const BoardPtr& board) {
  if (entry.mKind != PropertyKind::Binary) {
    return static_cast<ExternalBase&>(member).LoadExternal(cache, IdFromFileName(ownerPath), entry,
                                                           board);
  }
  const Json::Value* attribute = FindMember(attributes, entry.mName);
  // A missing attribute is passed on as JSON null, so the member's loader runs either way.
  const std::int32_t result =
      member.LoadFromJson(cache, attribute ? *attribute : Json::Value(), board);
  // Only a syntax error is posted here, with the owner's file; every result is returned.
  if (result == status::kIncorrectSyntax) {
    PostError(board, result,
              text::kIncorrectSyntax + JoinFolderAndName(cache.GetFolder(), owner.GetFileName(0)));
  }
  return result;
}

void VisitPayloadMember(const PropertyInfo& entry, ObrentisObject& member,
                        ObrentisObjectVisitor& visitor, ObjectPath& path) {
  switch (entry.mKind) {
    case PropertyKind::ExternalSerializer:
      visitor.VisitExternalSerializer(static_cast<ExternalSerializer&>(member), path);
      break;
    case PropertyKind::Binary:
      visitor.VisitBinary(static_cast<BinarySerializer&>(member), path);
      break;
    case PropertyKind::ExternalFile:
      visitor.VisitExternalFile(static_cast<ExternalFile&>(member), path);
      break;
    default:
      break;
  }
}

}  // namespace obrentis
