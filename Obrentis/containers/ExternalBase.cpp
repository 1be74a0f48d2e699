/*
 * Saves and loads a payload file as an object of its own, which the owner reaches through a
 * relationship. SaveExternal sets the payload path and then, depending on the format, either hands
 * relationship, attributes and object to the serializer or updates the owner's relationships
 * document and writes a separate document for the payload object. LoadExternal goes the other way,
 * from the owner's relationship list to the payload object's document and on to a path made of
 * identifier and extension. Attributes it does not interpret travel from load to save through the
 * forward attributes.
 */
#include "Obrentis/containers/ExternalBase.h"

#include "Obrentis/objects/IObrentisSerializer.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/objects/ObrentisDocumentFiles.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/serializers/SeparatedJsonFilesSerializer.h"

namespace obrentis {
namespace {

// Filtering, both save layouts and loading share this attribute name; changing it would make
// extensions in existing documents unreadable.
constexpr const char* kExtensionName = "extension";
constexpr const char* kEmptyPathForRelationships = "Empty path for updating Relationship file";
constexpr const char* kEmptyPathForDocument = "Empty path for saving .json file";
constexpr const char* kCannotLoadObject = "Cannot load object: ";

// The kept attributes of an earlier load, without "extension".
Json::Value KeptAttributes(const ObrentisObject& object) {
  Json::Value kept(Json::objectValue);
  const Json::Value* attributes = FindMember(object.GetForwardAttributes(), "attributes");
  if (!attributes || !attributes->isObject()) return kept;
  for (const std::string& name : attributes->getMemberNames()) {
    // The extension is left out because each layout adds the current one itself. If it were kept,
    // an object saved with an empty extension would get its old one back.
    if (name != kExtensionName) kept[name] = (*attributes)[name];
  }
  return kept;
}

// One-file layout: the payload object's attributes go to the serializer, the
// extension first, then the kept attributes as the unknown attributes of any
// object are written (arrays and objects as JSON text, so that nothing kept is
// lost).
void AddPayloadAttributes(IObrentisSerializer& serializer, const std::string& id,
                          const std::string& extension, const Json::Value& kept) {
  // An empty extension is written as no attribute at all, and LoadExternal tells the two cases
  // apart by its presence.
  if (!extension.empty()) {
    serializer.AddAttribute(id, kExtensionName, QuoteJsonString(extension));
  }
  // UnknownAttributesToWrite takes an object, not a JSON value, so a temporary one carries the
  // kept attributes under "attributes", where KeptAttributes also looks for them.
  ObrentisUniqueObject carrier;
  Json::Value document(Json::objectValue);
  document["attributes"] = kept;
  carrier.SetForwardAttributes(document);
  for (const auto& [name, text] : UnknownAttributesToWrite(carrier, AttributeList())) {
    serializer.AddAttribute(id, name, text);
  }
}

// The owner's relationship list with the payload object once, at its end: an
// earlier entry of the identifier (the first one) is taken out.
Json::Value ListWithPayloadLast(const Json::Value& root, const char* relationshipName,
                                const std::string& id) {
  // If the relationship is missing or its data is not an array, the list stays empty and the
  // result holds just the new entry.
  Json::Value list(Json::arrayValue);
  if (const Json::Value* relationships = FindMember(root, "relationships")) {
    if (const Json::Value* slot = FindMember(*relationships, relationshipName)) {
      if (const Json::Value* data = FindMember(*slot, "data"); data && data->isArray()) {
        list = *data;
      }
    }
  }
  Json::Value keptList(Json::arrayValue);
  bool removed = false;
  for (const Json::Value& item : list) {
    const Json::Value* itemId = FindMember(item, "id");
    // With the identifier P, the list A, P, B becomes A, B, P. Entries without a text identifier
    // do not match and are carried over unchanged.
    if (!removed && itemId && itemId->isString() && itemId->asString() == id) {
      removed = true;
      continue;
    }
    keptList.append(item);
  }
  Json::Value entry(Json::objectValue);
  entry["id"] = id;
  entry["type"] = ExternalBase::kPayloadType;
  keptList.append(entry);
  return keptList;
}

// Separated layout: the payload object's own document, its kept attributes with
// the extension.
Json::Value PayloadDocument(const std::string& id, const std::string& extension,
                            const Json::Value& kept) {
  Json::Value element(Json::objectValue);
  Json::Value attributes = kept;
  if (!extension.empty()) attributes[kExtensionName] = extension;
  // An object with neither kept attributes nor an extension gets no "attributes" member instead of
  // an empty one.
  if (!attributes.empty()) element["attributes"] = attributes;
  element["id"] = id;
  element["type"] = ExternalBase::kPayloadType;
  Json::Value document(Json::objectValue);
  // The new member "data" starts as null, and append turns it into an array, so the document reads
  // {"data": [element]}.
  document["data"].append(element);
  return document;
}

}  // namespace

// Tells whether a text can be added to a folder path without leaving that folder: "tar.gz" passes,
// while ".", "a..b" and "x/y" do not. An empty text passes as well.
bool IsBareName(const std::string& text) {
  if (text == ".") return false;
  if (text.find("..") != std::string::npos) return false;
  // The explicit length 3 keeps the NUL byte in the set; without it the set would end after the
  // backslash.
  return text.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The payload path must always match, but identifiers count only when neither side is New. Two New
// objects with the same path are therefore equal although their identifiers differ.
bool ExternalBase::Equals(const ObrentisObject& other) const {
  const auto* that = dynamic_cast<const ExternalBase*>(&other);
  if (!that || mPayloadPath != that->mPayloadPath) return false;
  if (IsNew() || that->IsNew()) return true;
  return GetId() == that->GetId();
}

// Records state, folder and format after a save; a format other than 0 or 1 leaves the earlier one
// in place. SaveExternal does not call this itself.
void ExternalBase::MarkSavedInto(const IObrentisSerializer& serializer) {
  SetState(ObjectState::Saved);
  SetFolder(serializer.GetFolder());
  const std::int32_t format = serializer.GetFormat();
  if (format == 0 || format == 1) SetSaveFormat(static_cast<SaveFormat>(format));
}

std::int32_t ExternalBase::SaveExternal(const std::string& extension,
                                        IObrentisSerializer& serializer, int /*level*/,
                                        const std::string* ownerPath, const PropertyInfo&,
                                        const BoardPtr& board) {
  const std::string& folder = serializer.GetFolder();
  // The null test also guards every later use of *ownerPath. If both folder and owner path are
  // missing, the message speaks of the relationships.
  if (folder.empty() || !ownerPath) {
    return PostError(board, status::kNotFound,
                     ownerPath ? kEmptyPathForDocument : kEmptyPathForRelationships);
  }
  // The path changes before any document is written and stays changed if a later step fails, so a
  // caller that still needs the old path must read it beforehand.
  mPayloadPath = JoinFolderAndName(folder, GetPayloadFileName());
  const std::string& id = GetId();
  const Json::Value kept = KeptAttributes(*this);

  // In the one-file layout nothing is written directly here: the serializer receives the
  // relationship under the owner's identifier, taken from its file name, and the attributes under
  // the payload's own.
  if (serializer.GetFormat() != 0) {
    serializer.AddRelationshipEntry(IdFromFileName(*ownerPath), GetRelationshipName(),
                                    kPayloadType, id, true);
    AddPayloadAttributes(serializer, id, extension, kept);
    return serializer.WriteObject(*this, kPayloadType);
  }

  Json::Value root;
  // The stored document is read and edited, not built anew, so that the owner's other
  // relationships survive.
  if (!ReadRelationshipsDocument(*ownerPath, root)) {
    return PostError(board, status::kCannotLoad, text::kCannotLoad + *ownerPath);
  }
  SetRelationshipData(root, GetRelationshipName(),
                      ListWithPayloadLast(root, GetRelationshipName(), id));
  const std::int32_t stored = StoreRelationshipsDocument(*ownerPath, root, board);
  // The relationship is stored before the payload's document. A failure here leaves that document
  // unwritten, while a failure below leaves the relationship already in place.
  if (stored != 0) return stored;

  const std::string path = JoinFolderAndName(folder, id + ".json");
  if (!WriteFileContents(path, JsonValueToText(PayloadDocument(id, extension, kept), 0))) {
    return PostError(board, status::kWriteFailed, text::kCannotWrite + path);
  }
  return 0;
}

std::int32_t ExternalBase::LoadPayload(ObrentisObject&, ObrentisCache& cache, const Json::Value&,
                                       const PropertyInfo& entry, const std::string& ownerPath,
                                       const BoardPtr& board) {
  // The owner's attributes are ignored because the link is a relationship; the file name of the
  // owner's path supplies the identifier to look it up by.
  return LoadExternal(cache, IdFromFileName(ownerPath), entry, board);
}

std::int32_t ExternalBase::LoadExternal(ObrentisCache& cache, const std::string& ownerId,
                                        const PropertyInfo&, const BoardPtr& board) {
  const BoardPtr chosen = SelectBoard(board);
  const Json::Value& relationships = cache.GetRelationships(ownerId);
  // An owner without relationships simply has no payload, so this is success and not an error; the
  // same holds for the missing slot, the empty list and the foreign type below.
  if (relationships.isNull()) return 0;
  const Json::Value* slot = FindMember(relationships, GetRelationshipName());
  const Json::Value* data = slot ? FindMember(*slot, "data") : nullptr;
  if (!data || !data->isArray() || data->empty()) return 0;
  // Only the first entry is considered. The test for an empty list above makes this access valid.
  const Json::Value& first = (*data)[0];
  const Json::Value* idValue = FindMember(first, "id");
  const Json::Value* typeValue = FindMember(first, "type");
  if (!idValue || !typeValue || !typeValue->isString() || typeValue->asString() != kPayloadType) {
    return 0;
  }
  std::string folder = cache.GetFolder();
  AppendSeparator(folder);
  if (!IsTextLike(*idValue)) {
    return PostError(chosen, status::kIncorrectSyntax,
                     text::kIncorrectSyntax + folder + ownerId + ".relationships.json");
  }
  const std::string id = idValue->asString();
  // The identifier becomes part of file paths below. The strict check limits it to letters, digits
  // and '-', so it can hold neither a separator nor a dot.
  if (!IsValidId(id, true)) {
    return PostError(chosen, status::kInvalidId,
                     std::string(text::kInvalidObjectId) + "\"" + id + "\"");
  }
  Json::Value document;
  const std::int32_t lookup = cache.GetObjectJson(id, document);
  if (lookup != 0) {
    return PostError(chosen, lookup,
                     std::string(kCannotLoadObject) + "\"" + folder + id + ".json\"");
  }
  // Checked before the extension, identifier and path are taken over, so a failure returns with
  // those not yet assigned from the document.
  const std::int32_t forward = CheckForwardMembers(cache, id, chosen);
  if (forward != 0) return forward;

  const Json::Value* attributes = FindMember(document, "attributes");
  const Json::Value* extension = attributes ? FindMember(*attributes, kExtensionName) : nullptr;
  const bool hasExtension = extension && extension->isString();
  // The extension becomes part of a path: only a bare name is taken, so that a
  // document cannot point the payload (and a later copy or cleanup) elsewhere.
  if (hasExtension && !IsBareName(extension->asString())) {
    return PostError(chosen, status::kIncorrectSyntax, text::kIncorrectSyntax + folder + id + ".json");
  }
  // With the folder "out/", the identifier P1 and the extension "png" this becomes
  // "out/P1.file.png"; without an extension it stays "out/P1.file".
  std::string payload = folder + id + ".file";
  if (hasExtension) {
    payload += "." + extension->asString();
    SetLoadedExtension(extension->asString());
  } else if (std::string(GetRelationshipName()) != "externalfiles") {
    // Only the relationship "externalfiles" may do without an extension; for any other name the
    // load ends here successfully with no payload taken.
    return 0;
  }
  // The result can be ignored because the identifier has already passed the strict check that
  // SetId repeats.
  SetId(GetId(), id);
  // A missing file is only a warning; the path is still recorded and the object counts as loaded.
  if (!PathExists(payload)) {
    PostMessage(chosen, kSeverityWarning, status::kWarningPayloadMissing, id + text::kCannotFindPayload + payload);
  }
  // An object already marked LoadedOtherVersion keeps that mark.
  if (GetState() != ObjectState::Loaded && GetState() != ObjectState::LoadedOtherVersion) {
    SetState(ObjectState::Loaded);
  }
  mPayloadPath = payload;
  SetFolder(cache.GetFolder());
  SetSaveFormat(cache.GetFormat());
  SetSourcePath(std::string(payload));
  return 0;
}

}  // namespace obrentis
