#include "app/base/RunContext.h"

#include <cstdint>
#include <fstream>

#include "Obrentis/base/ObrentisFileHelpers.h"
#include "Obrentis/project/ObrentisProject.h"
#include "Obrentis/schema/Studies.h"
#include "app/base/PathUtils.h"
#include "app/base/Report.h"
#include "platform/FileSystem.h"

namespace {

// Followed by the save status and "]".
constexpr char kStartSaveFailed[] = "WARNING(0006): Project not saved, earlier design outcomes may remain - [";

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
  if (auto* study = dynamic_cast<ObrentisDataModel::SolverStudyBase*>(mStudy.get())) {
    auto& outcomes = study->GetDesignOutcomes();
    while (!outcomes.empty()) outcomes.Remove(0);
  }
  const std::int32_t status = obrentis::SaveToFolder(*mStudy, mRoot.c_str(), nullptr, 0);
  // The run goes on, but the user learns that old outcomes may still be
  // there beside the new ones.
  if (status != 0) {
    const std::string code = std::to_string(status);
    Report("warning", "save", code, kStartSaveFailed + code + "]");
  }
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
