/*
 * Resolves the objects that an owner's relationships document refers to, and writes changed
 * reference lists back. For loading, RelationshipData finds the list under a key by way of
 * OwnerRelationships, and LoadRelatedObject turns one entry into an object, with its document
 * taken from the cache. StoreRelationshipList works the other way: it reads the document from its
 * file, not the cache, and stores it again only when the list differs. Failures are posted to a
 * board and returned as a code.
 */
#include "Obrentis/containers/ObrentisContainerSupport.h"

#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/objects/ObrentisDocumentFiles.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/objects/ObrentisTypeRegistry.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"
#include "Obrentis/base/ObrentisVersion.h"

namespace obrentis {
namespace {

RelatedObjectLoad Failed(std::int32_t code) {
  RelatedObjectLoad load;
  load.mResult = code;
  return load;
}

// The identifier check of a loader: a scratch identifier is drawn first, as a
// default-made identifier is, so the deterministic counters advance alike.
bool CheckId(const std::string& id) {
  ObrentisUniqueId scratch;
  return SetId(scratch, id);
}

std::int32_t InvalidId(const BoardPtr& board, const std::string& id) {
  return PostError(board, status::kInvalidId,
                   std::string(text::kInvalidObjectId) + "\"" + id + "\"");
}

std::int32_t CannotGet(const BoardPtr& board, std::int32_t code, const std::string& id) {
  return PostError(board, code, std::string(text::kCannotGetObject) + "\"" + id + ".json\"");
}

// Entries with no entries: absent, null, or an empty array.
bool HasNoEntries(const Json::Value* list) {
  return !list || list->isNull() || (list->isArray() && list->empty());
}

}  // namespace

std::int32_t OwnerRelationships(ObrentisCache& cache, const std::string& ownerPath,
                                const BoardPtr& board, const Json::Value*& relationships) {
  // The caller receives a pointer to the value that the cache returned by reference, so nothing is
  // copied. Null is tested before the object test, otherwise an absent document would be reported
  // as a syntax error.
  relationships = &cache.GetRelationships(IdFromFileName(ownerPath));
  if (relationships->isNull()) {
    return PostError(board, status::kCannotLoad, text::kCannotLoad + ownerPath);
  }
  if (!relationships->isObject()) {
    return PostError(board, status::kIncorrectSyntax, text::kIncorrectSyntax + ownerPath);
  }
  return 0;
}

// Success has two forms: data points at the list, or it stays null because the owner has no such
// key. A key that is present must hold "data" of exactly the wanted type: with an array wanted, an
// object there, or no "data" at all, is a syntax error.
std::int32_t RelationshipData(ObrentisCache& cache, const std::string& ownerPath,
                              const std::string& key, Json::ValueType wanted,
                              const BoardPtr& board, const Json::Value*& data) {
  data = nullptr;
  const Json::Value* relationships = nullptr;
  const std::int32_t found = OwnerRelationships(cache, ownerPath, board, relationships);
  if (found != 0) return found;
  const Json::Value* slot = FindMemberAnyCase(*relationships, key);
  if (!slot) return 0;
  const Json::Value* member = FindMember(*slot, "data");
  if (!member || member->type() != wanted) {
    return PostError(board, status::kIncorrectSyntax, text::kIncorrectSyntax + ownerPath);
  }
  data = member;
  return 0;
}

RelatedObjectLoad LoadRelatedObject(ObrentisCache& cache, const Json::Value& entry,
                                    const std::string& ownerPath, const char* elementTypeName,
                                    FitsElementClass fits, TypeQuote quote,
                                    const BoardPtr& chosen, const BoardPtr& passed) {
  const Json::Value* idValue = FindMember(entry, "id");
  const Json::Value* typeValue = FindMember(entry, "type");
  // Both members are checked before asString, so an entry with a missing or non-text "id" or
  // "type" fails as a syntax error in the owner's document.
  if (!idValue || !typeValue || !IsTextLike(*idValue) || !IsTextLike(*typeValue)) {
    return Failed(
        PostError(chosen, status::kIncorrectSyntax, text::kIncorrectSyntax + ownerPath));
  }
  const std::string id = idValue->asString();
  const std::string type = typeValue->asString();
  const std::string version = GetLibraryVersion().mText;

  std::shared_ptr<ObrentisUniqueObject> object = CreateObjectOfType(type);
  if (!object) {
    // A type this version does not know: kept as the element class, with the
    // stored type name and everything stored for it, and written back unchanged.
    object = CreateObjectOfType(elementTypeName);
    // When the element class cannot be created either, the entry is skipped with a warning: the
    // result has mSkipped set and no error is posted, so a caller must test the flag before using
    // mObject.
    if (!object) {
      PostMessage(chosen, kSeverityWarning, status::kWarningUnknownTypeSkipped,
                  text::kTypeUnknownStart + type + "' (" + id + text::kTypeUnknownMiddle +
                      version + text::kObjectSkipped);
      RelatedObjectLoad skipped;
      skipped.mSkipped = true;
      return skipped;
    }
    // The identifier is checked before it is used for the cache lookups. The stored attributes,
    // relationships and dependent documents are then attached, so that a later save can write them
    // back.
    object->SetDerivedTypeName(type);
    if (!CheckId(id)) return Failed(InvalidId(chosen, id));
    Json::Value document;
    const std::int32_t lookup = cache.GetObjectJson(id, document);
    if (lookup != 0) return Failed(CannotGet(chosen, lookup, id));
    object->SetForwardAttributes(document);
    const Json::Value& relationships = cache.GetRelationships(id);
    object->SetForwardRelationships(relationships);
    object->SetForwardDocuments(CollectForwardDocuments(cache, relationships));
    PostMessage(chosen, kSeverityInfo, status::kInfoUnknownData,
                text::kTypeUnknownStart + type + "' (" + id + text::kTypeUnknownMiddle + version +
                    text::kLoadedAs + elementTypeName + text::kUnknownNotModified);
  }

  // The fit test comes before the identifier check and the load, so an object of a wrong class is
  // rejected without reading its document.
  if (!fits(*object)) {
    const std::string quoted = quote == TypeQuote::Apostrophe ? "'" + type + "'"
                                                              : "\"" + type + "\"";
    return Failed(PostError(chosen, status::kTypeMismatch,
                            text::kTypeMismatchStart + quoted + text::kTypeMismatchEnd));
  }
  // An object of an unknown type passes here as well, so its identifier is checked a second time
  // and another scratch identifier is drawn. Removing either check would shift the deterministic
  // counters.
  if (!CheckId(id)) return Failed(InvalidId(chosen, id));
  Json::Value document;
  const std::int32_t lookup = cache.GetObjectJson(id, document);
  if (lookup != 0) return Failed(CannotGet(chosen, lookup, id));
  // The object's own messages go where the caller asked, not posted again here.
  const std::int32_t result = object->LoadFromJson(cache, document, passed);
  // Only error severity drops the object. A warning code travels in mResult together with the
  // loaded object.
  if (SeverityOfCode(result) == kSeverityError) return Failed(result);
  RelatedObjectLoad load;
  load.mResult = result;
  load.mObject = std::move(object);
  return load;
}

std::int32_t StoreRelationshipList(const std::string& ownerPath, const std::string& key,
                                   const Json::Value& list, const BoardPtr& board) {
  Json::Value root;
  if (!ReadRelationshipsDocument(ownerPath, root)) {
    return PostError(board, status::kCannotLoad, text::kCannotLoad + ownerPath);
  }
  // Points into root, so it must not be used once root is changed below.
  const Json::Value* stored = nullptr;
  if (const Json::Value* relationships = FindMember(root, "relationships")) {
    if (const Json::Value* slot = FindMember(*relationships, key)) stored = FindMember(*slot, "data");
  }
  const bool newEmpty = list.empty();
  // An absent, null or empty stored list equals an empty new one, so the document is not
  // rewritten. Otherwise the lists must match in order too: stored [a, b] against new [b, a] leads
  // to a write.
  if (HasNoEntries(stored) && newEmpty) return 0;
  if (stored && *stored == list) return 0;
  if (!newEmpty) {
    SetRelationshipData(root, key, list);
  } else {
    // An emptied list removes the whole relationship instead of leaving an empty array behind.
    RemoveRelationship(root, key);
  }
  return StoreRelationshipsDocument(ownerPath, root, board);
}

}  // namespace obrentis
