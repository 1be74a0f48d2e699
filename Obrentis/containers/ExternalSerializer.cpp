/*
 * Saves a payload by running the installed writer or, without one, by carrying the earlier file
 * forward. Save notes the old payload path, has SaveExternal record the member, then fills the
 * path that GetPayloadPath gives afterwards. MarkSavedInto comes last, so an error return skips
 * it.
 */
#include "Obrentis/containers/ExternalSerializer.h"

#include "Obrentis/objects/IObrentisSerializer.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"

namespace obrentis {

std::string ExternalSerializer::GetPayloadFileName() const {
  return GetId() + ".file." + mExtension;
}

void ExternalSerializer::SetWriter(PayloadWriter writer, const std::string& extension) {
  MarkModified();
  mWriter = std::move(writer);
  mExtension = extension;
}

std::int32_t ExternalSerializer::Save(const PropertyInfo& entry, IObrentisSerializer& serializer,
                                      int level, std::int32_t flags,
                                      const std::string* ownerPath, ObrentisObject*) {
  const bool due = GetState() == ObjectState::Modified || GetState() == ObjectState::New ||
                   (flags & kSaveAll) != 0;
  if (!due) return 0;
  // Held as a copy, not a reference: the stored path may differ after SaveExternal, and the old
  // one is still needed as the copy's source and for putting back when the copy fails.
  const std::string oldPath = GetPayloadPath();
  const bool hasOld = !oldPath.empty() && PathExists(oldPath);
  if (!mWriter && !hasOld) {
    // Nothing to write: no document and no relationship entry.
    MarkSavedInto(serializer);
    return 0;
  }
  const std::int32_t result =
      SaveExternal(mExtension, serializer, level, ownerPath, entry, GetMessageBoard());
  if (result != 0) return result;
  const std::string& newPath = GetPayloadPath();
  // A writer takes precedence over an existing old file, and its nonzero code goes to the caller
  // unchanged.
  if (mWriter) {
    const std::int32_t written = mWriter(newPath.c_str());
    if (written != 0) return written;
  } else if (!IsSameFile(oldPath, newPath)) {
    if (!CopyFileContents(oldPath, newPath)) {
      // The old payload stays the source of the next attempt.
      SetPayloadPath(oldPath);
      return status::kCannotCopyPayload;
    }
  }
  MarkSavedInto(serializer);
  return 0;
}

}  // namespace obrentis
