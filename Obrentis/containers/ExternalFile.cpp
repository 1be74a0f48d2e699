/*
 * Takes an outside file into the project as a payload. Save tests whether work is due, has
 * SaveExternal record the member and its document, then copies the bytes to the path read back
 * from GetPayloadPath. mSourcePath supplies both the extension and the bytes, and it moves to the
 * payload after a successful copy.
 */
#include "Obrentis/containers/ExternalFile.h"

#include "Obrentis/objects/IObrentisSerializer.h"
#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisStatus.h"

namespace obrentis {

bool ExternalFile::Equals(const ObrentisObject& other) const {
  if (!ExternalBase::Equals(other)) return false;
  const auto* that = dynamic_cast<const ExternalFile*>(&other);
  return that && mSourcePath == that->mSourcePath;
}

std::string ExternalFile::GetSourceExtension(bool keepDot) const {
  std::string extension = SplitPath(mSourcePath).mExtension;
  if (!keepDot && !extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return extension;
}

std::string ExternalFile::GetPayloadFileName() const {
  return GetId() + ".file" + GetSourceExtension(true);
}

std::int32_t ExternalFile::Save(const PropertyInfo& entry, IObrentisSerializer& serializer,
                                int level, std::int32_t flags, const std::string* ownerPath,
                                ObrentisObject*) {
  const bool due = GetState() == ObjectState::Modified || GetState() == ObjectState::New ||
                   (flags & kSaveAll) != 0;
  if (!due) return 0;
  if (mSourcePath.empty() || !PathExists(mSourcePath) || IsDirectory(mSourcePath)) {
    MarkSavedInto(serializer);
    return 0;
  }
  // The document gets the extension without its dot: "a.txt" passes "txt" here, while
  // GetPayloadFileName appends ".txt".
  const std::int32_t result = SaveExternal(GetSourceExtension(false), serializer, level,
                                           ownerPath, entry, GetMessageBoard());
  if (result != 0) return result;
  const std::string& payload = GetPayloadPath();
  // When the source already is the payload, the copy is skipped, so a file is not copied onto
  // itself.
  if (!IsSameFile(mSourcePath, payload)) {
    if (!CopyFileContents(mSourcePath, payload)) return status::kCannotCopyPayload;
    mSourcePath = payload;
  }
  MarkSavedInto(serializer);
  return 0;
}

}  // namespace obrentis
