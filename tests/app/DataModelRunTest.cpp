// The executable on the bundled data-model project: the study is loaded from
// its documents without the study-format option, translated and fed to the
// optimiser.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/app/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

struct Result {
  int code = -1;
  std::string out;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A copy of the bundled project in a fresh root.
class PadsProject {
 public:
  PadsProject() : mRoot("pads-run") {
    fs::copy(TOVRANE_PADS_DIR, mRoot.Str(), fs::copy_options::recursive);
  }

  Result Run(const std::string& options) const {
    const std::string out = mRoot.File("output.txt");
    const std::string command = std::string(TOVRANE_EXECUTABLE) + " -r " + mRoot.Str() + " " + options + " > " +
                                out + " 2>&1";
    Result r;
    const int status = std::system(command.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    return r;
  }

  const TempDir& Root() const { return mRoot; }

 private:
  TempDir mRoot;
};

TEST(DataModelRunTest, TheBundledProjectIsTranslatedAndSizedFromItsDocuments) {
  struct Case {
    const char* options;
    const char* lines[6];
  };
  const Case cases[] = {
      {"--voxel_division 100",
       {"Study version [14.12.0]\n", "Division resolution [0.002000]\n",
        "Solution domain [0.200000 x 0.040000 x 0.040000] (m)\n", "Grid domain [106 x 26 x 26]\n",
        "Estimated voxels [71656]\n", "Estimated memory [0.013615] GB\n"}},
      {"",
       {"Study version [14.12.0]\n", "Clamping resolution to minimum voxels [600000.000000]\n",
        "Specified resolution [0.000811]\n", "Grid domain [253 x 56 x 56]\n", "Estimated voxels [793408]\n",
        "Estimated memory [0.150748] GB\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    PadsProject project;
    // One iteration is enough to see the set-up; the whole run is the
    // example script's.
    const Result r = project.Run(std::string("-s cantilever-pads -n 1 ") + c.options);
    std::string::size_type at = 0;
    for (const char* line : c.lines) {
      const std::string::size_type found = r.out.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
      at = found;
    }
  }
}

TEST(DataModelRunTest, StudyFaultsEndTheRunWithTheirLine) {
  struct Case {
    const char* study;
    const char* line;
  };
  const Case cases[] = {
      {"bad_id", "ERROR(1069): ODM study ID is incorrect"},
      {"no-such-study", "ERROR(1043): ODM general load failure - ["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.study);
    PadsProject project;
    const Result r = project.Run(std::string("-s ") + c.study);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

}  // namespace
