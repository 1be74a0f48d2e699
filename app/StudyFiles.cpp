#include "app/StudyFiles.h"

#include <vector>

#include "appbase/Error.h"
#include "appbase/PathUtils.h"
#include "appbase/Report.h"
#include "export/debug/DebugOutput.h"
#include "export/outcome/OutcomeExport.h"
#include "platform/FileSystem.h"

namespace {

const char* const kStudyDumpFile = "studyDump.json";

// Removes the temporary files of unfinished writes in the folder whose names
// begin with `stem` (any name for an empty stem).
void RemoveTemporaries(const std::string& folder, const std::string& stem) {
  if (!platform::FolderExists(folder) || platform::IsSymbolicLink(folder)) return;
  for (const std::string& name : platform::FolderEntryNames(folder)) {
    if (platform::IsReplaceFileTemporary(name) && name.compare(0, stem.size(), stem) == 0) {
      // Tidying only: a temporary that stays is tried again by the next run.
      static_cast<void>(platform::RemoveFileOrEmptyFolder(JoinPath(folder, name)));
    }
  }
}

}  // namespace

std::string ResolveProjectRoot(const std::string& root) {
  const std::string real = platform::RealPath(ToBackslashes(root));
  return real.empty() ? AbsolutePath(root) : real;
}

void CheckOutputFolders(const std::string& realRoot, const std::string& studyId) {
  const std::string study = JoinPath(realRoot, studyId);
  std::vector<std::string> folders = {study, JoinPath(study, kDebugFolderName)};
  for (const std::string& folder : ExistingOutcomeFolders(realRoot)) folders.push_back(folder);
  for (const std::string& folder : folders) {
    const bool link = platform::IsSymbolicLink(folder);
    if (!link && platform::GetPathKind(folder) == platform::PathKind::Missing) continue;
    const std::string real = platform::RealPath(folder);
    if (!real.empty() && platform::IsWithinFolder(realRoot, real)) continue;
    throw tovrane::RunError(std::string(kOutputFolderOutsideRootText) + "[" + folder + "] leads out of the project root [" +
                            realRoot + "]" + (real.empty() ? " (a dangling link)" : " to [" + real + "]"));
  }
}

namespace {

// Takes the lock of `folder` (created when missing) for the study's run.
// The lock file goes again when the run ends, and the folder with it when the
// run made that folder, or `ownFolder` says the folder is the study's own,
// and nothing else is left in it: a refused run leaves the root as it found
// it, and a run after a killed one takes away the empty study folder that
// run left.
void LockFolder(platform::FileLock& lock, const std::string& folder, const std::string& studyId, bool ownFolder) {
  const std::string path = JoinPath(folder, kStudyLockFileName);
  const bool madeFolder = !platform::FolderExists(folder);
  // A folder that cannot be made fails the lock below, with its reason.
  static_cast<void>(platform::CreateFolders(folder));
  std::string reason;
  const auto cleanup = madeFolder || ownFolder ? platform::FileLock::Cleanup::RemoveFileAndEmptyFolder
                                               : platform::FileLock::Cleanup::RemoveFile;
  switch (lock.Acquire(path, reason, cleanup)) {
    case platform::FileLock::Result::Locked:
      return;
    case platform::FileLock::Result::Busy:
      throw tovrane::RunError(std::string(kStudyInUseText) + "[" + studyId + "] is in use by another run (lock [" +
                              path + "])");
    case platform::FileLock::Result::Failed:
      break;
  }
  throw tovrane::RunError(std::string(kStudyInUseText) + "[" + studyId + "] cannot be locked [" + path + "]: " + reason);
}

}  // namespace

void LockStudy(platform::FileLock& lock, const std::string& realRoot, const std::string& studyId) {
  LockFolder(lock, JoinPath(realRoot, studyId), studyId, true);
}

void LockOutcomes(platform::FileLock& lock, const std::string& realRoot, const std::string& studyId) {
  LockFolder(lock, JoinPath(realRoot, kOutcomesFolderName), studyId, false);
}

void RemoveEarlierRunFiles(const std::string& realRoot, const std::string& studyId, bool outcomes) {
  RemoveTemporaries(realRoot, kStudyDumpFile);
  // The study folder's own: the save journal's.
  RemoveTemporaries(JoinPath(realRoot, studyId), "");
  RemoveTemporaries(JoinPath(JoinPath(realRoot, studyId), kDebugFolderName), "");
  if (!outcomes) return;
  for (const std::string& path : RemoveEarlierOutcomes(realRoot)) {
    // A folder that still holds other entries is not an outcome any more.
    if (platform::GetPathKind(path) != platform::PathKind::File) continue;
    throw tovrane::RunError("ERROR(1078): a file of an earlier run's outcome cannot be removed [" + path + "]");
  }
}

std::string PrepareStudyFiles(platform::FileLock& lock, platform::FileLock& outcomesLock, const std::string& root,
                              const std::string& studyId, bool outcomes) {
  const std::string realRoot = ResolveProjectRoot(root);
  CheckOutputFolders(realRoot, studyId);
  LockStudy(lock, realRoot, studyId);
  if (outcomes) LockOutcomes(outcomesLock, realRoot, studyId);
  RemoveEarlierRunFiles(realRoot, studyId, outcomes);
  return realRoot;
}

void RequireFinalOutcomeSaved(const std::string& finalOutcomeFailure) {
  if (!finalOutcomeFailure.empty()) throw tovrane::RunError(finalOutcomeFailure);
}

void RequireLastRecordSaved() {
  if (!ApplicationLog) return;
  const std::string reason = ApplicationLog->LastWriteFailure();
  if (reason.empty()) return;
  throw tovrane::RunError(std::string(kLastRecordNotSavedText) + "[" + ApplicationLog->Path() + "]: " + reason);
}
