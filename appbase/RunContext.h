#pragma once
// The settings and shared results of one run, owned by the run loop and read
// by the study import and the outcome export.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace obrentis {
class ObrentisUniqueObject;
}

class RunContext {
 public:
  RunContext() = default;

  // Stores the absolute form of the root folder.
  void SetRoot(const std::string& root);
  void SetStudyId(const std::string& studyId);
  // "<root>/<study>/debug/study.velmoth" in the debug or study-dump modes
  // (the folders are created), else empty.
  std::string GetDebugStudyPath() const;
  // "<root>/<study>/debug", created with its parents.
  std::string DebugFolder() const;
  // Before the first iteration: removes the loaded study's earlier design
  // outcomes and saves the study into the root folder, which deletes their
  // files. A failed save is reported as a warning and the run goes on. Does
  // nothing without a loaded study or root folder.
  // Under the study's lock, and only after that save succeeded, the files of
  // the objects in the save journal that no document still names go, with
  // the temporary files of unfinished writes that killed runs left in the
  // root; the journal then goes too.
  void SaveDataModel();

  // The save journal "<root>/<study>/saved-objects.journal": the identifiers
  // of the objects a data-model save of the run is about to write or remove,
  // one a line, recorded before the save. A save that a kill or a failure
  // cuts short leaves it behind, and the next run's start-up save sweeps what
  // it names. JournalObjects adds identifiers (false when the journal could
  // not be written); FinishJournal, after a successful save, removes the
  // files of the journal's objects other than `saved` that no document names
  // and then the journal. Only a run, which holds the study folder, keeps a
  // journal: without that folder nothing is recorded.
  bool JournalObjects(const std::set<std::string>& ids);
  void FinishJournal(const std::set<std::string>& saved);
  std::string JournalPath() const;

  std::string mRoot;
  std::string mStudyId;
  std::string mRestartOutcomeId;
  bool mStudyDump = false;
  bool mDebug = false;
  bool mProtobuf = false;
  bool mTovraneDm = false;
  bool mOutcomeGeometryObrentis = false;
  bool mOutcomeGeometryAscii = false;
  bool mOutcomeGeometryBinary = false;
  bool mUseRefinement = false;
  double mInitialVolume = 0.0;
  double mVoxelSize = 0.0;
  std::int32_t mVoxelDivision = 0;
  std::string mRestartShapeFile;
  // The iteration of the stored outcome a run restarts from (0 for a fresh
  // run): the run's own iteration k is iteration mRestartIteration + k of the
  // optimisation, which the outcomes' restart records carry.
  std::int64_t mRestartIteration = 0;
  std::map<std::int32_t, std::string> mOutcomePaths;
  std::shared_ptr<obrentis::ObrentisUniqueObject> mStudy;
};

// Writes the model's run log to "TopoOptRun.log" in the debug folder,
// replacing the file; a file that cannot be written loses the text.
void WriteRunLog(const RunContext& context, const std::string& text);
