#pragma once
// The study's files around a run: at start-up the root is resolved to its
// real path, the output folders are checked to stay inside it, the study is
// locked against a second run and what earlier runs left is removed; at the
// end, a success is reported only when the final outcome and the "last"
// record reached the disk.
#include <string>

namespace platform {
class FileLock;
}

// Beginnings of the errors of this start-up and end.
inline constexpr const char* kOutputFolderOutsideRootText = "ERROR(1079): output folder ";
inline constexpr const char* kStudyInUseText = "ERROR(1075): study ";
inline constexpr const char* kLastRecordNotSavedText = "ERROR(1077): the run's \"last\" record could not be saved ";

// Name of the lock file in "<root>/<study>".
inline constexpr const char* kStudyLockFileName = "run.lock";

// The root's real path (links, "." and ".." resolved), so that every path
// joined to it names the folder the checks examined; the root as given when
// it cannot be resolved.
std::string ResolveProjectRoot(const std::string& root);

// Raises ERROR(1079), naming the folder and the root, for an output folder of
// the run ("<study>", "<study>/debug", "DesignOutcomes", its "debug" folder and
// its outcome folders) that exists and leads out of the root, through a link
// anywhere on its way, or that is a dangling link. `realRoot` is resolved.
void CheckOutputFolders(const std::string& realRoot, const std::string& studyId);

// Creates "<root>/<study>" when missing and takes the exclusive lock on its
// lock file, held by `lock` until the run ends (the kernel drops it when the
// process dies). Raises ERROR(1075) when another run holds it or it cannot be
// taken.
void LockStudy(platform::FileLock& lock, const std::string& realRoot, const std::string& studyId);

// Takes the exclusive lock of the root's outcomes folder ("DesignOutcomes",
// created when missing) for a study-format run that saves outcomes there: runs
// of other studies of the root write the same folder. Raises ERROR(1075) as
// LockStudy does, naming this lock.
void LockOutcomes(platform::FileLock& lock, const std::string& realRoot, const std::string& studyId);

// Under the lock: removes the temporary files of unfinished writes that
// killed runs left (the study dump's, the study's debug files') and, when
// `outcomes` (a study-format run that saves outcomes), the earlier outcomes
// with their leftovers, so that the outcomes folder holds this run's only.
// Raises ERROR(1078) naming a file of an earlier outcome that cannot be
// removed.
void RemoveEarlierRunFiles(const std::string& realRoot, const std::string& studyId, bool outcomes);

// The whole start-up in order: resolve, check, lock (the study; with
// `outcomes` also the outcomes folder, in `outcomesLock`), clean. Returns the
// resolved root.
std::string PrepareStudyFiles(platform::FileLock& lock, platform::FileLock& outcomesLock, const std::string& root,
                              const std::string& studyId, bool outcomes);

// Raises the error in `finalOutcomeFailure` (the outcome export's line for a
// final outcome that was not saved) when it is not empty.
void RequireFinalOutcomeSaved(const std::string& finalOutcomeFailure);
// Raises ERROR(1077), naming the event log and the system's reason, when the
// event log could not take the latest event (the "last" record).
void RequireLastRecordSaved();
