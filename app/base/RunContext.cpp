#include "app/base/RunContext.h"

#include <fstream>

#include "Obrentis/base/ObrentisFileHelpers.h"
#include "app/base/NotBuilt.h"
#include "app/base/PathUtils.h"
#include "platform/FileSystem.h"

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
  ThrowNotBuilt("RunContext::SaveDataModel (saving a data-model study)");
}

void WriteRunLog(const RunContext& context, const std::string& text) {
  // Written beside its name and renamed over it: a link planted at the name is
  // replaced, never written through.
  platform::ReplaceFile(JoinPath(context.DebugFolder(), "TopoOptRun.log"), [&text](const std::string& temporary) {
    std::ofstream file(temporary, std::ios::out | std::ios::trunc);
    file << text;
    file.close();
    return !file.fail();
  });
}
