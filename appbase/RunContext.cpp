#include "appbase/RunContext.h"

#include <cstdint>
#include <fstream>
#include <sstream>

#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Studies.h"
#include "appbase/PathUtils.h"
#include "appbase/Report.h"
#include "platform/FileSystem.h"

namespace {

// Followed by the save status and "]".
constexpr char kStartSaveFailed[] = "WARNING(0006): Project not saved, earlier design outcomes may remain - [";
constexpr char kSaveJournalFile[] = "saved-objects.journal";
// A journal is a list of identifiers (37 bytes a line): far below this.
constexpr std::uint64_t kMaxJournalBytes = 64ull << 20;

std::set<std::string> ReadJournal(const std::string& path) {
  std::set<std::string> ids;
  std::string text;
  std::uint64_t size = 0;
  if (platform::ReadRegularFile(path, kMaxJournalBytes, text, size) != platform::ReadFileResult::Read) return ids;
  std::istringstream lines(text);
  // Only an identifier of the strict form names files of the root.
  for (std::string line; std::getline(lines, line);) {
    if (obrentis::IsValidId(line, true)) ids.insert(line);
  }
  return ids;
}

// The leftover temporary files of unfinished writes in the folder (their
// writers are gone).
void RemoveLeftoverTemporaries(const std::string& folder) {
  for (const std::string& name : platform::FolderEntryNames(folder)) {
    if (platform::IsLeftoverTemporary(name)) platform::DeleteFile(JoinPath(folder, name));
  }
}

}  // namespace

void RunContext::SetRoot(const std::string& root) { mRoot = AbsolutePath(root); }

void RunContext::SetStudyId(const std::string& studyId) { mStudyId = studyId; }

// The study folder is joined the way the data-model framework joins every
// project path (JoinFolderAndName: a plain join); the debug folder and the
// files in it go through the application's JoinPath, which also resolves "..".
std::string RunContext::DebugFolder() const {
  const std::string studyFolder = obrentis::JoinFolderAndName(mRoot, mStudyId);
  IsFolder(studyFolder);
  const std::string debugFolder = JoinPath(studyFolder, "debug");
  IsFolder(debugFolder);
  return debugFolder;
}

std::string RunContext::GetDebugStudyPath() const {
  if (!mDebug && !mStudyDump) return std::string();
  return JoinPath(DebugFolder(), "study.velmoth");
}

void RunContext::SaveDataModel() {
  // Nothing to save until a data-model study has been loaded into the context.
  if (!mStudy || mRoot.empty()) return;
  // Every run starts without the outcomes of earlier runs: removed elements
  // stay listed in the array until the save, which deletes their documents
  // and payload files.
  // The earlier outcomes' objects go into the journal first: a save cut
  // short part-way leaves them to the next run's sweep.
  std::set<std::string> earlier;
  if (auto* study = dynamic_cast<ObrentisDataModel::SolverStudyBase*>(mStudy.get())) {
    auto& outcomes = study->GetDesignOutcomes();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (outcomes[i]) earlier.merge(obrentis::CollectObjectIds(*outcomes[i]));
    }
    JournalObjects(earlier);
    while (!outcomes.empty()) outcomes.Remove(0);
  }
  const std::int32_t status = obrentis::SaveToFolder(*mStudy, mRoot.c_str(), nullptr, 0);
  // The run goes on, but the user learns that old outcomes may still be
  // there beside the new ones.
  if (status != 0) {
    const std::string code = std::to_string(status);
    Report("warning", "save", code, kStartSaveFailed + code + "]");
    return;
  }
  RemoveLeftoverTemporaries(mRoot);
  FinishJournal({});
}

std::string RunContext::JournalPath() const { return JoinPath(JoinPath(mRoot, mStudyId), kSaveJournalFile); }

bool RunContext::JournalObjects(const std::set<std::string>& ids) {
  if (mRoot.empty() || mStudyId.empty()) return false;
  const std::string path = JournalPath();
  std::set<std::string> all = ReadJournal(path);
  const std::size_t before = all.size();
  all.insert(ids.begin(), ids.end());
  if (all.size() == before && platform::IsRegularFile(path)) return true;
  std::string text;
  for (const std::string& id : all) text += id + "\n";
  // The journal belongs to a run, which holds the study folder (its lock is
  // there); a save outside a run keeps none.
  if (!platform::FolderExists(JoinPath(mRoot, mStudyId))) return false;
  return platform::ReplaceFile(path, [&text](const std::string& temporary) {
    std::ofstream file(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
    file << text;
    file.close();
    return !file.fail();
  });
}

void RunContext::FinishJournal(const std::set<std::string>& saved) {
  if (mRoot.empty() || mStudyId.empty()) return;
  const std::string path = JournalPath();
  if (platform::GetPathKind(path) == platform::PathKind::Missing) return;
  std::set<std::string> pending = ReadJournal(path);
  for (const std::string& id : saved) pending.erase(id);
  if (!pending.empty()) obrentis::RemoveUnnamedDocuments(mRoot, pending);
  platform::DeleteFile(path);
}

void WriteRunLog(const RunContext& context, const std::string& text) {
  // Written beside its name and renamed over it: a link planted at the name is
  // replaced, never written through.
  // The run log is a debug aid: a run does not fail for it.
  static_cast<void>(
      platform::ReplaceFile(JoinPath(context.DebugFolder(), "TopoOptRun.log"), [&text](const std::string& temporary) {
        std::ofstream file(temporary, std::ios::out | std::ios::trunc);
        file << text;
        file.close();
        return !file.fail();
      }));
}
