#include "import/ObrentisStudyLoad.h"

#include <string>

#include "Obrentis/base/ObrentisJsonHelpers.h"
#include "Obrentis/base/ObrentisUniqueId.h"
#include "Obrentis/base/ObrentisVersion.h"
#include "Obrentis/project/ObrentisProject.h"
#include "schema/Studies.h"
#include "appbase/Error.h"
#include "appbase/Report.h"
#include "import/TovraneStudyLoader.h"
#include "platform/FileSystem.h"

namespace odm = ObrentisDataModel;

namespace {

const char* const kBadStudyId = "ERROR(1069): ODM study ID is incorrect";

// The board's messages, each followed by a line feed, in board order.
std::string BoardText(const obrentis::ObrentisObject& object) {
  std::string text;
  if (!object.GetMessageBoard()) return text;
  for (const auto& message : object.GetMessageBoard()->GetMessages()) {
    if (message) text += message->GetText() + "\n";
  }
  return text;
}

}  // namespace

std::shared_ptr<odm::SolverStudy> LoadObrentisStudy(const std::string& root, const std::string& studyId) {
  // The identifier is checked before anything is read: only the strict form
  // may reach the document search.
  obrentis::ObrentisUniqueId id = obrentis::NewObjectId();
  if (!obrentis::SetId(id, studyId)) throw tovrane::RunError(kBadStudyId);

  auto study = std::make_shared<odm::SolverStudy>();
  obrentis::ClearJsonFileRefusal();
  // A document that is a link out of the project is refused, not read.
  const obrentis::ReadConfinement confinement(platform::RealPath(root));
  const std::int32_t status = obrentis::LoadFromFolderById(*study, root.c_str(), id, nullptr);
  // A document that is no regular file or too large is named alone, with its
  // size and the limit.
  if (status < 0 && !obrentis::LastJsonFileRefusal().empty()) {
    throw tovrane::RunError("ERROR(1043): ODM general load failure - [" + root + "], error [" +
                            std::to_string(status) + " / " + obrentis::LastJsonFileRefusal() + "]");
  }
  if (status < 0) {
    throw tovrane::RunError("ERROR(1043): ODM general load failure - [" + root + "], error [" +
                            std::to_string(status) + " / " + BoardText(*study) + "]");
  }
  CheckStudyVersion(*study);
  // The study's description goes into every outcome's documents: it is held
  // to the text limit of the study format, with that format's lines.
  const std::size_t bytes = study->GetDescription().size();
  if (bytes > studylimits::kMaxTextBytes) {
    Report("error", "load", std::to_string(bytes),
           "Study: Description has [" + std::to_string(bytes) + "] bytes, more than the limit of [" +
               std::to_string(studylimits::kMaxTextBytes) + "]");
    throw tovrane::RunError("ERROR(1016): InitializeTopoOptModel failed");
  }
  return study;
}

void CheckStudyVersion(const odm::SolverStudy& study) {
  const obrentis::ObrentisVersion& version = study.GetVersion();
  Report("info", "study", version.mText, "Study version [" + version.mText + "]");
  const obrentis::ObrentisVersion library = obrentis::GetLibraryVersion();
  if (version == library) return;
  // Both warnings name the where-value "major": hosts match the line by it.
  if (version.mMajor != library.mMajor) {
    Report("warning", "obrentis", "major", "WARNING(0001): Obrentis-DM, major version mismatch!");
  } else if (version.mMinor != library.mMinor) {
    Report("warning", "obrentis", "major", "WARNING(0002): Obrentis-DM, minor version mismatch!");
  }
}
