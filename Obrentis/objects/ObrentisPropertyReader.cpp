// The reading half of persistence: ObrentisObject::LoadFromJson, the per-table
// reader, the forward-compatibility check and the loader of a single related
// object. Every JSON value is outside input: a value of a type or range that its
// kind cannot take gives 0x88000006 with "<id>.json: <attribute>", never an
// exception of the JSON library.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/base/ObrentisEnum.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/objects/ObrentisObject.h"
#include "Obrentis/objects/ObrentisPayloadHooks.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/base/ObrentisVersion.h"

namespace obrentis {
namespace {

template <class T>
T& As(void* member) {
  return *static_cast<T*>(member);
}

bool FitsInt64(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
    case Json::booleanValue:
    case Json::intValue:
      return true;
    case Json::uintValue:
      return value.asLargestUInt() <= static_cast<Json::LargestUInt>(Json::Value::maxInt64);
    case Json::realValue: {
      const double d = value.asDouble();
      return d >= -9223372036854775808.0 && d < 9223372036854775808.0;
    }
    default:
      return false;
  }
}

bool FitsUInt64(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
    case Json::booleanValue:
    case Json::uintValue:
      return true;
    case Json::intValue:
      return value.asLargestInt() >= 0;
    case Json::realValue: {
      const double d = value.asDouble();
      return d >= 0.0 && d < 18446744073709551616.0;
    }
    default:
      return false;
  }
}

bool IsNumberLike(const Json::Value& value) {
  return value.isNull() || value.isBool() || value.isNumeric();
}

float ToFloat(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue: return static_cast<float>(value.asLargestInt());
    case Json::uintValue: return static_cast<float>(value.asLargestUInt());
    case Json::realValue: return static_cast<float>(value.asDouble());
    case Json::booleanValue: return value.asBool() ? 1.0f : 0.0f;
    default: return 0.0f;
  }
}

// The tables of a chain, own table first, up to the first reference without one.
std::vector<const PropertyInfo*> TableChain(PropertyTableRef reference) {
  std::vector<const PropertyInfo*> tables;
  while (reference.mTable) {
    tables.push_back(reference.mTable);
    if (!reference.mBase) break;
    reference = reference.mBase();
  }
  return tables;
}

void Collect(ObrentisCache& cache, const Json::Value& value, std::vector<Json::Value>& documents,
             std::set<std::string>& taken) {
  const Json::Value* relationships = &value;
  if (const Json::Value* inner = FindMember(value, "relationships")) relationships = inner;
  if (!relationships->isObject() || relationships->empty()) return;
  for (const Json::Value* element : RelationshipEntries(*relationships)) {
    const Json::Value* idValue = FindMember(*element, "id");
    const std::string id =
        idValue && IsTextLike(*idValue) ? idValue->asString() : std::string();
    if (id.empty() || !IsValidId(id, true) || !taken.insert(id).second) continue;
    Json::Value document;
    if (cache.GetObjectJson(id, document) != 0) continue;
    documents.push_back(document);
    if (const Json::Value* inner = FindMember(document, "relationships")) {
      Collect(cache, *inner, documents, taken);
    }
  }
}


// What reading one table needs besides the entry: the object being read, its
// document, the object that holds its attributes and the path of its
// relationships document ("" for an object without documents of its own).
struct TableReading {
  ObrentisObject& mOwner;
  ObrentisCache& mCache;
  const Json::Value& mDocument;
  const Json::Value& mSource;
  const std::string& mOwnerPath;
  const BoardPtr& mBoard;
};

// The value that holds the table's attributes: the document's "attributes" for an
// object with documents of its own (ownerPath then names its relationships
// document in the cache's folder), else the document itself.
const Json::Value& FindTableSource(const ObrentisObject& object, ObrentisCache& cache,
                                   const Json::Value& document, std::string& ownerPath) {
  const std::string relationshipsName = object.GetFileName(1);
  if (relationshipsName.empty()) return document;
  ownerPath = cache.GetFolder();
  AppendSeparator(ownerPath);
  ownerPath += relationshipsName;
  const Json::Value* attributes = FindMember(document, "attributes");
  return attributes ? *attributes : document;
}

// A String member; the "Id" entry takes the document's "id", and only a valid one,
// since the identifier names the object's files.
std::int32_t ReadString(const Json::Value& document, const PropertyInfo& entry,
                        const Json::Value* attribute, std::string& member) {
  const Json::Value* idValue =
      std::strcmp(entry.mName, "Id") == 0 ? FindMember(document, "id") : nullptr;
  if (idValue) {
    if (!IsTextLike(*idValue)) return status::kIncorrectSyntax;
    if (!IsValidId(idValue->asString(), true)) return status::kInvalidId;
    member = idValue->asString();
  } else if (attribute) {
    if (!IsTextLike(*attribute)) return status::kIncorrectSyntax;
    member = attribute->asString();
  }
  return 0;
}

// A member object (kinds Object, ObjectsArray and Ptr): through the owner's
// relationships when it has any, then from its attribute; else from the attribute
// alone. Containers count as loaded even without an attribute.
std::int32_t ReadMemberObject(const TableReading& reading, const PropertyInfo& entry,
                              const Json::Value* attribute, ObrentisObject& object) {
  ObrentisCache& cache = reading.mCache;
  const Json::Value& relationships = cache.GetRelationships(IdFromFileName(reading.mOwnerPath));
  std::int32_t result = 0;
  if (!relationships.isNull()) {
    result = object.LoadReference(cache, entry, reading.mOwnerPath, reading.mBoard);
    if (result == 0 && attribute) result = object.LoadFromJson(cache, *attribute, reading.mBoard);
    return result;
  }
  if (attribute) {
    result = object.LoadFromJson(cache, *attribute, reading.mBoard);
    if (result == 0) object.SetState(ObjectState::Loaded);
  }
  if (result == 0 && entry.mKind != PropertyKind::Object) object.SetState(ObjectState::Loaded);
  return result;
}

// An enumeration from its text. A value this library does not know is kept as it
// stands, with an information message.
std::int32_t ReadEnum(const PropertyInfo& entry, const Json::Value& attribute, ObrentisEnum& value,
                      const BoardPtr& board) {
  if (!IsTextLike(attribute)) return status::kIncorrectSyntax;
  const std::string text = attribute.asString();
  if (!value.FromString(text, false)) {
    PostMessage(board, kSeverityInfo, status::kInfoUnknownData,
                std::string("Enum '") + entry.mName + "' contains value '" + text + "'" +
                    text::kLibraryVersionIs + GetLibraryVersion().mText +
                    text::kUnknownEnumNotAccessible);
    value.FromString(text, true);
  }
  return 0;
}

// A Bool or number member; a value that its kind cannot take gives
// kIncorrectSyntax and leaves the member as it was.
std::int32_t ReadNumber(PropertyKind kind, const Json::Value& attribute, void* member) {
  switch (kind) {
    case PropertyKind::Bool:
      if (!IsNumberLike(attribute)) return status::kIncorrectSyntax;
      As<bool>(member) = attribute.asBool();
      return 0;
    case PropertyKind::Int8:
    case PropertyKind::UInt8:
    case PropertyKind::Int16:
    case PropertyKind::UInt16:
    case PropertyKind::Int32: {
      if (!attribute.isConvertibleTo(Json::intValue)) return status::kIncorrectSyntax;
      // Narrow members take the low bits of the 32-bit value.
      const std::int32_t value = attribute.asInt();
      switch (kind) {
        case PropertyKind::Int8: As<std::int8_t>(member) = static_cast<std::int8_t>(value); break;
        case PropertyKind::UInt8: As<std::uint8_t>(member) = static_cast<std::uint8_t>(value); break;
        case PropertyKind::Int16: As<std::int16_t>(member) = static_cast<std::int16_t>(value); break;
        case PropertyKind::UInt16: As<std::uint16_t>(member) = static_cast<std::uint16_t>(value); break;
        default: As<std::int32_t>(member) = value; break;
      }
      return 0;
    }
    case PropertyKind::UInt32:
      if (!attribute.isConvertibleTo(Json::uintValue)) return status::kIncorrectSyntax;
      As<std::uint32_t>(member) = attribute.asUInt();
      return 0;
    case PropertyKind::Int64:
      if (!FitsInt64(attribute)) return status::kIncorrectSyntax;
      As<std::int64_t>(member) = attribute.asInt64();
      return 0;
    case PropertyKind::UInt64:
      if (!FitsUInt64(attribute)) return status::kIncorrectSyntax;
      As<std::uint64_t>(member) = attribute.asUInt64();
      return 0;
    case PropertyKind::Float:
      if (!IsNumberLike(attribute)) return status::kIncorrectSyntax;
      As<float>(member) = ToFloat(attribute);
      return 0;
    case PropertyKind::Double:
      if (!IsNumberLike(attribute)) return status::kIncorrectSyntax;
      As<double>(member) = attribute.asDouble();
      return 0;
    default:
      return 0;
  }
}

// A Json member: a top-level member of the document by the entry's name wins over
// the attribute.
void ReadJson(const Json::Value& document, const PropertyInfo& entry,
              const Json::Value* attribute, Json::Value& member) {
  if (const Json::Value* top = FindMember(document, entry.mName)) {
    member = *top;
  } else if (attribute) {
    member = *attribute;
  }
}

std::int32_t ReadUniqueId(const Json::Value& attribute, ObrentisUniqueId& member) {
  if (!IsTextLike(attribute)) return status::kIncorrectSyntax;
  if (!SetId(member, attribute.asString())) return status::kInvalidId;
  return 0;
}

// A Version member marks the object Loaded, or LoadedOtherVersion when the stored
// version differs from the library's.
std::int32_t ReadVersion(const Json::Value& attribute, ObrentisVersion& version,
                         ObjectState& state) {
  if (!IsTextLike(attribute)) return status::kIncorrectSyntax;
  state = ObjectState::Loaded;
  const std::string text = attribute.asString();
  if (version.Parse(text)) version.mText = text;
  if (version != GetLibraryVersion()) state = ObjectState::LoadedOtherVersion;
  return 0;
}

// One member of a known kind from the table's source; 0 or the status code that
// the caller posts with the member's name. A member without attribute keeps its
// value, except where its kind reads the document or the relationships.
std::int32_t ReadMember(const TableReading& reading, const PropertyInfo& entry, void* member,
                        ObjectState& state) {
  const Json::Value* attribute = FindMemberAnyCase(reading.mSource, entry.mName);
  switch (entry.mKind) {
    case PropertyKind::String:
      return ReadString(reading.mDocument, entry, attribute, As<std::string>(member));
    case PropertyKind::Object:
    case PropertyKind::ObjectsArray:
    case PropertyKind::Ptr:
      return ReadMemberObject(reading, entry, attribute, As<ObrentisObject>(member));
    case PropertyKind::Json:
      ReadJson(reading.mDocument, entry, attribute, As<Json::Value>(member));
      return 0;
    case PropertyKind::ExternalSerializer:
    case PropertyKind::Binary:
    case PropertyKind::ExternalFile:
      return LoadPayloadMember(reading.mOwner, reading.mCache, reading.mSource, entry,
                               As<ObrentisObject>(member), reading.mOwnerPath, reading.mBoard);
    default:
      break;
  }
  if (!attribute) return 0;
  switch (entry.mKind) {
    case PropertyKind::Enum:
      return ReadEnum(entry, *attribute, As<ObrentisEnum>(member), reading.mBoard);
    case PropertyKind::UniqueId:
      return ReadUniqueId(*attribute, As<ObrentisUniqueId>(member));
    case PropertyKind::Version:
      return ReadVersion(*attribute, As<ObrentisVersion>(member), state);
    default:
      return ReadNumber(entry.mKind, *attribute, member);
  }
}
}  // namespace

std::vector<Json::Value> CollectForwardDocuments(ObrentisCache& cache,
                                                 const Json::Value& relationships) {
  std::vector<Json::Value> documents;
  std::set<std::string> taken;
  if (!relationships.isNull()) Collect(cache, relationships, documents, taken);
  return documents;
}

std::vector<std::string> ObrentisObject::GetPropertyNames() const {
  std::vector<std::string> names;
  const std::vector<const PropertyInfo*> tables = TableChain(GetProperties());
  if (tables.empty()) return names;
  for (const PropertyInfo* entry = tables.front(); entry->mKind != PropertyKind::End; ++entry) {
    names.push_back(ToLower(entry->mName));
  }
  for (std::size_t i = tables.size(); i-- > 1;) {
    for (const PropertyInfo* entry = tables[i]; entry->mKind != PropertyKind::End; ++entry) {
      if (std::strcmp(entry->mName, "Id") != 0) names.push_back(ToLower(entry->mName));
    }
  }
  return names;
}

std::int32_t ObrentisObject::LoadFromJson(ObrentisCache& cache, const Json::Value& document,
                                          const BoardPtr& board) {
  const BoardPtr chosen = SelectBoard(board);
  if (!document.isObject()) {
    return PostError(chosen, status::kIncorrectSyntax, text::kIncorrectSyntax + GetFileName(0));
  }
  const Json::Value* idValue = FindMember(document, "id");
  if (idValue && !IsTextLike(*idValue)) {
    return PostError(chosen, status::kIncorrectSyntax, GetFileName(0) + ": id");
  }
  const std::string id = idValue ? idValue->asString() : std::string();
  // Messages name the document being read.
  const std::string fileName = !id.empty() && IsValidId(id, true) ? id + ".json" : GetFileName(0);
  if (const Json::Value* attributes = FindMember(document, "attributes");
      attributes && !attributes->isNull() && !attributes->isObject()) {
    return PostError(chosen, status::kIncorrectSyntax, fileName + ": attributes");
  }

  if (mDerivedTypeName.empty() && IsValidId(id, true)) {
    const std::int32_t result = CheckForwardMembers(cache, id, chosen);
    if (result != 0) {
      return PostError(chosen, result, text::kForwardCheckFailed + id + ".json");
    }
  }

  const ObjectState previous = mState;
  const std::vector<const PropertyInfo*> tables = TableChain(GetProperties());
  std::int32_t result = 0;
  if (!tables.empty()) {
    // Base tables from the root down; every one is read even after one failed.
    std::int32_t baseResult = 0;
    for (std::size_t i = tables.size(); i-- > 1;) {
      const std::int32_t r = LoadProperties(cache, document, tables[i], chosen);
      if (r != 0) baseResult = r;
    }
    const std::int32_t own = LoadProperties(cache, document, tables.front(), chosen);
    result = own != 0 ? own : baseResult;
  }

  if (result != 0) {
    // A failed load leaves the state as it was, also when a Version attribute was
    // read before the failure.
    mState = previous;
    return result;
  }
  if (mState != ObjectState::Loaded && mState != ObjectState::LoadedOtherVersion) {
    mState = ObjectState::Loaded;
  }
  mFolder = cache.GetFolder();
  mSaveFormat = cache.GetFormat();
  return 0;
}

std::int32_t ObrentisObject::LoadProperties(ObrentisCache& cache, const Json::Value& document,
                                            const PropertyInfo* table, const BoardPtr& board) {
  std::string ownerPath;
  const Json::Value& source = FindTableSource(*this, cache, document, ownerPath);
  const TableReading reading{*this, cache, document, source, ownerPath, board};
  ObrentisObject& self = Self();
  for (const PropertyInfo* entry = table; entry->mKind != PropertyKind::End; ++entry) {
    if (!IsKnownPropertyKind(entry->mKind)) {
      return PostError(board, status::kUnknownPropertyKind,
                       std::string(text::kUnknownPropertyType) + entry->mName + text::kIn +
                           entry->mSecondName);
    }
    const std::int32_t result = ReadMember(reading, *entry, entry->MemberOf(self), mState);
    if (result != 0) {
      return PostMessage(board, SeverityOfCode(result), result,
                         GetFileName(0) + ": " + entry->mName);
    }
  }
  return 0;
}

std::int32_t ObrentisObject::CheckForwardMembers(ObrentisCache& cache, const std::string& id,
                                                 const BoardPtr& board) {
  Json::Value document;
  const std::int32_t lookup = cache.GetObjectJson(id, document);
  if (lookup != 0) return PostError(board, lookup, text::kCannotLoad + id + ".json");

  const Json::Value* attributes = FindMember(document, "attributes");
  if (attributes && !attributes->isNull() && !attributes->isObject()) {
    return PostError(board, status::kIncorrectSyntax, id + ".json: attributes");
  }
  const Json::Value& relationships = cache.GetRelationships(id);
  // The keys that the look-ups of the class's members take ("Id" is the document's
  // "id", never an attribute); every other key, in any letter case, is data of a
  // newer version and is kept as spelled.
  std::set<std::string> takenAttributes;
  std::set<std::string> takenRelationships;
  const bool hasRelationships = relationships.isObject() && !relationships.empty();
  const auto take = [&](const std::string& name) {
    if (attributes && attributes->isObject()) {
      const std::string taken = MemberNameAnyCase(*attributes, name);
      if (!taken.empty()) takenAttributes.insert(taken);
    }
    if (hasRelationships) {
      const std::string taken = MemberNameAnyCase(relationships, ToLower(name));
      if (!taken.empty()) takenRelationships.insert(taken);
    }
  };
  // The table entries as they spell their names, then the names of classes that
  // read members of their own without a table entry (the payload documents).
  std::set<std::string> tableNames;
  for (const PropertyInfo* table : TableChain(GetProperties())) {
    for (const PropertyInfo* entry = table; entry->mKind != PropertyKind::End; ++entry) {
      if (std::strcmp(entry->mName, "Id") == 0) continue;
      take(entry->mName);
      tableNames.insert(ToLower(entry->mName));
    }
  }
  for (const std::string& name : GetPropertyNames()) {
    if (tableNames.count(name) == 0) take(name);
  }

  Json::Value forwardAttributes;
  Json::Value forwardRelationships;
  std::vector<std::string> attributeNames;
  std::vector<std::string> relationshipNames;
  if (attributes && attributes->isObject()) {
    for (const std::string& name : attributes->getMemberNames()) {
      if (name == "ExternalData" || takenAttributes.count(name) != 0) continue;
      forwardAttributes["attributes"][name] = (*attributes)[name];
      attributeNames.push_back(name);
    }
  }
  if (hasRelationships) {
    for (const std::string& key : relationships.getMemberNames()) {
      const std::string lowered = ToLower(key);
      if (lowered == "externalfiles" || lowered == "files" || lowered == "meshes") continue;
      if (takenRelationships.count(key) != 0) continue;
      forwardRelationships[key] = relationships[key];
      relationshipNames.push_back(key);
    }
  }

  if (!forwardAttributes.isNull() || !forwardRelationships.isNull()) {
    mForwardAttributes = document;
    mForwardRelationships = forwardRelationships;
    mForwardDocuments = CollectForwardDocuments(cache, forwardRelationships);

    std::string list;
    for (const std::vector<std::string>* names : {&attributeNames, &relationshipNames}) {
      for (const std::string& name : *names) list += (list.empty() ? "" : ", ") + name;
    }
    const Json::Value* type = FindMember(document, "type");
    const std::string typeName = type && IsTextLike(*type) ? type->asString() : std::string();
    PostMessage(board, kSeverityInfo, status::kInfoUnknownData,
                "Type '" + typeName + "' contains (" + list + ") " + text::kPropertiesUnknown +
                    GetLibraryVersion().mText + text::kUnknownDataNotAccessible);
  }
  return 0;
}

std::int32_t ObrentisObject::LoadReference(ObrentisCache& cache, const PropertyInfo& entry,
                                           const std::string& ownerPath, const BoardPtr& board) {
  const BoardPtr chosen = SelectBoard(board);
  const Json::Value& relationships = cache.GetRelationships(IdFromFileName(ownerPath));
  if (relationships.isNull()) return 0;
  const Json::Value* slot = FindMemberAnyCase(relationships, ToLower(entry.mName));
  const Json::Value* data = slot ? FindMember(*slot, "data") : nullptr;
  if (!data || data->isArray()) return 0;
  if (!data->isObject()) {
    return PostError(chosen, status::kIncorrectSyntax, text::kIncorrectSyntax + ownerPath);
  }
  const Json::Value* idValue = FindMember(*data, "id");
  if (!idValue || !FindMember(*data, "type")) return 0;
  if (!IsTextLike(*idValue)) {
    return PostError(chosen, status::kIncorrectSyntax, text::kIncorrectSyntax + ownerPath);
  }
  const std::string id = idValue->asString();
  if (!IsValidId(id, true)) {
    return PostError(chosen, status::kInvalidId, std::string(text::kInvalidObjectId) + "\"" + id + "\"");
  }
  Json::Value document;
  const std::int32_t lookup = cache.GetObjectJson(id, document);
  if (lookup != 0) {
    return PostError(chosen, lookup, std::string(text::kCannotGetObject) + "\"" + id + ".json\"");
  }
  return LoadFromJson(cache, document, board);
}

}  // namespace obrentis
