/*
 * Keeps an object's raw numbers in a payload file that the owner names in an attribute. On save,
 * SavePayload takes over the owner's identifier, Save writes the values or copies the earlier file
 * to a path made from that identifier, and the owner then records the bare file name. On load,
 * LoadFromJson turns that name back into a path without reading the values. mPayloadPath ties the
 * two together: a loaded object with no values in memory can be saved again only by copying the
 * file it names.
 */
#include "Obrentis/containers/BinarySerializer.h"

#include <json/value.h>

#include "Obrentis/containers/ExternalBase.h"
#include "Obrentis/objects/IObrentisSerializer.h"
#include "Obrentis/objects/ObrentisCache.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"
#include "Obrentis/base/ObrentisTextHelpers.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/objects/ObrentisUniqueObject.h"

namespace obrentis {
namespace {

template <class T>
std::int32_t WriteRaw(const std::vector<T>& values, const std::string& path) {
  // An empty vector is refused before the file is touched. Otherwise the file is just the
  // elements' bytes, without a count: three doubles give 24 bytes, three 32-bit integers 12.
  if (values.empty()) return status::kNothingFound;
  const std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  return WriteFileContents(path, bytes) ? 0 : status::kWriteFailed;
}

}  // namespace

std::int32_t WriteFloat64Payload(const std::vector<double>& values, const std::string& path) {
  return WriteRaw(values, path);
}

std::int32_t WriteInt32Payload(const std::vector<std::int32_t>& values, const std::string& path) {
  return WriteRaw(values, path);
}

// In the deterministic mode each default construction advances the counter of kTypeName, so making
// an extra instance shifts the identifiers that follow.
BinarySerializer::BinarySerializer() : mOwnerId(NewObjectIdForType(kTypeName)) {}

std::int32_t BinarySerializer::SavePayload(ObrentisObject& owner, const PropertyInfo& entry,
                                           IObrentisSerializer& serializer, int level,
                                           std::int32_t flags, const std::string* ownerPath,
                                           ObrentisObject* keepTree) {
  const auto* unique = dynamic_cast<const ObrentisUniqueObject*>(&owner);
  const std::string ownerId = unique ? std::string(unique->GetId()) : std::string();
  // This must come before Save, which builds the file name from mOwnerId.
  SetOwnerId(ownerId);
  const std::int32_t result = Save(entry, serializer, level, flags, ownerPath, keepTree);
  // Leaving here keeps the owner's document from naming a payload that was not put in place.
  if (result != 0) return result;
  std::string name;
  // With nothing to write, Save leaves the path empty, the test fails and the attribute is written
  // as "", which LoadFromJson reads as no payload. For the owner A1 the name is "A1.file.obr".
  if (EndsWith(mPayloadPath, ".obr")) {
    const PathParts parts = SplitPath(mPayloadPath);
    name = parts.mStem + parts.mExtension;
  }
  serializer.AddAttribute(ownerId, entry.mName, QuoteJsonString(name));
  return 0;
}

std::int32_t BinarySerializer::LoadPayload(ObrentisObject& owner, ObrentisCache& cache,
                                           const Json::Value& attributes,
                                           const PropertyInfo& entry, const std::string&,
                                           const BoardPtr& board) {
  const Json::Value* attribute = FindMember(attributes, entry.mName);
  const std::int32_t result = LoadFromJson(cache, attribute ? *attribute : Json::Value(), board);
  // The message is posted here because LoadFromJson does not know the owner and so cannot name its
  // document.
  if (result == status::kIncorrectSyntax) {
    PostError(board, result,
              text::kIncorrectSyntax + JoinFolderAndName(cache.GetFolder(), owner.GetFileName(0)));
  }
  return result;
}

void BinarySerializer::SetOwnerId(const std::string& id) {
  // An unchanged identifier must not mark the object modified or replace the remembered previous
  // owner.
  if (id == mOwnerId) return;
  if (!IsNew()) mPreviousOwnerId = mOwnerId;
  MarkModified();
  mOwnerId = id;
}

std::int32_t BinarySerializer::Save(const PropertyInfo&, IObrentisSerializer& serializer, int,
                                    std::int32_t, const std::string*, ObrentisObject*) {
  const std::string oldPath = mPayloadPath;
  const std::string newPath = JoinFolderAndName(serializer.GetFolder(), mOwnerId + kPayloadSuffix);
  std::int32_t result = 0;
  // Values in memory win over an earlier file. One vector is known to be filled here, so the
  // empty-vector result of the write functions cannot occur.
  if (!mDoubles.empty() || !mIntegers.empty()) {
    result = !mDoubles.empty() ? WriteFloat64Payload(mDoubles, newPath)
                               : WriteInt32Payload(mIntegers, newPath);
    if (result == status::kWriteFailed) {
      PostError(GetMessageBoard(), result, text::kCannotWrite + newPath);
    }
  } else if (!oldPath.empty() && PathExists(oldPath)) {
    // When owner and folder are unchanged, both paths mean the same file and it already is where
    // it belongs, so the copy is skipped.
    if (!IsSameFile(oldPath, newPath) && !CopyFileContents(oldPath, newPath)) {
      result = status::kCannotCopyPayload;
    }
  } else {
    // No values and no earlier file: nothing to write.
    mPayloadPath.clear();
  }
  if (result != 0) return result;
  // The path moves to the new file only when there is a payload, so the next save copies from
  // there; without one it stays empty.
  if (!mPayloadPath.empty() || !mDoubles.empty() || !mIntegers.empty()) mPayloadPath = newPath;
  SetState(ObjectState::Saved);
  SetFolder(serializer.GetFolder());
  const std::int32_t format = serializer.GetFormat();
  // Only 0 and 1 are cast to SaveFormat; with any other format the object keeps the one it had.
  if (format == 0 || format == 1) SetSaveFormat(static_cast<SaveFormat>(format));
  return 0;
}

std::int32_t BinarySerializer::LoadFromJson(ObrentisCache& cache, const Json::Value& value,
                                            const BoardPtr& board) {
  if (!IsTextLike(value)) return status::kIncorrectSyntax;
  const std::string name = value.asString();
  // No payload is a successful load that leaves path, state and folder alone.
  if (name.empty()) return 0;
  // The attribute names a file of the project folder and nothing else.
  if (!IsBareName(name)) return status::kIncorrectSyntax;
  const std::string path = JoinFolderAndName(cache.GetFolder(), name);
  // The path is recorded even when the file is missing. If it is still missing at the next Save
  // and no values were set, Save clears the path and the attribute becomes "".
  if (!PathExists(path)) {
    PostMessage(SelectBoard(board), kSeverityWarning, status::kWarningPayloadMissing,
                mOwnerId + text::kCannotFindPayload + path);
  }
  // LoadedOtherVersion says more than Loaded and must not be overwritten by it.
  if (GetState() != ObjectState::Loaded && GetState() != ObjectState::LoadedOtherVersion) {
    SetState(ObjectState::Loaded);
  }
  mPayloadPath = path;
  SetFolder(cache.GetFolder());
  SetSaveFormat(cache.GetFormat());
  return 0;
}

}  // namespace obrentis
