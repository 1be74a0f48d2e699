/*
 * Gives a data-model object its identifier, the document names built from it, and the load and
 * save of its external-data store. Load and save both run the ObrentisObject step first and touch
 * the store only when that step returned 0. The store is addressed by mId in both directions, so
 * the identifier ties an object's documents to its external data.
 */
#include "Obrentis/objects/ObrentisUniqueObject.h"

#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/objects/ObrentisPropertyEntry.h"
#include "Obrentis/base/ObrentisStatus.h"

namespace obrentis {

ObrentisUniqueObject::ObrentisUniqueObject(const std::string& typeName)
    : mId(NewObjectIdForType(typeName)) {
  SetMessageBoard(std::make_shared<ObrentisMessageBoard>());
}

std::string ObrentisUniqueObject::GetFileName(int kind) const {
  return mId + (kind == 1 ? ".relationships.json" : ".json");
}

std::string ObrentisUniqueObject::TypeNameOr(const char* ownName) const {
  return GetDerivedTypeName().empty() ? std::string(ownName) : GetDerivedTypeName();
}

PropertyTableRef ObrentisUniqueObject::StaticProperties() {
  // Static, because the returned reference still points at the table after the call. The base
  // entries are chained through a function, not copied in.
  static const PropertyInfo kTable[] = {
      MakeProperty<PropertyKind::String, ObrentisUniqueObject, ObrentisUniqueId,
                   &ObrentisUniqueObject::mId>("Id"),
      PropertyInfo()};
  return PropertyTableRef{kTable, &ObrentisObject::StaticProperties};
}

void ObrentisUniqueObject::VisitSelf(ObrentisObjectVisitor& visitor, ObjectPath& path) {
  visitor.VisitUniqueObject(*this, path);
  ObrentisObject::VisitSelf(visitor, path);
}

std::int32_t ObrentisUniqueObject::LoadFromJson(ObrentisCache& cache, const Json::Value& document,
                                                const BoardPtr& board) {
  const BoardPtr chosen = SelectBoard(board);
  // Taken before the base load, which can change all three; they are needed again if the external
  // data then fails.
  const ObjectState state = GetState();
  const std::string folder = GetFolder();
  const SaveFormat format = GetSaveFormat();
  const std::int32_t result = ObrentisObject::LoadFromJson(cache, document, chosen);
  if (result != 0) return result;
  const std::int32_t external = LoadExternalData(mExternalData, cache, mId);
  if (external != 0) {
    // A failed load leaves the state, folder and format as they were.
    SetState(state);
    SetFolder(folder);
    SetSaveFormat(format);
    if (external == status::kIncorrectSyntax) {
      return PostError(chosen, external, GetFileName(0) + ": ExternalData");
    }
  }
  return external;
}

std::int32_t ObrentisUniqueObject::Save(const PropertyInfo& entry, IObrentisSerializer& serializer,
                                        int level, std::int32_t flags,
                                        const std::string* ownerPath, ObrentisObject* keepTree) {
  // Read before the base save, so that a state changed during that save cannot hide that the
  // object was new or modified.
  const bool force = GetState() == ObjectState::New || GetState() == ObjectState::Modified;
  const std::int32_t result =
      ObrentisObject::Save(entry, serializer, level, flags, ownerPath, keepTree);
  if (result != 0) return result;
  // A failed rewrite is posted on the object's own board, like every other save error.
  return SaveExternalData(mExternalData, mId, serializer, flags, force, GetMessageBoard());
}

}  // namespace obrentis
