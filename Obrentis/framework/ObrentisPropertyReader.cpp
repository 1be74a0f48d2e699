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

#include "Obrentis/framework/ObrentisCache.h"
#include "Obrentis/base/ObrentisEnum.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/framework/ObrentisObject.h"
#include "Obrentis/framework/ObrentisPayloadHooks.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/base/ObrentisVersion.h"

namespace obrentis {
namespace {

// The cast is unchecked: T must be the type that the entry's kind stands for, or the write lands
// on a foreign object.
template <class T>
T& As(void* member) {
  return *static_cast<T*>(member);
}

// Tells whether asInt64 can take the value. JsonCpp throws when a number is out of range or a type
// cannot be converted, so the reader asks first.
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
      // The upper bound is exclusive because 2^63 - 1 has no exact double and would round up to
      // 2^63, which no longer fits. NaN fails both comparisons and is refused.
      return d >= -9223372036854775808.0 && d < 9223372036854775808.0;
    }
    default:
      return false;
  }
}

// The unsigned counterpart, to be asked before asUInt64: a signed value must not be negative, so
// -1 is refused and 0 passes.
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
      // The limit is 2^64, exclusive for the same rounding reason as in the signed check.
      return d >= 0.0 && d < 18446744073709551616.0;
    }
    default:
      return false;
  }
}

// The types that asBool and asDouble convert without throwing. Null counts as a number here and
// reads as false or 0.
bool IsNumberLike(const Json::Value& value) {
  return value.isNull() || value.isBool() || value.isNumeric();
}

// Integers are converted straight to float, so they are rounded once and not first to double. Null
// gives 0; strings, arrays and objects would too, so callers test IsNumberLike first.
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
    // The root table has no base function. For a class with two ancestors the result is own,
    // parent, root, and callers rely on the own table being at the front.
    if (!reference.mBase) break;
    reference = reference.mBase();
  }
  return tables;
}

// Walks the relationships depth first and appends each document that can be read. The value may be
// a relationships object itself or an object that holds one under "relationships".
void Collect(ObrentisCache& cache, const Json::Value& value, std::vector<Json::Value>& documents,
             std::set<std::string>& taken) {
  const Json::Value* relationships = &value;
  if (const Json::Value* inner = FindMember(value, "relationships")) relationships = inner;
  if (!relationships->isObject() || relationships->empty()) return;
  for (const Json::Value* element : RelationshipEntries(*relationships)) {
    const Json::Value* idValue = FindMember(*element, "id");
    const std::string id =
        idValue && IsTextLike(*idValue) ? idValue->asString() : std::string();
    // The identifier is marked as taken before its document is fetched, which ends cycles: if A
    // names B and B names A, the result is A, B. One that could not be read is not tried again
    // either.
    if (id.empty() || !IsValidId(id, true) || !taken.insert(id).second) continue;
    Json::Value document;
    // A document that cannot be fetched is left out without a message; the collection of the
    // others goes on.
    if (cache.GetObjectJson(id, document) != 0) continue;
    documents.push_back(document);
    if (const Json::Value* inner = FindMember(document, "relationships")) {
      Collect(cache, *inner, documents, taken);
    }
  }
}

}  // namespace

// Each document comes before those that its own relationships name, and none appears twice. Null
// relationships give an empty list.
std::vector<Json::Value> CollectForwardDocuments(ObrentisCache& cache,
                                                 const Json::Value& relationships) {
  std::vector<Json::Value> documents;
  std::set<std::string> taken;
  if (!relationships.isNull()) Collect(cache, relationships, documents, taken);
  return documents;
}

// Gives the names in lower case, the own table first and then the bases from the root down.
// CheckForwardMembers compares against this list, so a property missing here would be treated as
// unknown data.
std::vector<std::string> ObrentisObject::GetPropertyNames() const {
  std::vector<std::string> names;
  const std::vector<const PropertyInfo*> tables = TableChain(GetProperties());
  if (tables.empty()) return names;
  for (const PropertyInfo* entry = tables.front(); entry->mKind != PropertyKind::End; ++entry) {
    names.push_back(ToLower(entry->mName));
  }
  // Counts down to index 1 and leaves out 0, the own table: three tables are visited as 2, 1, and
  // a single one not at all.
  for (std::size_t i = tables.size(); i-- > 1;) {
    for (const PropertyInfo* entry = tables[i]; entry->mKind != PropertyKind::End; ++entry) {
      // "Id" is skipped in base tables only; the own table's entry was already added above.
      if (std::strcmp(entry->mName, "Id") != 0) names.push_back(ToLower(entry->mName));
    }
  }
  return names;
}

// Checks the shape of the document, looks for unknown data, then reads the tables, and only at the
// end settles state, folder and format. Errors go to the board that SelectBoard picks from the
// given one.
std::int32_t ObrentisObject::LoadFromJson(ObrentisCache& cache, const Json::Value& document,
                                          const BoardPtr& board) {
  const BoardPtr chosen = SelectBoard(board);
  if (!document.isObject()) {
    return PostError(chosen, status::kIncorrectSyntax, text::kIncorrectSyntax + GetFileName(0));
  }
  // A missing id is accepted, as nested objects may have none, but one of a wrong type stops the
  // load before a member is touched.
  const Json::Value* idValue = FindMember(document, "id");
  if (idValue && !IsTextLike(*idValue)) {
    return PostError(chosen, status::kIncorrectSyntax, GetFileName(0) + ": id");
  }
  const std::string id = idValue ? idValue->asString() : std::string();
  // Messages name the document being read.
  const std::string fileName = !id.empty() && IsValidId(id, true) ? id + ".json" : GetFileName(0);
  // A null "attributes" passes like a missing one; a text, number or array there is a syntax
  // error.
  if (const Json::Value* attributes = FindMember(document, "attributes");
      attributes && !attributes->isNull() && !attributes->isObject()) {
    return PostError(chosen, status::kIncorrectSyntax, fileName + ": attributes");
  }

  // The check fetches the document again from the cache by its id, so an object whose id the cache
  // cannot serve fails here, before its tables are read. Objects with a derived type name set skip
  // it.
  if (mDerivedTypeName.empty() && IsValidId(id, true)) {
    const std::int32_t result = CheckForwardMembers(cache, id, chosen);
    if (result != 0) {
      return PostError(chosen, result, text::kForwardCheckFailed + id + ".json");
    }
  }

  // Reading a Version entry changes mState in the middle of the walk, so the old value has to be
  // saved before the first table.
  const ObjectState previous = mState;
  const std::vector<const PropertyInfo*> tables = TableChain(GetProperties());
  std::int32_t result = 0;
  if (!tables.empty()) {
    // Base tables from the root down; every one is read even after one failed.
    std::int32_t baseResult = 0;
    // With tables own, parent, root the order is root, parent, and then own below.
    for (std::size_t i = tables.size(); i-- > 1;) {
      const std::int32_t r = LoadProperties(cache, document, tables[i], chosen);
      // Among the bases the last failure wins, and a failure of the own table takes precedence
      // over it. If only the root fails, its code is still returned although the later tables were
      // read without error.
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
  // A Version entry may have set LoadedOtherVersion during the walk; that must survive, so only
  // other states become Loaded.
  if (mState != ObjectState::Loaded && mState != ObjectState::LoadedOtherVersion) {
    mState = ObjectState::Loaded;
  }
  // Folder and format change only after a successful load; a failed one leaves both as they were.
  mFolder = cache.GetFolder();
  mSaveFormat = cache.GetFormat();
  return 0;
}

// Reads the entries of one table up to its End entry and stops at the first that fails, so later
// entries of that table keep their values. An entry without a matching attribute usually leaves
// its member alone.
std::int32_t ObrentisObject::LoadProperties(ObrentisCache& cache, const Json::Value& document,
                                            const PropertyInfo* table, const BoardPtr& board) {
  const Json::Value* source = &document;
  std::string ownerPath;
  const std::string relationshipsName = GetFileName(1);
  // An object with a relationships file name has documents of its own: its values lie under
  // "attributes", or in the document itself when that key is missing. Other objects are read from
  // the given value directly, with an empty owner path.
  if (!relationshipsName.empty()) {
    if (const Json::Value* attributes = FindMember(document, "attributes")) source = attributes;
    ownerPath = cache.GetFolder();
    AppendSeparator(ownerPath);
    ownerPath += relationshipsName;
  }

  ObrentisObject& self = Self();
  for (const PropertyInfo* entry = table; entry->mKind != PropertyKind::End; ++entry) {
    // The kind is tested before the member's address is used, because an unknown kind gives no
    // type to read it as.
    if (!IsKnownPropertyKind(entry->mKind)) {
      return PostError(board, status::kUnknownPropertyKind,
                       std::string(text::kUnknownPropertyType) + entry->mName + text::kIn +
                           entry->mSecondName);
    }
    void* member = entry->MemberOf(self);
    const Json::Value* attribute = FindMember(*source, entry->mName);
    std::int32_t result = 0;

    switch (entry->mKind) {
      case PropertyKind::String: {
        // The entry named exactly "Id" takes the "id" at the top of the document, which wins over
        // an attribute of that name.
        const Json::Value* idValue =
            std::strcmp(entry->mName, "Id") == 0 ? FindMember(document, "id") : nullptr;
        if (idValue) {
          // The identifier names the object's files: only a valid one is taken.
          if (!IsTextLike(*idValue)) {
            result = status::kIncorrectSyntax;
          } else if (!IsValidId(idValue->asString(), true)) {
            result = status::kInvalidId;
          } else {
            As<std::string>(member) = idValue->asString();
          }
        } else if (attribute) {
          if (IsTextLike(*attribute)) {
            As<std::string>(member) = attribute->asString();
          } else {
            result = status::kIncorrectSyntax;
          }
        }
        break;
      }
      case PropertyKind::Object:
      case PropertyKind::ObjectsArray:
      case PropertyKind::Ptr: {
        auto& object = As<ObrentisObject>(member);
        // The owner's identifier is recovered from the path: "/p/ab.relationships.json" gives
        // "ab". An empty path gives an empty identifier and so null relationships, which leads to
        // the inline branch.
        const Json::Value& relationships = cache.GetRelationships(IdFromFileName(ownerPath));
        if (!relationships.isNull()) {
          // The referenced document is loaded first and the inline attribute second, so inline
          // values win where both give one.
          result = object.LoadReference(cache, *entry, ownerPath, board);
          if (result == 0 && attribute) result = object.LoadFromJson(cache, *attribute, board);
        } else {
          if (attribute) {
            result = object.LoadFromJson(cache, *attribute, board);
            if (result == 0) object.SetState(ObjectState::Loaded);
          }
          // Arrays and pointers become Loaded even without an attribute, since being empty is a
          // valid content for them. A plain object without one keeps its state.
          if (result == 0 && entry->mKind != PropertyKind::Object) {
            object.SetState(ObjectState::Loaded);
          }
        }
        break;
      }
      case PropertyKind::Enum:
        if (attribute) {
          if (!IsTextLike(*attribute)) {
            result = status::kIncorrectSyntax;
            break;
          }
          const std::string text = attribute->asString();
          auto& value = As<ObrentisEnum>(member);
          // The first call is the strict attempt. When it refuses the text, an info message is
          // posted and the second call passes true; the load itself does not fail over an unknown
          // enum value.
          if (!value.FromString(text, false)) {
            PostMessage(board, kSeverityInfo, status::kInfoUnknownData,
                        std::string("Enum '") + entry->mName + "' contains value '" + text + "'" +
                            text::kLibraryVersionIs + GetLibraryVersion().mText +
                            text::kUnknownEnumNotAccessible);
            value.FromString(text, true);
          }
        }
        break;
      case PropertyKind::Bool:
        if (attribute) {
          // Numbers are accepted too: 0 gives false and 2 gives true, while the text "true" is a
          // syntax error.
          if (IsNumberLike(*attribute)) {
            As<bool>(member) = attribute->asBool();
          } else {
            result = status::kIncorrectSyntax;
          }
        }
        break;
      case PropertyKind::Int8:
      case PropertyKind::UInt8:
      case PropertyKind::Int16:
      case PropertyKind::UInt16:
      case PropertyKind::Int32:
        if (attribute) {
          // JsonCpp also converts null, booleans and real numbers within the 32-bit range: 3.7 is
          // read as 3, while 3000000000 is a syntax error.
          if (!attribute->isConvertibleTo(Json::intValue)) {
            result = status::kIncorrectSyntax;
            break;
          }
          // Narrow members take the low bits of the 32-bit value.
          const std::int32_t value = attribute->asInt();
          // For example, 300 in an Int8 member becomes 44 (300 - 256), and -1 in a UInt8 member
          // becomes 255. Neither is reported.
          switch (entry->mKind) {
            case PropertyKind::Int8: As<std::int8_t>(member) = static_cast<std::int8_t>(value); break;
            case PropertyKind::UInt8: As<std::uint8_t>(member) = static_cast<std::uint8_t>(value); break;
            case PropertyKind::Int16: As<std::int16_t>(member) = static_cast<std::int16_t>(value); break;
            case PropertyKind::UInt16: As<std::uint16_t>(member) = static_cast<std::uint16_t>(value); break;
            default: As<std::int32_t>(member) = value; break;
          }
        }
        break;
      case PropertyKind::UInt32:
        if (attribute) {
          // Negative numbers and those above 4294967295 are refused; null gives 0.
          if (attribute->isConvertibleTo(Json::uintValue)) {
            As<std::uint32_t>(member) = attribute->asUInt();
          } else {
            result = status::kIncorrectSyntax;
          }
        }
        break;
      case PropertyKind::Int64:
        if (attribute) {
          if (FitsInt64(*attribute)) {
            As<std::int64_t>(member) = attribute->asInt64();
          } else {
            result = status::kIncorrectSyntax;
          }
        }
        break;
      case PropertyKind::UInt64:
        if (attribute) {
          if (FitsUInt64(*attribute)) {
            As<std::uint64_t>(member) = attribute->asUInt64();
          } else {
            result = status::kIncorrectSyntax;
          }
        }
        break;
      case PropertyKind::Float:
        if (attribute) {
          if (IsNumberLike(*attribute)) {
            As<float>(member) = ToFloat(*attribute);
          } else {
            result = status::kIncorrectSyntax;
          }
        }
        break;
      case PropertyKind::Double:
        if (attribute) {
          if (IsNumberLike(*attribute)) {
            As<double>(member) = attribute->asDouble();
          } else {
            result = status::kIncorrectSyntax;
          }
        }
        break;
      case PropertyKind::Json:
        // A key at the top of the document wins over the attribute. Any JSON value is taken as it
        // is, so this kind cannot fail.
        if (const Json::Value* top = FindMember(document, entry->mName)) {
          As<Json::Value>(member) = *top;
        } else if (attribute) {
          As<Json::Value>(member) = *attribute;
        }
        break;
      case PropertyKind::ExternalSerializer:
      case PropertyKind::Binary:
      case PropertyKind::ExternalFile:
        // Called even when the attribute is missing; LoadPayloadMember does its own lookup in the
        // source.
        result = LoadPayloadMember(*this, cache, *source, *entry, As<ObrentisObject>(member),
                                   ownerPath, board);
        break;
      case PropertyKind::UniqueId:
        if (attribute) {
          if (!IsTextLike(*attribute)) {
            // SetId does the validation; its refusal is reported as an invalid identifier, apart
            // from the syntax error for a wrong type.
            result = status::kIncorrectSyntax;
          } else if (!SetId(As<ObrentisUniqueId>(member), attribute->asString())) {
            result = status::kInvalidId;
          }
        }
        break;
      case PropertyKind::Version:
        if (attribute) {
          if (!IsTextLike(*attribute)) {
            result = status::kIncorrectSyntax;
            break;
          }
          // Loaded is set first and replaced below if the versions differ. LoadFromJson relies on
          // this to tell the two states apart at its end.
          mState = ObjectState::Loaded;
          auto& version = As<ObrentisVersion>(member);
          const std::string text = attribute->asString();
          // Text that cannot be parsed is no error: mText stays as it was, and the comparison
          // below uses what the member then holds.
          if (version.Parse(text)) version.mText = text;
          if (version != GetLibraryVersion()) mState = ObjectState::LoadedOtherVersion;
        }
        break;
      default:
        break;
    }

    // The message names this object's file and the entry. A nested object may have posted its own
    // message already, so one failure can show up at several levels.
    if (result != 0) {
      return PostMessage(board, SeverityOfCode(result), result,
                         GetFileName(0) + ": " + entry->mName);
    }
  }
  return 0;
}

// Compares the names stored in the document with GetPropertyNames, ignoring case, and keeps what
// no table knows. With attributes "Name" and "Glow", a relationship "parent", and tables that know
// name and parent, only "Glow" is unknown.
std::int32_t ObrentisObject::CheckForwardMembers(ObrentisCache& cache, const std::string& id,
                                                 const BoardPtr& board) {
  Json::Value document;
  const std::int32_t lookup = cache.GetObjectJson(id, document);
  if (lookup != 0) return PostError(board, lookup, text::kCannotLoad + id + ".json");

  const Json::Value* attributes = FindMember(document, "attributes");
  if (attributes && !attributes->isNull() && !attributes->isObject()) {
    return PostError(board, status::kIncorrectSyntax, id + ".json: attributes");
  }
  std::vector<std::string> candidates;
  if (attributes && attributes->isObject()) {
    candidates = attributes->getMemberNames();
    // "ExternalData" is left out only in this exact spelling, and only among the attributes.
    const auto external = std::find(candidates.begin(), candidates.end(), "ExternalData");
    if (external != candidates.end()) candidates.erase(external);
  }
  const Json::Value& relationships = cache.GetRelationships(id);
  if (relationships.isObject() && !relationships.empty()) {
    for (const std::string& key : relationships.getMemberNames()) candidates.push_back(key);
  }
  const std::vector<std::string> known = GetPropertyNames();

  Json::Value forwardAttributes;
  Json::Value forwardRelationships;
  std::vector<std::string> attributeNames;
  std::vector<std::string> relationshipNames;
  for (const std::string& name : candidates) {
    const std::string key = ToLower(name);
    // These three names never count as unknown, whether they come from attributes or
    // relationships.
    if (key == "externalfiles" || key == "files" || key == "meshes") continue;
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    // Attributes are searched first, so a name found there is not looked up among the
    // relationships. A name found in neither place ends the check with an error.
    if (const Json::Value* attribute = attributes ? FindMember(*attributes, name) : nullptr) {
      forwardAttributes["attributes"][name] = *attribute;
      attributeNames.push_back(name);
    } else if (const Json::Value* relationship = FindMember(relationships, key)) {
      forwardRelationships[key] = *relationship;
      relationshipNames.push_back(key);
    } else {
      return PostError(board, status::kTypeMismatch, text::kForwardInternalError + id + ".json");
    }
  }

  // One unknown name of either sort is enough to keep the data. The whole document is stored,
  // known attributes included, but only the unknown relationships, together with the documents
  // reachable through them.
  if (!forwardAttributes.isNull() || !forwardRelationships.isNull()) {
    mForwardAttributes = document;
    mForwardRelationships = forwardRelationships;
    mForwardDocuments = CollectForwardDocuments(cache, forwardRelationships);

    std::string list;
    // Attribute names come before relationship names, as in "Glow, owner".
    for (const std::vector<std::string>* names : {&attributeNames, &relationshipNames}) {
      for (const std::string& name : *names) list += (list.empty() ? "" : ", ") + name;
    }
    const Json::Value* type = FindMember(document, "type");
    const std::string typeName = type && IsTextLike(*type) ? type->asString() : std::string();
    PostMessage(board, kSeverityInfo, status::kInfoUnknownData,
                "Type '" + typeName + "' contains (" + list + ") " + text::kPropertiesUnknown +
                    GetLibraryVersion().mText + text::kUnknownDataNotAccessible);
  }
  // Unknown data is reported for information only, so the load goes on.
  return 0;
}

// Loads this object from the document that the owner's relationships name for the entry: owner
// path to identifier, lower-cased entry name to slot, slot to "data", its id to a cached document,
// and that to LoadFromJson. A missing link on the way to the id means no reference and returns 0
// with the object untouched.
std::int32_t ObrentisObject::LoadReference(ObrentisCache& cache, const PropertyInfo& entry,
                                           const std::string& ownerPath, const BoardPtr& board) {
  const BoardPtr chosen = SelectBoard(board);
  const Json::Value& relationships = cache.GetRelationships(IdFromFileName(ownerPath));
  if (relationships.isNull()) return 0;
  const Json::Value* slot = FindMember(relationships, ToLower(entry.mName));
  const Json::Value* data = slot ? FindMember(*slot, "data") : nullptr;
  // An array holds a list of references, not a single one, and is passed over here without an
  // error.
  if (!data || data->isArray()) return 0;
  if (!data->isObject()) {
    return PostError(chosen, status::kIncorrectSyntax, text::kIncorrectSyntax + ownerPath);
  }
  const Json::Value* idValue = FindMember(*data, "id");
  // "type" only has to be present; its value is not compared with this object's type.
  if (!idValue || !FindMember(*data, "type")) return 0;
  if (!IsTextLike(*idValue)) {
    return PostError(chosen, status::kIncorrectSyntax, text::kIncorrectSyntax + ownerPath);
  }
  const std::string id = idValue->asString();
  // The identifier is checked before the lookup, so a malformed one gets a message that quotes it.
  if (!IsValidId(id, true)) {
    return PostError(chosen, status::kInvalidId, std::string(text::kInvalidObjectId) + "\"" + id + "\"");
  }
  Json::Value document;
  const std::int32_t lookup = cache.GetObjectJson(id, document);
  if (lookup != 0) {
    return PostError(chosen, lookup, std::string(text::kCannotGetObject) + "\"" + id + ".json\"");
  }
  // The load starts anew for the related object, with its own forward check and its own
  // references, so a chain of references is followed by recursion.
  return LoadFromJson(cache, document, board);
}

}  // namespace obrentis
